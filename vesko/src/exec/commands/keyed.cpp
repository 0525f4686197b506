/*
 * Orders, thins and groups capsae by keys that were evaluated beforehand. key_table turns the flat
 * list of key values into sort keys, order_keyed then sorts or filters positions only, and pick
 * moves the chosen capsae out once at the end. group_entries instead hashes each entry's key list
 * to find its group. The remaining functions match shapes in the syntax tree, so that callers can
 * recognise a special key or a stage that needs only part of its stream. A run that is interrupted
 * while sorting or grouping notes a diagnostic and returns an empty list.
 */
#include "exec/commands/keyed.hpp"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "error/interrupt.hpp"
#include "exec/commands/function_args.hpp"
#include "exec/commands/stopping_sort.hpp"
#include "exec/run/run.hpp"
#include "unparse/unparse.hpp"

namespace vesko::commands {

// The reference points into the tree of `o` and lives no longer than it. At most 64 layers are
// taken off; a deeper nest gives the operand reached by then, still in parentheses.
const Operand& bare_operand(const Operand& o) {
  const Operand* at = &o;
  for (int depth = 0; depth < 64; ++depth) {
    const auto* parens = std::get_if<Operand::Parens>(&at->form);
    const auto* t = parens != nullptr ? std::get_if<Predicate::Truthy>(&parens->condition->form) : nullptr;
    if (t == nullptr) break;
    at = t->operand.get();
  }
  return *at;
}

Value extreme_key(const Value& v) {
  // Only a text among the scalars is written as JSON in quotes.
  if (v.is_null() || v.is_bool() || v.is_int() || v.is_float()) return v;
  // A text needs no JSON to be recognised: "abc" becomes "~abc" at once, while the number 7 was
  // already returned as itself above.
  if (v.is_text()) {
    std::string text = "~";
    text += v.text();
    return Value::of_text(text);
  }
  // For the remaining kinds the JSON form decides. It serves only as the test: the key is built
  // from the value's plain text, so no quotes or escapes get into it.
  std::string json;
  value::write_json(v, json);
  if (!json.starts_with('"')) return v;
  std::string text = "~";
  value::write_text(v, text);
  return Value::of_text(text);
}

// The pointers returned lead into the tree of `key`. Whether the three operands are the same
// expression is not checked here; text_keyed_subject does that.
std::optional<TextAfterNumbers> text_after_numbers(const Operand& key) {
  // The shape is checked first, so that any other key costs a few tests.
  const auto* cond = std::get_if<Operand::Cond>(&bare_operand(key).form);
  if (cond == nullptr) return std::nullopt;
  const auto* test = std::get_if<Predicate::Compare>(&cond->test->form);
  if (test == nullptr || test->op != CompareOp::Eq) return std::nullopt;
  const auto* pattern = std::get_if<Operand::Pattern>(&test->right->form);
  // The pattern `"\""*` is exactly two segments, a plain quote and then a star; any other pattern
  // would test something else than a leading quote.
  if (pattern == nullptr || pattern->segments.size() != 2 || pattern->segments[0].star ||
      pattern->segments[0].text != "\"" || !pattern->segments[1].star) {
    return std::nullopt;
  }
  const auto* json = std::get_if<Operand::Piped>(&bare_operand(*test->left).form);
  if (json == nullptr || json->commands.size() != 1) return std::nullopt;
  const auto* named = std::get_if<Command::Named>(&json->commands.front().stage);
  if (named == nullptr || named->call.name != "json" || !named->call.operands.empty()) return std::nullopt;
  const auto* interp = std::get_if<Operand::Interp>(&bare_operand(*cond->then).form);
  // `"~${y}"` has two parts, the tilde and the hole. Further text around them would make a
  // different key.
  if (interp == nullptr || interp->parts.size() != 2) return std::nullopt;
  const auto* tilde = std::get_if<InterpPart::Text>(&interp->parts[0].form);
  const auto* hole = std::get_if<InterpPart::Hole>(&interp->parts[1].form);
  if (tilde == nullptr || tilde->text != "~" || hole == nullptr) return std::nullopt;
  return TextAfterNumbers{json->base.get(), hole->value.get(), cond->otherwise.get()};
}

const Operand* text_keyed_subject(const Operand& key) {
  const std::optional<TextAfterNumbers> parts = text_after_numbers(key);
  if (!parts) return nullptr;
  const auto* otherwise = std::get_if<Operand::Coalesce>(&bare_operand(*parts->otherwise).form);
  if (otherwise == nullptr) return nullptr;
  const auto* none = std::get_if<Operand::Literal>(&otherwise->right->form);
  if (none == nullptr || !none->value.is_bool() || none->value.bool_value()) return nullptr;
  // The three reads must be one expression written three times.
  const std::string subject = unparse::write_operand(bare_operand(*otherwise->left));
  // Compared as written text with outer parentheses taken off, so `(x)` and `x` count as the same
  // read.
  if (unparse::write_operand(bare_operand(*parts->tested)) != subject ||
      unparse::write_operand(bare_operand(*parts->held)) != subject) {
    return nullptr;
  }
  return otherwise->left.get();
}

// Null becomes false, 5 stays 5 and "abc" becomes "~abc". Since false is not Null, the capsa is
// not dropped where Null keys are left out.
Value text_keyed(const Value& v) { return v.is_null() ? Value::of_bool(false) : extreme_key(v); }

namespace {

using SortKeys = std::vector<value::SortKey>;

// Has to agree with KeyListEqual: lists that compare equal must hash alike, or unique_by would
// keep duplicates and a group would fall apart in two.
struct KeyListHash {
  std::size_t operator()(const SortKeys& keys) const {
    value::KeyHasher h;
    value::hash_sort_keys(std::span<const value::SortKey>(keys), h);
    return static_cast<std::size_t>(h.state);
  }
};
struct KeyListEqual {
  bool operator()(const SortKeys& a, const SortKeys& b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (value::compare_sort_keys(a[i], b[i]) != 0) return false;
    }
    return true;
  }
};

// Every capsa's key list as sort keys, made once, so no comparison or hash
// builds one again.
// A sort key that holds no text (a Null, a truth, a number, a period), as
// three integers that order as compare_key_heads orders the key.
struct LightKey {
  // The defaulted comparison goes through the fields in the order they are declared, so the kind
  // decides first; moving a field would change the sort order.
  std::int64_t kind = 0;
  std::int64_t major = 0;
  std::int64_t minor = 0;
  auto operator<=>(const LightKey&) const = default;
};

// Answers false for a kind that three integers cannot hold and then leaves `out` untouched;
// key_table gives up the integer form at the first such key.
bool light_key(const value::SortKey& k, LightKey& out) {
  switch (k.kind) {
    case value::SortKey::Null: out = {k.kind, 0, 0}; return true;
    case value::SortKey::Bool: out = {k.kind, k.flag ? 1 : 0, 0}; return true;
    // The rank decides, and `exact` only separates numbers of equal rank.
    case value::SortKey::Number: out = {k.kind, value::number_rank(k.number), k.exact}; return true;
    case value::SortKey::Period: out = {k.kind, k.exact, k.precision}; return true;
    default: return false;
  }
}

struct KeyTable {
  // Laid out flat, capsa after capsa: with a width of 2, the keys of capsa 3 are at 6 and 7.
  std::vector<value::SortKey> keys;  // `width` per capsa
  // One flag per capsa, not per key: a single Null among its keys sets it.
  std::vector<std::uint8_t> has_null;
  std::size_t width = 0;
  // Every key without a text (most sorts are by numbers): the same keys as
  // integers, compared with no call and no text.
  std::vector<LightKey> light;

  std::span<const value::SortKey> of(std::size_t i) const { return {keys.data() + i * width, width}; }
  // A copy, since the set in unique_by keeps its own key lists.
  SortKeys list_of(std::size_t i) const { return SortKeys(keys.begin() + i * width, keys.begin() + (i + 1) * width); }

  // The first key that differs decides and later ones only break ties. `light` is either filled
  // for the whole table or empty, so two capsae are not compared across the two forms.
  std::strong_ordering compare(std::size_t a, std::size_t b) const {
    if (!light.empty()) {
      for (std::size_t k = 0; k < width; ++k) {
        const auto c = light[a * width + k] <=> light[b * width + k];
        if (c != 0) return c;
      }
      return std::strong_ordering::equal;
    }
    for (std::size_t k = 0; k < width; ++k) {
      const auto c = value::compare_sort_keys(keys[a * width + k], keys[b * width + k]);
      if (c != 0) return c;
    }
    return std::strong_ordering::equal;
  }
};

KeyTable key_table(const std::vector<Value>& values, std::size_t count, std::size_t width, const UnitLookup& units) {
  KeyTable t;
  t.width = width;
  t.keys.reserve(values.size());
  t.has_null.assign(count, 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // `i / width` is the capsa a value belongs to: with a width of 3, value 7 belongs to capsa 2.
    // A width of 0 comes with no values, so the division is not reached.
    if (values[i].is_null()) t.has_null[i / width] = 1;
    t.keys.push_back(value::sort_key(values[i], units));
  }
  t.light.resize(t.keys.size());
  for (std::size_t i = 0; i < t.keys.size(); ++i) {
    if (!light_key(t.keys[i], t.light[i])) {
      // One key that does not fit empties the whole list, which is how compare knows to use the
      // full sort keys.
      t.light.clear();
      break;
    }
  }
  return t;
}

// Moves the capsae out, so a position may occur only once in `order`, and `capsae` is not to be
// read afterwards.
std::vector<CapsaItem> pick(std::vector<CapsaItem>& capsae, const std::vector<std::size_t>& order) {
  std::vector<CapsaItem> out;
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back(std::move(capsae[i]));
  return out;
}

// The positions without a Null key, in input order.
std::vector<std::size_t> keyed_positions(const KeyTable& t, std::size_t n) {
  std::vector<std::size_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!t.has_null[i]) out.push_back(i);
  }
  return out;
}

// The group capsa's registers: one per key field, filed at its node.
std::vector<registers::Register> group_registers(std::vector<KeyField>& fields, NodeId node) {
  const std::uint32_t part = run::current_part();
  std::vector<registers::Register> regs;
  regs.reserve(fields.size());
  for (KeyField& f : fields) {
    std::optional<std::string> name;
    // A key field without a name gives a register without one, not a register named by an empty
    // text.
    if (!f.name.empty()) name = std::move(f.name);
    regs.push_back(registers::Register{std::move(f.nodes), std::move(name), std::move(f.value), NodeRef{node, part}});
  }
  return regs;
}

}  // namespace

// After a long sort: whether a signal stopped it, the run refused if so.
bool stopped_for_signal() {
  // To be asked after a sort and before pick, as the order is not used once a stop was requested.
  if (!interrupt::stopped()) return false;
  run::note_diagnostic(interrupt::kInterruptedMessage);
  return true;
}

// The same rule that group_entries follows when it gathers nodes: a capsa with a topic answers its
// node list, one without answers its own node in the current part.
NodeList content_nodes(const CapsaItem& c) {
  if (c.topic) return c.nodes;
  return NodeList::single(c.node, run::current_part());
}

// Returns the argument itself, not a copy: apply_keyed compares addresses to keep the count out of
// the key expressions.
const CommandArg* keyed_count(const NamedCall& call) {
  if ((call.name != "top" && call.name != "bottom") || call.operands.empty()) return nullptr;
  const CommandArg& first = *call.operands.front();
  if (const auto* lit = first.as<CommandArg::Literal>(); lit != nullptr && lit->value.is_int()) return &first;
  if (first.as<CommandArg::RangeArg>() != nullptr) return &first;
  return nullptr;
}

namespace {

// A whole-stream range `[a..b]` counted from the start (a >= 0 or none).
const BracketPredicate::Range* head_range(const Command& command) {
  const auto* select = std::get_if<Command::Select>(&command.stage);
  if (select == nullptr) return nullptr;
  const auto* range = std::get_if<BracketPredicate::Range>(&select->position.form);
  // A range with no end or a negative one is turned down, since it sets no bound on the rows
  // counted from the start.
  if (range == nullptr || (range->from && *range->from < 0) || !range->to || *range->to < 0) return nullptr;
  return range;
}

}  // namespace

// `first(5)` gives 5, and `[..4]` or `[0..4]` gives 5 as well. `[2..4]` gives none, because it
// also drops rows at the front and so is more than a limit.
std::optional<std::uint64_t> stream_limit(const Command& command) {
  if (const auto* agg = std::get_if<Command::Aggregate>(&command.stage)) {
    if (agg->call.name != "first" || agg->call.operands.size() != 1) return std::nullopt;
    const auto* n = agg->call.operands.front()->as<CommandArg::Literal>();
    if (n == nullptr || !n->value.is_int() || n->value.int_value() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n->value.int_value());
  }
  const BracketPredicate::Range* range = head_range(command);
  if (range == nullptr || (range->from && *range->from != 0)) return std::nullopt;
  // One more than the bound, whichever way the bound counts.
  return static_cast<std::uint64_t>(*range->to) + 1;
}

// Unlike stream_limit this accepts a start above 0: `[2..4]` gives 5, the rows that must be there
// before the cut itself runs over them.
std::optional<std::uint64_t> kept_prefix(const Command& command) {
  if (const BracketPredicate::Range* range = head_range(command)) return static_cast<std::uint64_t>(*range->to) + 1;
  return stream_limit(command);
}

bool reverses_stream(const Command& command) {
  const auto* agg = std::get_if<Command::Aggregate>(&command.stage);
  if (agg == nullptr || agg->call.name != "sort_by" || agg->call.operands.size() != 1) return false;
  const auto* by = agg->call.operands.front()->as<CommandArg::Expression>();
  if (by == nullptr) return false;
  // Parentheses are looked through around the negation and around the ordinal, so
  // `sort_by(-($ord))` matches too.
  const auto* neg = std::get_if<Operand::Neg>(&bare_operand(*by->value).form);
  return neg != nullptr && std::holds_alternative<Operand::Ordinal>(bare_operand(*neg->operand).form);
}

std::vector<CapsaItem> order_keyed(const NamedCall& call, std::vector<CapsaItem> capsae, std::vector<Value> keys,
                                   std::size_t width, const UnitLookup& units, std::optional<SortedRunKept> kept) {
  const std::string_view name = call.name;
  const std::size_t n = capsae.size();
  const KeyTable t = key_table(keys, n, width, units);
  keys = {};
  if (name == "sort_by") {
    // Positions are sorted, not capsae, so a comparison reads the table and each kept capsa is
    // moved once.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A key list holding a Null goes after every one that holds none.
    const auto key_less = [&t](std::size_t a, std::size_t b) {
      // The flag is 0 or 1, so the capsa without a Null goes first. Two capsae with the same flag
      // are ordered by their keys as usual.
      if (t.has_null[a] != t.has_null[b]) return t.has_null[a] < t.has_null[b];
      return t.compare(a, b) < 0;
    };
    // With a limit of n or more nothing would be cut off, so the full stable sort below does the
    // work.
    if (kept && kept->limit < n) {
      // Equal keys keep their input order, as the stable sort leaves them;
      // turned around, the last of them comes first.
      const auto run_less = [&key_less](std::size_t a, std::size_t b) {
        if (key_less(a, b)) return true;
        // std::partial_sort is not stable, so position breaks ties. This makes the order strict
        // and the cut the same as after a stable sort.
        return !key_less(b, a) && a < b;
      };
      const auto mid = order.begin() + static_cast<std::ptrdiff_t>(kept->limit);
      // Swapping the arguments gives the exact reverse of the stable order. Keys 2, 1, 2, 1 sort
      // to positions 1, 3, 0, 2; reversed with a limit of 2, positions 2 and 0 are kept.
      if (kept->reversed) {
        std::partial_sort(order.begin(), mid, order.end(),
                          stopping_less([&run_less](std::size_t a, std::size_t b) { return run_less(b, a); }));
      } else {
        std::partial_sort(order.begin(), mid, order.end(), stopping_less(run_less));
      }
      // Past `mid` the positions are in no particular order, so they must not reach pick.
      order.erase(mid, order.end());
    } else {
      std::stable_sort(order.begin(), order.end(), stopping_less(key_less));
      if (kept && kept->reversed) std::reverse(order.begin(), order.end());
    }
    if (stopped_for_signal()) return {};
    return pick(capsae, order);
  }
  if (name == "unique_by") {
    // The first capsa of each key list stays, in input order. Null keys are not left out here, so
    // they count as keys like the others.
    std::unordered_set<SortKeys, KeyListHash, KeyListEqual> seen;
    seen.reserve(n);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i) {
      if (seen.insert(t.list_of(i)).second) order.push_back(i);
    }
    return pick(capsae, order);
  }
  // From here on a capsa with a Null among its keys is out, for 'min_by', 'max_by', 'top' and
  // 'bottom' alike.
  std::vector<std::size_t> order = keyed_positions(t, n);
  if (name == "min_by" || name == "max_by") {
    // With no capsa left there is no first position to start the search from.
    if (order.empty()) return {};
    const bool least = name == "min_by";
    std::size_t best = order.front();
    for (std::size_t i : order) {
      const auto c = t.compare(i, best);
      if (least ? c < 0 : c > 0) best = i;
    }
    // Every capsa that ties with the best stays, in input order: 'min_by' over the keys 3, 1, 2, 1
    // keeps positions 1 and 3.
    std::erase_if(order, [&](std::size_t i) { return t.compare(i, best) != 0; });
    return pick(capsae, order);
  }
  // 'top' and 'bottom': the ranks the count selects of a stable sort.
  const bool descending = name == "top";
  // 'top' turns the comparison around rather than the finished list, so equal keys keep their
  // input order: keys 5, 7, 5 give positions 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), stopping_less([&](std::size_t a, std::size_t b) {
    return descending ? t.compare(a, b) > 0 : t.compare(a, b) < 0;
  }));
  if (stopped_for_signal()) return {};
  // The window is taken over the capsae without a Null key, not over all n. When there is no
  // window, all of them are returned in order.
  if (const auto span = stdlib::position_window(keyed_count(call), order.size(), false)) {
    // The tail goes first, while both offsets still hold. For a window of 1 to 3 over five,
    // positions 3 and 4 are erased and then 0; erasing the front first would shift the end.
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(span->second), order.end());
    order.erase(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(span->first));
  }
  return pick(capsae, order);
}

std::vector<CapsaItem> group_entries(std::vector<GroupEntry> entries, bool counting, const UnitLookup& units,
                                     const NameOf& name_of) {
  // Key fields and node come from the first entry of the group. Only one of `members` and
  // `gathered` is filled, depending on `counting`.
  struct Group {
    std::vector<KeyField> keys;
    std::vector<CapsaItem> members;
    BareNodeList gathered;  // counting mode
    std::uint64_t count = 0;
    NodeId node = 0;
  };
  std::vector<Group> groups;
  // Holds positions in `groups`, not pointers, because the vector moves its elements when it
  // grows. It also keeps the groups in order of first appearance, which the map would not.
  std::unordered_map<SortKeys, std::size_t, KeyListHash, KeyListEqual> index;
  const std::uint32_t part = run::current_part();
  for (GroupEntry& e : entries) {
    if (interrupt::poll()) {
      run::note_diagnostic(interrupt::kInterruptedMessage);
      return {};
    }
    SortKeys key;
    key.reserve(e.keys.size());
    for (const Value& v : key_field_values(e.keys)) key.push_back(value::sort_key(v, units));
    // groups.size() is the position the new group will get, so a fresh key must be followed by the
    // push_back before anything else is added.
    const auto [it, fresh] = index.try_emplace(std::move(key), groups.size());
    if (fresh) {
      groups.push_back(Group{std::move(e.keys), {}, {}, 0, e.capsa.node});
    } else {
      Group& g = groups[it->second];
      // A later entry adds only its nodes to the key fields; names and values stay those of the
      // first. The loop stops at the shorter list.
      for (std::size_t i = 0; i < g.keys.size() && i < e.keys.size(); ++i) g.keys[i].nodes.extend_unique(e.keys[i].nodes);
    }
    // Looked up again for both branches, since the push_back above may have moved every group.
    Group& g = groups[it->second];
    if (counting) {
      // Counts every entry, while the nodes below are gathered without repeats, so the count can
      // be larger than the node list.
      ++g.count;
      if (e.capsa.topic) {
        g.gathered.extend_unique(e.capsa.nodes);
      } else {
        g.gathered.push_unique(e.capsa.node, part);
      }
    } else {
      g.members.push_back(std::move(e.capsa));
    }
  }
  // Outside counting mode the topic is left to capsae_from_groups, which gets `name_of` for it;
  // counting makes its own topic and does not use `name_of`.
  if (!counting) {
    std::vector<GroupRecord> records;
    records.reserve(groups.size());
    for (Group& g : groups) records.push_back(GroupRecord{std::move(g.keys), std::move(g.members)});
    return capsae_from_groups(std::move(records), part, name_of);
  }
  std::vector<CapsaItem> out;
  out.reserve(groups.size());
  for (Group& g : groups) {
    CapsaItem c;
    c.node = g.node;
    // The key fields are moved into the registers, so `g.keys` is used up after this call.
    c.set_registers(group_registers(g.keys, g.node));
    c.topic = Value::of_int(static_cast<std::int64_t>(g.count));
    c.nodes = NodeList::from_bare(std::move(g.gathered));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace vesko::commands
