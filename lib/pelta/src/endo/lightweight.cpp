/*
 * Backs the markup importers with shared helpers: a per-thread nesting guard, line and marker
 * scanning, clipping of quoted text, block and link builders, and the hand-over of finished blocks
 * to a sink. A recursive walk holds a `Nesting` on its stack, checks `entered()`, and fails with
 * `nesting_error` when refused. The depth counter is the only state kept between calls. The line
 * helpers give views into the caller's text, which must outlive them.
 */
#include "pelta/src/endo/lightweight.hpp"

#include "pelta/src/endo/shared.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

namespace {

thread_local unsigned t_depth = 0;

constexpr std::size_t kQuotedMax = 4096;

}  // namespace

Nesting::Nesting() : entered_(t_depth < kMaxNesting) {
  if (entered_) ++t_depth;
}

Nesting::~Nesting() {
  // A refused guard never raised the depth, so lowering it here would give back a level that an
  // outer walk still holds.
  if (entered_) --t_depth;
}

unsigned Nesting::depth() { return t_depth; }

Error nesting_error(ErrorKind kind, std::string_view prefix) {
  std::string text(prefix);
  // The number is spelled out, so it has to change together with `kMaxNesting`.
  text += "nesting deeper than 64 levels";
  return Error::of(kind, std::move(text));
}

std::vector<std::string_view> markup_lines(std::string_view text) { return split_crlf_lines(text); }

bool is_blank(std::string_view line) { return trim(line).empty(); }

std::optional<std::pair<std::uint64_t, std::string_view>> ordered_marker(std::string_view line, bool paren) {
  std::size_t n = 0;
  std::uint64_t value = 0;
  bool overflow = false;
  while (n < line.size() && line[n] >= '0' && line[n] <= '9') {
    const auto digit = static_cast<std::uint64_t>(line[n] - '0');
    // Tested before multiplying: with 1844674407370955161 read so far, a next digit 5 just fits
    // and 6 overflows. A wrapped value is never returned.
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    value = value * 10 + digit;
    ++n;
  }
  // The space is required: "12." is no marker, while "12. " is one with an empty rest.
  if (n == 0 || overflow || n + 1 >= line.size() || line[n + 1] != ' ') return std::nullopt;
  if (line[n] != '.' && !(paren && line[n] == ')')) return std::nullopt;
  return std::pair{value, line.substr(n + 2)};
}

std::size_t take_indented(std::span<const std::string_view> lines, std::size_t from, std::string_view indent,
                          std::vector<std::string_view>& body) {
  std::size_t j = from;
  while (j < lines.size()) {
    if (lines[j].starts_with(indent)) {
      body.push_back(lines[j].substr(indent.size()));
    } else if (is_blank(lines[j]) && j + 1 < lines.size() && lines[j + 1].starts_with(indent)) {
      body.push_back(std::string_view());
    } else {
      break;
    }
    ++j;
  }
  return j;
}

bool can_open_emphasis(std::u32string_view s, std::size_t i) {
  if (i > 0) {
    const char32_t b = s[i - 1];
    if (!is_white_space(b) && b != U'"' && b != U'\'' && b != U'(' && b != U'[' && b != U'{') return false;
  }
  // In "**" neither mark opens: the first is followed by itself, the second preceded by a
  // character not allowed above.
  return i + 1 < s.size() && !is_white_space(s[i + 1]) && s[i + 1] != s[i];
}

std::string clip_quoted(std::string_view text) {
  if (text.size() <= kQuotedMax) return std::string(text);
  // `text[cut]` is the first byte dropped; a three-byte character starting at 4095 moves the cut
  // back to 4095.
  std::size_t cut = kQuotedMax;
  // Back up to the first byte of a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "\xE2\x80\xA6";
  return out;
}

void push_link(Inlines& out, Inlines text, std::string address, bool shows_address) {
  if (shows_address) {
    out.push_back(link(std::move(address)));
    return;
  }
  for (Inline& i : text) out.push_back(std::move(i));
  out.emplace_back(TextInline{" ("});
  out.push_back(link(std::move(address)));
  out.emplace_back(TextInline{")"});
}

Block heading(unsigned level, Inlines content) {
  ParagraphBlock p;
  p.inlines.emplace_back(EndoInline{std::string(level, '#'), std::move(content), {}, std::nullopt, true});
  return p;
}

Block para_sim(std::string symbol, bool mirrored, Blocks body, std::optional<std::string> onym, Taxis taxis) {
  ParaBlock p;
  p.episim_mirrored = mirrored;
  p.symbol = std::move(symbol);
  p.grammata = std::move(body);
  p.onym = std::move(onym);
  p.taxis = taxis;
  return p;
}

void hand_blocks(Blocks& out, parser::BlockSink* sink, std::size_t& handed) {
  if (sink == nullptr) return;
  for (Block& b : out) sink->block(std::move(b));
  handed += out.size();
  // Emptied so that the next call does not hand the moved-from blocks over again.
  out.clear();
}

std::u32string_view trim_chars(std::u32string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && is_white_space(s[b])) ++b;
  while (e > b && is_white_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace vesko::pelta::endo
