#include "pelta/src/builders.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "encoding/utf8.hpp"
#include "pelta/src/endo/shared.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta {

Block field_block(std::string name, std::string value) {
  // Built in place: an initializer list would copy both texts.
  ParaBlock p;
  p.symbol = ":";
  p.lemma.emplace_back(TextInline{std::move(name)});
  ParagraphBlock para;
  para.inlines.emplace_back(TextInline{std::move(value)});
  p.grammata.emplace_back(std::move(para));
  return Block(std::move(p));
}

namespace endo {

std::string pointer_key(std::string_view word) {
  std::string_view w = trim(word);
  while (!w.empty() && w.front() == '#') w.remove_prefix(1);
  std::string out;
  out.reserve(w.size());
  bool blank = false;
  for (std::size_t i = 0; i < w.size();) {
    const std::size_t at = i;
    if (is_white_space(utf8::next(w, i))) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back('-');
    blank = false;
    out.append(w, at, i - at);
  }
  return out;
}

Blocks field_blocks(std::vector<std::pair<std::string, std::string>> pairs) {
  Blocks out;
  for (auto& [name, value] : pairs) {
    if (!value.empty()) out.push_back(field_block(std::move(name), std::move(value)));
  }
  return out;
}

namespace {

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    i += leading_space_bytes(text.substr(i));
    std::size_t j = i;
    while (j < text.size()) {
      std::size_t k = j;
      if (is_white_space(utf8::next(text, k))) break;
      j = k;
    }
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

Inlines eidos_monosims(std::string_view text) {
  Inlines out;
  for (std::string_view w : words_of(text)) out.emplace_back(MonoInline{"?%", pointer_key(w), {}, std::nullopt});
  return out;
}

std::vector<std::string> strip_quote_markers(std::span<const std::string> lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& l : lines) {
    if (l.starts_with("> ")) {
      out.push_back(l.substr(2));
    } else if (l.starts_with(">")) {
      out.push_back(l.substr(1));
    } else {
      out.push_back(l);
    }
  }
  return out;
}

std::vector<std::string> pointer_tokens(std::string_view attribute) {
  std::vector<std::string> out;
  for (std::string_view w : words_of(attribute)) {
    std::size_t i = 0;
    utf8::next(w, i);
    if (i < w.size()) out.emplace_back(w.substr(i));
  }
  return out;
}

Inline pointer_monosim(std::string key, bool bibliographic, const std::set<std::string, std::less<>>& bibl_ids) {
  const bool cite = bibliographic || (!bibl_ids.empty() && bibl_ids.contains(key));
  return Inline(MonoInline{cite ? ">[" : ">", std::move(key), {}, std::nullopt});
}

Genoses genos_from_name(std::string_view name) {
  std::string g(name);
  for (char& c : g) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return {std::move(g)};
}

void push_span(Inlines& out, std::string genos, Inlines content) {
  trim_inlines(content);
  out.emplace_back(EndoInline{",", std::move(content), {std::move(genos)}, std::nullopt, true});
}

void push_said(Inlines& out, std::string who, Inlines content) {
  trim_inlines(content);
  if (content.empty()) return;
  Inlines grammata;
  grammata.reserve(content.size() + 1);
  if (!who.empty()) grammata.emplace_back(MonoInline{"?:", std::move(who), {}, std::nullopt});
  for (Inline& i : content) grammata.push_back(std::move(i));
  out.emplace_back(EndoInline{",", std::move(grammata), {"said"}, std::nullopt, true});
}

void push_field(Blocks& out, std::string_view name, std::string value) {
  if (value.empty()) return;
  out.push_back(field_block(std::string(name), std::move(value)));
}

Block table_block(Inlines caption, Blocks rows) {
  return Block(ParaBlock{true, "+", std::move(caption), std::move(rows), {}, {}, std::nullopt, Taxis::none()});
}

std::string collapse_space(std::string_view text) {
  const std::string_view t = trim(text);
  std::string out;
  out.reserve(t.size());
  bool in_space = false;
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t at = i;
    auto ascii_word = [&](std::size_t k) {
      const auto b = static_cast<unsigned char>(t[k]);
      return b < 0x80 && b != ' ' && (b < 0x09 || b > 0x0D);
    };
    if (ascii_word(i)) {
      // A run of plain ASCII goes over whole.
      while (i < t.size() && ascii_word(i)) ++i;
      out.append(t.substr(at, i - at));
      in_space = false;
      continue;
    }
    const auto byte = static_cast<unsigned char>(t[i]);
    bool space;
    if (byte < 0x80) {
      space = true;
      ++i;
    } else {
      space = is_white_space(utf8::next(t, i));
    }
    if (space) {
      if (!in_space) out += ' ';
      in_space = true;
    } else {
      out.append(t.substr(at, i - at));
      in_space = false;
    }
  }
  return out;
}

std::string escape_ampersands(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string replace_with_hyphen(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0;;) {
    const std::size_t at = text.find(pattern, i);
    out.append(text.substr(i, at == std::string_view::npos ? std::string_view::npos : at - i));
    if (at == std::string_view::npos) break;
    out += '-';
    i = at + pattern.size();
  }
  return out;
}

namespace {
bool milestone_in(const Inlines& inlines, std::string_view scheme) {
  for (const Inline& i : inlines) {
    if (const auto* m = i.get<MilestoneInline>(); m && m->scheme == scheme) return true;
    if (const auto* e = i.get<EndoInline>(); e && milestone_in(e->grammata, scheme)) return true;
    if (const auto* d = i.get<DiaphaneInline>(); d && milestone_in(d->inlines, scheme)) return true;
  }
  return false;
}
}  // namespace

bool has_milestone(const Blocks& blocks, std::string_view scheme) {
  for (const Block& b : blocks) {
    if (const auto* p = b.get<ParagraphBlock>()) {
      if (milestone_in(p->inlines, scheme)) return true;
    } else if (const auto* para = b.get<ParaBlock>()) {
      if (milestone_in(para->lemma, scheme) || has_milestone(para->grammata, scheme) ||
          milestone_in(para->hypograph, scheme)) {
        return true;
      }
    } else if (const auto* s = b.get<StichoiBlock>()) {
      if (milestone_in(s->lemma, scheme) || milestone_in(s->hypograph, scheme)) return true;
      for (const Strophe& strophe : s->strophes) {
        for (const Stichos& line : strophe) {
          if (milestone_in(line, scheme)) return true;
        }
      }
    } else if (const auto* d = b.get<DiaphaneBlock>()) {
      if (has_milestone(d->blocks, scheme)) return true;
    } else if (const auto* e = b.get<EnglossisBlock>()) {
      if (has_milestone(e->blocks, scheme)) return true;
    }
  }
  return false;
}

Error tei_unterminated_tag() { return Error::of(ErrorKind::MissingResource, "tei import: unterminated tag"); }
Error tei_unterminated(std::string_view element) {
  return Error::of(ErrorKind::MissingResource, fmt::format("tei import: unterminated <{}>", element));
}
Error osis_missing_book_id() {
  return Error::of(ErrorKind::MissingResource, "osis import: book div without an osisID");
}
Error usfm_missing_book_code() {
  return Error::of(ErrorKind::MissingResource, "usfm import: \\id without a book code");
}

}  // namespace endo

namespace docx {

Inline make_monosim(std::string symbol, std::string param) {
  return Inline(MonoInline{std::move(symbol), std::move(param), {}, std::nullopt});
}

Blocks field_blocks(std::vector<std::pair<std::string, std::optional<std::string>>> pairs) {
  Blocks out;
  for (auto& [name, value] : pairs) {
    if (value && !value->empty()) out.push_back(field_block(std::move(name), std::move(*value)));
  }
  return out;
}

Inlines cite_monosims(std::span<const std::string> keys) {
  Inlines out;
  for (const std::string& k : keys) out.push_back(make_monosim(">[", k));
  return out;
}

std::optional<std::string> known_style(std::span<const std::string> names) {
  static constexpr std::string_view kStyles[] = {"Title",   "Subtitle",     "Author",       "Abstract",
                                                 "SourceCode", "Caption",   "ImageCaption", "TableCaption",
                                                 "Quote",   "IntenseQuote", "BlockText",    "Quotations"};
  for (const std::string& n : names) {
    if (std::find(std::begin(kStyles), std::end(kStyles), n) != std::end(kStyles)) return n;
  }
  return std::nullopt;
}

std::vector<std::string> custom_xml_parts(std::span<const std::string> part_names) {
  std::vector<std::string> out;
  for (const std::string& p : part_names) {
    if (p.starts_with("customXml/") && p.ends_with(".xml") && p.find("itemProps") == std::string::npos) out.push_back(p);
  }
  return out;
}

std::vector<std::vector<std::size_t>> cell_start_columns(std::span<const std::vector<std::size_t>> row_spans) {
  std::vector<std::vector<std::size_t>> out;
  out.reserve(row_spans.size());
  for (const auto& row : row_spans) {
    std::vector<std::size_t> starts;
    std::size_t col = 0;
    for (std::size_t span : row) {
      starts.push_back(col);
      col += span;
    }
    out.push_back(std::move(starts));
  }
  return out;
}

}  // namespace docx

namespace dsl {

void sense_blocks(std::vector<Sense> senses, Blocks& out) {
  std::uint64_t k = 0;
  for (Sense& s : senses) {
    ++k;
    Blocks grammata = std::move(s.blocks);
    sense_blocks(std::move(s.subsenses), grammata);
    out.emplace_back(ParaBlock{false, ":", {}, std::move(grammata), {}, {}, std::nullopt, Taxis::number(k)});
  }
}

Inlines unwrap_endo(Inlines inlines) {
  Inlines out;
  out.reserve(inlines.size());
  for (Inline& i : inlines) {
    if (auto* e = i.get<EndoInline>()) {
      for (Inline& inner : e->grammata) out.push_back(std::move(inner));
    } else {
      out.push_back(std::move(i));
    }
  }
  return out;
}

}  // namespace dsl

namespace kanonizo {

void drop_blank_lines(std::vector<Inlines>& lines) {
  std::erase_if(lines, [](const Inlines& line) {
    return std::all_of(line.begin(), line.end(), [](const Inline& i) {
      const auto* t = i.get<TextInline>();
      return t != nullptr && trim(t->text).empty();
    });
  });
}

}  // namespace kanonizo

}  // namespace vesko::pelta
