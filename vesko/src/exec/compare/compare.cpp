#include "exec/compare/compare.hpp"

#include <cmath>
#include <string>
#include <unordered_set>

#include "exec/run/run.hpp"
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
    auto a = value::as_number(l);
    if (a) {
      auto b = value::as_number(r);
      if (b) {
        if (a->is_int() && b->is_int()) return order_of(a->int_value(), b->int_value());
        return order_doubles(*value::as_f64(*a), *value::as_f64(*b));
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
    default: return false;
  }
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

bool compare_values(const Value& left, const Value& right, const UnitLookup& units) {
  return relate(left, right, units, true) == Order::Equal;
}

Order order_values(const Value& left, const Value& right, const UnitLookup& units) {
  return relate(left, right, units, false);
}

bool operator_holds(const Value& l, CompareOp op, const Value& r, const UnitLookup& units) {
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
    for (const Value& e : l.list()) {
      if (operator_holds(e, op, r, units)) return true;
    }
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
    for (const Value& e : r.list()) {
      if (operator_holds(l, op, e, units)) return true;
    }
    return false;
  }
  return scalar_holds(l, op, r, units);
}

}  // namespace vesko::compare
