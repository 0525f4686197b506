// Results written as tesk and opened again as a .tesk document read back as
// the values written: every kind the writer accepts, at its edges, and a
// seeded stream of generated records; what no tesk text carries is refused
// by name.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tesk/src/builder.hpp"
#include "value/temporal.hpp"
#include "vesko-tesk/src/tesk_adapter.hpp"

namespace vesko::tesk {
namespace round_trip_tests {

// The kind goes in front of the literal because two values of different kinds can share one
// literal, and a mismatch of that sort would otherwise print two equal texts.
std::string shown(const Value& v) { return value::kind_phrase(v) + " " + value::to_literal(v); }

// The reading of a written result, by what the reader says of each node: a
// leaf is its value; an array (type "array") a list of its members, any
// other node a record, each member under its member name (an array's key
// without its mark).
Value read_node(const TeskAdapter& doc, NodeId node) {
  // Having no children is tested before the type is asked: a leaf answers "type" with its own type
  // word, and only an interior node answers "array" or "object". A childless node without a value
  // reads as null.
  const std::vector<NodeId> children = doc.children(node);
  if (children.empty()) return doc.default_value(node).value_or(Value::null());
  const std::optional<Value> type = doc.metadata(node, "type");
  if (type && type->is_text() && type->text() == "array") {
    std::vector<Value> items;
    // Elements are taken in child order and their node names are dropped, so the order of the
    // children is the only record of list positions.
    for (NodeId c : children) items.push_back(read_node(doc, c));
    return Value::of_list(std::move(items));
  }
  Record fields;
  for (NodeId c : children) {
    // member_name is present only for an array: the node "@tags" gives the key "tags", while a
    // record whose key really is "@tags" falls back to its full name and keeps the mark. The name
    // can be dereferenced because the root alone has none, and the root is nobody's child.
    const AdapterText key = doc.member_name(c);
    fields.push_back(Field{std::string(key ? *key : *doc.name(c)), read_node(doc, c)});
  }
  return Value::of_record(std::move(fields));
}

// The results as the tesk reader reads the writer's text back.
std::vector<Value> round_trip(const std::vector<Value>& results) {
  const auto text = emit_results(results);
  // EXPECT with an early return stands in for ASSERT, which gtest allows only in functions
  // returning void. After a failure the caller gets an empty vector, so it must check the size
  // before it indexes.
  EXPECT_TRUE(text) << (text ? "" : text.error());
  if (!text) return {};
  auto doc = open_annotations(*text, std::nullopt);
  EXPECT_TRUE(doc) << (doc ? "" : printed(doc.error())) << "\n" << *text;
  if (!doc) return {};
  std::vector<Value> back;
  // Node 0 is the root. Whatever hangs from it must be the "@results" array, and each child of
  // that array is one result, in the order written.
  for (NodeId top : doc->children(0)) {
    EXPECT_TRUE(doc->name(top).is("@results"));
    for (NodeId n : doc->children(top)) back.push_back(read_node(*doc, n));
  }
  return back;
}

// Takes the fields by value so that keys and values can be moved out. Empty and repeated keys pass
// through unchecked, which the refusal test depends on.
Value record_of(std::vector<std::pair<std::string, Value>> fields) {
  Record r;
  for (auto& [k, v] : fields) r.push_back(Field{std::move(k), std::move(v)});
  return Value::of_record(std::move(r));
}

// The parse result is dereferenced unchecked, so the text must be a valid instant.
Value instant(std::string_view text) { return Value::of_instant(*temporal::parse_instant(text)); }

// One value of each kind at its edges, each the field "v" of its own result.
TEST(TeskRoundTrip, EveryKindAtItsEdges) {
  constexpr double kMax = std::numeric_limits<double>::max();
  // 2^53 + 1 is 9007199254740993, the first positive integer a double cannot hold, so a detour
  // through floating point would show. A duration's nanoseconds always add to its seconds: {-2,
  // 500000000} is -1.5 s and {-1, 999999999} is one nanosecond below zero.
  const std::vector<Value> values = {
      Value::null(),
      Value::of_bool(false),
      Value::of_int(std::numeric_limits<std::int64_t>::min()),
      Value::of_int(std::numeric_limits<std::int64_t>::max()),
      Value::of_int((std::int64_t{1} << 53) + 1),
      Value::of_float(kMax),
      Value::of_float(-kMax),
      Value::of_float(std::numeric_limits<double>::min()),
      Value::of_float(std::numeric_limits<double>::denorm_min()),
      Value::of_float(-0.0),
      Value::of_float(std::numeric_limits<double>::infinity()),
      Value::of_float(-std::numeric_limits<double>::infinity()),
      Value::of_float(0.1),
      Value::of_float(1e16),
      Value::of_text(""),
      Value::of_text("two\nlines"),
      Value::of_text("cr\rand\r\n"),
      Value::of_text(std::string("nul\0byte", 8)),
      Value::of_text("\ttab and quote \" and ' apostrophe"),
      Value::of_text("$cost and $$ and $.v"),
      Value::of_text("a|b;c=d {} #x //y"),
      Value::of_text("{}"),
      Value::of_text("  blanks  "),
      Value::of_text("!int"),
      Value::of_text("caf\xC3\xA9 \xE2\x80\xA8 line separator"),
      Value::of_text("bytes \xFF\xFE not UTF-8"),
      Value::of_list({}),
      Value::of_record({}),
      Value::of_list({Value::of_list({Value::of_int(1), Value::of_int(2)}), Value::of_list({}), Value::of_record({})}),
      instant("2024-03-01"),
      instant("2024-03-01T10:20:30"),
      instant("2024-03-01T10:20:30.123456789+05:30"),
      instant("1969-12-31T23:59:59.5Z"),
      Value::of_duration(Duration{90, 0}),
      Value::of_duration(Duration{-2, 500000000}),
      Value::of_duration(Duration{-1, 999999999}),
      Value::of_duration(Duration{10'000'000'000, 1}),
      Value::of_duration(Duration{std::numeric_limits<std::int64_t>::min(), 0}),
      Value::of_quantity(Quantity{"m", 3000, WrittenForm{3, "km"}}),
      Value::of_quantity(Quantity{"kg*m/s^2", 2.5, WrittenForm{2.5, "N"}}),
      Value::of_quantity(Quantity{"B", 1024, WrittenForm{1, "KiB"}}),
  };
  std::vector<Value> results;
  for (const Value& v : values) results.push_back(record_of({{"v", v}}));
  results.push_back(Value::of_record({}));  // a result with no fields
  const std::vector<Value> back = round_trip(results);
  // Fatal, because the loop below indexes both vectors with the same i.
  ASSERT_EQ(back.size(), results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_TRUE(value::equals(back[i], results[i])) << shown(results[i]) << " read back as " << shown(back[i]);
    // The last result is the empty record added after the list. It has no entry in values and no
    // field "v", so the sign check must not reach it.
    if (i >= values.size()) continue;
    const Value& v = values[i];
    // -0.0 == 0.0 holds, so a lost sign needs a check of its own.
    if (v.is_float() && v.float_value() == 0) {
      EXPECT_EQ(std::signbit(back[i].record()[0].value.float_value()), std::signbit(v.float_value()));
    }
  }
}

// A quantity whose written unit the tesk reader does not resolve, or that
// has no written form, reads back in its base units: the same magnitude and
// unit, written in those units.
TEST(TeskRoundTrip, QuantitiesReadBackInTheirBaseUnits) {
  const std::vector<Quantity> quantities = {
      Quantity{"B", 3.0 * 1152921504606846976.0, WrittenForm{3, "EiB"}},
      Quantity{"m/s", 12.5, std::nullopt},
  };
  // Unit and magnitude are compared one by one and the written form is left out, since it is
  // expected to change. Exact equality is fair here: 3 * 2^60 and 12.5 are both exact doubles.
  for (const Quantity& q : quantities) {
    const std::vector<Value> back = round_trip({record_of({{"q", Value::of_quantity(q)}})});
    ASSERT_EQ(back.size(), 1u);
    const Value& v = back[0].record()[0].value;
    ASSERT_TRUE(v.is_quantity()) << shown(v);
    EXPECT_EQ(v.quantity().unit, q.unit);
    EXPECT_EQ(v.quantity().magnitude, q.magnitude);
  }
}

// Keys that are no identifier are quoted, and every one reads back as it was.
TEST(TeskRoundTrip, OddKeysReadBackUnchanged) {
  // The key "\xC3\xA9" "0" is split because a hex escape swallows every hex digit after it, the 0
  // included. No key here may be "list" or "r": those name the second field below, and two fields
  // of one name are refused.
  const std::vector<std::string> keys = {"k e y",  "\xC3\xA9" "0", "1st",  "12",   "01",     "a-b",  "@id",
                                         "\"q\"",  "it's",         "a=b",  "a=$b", "a::b",   "a/b",  "x+",
                                         "y:",     "z;",           " lead", ".v",  "#h",     "\t",   "@a b"};
  for (const std::string& key : keys) {
    const Value written = record_of({{key, Value::of_int(1)}, {"list", Value::of_list({Value::of_text(key)})}});
    const std::vector<Value> back = round_trip({written});
    ASSERT_EQ(back.size(), 1u) << key;
    EXPECT_TRUE(value::equals(back[0], written)) << key << " read back as " << shown(back[0]);
    // The same key naming a list and a record.
    const Value nested = record_of({{key, Value::of_list({Value::of_int(2)})}, {"r", record_of({{key, Value::null()}})}});
    const std::vector<Value> again = round_trip({nested});
    ASSERT_EQ(again.size(), 1u) << key;
    EXPECT_TRUE(value::equals(again[0], nested)) << key << " read back as " << shown(again[0]);
  }
}

// What no tesk text carries is refused by name, never written so that it
// reads back as something else.
TEST(TeskRoundTrip, WhatNoTextCarriesIsRefusedByName) {
  Table table;
  table.rows = {{Value::of_int(1)}};
  // The path in a message tells what is at fault: "/@results/0" is the record holding a bad key,
  // "/@results/0::p" the field whose value cannot be written. Messages are compared whole, so any
  // rewording in the writer shows up here.
  const std::vector<std::pair<Value, std::string>> cases = {
      {record_of({{"", Value::of_int(1)}}), "emitting tesk: the key '' in '/@results/0': a tesk name is never empty"},
      {record_of({{"a\nb", Value::of_int(1)}}),
       "emitting tesk: the key 'a\\nb' in '/@results/0': a tesk name holds no line break or NUL"},
      {record_of({{"a\xFF", Value::of_int(1)}}), "emitting tesk: the key 'a\\x{ff}' in '/@results/0': a tesk name is UTF-8"},
      {record_of({{"r", record_of({{"x", Value::of_int(1)}, {"x", Value::of_int(2)}})}}),
       "emitting tesk: two fields of '/@results/0/r' read back as the one name 'x'"},
      {record_of({{"p", Value::of_period(Period{})}}),
       "emitting tesk: a period at '/@results/0::p' has no tesk form that reads back as it"},
      {record_of({{"t", Value::of_table(table)}}),
       "emitting tesk: an array 1\xC3\x97" "1 at '/@results/0::t' has no tesk form that reads back as it"},
      {record_of({{"q", Value::of_quantity(Quantity{"widget", 2, std::nullopt})}}),
       "emitting tesk: the unit 'widget' at '/@results/0::q' is no unit the tesk reader resolves"},
  };
  for (const auto& [value, message] : cases) {
    const auto text = emit_results({value});
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error(), message);
  }
}

// ---- Generated records ------------------------------------------------------

class Generator {
 public:
  // The engine gives the same numbers for a seed everywhere, but the standard leaves the
  // distributions' algorithm open, so the records may differ between standard libraries.
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // The outermost record draws one to five names, a nested one zero to five, so empty nested
  // records occur. n is an upper limit, as a repeated key is dropped.
  Value record(int depth) {
    Record fields;
    std::vector<std::string> names;
    const int n = pick(depth == 0 ? 1 : 0, 5);
    for (int i = 0; i < n; ++i) {
      std::string key = kKeys[pick(0, std::size(kKeys) - 1)];
      // The value is drawn before the key is checked. Swapping the two would change every record
      // generated after the first repeated key.
      Value v = value(depth + 1);
      if (std::find(names.begin(), names.end(), key) != names.end()) continue;
      names.push_back(key);
      fields.push_back(Field{std::move(key), std::move(v)});
    }
    return Value::of_record(std::move(fields));
  }

 private:
  // With both "id" and "@id" here, one record can hold a list under "id" next to a plain "@id"
  // field, and the two must stay apart.
  static constexpr const char* kKeys[] = {"name", "a", "k e y", "a-b", "1st", "12", "@id", "id", "\xC3\xA9",
                                          "tags", "value", "\"q\"", "it's", "a=$b", "x::y", "_"};
  static constexpr const char* kTexts[] = {"pen", "", "a|b", "x;y", "{}", " lead", "tail ", "a=b", "two\nlines",
                                           "$cost", "Caf\xC3\xA9", "!int", "tab\there", "nul\0", "cr\r", "\"q\""};

  // Both ends are inclusive, hence the size minus one at the table lookups.
  int pick(int lo, std::size_t hi) { return std::uniform_int_distribution<int>(lo, static_cast<int>(hi))(rng_); }

  Value value(int depth) {
    const int roll = pick(0, 99);
    // Below depth 4, 15 rolls in 100 give a record and 15 a list; from depth 4 on only scalars
    // follow. This bounds the recursion: record(0) asks for value(1), and value(4) is always a
    // leaf.
    if (depth < 4 && roll < 15) return record(depth);
    if (depth < 4 && roll < 30) {
      std::vector<Value> items;
      const int n = pick(0, 4);
      for (int i = 0; i < n; ++i) items.push_back(value(depth + 1));
      return Value::of_list(std::move(items));
    }
    switch (pick(0, 6)) {
      case 0: {
        const std::string_view t = kTexts[pick(0, std::size(kTexts) - 1)];
        // A view made from a char pointer ends at the first NUL, so the table's "nul\0" arrives as
        // "nul" and is rebuilt with its length of four.
        return Value::of_text(t == "nul" ? std::string("nul\0", 4) : std::string(t));
      }
      // The default range starts at 0, so negative integers come only from the edge test above.
      case 1: return Value::of_int(std::uniform_int_distribution<std::int64_t>()(rng_));
      case 2: {
        constexpr double kEdges[] = {0.5, -2.25, 1e-7, 3.0e20, 1.7976931348623157e308, 2.2250738585072014e-308,
                                     5e-324, -1e-320};
        return Value::of_float(kEdges[pick(0, std::size(kEdges) - 1)]);
      }
      case 3: return Value::of_bool(pick(0, 1) == 1);
      // Braces evaluate left to right, so the seconds are always drawn before the nanoseconds.
      case 4: return Value::of_duration(Duration{std::uniform_int_distribution<std::int64_t>(-1'000'000'000'000, 1'000'000'000'000)(rng_),
                                                 static_cast<std::uint32_t>(pick(0, 999'999'999))});
      case 5: {
        Temporal t;
        t.seconds = std::uniform_int_distribution<std::int64_t>(-2'000'000'000, 4'000'000'000)(rng_);
        t.nanos = pick(0, 1) ? 0u : static_cast<std::uint32_t>(pick(0, 999'999'999));
        t.has_offset = static_cast<std::int16_t>(pick(0, 1));
        // Offsets run from -720 (pick 0) to 15 * 96 - 720 = 720 in steps of 15, and stay 0 when
        // has_offset is 0.
        t.offset = t.has_offset ? static_cast<std::int16_t>(15 * pick(0, 96) - 720) : 0;
        return Value::of_instant(t);
      }
      default: return Value::null();
    }
  }

  std::mt19937_64 rng_;
};

TEST(TeskRoundTrip, GeneratedRecordsReadBackAsWritten) {
  Generator gen(20240301);
  std::vector<Value> records;
  for (int i = 0; i < 400; ++i) records.push_back(gen.record(0));
  // All 400 records share one document, so a single refused record leaves back empty and stops the
  // test at the size check.
  const std::vector<Value> back = round_trip(records);
  ASSERT_EQ(back.size(), records.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (value::equals(back[i], records[i])) continue;
    // Every difference is counted but only the first five are printed; the last check reports the
    // total.
    if (++differ <= 5) ADD_FAILURE() << "record " << i << ": " << shown(records[i]) << "\nread back as " << shown(back[i]);
  }
  EXPECT_EQ(differ, 0u);
}

}  // namespace round_trip_tests
}  // namespace vesko::tesk
