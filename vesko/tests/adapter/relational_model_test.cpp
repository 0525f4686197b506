#include <gtest/gtest.h>

#include "adapter/relational_model.hpp"

namespace vesko {
namespace {

RelationalModel sample() {
  std::vector<std::pair<TableSpec, std::vector<SourceRow>>> tables;
  tables.push_back({TableSpec{std::nullopt, "people", {"name", "age"}, {}},
                    {SourceRow{2, {Value::of_text("ann"), Value::of_int(30)}},
                     SourceRow{3, {Value::of_text("bob"), Value::null()}}}});
  tables.push_back({TableSpec{std::nullopt, "empty", {}, {}}, {}});
  return RelationalModel::from_tables(std::move(tables));
}

TEST(RelationalModel, HandlesAndTree) {
  RelationalModel m = sample();
  const NodeId table = RelationalModel::table_node(0);
  const NodeId row = RelationalModel::row_node(0, 0);
  const NodeId cell = RelationalModel::cell_node(0, 0, 0);
  EXPECT_EQ(table, 17592186044416u);
  EXPECT_EQ(row, 17592186048512u);
  EXPECT_EQ(cell, 17592186048513u);
  EXPECT_EQ(m.children(0), (std::vector<NodeId>{table, RelationalModel::table_node(1)}));
  EXPECT_EQ(m.children(table).size(), 2u);
  EXPECT_EQ(m.parent(cell), row);
  EXPECT_EQ(m.parent(row), table);
  EXPECT_EQ(m.parent(table), NodeId{0});
  EXPECT_FALSE(m.parent(0));
  EXPECT_TRUE(m.name(table).is("people"));
  EXPECT_TRUE(m.name(row).is("2"));
  EXPECT_TRUE(m.name(cell).is("name"));
  EXPECT_FALSE(m.name(0));
  // a row's children are its non-null cells
  const NodeId bob = RelationalModel::row_node(0, 1);
  EXPECT_EQ(m.children(bob).size(), 1u);
  EXPECT_TRUE(m.property(bob, "age")->is_null());
  EXPECT_FALSE(m.property(bob, "missing"));
  EXPECT_TRUE(m.children_named(bob, "age").empty());
  EXPECT_EQ(m.children_named(table, "3"), (std::vector<NodeId>{bob}));
  EXPECT_TRUE(m.children_named(table, "03").empty());
  EXPECT_EQ(m.children_named(0, "empty"), (std::vector<NodeId>{RelationalModel::table_node(1)}));
  EXPECT_EQ(m.default_value(RelationalModel::cell_node(0, 0, 1))->int_value(), 30);
  EXPECT_FALSE(m.default_value(row));
  // handles that name nothing
  for (NodeId bad : {NodeId{5}, RelationalModel::table_node(2), RelationalModel::row_node(0, 2),
                     RelationalModel::cell_node(0, 0, 2), RelationalModel::cell_node(1, 0, 0)}) {
    EXPECT_TRUE(m.children(bad).empty()) << bad;
    EXPECT_FALSE(m.name(bad)) << bad;
    EXPECT_FALSE(m.parent(bad)) << bad;
  }
}

TEST(RelationalModel, MetadataPathsAndReferences) {
  RelationalModel m = sample();
  const NodeId table = RelationalModel::table_node(0);
  const NodeId row = RelationalModel::row_node(0, 0);
  EXPECT_EQ(m.metadata(table, "n-rows")->int_value(), 2);
  EXPECT_EQ(m.metadata(table, "columns")->list().size(), 2u);
  EXPECT_TRUE(m.metadata(table, "loaded")->bool_value());
  EXPECT_EQ(m.metadata(row, "table")->text(), "people");
  EXPECT_EQ(m.metadata(row, "rowid")->int_value(), 2);
  EXPECT_FALSE(m.metadata(0, "n-rows"));
  EXPECT_EQ(m.path(0), "/");
  EXPECT_EQ(m.path(table), "/people");
  EXPECT_EQ(m.path(RelationalModel::cell_node(0, 1, 1)), "/people/3/age");
  EXPECT_TRUE(m.container_label(row).is("people"));
  EXPECT_EQ(m.may_refer_to(row, RelationalModel::row_node(0, 1)), false);
  EXPECT_EQ(m.may_refer_to(RelationalModel::cell_node(0, 0, 0), row), std::nullopt);
  EXPECT_TRUE(m.reference_lacks_target(row, "name"));
  EXPECT_FALSE(m.reference_lacks_target(row, "nope"));
  EXPECT_EQ(m.referrers(row, std::nullopt, "other"), std::vector<NodeId>{});
}

}  // namespace
}  // namespace vesko
