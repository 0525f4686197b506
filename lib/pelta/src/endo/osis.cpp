// OSIS into pe-usfm over the XML token scanner. Book divisions (by their
// osisID) hold the blocks; other divisions are transparent. Chapters and
// verses may be milestones (sID/eID) or containers; consecutive verses at
// block level gather into one paragraph. Line groups become poetry, and the
// inline reader maps the OSIS elements onto USFM character markers.

#include <utility>

#include "pelta/src/builders.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/scripture.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/src/endo/shared.hpp"
#include "pelta/src/endo/xml.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

namespace {

// Starts the messages built by osis_error, and is also passed to nesting_error so that depth
// errors carry the same prefix.
constexpr std::string_view kOsisPrefix = "osis import: ";

Error osis_error(std::string_view message) {
  std::string text(kOsisPrefix);
  text += message;
  return Error::of(ErrorKind::MissingResource, std::move(text));
}

// `where` is appended as it stands, so callers pass it with its own leading space, as in " in an
// lg".
Error osis_unexpected(const XmlTokens& tokens, std::size_t i, std::string_view where) {
  return osis_error("unexpected " + shown_token(tokens, i) + std::string(where));
}

// What an inline reader hands back: the content, and in `next` the index just past the end tag it
// consumed. Callers continue from `next`.
struct OsisRun {
  Inlines inlines;
  std::size_t next = 0;
};

// Tells callers that the next piece of content needs a separating space, so that it does not run
// into the marker or number before it.
bool osis_ends_in_mono(const Inlines& list) { return !list.empty() && list.back().get<MonoInline>() != nullptr; }

// Entities are decoded first, so the collapse also covers whatever whitespace they stood for.
std::string osis_text(std::string_view raw) { return collapse_whitespace(decode_entities(raw)); }

// The "n" attribute, else the last dot-separated piece of osisID, else of sID.
std::optional<std::string> osis_number(std::span<const XmlAttr> attrs) {
  // An explicit n wins and is taken whole. Without it, osisID "Gen.1.3" gives "3", and an ID with
  // no dot is returned unchanged.
  if (auto n = scripture_attr(attrs, "n")) return std::string(*n);
  for (std::string_view name : {"osisid", "sid"}) {
    if (auto v = scripture_attr(attrs, name)) {
      const std::size_t dot = v->rfind('.');
      return std::string(dot == std::string_view::npos ? *v : v->substr(dot + 1));
    }
  }
  return std::nullopt;
}

// Declared ahead because osis_inlines and osis_note call each other.
Result<OsisRun> osis_note(const XmlTokens& tokens, std::size_t start, bool cross_reference);

// Reads from just after a start tag to the end tag named `closing`. Child elements other than
// notes and verses are read by a recursive call that consumes their end tags, so a nested element
// of the same name cannot end the outer one early.
Result<OsisRun> osis_inlines(const XmlTokens& tokens, std::size_t start, std::string_view closing) {
  Nesting level;
  // Each recursive reader enters a level before doing any work, so input nested too deeply ends in
  // an error instead of ever deeper recursion.
  if (!level.entered()) return fail(nesting_error(ErrorKind::MissingResource, kOsisPrefix));
  Inlines out;
  std::size_t i = start;
  while (i < tokens.size()) {
    const XmlToken& t = tokens[i];
    const auto attrs = tokens.attrs(i);
    if (t.is_close()) {
      // Tested before the verse case below: when the caller is reading a container verse, this end
      // tag has to finish the call, not be skipped.
      if (t.name == closing) return OsisRun{std::move(out), i + 1};
      // A verse opened inside other content was reduced to its number and its text read at this
      // level, so its end tag has nothing left to close.
      if (t.name == "verse") {
        ++i;
        continue;
      }
      return fail(osis_error("unmatched </" + clip_quoted(t.name) + ">"));
    }
    if (t.is_text()) {
      std::string text = osis_text(t.text());
      // The empty test guards text[0]. Text that already begins with a space gets no second one.
      if (osis_ends_in_mono(out) && (text.empty() || text[0] != ' ')) out.emplace_back(TextInline{" "});
      out.emplace_back(TextInline{std::move(text)});
      ++i;
      continue;
    }
    if (t.name == "note") {
      // An empty note yields no inline at all, even if it has attributes.
      if (t.self_closing) {
        ++i;
        continue;
      }
      // Both sides are optionals, so a note without a type compares unequal and becomes an
      // ordinary footnote, "f".
      const bool cross = scripture_attr(attrs, "type") == std::optional<std::string_view>("crossReference");
      auto body = osis_note(tokens, i + 1, cross);
      if (!body) return fail(std::move(body.error()));
      i = body->next;
      // Trimming comes before the insertion, so it works on the edges of the note's own text and
      // the reference marker then stands first.
      trim_inlines(body->inlines);
      if (auto ref = scripture_attr(attrs, "osisref")) body->inlines.insert(body->inlines.begin(), mono("?>", *ref));
      out.push_back(endo_char_sim('^', std::move(body->inlines), {cross ? "x" : "f"}));
      continue;
    }
    if (t.name == "verse") {
      // An eID marks the end of a verse and adds nothing. A start without a usable number adds no
      // marker either, but the text after it is still kept.
      if (!scripture_attr(attrs, "eid")) {
        if (auto n = osis_number(attrs)) push_verse(out, std::move(*n));
      }
      ++i;
      continue;
    }
    if (t.self_closing) {
      // These may stand empty and are dropped. Empty notes and verses were dealt with above, so
      // another empty element, such as a bare w, is an error.
      if (t.name == "q" || t.name == "lb" || t.name == "milestone") {
        ++i;
        continue;
      }
      return fail(osis_error("unexpected <" + clip_quoted(t.name) + "/> in inline content"));
    }
    // The recursive call fills a list of its own and cannot see that `out` ends in a marker, so
    // the space has to be added here.
    if (osis_ends_in_mono(out)) out.emplace_back(TextInline{" "});
    auto inner = osis_inlines(tokens, i + 1, t.name);
    if (!inner) return fail(std::move(inner.error()));
    i = inner->next;
    Inlines content = std::move(inner->inlines);
    // Splices the child's content in without a span, for elements that have no marker of their
    // own. It moves the items out, so it can run once per element.
    auto append = [&] {
      for (Inline& x : content) out.push_back(std::move(x));
    };
    const std::string_view name = t.name;
    const auto type = scripture_attr(attrs, "type");
    if (name == "a" || name == "w" || name == "rdg" || name == "catchWord") {
      append();
    } else if (name == "q") {
      // With a who attribute the speaker goes first in the span, ahead of the trimmed words. The
      // value must be exactly "Jesus" to give "wj"; another speaker gives "said". A q without who
      // leaves just its content.
      if (auto who = scripture_attr(attrs, "who")) {
        trim_inlines(content);
        content.insert(content.begin(), mono("?:", *who));
        push_span(out, *who == "Jesus" ? "wj" : "said", std::move(content));
      } else {
        append();
      }
    } else if (name == "hi") {
      const std::string_view ty = type.value_or("");
      // A missing or unlisted type falls through to "em", so highlighted text keeps some emphasis.
      push_span(out,
                ty == "italic"       ? "it"
                : ty == "bold"       ? "bd"
                : ty == "small-caps" ? "sc"
                : ty == "normal"     ? "no"
                                     : "em",
                std::move(content));
    } else if (name == "seg") {
      const std::string_view ty = type.value_or("");
      if (ty.empty()) {
        append();
      } else {
        // A type outside the three listed becomes the marker name itself: type "x-foo" gives a
        // span "x-foo". The std::string in the last arm makes the whole conditional a string.
        push_span(out,
                  ty == "selah"       ? "qs"
                  : ty == "keyword"   ? "k"
                  : ty == "otPassage" ? "qt"
                                      : std::string(ty),
                  std::move(content));
      }
    } else if (name == "name") {
      if (type == std::optional<std::string_view>("x-workTitle")) {
        push_span(out, "bk", std::move(content));
      } else {
        append();
      }
    } else if (name == "signed") {
      push_span(out, "sig", std::move(content));
    } else if (name == "foreign") {
      push_span(out, "tl", std::move(content));
    } else if (name == "reference") {
      // Without osisRef there is no target to record, so the words are kept as plain content. A
      // reference directly inside a note does not come here; osis_note turns it into the note's
      // origin.
      if (auto ref = scripture_attr(attrs, "osisref")) {
        trim_inlines(content);
        content.insert(content.begin(), mono("?>", *ref));
        push_span(out, "ref", std::move(content));
      } else {
        append();
      }
    } else if (name == "divineName") {
      push_span(out, "nd", std::move(content));
    } else if (name == "transChange") {
      push_span(out, "add", std::move(content));
    } else {
      // Reached after the element's content has been read, so an error inside an unsupported
      // element is reported ahead of this one.
      return fail(osis_error("unsupported inline element <" + clip_quoted(name) + ">"));
    }
  }
  return fail(osis_error("unterminated <" + clip_quoted(closing) + ">"));
}

// Reads a note's body after its start tag. A reference that is a direct child becomes the origin,
// "xo" or "fr"; one nested deeper goes through osis_inlines and becomes "ref". Other direct
// children add their content without a span for their own tag.
Result<OsisRun> osis_note(const XmlTokens& tokens, std::size_t start, bool cross_reference) {
  Nesting level;
  if (!level.entered()) return fail(nesting_error(ErrorKind::MissingResource, kOsisPrefix));
  Inlines out;
  std::size_t i = start;
  while (i < tokens.size()) {
    const XmlToken& t = tokens[i];
    if (t.is_close()) {
      if (t.name == "note") return OsisRun{std::move(out), i + 1};
      return fail(osis_error("unmatched </" + clip_quoted(t.name) + "> in a note"));
    }
    if (t.is_text()) {
      out.emplace_back(TextInline{osis_text(t.text())});
      ++i;
      continue;
    }
    if (t.self_closing) {
      ++i;
      continue;
    }
    auto inner = osis_inlines(tokens, i + 1, t.name);
    if (!inner) return fail(std::move(inner.error()));
    if (t.name == "reference") {
      trim_inlines(inner->inlines);
      if (auto ref = scripture_attr(tokens.attrs(i), "osisref")) {
        inner->inlines.insert(inner->inlines.begin(), mono("?>", *ref));
      }
      out.push_back(endo_char_sim(',', std::move(inner->inlines), {cross_reference ? "xo" : "fr"}));
    } else {
      for (Inline& x : inner->inlines) out.push_back(std::move(x));
    }
    // Advanced last, because the attribute lookup above still needs `i` at the child's start tag.
    i = inner->next;
  }
  return fail(osis_error("unterminated <note>"));
}

// The strophes of one line group, nested groups included, with the index just past its closing
// tag.
struct OsisStrophes {
  std::vector<Strophe> strophes;
  std::size_t next = 0;
};

// Flattens nested groups in reading order. A group with two lines, an inner group of one line and
// then one more line gives three strophes, of two, one and one lines.
Result<OsisStrophes> osis_line_group(const XmlTokens& tokens, std::size_t start) {
  Nesting level;
  if (!level.entered()) return fail(nesting_error(ErrorKind::MissingResource, kOsisPrefix));
  OsisStrophes result;
  Strophe current;
  // Does nothing when no line is pending, so empty strophes are not stored. The clear after the
  // move puts `current` back into a known empty state for the next lines.
  auto close_strophe = [&] {
    if (!current.empty()) {
      result.strophes.push_back(std::move(current));
      current.clear();
    }
  };
  std::size_t i = start;
  while (i < tokens.size()) {
    const XmlToken& t = tokens[i];
    if (t.is_text() && trim(t.text()).empty()) {
      ++i;
    } else if (t.is_open("l")) {
      if (t.self_closing) {
        ++i;
        continue;
      }
      // The level is appended unchecked to "q": level "2" gives "q2", and a line without a level
      // gives "q1".
      std::string level_name = "q";
      level_name += scripture_attr(tokens.attrs(i), "level").value_or("1");
      auto line = osis_inlines(tokens, i + 1, "l");
      if (!line) return fail(std::move(line.error()));
      i = line->next;
      Inlines phrase;
      push_span(phrase, std::move(level_name), std::move(line->inlines));
      current.push_back(std::move(phrase));
    } else if (t.is_open("lg")) {
      if (t.self_closing) {
        ++i;
        continue;
      }
      // Lines read so far must be stored before the inner group's strophes, or they would come out
      // after them.
      close_strophe();
      auto nested = osis_line_group(tokens, i + 1);
      if (!nested) return fail(std::move(nested.error()));
      for (Strophe& s : nested->strophes) result.strophes.push_back(std::move(s));
      i = nested->next;
    } else if (t.is_close("lg")) {
      close_strophe();
      result.next = i + 1;
      return result;
    } else {
      return fail(osis_unexpected(tokens, i, " in an lg"));
    }
  }
  return fail(osis_error("unterminated <lg>"));
}

// An absent or unlisted type counts as a section heading, "s1". The views returned point to string
// literals, so they stay valid after the call.
std::string_view osis_title_genos(std::optional<std::string_view> type) {
  static constexpr std::pair<std::string_view, std::string_view> kTitles[] = {
      {"main", "mt1"},       {"psalm", "d"},       {"scope", "mr"},        {"parallel", "r"},
      {"acrostic", "qa"},    {"runningHead", "h"}, {"chapterLabel", "cl"},
  };
  if (type) {
    for (const auto& [t, g] : kTitles) {
      if (t == *type) return g;
    }
  }
  return "s1";
}

// Wraps the content in a paragraph holding a single inline, with `genos` as its class. Titles,
// speakers and the short title share this form.
Block osis_line_block(std::string genos, Inlines content) {
  return ParagraphBlock{{endo_char_sim('_', std::move(content), {std::move(genos)})}};
}

// Collects the blocks of one book. An object serves for one read, since reaching the closing div
// moves the code and blocks out or hands the blocks to the sink. The token list is held by
// reference and must outlive the object.
class OsisBook {
 public:
  // With `sink`, which takes the book a child at a time, the blocks go to
  // it as they are read, the last kept back while a line group may still
  // join it.
  OsisBook(const XmlTokens& tokens, std::string code, parser::BlockSink* sink = nullptr)
      : tokens_(tokens), code_(std::move(code)), sink_(sink) {}

  // Reads from just after the book's start tag to its closing div; gives the
  // book block and the index after that tag.
  Result<std::pair<Block, std::size_t>> read(std::size_t start) {
    std::size_t i = start;
    // Counts open inner divisions, so that the end of a section is not taken for the end of the
    // book.
    unsigned divs = 0;
    while (i < tokens_.size()) {
      // Runs at the start of each turn, after the previous token may have added blocks. Keeping
      // one back leaves the latest block in reach of the line group case below.
      if (sink_ != nullptr) hand_children(1);
      const XmlToken& t = tokens_[i];
      const auto attrs = tokens_.attrs(i);
      if (t.is_close()) {
        if (t.name == "div") {
          if (divs == 0 && sink_ != nullptr) {
            // Nothing can join the last block any more, so it goes out too. The block returned
            // here is a placeholder that osis_books ignores when feeding children.
            hand_children(0);
            return std::pair{Block(ParagraphBlock{}), i + 1};
          }
          if (divs == 0) return std::pair{book_block(std::move(code_), std::move(blocks_)), i + 1};
          --divs;
        } else if (t.name != "chapter") {
          return fail(osis_unexpected(tokens_, i, " at block level"));
        }
        ++i;
        continue;
      }
      if (t.is_text()) {
        const std::string_view trimmed = trim(t.text());
        if (!trimmed.empty()) return fail(osis_error("bare text at block level: `" + clip_quoted(trimmed) + "`"));
        ++i;
        continue;
      }
      const std::string_view name = t.name;
      if (name == "div") {
        if (!t.self_closing) ++divs;
        ++i;
      } else if (name == "p") {
        if (t.self_closing) {
          ++i;
          continue;
        }
        auto content = osis_inlines(tokens_, i + 1, "p");
        if (!content) return fail(std::move(content.error()));
        i = content->next;
        trim_inlines(content->inlines);
        // A paragraph that trims down to nothing leaves no block.
        if (!content->inlines.empty()) blocks_.emplace_back(ParagraphBlock{std::move(content->inlines)});
      } else if (name == "lg") {
        if (t.self_closing) {
          ++i;
          continue;
        }
        auto group = osis_line_group(tokens_, i + 1);
        if (!group) return fail(std::move(group.error()));
        i = group->next;
        // Without this, a group with no lines would add a poetry block with no strophes.
        if (group->strophes.empty()) continue;
        // Joins this group to the poetry before it. Tokens that add no block, such as division
        // tags or lb, do not break the join, while a chapter number does. The pointer is used
        // before blocks_ can grow, which might invalidate it.
        StichoiBlock* last = blocks_.empty() ? nullptr : blocks_.back().get<StichoiBlock>();
        if (last != nullptr) {
          for (Strophe& s : group->strophes) last->strophes.push_back(std::move(s));
        } else {
          StichoiBlock poetry;
          poetry.symbol = "~";
          poetry.strophes = std::move(group->strophes);
          blocks_.emplace_back(std::move(poetry));
        }
      } else if (name == "title" || name == "speaker") {
        const bool title = name == "title";
        const auto type = scripture_attr(attrs, "type");
        const std::string genos(title ? osis_title_genos(type) : "sp");
        // A main title with a short form yields two lines: the "h" line first, then the "mt1"
        // line.
        if (title && genos == "mt1") {
          if (auto short_title = scripture_attr(attrs, "short")) {
            blocks_.push_back(osis_line_block("h", {TextInline{std::string(*short_title)}}));
          }
        }
        // Unlike an empty p, an empty title or speaker still yields its line, with no content.
        Inlines content;
        if (t.self_closing) {
          ++i;
        } else {
          auto read = osis_inlines(tokens_, i + 1, name);
          if (!read) return fail(std::move(read.error()));
          i = read->next;
          content = std::move(read->inlines);
          trim_inlines(content);
        }
        blocks_.push_back(osis_line_block(genos, std::move(content)));
      } else if (name == "chapter") {
        // Start milestones and containers alike become a paragraph holding just the number: osisID
        // "Gen.2" gives "2". End milestones, and chapters with no number to be found, add nothing.
        if (!scripture_attr(attrs, "eid")) {
          if (auto n = osis_number(attrs)) {
            blocks_.emplace_back(ParagraphBlock{{MonoInline{"##", std::move(*n), {}, std::nullopt}}});
          }
        }
        ++i;
      } else if (name == "verse") {
        // The token here is a verse start, which verse_run always consumes, so the loop makes
        // progress even if no paragraph results.
        auto next = verse_run(i);
        if (!next) return fail(std::move(next.error()));
        i = *next;
      } else if ((name == "q" && t.self_closing) || name == "lb" || name == "milestone") {
        // Written with a separate end tag, lb and milestone are skipped along with whatever they
        // enclose. An open q does not get this far and is refused below.
        if (t.self_closing) {
          ++i;
        } else {
          auto next = find_close(tokens_, i + 1, name);
          if (!next) return fail(std::move(next.error()));
          i = *next;
        }
      } else {
        return fail(osis_unexpected(tokens_, i, " at block level"));
      }
    }
    return fail(osis_error("unterminated <div>"));
  }

 private:
  // Consecutive verses and text runs from `i` as one paragraph; gives the
  // index of the first token that ends the run.
  Result<std::size_t> verse_run(std::size_t i) {
    Inlines out;
    while (i < tokens_.size()) {
      const XmlToken& t = tokens_[i];
      if (t.is_text()) {
        // Whitespace between verses adds nothing, but does not end the run either.
        if (!trim(t.text()).empty()) {
          std::string text = osis_text(t.text());
          if (osis_ends_in_mono(out) && text[0] != ' ') out.emplace_back(TextInline{" "});
          out.emplace_back(TextInline{std::move(text)});
        }
        ++i;
        continue;
      }
      // Other elements and stray end tags end the run and are left for read to handle.
      if (!t.is_open("verse")) break;
      const auto attrs = tokens_.attrs(i);
      if (!scripture_attr(attrs, "eid")) {
        if (auto n = osis_number(attrs)) push_verse(out, std::move(*n));
      }
      if (t.self_closing) {
        ++i;
        continue;
      }
      auto content = osis_inlines(tokens_, i + 1, "verse");
      if (!content) return fail(std::move(content.error()));
      i = content->next;
      // The verse's content was read into a fresh list, where the number pushed above is not
      // visible, so the separating space is decided here by looking at the first inline.
      if (osis_ends_in_mono(out) && !content->inlines.empty()) {
        const auto* first = content->inlines.front().get<TextInline>();
        if (first != nullptr && (first->text.empty() || first->text[0] != ' ')) out.emplace_back(TextInline{" "});
      }
      for (Inline& x : content->inlines) out.push_back(std::move(x));
    }
    trim_inlines(out);
    // A run made up of end milestones alone leaves no paragraph.
    if (!out.empty()) blocks_.emplace_back(ParagraphBlock{std::move(out)});
    return i;
  }

  // All but the last `keep` blocks read go on to the sink.
  void hand_children(std::size_t keep) {
    // Also keeps the unsigned subtraction below from wrapping. With three blocks and `keep` 1, the
    // first two go out in order and the third moves to the front. Callers check that sink_ is set.
    if (blocks_.size() <= keep) return;
    const std::size_t n = blocks_.size() - keep;
    for (std::size_t k = 0; k < n; ++k) sink_->child(std::move(blocks_[k]));
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(n));
  }

  const XmlTokens& tokens_;
  std::string code_;
  // Null when the book is to be returned whole by read.
  parser::BlockSink* sink_;
  Blocks blocks_;
};

}  // namespace

namespace {

// The books of an OSIS text into `books`, or to `sink` as each is read when
// there is one.
Result<void> osis_books(std::string_view text, Blocks& books, parser::BlockSink* sink) {
  auto scanned = tokenize_xml(text);
  if (!scanned) return fail(std::move(scanned.error()));
  // Done before the loop, which compares names without a prefix, such as "div".
  local_names_in(*scanned, "http://www.bibletechnologies.net/2003/OSIS/namespace");
  const XmlTokens& tokens = *scanned;
  // Counts books that have gone to the sink, so that the check at the end does not mistake an
  // emptied `books` for a text without books.
  std::size_t handed = 0;
  std::size_t i = 0;
  while (i < tokens.size()) {
    const XmlToken& t = tokens[i];
    if (t.is_close()) {
      // A book's own closing div is consumed by OsisBook::read, so a div ending here belongs to a
      // surrounding division.
      if (t.name != "div" && t.name != "osis" && t.name != "osisText") {
        return fail(osis_unexpected(tokens, i, " at document level"));
      }
      ++i;
      continue;
    }
    if (t.is_text()) {
      if (!trim(t.text()).empty()) return fail(osis_unexpected(tokens, i, " at document level"));
      ++i;
      continue;
    }
    const std::string_view name = t.name;
    const auto attrs = tokens.attrs(i);
    if (name == "osis" || name == "osisText") {
      ++i;
    } else if (name == "header" || name == "title") {
      if (t.self_closing) {
        ++i;
      } else {
        // The element is passed over as a whole, so nothing inside a header or title is looked at.
        auto next = find_close(tokens, i + 1, name);
        if (!next) return fail(std::move(next.error()));
        i = *next;
      }
    } else if (name == "div") {
      // Just the tag is skipped, not the content, so books inside a grouping division are still
      // found.
      if (scripture_attr(attrs, "type") != std::optional<std::string_view>("book")) {
        ++i;
        continue;
      }
      auto id = scripture_attr(attrs, "osisid");
      if (!id) return fail(osis_missing_book_id());
      // A sink that takes a book a child at a time gets its paragraphs as
      // they are read.
      const bool by_child = sink != nullptr && sink->takes_children();
      std::string code = lower_unicode(*id);
      // Opens with an empty book that the children then fill. The code is copied here because the
      // next statement moves it away.
      if (by_child) sink->open(book_block(code, {}));
      OsisBook book(tokens, std::move(code), by_child ? sink : nullptr);
      auto read = book.read(i + 1);
      if (!read) return fail(std::move(read.error()));
      if (by_child) {
        sink->close();
        ++handed;
      } else {
        // Without child-wise delivery the finished book goes through the list, and hand_blocks
        // gets the sink and the count.
        books.push_back(std::move(read->first));
        hand_blocks(books, sink, handed);
      }
      i = read->second;
      // A book is read whole; nothing after looks back into it.
      if (sink != nullptr) scanned->release_before(i);
    } else {
      return fail(osis_unexpected(tokens, i, " at document level"));
    }
  }
  // A well-formed text that has a header but no book division ends here as an error.
  if (handed + books.size() == 0) return fail(osis_error("no book div found"));
  return {};
}

}  // namespace

// Passes no sink, so the books gather in the list and become the document's blocks.
Result<Document> import_osis(std::string_view text) {
  Blocks books;
  if (auto r = osis_books(text, books, nullptr); !r) return fail(std::move(r.error()));
  return Document{"pe-usfm", std::move(books), std::nullopt};
}

Result<void> import_osis(std::string_view text, parser::BlockSink& sink) {
  // Called before the text is scanned, so the sink has already been started when a malformed text
  // gives an error.
  sink.begin("pe-usfm", std::nullopt);
  Blocks books;
  return osis_books(text, books, &sink);
}

}  // namespace vesko::pelta::endo
