#pragma once
// Captures: the groups of a condition's regular-expression match that a
// filter files on a kept capsa, read later as "$1", "$2", ... and "%+".
// This header holds the data and the non-template pieces; the search over a
// condition, which evaluates operands, is exec/operand/capture_search.hpp.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/context/capsa.hpp"
#include "pattern/regex.hpp"
#include "value/value.hpp"

namespace vesko::operand {

using NamedCapture = std::pair<std::string, std::string>;

// The captures of one match: the texts of groups 1.. in group order (a group
// that took no part gives the empty text), and the named groups' pairs.
struct CaptureSet {
  std::vector<std::string> texts;
  std::vector<NamedCapture> named;
};

// The side values a condition's evaluation computed for its "==" comparisons
// with an ordinary right operand, kept for the capture search so it neither
// evaluates a side twice nor runs one that "&&" or "||" skipped.
struct ComputedSide {
  const Predicate::Compare* compare = nullptr;
  std::vector<Value> left;
  Value right;  // the first right value; Null when there was none
};

class ComputedSides {
 public:
  void keep(const Predicate::Compare* compare, std::span<const Value> left, std::span<const Value> right);
  const ComputedSide* find(const Predicate::Compare* compare) const;
  void clear() { used_ = 0; }

 private:
  // Entries past used_ keep their storage for the next capsa.
  std::vector<ComputedSide> sides_;
  std::size_t used_ = 0;
};

}  // namespace vesko::operand

namespace vesko::steps {

// What "$N" and "%+" read (the captures of the capsa under evaluation), and
// where the evaluation leaves its regular-expression sides when a filter
// will search the condition for captures.
struct CaptureScope {
  const std::vector<std::string>* texts = nullptr;
  const std::vector<operand::NamedCapture>* named = nullptr;
  operand::ComputedSides* computed = nullptr;
};

}  // namespace vesko::steps

namespace vesko::operand {

// The captures a capsa carries, as the scope reads them.
inline steps::CaptureScope capture_scope(const CapsaItem& capsa, ComputedSides* computed = nullptr) {
  return steps::CaptureScope{&capsa.captures().view(), &capsa.named_captures().view(), computed};
}

// The texts of groups 1 and up of a match over `subject`, in group order;
// a group that took no part gives the empty text. Copies, exact bytes.
std::vector<std::string> group_texts(std::string_view subject, const Regex::Groups& groups);
// One (name, text) pair per named group, in group order.
std::vector<NamedCapture> named_group_texts(std::string_view subject, const Regex::Groups& groups,
                                            const std::vector<std::optional<std::string>>& names);

// The capture search of one "==" comparison once its sides are known: the
// pattern is the first right value's text form; nothing when it does not
// compile or has no group; else the first left value (Null searched as the
// empty text) whose text has a match gives the captures. A search stopped
// by a match limit records a diagnostic and gives nothing.
std::optional<CaptureSet> captures_of_match(std::span<const Value> left, const Value& right);
// Whether the pattern text compiles to an expression with a capture group
// (the capture search evaluates the left side only then).
bool pattern_has_groups(const Value& right);

// "$N": the N-th capture (1-based); Null past the end and for "$0".
Value capture_value(const steps::CaptureScope& scope, std::uint64_t group);
// "%+": one record of the named captures, in group order; empty without any.
Value captures_record(const steps::CaptureScope& scope);

// Whether evaluating the operand could act beyond giving values: it holds a
// shell stage or a prefixed ("lib:f") command. The capture search does not
// run such a side that the condition's own evaluation skipped.
bool has_effects(const Operand& operand);

// The condition inside parentheses standing as a condition ("(a == (/x/))" as
// a bare operand), which the capture search looks through as it does "!";
// null for any other node.
const Predicate* parenthesised_condition(const Predicate& condition);

// Whether some comparison of the condition could give captures ("==" with
// an ordinary right operand).
bool seeks_captures(const Predicate& condition);

// Files captures on a kept capsa; nothing found keeps the earlier ones.
void file_captures(CapsaItem& capsa, std::optional<CaptureSet> found);

}  // namespace vesko::operand
