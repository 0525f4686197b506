// The pelta document parser. Lines are views into the source; inline text is
// read as UTF-8 in place, by byte offset, with columns counted in characters
// only when an error reports one. Block and inline levels share one depth
// counter, so no input nests past the bound.

#include "pelta/src/parser/parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <filesystem>
#include <limits>

#include "encoding/utf8.hpp"
#include "pelta/src/text.hpp"
#include "platform/memory.hpp"

namespace vesko::pelta::parser {

namespace {

using dialektos::Dialektos;
using dialektos::LookupOutcome;
using dialektos::Presence;
using dialektos::Sim;

// The "no such line" answer of `next_closer`; no real line index can reach it.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// What may follow a closer: one `(onym)` first, then any number of `.genos`, kept in source order.
struct Suffix {
  Genoses genoses;
  std::optional<std::string> onym;
};

// Bytes in the sequence a lead byte opens; the parser's texts are well-formed.
std::size_t lead_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

// Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts once.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Restores a depth counter on every return.
class DepthGuard {
 public:
  // The count is raised before the caller tests it against kMaxNesting, so the level being entered
  // is included in the test.
  explicit DepthGuard(std::uint64_t& depth) : depth_(depth), saved_(depth) { ++depth_; }
  ~DepthGuard() { depth_ = saved_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  std::uint64_t& depth_;
  std::uint64_t saved_;
};

std::string nesting_message() { return fmt::format("nesting exceeds {} levels", kMaxNesting); }

// ---- Inline content --------------------------------------------------------

// What the inline parses of one document reuse: the buffer a run of text
// gathers in, and the sims the last few symbol runs named, with an endo's
// closer. A text names a handful of sims over and over, and each would
// otherwise cost a search of the dialektos and the closer's making.
struct Scratch {
  // One remembered lookup. `run` is the whole run of symbol characters after the sigil, not the
  // sim's own symbol, which may be only the front of it.
  struct Named {
    std::string run;
    const Sim* sim = nullptr;
    std::string close;  // the episim and the sigil, for an endo
  };
  std::string text;
  char sig = '@';
  // Entries are matched to their dialektos by address alone. A freed one could have its address
  // taken by another, which is why `forget` must be called when a dialektos may go.
  const Dialektos* dialektos = nullptr;
  std::array<Named, 8> named;
  std::size_t used = 0;
  std::size_t next = 0;

  // Entries hold a dialektos's sims, so they go when it may.
  void forget() {
    dialektos = nullptr;
    used = 0;
    next = 0;
  }
  // The entry returned lives in a slot that a later call may fill anew, so what is needed past a
  // nested parse must be copied out. A run that names no sim is not remembered.
  const Named* find(const Dialektos& d, std::string_view run) {
    if (&d != dialektos) {
      forget();
      dialektos = &d;
    }
    for (std::size_t k = 0; k < used; ++k) {
      if (named[k].run == run) return &named[k];
    }
    const Sim* sim = d.sim_by_symbol_prefix(run);
    if (sim == nullptr) return nullptr;
    Named& n = named[next];
    // Slots are filled in turn and the oldest goes first. After seven entries `next` and `used`
    // are both 7; the eighth wraps `next` to 0, which sets `used` to 8, and the ninth overwrites
    // slot 0.
    next = (next + 1) % named.size();
    used = std::max(used, next == 0 ? named.size() : next);
    n.run.assign(run);
    n.sim = sim;
    // The slot may have held an endo before; its closer must not stay with a sim that has none.
    n.close.clear();
    if (sim->is_endo()) {
      n.close = sim->episim();
      n.close.push_back(sig);
    }
    return &n;
  }
};

// Reads well-formed UTF-8 by byte offset. Every character the grammar tests
// for is ASCII, and a terminator begins with a lead byte, so a byte search
// stops only where a character starts.
class InlineParser {
 public:
  // `depth` is copied, so inline nesting goes on from the block level's count without changing it.
  // `offsets` holds, for each line of the text, the characters of indentation cut from it; `text`,
  // `source` and `offsets` must outlive the parser.
  InlineParser(std::string_view text, const std::string& source, std::span<const std::uint64_t> offsets,
               std::uint64_t line_offset, std::uint64_t depth, bool backslash, Scratch& scratch)
      : c_(text),
        scratch_(scratch),
        source_(source),
        offsets_(offsets),
        line_offset_(line_offset),
        depth_(depth),
        sig_(backslash ? '\\' : '@'),
        esc_(backslash ? '@' : '\\') {}

  std::size_t pos() const { return pos_; }
  std::size_t size() const { return c_.size(); }

  // Columns count characters, so the bytes since the last break are counted as such.
  Location location() const {
    const std::size_t upto = std::min(pos_, c_.size());
    const std::string_view before = c_.substr(0, upto);
    const auto breaks = static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_break = before.rfind('\n');
    const std::uint64_t after = char_count(last_break == std::string_view::npos ? before : before.substr(last_break + 1));
    const std::uint64_t extra = breaks < offsets_.size() ? offsets_[breaks] : 0;
    return Location{source_, line_offset_ + 1 + breaks, 1 + after + extra};
  }

  // The error is placed wherever `pos_` stands at the call. After a failed `read_until` that is
  // the end of the text, not the opener.
  std::unexpected<Error> err(Error e) const {
    e.location = location();
    return fail(std::move(e));
  }
  std::unexpected<Error> syntax(std::string msg) const { return err(Error::of(ErrorKind::Syntax, std::move(msg))); }

  // Stops on the terminator without passing it, and also stops at the end of the text, with
  // success in both cases. A caller that gave a terminator must therefore test for it with
  // `matches` and step over it itself.
  Result<Inlines> parse_inline(const Dialektos& d, std::string_view terminator) {
    DepthGuard guard(depth_);
    if (depth_ > kMaxNesting) return syntax(nesting_message());
    return content(d, terminator);
  }

  // Reads an optional suffix; with none present it moves nothing and returns an empty one.
  Result<Suffix> parse_suffix() {
    Suffix s;
    if (at('(')) {
      ++pos_;
      auto text = read_until(")");
      if (!text) return syntax("unterminated onym suffix");
      std::string onym(*text);
      if (!is_valid_onym(onym)) return err(Error::of(ErrorKind::InvalidOnym, std::move(onym)));
      s.onym = std::move(onym);
    }
    // A full stop counts as a genos mark only with a letter right after it, so the stop that ends
    // a sentence after a closer stays text.
    while (at('.') && pos_ + 1 < c_.size() && is_letter(char_at(pos_ + 1))) {
      ++pos_;
      const std::size_t start = pos_;
      while (pos_ < c_.size()) {
        std::size_t next = pos_;
        const char32_t x = utf8::next(c_, next);
        if (x != '-' && !is_alnum(x)) break;
        pos_ = next;
      }
      std::string genos(c_.substr(start, pos_ - start));
      // The loop above gathers letters, digits and hyphens freely; `is_genos` then judges the
      // whole, so a bad one is reported in full.
      if (!is_genos(genos)) return err(Error::of(ErrorKind::InvalidGenos, std::move(genos)));
      s.genoses.push_back(std::move(genos));
    }
    // A bar ends the suffix and is dropped. It lets text that looks like a suffix follow a closer:
    // in "|(note)" the bar is taken and "(note)" is left as text.
    if (at('|')) ++pos_;
    return s;
  }

 private:
  bool at(char c) const { return pos_ < c_.size() && c_[pos_] == c; }
  // An empty terminator matches nowhere, which is what makes a top-level parse run to the end of
  // the text.
  bool matches(std::size_t p, std::string_view t) const {
    return !t.empty() && p + t.size() <= c_.size() && c_.substr(p, t.size()) == t;
  }
  char32_t char_at(std::size_t p) const { return utf8::next(c_, p); }
  std::string_view char_bytes(std::size_t p) const {
    return c_.substr(p, lead_length(static_cast<unsigned char>(c_[p])));
  }

  // The raw characters up to the terminator, moving past it; nothing (and
  // pos at the end) when the text ends first.
  std::optional<std::string_view> read_until(std::string_view t) {
    const std::size_t start = pos_;
    const std::size_t found = c_.find(t, pos_);
    if (found == std::string_view::npos) {
      pos_ = c_.size();
      return std::nullopt;
    }
    pos_ = found + t.size();
    return c_.substr(start, found - start);
  }

  std::string sig_utf8(std::size_t n) const { return std::string(n, sig_); }

  // The two colons must be separate characters: ":" alone is refused, while "::" gives an empty
  // reference.
  static std::optional<std::string_view> strip_colons(std::string_view t) {
    if (t.size() < 2 || t.front() != ':' || t.back() != ':') return std::nullopt;
    return t.substr(1, t.size() - 2);
  }

  // The end of the plain run from p: the first sigil, escape, "|" or
  // terminator's first byte, or the end. Sixteen bytes at a time, as most
  // of a paragraph is plain text.
  std::size_t plain_end(std::size_t p, char stop) const {
    const char* data = c_.data();
    const std::size_t n = c_.size();
#if defined(__SSE2__)
    // Four comparisons for each block of sixteen bytes, one for each byte that can stop a run,
    // joined into one mask.
    const __m128i a = _mm_set1_epi8(sig_);
    const __m128i b = _mm_set1_epi8(esc_);
    const __m128i bar = _mm_set1_epi8('|');
    const __m128i t = _mm_set1_epi8(stop);
    for (; p + 16 <= n; p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, bar), _mm_cmpeq_epi8(v, t)));
      // Bit i of the mask stands for byte p + i, so the lowest set bit is the first stop: mask
      // 101000 in binary gives p + 3.
      if (const int mask = _mm_movemask_epi8(hit); mask != 0) return p + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    // Takes the last bytes, fewer than sixteen, or the whole run where SSE2 is not built in.
    for (; p < n; ++p) {
      const char x = data[p];
      if (x == sig_ || x == esc_ || x == '|' || x == stop) return p;
    }
    return n;
  }

  // The inline loop. Each turn looks at the byte at `pos_`: plain text gathers in the buffer, a
  // marked form first flushes it and then adds its own item, and comments add nothing.
  Result<Inlines> content(const Dialektos& d, std::string_view term) {
    Inlines out;
    // Room for a common run of text and marked spans, so it grows once at most.
    out.reserve(8);
    // Shared by every level: each empties it before it reads a nested one.
    std::string& buf = scratch_.text;
    // Each run is copied at its own size, so no run keeps the buffer's spare room.
    auto flush = [&] {
      if (!buf.empty()) {
        out.emplace_back(TextInline{std::string(buf)});
        buf.clear();
      }
    };
    // Without a terminator the stop byte repeats the sigil, so it adds no stop.
    const char stop = term.empty() ? sig_ : term[0];
    while (true) {
      // Tested before all else, so a terminator wins over an escape, a bar or a sigil that begins
      // at the same place.
      if (pos_ >= c_.size() || matches(pos_, term)) {
        flush();
        out.shrink_to_fit();
        return out;
      }
      const char c = c_[pos_];
      if (c == esc_) {
        // The escape works only before the sigil or a bar. With "@" as sigil, `\@` gives "@",
        // while in `\n` the backslash stays and the "n" is read next as plain text.
        if (pos_ + 1 < c_.size() && (c_[pos_ + 1] == sig_ || c_[pos_ + 1] == '|')) {
          buf.push_back(c_[pos_ + 1]);
          pos_ += 2;
        } else {
          buf.push_back(esc_);
          ++pos_;
        }
        continue;
      }
      // A bar right before a sigil is a separator and leaves no text; any other bar is kept as a
      // character.
      if (c == '|' && pos_ + 1 < c_.size() && c_[pos_ + 1] == sig_) {
        ++pos_;
        continue;
      }
      if (c != sig_) {
        // A run of plain characters at once; a character that only shares
        // the terminator's first byte goes on its own.
        const std::size_t start = pos_;
        pos_ = plain_end(pos_, stop);
        // The run is empty when the byte here is itself a stop: a lone bar, or the terminator's
        // first byte without the rest. One whole character must be taken, or the loop would never
        // move on.
        if (pos_ == start) pos_ += lead_length(static_cast<unsigned char>(c));
        buf.append(c_, start, pos_ - start);
        continue;
      }
      // The length of the sigil run alone picks the form: one for a sim, an anchor or a milestone,
      // two for the built-in inline forms, three for a comment; longer runs are errors here.
      std::size_t k = 0;
      while (pos_ + k < c_.size() && c_[pos_ + k] == sig_) ++k;
      if (k >= 5) return err(Error::count(ErrorKind::SigilRunTooLong, k));
      if (k == 4) return syntax("enmedia is only valid in para-context");
      if (k == 3) {
        // No flush comes first, so the text before and after a skipped comment joins into one
        // TextInline.
        if (auto r = triple(); !r) return fail(std::move(r.error()));
        continue;
      }
      if (k == 2) {
        const std::size_t p = pos_;
        if (p + 2 >= c_.size()) return err(Error::of(ErrorKind::UndefinedSim, sig_utf8(2)));
        if (c_[p + 2] == '/') {
          // A line comment: the rest of the line, its break and the blanks after it.
          std::size_t q = c_.find('\n', p + 3);
          if (q == std::string_view::npos) q = c_.size();
          // Eating the break and the blanks after it keeps them out of the text: "a @@/ note", a
          // break and " b" read as "a b".
          while (q < c_.size()) {
            std::size_t next = q;
            if (!is_white_space(utf8::next(c_, next))) break;
            q = next;
          }
          pos_ = q;
          continue;
        }
        // The buffer has to be emptied now, both to keep the text before the form in its place and
        // because a nested parse gathers in the same buffer.
        flush();
        auto item = double_form(d);
        if (!item) return fail(std::move(item.error()));
        out.push_back(std::move(*item));
        continue;
      }
      flush();
      auto item = single(d);
      if (!item) return fail(std::move(item.error()));
      out.push_back(std::move(*item));
    }
  }

  // Three sigils inside running text may only open a comment. The block forms are told apart just
  // far enough to give a fitting error.
  Result<void> triple() {
    const std::size_t p = pos_;
    const char c = p + 3 < c_.size() ? c_[p + 3] : '\0';
    if (c == '/') {
      // The search starts after the opener's own slash, so `@@@/@@@` does not close itself.
      pos_ = p + 4;
      const std::string closer = "/" + sig_utf8(3);
      if (!read_until(closer)) return err(Error::of(ErrorKind::UnmatchedSim, sig_utf8(3) + "/"));
      return {};
    }
    if (c == '(' || c == '+') return err(Error::of(ErrorKind::AnaphorInEndoContext));
    return syntax("trigraph block form in endo-context");
  }

  // `content` has already made sure that a third character exists, so reading `c_[p + 2]` is in
  // range.
  Result<Inline> double_form(const Dialektos& d) {
    const std::size_t p = pos_;
    const char c = c_[p + 2];
    const std::string s2 = sig_utf8(2);
    if (c == '"') {
      pos_ = p + 3;
      const std::string close = "\"" + s2;
      // Verbatim text is taken raw: no escape, comment or sim is read in it, and it ends at the
      // first closer.
      auto text = read_until(close);
      if (!text) return err(Error::of(ErrorKind::UnmatchedSim, s2 + "\""));
      std::string body(*text);
      auto suffix = parse_suffix();
      if (!suffix) return fail(std::move(suffix.error()));
      return Inline(VerbatimInline{std::move(body), std::move(suffix->genoses), std::move(suffix->onym)});
    }
    if (c == '.') {
      pos_ = p + 3;
      const std::string close = "." + s2;
      auto inner = parse_inline(d, close);
      if (!inner) return fail(std::move(inner.error()));
      // `parse_inline` also succeeds at the end of the text, so a missing closer shows only here.
      if (!matches(pos_, close)) return err(Error::of(ErrorKind::UnmatchedSim, s2 + "."));
      pos_ += close.size();
      auto suffix = parse_suffix();
      if (!suffix) return fail(std::move(suffix.error()));
      return Inline(DiaphaneInline{std::move(*inner), std::move(suffix->genoses), std::move(suffix->onym)});
    }
    if (c == ':') {
      pos_ = p + 3;
      const std::string close = ":" + s2;
      auto inner = parse_inline(d, close);
      if (!inner) return fail(std::move(inner.error()));
      if (!matches(pos_, close)) return err(Error::of(ErrorKind::UnmatchedSim, s2 + ":"));
      pos_ += close.size();
      // An axioma must be named, so its onym is read by hand in place of `parse_suffix`, which
      // would let it be absent and would take genoses too.
      if (!at('(')) return syntax("endo-axioma requires `(onym)` after its episim");
      ++pos_;
      auto onym = read_until(")");
      if (!onym) return syntax("unterminated axioma onym");
      std::string o(*onym);
      if (!is_valid_onym(o)) return err(Error::of(ErrorKind::InvalidOnym, std::move(o)));
      return Inline(AxiomaInline{std::move(o), std::move(*inner)});
    }
    if (c == '(' || c == '+') {
      pos_ = p + 3;
      // The plus only sets a flag on the reference; `@@(:x:)` and `@@+(:x:)` both give the inner
      // text "x".
      const bool enlexis = c == '+';
      if (enlexis) {
        if (!at('(')) return syntax("malformed axioma-enlexis reference");
        ++pos_;
      }
      auto text = read_until(")");
      if (!text) return syntax("unterminated axioma reference");
      auto inner = strip_colons(*text);
      if (!inner) return syntax(fmt::format("expected `(:ref:)` axioma reference, found `({})`", *text));
      return Inline(AxiomaRefInline{std::string(*inner), enlexis});
    }
    // The whole character after the sigils is quoted, since cutting a multi-byte one would put
    // broken UTF-8 in the message.
    return err(Error::of(ErrorKind::UndefinedSim, s2 + std::string(char_bytes(p + 2))));
  }

  // Handles one sigil. A parenthesis opens an anchor or a milestone, a brace names a sim in full,
  // and anything else is looked up by symbol; the kind of sim found then decides what has to
  // follow.
  Result<Inline> single(const Dialektos& d) {
    const std::size_t p = pos_;
    const char n = p + 1 < c_.size() ? c_[p + 1] : '\0';
    const std::string s1 = sig_utf8(1);
    if (p + 1 < c_.size() && n == '(') {
      pos_ = p + 2;
      if (at('"')) {
        ++pos_;
        auto text = read_until("\")");
        if (!text) return syntax("unterminated milestone");
        const std::string whole(*text);
        // Only the first colon divides, so "a:b:c" has the scheme "a" and the value "b:c".
        const std::size_t colon = whole.find(':');
        if (colon == std::string::npos) return syntax(fmt::format("milestone `{}` has no scheme separator `:`", whole));
        std::string scheme = whole.substr(0, colon);
        std::string value = whole.substr(colon + 1);
        if (!is_milestone_scheme(scheme)) return syntax(fmt::format("invalid milestone scheme `{}`", scheme));
        if (!is_milestone_value(value)) return syntax(fmt::format("invalid milestone value `{}`", value));
        auto suffix = parse_suffix();
        if (!suffix) return fail(std::move(suffix.error()));
        // The common suffix reader accepts an onym, so it is refused afterwards; genoses are kept.
        if (suffix->onym) return syntax("a milestone cannot carry an onym suffix");
        return Inline(MilestoneInline{std::move(scheme), std::move(value), std::move(suffix->genoses), std::nullopt});
      }
      auto text = read_until(")");
      if (!text) return syntax("unterminated onym anchor");
      std::string onym(*text);
      if (!is_valid_onym(onym)) return err(Error::of(ErrorKind::InvalidOnym, std::move(onym)));
      return Inline(AnchorInline{std::move(onym)});
    }
    const Sim* sim = nullptr;
    std::size_t length = 0;
    std::optional<std::string> plero;
    std::string endo_close;
    if (p + 1 < c_.size() && n == '{') {
      const std::size_t close = c_.find('}', p + 2);
      if (close == std::string_view::npos) return syntax("unterminated plerographic name reference");
      // Names are looked up directly and not kept in `scratch_`, whose entries are keyed by symbol
      // runs.
      std::string name(c_.substr(p + 2, close - p - 2));
      const auto found = d.sim_by_name(name);
      if (found.outcome == LookupOutcome::Ambiguous) {
        return syntax(
            fmt::format("sim name `{}` is duplicated in this dialektos and not plerographically addressable", name));
      }
      if (found.outcome == LookupOutcome::NotFound) return err(Error::of(ErrorKind::UndefinedSim, "{" + name + "}"));
      sim = found.sim;
      // Counts the braces and the name but not the sigil. In `@{ab}x` with p = 0 the brace closes
      // at 4, so length is 4 and reading goes on at 0+1+4 = 5, the "x".
      length = close - p;
      plero = std::move(name);
    } else {
      std::size_t run = p + 1;
      while (run < c_.size()) {
        std::size_t next = run;
        if (!is_symbol_char(utf8::next(c_, next))) break;
        run = next;
      }
      const Scratch::Named* named = scratch_.find(d, c_.substr(p + 1, run - p - 1));
      if (named == nullptr) return err(Error::of(ErrorKind::UndefinedSim, s1 + std::string(c_.substr(p + 1, run - p - 1))));
      sim = named->sim;
      // Only the symbol's own length is passed over; whatever is left of the run belongs to the
      // content.
      length = sim->symbol.size();
      // A copy: the nested parse may put another sim in the entry's place.
      if (sim->is_endo()) endo_close = named->close;
    }
    pos_ = p + 1 + length;
    if (sim->is_endo()) {
      // A sim opened by name closes by name: `@{ab}` needs `{ab}@`, not the closer made from its
      // episim.
      std::string close = plero ? "{" + *plero + "}" + sig_ : std::move(endo_close);
      auto inner = parse_inline(d, close);
      if (!inner) return fail(std::move(inner.error()));
      if (!matches(pos_, close)) return err(Error::of(ErrorKind::UnmatchedSim, s1 + sim->symbol));
      pos_ += close.size();
      auto suffix = parse_suffix();
      if (!suffix) return fail(std::move(suffix.error()));
      // The item stores the symbol even when the sim was opened by name, so both spellings give
      // the same tree.
      return Inline(EndoInline{sim->symbol, std::move(*inner), std::move(suffix->genoses), std::move(suffix->onym),
                               sim->episim_mirrored});
    }
    // A para sim cannot open in running text; with a parenthesis after it, it is a reference to an
    // onym.
    if (sim->para() != nullptr) {
      if (!at('(')) return err(Error::of(ErrorKind::EndoMimicsPara));
      ++pos_;
      auto text = read_until(")");
      if (!text) return syntax("unterminated deixis reference");
      std::string target(*text);
      if (!is_valid_onym(target)) return err(Error::of(ErrorKind::InvalidOnym, std::move(target)));
      auto suffix = parse_suffix();
      if (!suffix) return fail(std::move(suffix.error()));
      return Inline(DeixisInline{sim->symbol, std::move(target), std::move(suffix->genoses), std::move(suffix->onym)});
    }
    if (!at('(')) return syntax(fmt::format("monosim `{}{}` requires `(param)`", s1, sim->symbol));
    ++pos_;
    std::string param;
    // Counts parentheses opened inside the parameter, so it ends at the first unpaired one: after
    // the opener, "f(a)b)" gives the parameter "f(a)b".
    int depth = 0;
    bool blank = false;
    while (true) {
      if (pos_ >= c_.size()) return syntax("unterminated monosim parameter");
      const char x = c_[pos_];
      // An escaped space goes in without setting `blank`, which makes it the one way to write a
      // space in a parameter.
      if (x == esc_ && pos_ + 1 < c_.size() && c_[pos_ + 1] == ' ') {
        param.push_back(' ');
        pos_ += 2;
        continue;
      }
      if (x == ')' && depth == 0) {
        ++pos_;
        break;
      }
      std::size_t next = pos_;
      const char32_t ch = utf8::next(c_, next);
      param.append(c_, pos_, next - pos_);
      pos_ = next;
      if (ch == '(') ++depth;
      if (ch == ')') --depth;
      if (is_white_space(ch)) blank = true;
    }
    // Judged only after the closing parenthesis, so the error can quote the whole parameter.
    if (blank) return err(Error::of(ErrorKind::MonosimWhitespace, std::move(param)));
    auto suffix = parse_suffix();
    if (!suffix) return fail(std::move(suffix.error()));
    return Inline(MonoInline{sim->symbol, std::move(param), std::move(suffix->genoses), std::move(suffix->onym)});
  }

  std::string_view c_;
  Scratch& scratch_;
  const std::string& source_;
  std::span<const std::uint64_t> offsets_;
  std::uint64_t line_offset_;
  std::uint64_t depth_;
  std::size_t pos_ = 0;
  char sig_;
  char esc_;
};

// ---- Blocks ----------------------------------------------------------------

// A document's lines: every piece between line feeds, the last one even when
// empty, each without its trailing carriage returns. Kept as the offsets
// where lines start (four bytes each while the text allows), not as views.
class Lines {
 public:
  // There is one line more than there are line feeds. "a\nb\n" gives the starts 0, 2 and 4 and the
  // end mark 5: "a", "b" and an empty last line.
  explicit Lines(std::string_view text) : text_(text) {
    const auto count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    count_ = count;
    // The largest offset stored is the text's size plus one, so the size must stay below the
    // 32-bit maximum for the narrow table to hold it.
    wide_ = text.size() >= std::numeric_limits<std::uint32_t>::max();
    if (wide_) {
      large_.reserve(count + 1);
    } else {
      small_.reserve(count + 1);
    }
    auto put = [&](std::size_t at) {
      if (wide_) {
        large_.push_back(at);
      } else {
        small_.push_back(static_cast<std::uint32_t>(at));
      }
    };
    put(0);
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) put(at + 1);
    // An end mark, as though one more line feed followed the text. It lets the last line be cut by
    // the same subtraction as the others.
    put(text.size() + 1);
  }
  std::size_t size() const { return count_; }
  std::string_view text() const { return text_; }
  // Where line `i` starts in the text.
  const char* start(std::size_t i) const { return text_.data() + (wide_ ? large_[i] : small_[i]); }
  // The lines before `line` are read no more: the whole pages of their
  // offsets go back, and only lines from `kept()` on may be asked for.
  void release_before(std::size_t line) {
    // Release only moves forward, and a call for a line already passed does nothing.
    if (line <= kept_) return;
    const std::size_t width = wide_ ? sizeof(std::uint64_t) : sizeof(std::uint32_t);
    const char* data = wide_ ? reinterpret_cast<const char*>(large_.data()) : reinterpret_cast<const char*>(small_.data());
    // Offsets in the table are counted in bytes here, and the value returned is where the next
    // call takes up again.
    released_ = platform::release_read_pages(data, released_, line * width);
    kept_ = line;
  }
  std::size_t kept() const { return kept_; }
  std::string_view operator[](std::size_t i) const {
    const std::size_t start = wide_ ? large_[i] : small_[i];
    // Entry i + 1 is one past this line's line feed, so the line itself ends at next - 1.
    const std::size_t next = wide_ ? large_[i + 1] : small_[i + 1];
    std::string_view piece = text_.substr(start, next - 1 - start);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    return piece;
  }

 private:
  std::string_view text_;
  std::vector<std::uint32_t> small_;
  std::vector<std::uint64_t> large_;
  std::size_t count_ = 0;
  std::size_t kept_ = 0, released_ = 0;  // lines intact from; offset bytes given back
  bool wide_ = false;
};

// Reads the lines into blocks by recursive descent. `line_` is the one cursor: each form leaves it
// on the line after its last, while `parse_blocks` and `verse`, when they meet a closer, leave it
// on the closing line for their caller to read.
class BlockParser {
 public:
  BlockParser(Lines lines, std::string source, std::string base_dir, bool backslash,
              std::size_t first, const dialektos::Library& library)
      : lines_(std::move(lines)),
        source_(std::move(source)),
        resolver_(std::move(base_dir), library),
        line_(first),
        s_(backslash ? '\\' : '@'),
        backslash_(backslash) {
    s3_ = std::string(3, s_);
    comment_closer_ = "/" + s3_;
    // One check of the whole text here spares a check for each paragraph later.
    well_formed_ = utf8::valid(lines_.text());
    // Closers kept in the scratch end with the sigil, so it must be set before the first lookup.
    scratch_.sig = s_;
  }

  dialektos::Resolver& resolver() { return resolver_; }
  void set_sink(BlockSink* sink) { sink_ = sink; }

  // With a terminator it stops on the line that begins with it and reports an error if the lines
  // run out; without one, running out of lines is the normal end.
  Result<Blocks> parse_blocks(const Dialektos& d, std::optional<std::string_view> term) {
    DepthGuard guard(depth_);
    if (depth_ > kMaxNesting) return fail(at(Error::of(ErrorKind::Syntax, nesting_message()), std::max<std::size_t>(line_, 1)));
    const std::size_t began = line_;
    Blocks out;
    while (true) {
      if (line_ >= lines_.size()) {
        if (term) {
          return fail(at(Error::of(ErrorKind::UnmatchedSim, fmt::format("block closed by `{}` (opened near here)", *term)),
                         std::max<std::size_t>(began, 1)));
        }
        out.shrink_to_fit();
        return out;
      }
      const std::string_view L = trim_start(lines_[line_]);
      if (L.empty()) {
        while (line_ < lines_.size() && trim_start(lines_[line_]).empty()) ++line_;
        continue;
      }
      // Must come before `block`, which would otherwise try to read the closing line as content.
      if (term && L.starts_with(*term)) {
        out.shrink_to_fit();
        return out;
      }
      // Remembered because `block` moves `line_` past the block it reads.
      const std::size_t first = line_;
      auto r = block(d, L, term, out);
      if (!r) return fail(std::move(r.error()));
      // The document's own blocks go out one by one, so the reader need
      // not hold the whole tree; nested lists stay with their owner. The
      // lines before this block's are not read again.
      if (sink_ != nullptr && !term && depth_ == 1) {
        for (Block& b : out) sink_->block(std::move(b));
        out.clear();
        sink_->read_through(lines_.start(first));
        lines_.release_before(first);
      }
    }
  }

 private:
  Error at(Error e, std::size_t line_number) const { return std::move(e).at(source_, line_number, 1); }
  // Adds one to the cursor for the line number, so it has to be called before `line_` leaves the
  // line at fault.
  std::unexpected<Error> here(Error e) const { return fail(at(std::move(e), line_ + 1)); }

  std::size_t run_of_sigils(std::string_view L) const {
    std::size_t j = 0;
    while (j < L.size() && L[j] == s_) ++j;
    return j;
  }

  // Tells a reference in running text from a block's taxis. For a sim that takes a taxis, "(12)"
  // is a number and opens a block, while "(abc)" is a deixis; for one that takes none, "(12)" is a
  // deixis too. "()" is never a deixis.
  static bool opens_deixis(std::string_view text, Presence taxis) {
    if (!text.starts_with('(')) return false;
    const std::size_t close = text.find(')');
    if (close == std::string_view::npos || close == 1) return false;
    const std::string_view inner = text.substr(1, close - 1);
    if (taxis == Presence::Absent) return true;
    return inner.find_first_not_of("0123456789") != std::string_view::npos;
  }

  // `after` is a view into the line following the symbol or the brace. `plero` is set only when
  // the sim was opened by name, and its closer is then built from that name.
  struct Found {
    const Sim* sim = nullptr;
    std::string_view after;
    std::optional<std::string> plero;
  };

  // A one-sigil line's sim, or the error the block level reports for it.
  Result<Found> find_sim(const Dialektos& d, std::string_view rest) const {
    if (rest.starts_with('{')) {
      const std::size_t close = rest.find('}');
      if (close == std::string_view::npos) return here(Error::of(ErrorKind::Syntax, "unterminated plerographic name reference"));
      const std::string name(rest.substr(1, close - 1));
      const auto found = d.sim_by_name(name);
      if (found.outcome == LookupOutcome::Ambiguous) {
        return here(Error::of(
            ErrorKind::Syntax,
            fmt::format("sim name `{}` is duplicated in this dialektos and not plerographically addressable", name)));
      }
      if (found.outcome == LookupOutcome::NotFound) return here(Error::of(ErrorKind::UndefinedSim, "{" + name + "}"));
      return Found{found.sim, rest.substr(close + 1), name};
    }
    // The whole rest of the line is handed over, lemma included; the symbol's own length then says
    // where the lemma or taxis begins.
    const Sim* sim = d.sim_by_symbol_prefix(rest);
    if (sim == nullptr) return here(Error::of(ErrorKind::UndefinedSim, std::string(1, s_) + take_symbol_run(rest)));
    return Found{sim, rest.substr(sim->symbol.size()), std::nullopt};
  }

  // Whether a line after a paragraph's first opens a block.
  bool opens_block(const Dialektos& d, std::string_view L, std::size_t index) const {
    if (L.empty() || L[0] != s_) return false;
    const std::size_t j = run_of_sigils(L);
    const std::string_view rest = L.substr(j);
    if (j == 1) {
      if (rest.starts_with('(')) return false;
      auto found = find_sim(d, rest);
      // A lookup error is not raised here. The line stays in the paragraph, where the inline
      // parser meets the same sigil and reports on it.
      if (!found || found->sim->para() == nullptr) return false;
      return !opens_deixis(found->after, found->sim->para()->taxis_presence);
    }
    // Five sigils or more fall through to false and so stay in the paragraph, where the inline
    // loop refuses the run.
    if (j == 4) return true;
    if (j != 3 || rest.empty()) return false;
    const char c = rest[0];
    if (c == '!' || c == '"' || c == '(' || c == '+' || c == '.' || c == ':' || c == '=') return true;
    if (c != '/') return false;
    const std::string_view a = trim(rest.substr(1));
    // A comment closed on its own line breaks the paragraph only if nothing follows the closer;
    // otherwise it is part of the running text.
    if (a.find(comment_closer_) != std::string_view::npos) return a.ends_with(comment_closer_);
    const std::size_t later = next_closer(index + 1);
    // Counted as a block although it has no closer, so that `comment` gets to report it at the
    // line of the opener.
    if (later == kNone) return true;
    return trim(lines_[later]).ends_with(comment_closer_);
  }

  // Chooses the reader for one block. `L` is the current line without its indentation and is not
  // empty. Whatever is not clearly a block goes to `paragraph`, so forms with two sigils, anchors,
  // endos, monosims and references may begin a line.
  Result<void> block(const Dialektos& d, std::string_view L, std::optional<std::string_view> term, Blocks& out) {
    if (L[0] != s_) return paragraph(d, term, out);
    const std::size_t j = run_of_sigils(L);
    if (j >= 5) return here(Error::count(ErrorKind::SigilRunTooLong, j));
    const std::string_view rest = L.substr(j);
    if (j == 2) return paragraph(d, term, out);
    if (j == 1) {
      if (rest.starts_with('(')) return paragraph(d, term, out);
      auto found = find_sim(d, rest);
      if (!found) return fail(std::move(found.error()));
      const dialektos::ParaForm* para = found->sim->para();
      // `opens_block` applies this same test to later lines; the two have to agree, or a reference
      // would read differently at the start of a paragraph than inside it.
      if (para == nullptr || opens_deixis(found->after, para->taxis_presence)) return paragraph(d, term, out);
      return push(out, para_simmere(d, *found->sim, found->after, found->plero));
    }
    if (j == 4) return push(out, enmedia(rest));
    if (rest.empty()) return here(Error::of(ErrorKind::UndefinedSim, s3_));
    switch (rest[0]) {
      case '!': return push(out, englossis(rest));
      case '"': return push(out, enlexis(rest));
      case '(': return push(out, trigraph(rest, false));
      case '+': return push(out, trigraph(rest, true));
      case '.': return push(out, diaphane(d));
      case ':': return push(out, axioma(d));
      case '=': return push(out, anonymous_stichoi(d, rest.substr(1)));
      case '/': return comment(d, rest, term, out);
      default: {
        std::size_t k = 0;
        // Only the position is wanted: `k` ends up as the byte length of the first character,
        // which the message then quotes whole.
        utf8::next(rest, k);
        return here(Error::of(ErrorKind::UndefinedSim, s3_ + std::string(rest.substr(0, k))));
      }
    }
  }

  static Result<void> push(Blocks& out, Result<Block> b) {
    if (!b) return fail(std::move(b.error()));
    out.push_back(std::move(*b));
    return {};
  }

  // Skips a comment that stands on lines of its own, adding no block. A comment that shares its
  // opening or closing line with other text is left to the inline parser.
  Result<void> comment(const Dialektos& d, std::string_view rest, std::optional<std::string_view> term, Blocks& out) {
    const std::string_view a = trim(rest.substr(1));
    if (a.ends_with(comment_closer_)) {
      ++line_;
      return {};
    }
    if (a.find(comment_closer_) != std::string_view::npos) return paragraph(d, term, out);
    const std::size_t later = next_closer(line_ + 1);
    if (later == kNone) return here(Error::of(ErrorKind::UnmatchedSim, s3_ + "/"));
    // The closer has to stand alone on its line for the lines up to it to be dropped as a block.
    if (trim(lines_[later]) == comment_closer_) {
      line_ = later + 1;
      return {};
    }
    return paragraph(d, term, out);
  }

  // Joins lines up to a blank one, the enclosing closer or a line that opens a block, then parses
  // them as one text so that a marked span may run over a line break.
  Result<void> paragraph(const Dialektos& d, std::optional<std::string_view> term, Blocks& out) {
    const std::size_t first = line_;
    // The parser's own buffers: a paragraph's inline parse never reads another.
    std::string& joined = joined_;
    std::vector<std::uint64_t>& indents = indents_;
    joined.clear();
    indents.clear();
    for (std::size_t i = first; i < lines_.size(); ++i) {
      const std::string_view raw = lines_[i];
      const std::size_t lead = leading_space_bytes(raw);
      const std::string_view L = raw.substr(lead);
      if (L.empty()) break;
      if (term && L.starts_with(*term)) break;
      // The first line is exempt because `block` has already settled that it is a paragraph.
      // Testing it again could stop before any line is taken, and `parse_blocks` would then come
      // back to the same line forever.
      if (i > first && opens_block(d, L, i)) break;
      if (i > first) joined.push_back('\n');
      joined += L;
      // One entry for each line joined, so that the number of breaks before a position picks the
      // right entry in `location`.
      indents.push_back(char_count(raw.substr(0, lead)));
      line_ = i + 1;
    }
    auto inlines = inline_text(d, joined, first, indents);
    if (!inlines) return fail(std::move(inlines.error()));
    out.emplace_back(ParagraphBlock{std::move(*inlines)});
    return {};
  }

  Result<Inlines> inline_text(const Dialektos& d, std::string_view text, std::size_t line_index,
                              std::span<const std::uint64_t> offsets = {}) {
    if (text.empty()) {
      // Nothing to read, but the level still counts towards the bound.
      if (depth_ + 1 > kMaxNesting) return fail(at(Error::of(ErrorKind::Syntax, nesting_message()), line_index + 1));
      return Inlines{};
    }
    scratch_.text.clear();
    // The block depth goes in with it, so a span deep inside nested blocks counts against the same
    // bound.
    InlineParser p(well_formed(text), source_, offsets, line_index, depth_, backslash_, scratch_);
    auto r = p.parse_inline(d, {});
    if (!r) return r;
    if (p.pos() < p.size()) return p.syntax("unexpected trailing content");
    return r;
  }

  // The text itself when the document is well-formed UTF-8 (checked once),
  // else a copy with each ill-formed sequence replaced by U+FFFD, kept in
  // the parser's one buffer: no inline parse runs inside another.
  std::string_view well_formed(std::string_view text) {
    if (well_formed_ || utf8::valid(text)) return text;
    repaired_ = utf8::encode(utf8::decode(text));
    return repaired_;
  }

  // The suffix at the start of text, and the text after it.
  Result<std::pair<Suffix, std::string>> suffix_text(std::string_view text, std::size_t line_index) {
    const std::string_view chars = well_formed(text);
    InlineParser p(chars, source_, {}, line_index, depth_, backslash_, scratch_);
    auto s = p.parse_suffix();
    if (!s) return fail(std::move(s.error()));
    return std::pair<Suffix, std::string>{std::move(*s), std::string(chars.substr(p.pos()))};
  }

  // Reads a whole para in source order: taxis, lemma, body, then the closing line with its suffix
  // and hypograph. `t` is what follows the symbol on the opening line. The form's presence rules
  // are applied as each part is met.
  Result<Block> para_simmere(const Dialektos& d, const Sim& sim, std::string_view t,
                             const std::optional<std::string>& plero) {
    const dialektos::ParaForm& form = *sim.para();
    const std::size_t opener = line_;
    auto violation = [&](std::string_view what) {
      return here(Error::of(ErrorKind::ComponentViolation, fmt::format("sim `{}` {}", sim.name, what)));
    };
    Taxis taxis;
    std::string_view rest = t;
    // A parenthesis with no partner on the line is not a taxis; it stays in `rest` and becomes
    // part of the lemma.
    const std::size_t close = t.starts_with('(') ? t.find(')') : std::string_view::npos;
    if (close != std::string_view::npos) {
      const std::string_view tx = t.substr(1, close - 1);
      rest = t.substr(close + 1);
      if (tx.empty()) {
        taxis = Taxis::automatic();
      } else {
        std::uint64_t v = 0;
        bool ok = true;
        for (char c : tx) {
          // Checks before multiplying, so the value cannot wrap. 18446744073709551615 passes: its
          // last step has v = 1844674407370955161 and digit 5, and the limit is that same v. With
          // a last digit of 6 the limit is one lower and the number is refused.
          if (c < '0' || c > '9' || v > (std::numeric_limits<std::uint64_t>::max() - (c - '0')) / 10) {
            ok = false;
            break;
          }
          v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (!ok) return here(Error::of(ErrorKind::Syntax, fmt::format("invalid taxis `{}`", tx)));
        taxis = Taxis::number(v);
      }
      // `block` has already sent other parentheses after a sim without a taxis to `paragraph` as
      // references, so what arrives here is an empty pair.
      if (form.taxis_presence == Presence::Absent) return violation("does not support a taxis");
    } else if (form.taxis_presence == Presence::Required) {
      return violation("requires a taxis");
    }
    const std::string_view lemma_text = trim(rest);
    if (!lemma_text.empty() && form.lemma_presence == Presence::Absent) return violation("does not support a lemma");
    if (lemma_text.empty() && form.lemma_presence == Presence::Required) return violation("requires a lemma");
    auto lemma = inline_text(d, lemma_text, opener);
    if (!lemma) return fail(std::move(lemma.error()));
    // The lemma is parsed before this step and the body after it, since errors in the presence
    // rules above are placed by `line_`.
    ++line_;
    // The closer is formed as in running text: the braced name or the episim, then the sigil.
    std::string episim = plero ? "{" + *plero + "}" : sim.episim();
    episim.push_back(s_);
    // Verse is cut line by line and holds no blocks; any other content is parsed as nested blocks
    // with this sim's closer as terminator.
    if (form.content == dialektos::ContentKind::Stichos) {
      auto strophes = verse(d, episim, opener, std::string(1, s_) + sim.symbol);
      if (!strophes) return fail(std::move(strophes.error()));
      auto tail = sim_episim(d, sim, episim.size(), form.hypograph_presence);
      if (!tail) return fail(std::move(tail.error()));
      return Block(StichoiBlock{sim.episim_mirrored, sim.symbol, std::move(*lemma), std::move(*strophes),
                                std::move(tail->second), std::move(tail->first.genoses), std::move(tail->first.onym),
                                taxis});
    }
    auto grammata = parse_blocks(d, std::string_view(episim));
    if (!grammata) return fail(std::move(grammata.error()));
    auto tail = sim_episim(d, sim, episim.size(), form.hypograph_presence);
    if (!tail) return fail(std::move(tail.error()));
    return Block(ParaBlock{sim.episim_mirrored, sim.symbol, std::move(*lemma), std::move(*grammata),
                           std::move(tail->second), std::move(tail->first.genoses), std::move(tail->first.onym), taxis});
  }

  // Gathers verse lines into strophes, a blank line ending one: lines a, b, blank, c give [a, b]
  // and [c]. Several blanks in a row make no empty strophe. `unmatched` is the opener as an error
  // should quote it.
  Result<std::vector<Strophe>> verse(const Dialektos& d, std::string_view episim, std::size_t opener,
                                     const std::string& unmatched) {
    std::vector<Strophe> strophes;
    Strophe current;
    while (true) {
      if (line_ >= lines_.size()) return fail(at(Error::of(ErrorKind::UnmatchedSim, unmatched), opener + 1));
      const std::string_view t = trim(lines_[line_]);
      if (t.starts_with(episim)) {
        if (!current.empty()) strophes.push_back(std::move(current));
        return strophes;
      }
      if (t.empty()) {
        if (!current.empty()) strophes.push_back(std::move(current));
        // `current` may just have been moved from; clearing it gives it a known empty state before
        // it is filled again.
        current.clear();
      } else {
        // Only the end is trimmed, so the indentation of a verse line stays in its text.
        auto line = inline_text(d, trim_end(lines_[line_]), line_);
        if (!line) return fail(std::move(line.error()));
        if (!line->empty()) {
          // Taking out a comment can leave blanks at the end: "word @@/ note" parses to "word ",
          // trimmed here to "word". Text that comes to nothing is removed.
          if (auto* last = line->back().get<TextInline>()) {
            last->text = std::string(trim_end(last->text));
            if (last->text.empty()) line->pop_back();
          }
        }
        // A line holding only a comment adds no verse line, yet it does not end the strophe as a
        // blank line would.
        if (!line->empty()) current.push_back(std::move(*line));
      }
      ++line_;
    }
  }

  // Reads the closing line of a para, on which `line_` must stand. `episim_bytes` is the closer's
  // length, which differs between the named and the symbol form, so the caller passes it.
  Result<std::pair<Suffix, Inlines>> sim_episim(const Dialektos& d, const Sim& sim, std::size_t episim_bytes,
                                                Presence hypograph) {
    const std::string_view L = trim_start(lines_[line_]);
    auto sfx = suffix_text(L.substr(episim_bytes), line_);
    if (!sfx) return fail(std::move(sfx.error()));
    const std::string_view hyp = trim(sfx->second);
    if (!hyp.empty() && hypograph == Presence::Absent) {
      return here(Error::of(ErrorKind::ComponentViolation, fmt::format("sim `{}` does not support a hypograph", sim.name)));
    }
    if (hyp.empty() && hypograph == Presence::Required) {
      return here(Error::of(ErrorKind::ComponentViolation, fmt::format("sim `{}` requires a hypograph", sim.name)));
    }
    auto inlines = inline_text(d, hyp, line_);
    if (!inlines) return fail(std::move(inlines.error()));
    // Moved only once everything has been read, so the errors above still name the closing line.
    ++line_;
    return std::pair<Suffix, Inlines>{std::move(sfx->first), std::move(*inlines)};
  }

  // Verse without a sim: there is no form to consult, so lemma and hypograph are both optional, no
  // taxis is read and the block carries no symbol.
  Result<Block> anonymous_stichoi(const Dialektos& d, std::string_view after) {
    const std::size_t opener = line_;
    auto lemma = inline_text(d, trim(after), opener);
    if (!lemma) return fail(std::move(lemma.error()));
    ++line_;
    const std::string episim = "=" + s3_;
    auto strophes = verse(d, episim, opener, s3_ + "=");
    if (!strophes) return fail(std::move(strophes.error()));
    const std::string_view L = trim_start(lines_[line_]);
    auto sfx = suffix_text(L.substr(episim.size()), line_);
    if (!sfx) return fail(std::move(sfx.error()));
    auto hyp = inline_text(d, trim(sfx->second), line_);
    if (!hyp) return fail(std::move(hyp.error()));
    ++line_;
    return Block(StichoiBlock{true, std::nullopt, std::move(*lemma), std::move(*strophes), std::move(*hyp),
                              std::move(sfx->first.genoses), std::move(sfx->first.onym), Taxis::none()});
  }

  // The suffix after a three-sigil form's episim; nothing else may follow.
  Result<Suffix> form_episim(std::string_view episim) {
    const std::string_view L = trim_start(lines_[line_]);
    auto sfx = suffix_text(L.substr(episim.size()), line_);
    if (!sfx) return fail(std::move(sfx.error()));
    const std::string_view rest = trim(sfx->second);
    if (!rest.empty()) {
      return here(Error::of(ErrorKind::Syntax, fmt::format("unexpected content after `{}`: `{}`", episim, rest)));
    }
    ++line_;
    return std::move(sfx->first);
  }

  // Checks a parameter whose outer parentheses the caller has already cut off, and resolves
  // escaped spaces. Since no closing parenthesis is left to look for, those inside must balance.
  Result<std::string> monosim_param(std::string_view text) {
    const char esc = s_ == '@' ? '\\' : '@';
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] == esc && i + 1 < text.size() && text[i + 1] == ' ') {
        out.push_back(' ');
        i += 2;
        continue;
      }
      const std::size_t at = i;
      if (is_white_space(utf8::next(text, i))) return here(Error::of(ErrorKind::MonosimWhitespace, std::string(text)));
      out.append(text, at, i - at);
    }
    int depth = 0;
    for (char c : out) {
      if (c == '(') ++depth;
      // Stopping at the first unpaired closer leaves -1 and so an error; without the stop, "a)b("
      // would come back to 0 and pass.
      if (c == ')' && --depth < 0) break;
    }
    if (depth != 0) return here(Error::of(ErrorKind::Syntax, "unbalanced parentheses in monosim parameter"));
    return out;
  }

  // Takes the lines between opener and closer as they stand. Nothing in them is parsed, so the
  // first line that begins with the closer ends the block, whatever surrounds it.
  Result<Block> enlexis(std::string_view rest) {
    const std::size_t opener = line_;
    if (!trim(rest.substr(1)).empty()) return here(Error::of(ErrorKind::Syntax, "content after monad-enlexis opener"));
    const std::string episim = "\"" + s3_;
    std::size_t e = line_ + 1;
    while (e < lines_.size() && !trim_start(lines_[e]).starts_with(episim)) ++e;
    if (e >= lines_.size()) return here(Error::of(ErrorKind::UnmatchedSim, s3_ + "\""));
    std::string text;
    for (std::size_t i = opener + 1; i < e; ++i) {
      if (i > opener + 1) text.push_back('\n');
      text += lines_[i];
    }
    // Text that is not empty ends with a line feed: lines a and b give "a\nb\n". No lines at all,
    // or a single empty one, give an empty text.
    if (!text.empty()) text.push_back('\n');
    // `form_episim` reads the line under the cursor, so the cursor is put on the closer found
    // above.
    line_ = e;
    auto sfx = form_episim(episim);
    if (!sfx) return fail(std::move(sfx.error()));
    return Block(VerbatimBlock{std::move(text), std::move(sfx->genoses), std::move(sfx->onym)});
  }

  // Parses a region under another dialektos, named in the opener. Inside it that dialektos
  // replaces the outer one in each lookup, while the sigil and the depth count stay the same.
  Result<Block> englossis(std::string_view rest) {
    if (!rest.starts_with("!(")) {
      return here(Error::of(ErrorKind::Syntax, "dialektos declaration is only valid on the first content line"));
    }
    if (rest.size() <= 2 || !rest.ends_with(')')) return here(Error::of(ErrorKind::Syntax, "malformed monad-englossis header"));
    const std::string_view name = rest.substr(2, rest.size() - 3);
    if (auto p = monosim_param(name); !p) return fail(std::move(p.error()));
    // The name chooses a definition file: a name, never a path.
    if (!is_valid_name(name)) return here(Error::of(ErrorKind::InvalidDeclaration, std::string(name)));
    auto other = resolver_.get(name);
    if (!other) return fail(std::move(other.error()));
    // This handle keeps the dialektos alive while its sims are in use by the nested parse.
    const std::shared_ptr<const Dialektos> held = *other;
    ++line_;
    const std::string episim = "!" + s3_;
    auto blocks = parse_blocks(*held, std::string_view(episim));
    // The region's dialektos may be let go with `held`.
    scratch_.forget();
    if (!blocks) return fail(std::move(blocks.error()));
    auto sfx = form_episim(episim);
    if (!sfx) return fail(std::move(sfx.error()));
    return Block(EnglossisBlock{std::string(name), std::move(*blocks), std::move(sfx->genoses), std::move(sfx->onym)});
  }

  Result<Block> diaphane(const Dialektos& d) {
    ++line_;
    const std::string episim = "." + s3_;
    auto blocks = parse_blocks(d, std::string_view(episim));
    if (!blocks) return fail(std::move(blocks.error()));
    auto sfx = form_episim(episim);
    if (!sfx) return fail(std::move(sfx.error()));
    return Block(DiaphaneBlock{std::move(*blocks), std::move(sfx->genoses), std::move(sfx->onym)});
  }

  // Its closing line takes only `(onym)`, which must reach to the end of the line, so a genos
  // suffix or a hypograph is refused.
  Result<Block> axioma(const Dialektos& d) {
    ++line_;
    const std::string episim = ":" + s3_;
    auto blocks = parse_blocks(d, std::string_view(episim));
    if (!blocks) return fail(std::move(blocks.error()));
    const std::string_view after = trim_start(lines_[line_]).substr(episim.size());
    if (after.size() < 2 || after.front() != '(' || after.back() != ')') {
      return here(Error::of(ErrorKind::Syntax, "para-axioma requires `(onym)` on its episim"));
    }
    std::string onym(after.substr(1, after.size() - 2));
    if (!is_valid_onym(onym)) return here(Error::of(ErrorKind::InvalidOnym, std::move(onym)));
    ++line_;
    return Block(AxiomaBlock{std::move(onym), std::move(*blocks)});
  }

  // Reads a one-line reference, with a plus before the parenthesis when `enlexis` is set.
  Result<Block> trigraph(std::string_view rest, bool enlexis) {
    const std::string_view open = enlexis ? "+(" : "(";
    if (!rest.starts_with(open) || rest.size() <= open.size() || !rest.ends_with(')')) {
      return here(Error::of(ErrorKind::Syntax, enlexis ? "malformed anaphor-enlexis monosim" : "malformed trigraph monosim"));
    }
    // Removes the opener and the final parenthesis: "+(ab)" is 5 bytes, less 2 and 1, which leaves
    // the 2 of "ab".
    auto param = monosim_param(rest.substr(open.size(), rest.size() - open.size() - 1));
    if (!param) return fail(std::move(param.error()));
    ++line_;
    const std::string& p = *param;
    // Colons at both ends make it a reference to an axioma rather than an anaphor, and are not
    // kept; a single ":" is too short to count.
    if (p.size() >= 2 && p.front() == ':' && p.back() == ':') return Block(AxiomaRefBlock{enlexis, p.substr(1, p.size() - 2)});
    if (enlexis) return Block(AnaphorEnlexisBlock{std::move(*param)});
    return Block(AnaphorBlock{std::move(*param)});
  }

  Result<Block> enmedia(std::string_view rest) {
    if (!rest.starts_with('(') || rest.size() <= 1 || !rest.ends_with(')')) {
      return here(Error::of(ErrorKind::Syntax, "malformed enmedia monosim"));
    }
    auto param = monosim_param(rest.substr(1, rest.size() - 2));
    if (!param) return fail(std::move(param.error()));
    ++line_;
    return Block(EnmediaBlock{std::move(*param)});
  }

  // The next line at or after the index that holds the comment closer. The
  // table is one reverse pass, made when a comment opener first asks, so no
  // opener rescans the lines after it and a document without one pays nothing.
  std::size_t next_closer(std::size_t index) const {
    // Emptiness marks the table as not yet made. Once made it always has at least one entry.
    if (next_closer_.empty()) {
      // The extra entry lets an opener on the last line ask about the line after it and be told
      // that there is none.
      next_closer_.assign(lines_.size() + 1, kNone);
      // Lines given back are behind every opener still to come.
      for (std::size_t i = lines_.size(); i-- > lines_.kept();) {
        next_closer_[i] = lines_[i].find(comment_closer_) != std::string_view::npos ? i : next_closer_[i + 1];
      }
    }
    return next_closer_[index];
  }

  Lines lines_;
  std::string source_;
  dialektos::Resolver resolver_;
  // Index from 0 of the next line to read; messages add one.
  std::size_t line_;
  // Levels of nested block lists now open; inline parses start counting from here.
  std::uint64_t depth_ = 0;
  char s_;
  bool backslash_;
  std::string s3_;
  std::string comment_closer_;
  // Mutable because a const query fills it on first use.
  mutable std::vector<std::size_t> next_closer_;
  bool well_formed_ = false;
  std::string repaired_;
  Scratch scratch_;
  std::string joined_;
  std::vector<std::uint64_t> indents_;
  BlockSink* sink_ = nullptr;
};

// Accepts digits, or digits on both sides of one dot: "1" and "1.2" pass, while "1." and "1.2.3"
// fail.
bool valid_version(std::string_view v) {
  const std::size_t dot = v.find('.');
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (dot == std::string_view::npos) return digits(v);
  return digits(v.substr(0, dot)) && digits(v.substr(dot + 1));
}

}  // namespace

// Reads the declaration, loads the dialektos it names and parses the remaining lines under it. The
// text must stay alive throughout, since the lines and the name are views into it. With a sink,
// the document returned has an empty block list.
Result<Document> parse_source(std::string_view text, std::string_view source, const dialektos::Library& library,
                              BlockSink* sink) {
  std::string base_dir = std::filesystem::path(std::string(source)).parent_path().string();
  if (base_dir.empty()) base_dir = ".";
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Lines lines(text);
  const std::size_t decl = lines[0].size() >= 2 && lines[0].starts_with("#!") ? 1 : 0;
  if (decl >= lines.size()) return fail(Error::of(ErrorKind::MissingDeclaration));
  const std::string_view D = lines[decl];
  const std::string src(source);
  // The declaration's own three characters settle the sigil for the whole document, regions in
  // another dialektos included.
  bool backslash = false;
  if (D.size() >= 4 && D.starts_with("@@@!")) {
    backslash = false;
  } else if (D.size() >= 4 && D.starts_with("\\\\\\!")) {
    backslash = true;
  } else {
    return fail(Error::of(ErrorKind::MissingDeclaration).at(src, decl + 1));
  }
  const std::string_view R = trim_end(D.substr(4));
  const std::size_t at = R.find('@');
  const std::string_view name = R.substr(0, at);
  std::optional<std::string> version;
  if (!is_valid_name(name)) return fail(Error::of(ErrorKind::InvalidDeclaration, std::string(R)).at(src, decl + 1));
  if (at != std::string_view::npos) {
    const std::string_view v = R.substr(at + 1);
    if (!valid_version(v)) return fail(Error::of(ErrorKind::InvalidDeclaration, std::string(R)).at(src, decl + 1));
    version = std::string(v);
  }
  if (name == "pelta") {
    return fail(Error::of(ErrorKind::InvalidDeclaration,
                          "`pelta` declares a dialektos definition file, not a document; process it as a definition")
                    .at(src, decl + 1));
  }
  // `lines` is moved away here. `name` stays valid, as it views the source text and not the line
  // table.
  BlockParser parser(std::move(lines), src, std::move(base_dir), backslash, decl + 1, library);
  auto d = parser.resolver().get(name);
  if (!d) return fail(std::move(d.error()));
  // Holds the dialektos for the whole parse, which works through a plain reference to it.
  const std::shared_ptr<const dialektos::Dialektos> held = *d;
  if (sink != nullptr) {
    // Called only once the dialektos has loaded, so a sink hears nothing of a document refused at
    // its declaration, and the name and version reach it before the first block.
    sink->begin(name, version);
    parser.set_sink(sink);
  }
  auto blocks = parser.parse_blocks(*held, std::nullopt);
  if (!blocks) return fail(std::move(blocks.error()));
  return Document{std::string(name), std::move(*blocks), std::move(version)};
}

}  // namespace vesko::pelta::parser
