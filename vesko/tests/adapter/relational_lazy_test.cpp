// The lazy table model over a counting fake source: whole reads on first
// listing, keyed reads in batches under a budget, push-down answers and
// declared references.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "adapter/relational_model.hpp"

namespace vesko {
namespace {

using relational::text_form;

std::vector<std::string>& diagnostics() {
  static std::vector<std::string> list;
  return list;
}
void collect(std::string message) { diagnostics().push_back(std::move(message)); }

struct DiagnosticScope {
  DiagnosticScope() {
    diagnostics().clear();
    value::set_diagnostic_writer(&collect);
  }
  ~DiagnosticScope() { value::set_diagnostic_writer(nullptr); }
};

// In-memory tables that count what the model asks of them.
struct FakeSource {
  std::vector<std::vector<SourceRow>> tables;
  std::vector<std::size_t> batch_sizes;  // values per keyed read, in order
  int whole_reads = 0;
  bool fail_whole = false;
  bool fail_keyed = false;

  relational::ReadResult whole(std::size_t t) {
    ++whole_reads;
    if (fail_whole) return std::unexpected(std::string("disk on fire"));
    return tables[t];
  }
  relational::ReadResult keyed(std::size_t t, const TableSpec& spec, std::optional<std::size_t> column,
                               std::span<const Value> values) {
    batch_sizes.push_back(values.size());
    if (fail_keyed) return std::unexpected(std::string("no"));
    std::vector<SourceRow> out;
    for (const SourceRow& row : tables[t]) {
      std::string cell;
      if (column) {
        cell = text_form(row.cells[*column]);
      } else if (spec.key_column) {
        cell = text_form(row.cells[*spec.key_column]);
      } else {
        cell = std::to_string(row.rowid.value_or(0));
      }
      for (const Value& v : values) {
        if (text_form(v) == cell) {
          out.push_back(row);
          out.push_back(row);  // sources may repeat rows
          break;
        }
      }
    }
    return out;
  }
};

// customers(id key, name); orders(id key, customer -> customers, total);
// people(name, boss -> people.name), rows named by rowid.
std::vector<TableSpec> specs() {
  return {
      TableSpec{0, "customers", {"id", "name"}, {}},
      TableSpec{0, "orders", {"id", "customer", "total"}, {TableRef{"customers", 1, ""}}},
      TableSpec{std::nullopt, "people", {"name", "boss"}, {TableRef{"people", 1, "name"}}},
  };
}

std::shared_ptr<FakeSource> source(std::size_t n_orders = 10) {
  auto s = std::make_shared<FakeSource>();
  s->tables.resize(3);
  for (int i = 1; i <= 5; ++i) {
    s->tables[0].push_back(SourceRow{i, {Value::of_int(i), Value::of_text("c" + std::to_string(i))}});
  }
  for (std::size_t i = 0; i < n_orders; ++i) {
    const auto id = static_cast<std::int64_t>(1000 + i);
    s->tables[1].push_back(
        SourceRow{id, {Value::of_int(id), Value::of_int(static_cast<std::int64_t>(i % 5) + 1), Value::of_float(1.5)}});
  }
  s->tables[2] = {SourceRow{1, {Value::of_text("ann"), Value::null()}},
                  SourceRow{2, {Value::of_text("bob"), Value::of_text("ann")}},
                  SourceRow{3, {Value::of_text("cy"), Value::of_text("bob")}}};
  return s;
}

RelationalModel lazy(const std::shared_ptr<FakeSource>& s, bool keyed = true) {
  RelationalModel m = RelationalModel::with_reads(specs(), [s](std::size_t t, const TableSpec&) { return s->whole(t); });
  if (keyed) {
    m.with_keyed_read([s](std::size_t t, const TableSpec& spec, std::optional<std::size_t> c,
                          std::span<const Value> v) { return s->keyed(t, spec, c, v); });
  }
  return m;
}

std::vector<Value> int_run(std::int64_t from, std::int64_t count) {
  std::vector<Value> out;
  for (std::int64_t i = 0; i < count; ++i) out.push_back(Value::of_int(from + i));
  return out;
}

TEST(RelationalLazy, KeyedReadsBatchAndSpendTheirBudget) {
  struct Case {
    const char* what;
    std::vector<Value> values;
    std::vector<std::size_t> batches;
    bool covered;
  };
  std::vector<Value> repeats = {Value::of_text("5"), Value::of_int(5), Value::null(), Value::of_text("5")};
  const std::vector<Case> cases = {
      {"one batch", int_run(0, 400), {400}, true},
      {"just past a batch", int_run(0, 401), {400, 1}, true},
      {"a thousand keys", int_run(0, 1000), {400, 400, 200}, true},
      {"repeats and nulls ask once", repeats, {1}, true},
      {"only nulls ask nothing", {Value::null(), Value::null()}, {}, true},
      {"the 65th batch gives up", int_run(0, 64 * 400 + 1), std::vector<std::size_t>(64, 400), false},
  };
  for (const Case& c : cases) {
    auto s = source(3);
    RelationalModel m = lazy(s);
    EXPECT_EQ(m.keyed_read(1, 1, c.values), c.covered) << c.what;
    EXPECT_EQ(s->batch_sizes, c.batches) << c.what;
    EXPECT_EQ(m.gave_up(1), !c.covered) << c.what;
    EXPECT_EQ(s->whole_reads, c.covered ? 0 : 1) << c.what;
    // Asking again sends nothing: the keys were fetched (or the table is whole).
    s->batch_sizes.clear();
    EXPECT_EQ(m.keyed_read(1, 1, c.values), c.covered) << c.what;
    EXPECT_TRUE(s->batch_sizes.empty()) << c.what;
  }
}

TEST(RelationalLazy, LookupsFetchOnlyTheirRowsAndKeepIdsWhenReadWhole) {
  auto s = source(10);
  RelationalModel m = lazy(s);
  const NodeId orders = RelationalModel::table_node(1);
  const auto found = m.children_named(orders, "1004");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(s->whole_reads, 0);
  EXPECT_EQ(m.metadata(orders, "n-loaded")->int_value(), 1);
  EXPECT_FALSE(m.metadata(orders, "loaded")->bool_value());
  // A key the source lacks is asked once.
  EXPECT_TRUE(m.children_named(orders, "77").empty());
  EXPECT_TRUE(m.children_named(orders, "77").empty());
  EXPECT_EQ(s->batch_sizes.size(), 2u);
  // The rows of one column value, through the step push-down.
  const Value two = Value::of_text("2");
  const StepFilter filter{0, "customer", &two};
  StepRequest request;
  request.filters = std::span<const StepFilter>(&filter, 1);
  const auto selection = m.select_children(orders, request);
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->applied, std::vector<bool>{true});
  EXPECT_EQ(selection->nodes.size(), 2u);
  EXPECT_EQ(s->whole_reads, 0);
  // Reading the table whole keeps every handle issued so far, listed once.
  EXPECT_EQ(m.metadata(orders, "n-rows")->int_value(), 10);
  EXPECT_EQ(s->whole_reads, 1);
  EXPECT_EQ(m.children_named(orders, "1004"), found);
  EXPECT_EQ(m.path(found[0]), "/orders/1004");
  EXPECT_EQ(m.children(orders).size(), 10u);
  EXPECT_EQ(m.loaded_rows(1), 10u);
  // A complete table leaves the filter to the engine and never reads again.
  EXPECT_FALSE(m.select_children(orders, request));
  EXPECT_EQ(m.count_children(orders, StepRequest{}), 10u);
  EXPECT_EQ(s->whole_reads, 1);
}

TEST(RelationalLazy, CountsHandTheSourceEveryEqualityOrNone) {
  auto s = source();
  RelationalModel m = lazy(s);
  std::vector<std::string> asked;
  m.with_keyed_count([&](std::size_t, const TableSpec&, std::span<const RelCondition> conditions) {
    std::string what;
    for (const RelCondition& c : conditions) what += std::to_string(c.column) + "=" + text_form(c.value) + " ";
    asked.push_back(what);
    return std::optional<std::uint64_t>(2);
  });
  const NodeId orders = RelationalModel::table_node(1);
  const Value two = Value::of_int(2), id = Value::of_int(1006), big = Value::of_int(1);
  struct Case {
    std::vector<StepFilter> filters;
    std::optional<std::uint64_t> count;
    std::string asked;
  };
  std::vector<StepFilter> too_many(relational::kMaxCountConditions + 1, StepFilter{0, "customer", &two});
  const std::vector<Case> cases = {
      {{{0, "customer", &two}}, 2, "1=2 "},
      {{{0, "customer", &two}, {0, "id", &id}}, 2, "1=2 0=1006 "},
      // an order of a column against a number is counted by the source too
      {{{0, "customer", &two}, {4, "id", &big}}, 2, "1=2 0=1 "},
      // a property that is no column, a null, or too long a conjunction
      // leaves the count to the engine
      {{{0, "customer", &two}, {4, "id", &two}, {0, "nothing", &big}}, std::nullopt, ""},
      {{{0, "customer", &two}, {0, "nothing", &big}}, std::nullopt, ""},
      {{{0, "customer", nullptr}}, std::nullopt, ""},
      {too_many, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    asked.clear();
    StepRequest request;
    request.filters = c.filters;
    EXPECT_EQ(m.count_children(orders, request), c.count) << c.filters.size();
    EXPECT_EQ(asked.empty() ? std::string() : asked.front(), c.asked) << c.filters.size();
  }
  EXPECT_EQ(m.loaded_rows(1), 0u);
  // A table held whole is counted by the source all the same: its index
  // answers in less than a pass over the rows held.
  m.children(orders);
  asked.clear();
  StepRequest request;
  const StepFilter one{0, "customer", &two};
  request.filters = std::span<const StepFilter>(&one, 1);
  EXPECT_EQ(m.count_children(orders, request), 2u);
  EXPECT_EQ(asked, std::vector<std::string>{"1=2 "});
}

TEST(RelationalLazy, RowNamesThatSpellNumbersLoosely) {
  // (name, key value) : only the canonical decimal text is an integer.
  const std::vector<std::pair<std::string, Value>> cases = {
      {"12", Value::of_int(12)},          {"-3", Value::of_int(-3)},    {"+5", Value::of_text("+5")},
      {"007", Value::of_text("007")},     {"1.5", Value::of_text("1.5")}, {"", Value::of_text("")},
      {"99999999999999999999", Value::of_text("99999999999999999999")}, {"-0", Value::of_text("-0")},
  };
  for (const auto& [name, key] : cases) {
    const Value got = relational::key_value(name);
    EXPECT_EQ(got.kind(), key.kind()) << name;
    EXPECT_EQ(text_form(got), text_form(key)) << name;
  }
  // Rows named by rowid: "2" finds rowid 2, "02" nothing.
  auto s = source();
  RelationalModel m = lazy(s);
  const NodeId people = RelationalModel::table_node(2);
  EXPECT_EQ(m.children_named(people, "2").size(), 1u);
  EXPECT_TRUE(m.children_named(people, "02").empty());
}

TEST(RelationalLazy, FailuresFallBackOrAreDiagnosed) {
  DiagnosticScope scope;
  {
    // A failing keyed read gives up silently; the rows come from the whole read.
    auto s = source(10);
    s->fail_keyed = true;
    RelationalModel m = lazy(s);
    EXPECT_EQ(m.children_named(RelationalModel::table_node(1), "1003").size(), 1u);
    EXPECT_TRUE(m.gave_up(1));
    EXPECT_EQ(s->whole_reads, 1);
    EXPECT_TRUE(diagnostics().empty());
  }
  {
    // A failing whole read leaves an empty, complete table that is not read
    // again; every answer drawn from it (a later run's included) says why.
    auto s = source(10);
    s->fail_whole = true;
    RelationalModel m = lazy(s, false);
    const NodeId orders = RelationalModel::table_node(1);
    const std::string why = "loading table 'orders': disk on fire";
    EXPECT_TRUE(m.children(orders).empty());
    EXPECT_EQ(diagnostics(), std::vector<std::string>{why});
    EXPECT_TRUE(m.metadata(orders, "loaded")->bool_value());
    EXPECT_EQ(diagnostics().size(), 1u);
    EXPECT_TRUE(m.children(orders).empty());
    EXPECT_EQ(m.metadata(orders, "n-rows")->int_value(), 0);
    EXPECT_EQ(m.count_children(orders, StepRequest{}), std::optional<std::uint64_t>(0));
    EXPECT_TRUE(m.children_named(orders, "1003").empty());
    EXPECT_EQ(m.find_row("orders", std::nullopt, Value::of_int(1003)), std::nullopt);
    EXPECT_EQ(diagnostics(), std::vector<std::string>(6, why));
    EXPECT_EQ(s->whole_reads, 1);
  }
  {
    // Rows past the row field refuse the read, never wrap into another row's id.
    diagnostics().clear();
    auto s = source(10);
    RelationalModel m = lazy(s, false);
    m.with_row_limit(4);
    EXPECT_TRUE(m.children(RelationalModel::table_node(1)).empty());
    EXPECT_TRUE(m.children(RelationalModel::table_node(1)).empty());
    EXPECT_EQ(diagnostics(), std::vector<std::string>(2, "loading table 'orders': more than 4 rows; a table addresses at most 4"));
  }
}

TEST(RelationalLazy, AStreamedReadThatFailsMidwayListsNothing) {
  DiagnosticScope scope;
  auto s = source(10);
  int emitted = 0;
  bool fail = true;
  RelationalModel m = RelationalModel::with_streamed_reads(
      specs(), [&](std::size_t t, const TableSpec&, const relational::RowSink& sink) -> std::expected<void, std::string> {
        for (SourceRow row : s->tables[t]) {
          if (fail && emitted == 3) return std::unexpected(std::string("cut off"));
          ++emitted;
          sink(row);
        }
        return {};
      });
  m.with_keyed_read([s](std::size_t t, const TableSpec& spec, std::optional<std::size_t> c,
                        std::span<const Value> v) { return s->keyed(t, spec, c, v); });
  const NodeId orders = RelationalModel::table_node(1);
  const NodeId kept = m.children_named(orders, "1007")[0];  // fetched by key first
  EXPECT_TRUE(m.children(orders).empty());
  EXPECT_EQ(diagnostics(), std::vector<std::string>{"loading table 'orders': cut off"});
  // The three rows read before the failure went again; the fetched row stays.
  EXPECT_EQ(m.loaded_rows(1), 1u);
  EXPECT_EQ(m.path(kept), "/orders/1007");
  EXPECT_EQ(m.children_named(orders, "1007"), std::vector<NodeId>{kept});
  EXPECT_TRUE(m.children_named(orders, "1000").empty());
  // A streamed read that succeeds lists every row once, the fetched one in its place.
  fail = false;
  const NodeId customers = RelationalModel::table_node(0);
  EXPECT_EQ(m.children(customers).size(), 5u);
  EXPECT_EQ(m.path(m.children(customers)[4]), "/customers/5");
}

// A streamed model over the fake source whose reads fail once `fail_at` rows
// of a table are read.
RelationalModel streamed(const std::shared_ptr<FakeSource>& s, const std::size_t& fail_at) {
  RelationalModel m = RelationalModel::with_streamed_reads(
      specs(), [s, &fail_at](std::size_t t, const TableSpec&, const relational::RowSink& sink)
                   -> std::expected<void, std::string> {
        std::size_t read = 0;
        for (SourceRow row : s->tables[t]) {
          if (read++ == fail_at) return std::unexpected(std::string("cut off"));
          sink(row);
        }
        return {};
      });
  m.with_keyed_read([s](std::size_t t, const TableSpec& spec, std::optional<std::size_t> c,
                        std::span<const Value> v) { return s->keyed(t, spec, c, v); });
  return m;
}

// A table not read yet hands its rows over as they are read and keeps none:
// each with the id a whole read gives it and the cell under each column
// asked (null for a column the table lacks). A table that holds rows, a read
// that fails part way or passes the row bound, and any node but a table
// answer none, and the listing then reports what it reports.
TEST(RelationalLazy, AnUnreadTableHandsItsRowsOverAsTheyAreRead) {
  DiagnosticScope scope;
  const auto s = source(10);
  std::size_t fail_at = ~std::size_t{0};
  RelationalModel m = streamed(s, fail_at);
  const std::vector<std::string> columns{"total", "nothing", "id"};
  std::vector<std::pair<NodeId, std::string>> seen;
  const auto note = [&](NodeId row, std::span<const Value* const> cells) {
    std::string line;
    for (const Value* v : cells) line += value::display_text(*v) + ";";
    seen.emplace_back(row, line);
  };
  const ChildCells visit(note);
  const NodeId orders = RelationalModel::table_node(1);
  EXPECT_EQ(m.child_cells(orders, columns, visit), 10u);
  EXPECT_EQ(m.loaded_rows(1), 0u);
  EXPECT_FALSE(m.is_complete(1));
  const std::vector<NodeId> rows = m.children(orders);
  ASSERT_EQ(rows.size(), 10u);
  ASSERT_EQ(seen.size(), 10u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string line;
    for (const std::string& c : columns) line += value::display_text(m.property(rows[i], c).value_or(Value::null())) + ";";
    EXPECT_EQ(seen[i], std::make_pair(rows[i], line)) << i;
  }
  seen.clear();
  EXPECT_FALSE(m.child_cells(orders, columns, visit));
  const NodeId customers = RelationalModel::table_node(0);
  ASSERT_EQ(m.children_named(customers, "3").size(), 1u);
  EXPECT_FALSE(m.child_cells(customers, columns, visit));
  EXPECT_FALSE(m.child_cells(0, columns, visit));
  EXPECT_FALSE(m.child_cells(rows[0], columns, visit));
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(diagnostics().empty());
  fail_at = 2;
  const NodeId people = RelationalModel::table_node(2);
  EXPECT_FALSE(m.child_cells(people, columns, visit));
  EXPECT_TRUE(m.children(people).empty());
  EXPECT_EQ(diagnostics(), std::vector<std::string>{"loading table 'people': cut off"});
  diagnostics().clear();
  fail_at = ~std::size_t{0};
  RelationalModel bounded = streamed(s, fail_at);
  bounded.with_row_limit(4);
  EXPECT_FALSE(bounded.child_cells(orders, columns, visit));
  EXPECT_TRUE(bounded.children(orders).empty());
  EXPECT_EQ(diagnostics(), std::vector<std::string>{"loading table 'orders': more than 4 rows; a table addresses at most 4"});
}

TEST(RelationalLazy, AddressingLimitsAreRefusedByName) {
  std::vector<TableSpec> wide = {TableSpec{std::nullopt, "ok", std::vector<std::string>(4095, "c"), {}}};
  EXPECT_FALSE(relational::addressing_refusal(wide));
  wide.push_back(TableSpec{std::nullopt, "wide", std::vector<std::string>(5000, "c"), {}});
  EXPECT_EQ(relational::addressing_refusal(wide), "table 'wide' has 5000 columns; at most 4095 are addressed");
}

TEST(RelationalLazy, DuplicateKeysStayListedAfterAKeyedRead) {
  auto s = source(0);
  s->tables[0].push_back(SourceRow{9, {Value::of_int(1), Value::of_text("twin")}});
  RelationalModel m = lazy(s);
  const NodeId customers = RelationalModel::table_node(0);
  EXPECT_EQ(m.children_named(customers, "1").size(), 1u);  // before the whole read: the fetched row
  EXPECT_EQ(m.children(customers).size(), 6u);
  EXPECT_EQ(m.children_named(customers, "1").size(), 2u);
}

TEST(RelationalLazy, EstimatesAskThePlannerOncePerConditions) {
  auto s = source(10);
  RelationalModel m = lazy(s);
  int calls = 0;
  m.with_planner(std::make_shared<const relational::Planner>(
      [&calls](std::size_t, const TableSpec&, std::span<const RelCondition> conds) -> std::expected<Estimate, std::string> {
        ++calls;
        Estimate e;
        e.known = true;
        e.nodes = {0, conds.empty() ? 10u : 2u};
        return e;
      }));
  const std::vector<std::string> path = {"orders"};
  const Value seven = Value::of_text("7");
  const StepFilter on_customer{0, "customer", &seven};
  const StepFilter on_nothing{0, "nope", &seven};
  StepRequest request;
  request.filters = std::span<const StepFilter>(&on_customer, 1);
  EXPECT_EQ(m.estimate(path, request).nodes.high, 2u);
  EXPECT_EQ(m.estimate(path, request).nodes.high, 2u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(m.estimate(path, StepRequest{}).nodes.high, 10u);
  EXPECT_EQ(calls, 2);
  request.filters = std::span<const StepFilter>(&on_nothing, 1);
  EXPECT_FALSE(m.estimate(path, request).known);
  // A named step: at most one row, exact; one request while the table is not read.
  StepRequest named;
  named.name = "1003";
  const Estimate e = m.estimate(path, named);
  EXPECT_EQ(e.nodes.high, 1u);
  EXPECT_EQ(e.requests, 1u);
  EXPECT_EQ(e.confidence, Estimate::Confidence::Exact);
  // select_path: only the first condition on a column can be applied.
  const StepFilter both[] = {on_customer, on_customer};
  request.filters = both;
  EXPECT_EQ(m.select_path(path, request), (std::vector<bool>{true, false}));
  EXPECT_FALSE(m.select_path(std::vector<std::string>{"nope"}, request));
  EXPECT_EQ(s->whole_reads, 0);  // nothing here reads rows
}

TEST(RelationalLazy, ReferencesFollowKeysWithKeyedReads) {
  auto s = source(10);
  RelationalModel m = lazy(s);
  const NodeId order = m.children_named(RelationalModel::table_node(1), "1002")[0];
  const auto links = m.links(order);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].label, "customer");
  EXPECT_EQ(m.path(links[0].node), "/customers/3");
  EXPECT_EQ(m.resolve(order, "customer", std::nullopt), links[0].node);
  EXPECT_EQ(m.resolve(order, "customer", "customers"), links[0].node);
  EXPECT_FALSE(m.resolve(order, "total", std::nullopt));
  // Backlinks and referrers of the customer: the orders that name it, by keyed read.
  const auto back = m.backlinks(links[0].node);
  EXPECT_EQ(back.size(), 2u);
  EXPECT_EQ(m.referrers(links[0].node, std::nullopt, std::nullopt)->size(), 2u);
  EXPECT_EQ(m.referrers(links[0].node, std::nullopt, "other"), std::vector<NodeId>{});
  EXPECT_EQ(m.referrers_in("/orders/*", "customer", std::nullopt, links[0].node)->size(), 2u);
  EXPECT_FALSE(m.referrers_in("/orders", "customer", std::nullopt, links[0].node));
  EXPECT_FALSE(m.reference_lacks_target(order, "customer"));
  EXPECT_TRUE(m.reference_lacks_target(order, "total"));
  EXPECT_EQ(m.may_refer_to(order, links[0].node), true);
  EXPECT_EQ(s->whole_reads, 0);
}

TEST(RelationalLazy, PrefetchBatchesAndLaterLinksAskNothing) {
  auto s = source(1000);
  RelationalModel m = lazy(s);
  // A thousand distinct customers referred to: three keyed reads of 400, 400, 200.
  for (std::size_t i = 0; i < 1000; ++i) {
    s->tables[0].push_back(SourceRow{static_cast<std::int64_t>(100 + i),
                                     {Value::of_int(static_cast<std::int64_t>(100 + i)), Value::of_text("x")}});
    s->tables[1][i].cells[1] = Value::of_int(static_cast<std::int64_t>(100 + i));
  }
  const NodeId orders = RelationalModel::table_node(1);
  const std::vector<NodeId> rows = m.children(orders);
  s->batch_sizes.clear();
  m.prefetch_links(rows, false);
  EXPECT_EQ(s->batch_sizes, (std::vector<std::size_t>{400, 400, 200}));
  for (NodeId r : rows) EXPECT_EQ(m.links(r).size(), 1u);
  EXPECT_EQ(s->batch_sizes.size(), 3u);
  m.prefetch_links(rows, false);
  EXPECT_EQ(s->batch_sizes.size(), 3u);
  EXPECT_FALSE(m.is_complete(0));
}

TEST(RelationalLazy, SelfReferencesEnd) {
  auto s = source();
  RelationalModel m = lazy(s);
  const NodeId people = RelationalModel::table_node(2);
  const NodeId bob = m.children_named(people, "2")[0];
  const auto up = m.links(bob);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(m.path(up[0].node), "/people/1");
  const auto down = m.referrers(bob, "boss", std::nullopt);
  ASSERT_TRUE(down);
  ASSERT_EQ(down->size(), 1u);
  EXPECT_EQ(m.path((*down)[0]), "/people/3");
  m.prefetch_links(m.children(people), true);
  m.prefetch_links(m.children(people), false);
  EXPECT_EQ(m.backlinks(up[0].node).size(), 1u);
}

}  // namespace
}  // namespace vesko

namespace vesko {
namespace {

// Rows found with some columns unread: `total` is left to the rowid read,
// which reads every unread row of a find at once, and only when a cell of
// it is asked; a whole read meeting such rows keeps their whole rows.
TEST(RelationalLazy, RowsFoundWithColumnsUnreadReadThemOnceWhenAsked) {
  struct Case {
    const char* what;
    bool list_first;     // the table read whole before any unread cell is asked
    bool fail_rowids;    // the rowid read fails
    bool drop_one;       // the rowid read misses row 1005 (gone from the file)
  };
  const std::vector<Case> cases = {
      {"asked after the find", false, false, false},
      {"read whole first", true, false, false},
      {"the rowid read fails", false, true, false},
      {"a row gone", false, false, true},
  };
  for (const Case& c : cases) {
    DiagnosticScope diagnostics_kept;
    auto s = source(10);
    for (std::size_t i = 0; i < s->tables[1].size(); ++i) {
      s->tables[1][i].cells[2] = Value::of_float(0.5 + static_cast<double>(i));
    }
    RelationalModel m = lazy(s);
    std::vector<std::vector<std::int64_t>> asked;
    std::vector<std::vector<bool>> wanted;  // what each find was told later reads asked
    // The rows whose customer is below 3, with id and customer alone.
    m.with_keyed_select(
        [s, &wanted](std::size_t t, const TableSpec&, std::span<const RelCondition>, const relational::RowOrder*,
                     const std::vector<bool>& asked_before) -> std::optional<relational::Selected> {
          wanted.push_back(asked_before);
          relational::Selected out;
          for (const SourceRow& row : s->tables[t]) {
            if (row.cells[1].int_value() >= 3) continue;
            out.rows.push_back(SourceRow{row.rowid, {row.cells[0], row.cells[1], Value::null()}});
          }
          out.unread = {false, false, true};
          return out;
        },
        [&, s](std::size_t t, const TableSpec&, std::span<const std::int64_t> rowids) -> relational::ReadResult {
          asked.emplace_back(rowids.begin(), rowids.end());
          if (c.fail_rowids) return std::unexpected(std::string("no"));
          std::vector<SourceRow> out;
          for (const SourceRow& row : s->tables[t]) {
            if (c.drop_one && row.rowid == 1005) continue;
            if (std::find(rowids.begin(), rowids.end(), *row.rowid) != rowids.end()) out.push_back(row);
          }
          return out;
        });
    const NodeId orders = RelationalModel::table_node(1);
    const Value three = Value::of_int(3);
    const StepFilter below{2, "customer", &three};
    StepRequest request;
    request.conditions = std::span<const StepFilter>(&below, 1);
    const auto found = m.select_conditioned(orders, request);
    ASSERT_TRUE(found) << c.what;
    ASSERT_EQ(found->nodes.size(), 4u) << c.what;  // customers 1 and 2 of orders 1000, 1001, 1005, 1006
    // The columns read answer without the rowid read.
    for (const DepthPair& p : found->nodes) EXPECT_LT(m.property(p.node, "customer")->int_value(), 3) << c.what;
    EXPECT_TRUE(asked.empty()) << c.what;
    if (c.list_first) {
      EXPECT_EQ(m.children(orders).size(), 10u) << c.what;
    }
    for (const DepthPair& p : found->nodes) {
      const std::int64_t id = m.property(p.node, "id")->int_value();
      const Value total = *m.property(p.node, "total");
      if (c.fail_rowids || (c.drop_one && id == 1005)) {
        EXPECT_TRUE(total.is_null()) << c.what;
      } else {
        EXPECT_EQ(total.float_value(), 0.5 + static_cast<double>(id - 1000)) << c.what;
      }
    }
    // One read for every unread row of the find, or none where the whole
    // read brought the rows; asked again, nothing.
    const std::vector<std::vector<std::int64_t>> once =
        c.list_first ? std::vector<std::vector<std::int64_t>>{}
                     : std::vector<std::vector<std::int64_t>>{{1000, 1001, 1005, 1006}};
    EXPECT_EQ(asked, once) << c.what;
    for (const DepthPair& p : found->nodes) (void)m.property(p.node, "total");
    EXPECT_EQ(asked, once) << c.what;
    EXPECT_EQ(diagnostics().size(), c.fail_rowids ? 1u : 0u) << c.what;
    // Found again, the rows held are taken as they are; the column asked
    // of rows found with it unread is asked of the source with the rows.
    const auto again = m.select_conditioned(orders, request);
    const std::vector<bool> total_asked = c.list_first ? std::vector<bool>{} : std::vector<bool>{false, false, true};
    if (!c.list_first) {
      EXPECT_EQ(wanted, (std::vector<std::vector<bool>>{{}, total_asked})) << c.what;
    }
    if (!c.list_first) {
      ASSERT_TRUE(again) << c.what;
      ASSERT_EQ(again->nodes.size(), found->nodes.size()) << c.what;
      for (std::size_t i = 0; i < found->nodes.size(); ++i) EXPECT_EQ(again->nodes[i].node, found->nodes[i].node);
    }
    EXPECT_EQ(asked, once) << c.what;
  }
}

// The columns a find asks of its source with the rows: those the query
// names, every one where it reads the rows whole, and those later reads
// asked of rows found without them.
TEST(RelationalLazy, FindsAskTheColumnsTheQueryReads) {
  struct Case {
    const char* what;
    StepRequest::Reads reads_of;
    std::vector<std::string> reads;
    std::vector<bool> wanted;
  };
  const std::vector<Case> cases = {
      {"unknown", StepRequest::Reads::Unknown, {}, {}},
      {"a column named", StepRequest::Reads::Named, {"total"}, {false, false, true}},
      {"no column", StepRequest::Reads::Named, {}, {}},
      {"a name no column has", StepRequest::Reads::Named, {"nope"}, {}},
      {"whole rows", StepRequest::Reads::Whole, {}, {true, true, true}},
  };
  for (const Case& c : cases) {
    auto s = source(10);
    RelationalModel m = lazy(s);
    std::vector<bool> asked;
    m.with_keyed_select(
        [&asked](std::size_t, const TableSpec&, std::span<const RelCondition>, const relational::RowOrder*,
                 const std::vector<bool>& wanted) -> std::optional<relational::Selected> {
          asked = wanted;
          return relational::Selected{};
        },
        [](std::size_t, const TableSpec&, std::span<const std::int64_t>) -> relational::ReadResult {
          return std::vector<SourceRow>{};
        });
    const Value three = Value::of_int(3);
    const StepFilter below{2, "customer", &three};
    StepRequest request;
    request.conditions = std::span<const StepFilter>(&below, 1);
    request.reads_of = c.reads_of;
    request.reads = c.reads;
    ASSERT_TRUE(m.select_conditioned(RelationalModel::table_node(1), request)) << c.what;
    EXPECT_EQ(asked, c.wanted) << c.what;
  }
}

}  // namespace
}  // namespace vesko
