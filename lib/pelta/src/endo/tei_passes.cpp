#include "pelta/src/endo/tei_passes.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

namespace {

// A trimmed unsigned 32-bit decimal, one leading "+" allowed.
std::optional<std::uint32_t> read_number(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view s = trim(*value);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool all_ascii_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

void rename_numbered_divisions(XmlTokens& tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const XmlToken& t = tokens[i];
    if (t.is_text()) continue;
    const std::string_view n = t.name;
    if (n.size() == 4 && n.starts_with("div") && n[3] >= '0' && n[3] <= '9') tokens.rename(i, "div");
  }
}

XmlTokens insert_reference_milestones(XmlTokens tokens, std::string_view unit) {
  struct Entry {
    bool book = false;
    std::uint32_t number = 0;
  };
  std::vector<Entry> stack;
  XmlTokens out(tokens.text());
  out.reserve(tokens.size() + tokens.size() / 8, 0);
  const std::string_view unit_kept = out.keep(std::string(unit));
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    out.push_copy(tokens, i);
    const XmlToken& t = tokens[i];
    const auto attrs = tokens.attrs(t);
    if (t.is_open("div") && !t.self_closing) {
      auto is_book = [](std::optional<std::string_view> v) { return v && ascii_iequals(*v, "book"); };
      const bool book = is_book(attr(attrs, "type")) || is_book(attr(attrs, "subtype"));
      const auto n = book ? read_number(attr(attrs, "n")) : std::nullopt;
      stack.push_back(n ? Entry{true, *n} : Entry{});
    } else if (t.is_close("div")) {
      if (!stack.empty()) stack.pop_back();
    } else if (t.is_open("l")) {
      const auto line = read_number(attr(attrs, "n"));
      if (!line || (*line != 1 && *line % 5 != 0)) continue;
      std::string label = std::to_string(*line);
      for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (it->book) {
          label = std::to_string(it->number) + "." + label;
          break;
        }
      }
      out.push_attr({"unit", unit_kept});
      out.push_attr({"n", out.keep(std::move(label))});
      out.push_open("milestone", true, 2);
    }
  }
  out.arena().absorb(std::move(tokens.arena()));
  return out;
}

void normalize_milestones(Inlines& inlines, MilestoneState& state) {
  for (Inline& item : inlines) {
    if (auto* e = item.get<EndoInline>()) {
      normalize_milestones(e->grammata, state);
      continue;
    }
    if (auto* d = item.get<DiaphaneInline>()) {
      normalize_milestones(d->inlines, state);
      continue;
    }
    auto* m = item.get<MilestoneInline>();
    if (m == nullptr) continue;
    if (m->scheme == "bekker") {
      if (all_ascii_digits(m->value)) {
        if (!state.page_value.empty()) m->value = state.page_value + m->value;
      } else {
        state.page_value = m->value;
        state.page_scheme = m->scheme;
      }
    } else if (std::find(m->genoses.begin(), m->genoses.end(), "page") != m->genoses.end()) {
      state.page_value = m->value;
      state.page_scheme = m->scheme;
    } else if (m->scheme == "section" && !state.page_scheme.empty() && m->value.starts_with(state.page_value)) {
      m->scheme = state.page_scheme;
    }
    std::string key = m->scheme + ":" + m->value;
    if (!state.seen.insert(std::move(key)).second) item = TextInline{" "};
  }
}

void normalize_tei_milestones(Blocks& blocks, MilestoneState& state) {
  for (Block& b : blocks) {
    if (auto* p = b.get<ParagraphBlock>()) {
      normalize_milestones(p->inlines, state);
    } else if (auto* para = b.get<ParaBlock>()) {
      normalize_milestones(para->lemma, state);
      normalize_tei_milestones(para->grammata, state);
      normalize_milestones(para->hypograph, state);
    } else if (auto* s = b.get<StichoiBlock>()) {
      normalize_milestones(s->lemma, state);
      for (Strophe& strophe : s->strophes) {
        for (Stichos& line : strophe) normalize_milestones(line, state);
      }
      normalize_milestones(s->hypograph, state);
    } else if (auto* d = b.get<DiaphaneBlock>()) {
      normalize_tei_milestones(d->blocks, state);
    } else if (auto* g = b.get<EnglossisBlock>()) {
      normalize_tei_milestones(g->blocks, state);
    }
  }
}

void resolve_head_markers(Blocks& blocks) {
  for (Block& b : blocks) {
    if (auto* p = b.get<ParagraphBlock>()) {
      for (Inline& i : p->inlines) {
        auto* e = i.get<EndoInline>();
        if (e == nullptr || e->symbol != kHeadMarker) continue;
        e->symbol.assign(1, ',');
        e->genoses = {"head"};
      }
    } else if (auto* para = b.get<ParaBlock>()) {
      resolve_head_markers(para->grammata);
    } else if (auto* d = b.get<DiaphaneBlock>()) {
      resolve_head_markers(d->blocks);
    } else if (auto* g = b.get<EnglossisBlock>()) {
      resolve_head_markers(g->blocks);
    }
  }
}

void rewrite_entry_refs(Inlines& inlines, const std::unordered_map<std::string, std::string>& names) {
  for (Inline& i : inlines) {
    if (auto* e = i.get<EndoInline>()) {
      rewrite_entry_refs(e->grammata, names);
    } else if (auto* d = i.get<DiaphaneInline>()) {
      rewrite_entry_refs(d->inlines, names);
    } else if (auto* m = i.get<MonoInline>(); m != nullptr && m->symbol == ">") {
      if (auto it = names.find(m->param); it != names.end()) m->param = it->second;
    }
  }
}

void rewrite_entry_refs(Blocks& blocks, const std::unordered_map<std::string, std::string>& names) {
  for (Block& b : blocks) {
    if (auto* p = b.get<ParagraphBlock>()) {
      rewrite_entry_refs(p->inlines, names);
    } else if (auto* para = b.get<ParaBlock>()) {
      rewrite_entry_refs(para->lemma, names);
      rewrite_entry_refs(para->grammata, names);
      rewrite_entry_refs(para->hypograph, names);
    } else if (auto* d = b.get<DiaphaneBlock>()) {
      rewrite_entry_refs(d->blocks, names);
    } else if (auto* g = b.get<EnglossisBlock>()) {
      rewrite_entry_refs(g->blocks, names);
    }
  }
}

std::optional<std::string_view> usage_genos(std::string_view type) {
  if (type == "dom" || type == "domain" || type == "hint") return "dom";
  if (type == "reg" || type == "register" || type == "style" || type == "plev") return "reg";
  if (type == "geo" || type == "geographic") return "geo";
  if (type == "time" || type == "temporal") return "time";
  if (type == "lang" || type == "language") return "lang";
  return std::nullopt;
}

}  // namespace vesko::pelta::endo
