#include <string>

#include <gtest/gtest.h>

#include "value/value.hpp"
#include "vesko-memgraph/src/bolt.hpp"
#include "vesko-memgraph/src/memgraph.hpp"

namespace vesko::memgraph {
namespace {

Value unpacked(std::string bytes) {
  std::size_t at = 0;
  auto cell = bolt::unpack(bytes, at);
  EXPECT_TRUE(cell.has_value()) << (cell ? "" : cell.error());
  EXPECT_EQ(at, bytes.size());
  if (!cell) return Value();
  auto* v = std::get_if<Value>(&*cell);
  return v != nullptr ? bolt::answer_value(*v) : Value();
}

TEST(PackStream, Values) {
  using namespace std::string_literals;
  const std::pair<std::string, Value> cases[] = {
      {"\xc0"s, Value()},
      {"\xc3"s, Value::of_bool(true)},
      {"\x2a"s, Value::of_int(42)},
      {"\xf0"s, Value::of_int(-16)},
      {"\xc8\x80"s, Value::of_int(-128)},
      {"\xc9\x7f\xff"s, Value::of_int(32767)},
      {"\xcb\x80\x00\x00\x00\x00\x00\x00\x00"s, Value::of_int(std::numeric_limits<std::int64_t>::min())},
      {"\xc1\x3f\xf8\x00\x00\x00\x00\x00\x00"s, Value::of_float(1.5)},
      {"\x83" "abc"s, Value::of_text("abc")},
      {"\x92\x01\x81x"s, Value::of_list({Value::of_int(1), Value::of_text("x")})},
      {"\xa2\x81" "a\x01\x81" "b\x91\xa0"s, Value::of_text("{\"a\":1,\"b\":[{}]}")},
      {"\xb1\x44\x00"s, Value::of_text("1970-01-01")},
      {"\xb1\x44\xc9\x4d\x46"s, Value::of_text("2024-02-29")},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_TRUE(value::equals(unpacked(bytes), expected)) << value::display_text(expected);
  }
}

TEST(PackStream, NodesAndRelationships) {
  using namespace std::string_literals;
  // Node(7, ["B", "A"], {z: 1, a: "x"})
  std::string node = "\xb3\x4e\x07\x92\x81" "B\x81" "A\xa2\x81z\x01\x81" "a\x81x"s;
  std::size_t at = 0;
  auto cell = bolt::unpack(node, at);
  ASSERT_TRUE(cell.has_value());
  const auto& n = std::get<bolt::Node>(*cell);
  EXPECT_EQ(n.id, 7);
  EXPECT_EQ(n.labels, (std::vector<std::string>{"B", "A"}));
  ASSERT_EQ(n.properties.size(), 2u);
  EXPECT_EQ(n.properties[0].first, "a");  // sorted by name
  // Relationship(1, 7, 8, "KNOWS", {})
  std::string rel = "\xb5\x52\x01\x07\x08\x85KNOWS\xa0"s;
  at = 0;
  auto r = bolt::unpack(rel, at);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::get<bolt::Relationship>(*r).type, "KNOWS");
  EXPECT_EQ(std::get<bolt::Relationship>(*r).end, 8);
}

TEST(PackStream, RefusesDeepAndShortInput) {
  std::string deep(100, '\x91');
  deep += '\x01';
  std::size_t at = 0;
  auto got = bolt::unpack(deep, at);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().find("64 levels"), std::string::npos);
  for (std::string bad : {std::string("\xd1\xff"), std::string("\x85" "ab"), std::string("\xd6\x7f\xff\xff\xff"),
                          std::string("\xc1\x00"), std::string("\xc7")}) {
    at = 0;
    EXPECT_FALSE(bolt::unpack(bad, at).has_value());
  }
}

TEST(MemgraphTarget, Forms) {
  struct Case {
    const char* target;
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* database;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"memgraph://localhost", "localhost", 7687, "", "", "memgraph", {}},
      {"memgraph://u:p:q@h:7688?key=name&db=g", "h", 7688, "u", "p:q", "g", {"name"}},
      {"memgraph://u@x@h", "h", 7687, "u@x", "", "memgraph", {}},
      {"memgraph://[::1]", "::1", 7687, "", "", "memgraph", {}},
      {"memgraph://h?key=name,title", "h", 7687, "", "", "memgraph", {"name", "title"}},
      {"memgraph://h?key=", "h", 7687, "", "", "memgraph", {""}},
      {"memgraph://h?key=name,", "h", 7687, "", "", "memgraph", {"name", ""}},
      {"memgraph://h?keys=name&xkey=name&db=", "h", 7687, "", "", "", {}},
  };
  for (const auto& c : cases) {
    auto t = parse_target(c.target);
    ASSERT_TRUE(t.has_value()) << c.target;
    EXPECT_EQ(t->settings.host, c.host) << c.target;
    EXPECT_EQ(t->settings.port, c.port) << c.target;
    EXPECT_EQ(t->settings.user, c.user) << c.target;
    EXPECT_EQ(t->settings.password, c.password) << c.target;
    EXPECT_EQ(t->settings.database, c.database) << c.target;
    EXPECT_EQ(t->keys, c.keys) << c.target;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"memgraph://", "memgraph target: memgraph://"},
      {"memgraph://?key=x", "memgraph target: memgraph://?key=***"},  // a key= is hidden whatever it names
      {"memgraph://u:secret@", "memgraph target: memgraph://u:***@"},
      {"memgraph://h:99999", "memgraph target: memgraph://h:99999"},
  };
  for (const auto& [target, shown] : bad) {
    auto t = parse_target(target);
    ASSERT_FALSE(t.has_value()) << target;
    EXPECT_EQ(t.error().display(),
              std::string(shown) + " (expected memgraph://[USER:PASS@]HOST[:7687][?key=PROP])");
  }
}

}  // namespace
}  // namespace vesko::memgraph
