#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exec/correlate/correlate.hpp"
#include "support/engine.hpp"
#include "support/parsed_query.hpp"
#include "support/tree_adapter.hpp"

namespace vesko::correlate {
namespace {

using test::TreeAdapter;

// The tree below it, counting the parents asked of it: a row made with the
// edge it arrived by asks its node's parent.
class ParentCounting final : public Forwarding<ParentCounting> {
 public:
  explicit ParentCounting(const TreeAdapter& doc) : doc_(doc) {}
  const TreeAdapter& forwarded() const { return doc_; }
  std::optional<NodeId> parent(NodeId node) const override {
    ++asked;
    return doc_.parent(node);
  }
  mutable std::size_t asked = 0;

 private:
  const TreeAdapter& doc_;
};

// Orders 0..3 naming users 1, 2, 9, 1; users 1 and 2.
TreeAdapter shop() {
  TreeAdapter doc;
  const NodeId orders = doc.add(doc.root(), "orders");
  const NodeId users = doc.add(doc.root(), "users");
  for (int uid : {1, 2, 9, 1}) doc.set_property(doc.add(orders, "o"), "uid", Value::of_int(uid));
  for (int id : {1, 2}) {
    const NodeId u = doc.add(users, "u");
    doc.set_property(u, "id", Value::of_int(id));
    doc.set_property(u, "name", Value::of_text("user" + std::to_string(id)));
  }
  return doc;
}

std::vector<std::string> texts(const EvalResult& r) {
  std::vector<std::string> out;
  for (const CapsaItem& row : r.rows) out.push_back(row.topic && row.topic->is_text() ? std::string(row.topic->text()) : "?");
  return out;
}

// A joined part's rows become its candidate nodes: unless the query reads
// "@-", none of them is made with its edge, and the answers stay.
TEST(JoinParts, RowsOfAPartCarryNoEdgeUnlessRead) {
  const TreeAdapter doc = shop();
  const std::vector<std::string> names{"user1", "user2", "user1"};
  {
    const ParentCounting counting(doc);
    const EvalResult r = evaluate(test::parse_query("/orders/* <=> /users/*[::id = _::uid] | $$1::name"),
                                  BoxedAdapter::lending(counting), doc.root(), nullptr);
    EXPECT_EQ(texts(r), names);
    EXPECT_EQ(counting.asked, 0u);
  }
  {
    const ParentCounting counting(doc);
    const EvalResult r =
        evaluate(test::parse_query("/orders/* <=> /users/*[::id = _::uid][(@-) != null] | $$1::name"),
                 BoxedAdapter::lending(counting), doc.root(), nullptr);
    EXPECT_EQ(texts(r), names);
    EXPECT_GT(counting.asked, 0u);
  }
}

}  // namespace
}  // namespace vesko::correlate
