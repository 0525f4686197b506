// The guarded node check: a fault inside it answers false and is reported to
// nobody; faults elsewhere are reported as before.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "adapter/adapter.hpp"
#include "error/failure.hpp"

namespace vesko {
namespace {

// An arena of `size` records whose parent and name fault for an index past
// the end, as an arena-backed document does for an id it never issued.
class Arena final : public AdapterBase<Arena> {
 public:
  explicit Arena(NodeId size) : size_(size) {}
  std::vector<NodeId> children(NodeId) const override { return {}; }
  AdapterText name(NodeId node) const override {
    check(node);
    return node % 2 == 1 ? AdapterText::lend("odd") : AdapterText();
  }
  std::optional<NodeId> parent(NodeId node) const override {
    check(node);
    return node == 0 ? std::nullopt : std::optional<NodeId>(node - 1);
  }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }

 private:
  void check(NodeId node) const {
    if (node >= size_) failure::raise_fault("arena index " + std::to_string(node) + " past the end");
  }
  NodeId size_;
};

// A source whose top-level nodes have no parent but a name.
class TopLevelNamed final : public AdapterBase<TopLevelNamed> {
 public:
  std::vector<NodeId> children(NodeId) const override { return {}; }
  AdapterText name(NodeId node) const override { return node == 5 ? AdapterText::lend("top") : AdapterText(); }
  std::optional<NodeId> parent(NodeId) const override { return std::nullopt; }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
};

// A flat source: the root is the parent of every other handle.
class Flat final : public AdapterBase<Flat> {
 public:
  std::vector<NodeId> children(NodeId) const override { return {}; }
  AdapterText name(NodeId) const override { return {}; }
  std::optional<NodeId> parent(NodeId node) const override {
    return node == 0 ? std::nullopt : std::optional<NodeId>(0);
  }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
};

TEST(GuardedCall, FaultInsideTheCheckIsFalseAndSilent) {
  Arena arena(4);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(arena.contains_node(0));
  EXPECT_TRUE(arena.contains_node(3));
  EXPECT_FALSE(arena.contains_node(4));  // one past the last record
  EXPECT_FALSE(arena.contains_node(~NodeId{0}));
  EXPECT_FALSE(BoxedAdapter::of(Arena(4)).contains_node(4));
  std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, "");
  EXPECT_FALSE(adapter::in_adapter);
}

TEST(GuardedCall, FaultOutsideAGuardIsStillReported) {
  Arena arena(2);
  EXPECT_FALSE(arena.contains_node(9));  // the quiet hook is installed by now
  ::testing::internal::CaptureStderr();
  bool thrown = false;
  try {
    arena.parent(9);
  } catch (const failure::InternalFault& fault) {
    thrown = true;
    EXPECT_STREQ(fault.what(), "arena index 9 past the end");
  }
  std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(thrown);
  EXPECT_EQ(written, "vesko: internal fault: arena index 9 past the end\n");
}

TEST(GuardedCall, AnyExceptionInsideTheCheckIsFalse) {
  EXPECT_FALSE(adapter::call_guarded([]() -> bool { throw std::out_of_range("x"); }));
  EXPECT_FALSE(adapter::in_adapter);
  EXPECT_TRUE(adapter::call_guarded([] { return adapter::in_adapter; }));  // set while inside
  EXPECT_FALSE(adapter::in_adapter);
}

TEST(GuardedCall, NestedCallKeepsTheOuterOneSilent) {
  ::testing::internal::CaptureStderr();
  bool inner_answer = true;
  bool outer_answer = adapter::call_guarded([&]() -> bool {
    inner_answer = adapter::call_guarded([] { return false; });
    failure::raise_fault("after the inner call");
  });
  std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(inner_answer);
  EXPECT_FALSE(outer_answer);
  EXPECT_EQ(written, "");
  EXPECT_FALSE(adapter::in_adapter);
}

TEST(GuardedCall, ParentThenName) {
  TopLevelNamed top;
  EXPECT_TRUE(top.contains_node(0));   // the root, by the test outside the guard
  EXPECT_TRUE(top.contains_node(5));   // no parent, but a name
  EXPECT_FALSE(top.contains_node(6));  // neither
  Flat flat;
  for (NodeId id : {NodeId{1}, NodeId{1} << 40, ~NodeId{0}}) EXPECT_TRUE(flat.contains_node(id)) << id;
  EmptyAdapter empty;
  EXPECT_TRUE(empty.contains_node(0));
  EXPECT_FALSE(empty.contains_node(1));
  EXPECT_TRUE(empty.children(0).empty());
  EXPECT_TRUE(empty.field_names(0).empty());
  EXPECT_TRUE(empty.children_named(0, "").empty());
  EXPECT_FALSE(empty.has_name(0, ""));
  EXPECT_FALSE(empty.has_trait(0, ""));
  EXPECT_EQ(empty.may_refer_to(0, 1), std::nullopt);
  StepRequest named;
  named.name = "x";
  auto sel = empty.select_children(0, named);
  ASSERT_TRUE(sel);  // present and empty for a named child request
  EXPECT_TRUE(sel->nodes.empty());
}

TEST(GuardedCall, FlagIsPerThread) {
  Arena arena(1);
  std::vector<std::thread> threads;
  std::vector<int> answers(8, -1);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      bool seen_inside = adapter::call_guarded([] { return adapter::in_adapter; });
      answers[i] = (arena.contains_node(50 + i) ? 1 : 0) + (seen_inside ? 2 : 0) + (adapter::in_adapter ? 4 : 0);
    });
  }
  for (auto& t : threads) t.join();
  for (int a : answers) EXPECT_EQ(a, 2);
}

}  // namespace
}  // namespace vesko
