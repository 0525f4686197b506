#include "exec/correlate/keyed_rows.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <tuple>

#include "ast/operand_name.hpp"
#include "exec/commands/function_args.hpp"
#include "exec/commands/keyed.hpp"
#include "exec/operand/operand.hpp"
#include "number/number.hpp"
#include "reflect/analyses.hpp"
#include "value/key_hash.hpp"
#include "value/text_words.hpp"

namespace vesko::correlate {

namespace {

// Whether an expression reads nothing but the node's own properties and
// literals: arithmetic, comparisons, choices and templates over them, with
// no step, stage, register, topic, capture or ordinal. Such a key reads the
// same without a row as in one.
class NodeLocal : public reflect::SyntaxVisitor {
 public:
  bool local = true;
  // The operand itself is judged, then what it holds: a walk from it would
  // visit only its parts, and a bare topic or register has none.
  void judge(const Operand& operand) { visit_operand(operand); }

 protected:
  void visit_step(const PathElement&) override { local = false; }
  void visit_command(const Command&) override { local = false; }
  void visit_operand(const Operand& operand) override {
    if (!local) return;
    switch (operand.kind()) {
      case OperandKind::Path: {
        const Projection* read = operand::own_property(operand);
        local = read != nullptr && read->kind == ProjectionKind::Property;
        return;
      }
      case OperandKind::Literal:
      case OperandKind::Pattern:
      case OperandKind::Arith:
      case OperandKind::Neg:
      case OperandKind::Parens:
      case OperandKind::Cond:
      case OperandKind::Coalesce:
      case OperandKind::Interp:
      case OperandKind::Match:
        walk_operand(operand);
        return;
      default:
        local = false;
        return;
    }
  }
};

bool node_local(const Operand& operand) {
  NodeLocal probe;
  probe.judge(operand);
  return probe.local;
}

// A key written as the stage reads it without a row: a property of the
// node itself, a literal, or an expression over the node's own properties,
// named or not; none for any other form.
std::optional<PlainField> plain_key(const CommandArg& arg, std::string name) {
  if (const auto* v = arg.as<CommandArg::Literal>()) return PlainField{std::move(name), nullptr, &v->value};
  const auto* e = arg.as<CommandArg::Expression>();
  if (e == nullptr) return std::nullopt;
  if (const Projection* read = operand::own_property(*e->value)) return PlainField{std::move(name), read, nullptr};
  if (!node_local(*e->value)) return std::nullopt;
  PlainField key{std::move(name), nullptr, nullptr, &*e->value};
  if (auto compared = own_comparison(*e->value)) std::tie(key.compare, key.compared) = *compared;
  return key;
}

std::uint64_t mix_bits(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
std::uint32_t load_half(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Keys drawn once per process for the road's tables, whose keys are outside
// input: no input can learn them to aim its keys at one slot. The two odd
// multipliers place short keys; `k0` seeds the hashes of key lists.
struct RoadKeys {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  std::uint64_t m0 = 1;
  std::uint64_t m1 = 1;
};

RoadKeys draw_road_keys() {
  const value::SeededKeyHash& drawn = value::process_key_hash();
  RoadKeys k;
  k.k0 = drawn.k0;
  k.k1 = drawn.k1;
  k.m0 = mix_bits(drawn.k0 ^ 0x9e3779b97f4a7c15ULL) | 1;
  k.m1 = mix_bits(drawn.k1 ^ 0xc2b2ae3d27d4eb4fULL) | 1;
  return k;
}

// Drawn when the module loads, so that a row's hash reads them with no
// guard of a first use.
const RoadKeys kRoadKeys = draw_road_keys();

inline const RoadKeys& road_keys() { return kRoadKeys; }

// The hash of a text's bytes under the process's keys. One of up to sixteen
// (most keys) is read as two words that may overlap, its first and its last
// bytes, never past it.
std::uint64_t text_hash(std::string_view text) {
  const RoadKeys& keys = road_keys();
  const std::size_t n = text.size();
  const char* const p = text.data();
  if (n > 16) return value::seeded_text_hash(text, keys.k0, keys.k1);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n >= 8) {
    a = load_word(p);
    b = load_word(p + n - 8);
  } else if (n >= 4) {
    a = load_half(p);
    b = load_half(p + n - 4);
  } else if (n > 0) {
    a = static_cast<unsigned char>(p[0]) | std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
        std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
  }
  return mix_bits(a ^ keys.k0 ^ mix_bits(b ^ keys.k1 ^ (std::uint64_t{n} << 59) ^ 0x452821e638d01377ULL));
}

// Whether two texts are the same bytes; short ones compared as words.
bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* const x = a.data();
  const char* const y = b.data();
  if (n >= 8 && n <= 16) return load_word(x) == load_word(y) && load_word(x + n - 8) == load_word(y + n - 8);
  if (n >= 4 && n < 8) return load_half(x) == load_half(y) && load_half(x + n - 4) == load_half(y + n - 4);
  return n == 0 || std::memcmp(x, y, n) == 0;
}

// A hash agreeing with compare_sort_keys: keys that compare equal hash
// equally (both zeros at one point, texts by their bytes), with no byte
// loop for a number.
std::uint64_t sort_key_hash(const value::SortKey& k) {
  switch (k.kind) {
    case value::SortKey::Null: return mix_bits(0x9e3779b97f4a7c15ULL);
    case value::SortKey::Bool: return mix_bits(k.flag ? 3 : 2);
    case value::SortKey::Number: {
      const double f = k.number == 0.0 ? 0.0 : k.number;
      return mix_bits(std::bit_cast<std::uint64_t>(f) ^ mix_bits(static_cast<std::uint64_t>(k.exact) + 5));
    }
    case value::SortKey::Period:
      return mix_bits(static_cast<std::uint64_t>(k.exact) ^ (std::uint64_t{k.precision} << 56) ^ 7);
    default:
      return text_hash(k.text) + k.kind;
  }
}

// The names the group's registers go by: a key's written name, else the
// one its expression implies (`::town` files `town`).
std::vector<std::string> register_names(const NamedCall& call) {
  std::vector<std::string> names;
  const auto& operands = call.operands;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const CommandArg& arg = *operands[i];
    if (const auto* lit = arg.as<CommandArg::Literal>(); lit != nullptr && lit->value.is_text() && i + 1 < operands.size()) {
      names.emplace_back(lit->value.text());
      ++i;
    } else if (const auto* e = arg.as<CommandArg::Expression>()) {
      const auto implied = operand::implicit_name(*e->value);
      names.emplace_back(implied ? std::string(*implied) : std::string());
    }
  }
  return names;
}

// The aggregate a pipe closes with when it is its one stage, bare.
const NamedCall* bare_aggregate(const Operand::Piped& piped) {
  if (piped.commands.size() != 1) return nullptr;
  const auto* a = std::get_if<Command::Aggregate>(&piped.commands.front().stage);
  return a != nullptr && a->call.operands.empty() ? &a->call : nullptr;
}

// The fields of a flat record after the group, each one the road folds:
// `name = literal`, `name = $.key` (a key's register, its name filed once),
// `name = ($_ @| count)` and `name = (::p @| sum)`. None for any other
// field, a record within the record among them.
bool group_record(const NamedCall& record, const NamedCall& group, KeyedRoad& road) {
  const std::vector<std::string> keys = register_names(group);
  const auto& operands = record.operands;
  if (operands.empty() || operands.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < operands.size(); i += 2) {
    const auto* name = operands[i]->as<CommandArg::Literal>();
    if (name == nullptr || !name->value.is_text()) return false;
    GroupField f;
    f.name = std::string(name->value.text());
    const CommandArg& arg = *operands[i + 1];
    if (const auto* lit = arg.as<CommandArg::Literal>()) {
      f.kind = GroupField::Kind::Literal;
      f.literal = &lit->value;
      road.record.push_back(std::move(f));
      continue;
    }
    const auto* e = arg.as<CommandArg::Expression>();
    if (e == nullptr) return false;
    const Operand& value = *e->value;
    if (const auto* recall = std::get_if<Operand::Recall>(&value.form)) {
      const auto* named = std::get_if<RegisterRef::Name>(&recall->reg.form);
      if (named == nullptr || std::count(keys.begin(), keys.end(), named->name) != 1) return false;
      f.kind = GroupField::Kind::Key;
      f.at = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), named->name) - keys.begin());
      road.record.push_back(std::move(f));
      continue;
    }
    const auto* piped = std::get_if<Operand::Piped>(&value.form);
    const NamedCall* closing = piped != nullptr ? bare_aggregate(*piped) : nullptr;
    if (closing == nullptr) return false;
    const Operand& base = *piped->base;
    const Projection* counted = operand::own_property(base);
    // '::p' of a member gives one value, null or not, so counting them
    // counts the members.
    if (closing->name == "count" && (std::holds_alternative<Operand::Topic>(base.form) ||
                                     (counted != nullptr && counted->kind == ProjectionKind::Property))) {
      f.kind = GroupField::Kind::Count;
    } else if (const Projection* read = operand::own_property(base);
               closing->name == "sum" && read != nullptr && read->kind == ProjectionKind::Property) {
      f.kind = GroupField::Kind::Sum;
      f.at = road.sums.size();
      road.sums.push_back(read);
    } else {
      return false;
    }
    road.record.push_back(std::move(f));
  }
  return true;
}

// Whether a stage after a group record reads nothing but the record each
// capsa holds: its fields (`$_:name`), the record whole, its place in the
// stream, literals and what they compute, through the stages that order, cut, render, count or total
// the records. The road's records hold no members, registers, edges or
// marks, so a stage reading any of them (a relative path, a pipe over the
// members, a recall, a count of the members) is left to the general road.
class RecordOnly : public reflect::SyntaxVisitor {
 public:
  bool only = true;
  void judge(const Command& stage) {
    if (!stage_taken(stage)) {
      only = false;
      return;
    }
    walk_command(stage);
  }

 protected:
  void visit_step(const PathElement&) override { only = false; }
  // A stage within a stage comes only inside a form already refused.
  void visit_command(const Command&) override { only = false; }
  void visit_operand(const Operand& operand) override {
    if (!only) return;
    switch (operand.kind()) {
      case OperandKind::Literal:
      case OperandKind::Topic:
      case OperandKind::Field:
      case OperandKind::Arith:
      case OperandKind::Neg:
      case OperandKind::Parens:
      case OperandKind::Cond:
      case OperandKind::Coalesce:
      case OperandKind::Interp:
      case OperandKind::Match:
      case OperandKind::List:
      case OperandKind::Ordinal:
        walk_operand(operand);
        return;
      default:
        only = false;
        return;
    }
  }

 private:
  static bool stage_taken(const Command& stage) {
    if (const auto* named = std::get_if<Command::Named>(&stage.stage)) {
      static constexpr std::string_view kTaken[] = {"json", "rec", "record"};
      return std::find(std::begin(kTaken), std::end(kTaken), named->call.name) != std::end(kTaken);
    }
    if (const auto* aggregate = std::get_if<Command::Aggregate>(&stage.stage)) {
      static constexpr std::string_view kTaken[] = {"sort_by", "top", "bottom", "first", "last", "count", "sum",
                                                    "min", "max", "mean", "reverse", "json", "jsonl", "csv"};
      return std::find(std::begin(kTaken), std::end(kTaken), aggregate->call.name) != std::end(kTaken);
    }
    switch (stage.tag()) {
      case CommandTag::Expr:
      case CommandTag::Select:
      case CommandTag::Filter:
        return true;
      default:
        return false;
    }
  }
};

bool reads_records_only(std::span<const Command> stages) {
  for (const Command& stage : stages) {
    RecordOnly probe;
    probe.judge(stage);
    if (!probe.only) return false;
  }
  return true;
}

}  // namespace

std::optional<KeyedRoad> keyed_streamed(const Query& query) {
  if (!query.joins.empty() || query.branches.size() != 1 || query.pipeline.empty()) return std::nullopt;
  const auto* keyed = std::get_if<Command::Aggregate>(&query.pipeline.front().stage);
  if (keyed == nullptr || commands::route_aggregate(keyed->call.name) != commands::Route::Keyed) return std::nullopt;
  const Branch& path = query.branches.front();
  if (path.expression_head || !plain_steps(path)) return std::nullopt;
  // Other projections may note a diagnostic per row, which the rows left
  // out of the stage would not.
  if (path.projection && path.projection->kind != ProjectionKind::Property) return std::nullopt;
  const NamedCall& call = keyed->call;
  KeyedRoad road;
  road.call = &call;
  const auto& operands = call.operands;
  if (call.name == "group") {
    if (query.pipeline.size() < 2) return std::nullopt;
    const auto* next = std::get_if<Command::Named>(&query.pipeline[1].stage);
    if (next == nullptr) return std::nullopt;
    // After the groups' records, only stages that read those records alone.
    const bool more = query.pipeline.size() > 2;
    if (more && (next->call.name != "rec" || !reads_records_only(std::span(query.pipeline).subspan(2)))) {
      return std::nullopt;
    }
    if (next->call.name == "count" && next->call.operands.empty()) {
      road.counting = true;
    } else if (next->call.name != "rec" || path.projection || !group_record(next->call, call, road)) {
      // Over rows that carry a value each, the members' pipes read those
      // values (a lone list among them spread): the general road reads them.
      return std::nullopt;
    }
    road.stages = 2;
    // The field forms that cannot fail: 'name = literal-or-::p' and '::p'.
    for (std::size_t i = 0; i < operands.size(); ++i) {
      const CommandArg& arg = *operands[i];
      std::optional<PlainField> key;
      if (const auto* lit = arg.as<CommandArg::Literal>(); lit != nullptr && lit->value.is_text() && i + 1 < operands.size()) {
        key = plain_key(*operands[++i], std::string(lit->value.text()));
      } else if (arg.as<CommandArg::Expression>() != nullptr) {
        key = plain_key(arg, std::string());
      }
      if (!key) return std::nullopt;
      road.keys.push_back(std::move(*key));
    }
    return road;
  }
  if (call.name == "sort_by") {
    // One key, over rows cut to their first ones: a bounded heap finds them.
    if (operands.size() != 1 || operands[0]->as<CommandArg::Expression>() == nullptr) return std::nullopt;
    commands::SortedRunKept kept;
    std::size_t after = 1;
    if (after < query.pipeline.size() && commands::reverses_stream(query.pipeline[after])) {
      kept.reversed = true;
      ++after;
    }
    const std::optional<std::uint64_t> limit =
        after < query.pipeline.size() ? commands::kept_prefix(query.pipeline[after]) : std::nullopt;
    if (!limit) return std::nullopt;
    kept.limit = *limit;
    std::optional<PlainField> key = plain_key(*operands[0], std::string());
    if (!key) return std::nullopt;
    road.keys.push_back(std::move(*key));
    road.sorted = kept;
    // The turn is the road's; the cut runs over the rows it keeps.
    road.stages = after;
    return road;
  }
  if (call.name != "top" && call.name != "bottom") return std::nullopt;
  const CommandArg* count = commands::keyed_count(call);
  for (const Box<CommandArg>& arg : operands) {
    if (&*arg == count) continue;
    if (arg->as<CommandArg::Expression>() == nullptr) return std::nullopt;
    std::optional<PlainField> key = plain_key(*arg, std::string());
    if (!key) return std::nullopt;
    road.keys.push_back(std::move(*key));
  }
  return road;
}

void TextKeys::key_of(const Value& v, const UnitLookup& units, value::SortKey& out) {
  if (!v.is_text()) {
    out = value::sort_key(v, units);
    return;
  }
  key_of_text(v.text(), units, out);
}

void TextKeys::key_of_text(std::string_view text, const UnitLookup& units, value::SortKey& out) {
  // A plain number (counts, ids, prices) is read quicker than it is found
  // again in the table, and keys as the number it reads as would.
  if (const number::PlainNumber n = number::read_plain_number(text); n.read) {
    if (n.integer) {
      value::set_int_key(n.int_value, out);
    } else {
      value::set_number_key(n.float_value, out);
    }
    return;
  }
  const std::uint64_t h = text_hash(text);
  std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  while (slots_[i] != 0) {
    const std::size_t e = slots_[i] - 1;
    if (hashes_[e] == h && same_text(texts_[e], text)) {
      out = keys_[e];
      return;
    }
    i = (i + 1) & mask;
  }
  out = value::sort_key(Value::of_text(text), units);
  if (texts_.size() >= kMaxTexts) return;
  slots_[i] = static_cast<std::uint32_t>(texts_.size() + 1);
  hashes_.push_back(h);
  texts_.emplace_back(text);
  keys_.push_back(out);
  // At most half full: grown by doubling, every text placed again.
  if (2 * texts_.size() > slots_.size()) {
    slots_.assign(slots_.size() * 2, 0);
    mask = slots_.size() - 1;
    for (std::size_t n = 0; n < hashes_.size(); ++n) {
      std::size_t at = hashes_[n] & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = static_cast<std::uint32_t>(n + 1);
    }
  }
}

namespace {

// Open addressing over entries that keep their hashes: a slot holds an
// entry's number plus one, at most half the slots are taken, and a probe
// compares entries only on equal hashes.
class Slots {
 public:
  // The entry `same` accepts in the probe of `h`, or the free slot where a
  // new entry goes (`found` false).
  template <class Same>
  std::size_t probe(std::uint64_t h, const std::vector<std::uint64_t>& hashes, Same&& same, bool& found) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    while (slots_[i] != 0) {
      const std::size_t e = slots_[i] - 1;
      if (hashes[e] == h && same(e)) {
        found = true;
        return e;
      }
      i = (i + 1) & mask;
    }
    found = false;
    return i;
  }
  // Files entry `e` (its hash the last of `hashes`) at the free slot `i`.
  void place(std::size_t i, std::size_t e, const std::vector<std::uint64_t>& hashes) {
    slots_[i] = e + 1;
    if (2 * hashes.size() <= slots_.size()) return;
    slots_.assign(slots_.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t n = 0; n < hashes.size(); ++n) {
      std::size_t at = hashes[n] & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = n + 1;
    }
  }

 private:
  std::vector<std::size_t> slots_ = std::vector<std::size_t>(64, 0);
};

}  // namespace

struct GroupCounts::Table {
  // The gathering: per entry whether it holds texts, where its keys start
  // (in texts, or in keys), its first row and its count.
  // A short text key of one is found by short_keys alone and is not filed
  // here: the filed entries are numbered apart, each naming its entry.
  Slots gathered;
  std::vector<std::uint64_t> gathered_hashes;
  std::vector<std::size_t> gathered_entries;
  // The filed entry under `h` that `same` accepts, or SIZE_MAX with the
  // free slot for it in `slot`.
  template <class Same>
  std::size_t find_gathered(std::uint64_t h, Same&& same, std::size_t& slot) const {
    bool found = false;
    const std::size_t i =
        gathered.probe(h, gathered_hashes, [&](std::size_t j) { return same(gathered_entries[j]); }, found);
    if (found) return gathered_entries[i];
    slot = i;
    return SIZE_MAX;
  }
  void file_gathered(std::size_t slot, std::uint64_t h, std::size_t e) {
    gathered_hashes.push_back(h);
    gathered_entries.push_back(e);
    gathered.place(slot, gathered_hashes.size() - 1, gathered_hashes);
  }
  // A new entry of texts, its count one.
  std::size_t new_text_entry(std::size_t row, std::span<const std::string_view> key_texts) {
    const std::size_t e = count.size();
    holds_texts.push_back(1);
    at.push_back(texts.size());
    for (std::string_view text : key_texts) texts.emplace_back(text);
    first_row.push_back(row);
    count.push_back(1);
    return e;
  }
  std::vector<std::uint8_t> holds_texts;
  std::vector<std::size_t> at;
  std::vector<std::size_t> first_row;
  std::vector<std::uint64_t> count;
  std::vector<std::string> texts;
  std::vector<value::SortKey> keys;
  // The groups by sort keys.
  Slots groups;
  std::vector<std::uint64_t> group_hashes;
  std::vector<value::SortKey> group_keys;  // `width` per group filed
  // The group of each one filed (a group of texts keyed as themselves is not).
  std::vector<std::size_t> filed_groups;
  // One short text key (most group keys are) found again by its bytes held
  // here, with no hop to the entry's texts: two words hold its bytes and
  // its length. Filled from the gathering, so it
  // answers the entry that finds. Every row reads it: at most half its
  // slots are taken while it is small, three quarters once it is large,
  // where many keys at half would outgrow the caches and cost more than
  // the longer probes.
  // Its count is kept in the slot the row has just read, rather than in
  // `count`, another line away: `finish` adds it there (a count that passes
  // 2^32 carries there as it goes).
  struct ShortKey {
    std::uint64_t a = 0;
    std::uint64_t b = 0;  // the key's length plus one in its top byte; 0 for a free slot
    std::uint32_t entry = 0;
    std::uint32_t count = 0;
  };
  std::vector<ShortKey> short_keys = std::vector<ShortKey>(64);
  std::size_t short_taken = 0;
};

namespace {

using value::short_words;

// The slot of a short key among `slots` (a power of two): the top bits of
// two products taken side by side, which hang on every bit of both words,
// where a mixing of one after the other would hold every row up the longer.
// The multipliers are the process's own, so that no input can choose keys
// that share a slot.
// A short key's words: its bytes, zeros past them, its length plus one in
// the top byte (never zero, and no byte of a key of up to fifteen).
constexpr std::size_t kShortKey = 15;
[[gnu::always_inline]] inline std::pair<std::uint64_t, std::uint64_t> short_key_words(std::string_view text) {
  const auto [a, b] = short_words(text);
  return {a, b ^ (std::uint64_t{text.size() + 1} << 56)};
}
[[gnu::always_inline]] inline std::uint64_t short_hash(std::uint64_t a, std::uint64_t b, const RoadKeys& keys) {
  return (a * keys.m0) ^ (b * keys.m1);
}
[[gnu::always_inline]] inline std::size_t slot_of(std::uint64_t h, std::size_t slots) {
  return static_cast<std::size_t>(h >> (64 - std::countr_zero(slots)));
}
[[gnu::always_inline]] inline std::size_t short_slot(std::uint64_t a, std::uint64_t b, std::size_t slots,
                                                     const RoadKeys& keys) {
  return slot_of(short_hash(a, b, keys), slots);
}

}  // namespace

std::size_t detail::short_key_slot(std::string_view text, std::size_t slots) {
  const auto [a, b] = short_key_words(text);
  return short_slot(a, b, slots, road_keys());
}

GroupCounts::GroupCounts(std::size_t width) : width_(width), scratch_(width), table_(new Table) {}

GroupCounts::~GroupCounts() { delete table_; }

std::vector<const Value*> detail::shared_reads(const KeyedRoad& road, std::span<const Value> values,
                                               std::span<const Value> owns) {
  const auto same = [](const Projection* a, const Projection& b) {
    return a != nullptr && a->kind == ProjectionKind::Property && b.kind == ProjectionKind::Property &&
           a->key.has_value() && a->key == b.key;
  };
  std::vector<const Value*> shared(road.sums.size(), nullptr);
  for (std::size_t s = 0; s < road.sums.size(); ++s) {
    for (std::size_t k = 0; k < road.keys.size() && shared[s] == nullptr; ++k) {
      if (same(road.keys[k].read, *road.sums[s])) shared[s] = &values[k];
      else if (same(road.keys[k].compared, *road.sums[s])) shared[s] = &owns[k];
    }
  }
  return shared;
}

namespace {
// The slots from which the short keys' table fills to three quarters.
constexpr std::size_t kRoomyShortSlots = std::size_t{1} << 15;
// The slots (of 24 bytes) from which rows are added a batch at a time.
constexpr std::size_t kManyShortSlots = std::size_t{1} << 13;
}  // namespace

std::size_t GroupCounts::add_texts(std::size_t row, std::span<const std::string_view> texts) {
  if (width_ != 1 || texts[0].size() > kShortKey) return gather_texts(row, texts);
  const auto [a, b] = short_key_words(texts[0]);
  return add_short(row, texts[0], a, b, short_hash(a, b, road_keys()));
}

bool GroupCounts::many_keys() const { return table_->short_keys.size() >= kManyShortSlots; }

void GroupCounts::add_text_batch(std::span<const std::size_t> rows, std::span<const std::string_view> texts,
                                 std::span<std::size_t> entries) {
  const std::size_t n = rows.size();
  if (width_ != 1) {
    for (std::size_t j = 0; j < n; ++j) entries[j] = gather_texts(rows[j], texts.subspan(j, 1));
    return;
  }
  const Table& t = *table_;
  const RoadKeys& keys = road_keys();
  struct Words {
    std::uint64_t a, b, h;  // b zero: a longer key
  };
  std::array<Words, kBatch> words;
  for (std::size_t j = 0; j < n; ++j) {
    const std::string_view text = texts[j];
    if (text.size() > kShortKey) {
      words[j].b = 0;
      continue;
    }
    const auto [a, b] = short_key_words(text);
    words[j] = {a, b, short_hash(a, b, keys)};
  }
  // Fetched where the table stands when the row is probed a few rows later;
  // a table that grows meanwhile is read cold for those few.
  constexpr std::size_t kAhead = 8;
  const auto fetch = [&](std::size_t j) {
    if (words[j].b != 0) __builtin_prefetch(&t.short_keys[slot_of(words[j].h, t.short_keys.size())]);
  };
  for (std::size_t j = 0; j < std::min(kAhead, n); ++j) fetch(j);
  for (std::size_t j = 0; j < n; ++j) {
    if (j + kAhead < n) fetch(j + kAhead);
    const Words& w = words[j];
    entries[j] = w.b == 0 ? gather_texts(rows[j], texts.subspan(j, 1)) : add_short(rows[j], texts[j], w.a, w.b, w.h);
  }
}

std::size_t GroupCounts::add_short(std::size_t row, std::string_view text, std::uint64_t a, std::uint64_t b,
                                   std::uint64_t h) {
  Table& t = *table_;
  std::size_t mask = t.short_keys.size() - 1;
  const RoadKeys& keys = road_keys();
  std::size_t i = slot_of(h, t.short_keys.size());
  for (; t.short_keys[i].b != 0; i = (i + 1) & mask) {
    Table::ShortKey& k = t.short_keys[i];
    if (k.a == a && k.b == b) {
      if (++k.count == 0) [[unlikely]] t.count[k.entry] += std::uint64_t{1} << 32;
      return k.entry;
    }
  }
  // Past the numbers short_keys holds, new keys are filed and found there.
  const std::span<const std::string_view> texts(&text, 1);
  if (t.count.size() >= UINT32_MAX) return gather_texts(row, texts);
  const std::size_t e = t.new_text_entry(row, texts);
  t.count[e] = 0;
  t.short_keys[i] = {a, b, static_cast<std::uint32_t>(e), 1};
  const std::size_t slots = t.short_keys.size();
  if (slots < kRoomyShortSlots ? 2 * ++t.short_taken > slots : 4 * ++t.short_taken > 3 * slots) {
    std::vector<Table::ShortKey> old(t.short_keys.size() * 2);
    old.swap(t.short_keys);
    mask = t.short_keys.size() - 1;
    for (const Table::ShortKey& k : old) {
      if (k.b == 0) continue;
      std::size_t at = short_slot(k.a, k.b, t.short_keys.size(), keys);
      while (t.short_keys[at].b != 0) at = (at + 1) & mask;
      t.short_keys[at] = k;
    }
  }
  return e;
}

std::size_t GroupCounts::gather_texts(std::size_t row, std::span<const std::string_view> texts) {
  Table& t = *table_;
  // Hashed and compared as `add` does keys that are all texts.
  std::uint64_t h = (road_keys().k0 ^ 0x243f6a8885a308d3ULL);
  for (std::string_view text : texts) h = mix_bits(h ^ text_hash(text));
  std::size_t slot = 0;
  const std::size_t found = t.find_gathered(h, [&](std::size_t e) {
    if (t.holds_texts[e] == 0) return false;
    for (std::size_t k = 0; k < width_; ++k) {
      if (!same_text(t.texts[t.at[e] + k], texts[k])) return false;
    }
    return true;
  }, slot);
  if (found != SIZE_MAX) {
    ++t.count[found];
    return found;
  }
  const std::size_t e = t.new_text_entry(row, texts);
  t.file_gathered(slot, h, e);
  return e;
}

std::size_t GroupCounts::add_truth(std::size_t row, bool flag) {
  std::size_t& e = truth_entries_[flag ? 1 : 0];
  if (e != SIZE_MAX) {
    ++table_->count[e];
    return e;
  }
  const Value key = Value::of_bool(flag);
  static const UnitLookup no_units;
  e = add(row, std::span<const Value>(&key, 1), no_units);
  return e;
}

std::size_t GroupCounts::add(std::size_t row, std::span<const Value> values, const UnitLookup& units) {
  Table& t = *table_;
  bool texts = true;
  bool truths = true;
  for (const Value& v : values) {
    texts = texts && v.is_text();
    truths = truths && v.is_bool();
  }
  // One text is found where add_texts finds its bytes (a short one is
  // filed only there); an empty one, never lent, is filed below.
  if (texts && width_ == 1 && values.size() == 1 && !values[0].text().empty()) {
    const std::string_view text = values[0].text();
    return add_texts(row, std::span<const std::string_view>(&text, 1));
  }
  if (truths && !values.empty()) {
    // Keys that are all truths (computed keys) found again by their flags
    // alone, hashed as their sort keys hash below; a new one is filed there.
    std::uint64_t th = (road_keys().k0 ^ 0x13198a2e03707344ULL);
    for (const Value& v : values) th = mix_bits(th ^ mix_bits(v.bool_value() ? 3 : 2));
    std::size_t unused = 0;
    const std::size_t e = t.find_gathered(th, [&](std::size_t g) {
      if (t.holds_texts[g] != 0) return false;
      for (std::size_t k = 0; k < width_; ++k) {
        const value::SortKey& key = t.keys[t.at[g] + k];
        if (key.kind != value::SortKey::Bool || key.flag != values[k].bool_value()) return false;
      }
      return true;
    }, unused);
    if (e != SIZE_MAX) {
      ++t.count[e];
      return e;
    }
  }
  std::uint64_t h = texts ? (road_keys().k0 ^ 0x243f6a8885a308d3ULL) : (road_keys().k0 ^ 0x13198a2e03707344ULL);
  if (texts) {
    for (const Value& v : values) h = mix_bits(h ^ text_hash(v.text()));
  } else {
    for (std::size_t k = 0; k < width_; ++k) {
      if (values[k].is_bool()) {
        // A computed key is most often a truth: its key is the flag alone.
        value::SortKey& key = scratch_[k];
        key.kind = value::SortKey::Bool;
        key.flag = values[k].bool_value();
        key.number = 0.0;
        key.exact = 0;
        key.precision = 0;
        key.text.clear();
      } else {
        scratch_[k] = value::sort_key(values[k], units);
      }
      h = mix_bits(h ^ sort_key_hash(scratch_[k]));
    }
  }
  std::size_t slot = 0;
  const std::size_t found = t.find_gathered(h, [&](std::size_t e) {
    if ((t.holds_texts[e] != 0) != texts) return false;
    for (std::size_t k = 0; k < width_; ++k) {
      if (texts ? !same_text(t.texts[t.at[e] + k], values[k].text())
                : value::compare_sort_keys(t.keys[t.at[e] + k], scratch_[k]) != 0) {
        return false;
      }
    }
    return true;
  }, slot);
  if (found != SIZE_MAX) {
    ++t.count[found];
    return found;
  }
  const std::size_t e = t.count.size();
  t.holds_texts.push_back(texts ? 1 : 0);
  if (texts) {
    t.at.push_back(t.texts.size());
    for (const Value& v : values) t.texts.emplace_back(v.text());
  } else {
    t.at.push_back(t.keys.size());
    t.keys.insert(t.keys.end(), scratch_.begin(), scratch_.end());
  }
  t.first_row.push_back(row);
  t.count.push_back(1);
  t.file_gathered(slot, h, e);
  return e;
}

void GroupCounts::finish(const UnitLookup& units) {
  Table& t = *table_;
  for (const Table::ShortKey& k : t.short_keys) {
    if (k.b != 0) t.count[k.entry] += k.count;
  }
  // In order of first row, so the groups come in order of first key.
  counts_.reserve(t.count.size());
  first_.reserve(t.count.size());
  entry_group_.reserve(t.count.size());
  for (std::size_t e = 0; e < t.count.size(); ++e) {
    // Texts that each key as themselves (most keys: names, codes) form a
    // key list no other entry shares: another text entry differs in some
    // text's bytes, an entry of other values in some key's kind. Such an
    // entry is its own group, with no sort key made or filed.
    if (t.holds_texts[e] != 0) {
      bool own = true;
      for (std::size_t k = 0; k < width_ && own; ++k) own = value::text_keys_as_itself(t.texts[t.at[e] + k], units);
      if (own) {
        entry_group_.push_back(counts_.size());
        counts_.push_back(t.count[e]);
        first_.push_back(t.first_row[e]);
        continue;
      }
    }
    for (std::size_t k = 0; k < width_; ++k) {
      scratch_[k] = t.holds_texts[e] != 0 ? value::sort_key(Value::of_text(t.texts[t.at[e] + k]), units)
                                          : t.keys[t.at[e] + k];
    }
    entry_group_.push_back(merge(t.first_row[e], t.count[e]));
  }
}

std::size_t GroupCounts::merge(std::size_t row, std::uint64_t n) {
  Table& t = *table_;
  std::uint64_t h = (road_keys().k0 ^ 0x243f6a8885a308d3ULL);
  for (const value::SortKey& k : scratch_) h = mix_bits(h ^ sort_key_hash(k));
  bool found = false;
  const std::size_t i = t.groups.probe(h, t.group_hashes, [&](std::size_t g) {
    for (std::size_t k = 0; k < width_; ++k) {
      if (value::compare_sort_keys(t.group_keys[g * width_ + k], scratch_[k]) != 0) return false;
    }
    return true;
  }, found);
  if (found) {
    counts_[t.filed_groups[i]] += n;
    return t.filed_groups[i];
  }
  const std::size_t g = counts_.size();
  const std::size_t filed = t.group_hashes.size();
  t.group_hashes.push_back(h);
  t.group_keys.insert(t.group_keys.end(), scratch_.begin(), scratch_.end());
  t.filed_groups.push_back(g);
  counts_.push_back(n);
  first_.push_back(row);
  t.groups.place(i, filed, t.group_hashes);
  return g;
}

bool GroupSums::add(std::size_t entry, std::size_t f, const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::Text: break;
    default: return false;
  }
  if ((entry + 1) * width_ > folds_.size()) folds_.resize((entry + 1) * width_);
  Fold& fold = folds_[entry * width_ + f];
  const auto add_int = [&fold](std::int64_t i) {
    fold.any_number = true;
    fold.total += static_cast<double>(i);
    if (!fold.int_overflow) fold.int_overflow = __builtin_add_overflow(fold.int_total, i, &fold.int_total);
  };
  const auto add_float = [&fold](double f) {
    fold.any_number = true;
    fold.all_ints = false;
    fold.total += f;
  };
  if (v.is_int()) {
    add_int(v.int_value());
    return true;
  }
  if (v.is_float()) {
    add_float(v.float_value());
    return true;
  }
  // As `sum` reads each value: a text as the number it reads as, an
  // integer text as an integer; what reads as no number makes the total a
  // float. A plain number (digits, a minus, a fraction) is read in place.
  if (v.is_text()) {
    if (const number::PlainNumber plain = number::read_plain_number(v.text()); plain.read) {
      if (plain.integer) {
        add_int(plain.int_value);
      } else {
        add_float(plain.float_value);
      }
      return true;
    }
  }
  const std::optional<Value> n = value::as_number(v);
  if (!n) {
    fold.all_ints = false;
  } else if (n->is_int()) {
    add_int(n->int_value());
  } else {
    add_float(n->float_value());
  }
  return true;
}

bool GroupSums::add_int(std::size_t entry, std::size_t f, std::int64_t i) {
  if ((entry + 1) * width_ > folds_.size()) folds_.resize((entry + 1) * width_);
  Fold& fold = folds_[entry * width_ + f];
  fold.any_number = true;
  fold.total += static_cast<double>(i);
  if (!fold.int_overflow) fold.int_overflow = __builtin_add_overflow(fold.int_total, i, &fold.int_total);
  return true;
}

bool GroupSums::add_text(std::size_t entry, std::size_t f, std::string_view text) {
  // Most fields of a number column: a few digits, added as add_int adds them.
  if (const std::optional<std::int64_t> i = detail::short_digits(text)) {
    if ((entry + 1) * width_ > folds_.size()) [[unlikely]] folds_.resize((entry + 1) * width_);
    Fold& fold = folds_[entry * width_ + f];
    fold.any_number = true;
    fold.total += static_cast<double>(*i);
    if (!fold.int_overflow) fold.int_overflow = __builtin_add_overflow(fold.int_total, *i, &fold.int_total);
    return true;
  }
  // A plain number, as `add` reads it in place; any other through the value.
  const number::PlainNumber plain = number::read_plain_number(text);
  if (!plain.read) return add(entry, f, Value::of_text(text));
  if ((entry + 1) * width_ > folds_.size()) folds_.resize((entry + 1) * width_);
  Fold& fold = folds_[entry * width_ + f];
  fold.any_number = true;
  if (plain.integer) {
    fold.total += static_cast<double>(plain.int_value);
    if (!fold.int_overflow) fold.int_overflow = __builtin_add_overflow(fold.int_total, plain.int_value, &fold.int_total);
  } else {
    fold.all_ints = false;
    fold.total += plain.float_value;
  }
  return true;
}

std::optional<std::vector<Value>> GroupSums::per_group(const GroupCounts& groups) const {
  const std::vector<std::size_t>& of = groups.entry_groups();
  std::vector<Value> out(groups.counts().size() * width_);
  if (width_ == 0) return out;
  std::vector<std::uint8_t> met(groups.counts().size(), 0);
  for (std::size_t e = 0; e < of.size(); ++e) {
    const std::size_t g = of[e];
    if (met[g] != 0) return std::nullopt;
    met[g] = 1;
    for (std::size_t f = 0; f < width_; ++f) {
      const Fold& fold = folds_[e * width_ + f];
      Value& v = out[g * width_ + f];
      if (!fold.any_number) {
        v = Value::null();
      } else if (fold.all_ints && !fold.int_overflow) {
        v = Value::of_int(fold.int_total);
      } else {
        v = Value::of_float(fold.total);
      }
    }
  }
  return out;
}

RankedRows::RankedRows(const NamedCall& call, std::size_t width, std::optional<commands::SortedRunKept> sorted)
    : call_(call), width_(width), descending_(call.name == "top"), scratch_(width) {
  if (sorted) {
    sorting_ = true;
    descending_ = sorted->reversed;
    bound_ = static_cast<std::size_t>(std::min<std::uint64_t>(sorted->limit, std::numeric_limits<std::size_t>::max()));
    return;
  }
  // The ranks up to the count's last one from the front are all the stage
  // can keep; a count from the end needs every rank.
  if (const CommandArg* count = commands::keyed_count(call)) {
    if (const auto* lit = count->as<CommandArg::Literal>(); lit != nullptr && lit->value.int_value() >= 0) {
      bound_ = static_cast<std::size_t>(lit->value.int_value());
    } else if (const auto* span = count->as<CommandArg::RangeArg>();
               span != nullptr && span->end && *span->end >= 0 && span->start.value_or(1) >= 0) {
      bound_ = static_cast<std::size_t>(*span->end);
    }
  }
}

int RankedRows::compare_keys(std::size_t a_at, std::span<const value::SortKey> b) const {
  for (std::size_t k = 0; k < width_; ++k) {
    const auto c = value::compare_sort_keys(keys_[a_at + k], b[k]);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

bool RankedRows::sorted_before(const Entry& a, const Entry& b) const {
  if (a.null != b.null) return b.null;
  if (!a.null) {
    const int c = compare_keys(a.at, std::span<const value::SortKey>(keys_.data() + b.at, width_));
    if (c != 0) return c < 0;
  }
  return a.row < b.row;
}

bool RankedRows::before(const Entry& a, const Entry& b) const {
  // Turned around, the sort's last row comes first, equal keys too.
  if (sorting_) return descending_ ? sorted_before(b, a) : sorted_before(a, b);
  const int c = compare_keys(a.at, std::span<const value::SortKey>(keys_.data() + b.at, width_));
  if (c != 0) return descending_ ? c > 0 : c < 0;
  return a.row < b.row;
}

void RankedRows::note_worst() {
  worst_int_.reset();
  // A sort turned around keeps the later of equal keys, which the test of
  // the worst key alone would pass over.
  if (sorting_ && descending_) return;
  if (width_ != 1 || !bound_ || heap_.empty() || heap_.size() < *bound_ || heap_.front().null) return;
  const value::SortKey& worst = keys_[heap_.front().at];
  // Below 2^53 an integer key orders as its integer does.
  if (worst.kind == value::SortKey::Number && worst.exact < kExactInts && worst.exact > -kExactInts &&
      worst.number == static_cast<double>(worst.exact)) {
    worst_int_ = worst.exact;
  }
}

void RankedRows::add_null(std::size_t row) {
  if (!sorting_) return;
  offer(Entry{row, 0, true});
}

void RankedRows::offer(Entry e) {
  const auto worse = [this](const Entry& a, const Entry& b) { return before(a, b); };
  if (!bound_ || heap_.size() < *bound_) {
    if (!e.null) {
      e.at = keys_.size();
      keys_.insert(keys_.end(), scratch_.begin(), scratch_.end());
    }
    heap_.push_back(e);
    if (bound_) std::push_heap(heap_.begin(), heap_.end(), worse);
    note_worst();
    return;
  }
  if (heap_.empty()) return;
  // The worst kept is compared with the offered row's key where it lies.
  Entry& worst = heap_.front();
  bool ahead = false;
  if (e.null != worst.null) {
    ahead = descending_ ? e.null : worst.null;
  } else if (e.null) {
    ahead = descending_;  // a later row
  } else {
    const int c = -compare_keys(worst.at, scratch_);
    ahead = c != 0 ? (descending_ ? c > 0 : c < 0) : descending_;
  }
  if (!ahead) return;
  std::pop_heap(heap_.begin(), heap_.end(), worse);
  Entry& out = heap_.back();
  if (!e.null) {
    if (out.null) {
      out.at = keys_.size();
      keys_.insert(keys_.end(), scratch_.begin(), scratch_.end());
    } else {
      std::copy(scratch_.begin(), scratch_.end(), keys_.begin() + static_cast<std::ptrdiff_t>(out.at));
    }
  }
  out.row = e.row;
  out.null = e.null;
  std::push_heap(heap_.begin(), heap_.end(), worse);
  note_worst();
}

void RankedRows::add(std::size_t row) {
  if (sorting_) {
    offer(Entry{row, 0, false});
    return;
  }
  ++offered_;
  const auto worse = [this](const Entry& a, const Entry& b) { return before(a, b); };
  if (!bound_ || heap_.size() < *bound_) {
    const std::size_t at = keys_.size();
    keys_.insert(keys_.end(), scratch_.begin(), scratch_.end());
    heap_.push_back(Entry{row, at});
    if (bound_) std::push_heap(heap_.begin(), heap_.end(), worse);
    note_worst();
    return;
  }
  if (heap_.empty()) return;
  // A later row ranks before the worst kept only with a better key: on
  // equal keys the earlier row stays.
  const int c = -compare_keys(heap_.front().at, scratch_);
  if (!(descending_ ? c > 0 : c < 0)) return;
  std::pop_heap(heap_.begin(), heap_.end(), worse);
  Entry& out = heap_.back();
  std::copy(scratch_.begin(), scratch_.end(), keys_.begin() + static_cast<std::ptrdiff_t>(out.at));
  out.row = row;
  std::push_heap(heap_.begin(), heap_.end(), worse);
  note_worst();
}

std::vector<std::size_t> RankedRows::finish() {
  std::sort(heap_.begin(), heap_.end(), [this](const Entry& a, const Entry& b) { return before(a, b); });
  std::size_t first = 0;
  std::size_t last = heap_.size();
  if (sorting_) {
    std::vector<std::size_t> rows;
    rows.reserve(heap_.size());
    for (const Entry& e : heap_) rows.push_back(e.row);
    return rows;
  }
  if (const auto span = stdlib::position_window(commands::keyed_count(call_), offered_, false)) {
    first = std::min(span->first, heap_.size());
    last = std::min(span->second, heap_.size());
  }
  std::vector<std::size_t> rows;
  rows.reserve(last > first ? last - first : 0);
  for (std::size_t i = first; i < last; ++i) rows.push_back(heap_[i].row);
  return rows;
}

}  // namespace vesko::correlate
