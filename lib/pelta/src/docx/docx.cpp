// The DOCX importer: package, tables of styles, numbering and
// relationships, the body walk, the structure builder, notes, fields,
// hyperlinks and tables. Citations and sources are in `citations.cpp`.

#include "pelta/src/docx/docx.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "encoding/utf8.hpp"
#include "pelta/src/docx/walk.hpp"
#include "pelta/src/endo/shared.hpp"
#include "pelta/src/text.hpp"
#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::pelta::docx {

Error error(std::string_view detail) { return Error::of(ErrorKind::MissingResource, fmt::format("docx import: {}", detail)); }

namespace {

std::unexpected<Error> unterminated(std::string_view name) { return fail(error(fmt::format("unterminated <{}>", name))); }

bool kept_in_anchor(char32_t c) { return (c < 0x80 || c > 0xA9) && is_alnum(c); }
bool kept_in_key(char32_t c) { return is_alnum(c); }

// Media are checked whole (their checksum) but not kept: only their
// presence counts.
bool keeps_bytes(std::string_view name) { return name.ends_with(".xml") || name.ends_with(".rels"); }

std::string read_failure_text(const zip::ReadFailure& f) {
  switch (f.kind) {
    case zip::ReadFailure::Kind::TooLarge: return fmt::format("inflates past {} bytes", f.bound);
    case zip::ReadFailure::Kind::Ratio: return fmt::format("inflates past {} times its compressed size", f.bound);
    default: return f.message;
  }
}

}  // namespace

std::optional<std::string> anchor_onym(std::string_view name) {
  std::string out = join_kept_runs(name, kept_in_anchor);
  if (out.empty() || !is_valid_onym(out)) return std::nullopt;
  return out;
}

std::string citation_key(std::string_view raw) { return join_kept_runs(raw, kept_in_key); }

// ---- Token operations ------------------------------------------------------

std::optional<std::string_view> attr_of(const endo::XmlTokens& toks, std::size_t i, std::string_view name) {
  for (const endo::XmlAttr& a : toks.attrs(i)) {
    if (utf8::ascii_iequal(a.name, name)) return a.value;
  }
  return std::nullopt;
}

Result<std::size_t> extent(const endo::XmlTokens& toks, std::size_t open) {
  if (auto m = toks.matching_close(open)) return *m;
  return unterminated(toks[open].name);
}

Result<std::size_t> past(const endo::XmlTokens& toks, std::size_t open) {
  if (toks[open].self_closing) return open + 1;
  return extent(toks, open);
}

std::pair<std::string, std::size_t> text_until_close(const endo::XmlTokens& toks, std::size_t i, std::string_view name) {
  std::string out;
  for (; i < toks.size(); ++i) {
    const endo::XmlToken& t = toks[i];
    if (t.is_text()) endo::decode_entities_into(t.text(), out);
    if (t.is_close(name)) return {std::move(out), i + 1};
  }
  return {std::move(out), toks.size()};
}

std::optional<std::string> element_text(const endo::XmlTokens& toks, std::string_view name) {
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (!toks[i].is_open(name)) continue;
    if (toks[i].self_closing) return std::nullopt;
    std::string t(trim(text_until_close(toks, i + 1, name).first));
    if (t.empty()) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

void inline_text_into(const Inlines& inlines, std::string& out) {
  for (const Inline& i : inlines) {
    if (const auto* t = i.get<TextInline>()) out += t->text;
    else if (const auto* v = i.get<VerbatimInline>()) out += v->text;
    else if (const auto* e = i.get<EndoInline>()) inline_text_into(e->grammata, out);
    else if (const auto* d = i.get<DiaphaneInline>()) inline_text_into(d->inlines, out);
  }
}

std::string inline_text(const Inlines& inlines) {
  std::string out;
  inline_text_into(inlines, out);
  return out;
}

Inline mono_inline(std::string symbol, std::string param) {
  return Inline(MonoInline{std::move(symbol), std::move(param), {}, std::nullopt});
}

Inline endo_inline(std::string symbol, Inlines grammata) {
  return Inline(EndoInline{std::move(symbol), std::move(grammata), {}, std::nullopt, true});
}

Block sim_paragraph(std::string symbol, Inlines inlines) {
  Inlines one;
  one.push_back(endo_inline(std::move(symbol), std::move(inlines)));
  return Block(ParagraphBlock{std::move(one)});
}

Block para(std::string symbol, Blocks grammata) {
  return Block(ParaBlock{true, std::move(symbol), {}, std::move(grammata), {}, {}, std::nullopt, Taxis::none()});
}

std::vector<std::string> style_chain(const State& st, const std::string& id) {
  std::vector<std::string> chain{id};
  for (int k = 0; k < 16; ++k) {
    auto it = st.based_on.find(chain.back());
    if (it == st.based_on.end()) break;
    if (std::find(chain.begin(), chain.end(), it->second) != chain.end()) break;
    chain.push_back(it->second);
  }
  return chain;
}

std::optional<std::uint8_t> u8_decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

const std::string* State::part_text(std::string_view name) const {
  auto it = package.find(std::string(name));
  return it == package.end() ? nullptr : &it->second;
}

Result<endo::XmlTokens> State::part_tokens(std::string_view name) const {
  const std::string* text = part_text(name);
  if (!text) return endo::XmlTokens{};
  return endo::tokenize_xml(*text);
}

// ---- Package ---------------------------------------------------------------

namespace {

Result<std::unordered_map<std::string, std::string>> read_package(std::string_view bytes) {
  auto archive = zip::ZipArchive::lending(bytes);
  if (!archive) return fail(error("not a zip: " + archive.error()));
  std::unordered_map<std::string, std::string> map;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const zip::ZipEntry& e = archive->entries()[i];
    if (e.encrypted()) return fail(error(fmt::format("zip entry {}: encrypted", i)));
    if (auto h = archive->check_local_header(i); !h) return fail(error(fmt::format("zip entry {}: {}", i, h.error())));
    if (e.is_directory()) continue;
    zip::ReadLimits limits;
    limits.max_bytes = std::min<std::uint64_t>(limits.max_bytes, kMaxPackageBytes - total);
    auto data = archive->read(i, limits);
    if (!data) {
      if (data.error().kind == zip::ReadFailure::Kind::TooLarge && limits.max_bytes < zip::kMaxMemberBytes) {
        return fail(error(fmt::format("{}: the package inflates past {} bytes", e.name, kMaxPackageBytes)));
      }
      return fail(error(fmt::format("{}: {}", e.name, read_failure_text(data.error()))));
    }
    total += data->size();
    std::string kept;
    if (keeps_bytes(e.name)) {
      // An XML member as text: UTF-8, each invalid sequence as U+FFFD, decoded once.
      if (utf8::valid(*data)) {
        kept = std::move(*data);
      } else {
        kept.reserve(data->size());
        for (std::size_t k = 0; k < data->size();) utf8::append(kept, utf8::next(*data, k));
      }
    }
    map.insert_or_assign(e.name, std::move(kept));
  }
  if (!map.contains("word/document.xml")) return fail(error("word/document.xml is missing: not a Word document"));
  return map;
}

void read_styles(State& st, const endo::XmlTokens& toks) {
  std::optional<std::string> current;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const endo::XmlToken& t = toks[i];
    if (t.is_open("w:style")) {
      current = std::string(attr_of(toks, i, "w:styleId").value_or(""));
    } else if (t.is_close("w:style")) {
      current.reset();
    } else if (current && t.is_open("w:basedOn")) {
      if (auto v = attr_of(toks, i, "w:val")) st.based_on[*current] = std::string(*v);
    } else if (current && t.is_open("w:outlineLvl")) {
      if (auto v = attr_of(toks, i, "w:val")) {
        if (auto n = u8_decimal(*v)) st.outline_levels[*current] = *n;
      }
    } else if (current && t.is_open("w:numId")) {
      st.style_numbering[*current].first = std::string(attr_of(toks, i, "w:val").value_or(""));
    } else if (current && t.is_open("w:ilvl")) {
      auto v = attr_of(toks, i, "w:val");
      st.style_numbering[*current].second = v ? u8_decimal(*v).value_or(0) : 0;
    }
  }
}

void read_numbering(State& st, const endo::XmlTokens& toks) {
  std::optional<std::string> abstract, num;
  int level = -1;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const endo::XmlToken& t = toks[i];
    if (t.is_open("w:abstractNum")) {
      auto v = attr_of(toks, i, "w:abstractNumId");
      abstract = v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    } else if (t.is_open("w:lvl")) {
      auto v = attr_of(toks, i, "w:ilvl");
      auto n = v ? u8_decimal(*v) : std::nullopt;
      level = n ? *n : -1;
    } else if (t.is_open("w:numFmt") && abstract && level >= 0) {
      if (auto v = attr_of(toks, i, "w:val")) st.level_formats[*abstract][static_cast<std::uint8_t>(level)] = std::string(*v);
    } else if (t.is_open("w:num")) {
      auto v = attr_of(toks, i, "w:numId");
      num = v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    } else if (t.is_open("w:abstractNumId") && num) {
      if (auto v = attr_of(toks, i, "w:val")) st.num_to_abstract[*num] = std::string(*v);
    } else if (t.is_close("w:lvl")) {
      level = -1;
    } else if (t.is_close("w:num")) {
      num.reset();
    } else if (t.is_close("w:abstractNum")) {
      abstract.reset();
    }
  }
}

void read_relationships(State& st, const endo::XmlTokens& toks) {
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (!toks[i].is_open("Relationship")) continue;
    auto id = attr_of(toks, i, "Id");
    auto target = attr_of(toks, i, "Target");
    if (!id || !target) continue;
    st.relationships[std::string(*id)] = Rel{std::string(*target), attr_of(toks, i, "TargetMode") == "External"};
  }
}

bool is_sim_para(const Block& b, std::string_view symbol) {
  const auto* p = b.get<ParagraphBlock>();
  if (!p || p->inlines.size() != 1) return false;
  const auto* e = p->inlines[0].get<EndoInline>();
  return e && e->symbol == symbol;
}

bool has_sim_para(const Blocks& blocks, std::string_view symbol) {
  return std::any_of(blocks.begin(), blocks.end(), [&](const Block& b) { return is_sim_para(b, symbol); });
}

}  // namespace

// ---- Import ----------------------------------------------------------------

Result<Document> import(std::string_view bytes) {
  auto package = read_package(bytes);
  if (!package) return fail(std::move(package.error()));
  State st;
  st.package = std::move(*package);
  {
    auto styles = st.part_tokens("word/styles.xml");
    if (!styles) return fail(std::move(styles.error()));
    read_styles(st, *styles);
    auto numbering = st.part_tokens("word/numbering.xml");
    if (!numbering) return fail(std::move(numbering.error()));
    read_numbering(st, *numbering);
    auto rels = st.part_tokens("word/_rels/document.xml.rels");
    if (!rels) return fail(std::move(rels.error()));
    read_relationships(st, *rels);
  }
  Blocks body;
  {
    auto toks = st.part_tokens("word/document.xml");
    if (!toks) return fail(std::move(toks.error()));
    std::size_t at = 0;
    while (at < toks->size() && !(*toks)[at].is_open("w:body")) ++at;
    if (at == toks->size()) return fail(error("word/document.xml has no w:body"));
    if (!(*toks)[at].self_closing) {
      auto items = read_blocks(st, *toks, at + 1, "w:body");
      if (!items) return fail(std::move(items.error()));
      body = build_structure(std::move(items->first));
    }
  }
  Blocks head;
  const bool has_title = has_sim_para(body, "=");
  const bool has_author = has_sim_para(body, "=:");
  if (st.part_text("docProps/core.xml")) {
    auto core = st.part_tokens("docProps/core.xml");
    if (!core) return fail(std::move(core.error()));
    if (!has_title) {
      if (auto t = element_text(*core, "dc:title")) head.push_back(sim_paragraph("=", {Inline(TextInline{*t})}));
    }
    if (!has_author) {
      if (auto a = element_text(*core, "dc:creator")) head.push_back(sim_paragraph("=:", {Inline(TextInline{*a})}));
    }
  }
  Document doc;
  doc.dialektos = "velluma";
  doc.blocks = std::move(head);
  doc.blocks.reserve(doc.blocks.size() + body.size() + st.notes.size() + 1);
  for (Block& b : body) doc.blocks.push_back(std::move(b));
  for (NoteRecord& n : st.notes) {
    doc.blocks.emplace_back(
        ParaBlock{true, std::move(n.symbol), {}, std::move(n.blocks), {}, {}, std::move(n.onym), Taxis::none()});
  }
  auto sources = read_bibliography_sources(st);
  if (!sources) return fail(std::move(sources.error()));
  Blocks bib = merge_bibliography(std::move(*sources), std::move(st.citation_entries));
  if (!bib.empty()) doc.blocks.emplace_back(EnglossisBlock{"citora", std::move(bib), {}, std::nullopt});
  return doc;
}

// ---- Structure builder -----------------------------------------------------

namespace {

Blocks item_blocks(Inlines inlines, Blocks blocks) {
  Blocks out;
  out.reserve(blocks.size() + 1);
  if (!inlines.empty()) out.emplace_back(ParagraphBlock{std::move(inlines)});
  for (Block& b : blocks) out.push_back(std::move(b));
  return out;
}

std::string_view section_symbol(std::uint8_t level) {
  static constexpr std::string_view kSymbols[] = {"#", "##", "###", "####"};
  return kSymbols[std::min<std::uint8_t>(level, 3)];
}

class Builder {
 public:
  Blocks run(std::vector<BodyItem> items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (auto* b = std::get_if<Block>(&items[i])) {
        finished(std::move(*b));
        previous_was_block_ = true;
        continue;
      }
      auto& p = std::get<ParagraphItem>(items[i]);
      const bool next_is_block = i + 1 < items.size() && std::holds_alternative<Block>(items[i + 1]);
      paragraph(std::move(p), next_is_block);
      previous_was_block_ = false;
    }
    flush_quote();
    close_lists(0);
    if (held_) {
      current().push_back(std::move(*held_));
      held_.reset();
    }
    while (!sections_.empty()) pop_section();
    return std::move(output_);
  }

 private:
  struct ListLevel {
    bool ordered = false;
    std::uint8_t level = 0;
    Blocks items;
  };

  Blocks& current() { return sections_.empty() ? output_ : sections_.back().second.grammata; }

  void release_held() {
    if (!held_) return;
    current().push_back(std::move(*held_));
    held_.reset();
  }

  void finished(Block b) {
    flush_quote();
    close_lists(0);
    release_held();
    if (pending_caption_) {
      if (auto* p = b.get<ParaBlock>()) p->lemma = std::move(*pending_caption_);
      pending_caption_.reset();
    }
    current().push_back(std::move(b));
  }

  void figure(Inlines caption) {
    Blocks g;
    g.push_back(std::move(*held_));
    held_.reset();
    if (!caption.empty()) g.emplace_back(ParagraphBlock{std::move(caption)});
    current().emplace_back(ParaBlock{false, "<", {}, std::move(g), {}, {}, std::nullopt, Taxis::none()});
  }

  void paragraph(ParagraphItem p, bool next_is_block) {
    if (p.role == Role::Caption) {
      if (!p.inlines.empty()) {
        if (previous_was_block_) {
          Blocks& c = current();
          if (!c.empty()) {
            if (auto* last = c.back().get<ParaBlock>()) {
              last->hypograph = std::move(p.inlines);
              return;
            }
          }
        } else if (held_) {
          figure(std::move(p.inlines));
          return;
        } else if (next_is_block) {
          pending_caption_ = std::move(p.inlines);
          return;
        }
      } else if (held_) {
        figure({});
        return;
      }
    }
    release_held();
    if (p.role != Role::Quote) flush_quote();
    const bool list = p.role == Role::ListUnordered || p.role == Role::ListOrdered;
    if (!list) close_lists(0);
    if (p.inlines.empty() && p.role != Role::Caption && p.blocks.size() == 1) {
      held_ = std::move(p.blocks[0]);
      return;
    }
    switch (p.role) {
      case Role::Heading: heading(std::move(p)); break;
      case Role::Title: current().push_back(sim_paragraph("=", std::move(p.inlines))); break;
      case Role::Subtitle: current().push_back(sim_paragraph("=_", std::move(p.inlines))); break;
      case Role::Author: current().push_back(sim_paragraph("=:", std::move(p.inlines))); break;
      case Role::Abstract: current().push_back(para("=\"", item_blocks(std::move(p.inlines), std::move(p.blocks)))); break;
      case Role::Quote:
        for (Block& b : item_blocks(std::move(p.inlines), std::move(p.blocks))) quote_.push_back(std::move(b));
        break;
      case Role::Code: current().emplace_back(VerbatimBlock{inline_text(p.inlines), {}, std::nullopt}); break;
      case Role::ListUnordered:
      case Role::ListOrdered: list_item(std::move(p)); break;
      default:
        for (Block& b : item_blocks(std::move(p.inlines), std::move(p.blocks))) current().push_back(std::move(b));
        break;
    }
  }

  void pop_section() {
    Block done(std::move(sections_.back().second));
    sections_.pop_back();
    current().push_back(std::move(done));
  }

  void heading(ParagraphItem p) {
    while (!sections_.empty() && sections_.back().first >= p.level) pop_section();
    std::optional<std::string> onym;
    Blocks& c = current();
    if (!c.empty()) {
      if (const auto* para_block = c.back().get<ParagraphBlock>(); para_block && para_block->inlines.size() == 1) {
        if (const auto* a = para_block->inlines[0].get<AnchorInline>()) {
          onym = a->onym;
          c.pop_back();
        }
      }
    }
    ParaBlock s{true, std::string(section_symbol(p.level)), std::move(p.inlines), std::move(p.blocks), {}, {},
                std::move(onym), Taxis::none()};
    sections_.emplace_back(p.level, std::move(s));
  }

  void list_item(ParagraphItem p) {
    const bool ordered = p.role == Role::ListOrdered;
    while (!lists_.empty() && lists_.back().level > p.level) close_lists(lists_.size() - 1);
    if (!lists_.empty() && lists_.back().level == p.level) {
      if (lists_.back().ordered != ordered) {
        close_lists(lists_.size() - 1);
        lists_.push_back({ordered, p.level, {}});
      }
    } else {
      lists_.push_back({ordered, p.level, {}});
    }
    ListLevel& l = lists_.back();
    ParaBlock item{true, ordered ? ".-" : "-", {}, item_blocks(std::move(p.inlines), std::move(p.blocks)), {}, {},
                   std::nullopt, ordered ? Taxis::number(l.items.size() + 1) : Taxis::none()};
    l.items.emplace_back(std::move(item));
  }

  void close_lists(std::size_t depth) {
    while (lists_.size() > depth) {
      ListLevel l = std::move(lists_.back());
      lists_.pop_back();
      Block list = para(l.ordered ? ".." : "--", std::move(l.items));
      if (lists_.empty()) {
        current().push_back(std::move(list));
        continue;
      }
      Blocks& items = lists_.back().items;
      if (!items.empty()) {
        if (auto* last = items.back().get<ParaBlock>()) {
          last->grammata.push_back(std::move(list));
          continue;
        }
      }
      items.push_back(std::move(list));
    }
  }

  void flush_quote() {
    if (quote_.empty()) return;
    current().push_back(para("\"", std::move(quote_)));
    quote_.clear();
  }

  Blocks output_;
  std::vector<std::pair<std::uint8_t, ParaBlock>> sections_;
  std::vector<ListLevel> lists_;
  Blocks quote_;
  std::optional<Block> held_;
  std::optional<Inlines> pending_caption_;
  bool previous_was_block_ = false;
};

}  // namespace

Blocks build_structure(std::vector<BodyItem> items) { return Builder().run(std::move(items)); }

// ---- Body walk -------------------------------------------------------------

namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Bounds one level of nested tables or inline containers.
class Depth {
 public:
  explicit Depth(unsigned& d) : d_(d) { ok_ = ++d_ <= kMaxNesting; }
  ~Depth() { --d_; }
  Depth(const Depth&) = delete;
  Depth& operator=(const Depth&) = delete;
  bool ok() const { return ok_; }

 private:
  unsigned& d_;
  bool ok_ = true;
};

std::unexpected<Error> too_deep() {
  return fail(error(fmt::format("nesting deeper than {} levels", kMaxNesting)));
}

// Markup Compatibility: of an `mc:AlternateContent` only the first branch (its
// first `mc:Choice`, or a Fallback standing alone) is read; the branch tag and
// the wrapper are looked through. A later branch repeats the content for older
// readers and is skipped.
bool skipped_branch(const endo::XmlTokens& toks, std::size_t i) {
  const endo::XmlToken& t = toks[i];
  if (t.self_closing || (t.name != "mc:Choice" && t.name != "mc:Fallback")) return false;
  for (std::size_t k = i; k-- > 0;) {
    if (toks[k].is_text() && trim(toks[k].text()).empty()) continue;
    return !(toks[k].is_open("mc:AlternateContent") && !toks[k].self_closing);
  }
  return true;
}

bool false_value(std::optional<std::string_view> v) { return v && (*v == "false" || *v == "0"); }

Role role_of_style(std::string_view id) {
  static const std::pair<std::string_view, Role> kStyles[] = {
      {"Title", Role::Title},       {"Subtitle", Role::Subtitle},         {"Author", Role::Author},
      {"Abstract", Role::Abstract}, {"Quote", Role::Quote},               {"IntenseQuote", Role::Quote},
      {"BlockText", Role::Quote},   {"Quotations", Role::Quote},          {"SourceCode", Role::Code},
      {"Caption", Role::Caption},   {"ImageCaption", Role::Caption},      {"TableCaption", Role::Caption},
  };
  for (const auto& [name, role] : kStyles) {
    if (name == id) return role;
  }
  return Role::Body;
}

struct Flags {
  bool bold = false, italic = false, code = false;
};

void push_run(Inlines& list, const Flags& f, std::string_view text) {
  if (f.code) {
    list.emplace_back(VerbatimInline{std::string(text), {}, std::nullopt});
    return;
  }
  const char* symbol = f.bold && f.italic ? "*/" : f.bold ? "*" : f.italic ? "/" : nullptr;
  if (!symbol) {
    if (!list.empty()) {
      if (auto* t = list.back().get<TextInline>()) {
        t->text += text;
        return;
      }
    }
    list.emplace_back(TextInline{std::string(text)});
    return;
  }
  if (!list.empty()) {
    if (auto* e = list.back().get<EndoInline>(); e && e->symbol == symbol) {
      if (!e->grammata.empty()) {
        if (auto* t = e->grammata.back().get<TextInline>()) {
          t->text += text;
          return;
        }
      }
      e->grammata.emplace_back(TextInline{std::string(text)});
      return;
    }
  }
  list.push_back(endo_inline(symbol, {Inline(TextInline{std::string(text)})}));
}

void push_text(State& st, Inlines& inlines, const Flags& f, std::string_view text) {
  if (st.suppress) return;
  push_run(st.field && st.in_result ? st.field->result : inlines, f, text);
}

// The character of a w:sym code: digits that read as hex, beyond Unicode
// (or a surrogate) as U+FFFD.
std::optional<char32_t> sym_char(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  std::string_view s = *v;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    n = std::min<std::uint64_t>(n * 16 + d, 0x110000);
  }
  if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return char32_t{0xFFFD};
  return static_cast<char32_t>(n);
}

void image(State& st, const endo::XmlTokens& toks, std::size_t open, std::size_t end, Blocks& blocks) {
  std::optional<std::string_view> id;
  for (std::size_t k = open + 1; k < end && !id; ++k) {
    if (toks[k].is_open("a:blip")) id = attr_of(toks, k, "r:embed");
    else if (toks[k].is_open("v:imagedata")) id = attr_of(toks, k, "r:id");
  }
  if (!id) return;
  auto rel = st.relationships.find(std::string(*id));
  if (rel == st.relationships.end() || rel->second.external) return;
  std::string_view target = rel->second.target;
  while (target.starts_with("/word/")) target.remove_prefix(6);
  while (target.starts_with('/')) target.remove_prefix(1);
  const std::string entry = fmt::format("word/{}", target);
  if (!st.package.contains(entry)) return;
  const std::string file = entry.substr(entry.rfind('/') + 1);
  if (file == "." || file == ".." || file.empty()) return;
  if (!st.suppress) blocks.emplace_back(EnmediaBlock{fmt::format("media/{}", file)});
}

// The text boxes of a drawing: each box's content is read as a body of its
// own, whose blocks follow the paragraph, as an image's do.
Result<void> text_boxes(State& st, const endo::XmlTokens& toks, std::size_t open, std::size_t end, Blocks& blocks) {
  for (std::size_t k = open + 1; k < end; ++k) {
    if (!toks[k].is_open("w:txbxContent") || toks[k].self_closing) continue;
    auto box = read_blocks(st, toks, k + 1, "w:txbxContent");
    if (!box) return std::unexpected(std::move(box.error()));
    for (Block& b : build_structure(std::move(box->first))) blocks.push_back(std::move(b));
    k = box->second - 1;
  }
  return {};
}

void field_char(State& st, std::optional<std::string_view> type, Inlines& inlines) {
  if (type == "begin") {
    st.field = Field{};
    st.in_result = false;
  } else if (type == "separate") {
    if (!st.field) return;
    st.in_result = true;
    const std::string_view instr = trim_start(st.field->instruction);
    for (std::string_view p : {"BIBLIOGRAPHY", "ADDIN ZOTERO_BIBL", "ADDIN Mendeley Bibliography", "ADDIN EN.REFLIST"}) {
      if (instr.starts_with(p)) st.suppress = true;
    }
  } else if (type == "end") {
    st.suppress = false;
    if (!st.field) return;
    Field f = std::move(*st.field);
    st.field.reset();
    st.in_result = false;
    interpret_field(st, f.instruction, std::move(f.result), inlines);
  }
}

Result<std::size_t> read_run(State& st, const endo::XmlTokens& toks, std::size_t i, Inlines& inlines, Blocks& blocks) {
  Flags f;
  const std::size_t n = toks.size();
  while (i < n) {
    const endo::XmlToken& t = toks[i];
    if (t.is_close("w:r")) return i + 1;
    if (!t.is_open()) {
      ++i;
      continue;
    }
    const std::string_view name = t.name;
    if (name == "w:rPr" && !t.self_closing) {
      auto end = extent(toks, i);
      if (!end) return end;
      for (std::size_t k = i + 1; k < *end; ++k) {
        const endo::XmlToken& p = toks[k];
        if (!p.is_open()) continue;
        if (p.name == "w:b" || p.name == "w:bCs") f.bold = !false_value(attr_of(toks, k, "w:val"));
        else if (p.name == "w:i" || p.name == "w:iCs") f.italic = !false_value(attr_of(toks, k, "w:val"));
        else if (p.name == "w:rStyle") {
          const auto v = attr_of(toks, k, "w:val");
          if (v == "Strong") f.bold = true;
          else if (v == "Emphasis") f.italic = true;
          else if (v == "HTMLCode" || v == "SourceCode" || v == "VerbatimChar") f.code = true;
        }
      }
      i = *end;
      continue;
    }
    if (name == "w:t") {
      if (t.self_closing) {
        ++i;
        continue;
      }
      auto [text, next] = text_until_close(toks, i + 1, "w:t");
      if (!text.empty()) push_text(st, inlines, f, text);
      i = next;
      continue;
    }
    if (name == "w:instrText") {
      if (t.self_closing) {
        ++i;
        continue;
      }
      auto [text, next] = text_until_close(toks, i + 1, "w:instrText");
      if (st.field) st.field->instruction += text;
      i = next;
      continue;
    }
    bool handled = true;
    if (name == "w:tab") {
      push_text(st, inlines, f, " ");
    } else if (name == "w:br" || name == "w:cr") {
      if (attr_of(toks, i, "w:type") != "page") push_text(st, inlines, f, " ");
    } else if (name == "w:noBreakHyphen") {
      push_text(st, inlines, f, "-");
    } else if (name == "w:sym") {
      if (auto c = sym_char(attr_of(toks, i, "w:char"))) push_text(st, inlines, f, utf8::encode(*c));
    } else if (name == "w:fldChar") {
      field_char(st, attr_of(toks, i, "w:fldCharType"), inlines);
    } else if (name == "w:footnoteReference" || name == "w:endnoteReference" || name == "w:commentReference") {
      const NoteKind kind = name == "w:footnoteReference" ? NoteKind::Footnote
                            : name == "w:endnoteReference" ? NoteKind::Endnote
                                                           : NoteKind::Comment;
      if (auto r = note_callout(st, kind, attr_of(toks, i, "w:id"), inlines); !r) return fail(std::move(r.error()));
    } else {
      handled = false;
    }
    if (handled) {
      auto next = past(toks, i);
      if (!next) return next;
      i = *next;
      continue;
    }
    if (one_of(name, {"w:drawing", "w:pict", "w:object"}) && !t.self_closing) {
      auto end = extent(toks, i);
      if (!end) return end;
      image(st, toks, i, *end, blocks);
      if (auto r = text_boxes(st, toks, i, *end, blocks); !r) return fail(std::move(r.error()));
      i = *end;
      continue;
    }
    if ((!t.self_closing && one_of(name, {"w:delText", "w:delInstrText", "w:ruby", "w:fldSimple"})) ||
        skipped_branch(toks, i)) {
      auto end = extent(toks, i);
      if (!end) return end;
      i = *end;
      continue;
    }
    ++i;
  }
  return unterminated("w:r");
}

void bookmark(const endo::XmlTokens& toks, std::size_t i, Inlines& out) {
  auto name = attr_of(toks, i, "w:name");
  if (!name || *name == "_GoBack") return;
  if (auto onym = anchor_onym(*name)) out.emplace_back(AnchorInline{*onym});
}

Result<std::size_t> read_hyperlink(State& st, const endo::XmlTokens& toks, std::size_t i, Inlines& inlines,
                                   Blocks& blocks) {
  std::optional<std::string> url;
  if (auto id = attr_of(toks, i, "r:id")) {
    auto rel = st.relationships.find(std::string(*id));
    if (rel != st.relationships.end() && rel->second.external) url = rel->second.target;
  }
  const auto anchor = attr_of(toks, i, "w:anchor");
  Inlines content;
  std::size_t next = i + 1;
  if (!toks[i].self_closing) {
    auto r = read_inline_content(st, toks, i + 1, "w:hyperlink", content, blocks);
    if (!r) return r;
    next = *r;
    endo::trim_inlines(content);
  }
  if (url) {
    if (!content.empty() && inline_text(content) != *url) {
      for (Inline& x : content) inlines.push_back(std::move(x));
      inlines.emplace_back(TextInline{" ("});
      inlines.push_back(endo_inline("><", {Inline(TextInline{*url})}));
      inlines.emplace_back(TextInline{")"});
    } else {
      inlines.push_back(endo_inline("><", {Inline(TextInline{*url})}));
    }
    return next;
  }
  std::optional<std::string> onym = anchor ? anchor_onym(*anchor) : std::nullopt;
  if (onym) {
    if (std::string(trim(inline_text(content))) != *onym) {
      for (Inline& x : content) inlines.push_back(std::move(x));
    }
    inlines.push_back(mono_inline(">", *onym));
    return next;
  }
  for (Inline& x : content) inlines.push_back(std::move(x));
  return next;
}

Result<std::size_t> read_simple_field(State& st, const endo::XmlTokens& toks, std::size_t i, Inlines& inlines,
                                      Blocks& blocks) {
  const std::string instr(attr_of(toks, i, "w:instr").value_or(""));
  Inlines result;
  std::size_t next = i + 1;
  if (!toks[i].self_closing) {
    auto r = read_inline_content(st, toks, i + 1, "w:fldSimple", result, blocks);
    if (!r) return r;
    next = *r;
  }
  interpret_field(st, instr, std::move(result), inlines);
  return next;
}

Result<std::size_t> read_paragraph(State& st, const endo::XmlTokens& toks, std::size_t i, ParagraphItem& item) {
  const std::size_t n = toks.size();
  while (i < n && toks[i].is_text() && trim(toks[i].text()).empty()) ++i;
  std::optional<std::string> num_id, style;
  int outline = -1;
  std::optional<std::uint8_t> list_level;
  if (i < n && toks[i].is_open("w:pPr") && !toks[i].self_closing) {
    auto end = extent(toks, i);
    if (!end) return end;
    bool in_numpr = false;
    for (std::size_t k = i + 1; k < *end; ++k) {
      const endo::XmlToken& p = toks[k];
      if (p.is_close("w:numPr")) in_numpr = false;
      if (!p.is_open()) continue;
      if (p.name == "w:numPr") {
        in_numpr = !p.self_closing;
      } else if (p.name == "w:numId" && in_numpr) {
        num_id = std::string(attr_of(toks, k, "w:val").value_or(""));
      } else if (p.name == "w:ilvl" && in_numpr) {
        auto v = attr_of(toks, k, "w:val");
        list_level = v ? u8_decimal(*v).value_or(0) : 0;
      } else if (p.name == "w:pStyle") {
        auto v = attr_of(toks, k, "w:val");
        style = v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
      } else if (p.name == "w:outlineLvl") {
        auto v = attr_of(toks, k, "w:val");
        auto o = v ? u8_decimal(*v) : std::nullopt;
        outline = o ? *o : -1;
      } else if (p.name == "w:rPr" && !p.self_closing) {
        auto skip = extent(toks, k);
        if (!skip) return skip;
        k = *skip - 1;
      }
    }
    i = *end;
  }
  auto next = read_inline_content(st, toks, i, "w:p", item.inlines, item.blocks);
  if (!next) return next;
  endo::trim_inlines(item.inlines);
  item.role = Role::Body;
  auto list_item = [&](const std::string& id, std::uint8_t level) {
    item.level = level;
    item.role = Role::ListUnordered;
    auto a = st.num_to_abstract.find(id);
    if (a != st.num_to_abstract.end()) {
      auto lf = st.level_formats.find(a->second);
      if (lf != st.level_formats.end()) {
        auto fmt_it = lf->second.find(level);
        if (fmt_it != lf->second.end() && fmt_it->second != "bullet" && fmt_it->second != "none") {
          item.role = Role::ListOrdered;
        }
      }
    }
  };
  auto numbered = [](const std::optional<std::string>& id) { return id && !id->empty() && *id != "0"; };
  if (numbered(num_id)) {
    list_item(*num_id, list_level.value_or(0));
  } else if (outline >= 0) {
    item.role = Role::Heading;
    item.level = static_cast<std::uint8_t>(outline);
  } else if (style) {
    const auto chain = style_chain(st, *style);
    bool done = false;
    for (const std::string& id : chain) {
      auto o = st.outline_levels.find(id);
      if (o != st.outline_levels.end()) {
        item.role = Role::Heading;
        item.level = o->second;
        done = true;
        break;
      }
    }
    // Numbering carried by the style chain, unless the paragraph's own
    // numbering id (such as "0") says otherwise.
    if (!done && !num_id) {
      std::optional<std::string> inherited;
      std::optional<std::uint8_t> level = list_level;
      for (const std::string& id : chain) {
        auto sn = st.style_numbering.find(id);
        if (sn == st.style_numbering.end()) continue;
        if (!inherited && sn->second.first) inherited = sn->second.first;
        if (!level && sn->second.second) level = sn->second.second;
      }
      if (numbered(inherited)) {
        list_item(*inherited, level.value_or(0));
        done = true;
      }
    }
    for (std::size_t k = 0; !done && k < chain.size(); ++k) {
      const Role r = role_of_style(chain[k]);
      if (r != Role::Body) {
        item.role = r;
        done = true;
      }
    }
  }
  return next;
}

}  // namespace

Result<std::size_t> read_inline_content(State& st, const endo::XmlTokens& toks, std::size_t i,
                                        std::string_view container, Inlines& inlines, Blocks& blocks) {
  Depth depth(st.inline_depth);
  if (!depth.ok()) return too_deep();
  const std::size_t n = toks.size();
  while (i < n) {
    const endo::XmlToken& t = toks[i];
    if (t.is_close(container)) return i + 1;
    if (!t.is_open()) {
      ++i;
      continue;
    }
    Result<std::size_t> next = i + 1;
    if (t.name == "w:r" && !t.self_closing) {
      next = read_run(st, toks, i + 1, inlines, blocks);
    } else if (t.name == "w:hyperlink") {
      next = read_hyperlink(st, toks, i, inlines, blocks);
    } else if (t.name == "w:fldSimple") {
      next = read_simple_field(st, toks, i, inlines, blocks);
    } else if (t.name == "w:bookmarkStart" && t.self_closing) {
      bookmark(toks, i, inlines);
    } else if ((!t.self_closing && one_of(t.name, {"w:del", "w:moveFrom", "w:pPr", "w:rPr", "w:sdtPr", "w:sdtEndPr"})) ||
               skipped_branch(toks, i)) {
      next = extent(toks, i);
    }
    if (!next) return next;
    i = *next;
  }
  return unterminated(container);
}

Result<std::pair<std::vector<BodyItem>, std::size_t>> read_blocks(State& st, const endo::XmlTokens& toks,
                                                                  std::size_t i, std::string_view container) {
  std::vector<BodyItem> items;
  const std::size_t n = toks.size();
  while (i < n) {
    const endo::XmlToken& t = toks[i];
    if (t.is_close(container)) return std::pair{std::move(items), i + 1};
    if (!t.is_open()) {
      ++i;
      continue;
    }
    if (t.name == "w:p") {
      if (t.self_closing) {
        ++i;
        continue;
      }
      ParagraphItem p;
      auto next = read_paragraph(st, toks, i + 1, p);
      if (!next) return fail(std::move(next.error()));
      items.emplace_back(std::move(p));
      i = *next;
      continue;
    }
    if (t.name == "w:tbl" && !t.self_closing) {
      auto table = read_table(st, toks, i + 1);
      if (!table) return fail(std::move(table.error()));
      items.emplace_back(std::move(table->first));
      i = table->second;
      continue;
    }
    if (t.name == "w:bookmarkStart" && t.self_closing) {
      ParagraphItem p;
      bookmark(toks, i, p.inlines);
      if (!p.inlines.empty()) items.emplace_back(std::move(p));
      ++i;
      continue;
    }
    if ((!t.self_closing && one_of(t.name, {"w:del", "w:moveFrom", "w:sdtPr", "w:sdtEndPr", "w:sectPr", "w:tblPr",
                                            "w:tblGrid", "w:trPr", "w:tcPr", "w:bookmarkStart"})) ||
        skipped_branch(toks, i)) {
      auto end = extent(toks, i);
      if (!end) return fail(std::move(end.error()));
      i = *end;
      continue;
    }
    ++i;
  }
  return unterminated(container);
}

// ---- Notes -----------------------------------------------------------------

namespace {

struct KindInfo {
  std::string_view symbol, prefix, part, element;
};
const KindInfo& info(NoteKind k) {
  static const KindInfo kInfo[] = {
      {"^", "f", "word/footnotes.xml", "w:footnote"},
      {"^^^", "e", "word/endnotes.xml", "w:endnote"},
      {"^!", "c", "word/comments.xml", "w:comment"},
  };
  return kInfo[static_cast<int>(k)];
}

bool normal_note(const endo::XmlTokens& toks, std::size_t i) {
  auto type = attr_of(toks, i, "w:type");
  return !type || *type == "normal";
}

Result<void> load_notes(State& st, NoteKind kind) {
  const auto k = static_cast<std::size_t>(kind);
  const KindInfo& in = info(kind);
  st.note_state[k] = NoteState::Loading;
  auto toks = st.part_tokens(in.part);
  if (!toks) return fail(std::move(toks.error()));
  // The ids a reference met while the bodies are walked may name.
  for (std::size_t i = 0; i < toks->size(); ++i) {
    if ((*toks)[i].is_open(in.element) && !(*toks)[i].self_closing && normal_note(*toks, i)) {
      st.loading_ids[k].insert(std::string(attr_of(*toks, i, "w:id").value_or("")));
    }
  }
  std::unordered_map<std::string, Blocks> map;
  for (std::size_t i = 0; i < toks->size();) {
    const endo::XmlToken& t = (*toks)[i];
    if (!t.is_open(in.element) || t.self_closing) {
      ++i;
      continue;
    }
    const bool normal = normal_note(*toks, i);
    std::string id(attr_of(*toks, i, "w:id").value_or(""));
    auto items = read_blocks(st, *toks, i + 1, in.element);
    if (!items) return fail(std::move(items.error()));
    if (normal) map.insert_or_assign(std::move(id), build_structure(std::move(items->first)));
    i = items->second;
  }
  st.notes_of[k] = std::move(map);
  st.note_state[k] = NoteState::Loaded;
  // References met while loading get their bodies now.
  for (auto& [record, id] : st.pending[k]) {
    auto it = st.notes_of[k].find(id);
    if (it != st.notes_of[k].end()) st.notes[record].blocks = it->second;
  }
  st.pending[k].clear();
  st.loading_ids[k].clear();
  return {};
}

}  // namespace

Result<void> note_callout(State& st, NoteKind kind, std::optional<std::string_view> id_attr, Inlines& inlines) {
  if (!id_attr) return {};
  const auto k = static_cast<std::size_t>(kind);
  const KindInfo& in = info(kind);
  const std::string id(*id_attr);
  if (st.note_state[k] == NoteState::Unread) {
    if (auto r = load_notes(st, kind); !r) return r;
  }
  const Blocks* body = nullptr;
  if (st.note_state[k] == NoteState::Loading) {
    if (!st.loading_ids[k].contains(id)) return {};
  } else {
    auto it = st.notes_of[k].find(id);
    if (it == st.notes_of[k].end()) return {};
    body = &it->second;
  }
  const std::string key = fmt::format("{}:{}", in.symbol, id);
  std::string onym;
  if (auto o = st.note_onyms.find(key); o != st.note_onyms.end()) {
    onym = o->second;
  } else {
    const auto count = std::count_if(st.notes.begin(), st.notes.end(), [&](const NoteRecord& r) { return r.symbol == in.symbol; });
    onym = fmt::format("{}{}", in.prefix, count + 1);
    st.note_onyms.emplace(key, onym);
    st.notes.push_back({std::string(in.symbol), onym, body ? *body : Blocks{}});
    if (!body) st.pending[k].emplace_back(st.notes.size() - 1, id);
  }
  if (!st.suppress) inlines.emplace_back(DeixisInline{std::string(in.symbol), onym, {}, std::nullopt});
  return {};
}

// ---- Tables ----------------------------------------------------------------

namespace {

enum class Merge : std::uint8_t { None, Restart, Continue };
struct CellRecord {
  Blocks blocks;
  std::uint64_t span = 1;
  Merge merge = Merge::None;
};
struct RowRecord {
  std::vector<CellRecord> cells;
  bool header = false;
};

std::uint64_t grid_span(std::optional<std::string_view> v) {
  if (!v) return 1;
  std::string_view s = *v;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.size() > 20) return 1;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 1;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return 1;
    n = n * 10 + d;
  }
  return n == 0 ? 1 : n;
}

Result<std::size_t> read_cell(State& st, const endo::XmlTokens& toks, std::size_t i, CellRecord& cell) {
  const std::size_t n = toks.size();
  while (i < n && toks[i].is_text() && trim(toks[i].text()).empty()) ++i;
  if (i < n && toks[i].is_open("w:tcPr") && !toks[i].self_closing) {
    auto end = extent(toks, i);
    if (!end) return end;
    for (std::size_t k = i + 1; k < *end; ++k) {
      if (toks[k].is_open("w:gridSpan")) cell.span = grid_span(attr_of(toks, k, "w:val"));
      else if (toks[k].is_open("w:vMerge")) cell.merge = attr_of(toks, k, "w:val") == "restart" ? Merge::Restart : Merge::Continue;
    }
    i = *end;
  }
  auto items = read_blocks(st, toks, i, "w:tc");
  if (!items) return fail(std::move(items.error()));
  cell.blocks = build_structure(std::move(items->first));
  return items->second;
}

Block build_table(std::vector<RowRecord> rows) {
  std::vector<std::vector<std::uint64_t>> starts(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::uint64_t col = 0;
    for (const CellRecord& c : rows[r].cells) {
      starts[r].push_back(col);
      col += c.span;
    }
  }
  auto cell_at = [&](std::size_t r, std::uint64_t col) -> const CellRecord* {
    for (std::size_t k = 0; k < starts[r].size(); ++k) {
      if (starts[r][k] == col) return &rows[r].cells[k];
    }
    return nullptr;
  };
  Blocks out_rows;
  out_rows.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    Blocks cells;
    for (std::size_t k = 0; k < rows[r].cells.size(); ++k) {
      CellRecord& c = rows[r].cells[k];
      if (c.merge == Merge::Continue) continue;
      std::uint64_t vspan = 1;
      if (c.merge == Merge::Restart) {
        for (std::size_t below = r + 1; below < rows.size(); ++below) {
          const CellRecord* b = cell_at(below, starts[r][k]);
          if (!b || b->merge != Merge::Continue) break;
          ++vspan;
        }
      }
      Inlines markers;
      if (c.span >= 2) markers.push_back(mono_inline("+>", std::to_string(c.span)));
      if (vspan >= 2) markers.push_back(mono_inline("+_", std::to_string(vspan)));
      if (!markers.empty()) {
        auto* first = c.blocks.empty() ? nullptr : c.blocks.front().get<ParagraphBlock>();
        if (first) {
          markers.emplace_back(TextInline{" "});
          for (Inline& x : first->inlines) markers.push_back(std::move(x));
          first->inlines = std::move(markers);
        } else {
          c.blocks.insert(c.blocks.begin(), Block(ParagraphBlock{std::move(markers)}));
        }
      }
      cells.push_back(para("+:", std::move(c.blocks)));
    }
    out_rows.push_back(para(rows[r].header ? "+=" : "+-", std::move(cells)));
  }
  return para("+", std::move(out_rows));
}

}  // namespace

Result<std::pair<Block, std::size_t>> read_table(State& st, const endo::XmlTokens& toks, std::size_t i) {
  Depth depth(st.table_depth);
  if (!depth.ok()) return too_deep();
  std::vector<RowRecord> rows;
  const std::size_t n = toks.size();
  std::optional<RowRecord> row;
  while (i < n) {
    const endo::XmlToken& t = toks[i];
    if (!row) {
      if (t.is_close("w:tbl")) return std::pair{build_table(std::move(rows)), i + 1};
      if (t.is_open("w:tr") && !t.self_closing) {
        row.emplace();
        ++i;
        continue;
      }
      if (t.is_open() && !t.self_closing && one_of(t.name, {"w:tblPr", "w:tblGrid", "w:sdtPr"})) {
        auto end = extent(toks, i);
        if (!end) return fail(std::move(end.error()));
        i = *end;
        continue;
      }
      ++i;
      continue;
    }
    if (t.is_close("w:tr")) {
      rows.push_back(std::move(*row));
      row.reset();
      ++i;
      continue;
    }
    if (t.is_open("w:trPr") && !t.self_closing) {
      auto end = extent(toks, i);
      if (!end) return fail(std::move(end.error()));
      for (std::size_t k = i + 1; k < *end; ++k) {
        if (toks[k].is_open("w:tblHeader") && !false_value(attr_of(toks, k, "w:val"))) row->header = true;
      }
      i = *end;
      continue;
    }
    if (t.is_open("w:tc") && !t.self_closing) {
      CellRecord cell;
      auto next = read_cell(st, toks, i + 1, cell);
      if (!next) return fail(std::move(next.error()));
      row->cells.push_back(std::move(cell));
      i = *next;
      continue;
    }
    if (t.is_open() && !t.self_closing && one_of(t.name, {"w:del", "w:sdtPr", "w:tblPrEx"})) {
      auto end = extent(toks, i);
      if (!end) return fail(std::move(end.error()));
      i = *end;
      continue;
    }
    ++i;
  }
  return unterminated("w:tbl");
}

}  // namespace vesko::pelta::docx
