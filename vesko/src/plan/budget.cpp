/*
 * Reads budget text into limits and holds a plan's estimate against them. parse_budget cuts the
 * text at commas and hands each value to parse_count, which checks both its digits and its unit
 * scaling for overflow. Later, check_estimate tests nodes, then bytes, then requests, and returns
 * the first refusal as a sentence. A limit that was not written stays unset and is not tested, and
 * strict turns an unknown or unbounded estimate into a refusal.
 */
#include "plan/budget.hpp"

#include <unicode/uchar.h>

#include "encoding/utf8.hpp"

namespace vesko::plan {

namespace {

// Trims Unicode White_Space from both ends.
std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  // Each scalar is decoded on a copy of the position, so b moves past it only once it proves to be
  // white space. Text of nothing but white space leaves b at the end, the backward loop does not
  // run, and the result is empty.
  while (b < s.size()) {
    std::size_t i = b;
    const char32_t c = utf8::next(s, i);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    b = i;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last scalar.
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    const char32_t c = utf8::next(s, i);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

std::expected<std::uint64_t, std::string> parse_count(std::string_view label, std::string_view text) {
  const std::string_view written = trim(text);
  std::size_t digits = 0;
  while (digits < written.size() && written[digits] >= '0' && written[digits] <= '9') ++digits;
  // "2GiB" leaves "GiB" here and "Gi" once the trailing b/B are gone, so it becomes 2 * 2^30 =
  // 2147483648. "10B" ends with an empty unit and counts as 10. Apart from k/K, units are
  // case-sensitive: "m" is refused.
  std::string_view unit = trim(written.substr(digits));
  while (!unit.empty() && (unit.back() == 'b' || unit.back() == 'B')) unit.remove_suffix(1);

  std::uint64_t multiplier;
  if (unit.empty()) multiplier = 1;
  else if (unit == "k" || unit == "K") multiplier = 1000ULL;
  else if (unit == "M") multiplier = 1000000ULL;
  else if (unit == "G") multiplier = 1000000000ULL;
  else if (unit == "T") multiplier = 1000000000000ULL;
  else if (unit == "Ki") multiplier = 1ULL << 10;
  else if (unit == "Mi") multiplier = 1ULL << 20;
  else if (unit == "Gi") multiplier = 1ULL << 30;
  else if (unit == "Ti") multiplier = 1ULL << 40;
  else {
    return std::unexpected("budget " + std::string(label) +
                           ": a count with an optional k/M/G/T or Ki/Mi/Gi/Ti unit; got " + quoted(written));
  }

  std::uint64_t number = 0;
  // No digits at all starts out as a failure, so "" or "k" skips the loop and is refused below
  // instead of counting as zero.
  bool overflow = digits == 0;
  for (std::size_t i = 0; i < digits && !overflow; ++i) {
    const auto d = static_cast<std::uint64_t>(written[i] - '0');
    if (__builtin_mul_overflow(number, 10ULL, &number) || __builtin_add_overflow(number, d, &number)) overflow = true;
  }
  if (overflow) return std::unexpected("budget " + std::string(label) + ": a count is needed; got " + quoted(written));

  std::uint64_t product;
  // Digits that fit may still overflow once scaled: 20000000T is 2 * 10^19, above the u64 maximum
  // of about 1.8 * 10^19.
  if (__builtin_mul_overflow(number, multiplier, &product)) {
    return std::unexpected("budget " + std::string(label) + ": " + quoted(written) + " is beyond u64");
  }
  return product;
}

std::expected<Budget, std::string> parse_budget(std::string_view text) {
  Budget budget;
  std::size_t pos = 0;
  // The bound is inclusive so that an empty last piece, as after "nodes=1,", is still a valid
  // substr. The last piece sets pos to size + 1, which ends the loop. Empty pieces are skipped, so
  // empty text gives a budget without limits.
  while (pos <= text.size()) {
    const std::size_t comma = text.find(',', pos);
    const std::string_view raw = text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    pos = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    const std::string_view piece = trim(raw);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (piece == "strict") {
        budget.strict = true;
        continue;
      }
    } else {
      // The key is compared as written, without trimming: "nodes= 5" is accepted but "nodes =5"
      // reaches the general error. A key given twice keeps its later value, and "rows" sets the
      // same limit as "nodes".
      const std::string_view key = piece.substr(0, eq);
      const std::string_view value = piece.substr(eq + 1);
      if (key == "nodes" || key == "rows") {
        auto n = parse_count("nodes", value);
        if (!n) return std::unexpected(std::move(n.error()));
        budget.nodes = *n;
        continue;
      }
      if (key == "bytes") {
        auto n = parse_count("bytes", value);
        if (!n) return std::unexpected(std::move(n.error()));
        budget.bytes = *n;
        continue;
      }
      if (key == "requests") {
        auto n = parse_count("requests", value);
        if (!n) return std::unexpected(std::move(n.error()));
        // Tested before the cast, which would otherwise wrap a large count to a small limit:
        // 4294967296 would become 0.
        if (*n > 0xFFFFFFFFULL) return std::unexpected("budget requests: " + quoted(value) + " is beyond u32");
        budget.requests = static_cast<std::uint32_t>(*n);
        continue;
      }
    }
    return std::unexpected("budget takes nodes=N, bytes=N, requests=N and strict, comma-separated; got " +
                           quoted(piece));
  }
  return budget;
}

namespace {

// The three tests of one quantity against its limit, in order.
std::optional<std::string> check_range(const Estimate::Range& range, std::uint64_t limit, bool strict,
                                       std::string_view what) {
  // A quantity equal to the limit passes each test. With a limit of 100, 500..500 is refused as an
  // estimate, 200..500 as "at least 200" and 20..500 as "up to 500".
  const std::string allows = "; the budget allows " + std::to_string(limit);
  if (range.low > limit) {
    if (range.low == range.high) return "the plan estimates " + std::to_string(range.low) + " " + std::string(what) + allows;
    return "the plan reaches at least " + std::to_string(range.low) + " " + std::string(what) + allows;
  }
  // This comes before the comparison with high, because kUnbounded is a marker and must not be
  // reported as a number.
  if (range.high == Estimate::kUnbounded) {
    if (strict) {
      return "the plan's " + std::string(what) + " are unbounded (at least " + std::to_string(range.low) +
             ") and the budget is strict";
    }
    return std::nullopt;
  }
  if (range.high > limit) return "the plan estimates up to " + std::to_string(range.high) + " " + std::string(what) + allows;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_estimate(const Budget& budget, const Estimate& estimate) {
  if (!estimate.known) {
    if (budget.strict) return std::string("the plan's cost is unknown (no estimator answers) and the budget is strict");
    return std::nullopt;
  }
  if (budget.nodes) {
    if (auto r = check_range(estimate.nodes, *budget.nodes, budget.strict, "nodes")) return r;
  }
  // Bytes and requests are tested only when the budget sets them and the estimate carries them; a
  // missing figure is passed over, even under strict.
  if (budget.bytes && estimate.bytes) {
    if (auto r = check_range(*estimate.bytes, *budget.bytes, budget.strict, "bytes")) return r;
  }
  if (budget.requests && estimate.requests && *estimate.requests > *budget.requests) {
    return "the plan makes " + std::to_string(*estimate.requests) + " requests; the budget allows " +
           std::to_string(*budget.requests);
  }
  return std::nullopt;
}

}  // namespace vesko::plan
