#include "exec/compare/compare.hpp"

#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "exec/run/run.hpp"
#include "exec/text/text.hpp"
#include "value/temporal.hpp"

namespace vesko::compare {

namespace {

template <class T>
Order order_of(const T& a, const T& b) {
  if (a < b) return Order::Less;
  if (b < a) return Order::Greater;
  return Order::Equal;
}

Order order_doubles(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return Order::Incomparable;
  return order_of(a, b);
}

std::optional<std::pair<std::int64_t, std::uint32_t>> duration_of(const Value& v, const UnitLookup& units) {
  if (auto d = value::as_duration_parts(v)) return d;
  if (v.is_text()) {
    if (auto d = temporal::parse_quantity_duration(v.text(), units)) return std::pair{d->seconds, d->nanos};
  }
  return std::nullopt;
}

// A side read as a number. A text that spells a non-finite number ("nan",
// "inf", ...) is no numeric text: "nan" is a real code (ISO 639-3), and read
// as NaN it would be unequal even to itself.
std::optional<Value> comparable_number(const Value& v) {
  auto n = value::as_number(v);
  if (n && v.is_text() && n->is_float() && !std::isfinite(n->float_value())) return std::nullopt;
  return n;
}

// The shared rule list. `equality` asks for the equality reading, under which
// booleans and nulls are equal to themselves; the order reading never orders
// them.
Order relate(const Value& l, const Value& r, const UnitLookup& units, bool equality) {
  if (l.is_library() || r.is_library()) {
    if (l.is_library() && r.is_library()) return l.library() == r.library() ? Order::Equal : Order::Incomparable;
    const Value& lib = l.is_library() ? l : r;
    run::note_diagnostic("a comparison: " + lib.library()->kind_phrase() +
                         " is a library value; '| @' exports its rows, '| %' its columns");
    return Order::Incomparable;
  }
  if (l.is_period() || r.is_period()) {
    auto a = value::as_period(l);
    auto b = value::as_period(r);
    if (!a || !b) return Order::Incomparable;
    return static_cast<Order>(period::compare(*a, *b));
  }
  if (l.is_instant() || r.is_instant()) {
    auto a = value::as_instant_parts(l);
    auto b = value::as_instant_parts(r);
    if (!a || !b) return Order::Incomparable;
    return order_of(*a, *b);
  }
  if (l.is_duration() || r.is_duration()) {
    auto a = duration_of(l, units);
    auto b = duration_of(r, units);
    if (!a || !b) return Order::Incomparable;
    return order_of(*a, *b);
  }
  if (l.is_quantity() || r.is_quantity()) {
    auto pair = value::quantity_pair(l, r, units);
    if (!pair) return Order::Incomparable;
    return order_doubles(pair->first, pair->second);
  }
  // Numbers: the common case of a number against a literal number reads no text.
  if ((l.is_int() || l.is_float() || l.is_text()) && (r.is_int() || r.is_float() || r.is_text())) {
    auto a = comparable_number(l);
    if (a) {
      auto b = comparable_number(r);
      if (b) {
        // By exact value: an integer against a real is not read as a double.
        const std::partial_ordering c = value::compare_numbers(*a, *b);
        if (c == std::partial_ordering::unordered) return Order::Incomparable;
        return c < 0 ? Order::Less : c > 0 ? Order::Greater : Order::Equal;
      }
    }
  }
  if (l.is_text() && r.is_text()) {
    const int c = l.text().compare(r.text());
    return c < 0 ? Order::Less : (c > 0 ? Order::Greater : Order::Equal);
  }
  if (equality) {
    if (l.is_bool() && r.is_bool()) return l.bool_value() == r.bool_value() ? Order::Equal : Order::Incomparable;
    if (l.is_null() && r.is_null()) return Order::Equal;
  }
  return Order::Incomparable;
}

bool scalar_holds(const Value& l, CompareOp op, const Value& r, const UnitLookup& units) {
  switch (op) {
    case CompareOp::Eq: return compare_values(l, r, units);
    case CompareOp::Ne: return !compare_values(l, r, units);
    case CompareOp::Lt: return order_values(l, r, units) == Order::Less;
    case CompareOp::Le: {
      const Order o = order_values(l, r, units);
      return o == Order::Less || o == Order::Equal;
    }
    case CompareOp::Gt: return order_values(l, r, units) == Order::Greater;
    case CompareOp::Ge: {
      const Order o = order_values(l, r, units);
      return o == Order::Greater || o == Order::Equal;
    }
    case CompareOp::Match: return value_matches_pattern(l, r, true);
    case CompareOp::NotMatch: return value_matches_pattern(l, r, false);
    case CompareOp::Contains: return contains_text(l, r);
  }
  return false;
}

// The compiled expression of a pattern text. Conditions test one pattern
// against many values, so the last one asked is kept beside the cache and
// answers without hashing.
std::optional<Regex> regex_for(std::string_view pattern) {
  struct Last {
    std::string text;
    std::optional<Regex> regex;
    bool filled = false;
  };
  thread_local Last last;
  if (last.filled && last.text == pattern) return last.regex;
  last.regex = text::compiled_pattern(pattern);
  last.text.assign(pattern);
  // A pattern that did not compile is asked again: the library may load.
  last.filled = last.regex.has_value();
  return last.regex;
}

enum class Membership : std::uint8_t { Member, NotMember, Undecided };

// Membership of a text in a long list of texts: one hash lookup once the
// list's set is built. The slot is keyed by the list's serial, which no
// other list ever takes, so a released list cannot answer for a new one.
Membership cached_text_membership(const Value& list, std::string_view text) {
  struct Slot {
    std::uint64_t serial = 0;
    std::unordered_set<std::string_view> texts;
    Value held;  // keeps the texts the set views alive
  };
  thread_local Slot slot;
  const std::uint64_t serial = list.list_serial();
  if (serial == 0 || slot.serial != serial) {
    std::unordered_set<std::string_view> texts;
    texts.reserve(list.list().size());
    for (const Value& e : list.list()) {
      if (!e.is_text()) return Membership::Undecided;
      texts.insert(e.text());
    }
    slot.texts = std::move(texts);
    slot.held = list;
    slot.serial = serial;
  }
  return slot.texts.contains(text) ? Membership::Member : Membership::NotMember;
}

}  // namespace

bool compares_as_number(const Value& v) { return comparable_number(v).has_value(); }

bool compare_values(const Value& left, const Value& right, const UnitLookup& units) {
  return relate(left, right, units, true) == Order::Equal;
}

Order order_values(const Value& left, const Value& right, const UnitLookup& units) {
  return relate(left, right, units, false);
}

namespace {

struct PendingPair {
  const Value* left;
  const Value* right;
};

// Decides one pair where the answer is one rule, or queues the pairs a list
// is searched by (each queued pair decides existentially). Answers true when
// the pair holds; false both when it fails and when it queued its elements.
bool pair_holds(const Value& l, CompareOp op, const Value& r, const UnitLookup& units,
                std::vector<PendingPair>& pending) {
  const bool eq_or_ne = op == CompareOp::Eq || op == CompareOp::Ne;
  if (l.is_list() && r.is_list() && eq_or_ne) {
    const auto a = l.list();
    const auto b = r.list();
    bool equal = a.size() == b.size();
    for (std::size_t i = 0; equal && i < a.size(); ++i) equal = compare_values(a[i], b[i], units);
    return equal == (op == CompareOp::Eq);
  }
  if (l.is_list()) {
    if (op == CompareOp::Ne) {
      for (const Value& e : l.list()) {
        if (compare_values(e, r, units)) return false;
      }
      return true;
    }
    const auto items = l.list();
    // Reversed, so the work list takes them in written order.
    for (std::size_t i = items.size(); i-- > 0;) pending.push_back(PendingPair{&items[i], &r});
    return false;
  }
  if (r.is_list()) {
    if (l.is_text() && eq_or_ne && r.list().size() >= 64) {
      const Membership m = cached_text_membership(r, l.text());
      if (m != Membership::Undecided) return (m == Membership::Member) == (op == CompareOp::Eq);
    }
    if (op == CompareOp::Ne) {
      for (const Value& e : r.list()) {
        if (compare_values(l, e, units)) return false;
      }
      return true;
    }
    const auto items = r.list();
    for (std::size_t i = items.size(); i-- > 0;) pending.push_back(PendingPair{&l, &items[i]});
    return false;
  }
  return scalar_holds(l, op, r, units);
}

}  // namespace

bool operator_holds(const Value& l, CompareOp op, const Value& r, const UnitLookup& units) {
  if (!l.is_list() && !r.is_list()) return scalar_holds(l, op, r, units);
  // Lists nest to any depth: searched with a work list, not the call stack.
  std::vector<PendingPair> pending;
  pending.push_back(PendingPair{&l, &r});
  while (!pending.empty()) {
    const PendingPair p = pending.back();
    pending.pop_back();
    if (pair_holds(*p.left, op, *p.right, units, pending)) return true;
  }
  return false;
}

std::string_view text_form(const Value& v, std::string& buffer) {
  if (v.is_text()) return v.text();
  buffer.clear();
  value::write_text(v, buffer);
  return buffer;
}

namespace {

// The glob match over segments whose literals and stars alternate.
bool glob_alternating(std::span<const PatternSegment> segments, std::string_view t) {
  const std::size_t n = segments.size();
  std::size_t i = 0;
  std::size_t pos = 0;
  for (; i < n && !segments[i].star; ++i) {
    const std::string& lit = segments[i].text;
    if (t.size() - pos < lit.size() || t.compare(pos, lit.size(), lit) != 0) return false;
    pos += lit.size();
  }
  if (i == n) return pos == t.size();
  // From the first star on: each literal between stars at its leftmost
  // occurrence (any later choice leaves less text for the rest), and a final
  // literal only at the very end.
  const std::size_t middle_end = segments.back().star ? n : n - 1;
  for (std::size_t k = i; k < middle_end; ++k) {
    if (segments[k].star) continue;
    const std::string& lit = segments[k].text;
    const std::size_t at = t.find(lit, pos);
    if (at == std::string_view::npos) return false;
    pos = at + lit.size();
  }
  if (middle_end == n) return true;
  const std::string& tail = segments.back().text;
  return t.size() - pos >= tail.size() && t.ends_with(tail);
}

}  // namespace

bool glob_match(std::span<const PatternSegment> segments, std::string_view text) {
  bool alternating = true;
  for (std::size_t k = 1; alternating && k < segments.size(); ++k) {
    alternating = segments[k].star != segments[k - 1].star;
  }
  if (alternating) return glob_alternating(segments, text);
  // Adjacent literals are one literal and adjacent stars one star.
  std::vector<PatternSegment> merged;
  merged.reserve(segments.size());
  for (const PatternSegment& s : segments) {
    if (!merged.empty() && merged.back().star == s.star) {
      merged.back().text += s.text;
    } else {
      merged.push_back(s);
    }
  }
  return glob_alternating(merged, text);
}

bool pattern_matches(std::span<const PatternSegment> segments, const Value& v) {
  if (v.is_null()) return false;
  std::string buffer;
  return glob_match(segments, text_form(v, buffer));
}

bool value_matches_pattern(const Value& left, const Value& right, bool want_match) {
  if (left.is_null() || right.is_null()) return !want_match;
  std::string pattern_buffer;
  const std::optional<Regex> regex = regex_for(text_form(right, pattern_buffer));
  if (!regex) return false;
  std::string subject_buffer;
  switch (regex->search(text_form(left, subject_buffer))) {
    case Regex::Outcome::Match: return want_match;
    case Regex::Outcome::NoMatch:
    case Regex::Outcome::BadSubject: return !want_match;
    case Regex::Outcome::LimitExceeded: break;
  }
  // Neither answer is known: "!==" would keep the row wrongly.
  run::note_diagnostic(regex->limit_diagnostic("a comparison"));
  return false;
}

bool contains_text(const Value& left, const Value& right) {
  if (left.is_null() || right.is_null()) return false;
  std::string left_buffer;
  std::string right_buffer;
  return text_form(left, left_buffer).find(text_form(right, right_buffer)) != std::string_view::npos;
}

}  // namespace vesko::compare
