// USX into pe-usfm over the XML token scanner: book, chapter and para
// elements at book level; verses, character styles, notes, references and
// quotation milestones inside a paragraph. USFM references in `loc`
// attributes are written in OSIS spelling.

#include <algorithm>
#include <array>
#include <utility>

#include "encoding/utf8.hpp"
#include "pelta/src/builders.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/scripture.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/src/endo/shared.hpp"
#include "pelta/src/endo/xml.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

// Name matching ignores ASCII case, and the first match wins. An attribute that is present but
// empty gives an engaged optional, while nullopt means absent; callers rely on that difference.
// The result is a view, so the storage behind the attributes must outlive it.
std::optional<std::string_view> scripture_attr(std::span<const XmlAttr> attrs, std::string_view name) {
  for (const XmlAttr& a : attrs) {
    if (utf8::ascii_iequal(a.name, name)) return a.value;
  }
  return std::nullopt;
}

// ---- references ----------------------------------------------------------------

namespace {

// The array size is spelled out, so adding a pair means raising 87 with it. The table is searched
// in order by usfm_ref_to_osis, and a book that is not listed makes the whole reference unreadable
// there.
constexpr std::array<std::pair<std::string_view, std::string_view>, 87> kUsfmToOsisBooks = {{
    {"GEN", "Gen"},     {"EXO", "Exod"},   {"LEV", "Lev"},     {"NUM", "Num"},     {"DEU", "Deut"},
    {"JOS", "Josh"},    {"JDG", "Judg"},   {"RUT", "Ruth"},    {"1SA", "1Sam"},    {"2SA", "2Sam"},
    {"1KI", "1Kgs"},    {"2KI", "2Kgs"},   {"1CH", "1Chr"},    {"2CH", "2Chr"},    {"EZR", "Ezra"},
    {"NEH", "Neh"},     {"EST", "Esth"},   {"JOB", "Job"},     {"PSA", "Ps"},      {"PRO", "Prov"},
    {"ECC", "Eccl"},    {"SNG", "Song"},   {"ISA", "Isa"},     {"JER", "Jer"},     {"LAM", "Lam"},
    {"EZK", "Ezek"},    {"DAN", "Dan"},    {"HOS", "Hos"},     {"JOL", "Joel"},    {"AMO", "Amos"},
    {"OBA", "Obad"},    {"JON", "Jonah"},  {"MIC", "Mic"},     {"NAM", "Nah"},     {"HAB", "Hab"},
    {"ZEP", "Zeph"},    {"HAG", "Hag"},    {"ZEC", "Zech"},    {"MAL", "Mal"},     {"MAT", "Matt"},
    {"MRK", "Mark"},    {"LUK", "Luke"},   {"JHN", "John"},    {"ACT", "Acts"},    {"ROM", "Rom"},
    {"1CO", "1Cor"},    {"2CO", "2Cor"},   {"GAL", "Gal"},     {"EPH", "Eph"},     {"PHP", "Phil"},
    {"COL", "Col"},     {"1TH", "1Thess"}, {"2TH", "2Thess"},  {"1TI", "1Tim"},    {"2TI", "2Tim"},
    {"TIT", "Titus"},   {"PHM", "Phlm"},   {"HEB", "Heb"},     {"JAS", "Jas"},     {"1PE", "1Pet"},
    {"2PE", "2Pet"},    {"1JN", "1John"},  {"2JN", "2John"},   {"3JN", "3John"},   {"JUD", "Jude"},
    {"REV", "Rev"},     {"TOB", "Tob"},    {"JDT", "Jdt"},     {"ESG", "EsthGr"},  {"WIS", "Wis"},
    {"SIR", "Sir"},     {"BAR", "Bar"},    {"LJE", "EpJer"},   {"S3Y", "PrAzar"},  {"SUS", "Sus"},
    {"BEL", "Bel"},     {"1MA", "1Macc"},  {"2MA", "2Macc"},   {"3MA", "3Macc"},   {"4MA", "4Macc"},
    {"1ES", "1Esd"},    {"2ES", "2Esd"},   {"MAN", "PrMan"},   {"PS2", "AddPs"},   {"ODA", "Odes"},
    {"PSS", "PssSol"},  {"DAG", "DanGr"},
}};

// Tests characters only and converts nothing, so a long run of digits cannot overflow. An empty
// string is not a number here.
bool usfm_ref_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Splits at the first space into book and rest, then the rest at the first dash and each side at
// its first colon. "GEN 1:2-3" gives "Gen.1.2-Gen.1.3", "GEN 1-2" gives "Gen.1-Gen.2", and "GEN"
// alone gives "Gen". Nullopt means an unknown book or a starting chapter that is not all digits.
std::optional<std::string> usfm_ref_to_osis(std::string_view reference) {
  const std::string_view text = trim(reference);
  const std::size_t space = text.find(' ');
  const std::string_view book = space == std::string_view::npos ? text : trim(text.substr(0, space));
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : trim(text.substr(space + 1));
  std::string_view name;
  for (const auto& [code, osis] : kUsfmToOsisBooks) {
    if (utf8::ascii_iequal(code, book)) {
      name = osis;
      break;
    }
  }
  if (name.empty()) return std::nullopt;
  if (rest.empty()) return std::string(name);
  const std::size_t dash = rest.find('-');
  // With no dash, substr(0, npos) takes the whole rest, so a single reference needs no branch of
  // its own; the chapter split below works the same way.
  const std::string_view start = trim(rest.substr(0, dash));
  const std::optional<std::string_view> end =
      dash == std::string_view::npos ? std::nullopt : std::optional(trim(rest.substr(dash + 1)));
  const std::size_t colon = start.find(':');
  const std::string_view chapter = trim(start.substr(0, colon));
  const std::optional<std::string_view> verse =
      colon == std::string_view::npos ? std::nullopt : std::optional(trim(start.substr(colon + 1)));
  // Only the starting chapter must be digits. Verse text is copied as written, so "GEN 1:2a"
  // becomes "Gen.1.2a".
  if (!usfm_ref_digits(chapter)) return std::nullopt;
  std::string out(name);
  out += '.';
  out += chapter;
  if (verse) {
    out += '.';
    out += *verse;
  }
  if (end) {
    out += '-';
    out += name;
    out += '.';
    // An end with its own colon names chapter and verse: "GEN 1:2-3:4" gives "Gen.1.2-Gen.3.4".
    // Without one, the start decides how it is read: as a verse of the same chapter if the start
    // had a verse, otherwise as a chapter.
    if (const std::size_t c = end->find(':'); c != std::string_view::npos) {
      out += trim(end->substr(0, c));
      out += '.';
      out += trim(end->substr(c + 1));
    } else if (verse) {
      out += chapter;
      out += '.';
      out += *end;
    } else {
      out += *end;
    }
  }
  return out;
}

// ---- USX -------------------------------------------------------------------------

namespace {

constexpr std::string_view kUsxPrefix = "usx import: ";
// Internal quotation markers; the pairing pass replaces every one of them.
constexpr std::string_view kQuoteStart{"\0qt-s", 5};
// The length is given because the literal begins with a NUL; built from the pointer alone, the
// view would be empty. The leading NUL is also what usx_ends_in_mono uses to tell these markers
// from verses.
constexpr std::string_view kQuoteEnd{"\0qt-e", 5};

// Compared exactly, case included, with the marker returned by usfm_marker. A paragraph style that
// is neither here, nor poetry, nor "p", nor one of the dropped ones stops the import.
constexpr std::array<std::string_view, 65> kUsxBlockStyles = {
    "m",    "mi",   "pi1",  "pi2",  "pi3",  "pc",   "nb",   "po",   "ip",   "li1",  "tr",   "th1",  "th2",
    "th3",  "tc1",  "tc2",  "tc3",  "thr1", "thr2", "thr3", "tcr1", "tcr2", "tcr3", "li2",  "li3",  "li4",
    "ili1", "ili2", "lh",   "lf",   "pm",   "pmo",  "pmc",  "pmr",  "pr",   "cls",  "ph1",  "ph2",  "ipi",
    "h",    "r",    "d",    "mr",   "s1",   "s2",   "s3",   "sp",   "qa",   "cl",   "cp",   "mt1",  "mt2",
    "mt3",  "ms1",  "ms2",  "is1",  "lit",  "io1",  "io2",  "toc1", "toc2", "toc3", "imt1", "imt2", "imt3"};

bool usx_block_style(std::string_view style) {
  for (std::string_view s : kUsxBlockStyles) {
    if (s == style) return true;
  }
  return false;
}

// Gets the style as written, before usfm_marker. Bare "q" and "qm" take level 1, so "q" and "q1"
// give the same result; "qa" is not poetry and is left to the block styles.
std::optional<std::string> usx_poetry_level(std::string_view style) {
  if (style == "q") return std::string("q1");
  if (style == "qm") return std::string("qm1");
  if (style.size() == 2 && style[0] == 'q' && style[1] >= '0' && style[1] <= '9') return std::string(style);
  if (style == "qr" || style == "qc" || style == "qm1" || style == "qm2" || style == "qm3") return std::string(style);
  return std::nullopt;
}

Error usx_unexpected(const XmlTokens& tokens, std::size_t i, std::string_view where) {
  return usx_error("unexpected " + shown_token(tokens, i) + std::string(where));
}

// The ',' sim is the inline form; notes use '^' and styled paragraphs use '_' with the same
// helper.
Inline usx_phrase(std::string genos, Inlines content) { return endo_char_sim(',', std::move(content), {std::move(genos)}); }

// Entities are decoded first, so that whitespace they stand for goes through the collapsing too.
std::string usx_text(std::string_view raw) { return collapse_whitespace(decode_entities(raw)); }

// Whether the list ends in a monosim that stands in the text (a verse): a
// quotation marker leaves no trace, so the text after a quotation's end
// gets no space it did not have.
bool usx_ends_in_mono(const Inlines& list) {
  if (list.empty()) return false;
  const auto* m = list.back().get<MonoInline>();
  return m != nullptr && !m->symbol.starts_with('\0');
}

// The target of a `loc` list: each piece in OSIS spelling joined with ",";
// the key form of the whole value when any piece cannot be read.
std::string usx_reference_target(std::string_view loc) {
  std::string out;
  bool any = false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t semi = loc.find(';', from);
    const std::string_view piece = loc.substr(from, semi == std::string_view::npos ? std::string_view::npos : semi - from);
    auto converted = usfm_ref_to_osis(piece);
    // One unreadable piece discards the pieces already converted. "GEN 1:1;GEN 2:3" gives
    // "Gen.1.1,Gen.2.3", but a trailing ";" leaves an empty last piece, and the whole value falls
    // back to its key form.
    if (!converted) return normalize_key(loc);
    if (any) out += ',';
    out += *converted;
    any = true;
    if (semi == std::string_view::npos) break;
    from = semi + 1;
  }
  return any ? out : normalize_key(loc);
}

// Without a target the content is spliced into `out` unwrapped and untrimmed, keeping its spacing
// with the text around it.
void push_usx_reference(Inlines& out, std::optional<std::string> target, Inlines content) {
  if (!target) {
    for (Inline& x : content) out.push_back(std::move(x));
    return;
  }
  // Trimming must come before the target is inserted; afterwards the leading text would no longer
  // be first in the list.
  trim_inlines(content);
  content.insert(content.begin(), MonoInline{"?>", std::move(*target), {}, std::nullopt});
  out.push_back(usx_phrase("ref", std::move(content)));
}

// Quotation markers paired into "said" phrases: a start closes the open
// quotation and opens one; an end closes it; the last one closes at the end.
void pair_usx_quotations(Inlines& list) {
  // A list without markers is left as it is, which spares the rebuild below.
  bool any = false;
  for (const Inline& x : list) {
    if (const auto* m = x.get<MonoInline>(); m && (m->symbol == kQuoteStart || m->symbol == kQuoteEnd)) {
      any = true;
      break;
    }
  }
  if (!any) return;
  Inlines result;
  std::optional<std::string> speaker;
  Inlines quoted;
  // `speaker` doubles as the flag for an open quotation, so an empty name still counts as open.
  // Moving out of the optional leaves it engaged, hence the explicit reset.
  auto close = [&] {
    if (!speaker) return;
    push_said(result, std::move(*speaker), std::move(quoted));
    speaker.reset();
    quoted.clear();
  };
  for (Inline& x : list) {
    if (auto* m = x.get<MonoInline>(); m && m->symbol == kQuoteStart) {
      close();
      speaker = std::move(m->param);
    } else if (m && m->symbol == kQuoteEnd) {
      // An end marker with no quotation open simply disappears.
      close();
    } else if (speaker) {
      quoted.push_back(std::move(x));
    } else {
      result.push_back(std::move(x));
    }
  }
  close();
  list = std::move(result);
}

// `next` is the index of the token after the closing tag, where the caller resumes.
struct UsxRun {
  Inlines inlines;
  std::size_t next = 0;
};

// Declared ahead because the two parsers call each other: notes occur in inline content, and the
// elements of a note hold inline content.
Result<UsxRun> parse_usx_note(const XmlTokens& tokens, std::size_t start);

// `start` is the token after the opening tag, and `end` is the element name whose closing tag
// finishes the run. Nested elements are consumed by recursive calls, so the first matching close
// seen here belongs to this element. Each level holds its own Nesting object, and input nested too
// deeply is refused with an error.
Result<UsxRun> parse_usx_inlines(const XmlTokens& tokens, std::size_t start, std::string_view end) {
  Nesting level;
  if (!level.entered()) return fail(nesting_error(ErrorKind::MissingResource, kUsxPrefix));
  Inlines out;
  std::size_t i = start;
  while (i < tokens.size()) {
    const XmlToken& t = tokens[i];
    const auto attrs = tokens.attrs(i);
    if (t.is_text()) {
      std::string text = usx_text(t.text());
      // Text straight after a verse gets a separating space unless it brings one: a verse followed
      // by "In" becomes verse, " ", "In". The empty test also guards the access to text[0].
      if (usx_ends_in_mono(out) && (text.empty() || text[0] != ' ')) out.emplace_back(TextInline{" "});
      out.emplace_back(TextInline{std::move(text)});
      ++i;
      continue;
    }
    if (t.is_close()) {
      if (t.name == end) {
        // Pairing happens before the list is returned, so the internal markers never reach a
        // caller. It also confines a quotation to its element: one left open at the end of a
        // paragraph closes there, and the next paragraph starts with none open.
        pair_usx_quotations(out);
        return UsxRun{std::move(out), i + 1};
      }
      // A </ref> that closes nothing at this level is skipped, while other unexpected closing tags
      // are errors.
      if (t.name == "ref") {
        ++i;
        continue;
      }
      return fail(usx_unexpected(tokens, i, " in inline content"));
    }
    if (t.name == "verse") {
      // A verse without a number, such as the `eid` form that marks a verse's end in USX 3, adds
      // nothing.
      if (auto n = scripture_attr(attrs, "number")) push_verse(out, std::string(*n));
      ++i;
    } else if (t.name == "char") {
      auto style = scripture_attr(attrs, "style");
      // The style is checked before the self-closing case, so even an empty <char/> must have one.
      if (!style) return fail(usx_error("<char> without a style"));
      if (t.self_closing) {
        ++i;
        continue;
      }
      // The space has to be added here, because the recursive call fills a list of its own and
      // cannot see the verse before it.
      if (usx_ends_in_mono(out)) out.emplace_back(TextInline{" "});
      auto inner = parse_usx_inlines(tokens, i + 1, "char");
      if (!inner) return fail(std::move(inner.error()));
      i = inner->next;
      const std::string_view s = *style;
      // These styles dissolve into the surrounding text. Their content is not trimmed, so spaces
      // inside the element still part neighbouring words.
      if (s == "w" || s == "wh" || s == "wg" || s == "wa" || s == "rb") {
        for (Inline& x : inner->inlines) out.push_back(std::move(x));
      } else {
        trim_inlines(inner->inlines);
        // Inserted after trimming, so that the speaker mark comes first and the words still lose
        // their outer space.
        if (s == "wj") inner->inlines.insert(inner->inlines.begin(), mono("?:", "Jesus"));
        out.push_back(usx_phrase(std::string(s), std::move(inner->inlines)));
      }
    } else if (t.name == "note") {
      if (t.self_closing) {
        ++i;
        continue;
      }
      const std::string_view style = scripture_attr(attrs, "style").value_or("f");
      auto body = parse_usx_note(tokens, i + 1);
      if (!body) return fail(std::move(body.error()));
      i = body->next;
      // Kinds are folded to three: "ex" becomes "x", "fe" stays, and everything else, "ef" or a
      // missing style included, becomes "f".
      const std::string genos = style == "x" || style == "ex" ? "x" : style == "fe" ? "fe" : "f";
      out.push_back(endo_char_sim('^', std::move(body->inlines), {genos}));
    } else if (t.name == "ref" || t.name == "optbreak") {
      // An optional break becomes a space. One written with a separate closing tag then goes on
      // through the reference path, where the lack of a `loc` means its content is simply spliced
      // in.
      if (t.name == "optbreak") out.emplace_back(TextInline{" "});
      if (t.self_closing) {
        ++i;
        continue;
      }
      std::optional<std::string> target;
      // A `loc` that cannot be read still yields a target in key form; only a missing one leaves
      // the reference unwrapped.
      if (auto loc = scripture_attr(attrs, "loc")) target = usx_reference_target(*loc);
      auto inner = parse_usx_inlines(tokens, i + 1, t.name);
      if (!inner) return fail(std::move(inner.error()));
      i = inner->next;
      push_usx_reference(out, std::move(target), std::move(inner->inlines));
    } else if (t.name == "ms") {
      const std::string_view style = scripture_attr(attrs, "style").value_or("");
      // The level digit is ignored: "qt-s" and "qt1-s" both start a quotation, "qt1-e" ends one.
      // Levels therefore do not nest, and a second start closes the first. Other milestone styles
      // add nothing.
      if (style.size() >= 2 && style.starts_with("qt")) {
        if (style.ends_with("-s")) {
          out.emplace_back(MonoInline{std::string(kQuoteStart), normalize_key(scripture_attr(attrs, "who").value_or("")),
                                      {}, std::nullopt});
        } else if (style.ends_with("-e")) {
          out.emplace_back(MonoInline{std::string(kQuoteEnd), {}, {}, std::nullopt});
        }
      }
      if (t.self_closing) {
        ++i;
      } else {
        // Whatever stands between <ms> and its closing tag is skipped.
        auto next = find_close(tokens, i + 1, "ms");
        if (!next) return fail(std::move(next.error()));
        i = *next;
      }
    } else {
      return fail(usx_unexpected(tokens, i, " in inline content"));
    }
  }
  // Reached only when the tokens run out before the closing tag.
  return fail(usx_error("unterminated <" + std::string(end) + ">"));
}

// Takes text, <ref> and <char> directly and refuses other elements at this level, verses and
// milestones included. Inside a <ref> or <char> the rules of parse_usx_inlines apply.
Result<UsxRun> parse_usx_note(const XmlTokens& tokens, std::size_t start) {
  Nesting level;
  if (!level.entered()) return fail(nesting_error(ErrorKind::MissingResource, kUsxPrefix));
  Inlines out;
  std::size_t i = start;
  while (i < tokens.size()) {
    const XmlToken& t = tokens[i];
    const auto attrs = tokens.attrs(i);
    if (t.is_text()) {
      out.emplace_back(TextInline{usx_text(t.text())});
      ++i;
      continue;
    }
    if (t.is_close()) {
      if (t.name == "note") return UsxRun{std::move(out), i + 1};
      return fail(usx_unexpected(tokens, i, " in a note"));
    }
    if (t.name == "ref") {
      if (t.self_closing) {
        ++i;
        continue;
      }
      std::optional<std::string> target;
      if (auto loc = scripture_attr(attrs, "loc")) target = usx_reference_target(*loc);
      auto inner = parse_usx_inlines(tokens, i + 1, "ref");
      if (!inner) return fail(std::move(inner.error()));
      i = inner->next;
      push_usx_reference(out, std::move(target), std::move(inner->inlines));
    } else if (t.name == "char") {
      const std::string style(scripture_attr(attrs, "style").value_or(""));
      if (t.self_closing) {
        ++i;
        continue;
      }
      auto inner = parse_usx_inlines(tokens, i + 1, "char");
      if (!inner) return fail(std::move(inner.error()));
      i = inner->next;
      // Wider than the list for running text, since these styles mark the ordinary wording of a
      // note; other styles, "fr" and "xo" among them, remain phrases.
      static constexpr std::array<std::string_view, 9> kDissolved = {"w", "fqa", "ft", "xt", "fk", "fq", "fl", "xq", "wh"};
      if (std::find(kDissolved.begin(), kDissolved.end(), style) != kDissolved.end()) {
        for (Inline& x : inner->inlines) out.push_back(std::move(x));
      } else {
        // A reference is trimmed, but the space written after it still
        // parts it from the note's text, as in USFM.
        bool spaced = false;
        if (style == "fr" || style == "xo") {
          const auto* last = inner->inlines.empty() ? nullptr : inner->inlines.back().get<TextInline>();
          // Read before trimming, which removes the very space being looked for. With "1:1 " the
          // phrase holds "1:1" and a separate " " follows it. Only a list that ends in plain text
          // is considered.
          spaced = last != nullptr && ends_with_whitespace(last->text);
          trim_inlines(inner->inlines);
        }
        out.push_back(usx_phrase(style, std::move(inner->inlines)));
        if (spaced) out.emplace_back(TextInline{" "});
      }
    } else {
      return fail(usx_unexpected(tokens, i, " in a note"));
    }
  }
  return fail(usx_error("unterminated <note>"));
}

}  // namespace

namespace {

// The books of a USX text into `books`, or to `sink` as each is read when
// there is one.
Result<void> usx_books(std::string_view text, Blocks& books, parser::BlockSink* sink) {
  auto scanned = tokenize_xml(text);
  if (!scanned) return fail(std::move(scanned.error()));
  const XmlTokens& tokens = *scanned;
  std::size_t handed = 0;
  // Blocks of the book being read. Poetry waits in `stanza` and `stanzas` instead, so flush_poetry
  // must run before another block is added or the book is finished; otherwise the lines would land
  // after what follows them.
  Blocks blocks;
  // Unset until the first <book>. Once set, it means there is a book to finish at the next <book>
  // or at the end of the text.
  std::optional<std::string> code;
  Strophe stanza;
  std::vector<Strophe> stanzas;
  auto stanza_break = [&] {
    // Empty stanzas are not stored, so repeated breaks count as one.
    if (!stanza.empty()) {
      stanzas.push_back(std::move(stanza));
      stanza.clear();
    }
  };
  // A sink that takes a book a child at a time gets each paragraph as it
  // is read; blocks before the first book are its first children.
  const bool by_child = sink != nullptr && sink->takes_children();
  bool book_open = false;
  const auto hand_children = [&] {
    // Until a book is open the blocks stay where they are, which is how those before the first
    // <book> are saved for it.
    if (!book_open) return;
    for (Block& b : blocks) sink->child(std::move(b));
    blocks.clear();
  };
  std::size_t i = 0;
  while (i < tokens.size()) {
    // A book's paragraphs are read one after another, none looking back.
    if (sink != nullptr) scanned->release_before(i);
    if (by_child) hand_children();
    const XmlToken& t = tokens[i];
    const auto attrs = tokens.attrs(i);
    if (t.is_text()) {
      // Whitespace between elements is layout and is skipped; other text here is an error.
      if (!trim(t.text()).empty()) return fail(usx_unexpected(tokens, i, " at book level"));
      ++i;
      continue;
    }
    if (t.is_close()) {
      // The handlers below consume the closing tags of <book> and <para>, so </usx> is the one
      // close expected here.
      if (t.name != "usx") return fail(usx_unexpected(tokens, i, " at book level"));
      ++i;
      continue;
    }
    if (t.name == "usx") {
      ++i;
    } else if (t.name == "chapter") {
      // A chapter element without a number, such as the `eid` end form, adds nothing and does not
      // interrupt poetry.
      if (auto n = scripture_attr(attrs, "number")) {
        flush_poetry(stanza, stanzas, blocks);
        blocks.emplace_back(ParagraphBlock{{MonoInline{"##", std::string(*n), {}, std::nullopt}}});
      }
      ++i;
    } else if (t.name == "book") {
      auto c = scripture_attr(attrs, "code");
      if (!c) return fail(usx_error("<book> without a code"));
      // A new <book> finishes the one before it. The last poetry is flushed first, and the
      // remaining children go out before close(), so that they belong to the right book.
      if (code) {
        flush_poetry(stanza, stanzas, blocks);
        if (by_child) {
          hand_children();
          sink->close();
          book_open = false;
        } else {
          books.push_back(book_block(std::move(*code), std::move(blocks)));
          hand_blocks(books, sink, handed);
          blocks.clear();
        }
      }
      // Replaced only after the previous book has used its own code. "GEN" is stored as "gen".
      code = lower_unicode(*c);
      if (by_child) {
        // Opened with no children; they follow through child(), beginning with any blocks gathered
        // before this element.
        sink->open(book_block(*code, {}));
        book_open = true;
        hand_children();
      }
      if (t.self_closing) {
        ++i;
      } else {
        // The text inside <book> is skipped; only its code is kept.
        auto next = find_close(tokens, i + 1, "book");
        if (!next) return fail(std::move(next.error()));
        i = *next;
      }
    } else if (t.name == "para") {
      auto style_attr = scripture_attr(attrs, "style");
      if (!style_attr) return fail(usx_error("<para> without a style"));
      const std::string_view style = *style_attr;
      // An empty paragraph yields no block and leaves pending poetry alone; only style "b" has an
      // effect, as a stanza break.
      if (t.self_closing) {
        if (style == "b") stanza_break();
        ++i;
        continue;
      }
      auto content = parse_usx_inlines(tokens, i + 1, "para");
      if (!content) return fail(std::move(content.error()));
      i = content->next;
      if (style == "b") {
        for (const Inline& x : content->inlines) {
          const auto* tx = x.get<TextInline>();
          // Anything but whitespace text is refused, including a verse, because a break has no
          // block that could hold it.
          if (tx == nullptr || !trim(tx->text).empty()) return fail(usx_error("<para style=\"b\"> with content"));
        }
        stanza_break();
        continue;
      }
      // Poetry lines only gather here. The sequence q1, q2, b, q1 stores a strophe of two lines
      // and leaves the third line in `stanza` until the next flush.
      if (auto level = usx_poetry_level(style)) {
        stanza.push_back(Stichos{usx_phrase(std::move(*level), std::move(content->inlines))});
        continue;
      }
      // Runs for every paragraph that is not poetry, including those dropped below, so a "rem"
      // between two poetry lines also separates them.
      flush_poetry(stanza, stanzas, blocks);
      const std::string canonical = usfm_marker(std::string(style));
      // The plain paragraph is stored without a wrapper; the other block styles carry their marker
      // in a '_' sim.
      if (canonical == "p") {
        blocks.emplace_back(ParagraphBlock{std::move(content->inlines)});
      } else if (canonical == "usfm" || canonical == "ide" || canonical == "rem" || canonical == "sts") {
        // dropped with its content
      } else if (usx_block_style(canonical)) {
        blocks.emplace_back(ParagraphBlock{{endo_char_sim('_', std::move(content->inlines), {canonical})}});
      } else {
        return fail(usx_error("unsupported para style `" + clip_quoted(canonical) + "`"));
      }
    } else {
      return fail(usx_unexpected(tokens, i, " at book level"));
    }
  }
  flush_poetry(stanza, stanzas, blocks);
  // Checked only once all tokens are read. When a sink takes children, a set code also means a
  // book is open, so the close() below has its matching open().
  if (!code) return fail(usx_error("missing <book code>"));
  if (by_child) {
    hand_children();
    sink->close();
    return {};
  }
  books.push_back(book_block(std::move(*code), std::move(blocks)));
  hand_blocks(books, sink, handed);
  return {};
}

}  // namespace

// Without a sink the books pile up in `books`; if reading fails, those already read are dropped
// and only the error is returned.
Result<Document> import_usx(std::string_view text) {
  Blocks books;
  if (auto r = usx_books(text, books, nullptr); !r) return fail(std::move(r.error()));
  return Document{"pe-usfm", std::move(books), std::nullopt};
}

// begin() comes before any reading, so a sink has been started, and may already hold content, when
// an error is returned. `books` stays empty if the sink takes children.
Result<void> import_usx(std::string_view text, parser::BlockSink& sink) {
  sink.begin("pe-usfm", std::nullopt);
  Blocks books;
  return usx_books(text, books, &sink);
}

}  // namespace vesko::pelta::endo
