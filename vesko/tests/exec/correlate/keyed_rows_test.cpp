#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>

#include "exec/correlate/correlate.hpp"
#include "exec/correlate/keyed_rows.hpp"
#include "exec/correlate/plain_walk.hpp"
#include "number/number.hpp"
#include "support/engine.hpp"
#include "support/result_lines.hpp"
#include "support/tree_adapter.hpp"
#include "vesko-csv/src/csv_document.hpp"
#include "vesko-json/src/json_adapter.hpp"

namespace vesko {
namespace {

// A keyed stage over plain keys runs without a row per node; its result
// must be the one the rows give (correlate::evaluate never takes the road):
// the same groups in the same order, the same ranks and ties, the same
// rows through the stages after it, and the same diagnostics.
template <class Doc>
void expect_keyed_as_rows(const Doc& doc, std::span<const char* const> queries, bool all_keyed = true) {
  for (const char* text : queries) {
    SCOPED_TRACE(text);
    auto parsed = run::parse_query(text, {}, doc, run::RunOptions{});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    const Query& query = parsed->query;
    if (all_keyed) {
      ASSERT_TRUE(correlate::keyed_streamed(query));
    }
    std::vector<std::string> keyed;
    std::vector<std::string> rows;
    std::optional<std::string> keyed_refusal;
    std::optional<std::string> rows_refusal;
    std::optional<correlate::ResultList> keyed_list;
    std::optional<correlate::ResultList> rows_list;
    {
      run::FrameGuard frame(run::RunOptions{});
      keyed_list = correlate::evaluate_to_result(query, doc, doc.root());
      keyed = test::result_lines(*keyed_list);
      keyed_refusal = run::take_diagnostic();
    }
    {
      run::FrameGuard frame(run::RunOptions{});
      correlate::EvalResult evaluated = correlate::evaluate(query, doc, doc.root(), nullptr);
      rows_list = correlate::rows_to_result(std::move(evaluated.rows), evaluated.kind, doc);
      rows = test::result_lines(*rows_list);
      rows_refusal = run::take_diagnostic();
    }
    EXPECT_EQ(keyed, rows);
    EXPECT_EQ(keyed_refusal, rows_refusal);
    // The display text writes 4.0 as 4: the values must be equal as values,
    // an Int never where the rows give a Float.
    const auto* keyed_values = std::get_if<correlate::ResultList::Values>(&keyed_list->form);
    const auto* rows_values = std::get_if<correlate::ResultList::Values>(&rows_list->form);
    EXPECT_EQ(keyed_values != nullptr, rows_values != nullptr) << text;
    if (keyed_values != nullptr && rows_values != nullptr && keyed_values->values.size() == rows_values->values.size()) {
      for (std::size_t i = 0; i < rows_values->values.size(); ++i) {
        EXPECT_TRUE(value::equals(keyed_values->values[i], rows_values->values[i])) << keyed[i + 1];
      }
    }
  }
}

constexpr const char* kJsonQueries[] = {
    "/items/* @| group(::k) | count",
    "/items/* @| group(::k; ::v) | count",
    "/items/* @| group(key = ::k; \"n\" = 1) | count",
    "/items/* @| group(::absent) | count",
    "//*[::v] @| group(::v) | count",
    "/items/* @| top(3; ::v)",
    "/items/* @| top(3; ::v) | ::id",
    "/items/*::v @| bottom(2; ::v)",
    "/items/* @| bottom(3; ::v; ::k) | ::id",
    "/items/* @| top(-2; ::v) | ::id",
    "/items/* @| top(2..3; ::v) | ::id",
    "/items/* @| top(0; ::v) | ::id",
    "/items/* @| top(3; ::v) | @-",
    "//*[::v] @| top(4; ::v) | ::id @| count",
    "/nothing/* @| group(::k) | count",
    "/nothing/* @| top(1; ::k) | ::id",
    // A sort cut to its first rows: Null and absent keys last, ties in
    // input order, or all of it turned around.
    "/items/* @| sort_by(::v) @| [..4] | ::id",
    "/items/* @| sort_by(::v) @| sort_by(-$ord) @| [..4] | ::id",
    "/items/* @| sort_by(::k) @| first(20) | ::id",
    "/items/* @| sort_by(::k) @| sort_by(-$ord) @| first(9) | ::id",
    "/items/*::v @| sort_by(::k) @| [..3]",
    "/items/* @| sort_by(::absent) @| [..2] | ::id",
    "/items/* @| sort_by(::v) @| [..0] | ::id",
    "/nothing/* @| sort_by(::k) @| [..1]",
};

TEST(KeyedRows, JsonResultsAreTheRows) {
  auto doc = json::JsonAdapter::parse_with(std::string_view(R"({"items":[
      {"id":1,"k":"a","v":2},{"id":2,"k":"b","v":2.0},{"id":3,"k":"a","v":null},{"id":4,"k":null,"v":7},
      {"id":5,"k":1,"v":"7"},{"id":6,"k":"1","v":[1]},{"id":7,"k":"a","v":2},{"id":8,"v":-0.0},
      {"id":9,"k":true,"v":0},{"id":10,"k":"b","v":"x"}],"box":{"v":3,"deep":{"v":2}}})"),
                                           false);
  ASSERT_TRUE(doc);
  run::over_engine_document(*doc, [](const auto& d) { expect_keyed_as_rows(d, std::span<const char* const>(kJsonQueries)); });
}

// A document that declares no tree: a one-step path's nodes come from its
// step, and stages after the keyed one run only over such a path.
TEST(KeyedRows, OwnedChildrenResultsAreTheRows) {
  test::TreeAdapter doc;
  const NodeId items = doc.add(doc.root(), "items");
  const Value ks[] = {Value::of_text("a"), Value::of_int(1), Value::null(), Value::of_text("a"), Value::of_float(1.0)};
  for (int i = 0; i < 12; ++i) {
    const NodeId item = doc.add(items, std::to_string(i));
    doc.set_property(item, "id", Value::of_int(i));
    doc.set_property(item, "k", ks[i % 5]);
    doc.set_property(item, "v", Value::of_int((i * 7) % 4));
  }
  constexpr const char* kQueries[] = {
      "/items/* @| group(::k) | count",
      "/items/* @| group(::k; ::v) | count",
      "/items/* @| top(4; ::v)",
      "/items/* @| bottom(5; ::k) | ::id",
      "//* @| top(3; ::v; ::id)",
      "/items/*[::v > 0] @| top(3; ::v) | ::id",
      "/items/* @| sort_by(::k) @| sort_by(-$ord) @| [..7] | ::id",
  };
  expect_keyed_as_rows(doc, std::span<const char* const>(kQueries));
}

// Records of a group's keys, counts and sums, folded per group without its
// members, over generated rows: keys of mixed kinds that the sort keys join
// (1, 1.0, "1"), Null and absent keys, summed values that are integers,
// floats, numeric and other texts, booleans, Nulls, lists and absent ones.
constexpr const char* kGroupRecordQueries[] = {
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count))",
    "/items/* @| group(::k) | %(k = $.k; s = (::v @| sum))",
    "/items/* @| group(::k) | %(n = ($_ @| count); k = $.k; s = (::v @| sum); t = (::w @| sum); one = 1)",
    "/items/* @| group(key = ::k; ::g) | %(a = $.key; b = $.g; n = ($_ @| count); s = (::w @| sum))",
    "/items/* @| group(::g) | %(g = $.g; s = (::v @| sum); s2 = (::v @| sum))",
    "/items/* @| group(::absent) | %(n = ($_ @| count))",
    "/nothing/* @| group(::k) | %(k = $.k; n = ($_ @| count))",
    "//*[::w] @| group(::g) | %(g = $.g; s = (::w @| sum))",
    // A key computed from the row's own properties, and a count written over a property.
    "/items/* @| group(big = ::v > 2) | %(big = $.big; n = (::k @| count); s = (::w @| sum))",
    "/items/* @| group(m = ::v * 2 + ::w; c = (::g = 1 ? 'one' : 'other')) | %(m = $.m; c = $.c; n = ($_ @| count))",
    "/items/* @| group(t = \"${::k}/${::g}\") | count",    "/items/* @| group(small = 2 >= ::v; one = ::k = '1') | %(small = $.small; one = $.one; n = ($_ @| count))",
    "/items/* @| group(many = ::k == '^1') | %(many = $.many; s = (::w @| sum))",
    // A summed property that a key reads too.
    "/items/* @| group(big = ::v > 2; ::g) | %(big = $.big; s = (::v @| sum); t = (::g @| sum); u = (::w @| sum))",
};

// Forms the road leaves to the rows: they must still answer as the rows do.
constexpr const char* kGroupRecordRowQueries[] = {
    "/items/* @| group(::k) | %(k = $.k; r = %(n = ($_ @| count)))",
    "/items/* @| group(::k) | %(k = $.k; m = (::v @| max))",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) | json",
    "/items/*::v @| group(::k) | %(n = ($_ @| count))",
    "/items/* @| group(::k) | %(k = $.nokey; n = ($_ @| count))",
    "/items/* @| group(::k) | %(k = $.k; s = (::v * 2 @| sum))",
};

// With `joined`, keys that only the sort keys join (1, 1.0, "1") and lists
// among the summed values: the road declines sums over such groups, and the
// rows answer.
std::string generated_items(unsigned seed, int count, bool joined) {
  std::mt19937 rng(seed);
  const char* const keys[] = {"\"a\"", "\"b\"", "1", "null", "true", "\"Ζ\"", "", "1.0", "\"1\""};
  const char* const sums[] = {"3", "-2", "2.5", "\"7\"", "\"1.5\"", "\"x\"", "null", "true",
                              "9223372036854775807", "", "[1, 2]"};
  std::string text = R"({"items":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += R"({"id":)" + std::to_string(i);
    const char* k = keys[rng() % (std::size(keys) - (joined ? 0 : 2))];
    if (*k != 0) text += std::string(R"(,"k":)") + k;
    const char* v = sums[rng() % (std::size(sums) - (joined ? 0 : 1))];
    if (*v != 0) text += std::string(R"(,"v":)") + v;
    text += R"(,"w":)" + std::to_string(static_cast<int>(rng() % 100)) + R"(,"g":)" + std::to_string(static_cast<int>(rng() % 3));
    text += "}";
  }
  return text + "]}";
}

TEST(KeyedRows, GroupRecordsAreTheRows) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const std::string text = generated_items(seed, 40, seed % 2 == 0);
    auto doc = json::JsonAdapter::parse_with(std::string_view(text), false);
    ASSERT_TRUE(doc);
    run::over_engine_document(*doc, [](const auto& d) {
      expect_keyed_as_rows(d, std::span<const char* const>(kGroupRecordQueries));
      expect_keyed_as_rows(d, std::span<const char* const>(kGroupRecordRowQueries), false);
    });
  }
  // One group per kind of key, each summing values of one kind only.
  auto plain = json::JsonAdapter::parse_with(
      std::string_view(R"({"items":[{"k":"a","v":1,"w":2.5,"g":0},{"k":"b","v":"4","w":1,"g":0},)"
                       R"({"k":"a","v":2,"w":0.5,"g":1},{"k":2,"v":9223372036854775807,"w":1,"g":1},)"
                       R"({"k":2,"v":1,"w":-1,"g":1}]})"),
      false);
  ASSERT_TRUE(plain);
  run::over_engine_document(*plain, [](const auto& d) {
    expect_keyed_as_rows(d, std::span<const char* const>(kGroupRecordQueries));
  });
}

TEST(KeyedRows, CsvGroupRecordsAreTheRows) {
  // The last two towns join "1" by their sort keys; a quoted town is the
  // plain one, a doubled quote one quote.
  const char* const towns[] = {"Αθήνα", "Oslo", "1", "", "\"a, b\"", "\"Oslo\"", "\"\"\"q\"\", Ω\"", "01", "1.0"};
  const char* const xs[] = {"3", "-4", "2.5", "x", "", "007", "1e3", "-0", "\"12\""};
  constexpr const char* kQueries[] = {
      "/* @| group(::k) | %(k = $.k; n = ($_ @| count); s = (::v @| sum))",
      "/* @| group(::g) | %(g = $.g; n = ($_ @| count); s = (::w @| sum); t = (::v @| sum))",
      "/* @| group(cheap = ::v < 2) | %(cheap = $.cheap; n = (::k @| count); s = (::w @| sum))",
      "/* @| group(low = 2 > ::v; oslo = ::k != 'Oslo') | %(low = $.low; oslo = $.oslo; s = (::w @| sum))",
      "/* @| group(kilo = ::v = 1000) | %(kilo = $.kilo; n = ($_ @| count))",
      "/* @| group(low = ::v < 2; ::k) | %(low = $.low; s = (::v @| sum); t = (::k @| sum); u = (::w @| sum))",
      "/* @| top(3; ::v * -1)",
      "/* @| group(::k) | count",
      "/* @| group(::k; ::g) | %(k = $.k; g = $.g; n = ($_ @| count); s = (::v @| sum))",
      "/* @| top(4; ::v) | ::id",
      "/* @| bottom(3; ::k; ::w) | ::id",
      "/* @| sort_by(::v) @| [..6] | ::id",
      "/* @| sort_by(::k) @| sort_by(-$ord) @| [..6] | ::id",
  };
  // Copied, and read in place (its plain lines' fields found as read), its
  // fields lent to the road either way.
  for (const bool joined : {false, true}) for (const bool in_place : {false, true}) {
    SCOPED_TRACE(joined);
    SCOPED_TRACE(in_place);
    std::mt19937 rng(186);
    std::string text = "id,k,v,w,g\n";
    for (int i = 0; i < 60; ++i) {
      text += std::to_string(i) + "," + towns[rng() % (std::size(towns) - (joined ? 0 : 2))] + "," +
              xs[rng() % std::size(xs)] + "," + std::to_string(static_cast<int>(rng() % 50)) + "," +
              std::to_string(static_cast<int>(rng() % 3)) + "\n";
    }
    auto kept = std::make_shared<const std::string>(text);
    auto doc = in_place ? csv::CsvAdapter::parse(*kept, ',', kept) : csv::CsvAdapter::parse(text, ',');
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->lent_column("k"));
    run::over_engine_document(*doc, [&](const auto& d) { expect_keyed_as_rows(d, std::span<const char* const>(kQueries)); });
  }
}

// Stages after a group record that read only the records: orders with ties
// and Null sums, cuts, counts and totals of a field, renderings, conditions
// and projections of fields, a missing field, empty input and one group.
constexpr const char* kAfterRecordQueries[] = {
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count); s = (::v @| sum)) @| sort_by(-$_:n)",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count); s = (::w @| sum)) @| sort_by($_:n; -$_:s) | $_:k",
    "/items/* @| group(::k) | %(k = $.k; s = (::v @| sum)) @| sort_by($_:s) @| sort_by(-$ord) @| [..3] | json",
    "/items/* @| group(::g) | %(g = $.g; n = ($_ @| count); s = (::w @| sum)) @| top(2; $_:s)",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| top(1; $_:n) | $_:k",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| bottom(2; $_:n; $_:k) | json",
    "/items/* @| group(::k) | %(k = $.k; s = (::v @| sum)) @| top(2; $_:s)",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| first(2)",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| last(1) | $_:n",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| [..2] | $_:k",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| [2]",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| count",
    "/items/* @| group(::g) | %(g = $.g; s = (::v @| sum)) | $_:s @| sum",
    "/items/* @| group(::g) | %(g = $.g; s = (::w @| sum)) | $_:s @| sum",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) | $_:n @| mean",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) | $_:n @| max",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| min",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count); s = (::v @| sum)) | json",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| json",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| jsonl",
    "/items/* @| group(::k; ::g) | %(k = $.k; g = $.g; n = ($_ @| count)) @| csv",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) | $_:absent",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) | [$_:n > 1] | $_:k",
    "/items/* @| group(::k) | %(k = $.k; s = (::v @| sum)) | [$_:s] | json",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) | %(k = $_:k; twice = $_:n * 2)",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) | ($_:n > 1 ? \"many\" : \"${$_:k}\")",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| reverse | [$_:n > 1] @| top(1; $_:n) | json",
    "/items/* @| group(one = 1) | %(n = ($_ @| count); s = (::w @| sum)) @| sort_by(-$_:n) | json",
    "/nothing/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| sort_by(-$_:n)",
    "/nothing/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| count",
};

// Stages that read what the road's records do not hold: a member's
// property, the group's registers, a pipe over the members, the members'
// count, the node. The general road runs them.
constexpr const char* kAfterRecordRowQueries[] = {
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| sort_by(-::w)",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) @| top(2; ::w)",
    "/items/* @| group(::k) | %(k = $.k; s = (::v @| sum)) | ::s @| sum",
    "/items/* @| group(::k) | %(k = $.k; n = ($_ @| count)) | ::id",
    "/items/* @| group(::k) | %(n = ($_ @| count)) | $.k",
    "/items/* @| group(::k) | %(n = ($_ @| count)) @| sort_by(-$_:n) | $.k",
    "/items/* @| group(::k) | %(n = ($_ @| count)) | ($_ @| count)",
    "/items/* @| group(::k) | %(n = ($_ @| count)) | count",
    "/items/* @| group(::k) | %(n = ($_ @| count)) | $_:n + ::w",
    "/items/* @| group(::k) | %(n = ($_ @| count)) | [::w > 10]",
    "/items/* @| group(::k) | %(n = ($_ @| count)) | @-",
    "/items/* @| group(::k) | count | json",
};

TEST(KeyedRows, StagesAfterAGroupRecordAreTheRows) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    const std::string text = generated_items(seed, 40, seed % 2 == 0);
    auto doc = json::JsonAdapter::parse_with(std::string_view(text), false);
    ASSERT_TRUE(doc);
    run::over_engine_document(*doc, [](const auto& d) {
      expect_keyed_as_rows(d, std::span<const char* const>(kAfterRecordQueries));
      expect_keyed_as_rows(d, std::span<const char* const>(kAfterRecordRowQueries), false);
    });
    // The same over a table's lent fields, where the road reads the keys
    // and sums as bytes.
    std::mt19937 rng(seed);
    const char* const ks[] = {"Oslo", "1", "", "\"a, b\"", "Ω", "1.0"};
    const char* const vs[] = {"3", "-4", "2.5", "x", "", "007"};
    std::string table = "id,k,v,w,g\n";
    for (int i = 0; i < 50; ++i) {
      table += std::to_string(i) + "," + ks[rng() % std::size(ks)] + "," + vs[rng() % std::size(vs)] + "," +
               std::to_string(static_cast<int>(rng() % 20)) + "," + std::to_string(static_cast<int>(rng() % 3)) + "\n";
    }
    auto kept = std::make_shared<const std::string>(table);
    auto csv_doc = csv::CsvAdapter::parse(*kept, ',', kept);
    ASSERT_TRUE(csv_doc);
    // A table's rows are its root's children.
    const auto over_table = [](std::span<const char* const> queries) {
      std::vector<std::string> out;
      for (const char* q : queries) {
        std::string text = q;
        if (const std::size_t at = text.find("/items/*"); at != std::string::npos) text.replace(at, 8, "/*");
        out.push_back(std::move(text));
      }
      return out;
    };
    const std::vector<std::string> served = over_table(kAfterRecordQueries);
    const std::vector<std::string> refused = over_table(kAfterRecordRowQueries);
    std::vector<const char*> served_texts;
    std::vector<const char*> refused_texts;
    for (const std::string& q : served) served_texts.push_back(q.c_str());
    for (const std::string& q : refused) refused_texts.push_back(q.c_str());
    run::over_engine_document(*csv_doc, [&](const auto& d) {
      expect_keyed_as_rows(d, std::span<const char* const>(served_texts));
      expect_keyed_as_rows(d, std::span<const char* const>(refused_texts), false);
    });
  }
  auto doc = json::JsonAdapter::parse_with(std::string_view(R"({"items":[{"k":1}]})"), false);
  ASSERT_TRUE(doc);
  for (const char* text : kAfterRecordRowQueries) {
    SCOPED_TRACE(text);
    auto parsed = run::parse_query(text, {}, *doc, run::RunOptions{});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_FALSE(correlate::keyed_streamed(parsed->query));
  }
}

// Keys that hold no text are ordered as integers: the same order as the
// keys' own comparison gives, which one text key among them brings back
// (it ranks after every number, truth and Null, so dropping it from the
// result leaves the rest in place).
TEST(KeyedRows, KeysWithoutTextsOrderAsTheirSortKeys) {
  const Value keys[] = {Value::of_int(3),     Value::of_float(3.0), Value::of_float(-0.0), Value::of_int(0),
                        Value::null(),        Value::of_float(2.5), Value::of_int(std::int64_t{1} << 53),
                        Value::of_float(9007199254740992.0),        Value::of_int((std::int64_t{1} << 53) + 1),
                        Value::of_int(INT64_MAX), Value::of_float(9.3e18), Value::of_int(INT64_MIN),
                        Value::of_float(-1e300), Value::of_bool(true), Value::of_bool(false), Value::of_int(3),
                        Value::of_float(1e-300), Value::null(), Value::of_int(-7), Value::of_float(0.1)};
  constexpr std::size_t n = std::size(keys);
  const auto ordered = [&](const char* name, std::size_t width, bool with_text,
                           std::optional<commands::SortedRunKept> kept) {
    NamedCall call;
    call.name = name;
    std::vector<CapsaItem> capsae;
    std::vector<Value> flat;
    for (std::size_t i = 0; i < n; ++i) {
      CapsaItem c;
      c.node = i;
      capsae.push_back(std::move(c));
      flat.push_back(keys[i]);
      if (width == 2) flat.push_back(keys[(i * 7) % n]);
    }
    if (with_text) {
      CapsaItem c;
      c.node = n;
      capsae.push_back(std::move(c));
      for (std::size_t k = 0; k < width; ++k) flat.push_back(Value::of_text("text"));
    }
    std::vector<NodeId> out;
    for (const CapsaItem& c : commands::order_keyed(call, std::move(capsae), std::move(flat), width, UnitLookup{}, kept)) {
      if (c.node != n) out.push_back(c.node);
    }
    return out;
  };
  for (const char* name : {"sort_by", "top", "bottom", "min_by", "max_by", "unique_by"}) {
    for (const std::size_t width : {std::size_t{1}, std::size_t{2}}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(width));
      // min_by and max_by keep the best: the text would be the greatest.
      if (std::string_view(name) == "max_by") continue;
      EXPECT_EQ(ordered(name, width, false, std::nullopt), ordered(name, width, true, std::nullopt));
    }
  }
  // A sort cut to its first rows, turned around or not (turned around, the
  // text comes right after the Nulls, so it is kept one row longer).
  for (const bool reversed : {false, true}) {
    const commands::SortedRunKept kept{5, reversed};
    std::vector<NodeId> light = ordered("sort_by", 1, false, kept);
    std::vector<NodeId> texts = ordered("sort_by", 1, true, commands::SortedRunKept{reversed ? 6u : 5u, reversed});
    if (texts.size() > light.size()) texts.resize(light.size());
    EXPECT_EQ(light, texts) << reversed;
  }
}

TEST(KeyedRows, WideCsvRowsAreTheRows) {
  // Keys far along rows of many columns (found by hashing the name), past
  // several 16-byte blocks of fields, some quoted, the last line unended.
  const char* const towns[] = {"Kraków", "\"São, Paulo\"", "Zürich-0123456789", "", "x"};
  constexpr const char* kQueries[] = {
      "/* @| group(::c10) | %(k = $.c10; n = ($_ @| count); s = (::c11 @| sum))",
      "/* @| group(::c10) | count",
      "/* @| group(::c0; big = ::c11 > 20) | %(k = $.c0; big = $.big; s = (::c11 @| sum))",
      "/* @| top(3; ::c11) | ::c10",
  };
  std::mt19937 rng(204);
  std::string text;
  for (int c = 0; c < 12; ++c) text += (c ? ",c" : "c") + std::to_string(c);
  text += "\r\n";
  for (int i = 0; i < 80; ++i) {
    for (int c = 0; c < 10; ++c) text += std::string(c ? "," : "") + std::string(rng() % 9, 'a' + c);
    text += std::string(",") + towns[rng() % std::size(towns)] + "," + std::to_string(static_cast<int>(rng() % 40));
    if (i + 1 < 80) text += i % 2 ? "\r\n" : "\n";
  }
  auto kept = std::make_shared<const std::string>(text);
  auto doc = csv::CsvAdapter::parse(*kept, ',', kept);
  ASSERT_TRUE(doc);
  run::over_engine_document(*doc, [&](const auto& d) { expect_keyed_as_rows(d, std::span<const char* const>(kQueries)); });
}

TEST(KeyedRows, CsvNumbersAreTheRows) {
  // Keys and sums over lent fields: integers of one to ten digits (the
  // short ones read without a branch on their length), leading zeros,
  // signs, fractions and words, some rows quoted or copied out, over more
  // rows than a box hands in one run; a key read after the value and
  // before it; both scans of plain lines.
  const char* const odd[] = {"-5", "0", "00000000", "12345678", "123456789", "9999999999", "1.5", "+3", "x1", "",
                             "\"42\"", "\"4\"\"2\"", "7 ", "٣"};
  constexpr const char* kQueries[] = {
      "/* @| group(::k) | %(k = $.k; n = ($_ @| count); s = (::v @| sum))",
      "/* @| group(::v) | %(v = $.v; s = (::w @| sum))",
      "/* @| group(cheap = ::v < 5000) | %(cheap = $.cheap; total = (::v @| sum); w = (::w @| sum))",
      "/* @| group(::k; ::w) | %(k = $.k; w = $.w; s = (::v @| sum))",
      "/* @| top(5; ::v) | ::id",
      "/* @| bottom(4; ::w) | ::id",
  };
  std::mt19937 rng(213);
  std::string text = "id,v,k,w\n";
  for (int i = 0; i < 700; ++i) {
    const std::string digits = std::to_string(rng() % 100000000).substr(0, 1 + rng() % 8);
    const std::string v = rng() % 10 == 0 ? odd[rng() % std::size(odd)] : digits;
    const std::string k = i % 37 == 3 ? "\"Z\xC3\xBCrich, \"\"a\"\"\r\nb\"" : i % 41 == 5 ? "\"q\"r" : std::to_string(rng() % 6);
    text += std::to_string(i) + "," + v + "," + k + "," + std::to_string(rng() % 1000);
    if (i + 1 < 700) text += i % 3 ? "\n" : "\r\n";
  }
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    const bool before = csv::set_wide_scan(wide);
    auto kept = std::make_shared<const std::string>(text);
    auto doc = csv::CsvAdapter::parse(*kept, ',', kept);
    ASSERT_TRUE(doc);
    run::over_engine_document(*doc, [&](const auto& d) { expect_keyed_as_rows(d, std::span<const char* const>(kQueries)); });
    csv::set_wide_scan(before);
  }
}

TEST(KeyedRows, ShortDigitsReadAsPlainNumbers) {
  // Texts of digits read as the plain number reading reads them, placed
  // at a page's end before a page that may not be read (the 8-byte load
  // then not taken), and anywhere else.
  const long page = sysconf(_SC_PAGESIZE);
  ASSERT_GE(page, 4096);
  void* const mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  char* const base = static_cast<char*>(mem);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  const char* const texts[] = {"0", "7", "42", "007", "1234567", "12345678", "99999999", "00000000", "123456789",
                               "", "-1", "1.5", "12a", "a12", "1 ", "+1", "/", ":", "1234567:", "0x10", "9e9"};
  for (const char* t : texts) {
    const std::string_view want_text(t);
    for (std::size_t gap = 0; gap <= 9; ++gap) {
      // `gap` bytes of digits after the text, then the page's end.
      if (want_text.size() + gap > 16) continue;
      char* const at = base + page - gap - want_text.size();
      std::memcpy(at, t, want_text.size());
      std::memset(at + want_text.size(), '5', gap);
      const std::string_view text(at, want_text.size());
      SCOPED_TRACE(std::string(t) + " gap " + std::to_string(gap));
      const number::PlainNumber plain = number::read_plain_number(text);
      std::int64_t got = -1;
      EXPECT_EQ(correlate::detail::plain_int(text, got), plain.read && plain.integer);
      if (plain.read && plain.integer) {
        EXPECT_EQ(got, plain.int_value);
      }
      if (const auto d = correlate::detail::short_digits(text)) {
        EXPECT_TRUE(plain.read && plain.integer);
        EXPECT_EQ(*d, plain.int_value);
      }
    }
  }
  munmap(mem, 2 * page);
}

// Group keys are outside input: keys chosen to share one slot under fixed
// multipliers (as the table once placed them, each new one then probing
// past all before it) spread under the process's own.
TEST(KeyedRows, ShortKeysChosenToShareASlotSpread) {
  constexpr std::uint64_t kFixed0 = 0x9e3779b97f4a7c15ULL;
  constexpr std::uint64_t kFixed1 = 0xc2b2ae3d27d4eb4fULL;
  std::mt19937_64 rng(213);
  std::vector<std::string> keys;
  std::set<std::string> seen;
  while (keys.size() < 2000) {
    std::string text(8, 'a');
    for (char& c : text) c = static_cast<char>('a' + rng() % 26);
    std::uint64_t a = 0;
    std::memcpy(&a, text.data(), 8);
    // Eight bytes: the second word is empty and the size is nine.
    const std::uint64_t h = (a * kFixed0) ^ (std::uint64_t{9} * kFixed1);
    if (h >> 54 == 0 && seen.insert(text).second) keys.push_back(text);
  }
  std::set<std::size_t> slots;
  for (const std::string& k : keys) slots.insert(correlate::detail::short_key_slot(k, 1024));
  EXPECT_GE(slots.size(), 600u);
}

TEST(KeyedRows, OtherShapesTakeTheRows) {
  auto doc = json::JsonAdapter::parse_with(std::string_view(R"({"items":[{"k":1}]})"), false);
  ASSERT_TRUE(doc);
  for (const char* text : {"/items/* @| group(::k)", "/items/* @| group(::k) | count | json",
                           "/items/* @| group(::k) | count(::k)", "/items/* @| top(2; ::k + $ord)",
                           "/items/* @| sort_by(::k)", "/items/* @| unique_by(::k)",
                           "/items/* @| sort_by(::k; ::id) @| [..2]", "/items/* @| sort_by(::k) | first(2)",
                           // Keys that read what a row carries, which only a row holds.
                           "/items/*::k @| top(2; $_)", "/items/*::k @| sort_by($_) @| [..2]",
                           "/items/*::k @| group(g = $_) | count", "/items/* @| top(2; $ord)",
                           "/items/* @| group(::k) | %(r = %(n = ($_ @| count)))",
                           "/items/* @| group(::k) | %(n = (:::name @| count))",
                           "/items/* @| group(k = (/a::k)) | count", "/items/* @| group(k = upper(::k)) | count",
                           "/items/*::k @| group(::k) | %(n = ($_ @| count))"}) {
    SCOPED_TRACE(text);
    auto parsed = run::parse_query(text, {}, *doc, run::RunOptions{});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_FALSE(correlate::keyed_streamed(parsed->query));
  }
}

}  // namespace
}  // namespace vesko
