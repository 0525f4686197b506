#include <gtest/gtest.h>

#include "adapter/adapter.hpp"

namespace vesko {
namespace {

TEST(NodeTag, MountOwnAndMemberHandles) {
  EXPECT_TRUE(node_tag::is_mount_own(0));
  EXPECT_TRUE(node_tag::is_mount_own(node_tag::kLocalMask));
  EXPECT_EQ(node_tag::member_index(0), std::nullopt);
  // Member 1 (the second) is tagged 2; all-ones low bits name its root.
  const NodeId second_root = node_tag::member_root(1);
  EXPECT_EQ(second_root, 0x02FFFFFFFFFFFFFFull);
  EXPECT_EQ(node_tag::member_index(second_root), 1u);
  EXPECT_TRUE(node_tag::names_member_root(second_root));
  EXPECT_EQ(node_tag::to_member(second_root, 42), 42u);  // replaced by the member's real root
  EXPECT_EQ(node_tag::to_member(0x0200000000000007ull, 42), 7u);
  EXPECT_FALSE(node_tag::names_member_root(0x0200000000000007ull));
  EXPECT_EQ(node_tag::from_member(1, 7), 0x0200000000000007ull);
  // The last member a mount may hold still gets a tag of its own.
  EXPECT_EQ(node_tag::tag(node_tag::member_root(node_tag::kMaxMembers - 1)), node_tag::kMaxMembers);
  for (NodeId local : {NodeId{0}, NodeId{5}, node_tag::kLocalMask - 1}) {
    NodeId tagged = node_tag::from_member(3, local);
    EXPECT_EQ(node_tag::member_index(tagged), 3u);
    EXPECT_EQ(node_tag::to_member(tagged, 99), local);
  }
}

TEST(NodeTag, TagsEveryHandleOfAnAnswer) {
  std::vector<NodeId> ids = {0, 4};
  node_tag::tag_all(1, ids);
  EXPECT_EQ(ids, (std::vector<NodeId>{0x0200000000000000ull, 0x0200000000000004ull}));
  std::vector<Link> links = {{"l", 3}};
  node_tag::tag_all(0, links);
  EXPECT_EQ(links[0], (Link{"l", 0x0100000000000003ull}));
  Selection sel{{{5, 2}, {6, 1}}, {true}};
  node_tag::tag_all(1, sel);
  EXPECT_EQ(sel.nodes, (std::vector<DepthPair>{{0x0200000000000005ull, 2}, {0x0200000000000006ull, 1}}));
  EXPECT_EQ(sel.applied, std::vector<bool>{true});
}

}  // namespace
}  // namespace vesko
