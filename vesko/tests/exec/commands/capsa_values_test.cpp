#include <gtest/gtest.h>

#include <vector>

#include "exec/commands/capsa_values.hpp"
#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

TEST(NodeRecord, NameTextThenTheOtherProperties) {
  test::TreeAdapter doc;
  const NodeId named = doc.add(doc.root(), "item");
  doc.set_property(named, "text", Value::null());
  doc.set_property(named, "a", Value::of_int(1));
  doc.set_property(named, "text", Value::of_text("second"));
  doc.set_property(named, "name", Value::of_text("shadowed"));
  EXPECT_EQ(value::to_json(commands::node_record(doc, named)), R"({"name": "item", "text": "second", "a": 1})");

  const NodeId nameless = doc.add(doc.root(), std::nullopt);
  doc.set_value(nameless, Value::of_text("own"));
  doc.set_property(nameless, "text", Value::of_text("ignored"));
  EXPECT_EQ(value::to_json(commands::node_record(doc, nameless)), R"({"name": null, "text": "own"})");
}

TEST(CapsaValues, NodesGiveTheirContentAndRecords) {
  test::TreeAdapter doc;
  const NodeId named = doc.add(doc.root(), "x");
  const NodeId nameless = doc.add(doc.root(), std::nullopt);
  doc.set_value(named, Value::of_int(5));
  std::vector<CapsaItem> capsae(3);
  capsae[0].node = named;
  capsae[1].node = nameless;
  capsae[2].node = named;
  capsae[2].topic = Value::null();  // present: the value and the input stay Null
  EXPECT_EQ(value::to_json(value::share_list(commands::capsa_values(doc, capsae))), R"([5, null, null])");
  const std::vector<Value> inputs = commands::input_values(doc, capsae);
  EXPECT_EQ(value::to_json(inputs[1]), R"({"name": null, "text": null})");
  EXPECT_TRUE(inputs[2].is_null());
}

}  // namespace
}  // namespace vesko
