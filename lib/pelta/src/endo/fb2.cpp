// FictionBook 2 e-books into velluma. One identifier pre-scan (note and
// section ids, since a link may come before its target, and where the last
// title-info and main body start), then one pass over the tokens: the
// description's title-info, the main bodies' block walk, and the notes
// bodies turned into footnotes appended last. A streamed import hands each
// top-level block on as soon as the pre-scan shows nothing later can come
// before it, so in the usual order (description, main body, notes) only a
// body's first block ever waits.
//
// The walks are lenient by design: unrecognised elements are transparent,
// stray close tags are passed over, and an element the walks read that is
// never closed takes everything up to the end of the input: bodies (main and
// notes), sections, title-info, authors and their name parts, titles, p,
// subtitles, text-authors, epigraphs, citations, poems, stanzas, verse lines,
// dates, tables, rows and cells, inline spans, code and links.
//
// What the walks skip unread must be closed: binary, stylesheet, the other
// description parts, the unread children of title-info, annotations and
// images inside sections, the unknown children of poems, stanza titles. Each
// is found by counting its name's tags and fails when it is not closed (as
// find_close pairs them, without its index of every tag), so nothing after
// an unclosed binary is silently dropped. A binary (base64, often megabytes)
// is passed by index; its text is never built.
//
// An element written self-closing where the walks read content (`<td/>`,
// `<tr/>`, `<v/>`, `<p/>` in a title) is the same element with no content.
//
// The block and inline walks count their nesting in the import's own
// context, not in the shared per-thread guard.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "encoding/utf8.hpp"
#include "pelta/src/endo/importers.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/shared.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

namespace {

constexpr unsigned kFb2MaxDepth = 64;

Error fb2_nesting_error() {
  return Error::of(ErrorKind::Syntax, "fb2 import: elements nested deeper than 64 levels");
}

struct Fb2Context {
  // Sorted and unique; owned, as the text behind the walk may be given back.
  std::vector<std::string> note_ids;
  std::vector<std::string> section_ids;
  // One past the last start tag of a title-info and of a main body, anywhere
  // (0 when there is none): past them nothing can change the book's title
  // lines or add to the main text.
  std::size_t title_info_end = 0;
  std::size_t main_body_end = 0;
  unsigned depth = 0;
};

// Past the end tag of the element whose content starts at `start`, its
// name's start and end tags paired innermost first; none when it has none.
std::optional<std::size_t> fb2_past_close(const XmlTokens& t, std::size_t start, std::string_view name) {
  std::size_t depth = 1;
  for (std::size_t i = start; i < t.size(); ++i) {
    const XmlToken& tk = t[i];
    if (tk.is_open(name) && !tk.self_closing) {
      ++depth;
    } else if (tk.is_close(name) && --depth == 0) {
      return i + 1;
    }
  }
  return std::nullopt;
}

bool fb2_has(const std::vector<std::string>& ids, std::string_view id) {
  return std::binary_search(ids.begin(), ids.end(), id, std::less<>());
}

// One level of the import's nesting depth, given back on every way out.
class Fb2Depth {
 public:
  explicit Fb2Depth(Fb2Context& c) : c_(c), entered_(c.depth + 1 <= kFb2MaxDepth) {
    if (entered_) ++c_.depth;
  }
  ~Fb2Depth() {
    if (entered_) --c_.depth;
  }
  Fb2Depth(const Fb2Depth&) = delete;
  Fb2Depth& operator=(const Fb2Depth&) = delete;
  bool entered() const { return entered_; }

 private:
  Fb2Context& c_;
  bool entered_;
};

std::string fb2_owned(std::string_view s) {
  std::string out(s);
  replace_nul(out);
  return out;
}

// The first attribute named `href` or ending in ":href", whatever its prefix.
std::optional<std::string_view> fb2_href(std::span<const XmlAttr> attrs) {
  for (const XmlAttr& a : attrs) {
    if (a.name == "href" || a.name.ends_with(":href")) return a.value;
  }
  return std::nullopt;
}

// A valid onym is its own note onym; any other id becomes "fb2" and "-" before
// each of its alphanumeric runs; an id without any has none.
std::optional<std::string> fb2_note_onym(std::string_view id) {
  if (is_onym(id)) return std::string(id);
  std::string out = "fb2";
  bool any = false;
  bool in_run = false;
  for (std::size_t i = 0; i < id.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::next(id, i);
    if (is_alnum(c)) {
      if (!in_run) out.push_back('-');
      out.append(id.substr(at, i - at));
      in_run = any = true;
    } else {
      in_run = false;
    }
  }
  if (!any) return std::nullopt;
  return out;
}

// Text and verbatim runs in order, through endo and diaphane content.
void fb2_plain_text(const Inlines& inlines, std::string& out) {
  for (const Inline& i : inlines) {
    if (const auto* t = i.get<TextInline>()) {
      out += t->text;
    } else if (const auto* v = i.get<VerbatimInline>()) {
      out += v->text;
    } else if (const auto* e = i.get<EndoInline>()) {
      fb2_plain_text(e->grammata, out);
    } else if (const auto* d = i.get<DiaphaneInline>()) {
      fb2_plain_text(d->inlines, out);
    }
  }
}

Block fb2_sim_paragraph(std::string symbol, Inlines inlines) {
  ParagraphBlock p;
  p.inlines.emplace_back(EndoInline{std::move(symbol), std::move(inlines), {}, std::nullopt, true});
  return p;
}

Block fb2_para_sim(std::string symbol, Inlines lemma, Blocks grammata, Inlines hypograph,
                   std::optional<std::string> onym) {
  ParaBlock p;
  p.symbol = std::move(symbol);
  p.lemma = std::move(lemma);
  p.grammata = std::move(grammata);
  p.hypograph = std::move(hypograph);
  p.onym = std::move(onym);
  return p;
}

std::string_view fb2_heading_symbol(unsigned level) {
  static constexpr std::string_view kSymbols[] = {"#", "##", "###", "####"};
  return kSymbols[level >= 4 ? 3 : (level == 0 ? 0 : level - 1)];
}

// Appends `more` to `list`, one space between when both hold something.
void fb2_join_spaced(Inlines& list, Inlines more) {
  if (!list.empty() && !more.empty()) list.emplace_back(TextInline{" "});
  for (Inline& i : more) list.push_back(std::move(i));
}

// A text token as a text run: decoded (only when it holds a reference), each
// white-space run as one space; nothing when it comes out empty.
void fb2_push_text(std::string_view raw, Inlines& out) {
  std::string decoded;
  std::string_view text = raw;
  if (raw.find('&') != std::string_view::npos) {
    decoded = decode_entities(raw);
    text = decoded;
  }
  std::string run = collapse_whitespace(text);
  if (run.empty()) return;
  replace_nul(run);
  out.emplace_back(TextInline{std::move(run)});
}

// An element's text: every text token decoded, nested markup ignored, and the
// index past its own close.
struct Fb2Text {
  std::string text;
  std::size_t next = 0;
};

Fb2Text fb2_text(const XmlTokens& t, std::size_t start, std::string_view name) {
  Fb2Text out;
  std::size_t open = 0;
  for (std::size_t i = start; i < t.size(); ++i) {
    const XmlToken& tk = t[i];
    if (tk.is_text()) {
      decode_entities_into(tk.text(), out.text);
    } else if (tk.is_open(name) && !tk.self_closing) {
      ++open;
    } else if (tk.is_close(name)) {
      if (open == 0) {
        out.next = i + 1;
        replace_nul(out.text);
        return out;
      }
      --open;
    }
  }
  out.next = t.size();
  replace_nul(out.text);
  return out;
}

struct Fb2Walked {
  Blocks blocks;
  Inlines title;
  Inlines authors;
};

class Fb2Walk {
 public:
  Fb2Walk(const XmlTokens& tokens, Fb2Context& context) : t_(tokens), n_(tokens.size()), c_(context) {}

  // The content of the element whose close name is `stop`, from `pos` (just
  // after its start tag); `pos` ends past that close, or at the end.
  // With `put`, the blocks of this level go to it as each is finished
  // instead of into the result (those of transparent children too).
  Result<Fb2Walked> blocks(std::size_t& pos, std::string_view stop, unsigned level,
                           const std::function<void(Block&&)>* put = nullptr);
  Result<Inlines> inlines(std::size_t& pos, std::string_view stop);
  Result<Inlines> title(std::size_t& pos);
  Result<Blocks> poem(std::size_t& pos);
  Result<void> notes_body(std::size_t& pos, const std::function<void(Block&&)>& put);
  Result<void> description(std::size_t& pos, Inlines& book_title, std::vector<Inlines>& authors, Blocks& annotation);

 private:
  Result<void> stanza(std::size_t& pos, std::vector<Strophe>& strophes);
  Result<Block> table(std::size_t& pos);
  Result<void> link(std::size_t& pos, Inlines& out);
  void author(std::size_t& pos, std::vector<Inlines>& authors);
  void image(std::size_t at, Blocks& out) const;
  // Past the close of the element opened just before `pos`.
  Result<void> skip(std::size_t& pos, std::string_view name) const {
    auto next = fb2_past_close(t_, pos, name);
    // The shared wording, with a name of any length clipped.
    if (!next) return fail(tei_error("unterminated <" + clip_quoted(name) + ">" + token_position(t_, pos - 1)));
    pos = *next;
    return {};
  }

  const XmlTokens& t_;
  std::size_t n_;
  Fb2Context& c_;
};

void Fb2Walk::image(std::size_t at, Blocks& out) const {
  const auto href = fb2_href(t_.attrs(at));
  if (!href || !href->starts_with('#')) return;
  std::string name = path_separators_to_dashes(href->substr(1));
  if (name.empty() || name == "." || name == "..") return;
  replace_nul(name);
  out.emplace_back(EnmediaBlock{"media/" + name});
}

Result<Fb2Walked> Fb2Walk::blocks(std::size_t& pos, std::string_view stop, unsigned level,
                                  const std::function<void(Block&&)>* put) {
  Fb2Depth guard(c_);
  if (!guard.entered()) return fail(fb2_nesting_error());
  Fb2Walked w;
  const auto keep = [&](Block&& b) {
    if (put != nullptr) {
      (*put)(std::move(b));
    } else {
      w.blocks.push_back(std::move(b));
    }
  };
  while (pos < n_) {
    const XmlToken& tk = t_[pos];
    if (!tk.is_open()) {
      ++pos;
      if (tk.is_close(stop)) return w;
      continue;
    }
    const std::string_view name = tk.name;
    const std::size_t open = pos++;
    if (tk.self_closing) {
      if (name == "image") {
        if (put == nullptr) {
          image(open, w.blocks);
        } else {
          Blocks one;
          image(open, one);
          for (Block& m : one) keep(std::move(m));
        }
      } else if (name == "empty-line") {
        keep(fb2_sim_paragraph("**", {TextInline{" * * * "}}));
      }
      continue;
    }
    if (name == "p") {
      auto in = inlines(pos, "p");
      if (!in) return fail(std::move(in.error()));
      if (!in->empty()) keep(ParagraphBlock{std::move(*in)});
    } else if (name == "section") {
      std::optional<std::string> onym;
      if (const auto id = attr(t_.attrs(open), "id"); id && is_onym(*id)) onym = std::string(*id);
      auto inner = blocks(pos, "section", level + 1);
      if (!inner) return fail(std::move(inner.error()));
      const bool titled = !inner->title.empty();
      keep(fb2_para_sim(std::string(titled ? fb2_heading_symbol(level + 1) : "_"), std::move(inner->title),
                        std::move(inner->blocks), {}, std::move(onym)));
    } else if (name == "title") {
      auto in = title(pos);
      if (!in) return fail(std::move(in.error()));
      w.title = std::move(*in);
    } else if (name == "subtitle") {
      auto in = inlines(pos, "subtitle");
      if (!in) return fail(std::move(in.error()));
      if (!in->empty()) keep(fb2_sim_paragraph("#_", std::move(*in)));
    } else if (name == "epigraph" || name == "cite") {
      auto inner = blocks(pos, name, level);
      if (!inner) return fail(std::move(inner.error()));
      keep(fb2_para_sim(name == "cite" ? "\"" : "\"/", {}, std::move(inner->blocks), std::move(inner->authors),
                        std::nullopt));
    } else if (name == "poem") {
      auto poem_blocks = poem(pos);
      if (!poem_blocks) return fail(std::move(poem_blocks.error()));
      for (Block& b : *poem_blocks) keep(std::move(b));
    } else if (name == "table") {
      auto b = table(pos);
      if (!b) return fail(std::move(b.error()));
      keep(std::move(*b));
    } else if (name == "text-author") {
      auto in = inlines(pos, "text-author");
      if (!in) return fail(std::move(in.error()));
      fb2_join_spaced(w.authors, std::move(*in));
    } else if (name == "annotation" || name == "image") {
      if (auto r = skip(pos, name); !r) return fail(std::move(r.error()));
    } else {
      // Handing a block on may give back the text this name is read from.
      const std::string stop_here = put != nullptr ? std::string(name) : std::string();
      auto inner = blocks(pos, put != nullptr ? std::string_view(stop_here) : name, level, put);
      if (!inner) return fail(std::move(inner.error()));
      for (Block& b : inner->blocks) keep(std::move(b));
      if (w.title.empty()) w.title = std::move(inner->title);
      for (Inline& i : inner->authors) w.authors.push_back(std::move(i));
    }
  }
  return w;
}

Result<Inlines> Fb2Walk::title(std::size_t& pos) {
  Inlines out;
  while (pos < n_) {
    const XmlToken& tk = t_[pos++];
    if (tk.is_close("title")) break;
    if (!tk.is_open("p") || tk.self_closing) continue;
    auto in = inlines(pos, "p");
    if (!in) return fail(std::move(in.error()));
    fb2_join_spaced(out, std::move(*in));
  }
  return out;
}

Result<Block> Fb2Walk::table(std::size_t& pos) {
  Strophe rows;
  while (pos < n_) {
    const XmlToken& tk = t_[pos++];
    if (tk.is_close("table")) break;
    if (!tk.is_open("tr")) continue;
    Stichos row;
    if (!tk.self_closing) {
      while (pos < n_) {
        const XmlToken& cell = t_[pos++];
        if (cell.is_close("tr")) break;
        if (!cell.is_open("td") && !cell.is_open("th")) continue;
        row.emplace_back(TextInline{"| "});
        if (!cell.self_closing) {
          auto in = inlines(pos, cell.name);
          if (!in) return fail(std::move(in.error()));
          for (Inline& i : *in) row.push_back(std::move(i));
        }
        row.emplace_back(TextInline{" "});
      }
    }
    row.emplace_back(TextInline{"|"});
    rows.push_back(std::move(row));
  }
  StichoiBlock s;
  s.symbol = "+";
  s.strophes.push_back(std::move(rows));
  return Block(std::move(s));
}

Result<Blocks> Fb2Walk::poem(std::size_t& pos) {
  Blocks epigraphs;
  Blocks dates;
  StichoiBlock verse;
  verse.symbol = "~";
  while (pos < n_) {
    const XmlToken& tk = t_[pos++];
    if (tk.is_close("poem")) break;
    if (!tk.is_open() || tk.self_closing) continue;
    const std::string_view name = tk.name;
    if (name == "title") {
      auto in = title(pos);
      if (!in) return fail(std::move(in.error()));
      verse.lemma = std::move(*in);
    } else if (name == "epigraph") {
      auto inner = blocks(pos, "epigraph", 0);
      if (!inner) return fail(std::move(inner.error()));
      epigraphs.push_back(fb2_para_sim("\"/", {}, std::move(inner->blocks), std::move(inner->authors), std::nullopt));
    } else if (name == "stanza") {
      if (auto r = stanza(pos, verse.strophes); !r) return fail(std::move(r.error()));
    } else if (name == "text-author") {
      auto in = inlines(pos, "text-author");
      if (!in) return fail(std::move(in.error()));
      fb2_join_spaced(verse.hypograph, std::move(*in));
    } else if (name == "date") {
      auto in = inlines(pos, "date");
      if (!in) return fail(std::move(in.error()));
      if (!in->empty()) dates.push_back(fb2_sim_paragraph("-/", std::move(*in)));
    } else if (auto r = skip(pos, name); !r) {
      return fail(std::move(r.error()));
    }
  }
  Blocks out = std::move(epigraphs);
  out.emplace_back(std::move(verse));
  for (Block& b : dates) out.push_back(std::move(b));
  return out;
}

Result<void> Fb2Walk::stanza(std::size_t& pos, std::vector<Strophe>& strophes) {
  Strophe lines;
  while (pos < n_) {
    const XmlToken& tk = t_[pos++];
    if (tk.is_close("stanza")) break;
    if (tk.is_open("v")) {
      if (tk.self_closing) {
        lines.emplace_back();
        continue;
      }
      auto in = inlines(pos, "v");
      if (!in) return fail(std::move(in.error()));
      lines.push_back(std::move(*in));
    } else if ((tk.is_open("title") || tk.is_open("subtitle")) && !tk.self_closing) {
      if (auto r = skip(pos, tk.name); !r) return fail(std::move(r.error()));
    }
  }
  if (!lines.empty()) strophes.push_back(std::move(lines));
  return {};
}

Result<Inlines> Fb2Walk::inlines(std::size_t& pos, std::string_view stop) {
  Fb2Depth guard(c_);
  if (!guard.entered()) return fail(fb2_nesting_error());
  Inlines out;
  while (pos < n_) {
    const XmlToken& tk = t_[pos];
    if (tk.is_text()) {
      fb2_push_text(tk.text(), out);
      ++pos;
      continue;
    }
    if (tk.is_close()) {
      ++pos;
      if (tk.name == stop) break;
      continue;
    }
    const std::string_view name = tk.name;
    if (tk.self_closing) {
      ++pos;
      continue;
    }
    if (name == "a") {
      if (auto r = link(pos, out); !r) return fail(std::move(r.error()));
      continue;
    }
    ++pos;
    if (name == "code") {
      Fb2Text text = fb2_text(t_, pos, "code");
      pos = text.next;
      out.emplace_back(VerbatimInline{std::move(text.text), {}, std::nullopt});
      continue;
    }
    auto inner = inlines(pos, name);
    if (!inner) return fail(std::move(inner.error()));
    if (name == "emphasis" || name == "strong") {
      out.emplace_back(EndoInline{name == "strong" ? "*" : "/", std::move(*inner), {}, std::nullopt, true});
    } else if (name == "sub" || name == "sup" || name == "strikethrough") {
      out.emplace_back(EndoInline{",", std::move(*inner), {std::string(name)}, std::nullopt, true});
    } else {
      for (Inline& i : *inner) out.push_back(std::move(i));
    }
  }
  trim_inlines(out);
  return out;
}

Result<void> Fb2Walk::link(std::size_t& pos, Inlines& out) {
  const auto a = t_.attrs(pos);
  const std::string_view target = fb2_href(a).value_or(std::string_view());
  const auto type = attr(a, "type");
  ++pos;
  auto content = inlines(pos, "a");
  if (!content) return fail(std::move(content.error()));
  auto keep = [&] {
    for (Inline& i : *content) out.push_back(std::move(i));
  };
  if (target.empty()) {
    keep();
    return {};
  }
  if (target.starts_with('#')) {
    const std::string_view rest = target.substr(1);
    if (type && *type == "note") {
      auto onym = fb2_note_onym(rest);
      if (onym && fb2_has(c_.note_ids, *onym)) {
        out.emplace_back(DeixisInline{"^", std::move(*onym), {}, std::nullopt});
      } else {
        keep();
      }
    } else if (fb2_has(c_.section_ids, rest)) {
      // The words are the link's text, the section it names its key.
      Inlines keyed;
      keyed.emplace_back(MonoInline{">", std::string(rest), {}, std::nullopt});
      for (Inline& i : *content) keyed.push_back(std::move(i));
      if (keyed.size() == 1) {
        out.push_back(std::move(keyed.front()));
      } else {
        out.emplace_back(DiaphaneInline{std::move(keyed), {}, std::nullopt});
      }
    } else {
      keep();
    }
    return {};
  }
  std::string shown;
  fb2_plain_text(*content, shown);
  const bool shows_address = content->empty() || trim(shown) == target;
  push_link(out, std::move(*content), fb2_owned(target), shows_address);
  return {};
}

void Fb2Walk::author(std::size_t& pos, std::vector<Inlines>& authors) {
  std::string joined;
  while (pos < n_) {
    const XmlToken& tk = t_[pos++];
    if (tk.is_close("author")) break;
    if (tk.self_closing || !(tk.is_open("first-name") || tk.is_open("middle-name") || tk.is_open("last-name") ||
                             tk.is_open("nickname"))) {
      continue;
    }
    Fb2Text part = fb2_text(t_, pos, tk.name);
    pos = part.next;
    const std::string collapsed = collapse_whitespace(part.text);
    const std::string_view trimmed = trim(collapsed);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined.append(trimmed);
  }
  if (!joined.empty()) authors.push_back({TextInline{std::move(joined)}});
}

Result<void> Fb2Walk::description(std::size_t& pos, Inlines& book_title, std::vector<Inlines>& authors,
                                  Blocks& annotation) {
  while (pos < n_) {
    const XmlToken& tk = t_[pos++];
    if (tk.is_close("title-info")) break;
    if (!tk.is_open() || tk.self_closing) continue;
    if (tk.name == "author") {
      author(pos, authors);
    } else if (tk.name == "book-title") {
      auto in = inlines(pos, "book-title");
      if (!in) return fail(std::move(in.error()));
      book_title = std::move(*in);
    } else if (tk.name == "annotation") {
      auto inner = blocks(pos, "annotation", 0);
      if (!inner) return fail(std::move(inner.error()));
      annotation = std::move(inner->blocks);
    } else if (auto r = skip(pos, tk.name); !r) {
      return fail(std::move(r.error()));
    }
  }
  return {};
}

bool fb2_main_body(std::span<const XmlAttr> attrs) {
  const auto name = attr(attrs, "name");
  return !name || *name == "main";
}

Result<void> Fb2Walk::notes_body(std::size_t& pos, const std::function<void(Block&&)>& put) {
  while (pos < n_) {
    const XmlToken& tk = t_[pos++];
    if (tk.is_close("body")) break;
    if (!tk.is_open("section") || tk.self_closing) continue;
    std::optional<std::string> onym;
    if (const auto id = attr(t_.attrs(pos - 1), "id")) onym = fb2_note_onym(*id);
    auto inner = blocks(pos, "section", 0);
    if (!inner) return fail(std::move(inner.error()));
    if (onym) put(fb2_para_sim("^", {}, std::move(inner->blocks), {}, std::move(onym)));
  }
  return {};
}

void fb2_prescan(const XmlTokens& t, Fb2Context& c) {
  enum class Where : std::uint8_t { Outside, Main, Notes } where = Where::Outside;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const XmlToken& tk = t[i];
    if (tk.is_close("body")) {
      where = Where::Outside;
    } else if (tk.is_open("body") && !tk.self_closing) {
      const bool main = fb2_main_body(t.attrs(i));
      where = main ? Where::Main : Where::Notes;
      if (main) c.main_body_end = i + 1;
    } else if (tk.is_open("title-info") && !tk.self_closing) {
      c.title_info_end = i + 1;
    } else if (where != Where::Outside && tk.is_open("section") && !tk.self_closing) {
      const auto id = attr(t.attrs(i), "id");
      if (!id) continue;
      if (where == Where::Main) {
        if (is_onym(*id)) c.section_ids.emplace_back(*id);
      } else if (auto onym = fb2_note_onym(*id)) {
        c.note_ids.push_back(std::move(*onym));
      }
    }
  }
  for (std::vector<std::string>* ids : {&c.note_ids, &c.section_ids}) {
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    ids->shrink_to_fit();
  }
}

// A main body that is one untitled, unnamed section holding no division
// is that section's content.
bool fb2_lone_wrapper(const Block& b) {
  const auto* lone = b.get<ParaBlock>();
  return lone != nullptr && lone->symbol == "_" && lone->lemma.empty() && !lone->onym && !has_division(lone->grammata);
}

// The book's blocks in their order: the title lines (title, authors,
// annotation), the main bodies' blocks, the notes. Without a sink all are
// kept to the end. With one, a block is handed on once nothing later in
// the text can put a block before it: the title lines once no title-info
// and no body that may give the title are left, the notes once no main
// body is left; until then the blocks wait here.
class Fb2Book {
 public:
  Fb2Book(const Fb2Context& c, parser::BlockSink* sink) : c_(c), sink_(sink) {}

  Inlines book_title;
  std::vector<Inlines> authors;
  Blocks annotation;

  void body(Block&& b) {
    if (lines_out_) {
      sink_->block(std::move(b));
    } else {
      body_.push_back(std::move(b));
    }
  }
  void note(Block&& b) {
    if (notes_out_) {
      sink_->block(std::move(b));
    } else {
      notes_.push_back(std::move(b));
    }
  }
  // What can go at `pos`, within a main body's walk or outside one.
  void settle(std::size_t pos, bool in_main) {
    if (sink_ == nullptr) return;
    if (!lines_out_ && c_.title_info_end <= pos &&
        (!book_title.empty() || (!in_main && c_.main_body_end <= pos))) {
      lines_out_ = true;
      hand_lines(*sink_);
      for (Block& b : body_) sink_->block(std::move(b));
      Blocks().swap(body_);
    }
    if (lines_out_ && !notes_out_ && !in_main && c_.main_body_end <= pos) {
      notes_out_ = true;
      for (Block& b : notes_) sink_->block(std::move(b));
      Blocks().swap(notes_);
    }
  }
  void finish(Blocks& out) {
    if (sink_ != nullptr) {
      if (!lines_out_) {
        hand_lines(*sink_);
        for (Block& b : body_) sink_->block(std::move(b));
      }
      for (Block& b : notes_) sink_->block(std::move(b));
      return;
    }
    out.reserve((book_title.empty() ? 0 : 1) + authors.size() + (annotation.empty() ? 0 : 1) + body_.size() +
                notes_.size());
    for (Block& b : lines()) out.push_back(std::move(b));
    for (Block& b : body_) out.push_back(std::move(b));
    for (Block& b : notes_) out.push_back(std::move(b));
  }

 private:
  Blocks lines() {
    Blocks out;
    if (!book_title.empty()) out.push_back(fb2_sim_paragraph("=", std::move(book_title)));
    for (Inlines& a : authors) out.push_back(fb2_sim_paragraph("=:", std::move(a)));
    if (!annotation.empty()) out.push_back(fb2_para_sim("=\"", {}, std::move(annotation), {}, std::nullopt));
    return out;
  }
  void hand_lines(parser::BlockSink& sink) {
    for (Block& b : lines()) sink.block(std::move(b));
  }

  const Fb2Context& c_;
  parser::BlockSink* sink_;
  Blocks body_;
  Blocks notes_;
  bool lines_out_ = false;
  bool notes_out_ = false;
};

// The blocks of a FictionBook text into `out`, or to `sink` as they can go.
// `read_to` learns how far the text is read through: nothing before that
// offset is read again.
Result<void> fb2_blocks(std::string_view text, Blocks& out, parser::BlockSink* sink,
                        const std::function<void(std::size_t)>& read_to) {
  auto tokens = tokenize_xml(text);
  if (!tokens) return fail(std::move(tokens.error()));
  local_names_in(*tokens, "http://www.gribuser.ru/xml/fictionbook/2.0");
  const XmlTokens& t = *tokens;
  Fb2Context context;
  fb2_prescan(t, context);
  Fb2Walk walk(t, context);
  Fb2Book book(context, sink);
  std::size_t pos = 0;
  // Up to the token at `pos`, less the "</" before its name. The tokens
  // before it are not read again either: a handed block owns its texts.
  const auto read_through = [&] {
    if (sink != nullptr) tokens->release_before(pos);
    if (!read_to || pos >= t.size()) return;
    const char* at = t[pos].name.data();
    if (at < text.data() + 2 || at > text.data() + text.size()) return;
    read_to(static_cast<std::size_t>(at - text.data()) - 2);
  };
  const std::function<void(Block&&)> note = [&](Block&& b) {
    book.note(std::move(b));
    read_through();
  };
  // A main body's first block waits for a second: alone, it may be a
  // wrapper whose content takes its place.
  std::optional<Block> first;
  std::size_t made = 0;
  const std::function<void(Block&&)> put = [&](Block&& b) {
    if (made++ == 0) {
      first.emplace(std::move(b));
      return;
    }
    if (first) {
      book.body(std::move(*first));
      first.reset();
    }
    book.body(std::move(b));
    read_through();
  };
  while (pos < t.size()) {
    const XmlToken& tk = t[pos++];
    if (!tk.is_open() || tk.self_closing) continue;
    const std::string_view name = tk.name;
    if (name == "body") {
      if (!fb2_main_body(t.attrs(pos - 1))) {
        book.settle(pos, false);
        if (auto r = walk.notes_body(pos, note); !r) return fail(std::move(r.error()));
        continue;
      }
      book.settle(pos, true);
      made = 0;
      auto w = walk.blocks(pos, "body", 0, &put);
      if (!w) return fail(std::move(w.error()));
      if (book.book_title.empty()) book.book_title = std::move(w->title);
      if (first) {
        if (made == 1 && fb2_lone_wrapper(*first)) {
          for (Block& b : first->get<ParaBlock>()->grammata) book.body(std::move(b));
        } else {
          book.body(std::move(*first));
        }
        first.reset();
      }
      book.settle(pos, false);
    } else if (name == "title-info") {
      if (auto r = walk.description(pos, book.book_title, book.authors, book.annotation); !r) {
        return fail(std::move(r.error()));
      }
      book.settle(pos, false);
    } else if (name == "binary" || name == "stylesheet" || name == "custom-info" || name == "publish-info" ||
               name == "document-info") {
      // Binary content (base64 images, often megabytes) is passed by index.
      auto next = fb2_past_close(t, pos, name);
      if (!next) return fail(tei_error("unterminated <" + std::string(name) + ">" + token_position(t, pos - 1)));
      pos = *next;
    }
  }
  book.finish(out);
  return {};
}

}  // namespace

bool has_division(const Blocks& blocks) {
  static constexpr std::string_view kDivisions[] = {"#",  "##", "###", "####", "==", "===", "_",
                                                    "_=", "_-", "_:",  "_/",   ":=", ":#"};
  for (const Block& b : blocks) {
    const auto* p = b.get<ParaBlock>();
    if (p == nullptr) continue;
    if (std::find(std::begin(kDivisions), std::end(kDivisions), p->symbol) != std::end(kDivisions)) return true;
  }
  return false;
}

Result<Document> import_fb2(std::string_view text) {
  Blocks out;
  if (auto r = fb2_blocks(text, out, nullptr, {}); !r) return fail(std::move(r.error()));
  return Document{"velluma", std::move(out), std::nullopt};
}

Result<void> import_fb2(std::string_view text, parser::BlockSink& sink,
                        const std::function<void(std::size_t)>& read_to) {
  sink.begin("velluma", std::nullopt);
  Blocks out;
  return fb2_blocks(text, out, &sink, read_to);
}

}  // namespace vesko::pelta::endo
