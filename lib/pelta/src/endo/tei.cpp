#include "pelta/src/endo/tei.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>

#include "encoding/utf8.hpp"
#include "pelta/src/builders.hpp"
#include "pelta/src/endo/shared.hpp"
#include "pelta/src/endo/tei_passes.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

namespace {

constexpr std::string_view kTeiNamespace = "http://www.tei-c.org/ns/1.0";

using Kind = XmlToken::Kind;
using BlocksAt = std::pair<Blocks, std::size_t>;

// ---- Small helpers -----------------------------------------------------------

bool blank(std::string_view raw) { return trim(raw).empty(); }

bool in(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Error unsupported(const XmlTokens& t, std::size_t i, std::string_view where) {
  return tei_error("unsupported " + shown_token(t, i) + " " + std::string(where));
}


// Entered by every reader that may call itself through nested elements.
class DepthGuard {
 public:
  explicit DepthGuard(TeiContext& ctx) : ctx_(ctx) { ++ctx_.depth; }
  ~DepthGuard() { --ctx_.depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool too_deep() const { return ctx_.depth > kMaxTeiDepth; }

 private:
  TeiContext& ctx_;
};

Error too_deep() { return tei_error("nesting exceeds " + std::to_string(kMaxTeiDepth) + " levels"); }

std::size_t char_count(std::string_view s) { return utf8::count(s); }

// The last `n` characters.
std::string_view last_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  std::size_t i = s.size();
  while (i > 0 && count < n) {
    --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    ++count;
  }
  return s.substr(i);
}

// A trimmed unsigned decimal, one leading "+" allowed.
template <class T>
std::optional<T> read_unsigned(std::string_view s) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

Inline text(std::string s) { return TextInline{std::move(s)}; }

Inline endo_sim(std::string symbol, Inlines grammata, Genoses genoses = {}) {
  return EndoInline{std::move(symbol), std::move(grammata), std::move(genoses), std::nullopt, true};
}

Block sim_paragraph(std::string symbol, Inlines grammata, Genoses genoses = {}) {
  return ParagraphBlock{{endo_sim(std::move(symbol), std::move(grammata), std::move(genoses))}};
}

Block para(std::string symbol, Inlines lemma, Blocks grammata) {
  ParaBlock p;
  p.symbol = std::move(symbol);
  p.lemma = std::move(lemma);
  p.grammata = std::move(grammata);
  return p;
}

void append(Inlines& to, Inlines&& from) {
  for (Inline& i : from) to.push_back(std::move(i));
}
void append(Blocks& to, Blocks&& from) {
  for (Block& b : from) to.push_back(std::move(b));
}

std::optional<std::string_view> first_attr(const XmlTokens& t, std::size_t i, std::string_view name) {
  return attr(t.attrs(i), name);
}

// The content of the element whose start tag is at `i`: empty for a
// self-closing tag (which has no end tag to look for).
Result<InlineRun> read_element(const XmlTokens& t, std::size_t i, TeiContext& ctx) {
  if (t[i].self_closing) return InlineRun{{}, {}, i + 1};
  return import_tei_body(t, i + 1, t[i].name, ctx);
}

// Past the element at `i`: itself when self-closing, else to its end tag.
Result<std::size_t> skip_element(const XmlTokens& t, std::size_t i) {
  if (t[i].self_closing) return i + 1;
  return find_close(t, i + 1, t[i].name);
}

// Past an empty element's start tag, and its end tag when that follows at once.
std::size_t skip_empty(const XmlTokens& t, std::size_t i) {
  if (!t[i].self_closing && i + 1 < t.size() && t[i + 1].is_close(t[i].name)) return i + 2;
  return i + 1;
}

std::size_t skip_blank(const XmlTokens& t, std::size_t i) {
  while (i < t.size() && t[i].is_text() && blank(t[i].text())) ++i;
  return i;
}

Result<std::pair<Blocks, std::size_t>> read_note_body(const XmlTokens& t, std::size_t start, TeiContext& ctx);

struct LgRun {
  StichoiBlock verse;
  Blocks side;
  std::size_t next;
};

Result<LgRun> read_lg(const XmlTokens& t, std::size_t start, TeiContext& ctx);
Result<InlineRun> read_verse_quote(const XmlTokens& t, std::size_t start, TeiContext& ctx);
Result<std::pair<Block, std::size_t>> read_epigraph(const XmlTokens& t, std::size_t start, TeiContext& ctx);
Result<BlocksAt> tei_person(const XmlTokens& t, std::size_t start, std::string_view name,
                            std::optional<std::string> onym, TeiContext& ctx);

Block footnote(Blocks body, std::string label) {
  ParaBlock p;
  p.symbol = "^";
  p.grammata = std::move(body);
  p.onym = std::move(label);
  return p;
}

Inline callout(std::string label) { return DeixisInline{"^", std::move(label), {}, std::nullopt}; }

bool empty_body(const Blocks& body) {
  return std::all_of(body.begin(), body.end(), [](const Block& b) {
    const auto* p = b.get<ParagraphBlock>();
    return p != nullptr && p->inlines.empty();
  });
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t k = 0;
  while (k < s.size()) {
    k += leading_space_bytes(s.substr(k));
    if (k >= s.size()) break;
    std::size_t e = k;
    while (e < s.size()) {
      std::size_t at = e;
      if (is_white_space(utf8::next(s, at))) break;
      e = at;
    }
    out.push_back(s.substr(k, e - k));
    k = e;
  }
  return out;
}


// ---- Inline walk ---------------------------------------------------------------

class InlineWalk {
 public:
  InlineWalk(const XmlTokens& t, std::string_view close, TeiContext& ctx) : t_(t), close_(close), ctx_(ctx) {}

  Result<InlineRun> run(std::size_t start) {
    std::size_t i = start;
    while (true) {
      if (i >= t_.size()) return fail(tei_unterminated(close_));
      const XmlToken& tok = t_[i];
      if (tok.is_text()) {
        std::string s = collapse_whitespace(decode_entities(tok.text()));
        if (!s.empty()) out_.emplace_back(TextInline{std::move(s)});
        ++i;
        continue;
      }
      if (tok.is_close()) {
        if (tok.name == close_) {
          trim_inlines(out_);
          // The run stays in the document until it is lowered: no growth slack.
          out_.shrink_to_fit();
          return InlineRun{std::move(out_), std::move(side_), i + 1};
        }
        if (in(tok.name, {"cit", "l", "p", "q", "sp", "note", "quote", "person", "persName"})) {
          ++i;
          continue;
        }
        return fail(refuse(i));
      }
      auto next = open(i);
      if (!next) return fail(std::move(next.error()));
      i = *next;
    }
  }

 private:
  // Reads the element at i; its side blocks join the walk's.
  Result<InlineRun> content(std::size_t i) {
    auto r = read_element(t_, i, ctx_);
    if (r) append(side_, std::move(r->side_blocks));
    return r;
  }

  Error refuse(std::size_t i) {
    std::string near;
    auto search = [&](const XmlTokens& t, std::size_t from) {
      for (std::size_t j = from; j-- > 0;) {
        if (t[j].is_text() && !blank(t[j].text())) {
          near = std::string(last_chars(trim(t[j].text()), 60));
          return true;
        }
      }
      return false;
    };
    if (!search(t_, i) && ctx_.run_outer != nullptr && ctx_.run_outer != &t_) search(*ctx_.run_outer, ctx_.run_start);
    return tei_error("unsupported " + shown_token(t_, i) + " inline (near: \"..." + near + "\")");
  }

  Result<std::size_t> open(std::size_t i) {
    const XmlToken& tok = t_[i];
    const std::string_view n = tok.name;
    const auto attrs = t_.attrs(i);
    if (in(n, {"p", "ab", "div", "text", "body", "head", "opener", "closer", "salute", "signed", "dateline"})) {
      if (tok.self_closing) return i + 1;
      if (!out_.empty()) out_.emplace_back(text(" "));
      return transparent(i);
    }
    if (in(n, {"author", "ex", "add", "num", "time", "span", "abbr", "role", "expan", "actor", "measure", "surname",
               "genName", "addName", "forename", "roleName", "nameLink", "roleDesc", "mentioned"})) {
      return transparent(i);
    }
    if (n == "cit") return i + 1;
    if (in(n, {"desc", "figure", "space", "idno", "metamark", "listBibl", "listPerson", "castList", "castGroup", "reg"})) {
      return skip_element(t_, i);
    }
    if (in(n, {"hi", "emph", "title", "foreign", "term", "soCalled", "stage"})) return phrase(i);
    if (in(n, {"said", "q", "quote"})) return quotation(i);
    if (n == "bibl") return bibl(i);
    if (n == "l") return line(i);
    if (n == "list") return inline_list(i);
    if (n == "ref" || n == "ptr") return reference(i);
    if (n == "note") return note(i);
    if (n == "lb" || n == "pb") {
      out_.emplace_back(text(" "));
      return skip_empty(t_, i);
    }
    if (n == "gap") {
      out_.emplace_back(text("[\u2026]"));
      return skip_element(t_, i);
    }
    if (in(n, {"anchor", "addSpan", "delSpan"})) return skip_empty(t_, i);
    if (n == "milestone") {
      const auto v = attr(attrs, "n");
      std::optional<Inline> m;
      if (v && char_count(trim(*v)) <= 24) m = tei_milestone(*v, attrs);
      out_.push_back(m ? std::move(*m) : text(" "));
      return skip_element(t_, i);
    }
    if (in(n, {"rs", "seg", "name", "date", "orgName", "persName", "placeName", "dateRange"})) {
      auto ann = tei_name_annotation(n, attrs);
      if (!ann) return transparent(i);
      if (tok.self_closing) return i + 1;
      auto r = content(i);
      if (!r) return fail(std::move(r.error()));
      append(ann->monosims, std::move(r->inlines));
      out_.push_back(endo_sim(",", std::move(ann->monosims), {std::move(ann->genos)}));
      return r->next;
    }
    if (n == "choice") return choice(i);
    if (in(n, {"del", "sic", "corr", "gloss", "label", "supplied", "unclear"})) {
      if (tok.self_closing) return i + 1;
      auto r = content(i);
      if (!r) return fail(std::move(r.error()));
      out_.push_back(endo_sim(",", std::move(r->inlines), {std::string(n)}));
      return r->next;
    }
    if (n == "app") return apparatus(i);
    if (n == "s" || n == "w" || n == "pc") return word_or_sentence(i);
    return fail(refuse(i));
  }

  Result<std::size_t> transparent(std::size_t i) {
    if (t_[i].self_closing) return i + 1;
    auto r = content(i);
    if (!r) return fail(std::move(r.error()));
    append(out_, std::move(r->inlines));
    return r->next;
  }

  Result<std::size_t> phrase(std::size_t i) {
    const XmlToken& tok = t_[i];
    if (tok.self_closing) return i + 1;
    const auto attrs = t_.attrs(i);
    std::string symbol = "/";
    Genoses genoses;
    if (tok.name == "hi") {
      const auto rend = attr(attrs, "rend");
      if (rend && (*rend == "b" || *rend == "bold")) symbol = "*";
    } else if (tok.name == "title") {
      genoses = {"title"};
    } else if (tok.name == "foreign") {
      genoses = {"foreign"};
      // A language that makes no genos (empty, spaces, punctuation) is dropped.
      if (const auto lang = attr(attrs, "xml:lang")) {
        std::string g = lower_unicode(*lang);
        if (is_genos(g)) genoses.push_back(std::move(g));
      }
    } else if (tok.name == "term") {
      genoses = {"term"};
    } else if (tok.name == "soCalled") {
      symbol = "\"\"";
    } else if (tok.name == "stage") {
      symbol = ":(";
    }
    auto r = content(i);
    if (!r) return fail(std::move(r.error()));
    out_.push_back(endo_sim(std::move(symbol), std::move(r->inlines), std::move(genoses)));
    return r->next;
  }

  Result<std::size_t> quotation(std::size_t i) {
    const XmlToken& tok = t_[i];
    if (tok.self_closing) return i + 1;
    const auto attrs = t_.attrs(i);
    Inlines lead;
    Genoses genoses;
    if (tok.name == "quote") {
      const auto type = attr(attrs, "type");
      const std::size_t first = skip_blank(t_, i + 1);
      const bool verse = (type && *type == "verse") ||
                         (first < t_.size() && t_[first].is_open() && in(t_[first].name, {"l", "lg", "sp"}));
      if (verse) {
        auto r = read_verse_quote(t_, i + 1, ctx_);
        if (!r) return fail(std::move(r.error()));
        out_.push_back(endo_sim("\"\"", std::move(r->inlines)));
        append(side_, std::move(r->side_blocks));
        return r->next;
      }
    } else {
      const bool said = tok.name == "said" || attr(attrs, "who").has_value();
      if (said) {
        genoses.emplace_back("said");
        lead = tei_who_ana(attrs);
      }
      for (std::string& g : tei_said_genoses(attrs)) genoses.push_back(std::move(g));
    }
    auto r = content(i);
    if (!r) return fail(std::move(r.error()));
    append(lead, std::move(r->inlines));
    out_.push_back(endo_sim("\"\"", std::move(lead), std::move(genoses)));
    return r->next;
  }

  Result<std::size_t> bibl(std::size_t i) {
    if (t_[i].self_closing) return i + 1;
    auto r = content(i);
    if (!r) return fail(std::move(r.error()));
    if (!out_.empty()) {
      const auto* last = out_.back().get<TextInline>();
      if (last == nullptr || !ends_with_whitespace(last->text)) out_.emplace_back(text(" "));
    }
    append(out_, std::move(r->inlines));
    out_.emplace_back(text(" "));
    return r->next;
  }

  Result<std::size_t> line(std::size_t i) {
    if (t_[i].self_closing) return i + 1;
    auto r = content(i);
    if (!r) return fail(std::move(r.error()));
    if (!out_.empty()) out_.emplace_back(text(" / "));
    append(out_, std::move(r->inlines));
    return r->next;
  }

  Result<std::size_t> inline_list(std::size_t i) {
    if (t_[i].self_closing) return i + 1;
    DepthGuard guard(ctx_);
    if (guard.too_deep()) return fail(too_deep());
    bool first = true;
    std::size_t j = i + 1;
    while (true) {
      if (j >= t_.size()) return fail(tei_unterminated("list"));
      const XmlToken& tok = t_[j];
      if (tok.is_text()) {
        if (!blank(tok.text())) return fail(unsupported(t_, j, "in an inline list"));
        ++j;
      } else if (tok.is_close()) {
        if (tok.name == "list") return j + 1;
        return fail(unsupported(t_, j, "in an inline list"));
      } else if (in(tok.name, {"item", "head", "label", "person"})) {
        if (tok.self_closing) {
          ++j;
          continue;
        }
        auto r = content(j);
        if (!r) return fail(std::move(r.error()));
        if (first) {
          if (!out_.empty()) out_.emplace_back(text(" "));
        } else {
          out_.emplace_back(text("; "));
        }
        append(out_, std::move(r->inlines));
        first = false;
        j = r->next;
      } else if (in(tok.name, {"pb", "lb", "milestone"})) {
        j = skip_empty(t_, j);
      } else {
        return fail(unsupported(t_, j, "in an inline list"));
      }
    }
  }

  Result<std::size_t> reference(std::size_t i) {
    const XmlToken& tok = t_[i];
    const auto attrs = t_.attrs(i);
    const std::string_view target = attr(attrs, "target").value_or("");
    const std::vector<std::string_view> parts = split_words(target);
    std::vector<std::string> ids;
    const bool internal = std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return p.starts_with('#'); });
    if (internal) {
      for (std::string_view p : parts) {
        if (p.size() > 1) ids.emplace_back(p.substr(1));
      }
    }
    if (!ids.empty()) {
      // A pointer written right before the note it points at gives way to the note.
      std::size_t end = i + 1;
      bool found = true;
      if (!tok.self_closing) {
        found = false;
        for (std::size_t k = i + 1; k < t_.size(); ++k) {
          if (t_[k].is_close(tok.name)) {
            end = k + 1;
            found = true;
            break;
          }
        }
      }
      if (found) {
        const std::size_t k = skip_blank(t_, end);
        if (k < t_.size() && t_[k].is_open("note")) {
          const auto id = attr(t_.attrs(k), "xml:id");
          if (id && std::find(ids.begin(), ids.end(), *id) != ids.end()) return k;
        }
      }
    }
    auto r = content(i);
    if (!r) return fail(std::move(r.error()));
    Inlines body = std::move(r->inlines);
    if (!ids.empty()) {
      const auto type = attr(attrs, "type");
      const bool bibr = type && *type == "bibr";
      const bool citation =
          bibr || std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return ctx_.cite_keys.contains(id); });
      Inlines monos;
      for (std::string& id : ids) {
        // A key that could not stand as a monosim parameter is dropped.
        if (!usable_parameter(id)) continue;
        const bool cite = bibr || ctx_.cite_keys.contains(id);
        monos.emplace_back(MonoInline{cite ? ">[" : ">", std::move(id), {}, std::nullopt});
      }
      if (citation) {
        if (body.empty()) {
          append(out_, std::move(monos));
        } else {
          append(monos, std::move(body));
          out_.emplace_back(DiaphaneInline{std::move(monos), {}, std::nullopt});
        }
      } else if (body.empty() || monos.empty()) {
        append(out_, std::move(body));
        append(out_, std::move(monos));
      } else {
        // The words are the link's text, the targets lead them as its keys.
        append(monos, std::move(body));
        out_.emplace_back(DiaphaneInline{std::move(monos), {}, std::nullopt});
      }
      return r->next;
    }
    if (target.empty()) {
      append(out_, std::move(body));
    } else if (target.find_first_of(":/#") != std::string_view::npos) {
      if (body.empty()) {
        out_.push_back(link(std::string(target)));
      } else {
        append(out_, std::move(body));
        out_.emplace_back(text(" ("));
        out_.push_back(link(std::string(target)));
        out_.emplace_back(text(")"));
      }
    } else {
      Inlines g;
      g.push_back(mono("?>", target));
      append(g, std::move(body));
      out_.push_back(endo_sim(",", std::move(g), {"ref"}));
    }
    return r->next;
  }

  Result<std::size_t> note(std::size_t i) {
    if (t_[i].self_closing) return i + 1;
    const std::uint64_t before = ctx_.note_counter;
    const std::string label = "n" + std::to_string(++ctx_.note_counter);
    auto body = read_note_body(t_, i + 1, ctx_);
    if (!body) return fail(std::move(body.error()));
    if (empty_body(body->first)) {
      ctx_.note_counter = before;
    } else {
      out_.push_back(callout(label));
      side_.push_back(footnote(std::move(body->first), label));
    }
    return body->second;
  }

  Result<std::size_t> choice(std::size_t i) {
    if (t_[i].self_closing) return i + 1;
    DepthGuard guard(ctx_);
    if (guard.too_deep()) return fail(too_deep());
    Inlines transmitted;
    Inlines reading;
    std::size_t j = i + 1;
    while (true) {
      if (j >= t_.size()) return fail(tei_unterminated("choice"));
      const XmlToken& tok = t_[j];
      if (tok.is_text()) {
        if (!blank(tok.text())) return fail(unsupported(t_, j, "in <choice>"));
        ++j;
        continue;
      }
      if (tok.is_close()) {
        if (tok.name == "choice") break;
        return fail(unsupported(t_, j, "in <choice>"));
      }
      const bool trans = in(tok.name, {"abbr", "sic", "orig"});
      if (!trans && !in(tok.name, {"expan", "corr", "reg"})) return fail(unsupported(t_, j, "in <choice>"));
      if (tok.self_closing) {
        ++j;
        continue;
      }
      // A member's side blocks (the body of a note inside it) are kept.
      auto r = content(j);
      if (!r) return fail(std::move(r.error()));
      (trans ? transmitted : reading) = std::move(r->inlines);
      j = r->next;
    }
    if (reading.empty()) {
      append(out_, std::move(transmitted));
      return j + 1;
    }
    std::string plain;
    inline_text(transmitted, plain);
    std::string joined;
    for (std::string_view w : split_words(plain)) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(w);
    }
    int open = 0;
    bool balanced = true;
    for (char c : joined) {
      if (c == '(') ++open;
      if (c == ')' && --open < 0) balanced = false;
    }
    if (joined.empty() || !balanced || open != 0) {
      append(out_, std::move(reading));
    } else {
      Inlines g;
      g.emplace_back(MonoInline{"?~", std::move(joined), {}, std::nullopt});
      append(g, std::move(reading));
      out_.emplace_back(DiaphaneInline{std::move(g), {}, std::nullopt});
    }
    return j + 1;
  }

  Result<std::size_t> apparatus(std::size_t i) {
    if (t_[i].self_closing) return i + 1;
    auto r = read_app(t_, i + 1, ctx_);
    if (!r) return fail(std::move(r.error()));
    append(out_, std::move(r->inlines));
    append(side_, std::move(r->side_blocks));
    return r->next;
  }

  Result<std::size_t> word_or_sentence(std::size_t i) {
    const XmlToken& tok = t_[i];
    const auto attrs = t_.attrs(i);
    if (tok.name != "s") {
      const bool annotated = std::any_of(attrs.begin(), attrs.end(), [](const XmlAttr& a) {
        return in(a.name, {"lemma", "pos", "type", "msd", "ana"});
      });
      if (!annotated) {
        if (tok.name == "w") return transparent(i);
        return fail(refuse(i));
      }
    }
    if (tok.self_closing) return i + 1;
    auto r = content(i);
    if (!r) return fail(std::move(r.error()));
    Inlines monos;
    auto add = [&](std::string symbol, std::string param) {
      monos.emplace_back(MonoInline{std::move(symbol), std::move(param), {}, std::nullopt});
    };
    if (tok.name == "s") {
      std::string id;
      if (const auto x = attr(attrs, "xml:id")) {
        id = normalize_key(*x);
      } else if (const auto n = attr(attrs, "n")) {
        id = normalize_key(*n);
      }
      if (id.empty()) id = std::to_string(++ctx_.sentence_counter);
      add("!.", std::move(id));
    } else {
      if (const auto l = attr(attrs, "lemma")) add("!=", normalize_key(*l));
      if (const auto p = attr(attrs, "pos")) {
        add("!/", normalize_key(*p));
      } else if (const auto ty = attr(attrs, "type")) {
        add("!/", normalize_key(*ty));
      }
      if (const auto m = attr(attrs, "msd")) {
        std::string v(*m);
        std::replace(v.begin(), v.end(), '|', ',');
        add("!%", normalize_key(v));
      }
    }
    if (const auto ana = attr(attrs, "ana")) append(monos, eidos_monosims(*ana));
    append(monos, std::move(r->inlines));
    out_.emplace_back(DiaphaneInline{std::move(monos), {}, std::nullopt});
    return r->next;
  }

  const XmlTokens& t_;
  std::string_view close_;
  TeiContext& ctx_;
  Inlines out_;
  Blocks side_;
};

// ---- Notes, figures, anonymous blocks --------------------------------------------

Result<std::pair<Blocks, std::size_t>> read_note_body(const XmlTokens& t, std::size_t start, TeiContext& ctx) {
  DepthGuard guard(ctx);
  if (guard.too_deep()) return fail(too_deep());
  Blocks blocks;
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated("note"));
    const XmlToken& tok = t[i];
    if (tok.is_close("note")) {
      if (blocks.empty()) blocks.emplace_back(ParagraphBlock{});
      return std::pair{std::move(blocks), i + 1};
    }
    if (tok.is_open("lg")) {
      if (tok.self_closing) {
        ++i;
        continue;
      }
      auto r = read_lg(t, i + 1, ctx);
      if (!r) return fail(std::move(r.error()));
      blocks.emplace_back(std::move(r->verse));
      append(blocks, std::move(r->side));
      i = r->next;
      continue;
    }
    if (tok.is_open("p") || tok.is_open("span")) {
      if (tok.self_closing) {
        ++i;
        continue;
      }
      auto r = import_tei_body(t, i + 1, tok.name, ctx);
      if (!r) return fail(std::move(r.error()));
      blocks.emplace_back(ParagraphBlock{std::move(r->inlines)});
      append(blocks, std::move(r->side_blocks));
      i = r->next;
      continue;
    }
    break;
  }
  auto r = import_tei_body(t, i, "note", ctx);
  if (!r) return fail(std::move(r.error()));
  append(blocks, std::move(r->side_blocks));
  if (!r->inlines.empty()) blocks.emplace_back(ParagraphBlock{std::move(r->inlines)});
  if (blocks.empty()) blocks.emplace_back(ParagraphBlock{});
  return std::pair{std::move(blocks), r->next};
}

struct BlockRun {
  Block block;
  Blocks side;
  std::size_t next;
};

Result<BlockRun> read_figure(const XmlTokens& t, std::size_t start, std::optional<std::string> onym, TeiContext& ctx) {
  DepthGuard guard(ctx);
  if (guard.too_deep()) return fail(too_deep());
  Inlines lemma;
  Blocks media;
  Blocks side;
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated("figure"));
    const XmlToken& tok = t[i];
    if (tok.is_text()) {
      if (!blank(tok.text())) return fail(unsupported(t, i, "in <figure>"));
      ++i;
    } else if (tok.is_close("figure")) {
      ParaBlock fig;
      fig.episim_mirrored = false;
      fig.symbol = "<";
      fig.lemma = std::move(lemma);
      fig.grammata = std::move(media);
      fig.onym = std::move(onym);
      return BlockRun{Block(std::move(fig)), std::move(side), i + 1};
    } else if (tok.is_close()) {
      return fail(unsupported(t, i, "in <figure>"));
    } else if (in(tok.name, {"head", "p", "figDesc"}) && tok.self_closing) {
      ++i;
    } else if (tok.name == "head" || tok.name == "p") {
      auto r = import_tei_body(t, i + 1, tok.name, ctx);
      if (!r) return fail(std::move(r.error()));
      if (tok.name == "head" || lemma.empty()) lemma = std::move(r->inlines);
      append(side, std::move(r->side_blocks));
      i = r->next;
    } else if (tok.name == "graphic") {
      if (const auto url = first_attr(t, i, "url")) media.emplace_back(EnmediaBlock{std::string(*url)});
      i = skip_empty(t, i);
    } else if (tok.name == "figDesc") {
      auto next = find_close(t, i + 1, "figDesc");
      if (!next) return fail(std::move(next.error()));
      i = *next;
    } else {
      return fail(unsupported(t, i, "in <figure>"));
    }
  }
}

struct VerseRun {
  std::vector<Strophe> strophes;
  Blocks side;
  std::size_t next;
};

Result<VerseRun> read_ab_verse(const XmlTokens& t, std::size_t start, TeiContext& ctx) {
  DepthGuard guard(ctx);
  if (guard.too_deep()) return fail(too_deep());
  VerseRun v;
  Strophe current;
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated("ab"));
    const XmlToken& tok = t[i];
    if (tok.is_text()) {
      if (!blank(tok.text())) return fail(unsupported(t, i, "in an <ab> verse"));
      ++i;
    } else if (tok.is_close("ab")) {
      if (!current.empty()) v.strophes.push_back(std::move(current));
      v.next = i + 1;
      return v;
    } else if (tok.is_close("lg")) {
      if (!current.empty()) v.strophes.push_back(std::move(current));
      current = {};
      ++i;
    } else if (tok.is_close()) {
      return fail(unsupported(t, i, "in an <ab> verse"));
    } else if (tok.name == "lg") {
      ++i;
    } else if (tok.name == "l") {
      if (tok.self_closing) {
        ++i;
        continue;
      }
      auto r = import_tei_body(t, i + 1, "l", ctx);
      if (!r) return fail(std::move(r.error()));
      current.push_back(std::move(r->inlines));
      append(v.side, std::move(r->side_blocks));
      i = r->next;
    } else if (tok.name == "note") {
      if (tok.self_closing) {
        ++i;
        continue;
      }
      const std::string label = "n" + std::to_string(++ctx.note_counter);
      auto body = read_note_body(t, i + 1, ctx);
      if (!body) return fail(std::move(body.error()));
      if (!current.empty()) {
        current.back().push_back(callout(label));
      } else if (!v.strophes.empty() && !v.strophes.back().empty()) {
        v.strophes.back().back().push_back(callout(label));
      } else {
        current.push_back({callout(label)});
      }
      v.side.push_back(footnote(std::move(body->first), label));
      i = body->second;
    } else {
      return fail(unsupported(t, i, "in an <ab> verse"));
    }
  }
}

// ---- Verse ------------------------------------------------------------------------

// The first n attribute as a milestone, when it is short enough to be one.
std::optional<Inline> short_milestone(const XmlTokens& t, std::size_t i) {
  const auto attrs = t.attrs(i);
  const auto v = attr(attrs, "n");
  if (!v || char_count(trim(*v)) > 24) return std::nullopt;
  return tei_milestone(*v, attrs);
}

// A line group: nested groups are flattened into strophes of one verse block.
Result<LgRun> read_lg(const XmlTokens& t, std::size_t start, TeiContext& ctx) {
  DepthGuard guard(ctx);
  if (guard.too_deep()) return fail(too_deep());
  LgRun run{};
  run.verse.symbol = "~";
  Strophe current;
  auto close_strophe = [&] {
    if (!current.empty()) run.verse.strophes.push_back(std::move(current));
    current = {};
  };
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated("lg"));
    const XmlToken& tok = t[i];
    if (tok.is_text()) {
      if (!blank(tok.text())) return fail(unsupported(t, i, "in <lg>"));
      ++i;
      continue;
    }
    if (tok.is_close()) {
      if (tok.name != "lg") return fail(unsupported(t, i, "in <lg>"));
      close_strophe();
      run.next = i + 1;
      return run;
    }
    const std::string_view n = tok.name;
    if (n == "l") {
      if (tok.self_closing) {
        ++i;
        continue;
      }
      auto r = import_tei_body(t, i + 1, "l", ctx);
      if (!r) return fail(std::move(r.error()));
      current.push_back(std::move(r->inlines));
      append(run.side, std::move(r->side_blocks));
      i = r->next;
    } else if (n == "lg") {
      // An empty group adds nothing (and has no end tag to read up to).
      if (tok.self_closing) {
        ++i;
        continue;
      }
      close_strophe();
      auto r = read_lg(t, i + 1, ctx);
      if (!r) return fail(std::move(r.error()));
      std::vector<Strophe>& inner = r->verse.strophes;
      if (!r->verse.lemma.empty()) {
        Stichos head{endo_sim(",", std::move(r->verse.lemma), {"head"})};
        if (inner.empty()) {
          inner.push_back({std::move(head)});
        } else {
          inner.front().insert(inner.front().begin(), std::move(head));
        }
      }
      for (Strophe& s : inner) run.verse.strophes.push_back(std::move(s));
      append(run.side, std::move(r->side));
      i = r->next;
    } else if (n == "lb" || n == "pb" || n == "gap") {
      if (n == "gap") current.push_back({text("[\u2026]")});
      auto next = skip_element(t, i);
      if (!next) return fail(std::move(next.error()));
      i = *next;
    } else if (n == "head") {
      auto r = read_element(t, i, ctx);
      if (!r) return fail(std::move(r.error()));
      run.verse.lemma = std::move(r->inlines);
      append(run.side, std::move(r->side_blocks));
      i = r->next;
    } else if (n == "note") {
      if (tok.self_closing) {
        ++i;
        continue;
      }
      const std::string label = "n" + std::to_string(++ctx.note_counter);
      auto body = read_note_body(t, i + 1, ctx);
      if (!body) return fail(std::move(body.error()));
      if (!current.empty()) {
        current.back().push_back(callout(label));
      } else if (!run.verse.strophes.empty()) {
        run.verse.strophes.back().back().push_back(callout(label));
      } else {
        current.push_back({callout(label)});
      }
      run.side.push_back(footnote(std::move(body->first), label));
      i = body->second;
    } else if (n == "milestone") {
      if (auto m = short_milestone(t, i)) current.push_back({std::move(*m)});
      auto next = skip_element(t, i);
      if (!next) return fail(std::move(next.error()));
      i = *next;
    } else {
      return fail(unsupported(t, i, "in <lg>"));
    }
  }
}

// Verse quoted in running text: one flat list, lines parted by " / ".
Result<InlineRun> read_verse_quote(const XmlTokens& t, std::size_t start, TeiContext& ctx) {
  DepthGuard guard(ctx);
  if (guard.too_deep()) return fail(too_deep());
  InlineRun run;
  Inlines& out = run.inlines;
  auto line_break = [&] {
    if (!out.empty()) out.emplace_back(text(" / "));
  };
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_error("unterminated verse <quote>"));
    const XmlToken& tok = t[i];
    if (tok.is_close()) {
      if (tok.name == "quote") {
        run.next = i + 1;
        return run;
      }
      if (tok.name == "lg" || tok.name == "sp") {
        ++i;
        continue;
      }
      return fail(unsupported(t, i, "in a verse quote"));
    }
    if (tok.is_text()) {
      if (!blank(tok.text())) {
        if (!out.empty()) out.emplace_back(text(" "));
        out.emplace_back(text(std::string(trim(collapse_whitespace(decode_entities(tok.text()))))));
      }
      ++i;
      continue;
    }
    const std::string_view n = tok.name;
    // Empty elements that would be read by the inline walk add nothing.
    if (tok.self_closing && in(n, {"l", "q", "app", "bibl", "quote", "speaker", "placeName"})) {
      ++i;
      continue;
    }
    if (n == "lg" || n == "sp") {
      ++i;
      continue;
    }
    if (n == "pb") {
      i = skip_empty(t, i);
      continue;
    }
    if (n == "gap") {
      out.emplace_back(text("\u2026"));
      i = skip_empty(t, i);
      continue;
    }
    if (n == "milestone") {
      auto m = short_milestone(t, i);
      out.push_back(m ? std::move(*m) : text(" "));
      i = skip_empty(t, i);
      continue;
    }
    if (n == "note") {
      auto next = skip_element(t, i);
      if (!next) return fail(std::move(next.error()));
      i = *next;
      continue;
    }
    Result<InlineRun> r = InlineRun{};
    if (n == "app") {
      r = read_app(t, i + 1, ctx);
    } else if (n == "quote") {
      r = read_verse_quote(t, i + 1, ctx);
    } else if (in(n, {"l", "q", "bibl", "speaker", "placeName"})) {
      r = import_tei_body(t, i + 1, n, ctx);
    } else {
      return fail(unsupported(t, i, "in a verse quote"));
    }
    if (!r) return fail(std::move(r.error()));
    Inlines got = std::move(r->inlines);
    if (n == "l" || n == "q" || n == "app" || n == "quote") trim_inlines(got);
    if (n == "l" || n == "speaker") {
      line_break();
      append(out, std::move(got));
    } else if (n == "q") {
      out.push_back(endo_sim("\"\"", std::move(got)));
    } else if (n == "app") {
      if (!out.empty() && !got.empty()) out.emplace_back(text(" "));
      append(out, std::move(got));
    } else if (n == "bibl") {
      if (!out.empty()) out.emplace_back(text(" "));
      append(out, std::move(got));
      out.emplace_back(text(" "));
    } else if (n == "quote") {
      line_break();
      out.push_back(endo_sim("\"\"", std::move(got)));
    } else {
      append(out, std::move(got));
    }
    append(run.side_blocks, std::move(r->side_blocks));
    i = r->next;
  }
}

// ---- Drama --------------------------------------------------------------------------

// A cast list or group: entries, headings and role descriptions in order.
Result<BlocksAt> tei_cast_list(const XmlTokens& t, std::size_t start, std::string_view name, TeiContext& ctx) {
  DepthGuard guard(ctx);
  if (guard.too_deep()) return fail(too_deep());
  const std::string where = "in <" + std::string(name) + ">";
  Blocks blocks;
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated(name));
    const XmlToken& tok = t[i];
    if (tok.is_close()) {
      if (tok.name == name) return std::pair{std::move(blocks), i + 1};
      return fail(unsupported(t, i, where));
    }
    if (tok.is_text()) {
      if (!blank(tok.text())) return fail(unsupported(t, i, where));
      ++i;
      continue;
    }
    const std::string_view n = tok.name;
    if (n == "castGroup") {
      if (tok.self_closing) {
        ++i;
        continue;
      }
      auto r = tei_cast_list(t, i + 1, "castGroup", ctx);
      if (!r) return fail(std::move(r.error()));
      append(blocks, std::move(r->first));
      i = r->second;
    } else if (n == "roleDesc" || n == "castItem" || n == "head") {
      auto r = read_element(t, i, ctx);
      if (!r) return fail(std::move(r.error()));
      if (n == "castItem") {
        blocks.push_back(para_sim_onym(":!", std::move(r->inlines), xml_id_onym(t.attrs(i))));
      } else if (n == "head") {
        blocks.push_back(para_sim_onym("#_", std::move(r->inlines), std::nullopt));
      } else if (!r->inlines.empty()) {
        blocks.emplace_back(ParagraphBlock{std::move(r->inlines)});
      }
      append(blocks, std::move(r->side_blocks));
      i = r->next;
    } else {
      return fail(unsupported(t, i, where));
    }
  }
}

// A person entry: its first name, with its first note as the description.
Result<BlocksAt> tei_person(const XmlTokens& t, std::size_t start, std::string_view name,
                            std::optional<std::string> onym, TeiContext& ctx) {
  std::optional<Inlines> person_name;
  Blocks note;
  Blocks extra;
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated(name));
    const XmlToken& tok = t[i];
    if (tok.is_text()) {
      ++i;
    } else if (tok.is_close()) {
      if (tok.name != name) return fail(unsupported(t, i, "in <" + std::string(name) + ">"));
      Blocks out;
      if (person_name) {
        trim_inlines(*person_name);
        if (person_name->empty()) {
          out = std::move(extra);
        } else {
          if (!note.empty()) {
            ParaBlock p;
            p.symbol = ":!!";
            p.lemma = std::move(*person_name);
            p.grammata = std::move(note);
            p.onym = std::move(onym);
            out.emplace_back(std::move(p));
          } else {
            out.push_back(para_sim_onym(":!", std::move(*person_name), std::move(onym)));
          }
          append(out, std::move(extra));
        }
      }
      return std::pair{std::move(out), i + 1};
    } else if (tok.name == "note" && !tok.self_closing && note.empty()) {
      auto r = read_note_body(t, i + 1, ctx);
      if (!r) return fail(std::move(r.error()));
      note = std::move(r->first);
      i = r->second;
    } else if (tok.name == "persName" && !tok.self_closing && !person_name) {
      auto r = import_tei_body(t, i + 1, "persName", ctx);
      if (!r) return fail(std::move(r.error()));
      person_name = std::move(r->inlines);
      extra = std::move(r->side_blocks);
      i = r->next;
    } else {
      auto next = skip_element(t, i);
      if (!next) return fail(std::move(next.error()));
      i = *next;
    }
  }
}

// True when the speech up to its first end tag holds lines and no prose.
bool speech_in_verse(const XmlTokens& t, std::size_t i) {
  bool line = false;
  for (; i < t.size() && !t[i].is_close("sp"); ++i) {
    if (!t[i].is_open()) continue;
    if (in(t[i].name, {"p", "ab", "quote"})) return false;
    if (t[i].name == "l") line = true;
  }
  return line;
}

Result<BlocksAt> tei_speech(const XmlTokens& t, std::size_t start, std::optional<std::string_view> who, unsigned level,
                            TeiContext& ctx) {
  std::size_t i = skip_blank(t, start);
  Inlines lemma;
  Blocks lemma_blocks;
  if (i < t.size() && t[i].is_open("speaker")) {
    auto r = read_element(t, i, ctx);
    if (!r) return fail(std::move(r.error()));
    lemma = std::move(r->inlines);
    lemma_blocks = std::move(r->side_blocks);
    i = r->next;
  }
  if (who && !lemma.empty()) {
    // A key that could not stand as a monosim parameter is dropped.
    std::string key = normalize_key(*who);
    if (usable_parameter(key)) lemma.insert(lemma.begin(), Inline(MonoInline{"?:", std::move(key), {}, std::nullopt}));
  }
  const std::size_t first = skip_blank(t, i);
  const bool verse = speech_in_verse(t, i) && first < t.size() && (t[first].is_open("l") || t[first].is_open("lg"));
  if (!verse) {
    auto r = read_tei_blocks(t, i, "sp", level, ctx);
    if (!r) return fail(std::move(r.error()));
    Blocks out;
    if (lemma.empty()) {
      out = std::move(r->first);
    } else {
      out.push_back(para(":", std::move(lemma), std::move(r->first)));
    }
    append(out, std::move(lemma_blocks));
    return std::pair{std::move(out), r->second};
  }
  Strophe lines;
  Blocks line_blocks;
  i = first;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated("sp"));
    const XmlToken& tok = t[i];
    if (tok.is_close("sp")) break;
    if (tok.is_text() && blank(tok.text())) {
      ++i;
      continue;
    }
    if (tok.is_close("lg") || tok.is_open("lg")) {
      ++i;
      continue;
    }
    if (tok.is_text() || tok.is_close()) return fail(unsupported(t, i, "in a verse speech"));
    const std::string_view n = tok.name;
    if (n == "l" || n == "stage") {
      if (n == "l" && tok.self_closing) {
        ++i;
        continue;
      }
      auto r = read_element(t, i, ctx);
      if (!r) return fail(std::move(r.error()));
      trim_inlines(r->inlines);
      if (n == "l") {
        lines.push_back(std::move(r->inlines));
      } else {
        lines.push_back({endo_sim(":(", std::move(r->inlines))});
      }
      append(line_blocks, std::move(r->side_blocks));
      i = r->next;
    } else if (n == "lb" || n == "pb" || n == "gap" || n == "milestone") {
      if (n == "gap") lines.push_back({text("[\u2026]")});
      if (n == "milestone") {
        if (auto m = short_milestone(t, i)) lines.push_back({std::move(*m)});
      }
      auto next = skip_element(t, i);
      if (!next) return fail(std::move(next.error()));
      i = *next;
    } else if (n == "note") {
      if (tok.self_closing) {
        ++i;
        continue;
      }
      const std::string label = "n" + std::to_string(++ctx.note_counter);
      auto body = read_note_body(t, i + 1, ctx);
      if (!body) return fail(std::move(body.error()));
      if (lines.empty()) {
        lines.push_back({callout(label)});
      } else {
        lines.back().push_back(callout(label));
      }
      line_blocks.push_back(footnote(std::move(body->first), label));
      i = body->second;
    } else {
      return fail(unsupported(t, i, "in a verse speech"));
    }
  }
  StichoiBlock s;
  s.symbol = lemma.empty() ? "~" : ":~";
  s.lemma = std::move(lemma);
  s.strophes.push_back(std::move(lines));
  Blocks out;
  out.emplace_back(std::move(s));
  append(out, std::move(lemma_blocks));
  append(out, std::move(line_blocks));
  return std::pair{std::move(out), i + 1};
}

// ---- Lists and tables -------------------------------------------------------------

Result<std::pair<Blocks, std::size_t>> read_list(const XmlTokens& t, std::size_t start, bool ordered, TeiContext& ctx) {
  DepthGuard guard(ctx);
  if (guard.too_deep()) return fail(too_deep());
  Blocks blocks;
  std::optional<Inlines> label;
  std::uint64_t number = 0;
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated("list"));
    const XmlToken& tok = t[i];
    if (tok.is_text()) {
      if (!blank(tok.text())) return fail(unsupported(t, i, "in <list>"));
      ++i;
      continue;
    }
    if (tok.is_close("list")) return std::pair{std::move(blocks), i + 1};
    if (tok.is_close() || !in(tok.name, {"label", "item", "head"})) return fail(unsupported(t, i, "in <list>"));
    if (tok.self_closing) {
      ++i;
      continue;
    }
    auto r = import_tei_body(t, i + 1, tok.name, ctx);
    if (!r) return fail(std::move(r.error()));
    if (tok.name == "label") {
      label.reset();
      if (!r->inlines.empty()) label = std::move(r->inlines);
    } else if (tok.name == "head") {
      blocks.push_back(sim_paragraph("#_", std::move(r->inlines)));
    } else if (label) {
      Blocks def;
      def.push_back(para(";", {}, {ParagraphBlock{std::move(r->inlines)}}));
      blocks.push_back(para("::", std::move(*label), std::move(def)));
      label.reset();
    } else {
      ++number;
      ParaBlock item;
      item.symbol = ordered ? ".-" : "-";
      item.grammata.emplace_back(ParagraphBlock{std::move(r->inlines)});
      if (ordered) item.taxis = Taxis::number(number);
      blocks.emplace_back(std::move(item));
    }
    append(blocks, std::move(r->side_blocks));
    i = r->next;
  }
}

Result<BlockRun> read_table(const XmlTokens& t, std::size_t start, TeiContext& ctx) {
  DepthGuard guard(ctx);
  if (guard.too_deep()) return fail(too_deep());
  Inlines lemma;
  Blocks rows;
  Blocks side;
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated("table"));
    const XmlToken& tok = t[i];
    if (tok.is_text()) {
      if (!blank(tok.text())) return fail(unsupported(t, i, "in <table>"));
      ++i;
      continue;
    }
    if (tok.is_close("table")) return BlockRun{para("+", std::move(lemma), std::move(rows)), std::move(side), i + 1};
    if (tok.is_close() || (tok.name != "head" && tok.name != "row")) return fail(unsupported(t, i, "in <table>"));
    if (tok.self_closing) {
      ++i;
      continue;
    }
    if (tok.name == "head") {
      auto r = import_tei_body(t, i + 1, "head", ctx);
      if (!r) return fail(std::move(r.error()));
      lemma = std::move(r->inlines);
      append(side, std::move(r->side_blocks));
      i = r->next;
      continue;
    }
    const auto role = first_attr(t, i, "role");
    std::string symbol = role && *role == "label" ? "+=" : "+-";
    Blocks cells;
    std::size_t j = i + 1;
    while (true) {
      if (j >= t.size()) return fail(tei_unterminated("row"));
      const XmlToken& c = t[j];
      if (c.is_text() && blank(c.text())) {
        ++j;
        continue;
      }
      if (c.is_close("row")) break;
      if (!c.is_open("cell")) return fail(tei_error("unsupported " + shown_token(t, j) + " in <row>"));
      const auto attrs = t.attrs(j);
      Inlines inlines;
      for (const auto& [name, symbol_of] : {std::pair{"cols", "+>"}, std::pair{"rows", "+_"}}) {
        const auto v = attr(attrs, name);
        if (!v) continue;
        const auto n = read_unsigned<std::uint64_t>(*v);
        // Read as written: no trimming before the number.
        if (n && *n >= 2 && trim(*v).size() == v->size()) {
          inlines.emplace_back(MonoInline{symbol_of, std::string(*v), {}, std::nullopt});
        }
      }
      Inlines body;
      if (c.self_closing) {
        ++j;
      } else {
        auto r = import_tei_body(t, j + 1, "cell", ctx);
        if (!r) return fail(std::move(r.error()));
        body = std::move(r->inlines);
        append(side, std::move(r->side_blocks));
        j = r->next;
      }
      if (!inlines.empty() && !body.empty()) inlines.emplace_back(text(" "));
      append(inlines, std::move(body));
      Blocks cell;
      if (!inlines.empty()) cell.emplace_back(ParagraphBlock{std::move(inlines)});
      cells.push_back(para("+:", {}, std::move(cell)));
    }
    rows.push_back(para(std::move(symbol), {}, std::move(cells)));
    i = j + 1;
  }
}

// ---- Block walk --------------------------------------------------------------------

constexpr std::array<std::string_view, 32> kBlockNames = {
    "l",        "p",         "ab",        "lg",         "sp",        "div",       "cit",      "app",
    "head",     "said",      "list",      "stage",      "quote",     "table",     "label",    "figure",
    "opener",   "closer",    "salute",    "signed",     "speaker",   "trailer",   "noteGrp",  "epigraph",
    "dateline", "listBibl",  "castList",  "metamark",   "milestone", "interpGrp", "postscript", "listPerson"};

bool is_block_name(std::string_view n) { return std::find(kBlockNames.begin(), kBlockNames.end(), n) != kBlockNames.end(); }

bool is_head_paragraph(const Block& b) {
  const auto* p = b.get<ParagraphBlock>();
  if (p == nullptr || p->inlines.empty()) return false;
  const auto* e = p->inlines.front().get<EndoInline>();
  return e != nullptr && e->symbol == kHeadMarker;
}

bool is_milestone_paragraph(const Block& b) {
  const auto* p = b.get<ParagraphBlock>();
  return p != nullptr && p->inlines.size() == 1 && p->inlines.front().get<MilestoneInline>() != nullptr;
}

bool punctuation_only(std::string_view trimmed) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < trimmed.size();) {
    const char32_t c = utf8::next(trimmed, i);
    if (++count > 3) return false;
    const bool punct = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                       (c >= 0x7B && c <= 0x7E);
    if (!punct && !is_white_space(c)) return false;
  }
  return true;
}

Result<std::pair<Blocks, std::size_t>> read_bare_paragraph(const XmlTokens& t, std::size_t start, TeiContext& ctx) {
  std::size_t depth = 0;
  std::size_t stop = start;
  for (; stop < t.size(); ++stop) {
    const XmlToken& tok = t[stop];
    if (tok.is_text()) continue;
    if (tok.is_open()) {
      if (depth == 0 && is_block_name(tok.name)) break;
      if (!tok.self_closing) ++depth;
    } else {
      if (depth == 0) break;
      --depth;
    }
  }
  XmlTokens run(t.text());
  run.reserve(stop - start + 1, 0);
  for (std::size_t k = start; k < stop; ++k) run.push_copy(t, k);
  run.push_close("p");
  const XmlTokens* outer = ctx.run_outer;
  const std::size_t outer_start = ctx.run_start;
  ctx.run_outer = &t;
  ctx.run_start = start;
  auto r = import_tei_body(run, 0, "p", ctx);
  ctx.run_outer = outer;
  ctx.run_start = outer_start;
  if (!r) return fail(std::move(r.error()));
  Blocks out;
  trim_inlines(r->inlines);
  if (!r->inlines.empty()) out.emplace_back(ParagraphBlock{std::move(r->inlines)});
  append(out, std::move(r->side_blocks));
  return std::pair{std::move(out), stop};
}

bool said_fills_paragraph(const XmlTokens& t, std::size_t index) {
  if (t[index].self_closing) return false;
  std::size_t open = 0;
  for (std::size_t i = index; i < t.size(); ++i) {
    if (t[i].is_open("said") && !t[i].self_closing) ++open;
    if (t[i].is_close("said") && --open == 0) {
      const std::size_t k = skip_blank(t, i + 1);
      return k < t.size() && t[k].is_close("p");
    }
  }
  return false;
}

Result<std::pair<Block, std::size_t>> tei_said_block(const XmlTokens& t, std::size_t index, TeiContext& ctx) {
  const auto attrs = t.attrs(index);
  std::optional<std::string> who;
  if (const auto w = attr(attrs, "who")) who = std::string(trim_leading_char(*w, U'#'));
  Inlines milestones;
  Inlines label;
  Blocks side;
  Inlines content;
  std::size_t i;
  if (t[index].self_closing) {
    i = index + 1;
  } else {
    i = skip_blank(t, index + 1);
    while (i < t.size() && t[i].is_open("milestone")) {
      const auto ma = t.attrs(i);
      const auto n = attr(ma, "n");
      if (n && char_count(trim(*n)) <= 24) {
        if (auto m = tei_milestone(*n, ma)) milestones.push_back(std::move(*m));
      }
      auto next = skip_element(t, i);
      if (!next) return fail(std::move(next.error()));
      i = skip_blank(t, *next);
    }
    if (i < t.size() && t[i].is_open("label")) {
      auto r = read_element(t, i, ctx);
      if (!r) return fail(std::move(r.error()));
      label = std::move(r->inlines);
      trim_inlines(label);
      for (auto it = label.rbegin(); it != label.rend(); ++it) {
        if (it->get<DeixisInline>() != nullptr) continue;
        if (auto* tx = it->get<TextInline>()) {
          while (!tx->text.empty() && tx->text.back() == '.') tx->text.pop_back();
        }
        break;
      }
      append(side, std::move(r->side_blocks));
      i = r->next;
    }
    auto r = import_tei_body(t, i, "said", ctx);
    if (!r) return fail(std::move(r.error()));
    content = std::move(milestones);
    trim_inlines(r->inlines);
    append(content, std::move(r->inlines));
    append(side, std::move(r->side_blocks));
    i = r->next;
  }
  const std::size_t k = skip_blank(t, i);
  if (k < t.size() && t[k].is_close("p")) i = k + 1;
  if (!label.empty()) {
    Inlines lemma;
    if (who) lemma.push_back(mono("?:", *who));
    append(lemma, std::move(label));
    Blocks g;
    g.emplace_back(ParagraphBlock{std::move(content)});
    append(g, std::move(side));
    return std::pair{para(":", std::move(lemma), std::move(g)), i};
  }
  Blocks g;
  if (who || attr(attrs, "ana")) {
    Inlines line = tei_who_ana(attrs);
    append(line, std::move(content));
    g.push_back(sim_paragraph(":-", std::move(line), tei_said_genoses(attrs)));
  } else {
    g.emplace_back(ParagraphBlock{std::move(content)});
  }
  append(g, std::move(side));
  return std::pair{Block(DiaphaneBlock{std::move(g), {}, std::nullopt}), i};
}

// The blocks made so far at a level that streams, with the index the walk
// goes on from: nothing before it is read again.
using HandBlocks = std::function<void(Blocks&, std::size_t)>;

class BlockWalk {
 public:
  // With `hand`, the blocks made go to it after each element of this level.
  BlockWalk(const XmlTokens& t, std::string_view container, unsigned level, TeiContext& ctx,
            const HandBlocks* hand = nullptr)
      : t_(t), container_(container), level_(level), ctx_(ctx), hand_(hand) {}

  Result<BlocksAt> run(std::size_t start) {
    std::size_t i = start;
    while (true) {
      if (i >= t_.size()) return fail(tei_unterminated(container_));
      const XmlToken& tok = t_[i];
      if (tok.is_close()) {
        if (tok.name == container_) return std::pair{std::move(out_), i + 1};
        if (tok.name == "p") {
          ++i;
          continue;
        }
        return fail(unsupported(t_, i, "at block level"));
      }
      if (tok.is_text()) {
        const std::string_view trimmed = trim(tok.text());
        if (trimmed.empty() || punctuation_only(trimmed)) {
          ++i;
          continue;
        }
        auto next = bare(i);
        if (!next) return fail(std::move(next.error()));
        i = *next;
        if (hand_) (*hand_)(out_, i);
        continue;
      }
      auto next = open(i);
      if (!next) return fail(std::move(next.error()));
      i = *next;
      if (hand_) (*hand_)(out_, i);
    }
  }

 private:
  Result<std::size_t> bare(std::size_t i) {
    auto r = read_bare_paragraph(t_, i, ctx_);
    if (!r) return fail(std::move(r.error()));
    append(out_, std::move(r->first));
    return r->second;
  }

  // The inline walk of the element at i as one block built by `make`.
  template <class Make>
  Result<std::size_t> inline_block(std::size_t i, Make make) {
    auto r = import_tei_body(t_, i + 1, t_[i].name, ctx_);
    if (!r) return fail(std::move(r.error()));
    out_.push_back(make(std::move(r->inlines)));
    append(out_, std::move(r->side_blocks));
    return r->next;
  }

  Result<std::size_t> open(std::size_t i) {
    const XmlToken& tok = t_[i];
    const std::string_view n = tok.name;
    const auto attrs = t_.attrs(i);
    if (in(n, {"hi", "rs", "ref", "ptr", "del", "add", "seg", "num", "sic", "reg", "emph", "name", "date", "abbr", "corr",
               "orig", "term", "bibl", "expan", "title", "choice", "foreign", "orgName", "unclear", "persName",
               "soCalled", "supplied", "placeName", "mentioned"})) {
      return bare(i);
    }
    if (n == "said") return said(i);
    if (n == "metamark") {
      const auto f = attr(attrs, "function");
      if (f && *f == "line") out_.push_back(sim_paragraph("**", {text(" * * * ")}));
      return skip_element(t_, i);
    }
    if (n == "milestone") {
      const auto v = attr(attrs, "n");
      if (v && char_count(trim(*v)) <= 24) {
        if (auto m = tei_milestone(*v, attrs)) out_.emplace_back(ParagraphBlock{{std::move(*m)}});
      }
      return skip_element(t_, i);
    }
    if (in(n, {"pb", "gap", "anchor", "delSpan", "addSpan"})) return skip_empty(t_, i);
    if (in(n, {"lb", "listBibl", "interpGrp", "desc", "space", "docAuthor"})) return skip_element(t_, i);
    if (n == "listPerson") {
      if (tok.self_closing) return i + 1;
      auto r = tei_person_list(t_, i + 1, ctx_);
      if (!r) return fail(std::move(r.error()));
      append(out_, std::move(r->first));
      return r->second;
    }
    if (in(n, {"lg", "sp", "epigraph", "castList"})) {
      // An empty element yields nothing and has no end tag to read up to.
      if (tok.self_closing) return i + 1;
      if (n == "lg") {
        auto r = read_lg(t_, i + 1, ctx_);
        if (!r) return fail(std::move(r.error()));
        out_.emplace_back(std::move(r->verse));
        append(out_, std::move(r->side));
        return r->next;
      }
      Result<BlocksAt> r = BlocksAt{};
      if (n == "sp") {
        r = tei_speech(t_, i + 1, attr(attrs, "who"), level_, ctx_);
      } else if (n == "castList") {
        r = tei_cast_list(t_, i + 1, "castList", ctx_);
      } else {
        auto e = read_epigraph(t_, i + 1, ctx_);
        if (!e) return fail(std::move(e.error()));
        out_.push_back(std::move(e->first));
        return e->second;
      }
      if (!r) return fail(std::move(r.error()));
      append(out_, std::move(r->first));
      return r->second;
    }
    if (n == "l") return loose_lines(i);
    static constexpr std::array<std::string_view, 24> kHandled = {
        "div",    "head",    "p",       "ab",     "q",       "quote",    "cit",     "app",
        "list",   "table",   "note",    "figure", "label",   "speaker",  "stage",   "salute",
        "signed", "dateline", "trailer", "opener", "closer", "postscript", "noteGrp", ""};
    if (std::find(kHandled.begin(), kHandled.end() - 1, n) == kHandled.end() - 1) {
      return fail(unsupported(t_, i, "at block level"));
    }
    if (tok.self_closing) return i + 1;
    if (n == "div") return division(i);
    if (n == "head") {
      return inline_block(i, [](Inlines in) {
        return Block(ParagraphBlock{{endo_sim(std::string(kHeadMarker), std::move(in))}});
      });
    }
    if (n == "p") return paragraph(i);
    if (n == "ab") return anonymous_block(i);
    if (n == "q" || n == "quote") {
      auto r = read_quote_content(t_, i + 1, n, ctx_);
      if (!r) return fail(std::move(r.error()));
      out_.push_back(para("\"", {}, std::move(r->first)));
      return r->second;
    }
    if (n == "cit") return citation(i);
    if (n == "app") return apparatus(i);
    if (n == "list") {
      const auto type = attr(attrs, "type");
      const bool ordered = type && *type == "ordered";
      auto r = read_list(t_, i + 1, ordered, ctx_);
      if (!r) return fail(std::move(r.error()));
      const bool definitions = std::any_of(r->first.begin(), r->first.end(), [](const Block& b) {
        const auto* p = b.get<ParaBlock>();
        return p != nullptr && p->symbol == "::";
      });
      out_.push_back(para(definitions ? "::;" : ordered ? ".." : "--", {}, std::move(r->first)));
      return r->second;
    }
    if (n == "table") {
      auto r = read_table(t_, i + 1, ctx_);
      if (!r) return fail(std::move(r.error()));
      out_.push_back(std::move(r->block));
      append(out_, std::move(r->side));
      return r->next;
    }
    if (n == "note") {
      auto r = read_note_body(t_, i + 1, ctx_);
      if (!r) return fail(std::move(r.error()));
      out_.push_back(para("^!", {}, std::move(r->first)));
      return r->second;
    }
    if (n == "figure") {
      // An id that is no onym is dropped rather than written out unusable.
      auto r = read_figure(t_, i + 1, xml_id_onym(attrs), ctx_);
      if (!r) return fail(std::move(r.error()));
      out_.push_back(std::move(r->block));
      append(out_, std::move(r->side));
      return r->next;
    }
    if (n == "label" || n == "speaker") {
      return inline_block(i, [&](Inlines in) { return sim_paragraph(",", std::move(in), {std::string(n)}); });
    }
    if (n == "stage") {
      return inline_block(i, [](Inlines in) { return para(":[", {}, {ParagraphBlock{std::move(in)}}); });
    }
    if (n == "salute") return inline_block(i, [](Inlines in) { return sim_paragraph("-=", std::move(in)); });
    if (n == "signed") return inline_block(i, [](Inlines in) { return sim_paragraph("-_", std::move(in)); });
    if (n == "dateline" || n == "trailer") {
      return inline_block(i, [](Inlines in) { return sim_paragraph("-/", std::move(in)); });
    }
    // opener, closer, postscript, noteGrp: read through.
    auto r = read_tei_blocks(t_, i + 1, n, level_, ctx_);
    if (!r) return fail(std::move(r.error()));
    append(out_, std::move(r->first));
    return r->second;
  }

  Result<std::size_t> said(std::size_t i) {
    auto r = tei_said_block(t_, i, ctx_);
    if (!r) return fail(std::move(r.error()));
    out_.push_back(std::move(r->first));
    return r->second;
  }

  Result<std::size_t> division(std::size_t i) {
    static constexpr std::array<std::string_view, 6> kSymbols = {"==", "===", "#", "##", "###", "####"};
    const auto type = first_attr(t_, i, "type");
    unsigned index;
    if (type && (*type == "part" || *type == "book")) {
      index = 0;
    } else if (type && (*type == "chapter" || *type == "canto")) {
      index = 1;
    } else {
      index = std::min(level_, 4u) + 1;
    }
    auto r = read_tei_blocks(t_, i + 1, "div", index, ctx_);
    if (!r) return fail(std::move(r.error()));
    Blocks& content = r->first;
    std::size_t h = 0;
    while (h < content.size() && is_milestone_paragraph(content[h])) ++h;
    if (h == content.size()) h = 0;
    Inlines lemma;
    if (h < content.size() && is_head_paragraph(content[h])) {
      auto* head = content[h].get<ParagraphBlock>()->inlines.front().get<EndoInline>();
      lemma = std::move(head->grammata);
      content.erase(content.begin() + static_cast<std::ptrdiff_t>(h));
    }
    if (lemma.empty()) {
      append(out_, std::move(content));
    } else {
      out_.push_back(para(std::string(kSymbols[index]), std::move(lemma), std::move(content)));
    }
    return r->second;
  }

  Result<std::size_t> paragraph(std::size_t i) {
    const auto attrs = t_.attrs(i);
    Inlines eidos;
    if (const auto ana = attr(attrs, "ana")) eidos = eidos_monosims(*ana);
    const std::size_t first = skip_blank(t_, i + 1);
    if (first < t_.size() && t_[first].is_open("said") && said_fills_paragraph(t_, first)) return said(first);
    auto r = import_tei_body(t_, i + 1, "p", ctx_);
    if (!r) return fail(std::move(r.error()));
    if (r->inlines.empty() && r->side_blocks.empty()) return r->next;
    if (eidos.empty()) eidos = std::move(r->inlines);
    else append(eidos, std::move(r->inlines));
    out_.emplace_back(ParagraphBlock{std::move(eidos)});
    append(out_, std::move(r->side_blocks));
    return r->next;
  }

  Result<std::size_t> anonymous_block(std::size_t i) {
    const std::size_t first = skip_blank(t_, i + 1);
    if (first < t_.size() && (t_[first].is_open("l") || t_[first].is_open("lg"))) {
      auto v = read_ab_verse(t_, i + 1, ctx_);
      if (!v) return fail(std::move(v.error()));
      StichoiBlock s;
      s.symbol = "~";
      s.strophes = std::move(v->strophes);
      // A type that makes no genos is dropped.
      if (const auto type = first_attr(t_, i, "type")) {
        std::string g = lower_ascii(*type);
        if (is_genos(g)) s.genoses.push_back(std::move(g));
      }
      out_.emplace_back(std::move(s));
      append(out_, std::move(v->side));
      return v->next;
    }
    return inline_block(i, [](Inlines in) { return Block(ParagraphBlock{std::move(in)}); });
  }

  Result<std::size_t> citation(std::size_t i) {
    DepthGuard guard(ctx_);
    if (guard.too_deep()) return fail(too_deep());
    Blocks quotes;
    Inlines reference;
    std::size_t j = i + 1;
    while (true) {
      if (j >= t_.size()) return fail(tei_unterminated("cit"));
      const XmlToken& tok = t_[j];
      if (tok.is_text()) {
        if (!blank(tok.text())) return fail(unsupported(t_, j, "in <cit>"));
        ++j;
      } else if (tok.is_close("cit")) {
        ParaBlock q;
        q.symbol = "\"";
        q.grammata = std::move(quotes);
        q.hypograph = std::move(reference);
        out_.emplace_back(std::move(q));
        return j + 1;
      } else if (tok.is_open("bibl")) {
        if (tok.self_closing) {
          ++j;
          continue;
        }
        auto r = import_tei_body(t_, j + 1, "bibl", ctx_);
        if (!r) return fail(std::move(r.error()));
        reference = std::move(r->inlines);
        append(quotes, std::move(r->side_blocks));
        j = r->next;
      } else if (tok.is_open("q") || tok.is_open("quote")) {
        if (tok.self_closing) {
          ++j;
          continue;
        }
        auto r = read_quote_content(t_, j + 1, tok.name, ctx_);
        if (!r) return fail(std::move(r.error()));
        append(quotes, std::move(r->first));
        j = r->second;
      } else {
        return fail(unsupported(t_, j, "in <cit>"));
      }
    }
  }

  Result<std::size_t> apparatus(std::size_t i) {
    DepthGuard guard(ctx_);
    if (guard.too_deep()) return fail(too_deep());
    std::size_t j = i + 1;
    while (true) {
      if (j >= t_.size()) return fail(tei_unterminated("app"));
      const XmlToken& tok = t_[j];
      if (tok.is_close("app")) return j + 1;
      if (!tok.is_open()) {
        ++j;
        continue;
      }
      if (tok.self_closing) {
        ++j;
      } else if (tok.name == "lem") {
        const std::size_t first = skip_blank(t_, j + 1);
        if (first < t_.size() && t_[first].is_open() &&
            in(t_[first].name, {"l", "p", "quote", "div", "head", "lg", "sp", "ab"})) {
          auto r = read_tei_blocks(t_, j + 1, "lem", level_, ctx_);
          if (!r) return fail(std::move(r.error()));
          append(out_, std::move(r->first));
          j = r->second;
        } else {
          auto r = import_tei_body(t_, j + 1, "lem", ctx_);
          if (!r) return fail(std::move(r.error()));
          if (!r->inlines.empty()) out_.emplace_back(ParagraphBlock{std::move(r->inlines)});
          append(out_, std::move(r->side_blocks));
          j = r->next;
        }
      } else if (tok.name == "rdgGrp") {
        ++j;
      } else {
        auto next = find_close(t_, j + 1, tok.name);
        if (!next) return fail(std::move(next.error()));
        j = *next;
      }
    }
  }

  Result<std::size_t> loose_lines(std::size_t i) {
    Strophe lines;
    Blocks side;
    std::size_t j = i;
    while (j < t_.size()) {
      const XmlToken& tok = t_[j];
      if (tok.is_text() && blank(tok.text())) {
        ++j;
      } else if (tok.is_open("l")) {
        if (tok.self_closing) {
          ++j;
          continue;
        }
        auto r = import_tei_body(t_, j + 1, "l", ctx_);
        if (!r) return fail(std::move(r.error()));
        lines.push_back(std::move(r->inlines));
        append(side, std::move(r->side_blocks));
        j = r->next;
      } else {
        break;
      }
    }
    // Self-closing lines alone make no verse.
    if (!lines.empty()) {
      StichoiBlock s;
      s.symbol = "~";
      s.strophes.push_back(std::move(lines));
      out_.emplace_back(std::move(s));
    }
    append(out_, std::move(side));
    return j;
  }

 public:
  static Result<std::pair<Blocks, std::size_t>> read_quote_content(const XmlTokens& t, std::size_t start,
                                                                   std::string_view name, TeiContext& ctx) {
    std::size_t k = start;
    while (k < t.size() && ((t[k].is_text() && blank(t[k].text())) || (t[k].is_open("milestone") && t[k].self_closing))) {
      ++k;
    }
    if (k < t.size() && t[k].is_open() && in(t[k].name, {"p", "l", "lg"})) {
      return read_tei_blocks(t, start, name, 0, ctx);
    }
    auto r = import_tei_body(t, start, name, ctx);
    if (!r) return fail(std::move(r.error()));
    Blocks out;
    out.emplace_back(ParagraphBlock{std::move(r->inlines)});
    append(out, std::move(r->side_blocks));
    return std::pair{std::move(out), r->next};
  }

 private:
  const XmlTokens& t_;
  std::string_view container_;
  unsigned level_;
  TeiContext& ctx_;
  const HandBlocks* hand_;
  Blocks out_;
};

// ---- Header ------------------------------------------------------------------------

bool transparent_in_header(std::string_view n) { return in(n, {"fileDesc", "titleStmt", "profileDesc", "particDesc"}); }

std::string normalize_words(std::string_view s) {
  std::string out;
  for (std::string_view w : split_words(s)) {
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  return out;
}

}  // namespace

namespace {

Result<std::size_t> read_correspondence(const XmlTokens& t, std::size_t start, Blocks& out) {
  bool has_author = std::any_of(out.begin(), out.end(), [](const Block& b) {
    const auto* p = b.get<ParagraphBlock>();
    if (p == nullptr || p->inlines.size() != 1) return false;
    const auto* e = p->inlines.front().get<EndoInline>();
    return e != nullptr && e->symbol == "=:";
  });
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated("correspDesc"));
    const XmlToken& tok = t[i];
    if (tok.is_close("correspDesc")) return i + 1;
    if (!tok.is_open() || tok.self_closing) {
      ++i;
      continue;
    }
    if (tok.name != "correspAction") {
      auto next = find_close(t, i + 1, tok.name);
      if (!next) return fail(std::move(next.error()));
      i = *next;
      continue;
    }
    const auto type = attr(t.attrs(i), "type");
    const bool sender = type && (*type == "sent" || *type == "sending");
    const bool receiver = type && (*type == "received" || *type == "receiving");
    struct Person {
      std::string name;
      std::optional<std::string> key;
    };
    std::vector<Person> people;
    std::optional<std::string> place;
    std::optional<std::string> date;
    std::size_t j = i + 1;
    for (; j < t.size() && !t[j].is_close("correspAction");) {
      const XmlToken& c = t[j];
      if (!c.is_open()) {
        ++j;
        continue;
      }
      const auto a = t.attrs(j);
      auto key_of = [&]() -> std::optional<std::string> {
        auto k = attr(a, "ref");
        if (!k) k = attr(a, "key");
        return k ? std::optional<std::string>(std::string(*k)) : std::nullopt;
      };
      if (in(c.name, {"persName", "orgName", "name"})) {
        if (c.self_closing) {
          ++j;
          continue;
        }
        auto txt = collect_text(t, j + 1, c.name);
        if (!txt) return fail(std::move(txt.error()));
        std::string name = normalize_words(txt->text);
        if (!name.empty()) people.push_back({std::move(name), key_of()});
        j = txt->next;
      } else if (in(c.name, {"placeName", "settlement"})) {
        const auto key = key_of();
        std::string name;
        if (c.self_closing) {
          ++j;
        } else {
          auto txt = collect_text(t, j + 1, c.name);
          if (!txt) return fail(std::move(txt.error()));
          name = normalize_words(txt->text);
          j = txt->next;
        }
        if (!place) {
          if (key) {
            place = *key;
          } else if (!name.empty()) {
            place = std::move(name);
          }
        }
      } else if (c.name == "date") {
        if (!date) {
          for (std::string_view n : {"when", "from", "notBefore", "notAfter"}) {
            if (const auto v = attr(a, n)) {
              date = std::string(*v);
              break;
            }
          }
        }
        auto next = skip_element(t, j);
        if (!next) return fail(std::move(next.error()));
        j = *next;
      } else {
        auto next = skip_element(t, j);
        if (!next) return fail(std::move(next.error()));
        j = *next;
      }
    }
    if (j >= t.size()) return fail(tei_unterminated("correspDesc"));
    i = j + 1;
    if (sender && !has_author) {
      for (Person& p : people) {
        Inlines g;
        if (p.key) g.push_back(mono("?:", *p.key));
        if (place) g.push_back(mono("?.", *place));
        if (date) g.push_back(mono("?-", *date));
        g.emplace_back(TextInline{std::move(p.name)});
        out.push_back(para_sim_onym("=:", std::move(g), std::nullopt));
      }
    } else if (receiver) {
      for (Person& p : people) {
        Inlines g;
        if (p.key) g.push_back(mono("?:", *p.key));
        g.emplace_back(TextInline{std::move(p.name)});
        out.push_back(para_sim_onym("-:", std::move(g), std::nullopt));
      }
    }
  }
}

// ---- Epigraphs and front matter ----------------------------------------------------

// A motto: its quoted blocks, with the attribution of its last bibl as hypograph.
Result<std::pair<Block, std::size_t>> read_epigraph(const XmlTokens& t, std::size_t start, TeiContext& ctx) {
  DepthGuard guard(ctx);
  if (guard.too_deep()) return fail(too_deep());
  Blocks grammata;
  Inlines hypograph;
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated("epigraph"));
    const XmlToken& tok = t[i];
    if (tok.is_close()) {
      if (tok.name == "epigraph") {
        ParaBlock p;
        p.symbol = "\"/";
        p.grammata = std::move(grammata);
        p.hypograph = std::move(hypograph);
        return std::pair{Block(std::move(p)), i + 1};
      }
      if (tok.name != "cit") return fail(unsupported(t, i, "in <epigraph>"));
      ++i;
      continue;
    }
    if (tok.is_text()) {
      if (!blank(tok.text())) return fail(unsupported(t, i, "in <epigraph>"));
      ++i;
      continue;
    }
    const std::string_view n = tok.name;
    if (n == "cit") {
      ++i;
    } else if (n == "pb" || n == "gap") {
      i = skip_empty(t, i);
    } else if (!in(n, {"p", "q", "quote", "lg", "bibl"})) {
      return fail(unsupported(t, i, "in <epigraph>"));
    } else if (tok.self_closing) {
      // An empty element adds nothing (and has no end tag to read up to).
      ++i;
    } else if (n == "p" || n == "bibl") {
      auto r = import_tei_body(t, i + 1, n, ctx);
      if (!r) return fail(std::move(r.error()));
      if (n == "p") {
        grammata.emplace_back(ParagraphBlock{std::move(r->inlines)});
      } else {
        hypograph = std::move(r->inlines);
      }
      append(grammata, std::move(r->side_blocks));
      i = r->next;
    } else if (n == "lg") {
      auto r = read_lg(t, i + 1, ctx);
      if (!r) return fail(std::move(r.error()));
      grammata.emplace_back(std::move(r->verse));
      append(grammata, std::move(r->side));
      i = r->next;
    } else {
      auto r = BlockWalk::read_quote_content(t, i + 1, n, ctx);
      if (!r) return fail(std::move(r.error()));
      append(grammata, std::move(r->first));
      i = r->second;
    }
  }
}

// Front matter: title parts, author lines, epigraphs and arguments; the rest
// (the title page, divisions) is passed over.
Result<std::size_t> read_front(const XmlTokens& t, std::size_t start, Blocks& out, TeiContext& ctx) {
  std::size_t depth = 1;
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated("front"));
    const XmlToken& tok = t[i];
    if (tok.is_close("front")) {
      ++i;
      if (--depth == 0) return i;
      continue;
    }
    if (!tok.is_open()) {
      ++i;
      continue;
    }
    const std::string_view n = tok.name;
    // The title parts of a docTitle are read at this level.
    if (n == "front" || n == "docTitle") {
      if (n == "front" && !tok.self_closing) ++depth;
      ++i;
      continue;
    }
    if (tok.self_closing) {
      // An empty title part or author line still stands; other empty elements yield nothing.
      if (n == "titlePart") out.push_back(sim_paragraph("=", {}));
      if (n == "docAuthor" || n == "byline") out.push_back(sim_paragraph("=:", {}));
      ++i;
      continue;
    }
    if (in(n, {"titlePart", "docAuthor", "byline"})) {
      auto r = import_tei_body(t, i + 1, n, ctx);
      if (!r) return fail(std::move(r.error()));
      out.push_back(sim_paragraph(n == "titlePart" ? "=" : "=:", std::move(r->inlines)));
      append(out, std::move(r->side_blocks));
      i = r->next;
    } else if (n == "epigraph") {
      auto r = read_epigraph(t, i + 1, ctx);
      if (!r) return fail(std::move(r.error()));
      out.push_back(std::move(r->first));
      i = r->second;
    } else if (n == "argument") {
      auto r = read_tei_blocks(t, i + 1, "argument", 0, ctx);
      if (!r) return fail(std::move(r.error()));
      out.push_back(para("=\"", {}, std::move(r->first)));
      i = r->second;
    } else {
      auto next = find_close(t, i + 1, n);
      if (!next) return fail(std::move(next.error()));
      i = *next;
    }
  }
}

// ---- Top level -----------------------------------------------------------------------

// ---- Bibliography records -------------------------------------------------------------

struct BiblRecord {
  std::vector<std::string> authors;
  std::vector<std::string> editors;
  std::vector<std::pair<std::string, std::string>> titles;  // (level, text)
  std::vector<std::pair<std::string, std::string>> others;
};

bool year_value(std::string_view v) {
  if (v.starts_with('-')) v.remove_prefix(1);
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the record's content from `start`; the index past its end tag.
Result<std::size_t> read_bibl_record(const XmlTokens& t, std::size_t start, std::string_view name, BiblRecord& rec) {
  std::size_t depth = 0;
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated(name));
    const XmlToken& tok = t[i];
    if (tok.is_close()) {
      if (tok.name == name) {
        if (depth == 0) return i + 1;
        --depth;
      }
      ++i;
      continue;
    }
    if (tok.is_text() || tok.self_closing) {
      ++i;
      continue;
    }
    const std::string_view n = tok.name;
    if (n == name) {
      ++depth;
      ++i;
      continue;
    }
    if (!in(n, {"date", "note", "title", "author", "editor", "pubPlace", "publisher", "biblScope"})) {
      // Wrappers (analytic, monogr, imprint) are read through.
      ++i;
      continue;
    }
    const auto attrs = t.attrs(i);
    auto c = collect_text(t, i + 1, n);
    if (!c) return fail(std::move(c.error()));
    std::string value = std::move(c->text);
    if (n == "date") {
      if (const auto when = attr(attrs, "when")) value = std::string(*when);
      rec.others.emplace_back(year_value(value) ? "year" : "date", std::move(value));
    } else if (n == "note") {
      rec.others.emplace_back(std::string(attr(attrs, "type").value_or("note")), std::move(value));
    } else if (n == "title") {
      rec.titles.emplace_back(std::string(attr(attrs, "level").value_or("")), std::move(value));
    } else if (n == "author") {
      rec.authors.push_back(std::move(value));
    } else if (n == "editor") {
      rec.editors.push_back(std::move(value));
    } else if (n == "pubPlace") {
      rec.others.emplace_back("location", std::move(value));
    } else if (n == "publisher") {
      rec.others.emplace_back("publisher", std::move(value));
    } else {
      auto kind = attr(attrs, "unit");
      if (!kind) kind = attr(attrs, "type");
      if (kind && (*kind == "vol" || *kind == "volume")) {
        rec.others.emplace_back("volume", std::move(value));
      } else if (kind && (*kind == "pp" || *kind == "page" || *kind == "pages")) {
        rec.others.emplace_back("pages", std::move(value));
      }
    }
    i = c->next;
  }
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += " and ";
    out += n;
  }
  return out;
}

// The entry's fields in order, and its type.
std::pair<std::vector<std::pair<std::string, std::string>>, std::string> bibl_fields(BiblRecord& rec) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string type = "misc";
  auto has = [&](std::string_view name) {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
  };
  if (!rec.authors.empty()) fields.emplace_back("author", join_names(rec.authors));
  auto& titles = rec.titles;
  std::optional<std::size_t> analytic;
  for (std::size_t k = 0; k < titles.size() && !analytic; ++k) {
    if (titles[k].first == "a") analytic = k;
  }
  if (!analytic && titles.size() >= 2 && titles[0].first.empty() &&
      std::any_of(titles.begin() + 1, titles.end(), [](const auto& x) { return !x.first.empty(); })) {
    analytic = 0;
  }
  if (analytic) {
    for (std::size_t k = 0; k < titles.size(); ++k) {
      std::string field;
      const std::string& level = titles[k].first;
      if (k == *analytic) {
        field = "title";
      } else if (level == "j") {
        field = "journal";
        type = "article";
      } else if (level == "m" || level.empty()) {
        field = "booktitle";
        type = "incollection";
      } else {
        continue;
      }
      if (!has(field)) fields.emplace_back(std::move(field), std::move(titles[k].second));
    }
  } else if (!titles.empty()) {
    fields.emplace_back("title", std::move(titles[0].second));
    if (titles[0].first == "m") type = "book";
    if (titles[0].first == "j") type = "periodical";
  }
  if (!rec.editors.empty()) fields.emplace_back("editor", join_names(rec.editors));
  for (auto& [name, value] : rec.others) {
    auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
    if (it == fields.end()) {
      fields.emplace_back(std::move(name), std::move(value));
    } else if (!value.empty() && value != it->second) {
      it->second = it->second.empty() ? std::move(value) : it->second + "; " + value;
    }
  }
  return {std::move(fields), std::move(type)};
}

struct Bibliography {
  Blocks entries;
  std::set<std::string, std::less<>> keys;
};

// Every bibliography record outside the header, as citora entries in order.
Result<Bibliography> read_bibliography(const XmlTokens& t) {
  Bibliography out;
  std::set<std::string, std::less<>> taken;
  collect_bibl_ids(t, taken);
  std::size_t depth = 0;
  bool header = false;
  std::uint64_t produced = 0;
  std::size_t i = 0;
  while (i < t.size()) {
    const XmlToken& tok = t[i];
    if (tok.is_close("listBibl")) {
      if (depth > 0) --depth;
    } else if (tok.is_close("teiHeader")) {
      header = false;
    } else if (tok.is_open() && !tok.self_closing) {
      if (tok.name == "listBibl") ++depth;
      if (tok.name == "teiHeader") header = true;
      if ((tok.name == "bibl" || tok.name == "biblStruct") && depth > 0 && !header) {
        const auto attrs = t.attrs(i);
        auto id = attr(attrs, "xml:id");
        if (!id) id = attr(attrs, "id");
        std::string key;
        if (id) {
          key = std::string(*id);
        } else {
          for (std::uint64_t k = produced + 1;; ++k) {
            key = "bibl-" + std::to_string(k);
            if (!taken.contains(key)) break;
          }
        }
        // A key met before: the record is passed over, what it nests still read.
        if (!out.keys.insert(key).second) {
          ++i;
          continue;
        }
        BiblRecord rec;
        auto next = read_bibl_record(t, i + 1, tok.name, rec);
        if (!next) return fail(std::move(next.error()));
        auto [fields, type] = bibl_fields(rec);
        if (fields.empty()) {
          auto whole = collect_text(t, i + 1, tok.name);
          if (!whole) return fail(std::move(whole.error()));
          fields.emplace_back("note", std::move(whole->text));
        }
        if (const auto ty = attr(attrs, "type")) {
          if (auto g = tei_type_genos(*ty)) type = std::move(*g);
        }
        ParaBlock entry;
        entry.symbol = "&";
        entry.lemma = {text(key)};
        entry.grammata = field_blocks(std::move(fields));
        entry.genoses = {std::move(type)};
        out.entries.emplace_back(std::move(entry));
        ++produced;
        i = *next;
        continue;
      }
    }
    ++i;
  }
  return out;
}

// The block walk of `read_tei_blocks`, handing its blocks on as it goes
// with a `hand`.
Result<std::pair<Blocks, std::size_t>> read_handed_blocks(const XmlTokens& tokens, std::size_t start,
                                                          std::string_view container, unsigned level,
                                                          TeiContext& ctx, const HandBlocks* hand) {
  DepthGuard guard(ctx);
  if (guard.too_deep()) return fail(too_deep());
  return BlockWalk(tokens, container, level, ctx, hand).run(start);
}

// With `hand`, the blocks go to it as each element of the document's level,
// or of its body's, is read (those left are the caller's).
Result<Blocks> walk_top(const XmlTokens& t, TeiContext& ctx, const HandBlocks* hand = nullptr) {
  Blocks blocks;
  std::size_t i = 0;
  while (i < t.size()) {
    const XmlToken& tok = t[i];
    if (tok.is_text()) {
      std::string_view s = tok.text();
      while (s.starts_with("\uFEFF")) s.remove_prefix(3);
      if (!blank(s)) return fail(tei_error("unexpected " + shown_token(t, i) + " at document level"));
      ++i;
      continue;
    }
    if (tok.is_close()) {
      if (!in(tok.name, {"TEI", "TEI.2", "text"})) {
        return fail(tei_error("unexpected " + shown_token(t, i) + " at document level"));
      }
      ++i;
      continue;
    }
    const std::string_view n = tok.name;
    Result<std::size_t> next = i + 1;
    if (n == "pb" || n == "gap") {
      next = skip_empty(t, i);
    } else if (in(n, {"TEI", "TEI.2", "text"})) {
      next = i + 1;
    } else if (tok.self_closing && in(n, {"teiHeader", "front", "body", "back", "standOff", "xenoData", "interpGrp"})) {
      // An empty element: nothing to read, and no end tag to look for.
      next = i + 1;
    } else if (n == "teiHeader") {
      next = tei_header(t, i + 1, blocks, ctx);
    } else if (n == "front") {
      next = read_front(t, i + 1, blocks, ctx);
    } else if (n == "body") {
      auto r = read_handed_blocks(t, i + 1, "body", 0, ctx, hand);
      if (!r) return fail(std::move(r.error()));
      append(blocks, std::move(r->first));
      next = r->second;
    } else if (in(n, {"back", "standOff", "xenoData", "interpGrp"})) {
      next = find_close(t, i + 1, n);
    } else {
      return fail(tei_error("unexpected " + shown_token(t, i) + " at document level"));
    }
    if (!next) return fail(std::move(next.error()));
    i = *next;
    if (hand) (*hand)(blocks, i);
  }
  return blocks;
}

}  // namespace

Result<InlineRun> read_app(const XmlTokens& t, std::size_t start, TeiContext& ctx) {
  DepthGuard guard(ctx);
  if (guard.too_deep()) return fail(too_deep());
  InlineRun out;
  for (std::size_t j = start; j < t.size();) {
    const XmlToken& tok = t[j];
    if (tok.is_close("app")) {
      out.next = j + 1;
      return out;
    }
    if (!tok.is_open() || tok.self_closing || tok.name == "rdgGrp") {
      ++j;
    } else if (tok.name == "lem") {
      auto r = import_tei_body(t, j + 1, "lem", ctx);
      if (!r) return fail(std::move(r.error()));
      append(out.inlines, std::move(r->inlines));
      append(out.side_blocks, std::move(r->side_blocks));
      j = r->next;
    } else {
      auto next = find_close(t, j + 1, tok.name);
      if (!next) return fail(std::move(next.error()));
      j = *next;
    }
  }
  return fail(tei_unterminated("app"));
}

Result<std::pair<Blocks, std::size_t>> tei_person_list(const XmlTokens& t, std::size_t start, TeiContext& ctx) {
  DepthGuard guard(ctx);
  if (guard.too_deep()) return fail(too_deep());
  Blocks blocks;
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated("listPerson"));
    const XmlToken& tok = t[i];
    if (tok.is_close("listPerson")) return std::pair{std::move(blocks), i + 1};
    if (tok.is_close()) return fail(unsupported(t, i, "in <listPerson>"));
    if (tok.is_text() || tok.self_closing) {
      ++i;
      continue;
    }
    if (tok.name == "head") {
      auto r = import_tei_body(t, i + 1, "head", ctx);
      if (!r) return fail(std::move(r.error()));
      blocks.push_back(para_sim_onym("#_", std::move(r->inlines), std::nullopt));
      append(blocks, std::move(r->side_blocks));
      i = r->next;
    } else if (tok.name == "person" || tok.name == "personGrp") {
      auto r = tei_person(t, i + 1, tok.name, xml_id_onym(t.attrs(i)), ctx);
      if (!r) return fail(std::move(r.error()));
      append(blocks, std::move(r->first));
      i = r->second;
    } else if (tok.name == "listPerson") {
      auto r = tei_person_list(t, i + 1, ctx);
      if (!r) return fail(std::move(r.error()));
      append(blocks, std::move(r->first));
      i = r->second;
    } else {
      auto next = find_close(t, i + 1, tok.name);
      if (!next) return fail(std::move(next.error()));
      i = *next;
    }
  }
}

// ---- Public entries ---------------------------------------------------------------------

Result<InlineRun> import_tei_body(const XmlTokens& tokens, std::size_t start, std::string_view close_name,
                                  TeiContext& ctx) {
  DepthGuard guard(ctx);
  if (guard.too_deep()) return fail(too_deep());
  return InlineWalk(tokens, close_name, ctx).run(start);
}

Result<std::pair<Blocks, std::size_t>> read_tei_blocks(const XmlTokens& tokens, std::size_t start,
                                                       std::string_view container, unsigned level, TeiContext& ctx) {
  return read_handed_blocks(tokens, start, container, level, ctx, nullptr);
}

Result<std::size_t> tei_header(const XmlTokens& t, std::size_t start, Blocks& out, TeiContext& ctx) {
  // Pass 1: whether any title is the main one.
  bool has_main = false;
  for (std::size_t i = start; i < t.size();) {
    const XmlToken& tok = t[i];
    if (tok.is_close("teiHeader")) break;
    if (!tok.is_open() || tok.self_closing) {
      if (tok.is_open("title")) {
        const auto type = attr(t.attrs(i), "type");
        if (type && *type == "main") has_main = true;
      }
      ++i;
      continue;
    }
    if (tok.name == "title") {
      const auto type = attr(t.attrs(i), "type");
      if (type && *type == "main") has_main = true;
    } else if (transparent_in_header(tok.name)) {
      ++i;
      continue;
    }
    auto next = find_close(t, i + 1, tok.name);
    if (!next) return fail(std::move(next.error()));
    i = *next;
  }
  // Pass 2.
  std::size_t i = start;
  while (true) {
    if (i >= t.size()) return fail(tei_unterminated("teiHeader"));
    const XmlToken& tok = t[i];
    if (tok.is_close("teiHeader")) return i + 1;
    if (!tok.is_open() || tok.self_closing || transparent_in_header(tok.name)) {
      ++i;
      continue;
    }
    const std::string_view n = tok.name;
    if (n == "title" || n == "author" || n == "editor") {
      const auto type = attr(t.attrs(i), "type");
      const std::uint64_t notes = ctx.note_counter;
      auto r = import_tei_body(t, i + 1, n, ctx);
      if (!r) return fail(std::move(r.error()));
      std::optional<std::string> symbol;
      if (n == "author") {
        symbol = "=:";
      } else if (n == "editor") {
        symbol = "=;";
      } else if (type && *type == "sub") {
        symbol = "=_";
      } else if (!has_main || (type && *type == "main")) {
        symbol = "=";
      }
      if (symbol) {
        out.push_back(para_sim_onym(std::move(*symbol), std::move(r->inlines), std::nullopt));
        append(out, std::move(r->side_blocks));
      } else {
        ctx.note_counter = notes;
      }
      i = r->next;
    } else if (n == "listPerson") {
      auto r = tei_person_list(t, i + 1, ctx);
      if (!r) return fail(std::move(r.error()));
      append(out, std::move(r->first));
      i = r->second;
    } else if (n == "correspDesc") {
      auto next = read_correspondence(t, i + 1, out);
      if (!next) return fail(std::move(next.error()));
      i = *next;
    } else {
      auto next = find_close(t, i + 1, n);
      if (!next) return fail(std::move(next.error()));
      i = *next;
    }
  }
}

Result<void> import_tei(std::string_view text, parser::BlockSink& sink, const std::function<void(std::size_t)>& read_to) {
  auto tokens = tokenize_xml(text);
  if (!tokens) return fail(std::move(tokens.error()));
  XmlTokens t = std::move(*tokens);
  local_names_in(t, kTeiNamespace);
  rename_numbered_divisions(t);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!t[i].is_open("entry")) continue;
    auto doc = import_tei_dictionary(t);
    if (!doc) return fail(std::move(doc.error()));
    sink.begin(doc->dialektos, doc->version);
    for (Block& b : doc->blocks) sink.block(std::move(b));
    return {};
  }
  auto bibliography = read_bibliography(t);
  if (!bibliography) return fail(std::move(bibliography.error()));
  TeiContext ctx;
  ctx.cite_keys = std::move(bibliography->keys);
  sink.begin("velluma", std::nullopt);
  // The passes over the blocks go block by block in order, as over the whole
  // list.
  MilestoneState state;
  const auto put = [&](Block&& b) {
    Blocks one;
    one.push_back(std::move(b));
    normalize_tei_milestones(one, state);
    resolve_head_markers(one);
    sink.block(std::move(one.front()));
  };
  const HandBlocks hand = [&](Blocks& made, std::size_t next) {
    for (Block& b : made) put(std::move(b));
    made.clear();
    t.release_before(next);
    // The text up to the token at `next`, less the "<" or "</" before a name.
    if (!read_to || next >= t.size()) return;
    const XmlToken tok = t[next];
    const char* at = tok.is_text() ? tok.text().data() : tok.name.data() - (tok.is_close() ? 2 : 1);
    if (at >= text.data() && at <= text.data() + text.size()) read_to(static_cast<std::size_t>(at - text.data()));
  };
  auto rest = walk_top(t, ctx, &hand);
  if (!rest) return fail(std::move(rest.error()));
  for (Block& b : *rest) put(std::move(b));
  if (!bibliography->entries.empty()) {
    sink.block(EnglossisBlock{"citora", std::move(bibliography->entries), {}, std::nullopt});
  }
  return {};
}

Result<Document> import_tei(std::string_view text, std::optional<std::string_view> unit) {
  auto tokens = tokenize_xml(text);
  if (!tokens) return fail(std::move(tokens.error()));
  XmlTokens t = std::move(*tokens);
  local_names_in(t, kTeiNamespace);
  rename_numbered_divisions(t);
  if (unit) t = insert_reference_milestones(std::move(t), *unit);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].is_open("entry")) return import_tei_dictionary(t);
  }
  auto bibliography = read_bibliography(t);
  if (!bibliography) return fail(std::move(bibliography.error()));
  TeiContext ctx;
  ctx.cite_keys = std::move(bibliography->keys);
  auto blocks = walk_top(t, ctx);
  if (!blocks) return fail(std::move(blocks.error()));
  MilestoneState state;
  normalize_tei_milestones(*blocks, state);
  resolve_head_markers(*blocks);
  if (!bibliography->entries.empty()) {
    blocks->emplace_back(EnglossisBlock{"citora", std::move(bibliography->entries), {}, std::nullopt});
  }
  return Document{"velluma", std::move(*blocks), std::nullopt};
}

// ---- Attribute services -------------------------------------------------------------------

std::optional<NameAnnotation> tei_name_annotation(std::string_view name, std::span<const XmlAttr> attrs) {
  auto key = attr(attrs, "ref");
  if (!key) key = attr(attrs, "key");
  Inlines monos;
  if (name == "persName" && key) {
    monos.push_back(mono("?:", *key));
  } else if (name == "placeName" && key) {
    monos.push_back(mono("?.", *key));
  } else if (name == "orgName" && key) {
    monos.push_back(mono("?&", *key));
  } else if ((name == "rs" || name == "name") && key) {
    const auto type = attr(attrs, "type");
    if (type && in(*type, {"pers", "person", "persName"})) {
      monos.push_back(mono("?:", *key));
    } else if (type && in(*type, {"place", "placeName"})) {
      monos.push_back(mono("?.", *key));
    } else if (type && in(*type, {"org", "orgName", "organisation", "organization"})) {
      monos.push_back(mono("?&", *key));
    }
  } else if (name == "date" || name == "dateRange") {
    const auto when = attr(attrs, "when");
    const auto from = attr(attrs, "from");
    const auto to = attr(attrs, "to");
    std::optional<std::string> value;
    if (when) {
      value = std::string(*when);
    } else if (from && to) {
      value = std::string(*from) + "/" + std::string(*to);
    } else if (from) {
      value = std::string(*from) + "/";
    } else if (to) {
      value = "/" + std::string(*to);
    }
    if (value) monos.push_back(mono("?-", *value));
  }
  if (const auto ana = attr(attrs, "ana")) append(monos, eidos_monosims(*ana));
  if (monos.empty()) return std::nullopt;
  return NameAnnotation{name == "dateRange" ? std::string("date") : lower_ascii(name), std::move(monos)};
}

Inlines tei_who_ana(std::span<const XmlAttr> attrs) {
  Inlines out;
  if (const auto who = attr(attrs, "who")) out.push_back(mono("?:", *who));
  if (const auto ana = attr(attrs, "ana")) append(out, eidos_monosims(*ana));
  return out;
}

Genoses tei_said_genoses(std::span<const XmlAttr> attrs) {
  Genoses out;
  const auto direct = attr(attrs, "direct");
  if (direct && *direct == "false") out.emplace_back("indirect");
  const auto aloud = attr(attrs, "aloud");
  if (aloud && *aloud == "false") out.emplace_back("thought");
  return out;
}

std::optional<std::string> tei_type_genos(std::string_view value) {
  std::string out;
  const std::string_view v = trim(value);
  for (std::size_t i = 0; i < v.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::next(v, i);
    const bool ascii = (c < 0x80) && ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'));
    const bool wide = (c >= 0xAA && is_letter(c)) || (c >= 0xB2 && is_alnum(c));
    if (ascii || wide) {
      out += lower_unicode(v.substr(at, i - at));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (!is_genos(out)) return std::nullopt;
  return out;
}

namespace {

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t i = 0;
  while (true) {
    const std::size_t k = s.find(from, i);
    if (k == std::string::npos) break;
    out.append(s, i, k - i);
    out.append(to);
    i = k + from.size();
  }
  out.append(s, i, std::string::npos);
  return out;
}

}  // namespace

std::optional<Inline> tei_milestone(std::string_view n, std::span<const XmlAttr> attrs) {
  std::optional<std::string> resp;
  if (const auto r = attr(attrs, "resp")) {
    resp = tei_type_genos(*r);
  } else if (const auto ed = attr(attrs, "ed"); ed && ed->size() > 1) {
    resp = tei_type_genos(*ed);
  }
  std::optional<std::string> unit;
  if (const auto u = attr(attrs, "unit")) {
    unit = lower_ascii(*u);
    std::replace(unit->begin(), unit->end(), '_', '-');
  }
  std::string scheme = resp ? *resp : unit ? *unit : "milestone";
  Genoses genoses;
  if (resp && unit) genoses.push_back(*unit);
  std::string value;
  const std::string_view tn = trim(n);
  for (std::size_t i = 0; i < tn.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::next(tn, i);
    if (is_white_space(c)) {
      value.push_back('-');
    } else if (is_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_') {
      value.append(tn.substr(at, i - at));
    } else {
      value.push_back('-');
    }
  }
  std::size_t b = 0;
  std::size_t e = value.size();
  while (b < e && (value[b] == '-' || value[b] == '.')) ++b;
  while (e > b && (value[e - 1] == '-' || value[e - 1] == '.')) --e;
  value = value.substr(b, e - b);
  value = replace_all(std::move(value), ".-", "-");
  value = replace_all(std::move(value), "-.", "-");
  std::string collapsed;
  for (char c : value) {
    if (c == '-' && !collapsed.empty() && collapsed.back() == '-') continue;
    collapsed.push_back(c);
  }
  value = std::move(collapsed);
  if (scheme == "card") {
    scheme = "perseus";
    value = "card:" + value;
    genoses = {"card"};
  }
  if (!is_milestone_value(value)) return std::nullopt;
  // A unit that makes no scheme or genos would leave an unreadable milestone.
  if (!is_milestone_scheme(scheme)) return std::nullopt;
  for (const std::string& g : genoses) {
    if (!is_genos(g)) return std::nullopt;
  }
  return Inline(MilestoneInline{std::move(scheme), std::move(value), std::move(genoses), std::nullopt});
}

bool usable_parameter(std::string_view value) {
  if (value.empty()) return false;
  int depth = 0;
  for (std::size_t i = 0; i < value.size();) {
    const char32_t c = utf8::next(value, i);
    if (is_white_space(c)) return false;
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) return false;
  }
  return depth == 0;
}

}  // namespace vesko::pelta::endo
