#include <gtest/gtest.h>

#include <string>

#include "exec/register/register.hpp"
#include "value/siphash.hpp"

namespace vesko::registers {
namespace {

Register reg(std::optional<std::string> name, Value v, NodeId node) {
  return Register{NodeList::single(node, 0), std::move(name), std::move(v), NodeRef{node, 0}};
}

RegisterRef last() { return {RegisterRef::Last{}}; }
RegisterRef pos(std::uint64_t n) { return {RegisterRef::Position{n}}; }
RegisterRef named(std::string n) { return {RegisterRef::Name{std::move(n)}}; }
RegisterRef all() { return {RegisterRef::AllValues{}}; }
RegisterRef record() { return {RegisterRef::NamedRecord{}}; }
RegisterRef full() { return {RegisterRef::FullRecord{}}; }

std::string show(const Value& v) { return value::to_json(v); }

TEST(Registers, SelectionByRef) {
  const std::vector<Register> regs = {reg(std::nullopt, Value::of_int(10), 1), reg("x", Value::of_int(1), 2),
                                      reg(std::nullopt, Value::of_int(30), 3), reg("x", Value::of_int(2), 4),
                                      reg("y", Value::of_text("t"), 5)};
  struct Case {
    RegisterRef ref;
    std::string value;
    std::vector<NodeId> nodes;
  };
  const std::vector<Case> cases = {
      {last(), "\"t\"", {5}},
      {pos(0), "10", {1}},
      {pos(1), "10", {1}},
      {pos(3), "30", {3}},
      {pos(6), "null", {}},
      {named("x"), "2", {4}},
      {named("X"), "null", {}},
      {named(""), "null", {}},  // unnamed registers never match
      {all(), "[10, 1, 30, 2, \"t\"]", {1, 2, 3, 4, 5}},
      {record(), "{\"x\": 2, \"y\": \"t\"}", {4, 5}},
      {full(), "{\".1\": 10, \"x\": 2, \".3\": 30, \"y\": \"t\"}", {1, 4, 3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(show(value_of(regs, c.ref)), c.value);
    std::vector<NodeId> ids;
    for (const NodeRef& r : nodes_of(regs, c.ref).refs) ids.push_back(r.id);
    EXPECT_EQ(ids, c.nodes);
  }
  // The record views keep the fields' own node lists as parts.
  const NodeList rec = nodes_of(regs, record());
  EXPECT_EQ(rec.part_named("x").refs, (std::vector<NodeRef>{{4, 0}}));
  EXPECT_EQ(nodes_of(regs, all()).part_at(2).refs, (std::vector<NodeRef>{{3, 0}}));
  const auto pairs = named_record(regs);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, "x");
  EXPECT_EQ(pairs[0].second.int_value(), 2);
}

TEST(Registers, EmptyRegisters) {
  const std::vector<Register> none;
  EXPECT_TRUE(value_of(none, last()).is_null());
  EXPECT_EQ(show(value_of(none, all())), "[]");
  EXPECT_TRUE(value_of(none, record()).is_record());
  EXPECT_TRUE(value_of(none, record()).record().empty());
  EXPECT_TRUE(nodes_of(none, last()).refs.empty());
  EXPECT_TRUE(nodes_of(none, full()).refs.empty());
}

TEST(Registers, MergedNodesKeepEightAndCountTheRest) {
  std::vector<Register> regs;
  for (NodeId i = 0; i < 10; ++i) regs.push_back(reg(std::nullopt, Value::of_int(0), i));
  const NodeList n = nodes_of(regs, all());
  EXPECT_EQ(n.refs.size(), 8u);
  EXPECT_EQ(n.elided, 2u);
}

Value ints(int n) {
  std::vector<Value> items;
  for (int i = 0; i < n; ++i) items.push_back(Value::of_int(i));
  return value::share_list(std::move(items));
}

TEST(RegisterDisplay, LongListsShowTheirLengthAndHash) {
  EXPECT_EQ(display_value(ints(15)), "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14");
  const std::string d = display_value(ints(16));
  EXPECT_EQ(d.rfind("@list:16:", 0), 0u);
  EXPECT_EQ(d.size(), std::string("@list:16:").size() + 16);
  // Another list with the same element texts: the same text; the memo does not confuse lists.
  EXPECT_EQ(display_value(ints(16)), d);
  EXPECT_NE(display_value(ints(17)), d);
  std::vector<Value> texts;
  for (int i = 0; i < 16; ++i) texts.push_back(Value::of_text(std::to_string(i)));
  EXPECT_EQ(display_value(value::share_list(std::move(texts))), d);  // texts, not kinds, are hashed

  const std::vector<Register> regs = {reg("a", Value::of_int(1), 1), reg(std::nullopt, Value::of_bool(true), 2)};
  const auto pairs = display_pairs(regs);
  EXPECT_EQ(pairs[0], (std::pair<std::optional<std::string>, std::string>{"a", "1"}));
  EXPECT_EQ(pairs[1], (std::pair<std::optional<std::string>, std::string>{std::nullopt, "true"}));
}

TEST(RegisterDisplay, ListHashIsSipHash13OfTheTexts) {
  // Each element's text followed by 0xFF, key (0, 0); the count is not hashed.
  const std::vector<Value> items = {Value::of_int(1), Value::of_text("2")};
  EXPECT_EQ(list_hash(value::share_list(items)), siphash13(0, 0, "1\xff" "2\xff"));
  EXPECT_EQ(list_hash(value::share_list({})), siphash13(0, 0, ""));
}

TEST(RegisterDisplay, MemoFollowsTheListNotItsAddress) {
  // A list changed in place after it was hashed must not answer the old hash.
  Value v = ints(20);
  const std::uint64_t before = list_hash(v);
  EXPECT_EQ(list_hash(v), before);
  auto* items = v.list_items_if_unique();
  ASSERT_NE(items, nullptr);
  (*items)[0] = Value::of_int(99);
  EXPECT_NE(list_hash(v), before);
  // Lists made and freed one after another (likely at one address) each get their own hash.
  std::uint64_t h1 = list_hash(ints(18));
  std::uint64_t h2 = list_hash(ints(19));
  EXPECT_NE(h1, h2);
  EXPECT_EQ(h2, list_hash(ints(19)));
}

TEST(SipHash, KnownVectors) {
  // SipHash-2-4 reference: key 00..0f, message 00..0e.
  std::string msg;
  for (int i = 0; i < 15; ++i) msg.push_back(static_cast<char>(i));
  SipHasher24 h24(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
  h24.update(msg);
  EXPECT_EQ(h24.finish(), 0xa129ca6149be45e5ULL);
  SipHasher24 empty(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
  EXPECT_EQ(empty.finish(), 0x726fdb47dd0e0e31ULL);
  // SipHash-1-3 with key (0, 0), as CPython hashes bytes with a zero seed.
  EXPECT_EQ(siphash13(0, 0, "abc"), 0xc03bc3a0042630f2ULL);
  EXPECT_EQ(siphash13(0, 0, msg), 0xf30eb725bb91c9eaULL);
  // Feeding in pieces gives the same digest as feeding at once.
  SipHasher13 pieces;
  pieces.update(msg.substr(0, 3));
  pieces.update(msg.substr(3));
  EXPECT_EQ(pieces.finish(), siphash13(0, 0, msg));
}

}  // namespace
}  // namespace vesko::registers
