// USFM into pe-usfm. Physical lines join into logical lines while a note is
// open; each logical line is a marker line or a text line, read against the
// open paragraph and poetry state. Inside a line, character markers, notes
// and mid-line verses are read by the inline reader.
//
// A character marker with no closing form covers the rest of its text. The
// inline reader keeps those as a stack of open spans instead of recursing on
// a copy of the rest, so a line of many unclosed markers is read in one pass;
// each open span still counts one level of nesting, as a closed span's
// recursive read does.

#include <array>
#include <memory>
#include <utility>

#include "encoding/utf8.hpp"
#include "pelta/src/builders.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/scripture.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/src/endo/shared.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

namespace {

constexpr std::string_view kUsfmPrefix = "usfm import: ";

bool usfm_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The byte offset of the first White_Space character and its length, or
// npos.
std::pair<std::size_t, std::size_t> usfm_first_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::next(s, i);
    if (is_white_space(c)) return {at, i - at};
  }
  return {std::string_view::npos, 0};
}

// The text up to the first white space, and what follows that space.
std::pair<std::string_view, std::string_view> usfm_split_word(std::string_view s) {
  const auto [at, len] = usfm_first_space(s);
  if (at == std::string_view::npos) return {s, {}};
  return {s.substr(0, at), s.substr(at + len)};
}

constexpr std::array<std::string_view, 39> kTypedMarkers = {
    "m",   "mi",  "pi1", "pi2", "pi3", "pc",   "nb",   "po",   "ip",   "li1",  "tr",  "th1", "th2",
    "th3", "tc1", "tc2", "tc3", "thr1", "thr2", "thr3", "tcr1", "tcr2", "tcr3", "li2", "li3", "li4",
    "ili1", "ili2", "lh", "lf", "pm",  "pmo",  "pmc",  "pmr",  "pr",   "cls",  "ph1", "ph2", "ipi"};
constexpr std::array<std::string_view, 26> kOneLineMarkers = {
    "h",   "r",   "d",   "mr",  "s1",  "s2",   "s3",   "sp",   "qa",   "cl",   "cp",   "mt1",  "mt2",
    "mt3", "ms1", "ms2", "is1", "lit", "io1", "io2", "toc1", "toc2", "toc3", "imt1", "imt2", "imt3"};
constexpr std::array<std::string_view, 8> kIgnoredLines = {"im", "ie", "ib", "ide", "sts", "rem", "iex", "usfm"};
constexpr std::array<std::string_view, 11> kNoteParts = {"fr", "ft", "fk", "fq", "fqa", "fl",
                                                         "xo", "xt", "xta", "xq", "xk"};

template <std::size_t N>
bool usfm_listed(const std::array<std::string_view, N>& list, std::string_view name) {
  for (std::string_view x : list) {
    if (x == name) return true;
  }
  return false;
}

// The poetry level a marker names: "q" as "q1", "qm" as "qm1".
std::optional<std::string> usfm_poetry_level(std::string_view name) {
  if (name == "q") return std::string("q1");
  if (name == "qm") return std::string("qm1");
  if (name.size() == 2 && name[0] == 'q' && name[1] >= '0' && name[1] <= '9') return std::string(name);
  if (name == "qr" || name == "qc" || name == "qm1" || name == "qm2" || name == "qm3") return std::string(name);
  return std::nullopt;
}

Inline usfm_phrase(std::string genos, Inlines content) { return endo_char_sim(',', std::move(content), {std::move(genos)}); }

void usfm_drop_trailing_blanks(Inlines& inlines) {
  while (!inlines.empty()) {
    const auto* t = inlines.back().get<TextInline>();
    if (t == nullptr || !trim(t->text).empty()) break;
    inlines.pop_back();
  }
}

// A marker read at a backslash: the nested form, its name and where its
// region begins (after one skipped space).
struct UsfmMarker {
  bool nested = false;
  std::string_view name;
  std::size_t region = 0;
};

UsfmMarker read_usfm_marker(std::string_view text, std::size_t backslash) {
  UsfmMarker m;
  std::size_t j = backslash + 1;
  if (j < text.size() && text[j] == '+') {
    m.nested = true;
    ++j;
  }
  const std::size_t start = j;
  while (j < text.size() && usfm_alnum(text[j])) ++j;
  m.name = text.substr(start, j - start);
  if (j < text.size() && text[j] == ' ') ++j;
  m.region = j;
  return m;
}

// Where the marker's content ends in the region, and where its closing form
// ends; none when neither closing form occurs.
std::optional<std::pair<std::size_t, std::size_t>> usfm_closing(std::string_view region, const UsfmMarker& m) {
  std::string form = "\\+";
  form += m.name;
  form += '*';
  if (m.nested) {
    if (const std::size_t at = region.find(form); at != std::string_view::npos) return std::pair{at, at + form.size()};
  }
  form.erase(1, 1);
  if (const std::size_t at = region.find(form); at != std::string_view::npos) return std::pair{at, at + form.size()};
  return std::nullopt;
}

Result<Inlines> parse_usfm_note(std::string_view body);

// A note's caller mark (a first character followed by white space) dropped.
std::string_view usfm_drop_caller(std::string_view content) {
  if (content.empty() || content[0] == '\\') return content;
  std::size_t i = 0;
  utf8::next(content, i);
  if (i >= content.size()) return content;
  std::size_t k = i;
  if (!is_white_space(utf8::next(content, k))) return content;
  return trim_start(content.substr(i));
}

Inline usfm_jesus_prosopon() { return mono("?:", "Jesus"); }

}  // namespace

Result<Inlines> parse_usfm_inlines(std::string_view text) {
  Nesting level;
  if (!level.entered()) return fail(nesting_error(ErrorKind::MissingResource, kUsfmPrefix));
  // Spans without a closing form, outermost first: the list they were opened
  // in and their genos; each holds one level of the nesting guard.
  struct OpenSpan {
    Inlines outer;
    std::string genos;
    bool jesus = false;
  };
  std::vector<OpenSpan> open;
  std::vector<std::unique_ptr<Nesting>> open_levels;  // empty: no allocation
  Inlines out;
  std::string buffer;
  auto write_buffer = [&] {
    if (!buffer.empty()) out.emplace_back(TextInline{std::move(buffer)});
    buffer.clear();
  };
  std::size_t i = 0;
  for (;;) {
    const std::size_t bs = text.find('\\', i);
    if (bs == std::string_view::npos) {
      buffer.append(text.substr(i));
      write_buffer();
      break;
    }
    buffer.append(text.substr(i, bs - i));
    const UsfmMarker m = read_usfm_marker(text, bs);
    if (m.name.empty()) return fail(usfm_error("unexpected inline marker \\"));
    const std::string_view region = text.substr(m.region);
    if (m.name == "v") {
      const auto [number, after] = usfm_split_word(region);
      buffer.resize(trim_end(buffer).size());
      write_buffer();
      if (!out.empty()) out.emplace_back(TextInline{" "});
      out.emplace_back(MonoInline{"|", std::string(number), {}, std::nullopt});
      out.emplace_back(TextInline{" "});
      const std::string_view rest = trim_start(after);
      i = rest.empty() ? text.size() : static_cast<std::size_t>(rest.data() - text.data());
      continue;
    }
    const auto closing = usfm_closing(region, m);
    const bool note = m.name == "f" || m.name == "x" || m.name == "fe";
    if (!closing && note) return fail(usfm_error("unterminated \\" + std::string(m.name)));
    const std::string_view content = closing ? region.substr(0, closing->first) : region;
    const std::size_t next = closing ? m.region + closing->second : text.size();
    write_buffer();
    const std::string name(m.name);
    if (note) {
      auto body = parse_usfm_note(usfm_drop_caller(trim(content)));
      if (!body) return fail(std::move(body.error()));
      out.emplace_back(endo_char_sim('^', std::move(*body), {name}));
      i = next;
      continue;
    }
    if (name == "va" || name == "ca" || name == "vp") {
      i = next;
      continue;
    }
    if (name == "w" || name == "wh" || name == "wg" || name == "wa" || name == "rb") {
      const std::string_view cut = content.substr(0, content.find('|'));
      if (cut.find('\\') == std::string_view::npos) {
        buffer.append(cut);
        i = next;
      } else if (closing) {
        auto inner = parse_usfm_inlines(cut);
        if (!inner) return fail(std::move(inner.error()));
        for (Inline& x : *inner) out.push_back(std::move(x));
        i = next;
      } else {
        // The cut content is the rest of the text: read on in this list.
        text = cut;
        i = 0;
      }
      continue;
    }
    const bool jesus = name == "wj";
    if (closing) {
      auto inner = parse_usfm_inlines(trim(content));
      if (!inner) return fail(std::move(inner.error()));
      if (jesus) inner->insert(inner->begin(), usfm_jesus_prosopon());
      out.push_back(usfm_phrase(name, std::move(*inner)));
      i = next;
      continue;
    }
    // No closing form: the span takes the rest of the text, read on as the
    // open span's own list.
    open_levels.push_back(std::make_unique<Nesting>());
    if (!open_levels.back()->entered()) return fail(nesting_error(ErrorKind::MissingResource, kUsfmPrefix));
    open.push_back(OpenSpan{std::move(out), name, jesus});
    out.clear();
    text = trim(content);
    i = 0;
  }
  while (!open.empty()) {
    OpenSpan span = std::move(open.back());
    open.pop_back();
    Inlines inner = std::exchange(out, std::move(span.outer));
    if (span.jesus) inner.insert(inner.begin(), usfm_jesus_prosopon());
    out.push_back(usfm_phrase(std::move(span.genos), std::move(inner)));
  }
  return out;
}

namespace {

Result<Inlines> parse_usfm_note(std::string_view body) {
  struct Part {
    std::string_view marker;
    std::string text;
  };
  std::vector<Part> parts(1);
  std::size_t i = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t bs = body.find('\\', i);
    if (bs == std::string_view::npos) break;
    const UsfmMarker m = read_usfm_marker(body, bs);
    if (m.name.empty()) return fail(usfm_error("unexpected inline marker \\"));
    if (usfm_listed(kNoteParts, m.name)) {
      parts.back().text.append(body.substr(from, bs - from));
      parts.push_back(Part{m.name, {}});
      i = from = m.region;
      continue;
    }
    const auto closing = usfm_closing(body.substr(m.region), m);
    if (!closing) return fail(usfm_error("unterminated \\" + std::string(m.name) + " in a note"));
    const std::size_t end = m.region + closing->second;
    parts.back().text.append(body.substr(from, end - from));
    i = from = end;
  }
  parts.back().text.append(body.substr(from));
  Inlines out;
  for (const Part& p : parts) {
    const std::string_view t = trim(p.text);
    if (t.empty()) continue;
    auto inner = parse_usfm_inlines(t);
    if (!inner) return fail(std::move(inner.error()));
    if (p.marker == "fr" || p.marker == "xo") {
      out.push_back(usfm_phrase(std::string(p.marker), std::move(*inner)));
      continue;
    }
    if (!out.empty()) out.emplace_back(TextInline{" "});
    for (Inline& x : *inner) out.push_back(std::move(x));
  }
  return out;
}

// The logical lines of a text, one at a time: a physical line read while a
// note is open joins the line before it, trimmed, after one space. No list
// of the lines is kept: a line is read when the one before it is done with.
class UsfmLines {
 public:
  explicit UsfmLines(std::string_view text) : text_(text) {}
  // The next logical line, valid until the next call; none at the end.
  std::optional<std::string_view> next() {
    if (at_ >= text_.size()) return std::nullopt;
    start_ = at_;
    const std::string_view line = physical();
    int depth = std::max(0, notes_opened(line));
    if (depth == 0 || at_ >= text_.size()) return line;
    joined_.assign(line);
    while (depth > 0 && at_ < text_.size()) {
      const std::string_view more = physical();
      joined_ += ' ';
      joined_ += trim(more);
      depth = std::max(0, depth + notes_opened(more));
    }
    return std::string_view(joined_);
  }
  // Where the line last given starts in the text.
  std::size_t start() const { return start_; }

 private:
  std::string_view physical() {
    const std::size_t lf = text_.find('\n', at_);
    std::string_view line = text_.substr(at_, lf == std::string_view::npos ? std::string_view::npos : lf - at_);
    at_ = lf == std::string_view::npos ? text_.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  // The notes and cross references a line opens, less those it closes.
  static int notes_opened(std::string_view line) {
    int count = 0;
    for (std::size_t k = line.find('\\'); k != std::string_view::npos; k = line.find('\\', k)) {
      std::size_t j = k + 1;
      while (j < line.size() && usfm_alnum(line[j])) ++j;
      const std::string_view name = line.substr(k + 1, j - k - 1);
      if (name == "f" || name == "x" || name == "fe") count += j < line.size() && line[j] == '*' ? -1 : 1;
      k = j;
    }
    return count;
  }

  std::string_view text_;
  std::size_t at_ = 0, start_ = 0;
  std::string joined_;
};

class UsfmReader {
 public:
  // Books go to `sink` as each is read when there is one, and `read_to`
  // is told where the text still to read starts once one has gone.
  explicit UsfmReader(parser::BlockSink* sink = nullptr, const std::function<void(std::size_t)>* read_to = nullptr)
      : sink_(sink), read_to_(read_to) {}

  Result<Document> run(std::string_view text) {
    if (auto r = read(text); !r) return fail(std::move(r.error()));
    return Document{"pe-usfm", std::move(books_), std::nullopt};
  }

  Result<void> read(std::string_view text) {
    UsfmLines logical(text);
    lines_ = &logical;
    while (const std::optional<std::string_view> raw = logical.next()) {
      const std::string_view line = trim_end(*raw);
      if (trim(line).empty()) continue;
      auto r = line.front() == '\\' ? marker_line(line) : text_line(line);
      if (!r) return fail(std::move(r.error()));
      if (by_child_) hand_children();
    }
    close_poetry();
    close_paragraph();
    if (!code_) return fail(usfm_error("missing \\id"));
    if (by_child_) {
      hand_children();
      sink_->close();
      return {};
    }
    books_.push_back(book_block(std::move(*code_), std::move(blocks_)));
    hand_blocks(books_, sink_, handed_);
    return {};
  }

 private:
  void close_poetry() { flush_poetry(stanza_, stanzas_, blocks_); }

  // The blocks read so far go on as children of the open book, for a sink
  // that takes a book a child at a time; those before the first book wait
  // to be its first.
  void hand_children() {
    if (!book_open_) return;
    for (Block& b : blocks_) sink_->child(std::move(b));
    blocks_.clear();
  }

  void close_paragraph() {
    if (paragraph_open_) {
      usfm_drop_trailing_blanks(paragraph_);
      if (!paragraph_.empty()) {
        if (marker_) {
          blocks_.emplace_back(ParagraphBlock{{endo_char_sim('_', std::move(paragraph_), {std::move(*marker_)})}});
        } else {
          blocks_.emplace_back(ParagraphBlock{std::move(paragraph_)});
        }
      }
    }
    paragraph_.clear();
    marker_.reset();
    paragraph_open_ = false;
  }

  void open_paragraph(std::optional<std::string> marker) {
    paragraph_open_ = true;
    marker_ = std::move(marker);
    paragraph_.clear();
  }

  bool poetry_open() const { return !stanza_.empty() || !stanzas_.empty(); }

  static bool lone_phrase(const Stichos& line) {
    return line.size() == 1 && line[0].get<EndoInline>() != nullptr && line[0].get<EndoInline>()->symbol == ",";
  }
  static EndoInline* empty_lone_phrase(Stichos& line) {
    if (!lone_phrase(line)) return nullptr;
    auto* e = line[0].get<EndoInline>();
    return e->grammata.empty() ? e : nullptr;
  }

  // The level of the line before a new one, "q1" when it has none.
  std::string previous_level() const {
    const Stichos* prev = nullptr;
    if (!stanza_.empty()) {
      prev = &stanza_.back();
    } else if (!stanzas_.empty() && !stanzas_.back().empty()) {
      prev = &stanzas_.back().back();
    }
    if (prev != nullptr && lone_phrase(*prev)) {
      const auto* e = (*prev)[0].get<EndoInline>();
      if (e->genoses.size() == 1 && e->genoses[0].starts_with("q")) return e->genoses[0];
    }
    return "q1";
  }

  static void append(Inlines& to, Inlines more) {
    for (Inline& x : more) to.push_back(std::move(x));
  }

  Result<void> marker_line(std::string_view line) {
    const auto [name, after] = usfm_split_word(line.substr(1));
    const std::string_view rest = trim(after);
    if (name == "id") {
      const std::string_view word = usfm_split_word(rest).first;
      if (word.empty()) return fail(usfm_missing_book_code());
      if (code_) {
        close_poetry();
        close_paragraph();
        if (by_child_) {
          hand_children();
          sink_->close();
          book_open_ = false;
        } else {
          books_.push_back(book_block(std::move(*code_), std::move(blocks_)));
          hand_blocks(books_, sink_, handed_);
          blocks_.clear();
        }
        // Nothing read holds a view of the text before this line.
        if (sink_ && read_to_ && *read_to_) (*read_to_)(lines_->start());
      }
      code_ = lower_unicode(word);
      if (by_child_) {
        sink_->open(book_block(*code_, {}));
        book_open_ = true;
        hand_children();
      }
      return {};
    }
    if (usfm_listed(kIgnoredLines, name)) return {};
    if (name == "v") return verse_line(rest);
    if (name == "p") {
      close_poetry();
      close_paragraph();
      open_paragraph(std::nullopt);
      return append_parsed(paragraph_, rest);
    }
    if (name == "c") {
      close_poetry();
      close_paragraph();
      const std::string_view number = usfm_split_word(rest).first;
      if (number.empty()) return fail(usfm_error("\\c without a chapter number"));
      blocks_.emplace_back(ParagraphBlock{{MonoInline{"##", std::string(number), {}, std::nullopt}}});
      return {};
    }
    const std::string canonical = usfm_marker(std::string(name));
    if (usfm_listed(kTypedMarkers, canonical)) {
      close_poetry();
      close_paragraph();
      open_paragraph(canonical);
      return append_parsed(paragraph_, rest);
    }
    if (name == "b") {
      if (!stanza_.empty()) {
        stanzas_.push_back(std::move(stanza_));
        stanza_.clear();
      } else if (stanzas_.empty()) {
        close_paragraph();
      }
      return {};
    }
    if (auto level = usfm_poetry_level(name)) {
      close_paragraph();
      auto content = parse_usfm_inlines(rest);
      if (!content) return fail(std::move(content.error()));
      usfm_drop_trailing_blanks(*content);
      stanza_.push_back(Stichos{usfm_phrase(std::move(*level), std::move(*content))});
      return {};
    }
    if (usfm_listed(kOneLineMarkers, canonical)) {
      close_poetry();
      close_paragraph();
      auto content = parse_usfm_inlines(rest);
      if (!content) return fail(std::move(content.error()));
      usfm_drop_trailing_blanks(*content);
      blocks_.emplace_back(ParagraphBlock{{endo_char_sim('_', std::move(*content), {canonical})}});
      return {};
    }
    return fail(usfm_error("unsupported marker \\" + clip_quoted(name)));
  }

  static Result<void> append_parsed(Inlines& to, std::string_view text) {
    auto content = parse_usfm_inlines(text);
    if (!content) return fail(std::move(content.error()));
    append(to, std::move(*content));
    return {};
  }

  Result<void> verse_line(std::string_view rest) {
    const auto [number, after] = usfm_split_word(rest);
    const std::string_view remainder = trim(after);
    Inlines content;
    content.emplace_back(MonoInline{"|", std::string(number), {}, std::nullopt});
    if (!remainder.empty()) {
      content.emplace_back(TextInline{" "});
      if (auto r = append_parsed(content, remainder); !r) return r;
    }
    if (poetry_open()) {
      if (!stanza_.empty()) {
        if (EndoInline* e = empty_lone_phrase(stanza_.back())) {
          e->grammata = std::move(content);
          return {};
        }
      }
      stanza_.push_back(Stichos{usfm_phrase(previous_level(), std::move(content))});
      return {};
    }
    if (!paragraph_open_) open_paragraph(std::nullopt);
    if (!paragraph_.empty()) paragraph_.emplace_back(TextInline{" "});
    append(paragraph_, std::move(content));
    return {};
  }

  Result<void> text_line(std::string_view line) {
    if (stanza_.empty() && !paragraph_open_) {
      return fail(usfm_error("stray text outside a paragraph: " + clip_quoted(line)));
    }
    auto content = parse_usfm_inlines(trim(line));
    if (!content) return fail(std::move(content.error()));
    if (!stanza_.empty()) {
      Stichos& last = stanza_.back();
      if (EndoInline* e = empty_lone_phrase(last)) {
        e->grammata = std::move(*content);
      } else {
        last.emplace_back(TextInline{" "});
        append(last, std::move(*content));
      }
      return {};
    }
    if (!paragraph_.empty()) paragraph_.emplace_back(TextInline{" "});
    append(paragraph_, std::move(*content));
    return {};
  }

  parser::BlockSink* sink_;
  const std::function<void(std::size_t)>* read_to_;
  bool by_child_ = sink_ != nullptr && sink_->takes_children();
  bool book_open_ = false;
  const UsfmLines* lines_ = nullptr;
  std::size_t handed_ = 0;
  Blocks books_;
  Blocks blocks_;
  std::optional<std::string> code_;
  bool paragraph_open_ = false;
  std::optional<std::string> marker_;
  Inlines paragraph_;
  Strophe stanza_;
  std::vector<Strophe> stanzas_;
};

}  // namespace

Result<Document> import_usfm(std::string_view text) { return UsfmReader().run(text); }

Result<void> import_usfm(std::string_view text, parser::BlockSink& sink,
                         const std::function<void(std::size_t)>& read_to) {
  sink.begin("pe-usfm", std::nullopt);
  return UsfmReader(&sink, &read_to).read(text);
}

}  // namespace vesko::pelta::endo
