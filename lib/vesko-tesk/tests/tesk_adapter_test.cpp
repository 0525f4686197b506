/*
 * Builds adapters from short data texts and checks what the public readers answer about values,
 * tree shape, metadata, provenance and units. Most tests go through one helper that puts the
 * header line before the body and reports a failed build; the cases that must be refused call
 * build themselves. The checks lean on ids being arena positions: the root is 0 and a data line
 * appends its new nodes, the leaf last. Each build gets a fresh context, so no state passes
 * between tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/temporal.hpp"
#include "vesko-tesk/src/tesk_adapter.hpp"

namespace vesko::tesk {
namespace {

// A value's kind and literal, so every mismatch shows both.
std::string shown(const Value& v) { return value::kind_phrase(v) + " " + value::to_literal(v); }

// The context lives only for the build, and the adapter is used after it is gone. On an error the
// check is recorded and an adapter without any nodes comes back, not even a root, so its
// node_count() is 0.
TeskAdapter built(const std::string& body) {
  ResolutionContext context;
  auto a = TeskAdapter::build(".!besk\n" + body, context);
  EXPECT_TRUE(a) << (a ? "" : printed(a.error()));
  return a ? std::move(*a) : TeskAdapter{};
}

// The leaf made by one data line: the last node of the arena.
struct LeafCase {
  // The line comes without header or newline. type and unit hold what metadata must answer, empty
  // for no answer: the bare words int, float, bool, str and null give no type, while "other" and
  // "std/core/int" do.
  std::string line;
  Value value;
  std::optional<std::string> type;
  std::optional<std::string> unit;
};

TEST(TeskAdapterBuild, DataLinesToTypedLeaves) {
  // A quantity holds its magnitude in the base unit and keeps the written form beside it: 3 km is
  // 3000 m, and 1 KiB is 1024 B.
  Quantity km;
  km.unit = "m";
  km.magnitude = 3000;
  km.written = WrittenForm{3, "km"};
  Quantity kib;
  kib.unit = "B";
  kib.magnitude = 1024;
  kib.written = WrittenForm{1, "KiB"};
  // Text that does not read as a number stays text ("12x"), but a bool other than "true" is false.
  // Time units give durations with floored seconds: -0.25 s is -1 s plus 750000000 ns. In
  // -1.0000000005 the half nanosecond rounds away from zero, to -2 s plus 999999999 ns. An
  // unresolved unit such as "zz" leaves a plain number and still shows in the metadata.
  const std::vector<LeafCase> cases = {
      {"!int'/a/b::n=42", Value::of_int(42), {}, {}},
      {"!bool'/a::f= true ", Value::of_bool(true), {}, {}},
      {"!bool'/a::f=True", Value::of_bool(false), {}, {}},
      {"!int'/a::n=12x", Value::of_text("12x"), {}, {}},
      {"!int'/a::n=+", Value::of_text("+"), {}, {}},
      {"!int'/a::n=99999999999999999999", Value::of_text("99999999999999999999"), {}, {}},
      {"!int'/a::n= 7", Value::of_int(7), {}, {}},
      {"!float'/a::x=1e3", Value::of_float(1000), {}, {}},
      {"!float'/a::x=.5", Value::of_float(0.5), {}, {}},
      {"!float'/a::x=e3", Value::of_text("e3"), {}, {}},
      {"!null'/a::x=", Value::null(), {}, {}},
      {"!str'::top=v", Value::of_text("v"), {}, {}},
      {"!float:km'/d::len=3", Value::of_quantity(km), {}, "km"},
      {"!float:KiB'/d::size=1", Value::of_quantity(kib), {}, "KiB"},
      {"!float:min'/d::t=1.5", Value::of_duration(Duration{90, 0}), {}, "min"},
      {"!float:h'/d::t=1.5", Value::of_duration(Duration{5400, 0}), {}, "h"},
      {"!float:s'/d::t=-0.25", Value::of_duration(Duration{-1, 750000000}), {}, "s"},
      {"!int:pct'/d::p=50", Value::of_int(50), {}, "pct"},
      {"!float:zz'/d::q=2", Value::of_float(2), {}, "zz"},
      {"!std/time/datetime'/e::at=2024-01-02T03:04:05Z",
       Value::of_instant(*temporal::parse_instant("2024-01-02T03:04:05Z")), "std/time/datetime", {}},
      {"!std/core/int'/e::n=7", Value::of_int(7), "std/core/int", {}},
      {"!mylib/thing'/e::v=x", Value::of_text("x"), "mylib/thing", {}},
      {"!other'/e::v=x", Value::of_text("x"), "other", {}},
      // Constraint items after the type word: the word drives the value.
      {"!int[0,10]'::x=5", Value::of_int(5), {}, {}},
      {"!str#[1,5]'::x=abc", Value::of_text("abc"), {}, {}},
      {"!int/^[0-9:?#]+$/[1,]:kg'::x=5", Value::of_quantity(Quantity{"kg", 5, WrittenForm{5, "kg"}}), {}, "kg"},
      {"!std/net/port[1,]'::p=80", Value::of_int(80), "std/net/port", {}},
      // Embedded content reads back decoded; a text that does not decode
      // stays as written.
      {"!std/enc/plain'::t=YQpi", Value::of_text("a\nb"), "std/enc/plain", {}},
      {"!std/enc/bin'::t=_wA", Value::of_text(std::string("\xFF\0", 2)), "std/enc/bin", {}},
      {"!std/enc/json'::j=eyJhIjpbMSwiYiJdfQ", Value::of_record({Field{"a", Value::of_list({Value::of_int(1), Value::of_text("b")})}}),
       "std/enc/json", {}},
      {"!std/enc/json'::j=W10", Value::of_list({}), "std/enc/json", {}},
      {"!std/enc/md'::t=IyBo", Value::of_text("# h"), "std/enc/md", {}},
      {"!std/enc/other'::t=YQpi", Value::of_text("YQpi"), "std/enc/other", {}},
      // Seconds read digit by digit: no nanosecond of a long duration is lost.
      {"!float:s'/d::t=10000000000.000000001", Value::of_duration(Duration{10'000'000'000, 1}), {}, "s"},
      {"!float:s'/d::t=-1.0000000005", Value::of_duration(Duration{-2, 999999999}), {}, "s"},
  };
  for (const LeafCase& c : cases) {
    const TeskAdapter a = built(c.line + "\n");
    // The namespaces on a path are made before its leaf: "/a/b::n" gives root 0, a 1, b 2 and n 3,
    // so the last id is the leaf.
    const NodeId leaf = a.node_count() - 1;
    const auto v = a.default_value(leaf);
    ASSERT_TRUE(v) << c.line;
    // Comparing kind and literal as text keeps an integer 5 apart from a float 5, and a failure
    // prints both sides.
    EXPECT_EQ(shown(*v), shown(c.value)) << c.line;
    const auto type = a.metadata(leaf, "type");
    EXPECT_EQ(type ? std::optional<std::string>(std::string(type->text())) : std::nullopt, c.type) << c.line;
    const auto unit = a.metadata(leaf, "unit");
    EXPECT_EQ(unit ? std::optional<std::string>(std::string(unit->text())) : std::nullopt, c.unit) << c.line;
  }
}

// An embedded value that does not decode refuses the document, naming the
// type and the field: unpadded base64url only, every kind but bin UTF-8
// text (bin holds any bytes), a JSON document whole.
TEST(TeskAdapterBuild, EmbeddedValueThatDoesNotDecodeIsRefused) {
  struct Row {
    std::string line;
    std::string message;
  };
  // The checks run in order: base64url, then UTF-8, then JSON, which is why the json row with bad
  // bytes gets the UTF-8 message. Five characters are refused because the fifth carries six bits,
  // too few for a byte. A field name that needs quotes is quoted within the message.
  const std::vector<Row> rows = {
      {"!std/enc/plain'::t=a*b", "the std/enc/plain value of \"::t\" is not base64url (its alphabet, no padding)"},
      {"!std/enc/plain'::t=YW=Jj", "the std/enc/plain value of \"::t\" is not base64url (its alphabet, no padding)"},
      {"!std/enc/bin'::t=YWJjZ", "the std/enc/bin value of \"::t\" is not base64url (its alphabet, no padding)"},
      {"!std/enc/json'::j=e30x", "the std/enc/json value of \"::j\" does not read as JSON: trailing characters at line 1 column 3"},
      {"!std/enc/plain'::a=__5hYg", "the std/enc/plain value of \"::a\" is not UTF-8 text"},
      {"!std/enc/md'/d/e::\"t x\"=gA", "the std/enc/md value of \"/d/e::\\\"t x\\\"\" is not UTF-8 text"},
      {"!std/enc/csv'::c=YSzA", "the std/enc/csv value of \"::c\" is not UTF-8 text"},
      {"!std/enc/json'::j=_w", "the std/enc/json value of \"::j\" is not UTF-8 text"},
  };
  for (const Row& r : rows) {
    ResolutionContext context;
    // A good line comes first, to show that one bad value refuses the whole document and that the
    // message names the failing field, not the first one.
    auto a = TeskAdapter::build(".!besk\n!str'::before=1\n" + r.line + "\n", context);
    ASSERT_FALSE(a) << r.line;
    EXPECT_EQ(printed(a.error()), r.message) << r.line;
  }
  // Overlong and surrogate forms are no UTF-8 either; a valid text reads.
  for (const char* bad : {"wK8", "7aCA"}) {
    ResolutionContext context;
    EXPECT_FALSE(TeskAdapter::build(std::string(".!besk\n!std/enc/plain'::t=") + bad + "\n", context)) << bad;
  }
  // Both fields sit directly under the root, so their ids are 1 and 2. The same kind of bytes
  // refused for plain text is accepted for bin.
  const TeskAdapter ok = built("!std/enc/plain'::t=w6k\n!std/enc/bin'::b=__5hYg\n");
  EXPECT_EQ(ok.default_value(1)->text(), "\xC3\xA9");
  EXPECT_EQ(ok.default_value(2)->text(), "\xFF\xFE" "ab");
}

TEST(TeskAdapterBuild, ArraysAndKeysThatLookLikeThem) {
  // the array t, the array "a b", and the key "@t" quoted whole: three
  // namespaces, the last a record
  const TeskAdapter a = built("!int'/@t::0=1\n!int'/@\"a b\"::0=2\n!int'/\"@t\"::x=3\n!int'/@t::1=4\n");
  const std::vector<NodeId> top = a.children(0);
  // Four lines give three nodes: the last line finds the array made by the first and adds to it.
  ASSERT_EQ(top.size(), 3u);
  // The first and third names are equal, so a name alone cannot tell the array from the quoted
  // key; only the type and member_name can.
  const std::vector<std::string> names = {"@t", "@a b", "@t"};
  const std::vector<std::string> types = {"array", "array", "object"};
  for (std::size_t i = 0; i < top.size(); ++i) {
    EXPECT_EQ(*a.name(top[i]), names[i]);
    EXPECT_EQ(a.metadata(top[i], "type")->text(), types[i]);
  }
  EXPECT_EQ(*a.member_name(top[0]), "t");
  EXPECT_EQ(*a.member_name(top[1]), "a b");
  // For a record the name is already the key, mark included, so there is no separate member name.
  EXPECT_FALSE(a.member_name(top[2]));
  EXPECT_EQ(a.children(top[0]).size(), 2u);
}

TEST(TeskAdapterBuild, TreeShape) {
  const TeskAdapter a = built(
      "!int'/a/b::n=42\n!str'/a/b::m=x\n!int'/a::x=1\n!int'/a::x=2\n!str'/a::b=leaf\n!str'::top=v\n"
      "!str'/\"a/b\"::q=1\n!str'/\"a::b\"::c=1\n!str'/a::b::c=1\n");
  EXPECT_FALSE(a.name(0));
  EXPECT_FALSE(a.parent(0));
  // Top-level nodes keep the order of first appearance, and a quoted segment stays one name even
  // with "/" or "::" inside.
  std::vector<std::string> top;
  for (NodeId c : a.children(0)) top.emplace_back(a.name(c).view());
  EXPECT_EQ(top, (std::vector<std::string>{"a", "top", "a/b", "a::b"}));
  // "/a::b::c" splits at its last "::": the segment a::b, the node the quoted one made.
  EXPECT_EQ(a.children(a.children(0)[3]).size(), 2u);
  const NodeId node_a = a.children(0)[0];
  // With two x fields, property answers the first, while children_named returns both.
  EXPECT_EQ(a.property(node_a, "x")->int_value(), 1);
  EXPECT_EQ(a.children_named(node_a, "x").size(), 2u);
  // a has both a namespace b and a field b. property passes over the namespace, though it comes
  // first among the children, and finds the leaf.
  EXPECT_EQ(a.property(node_a, "b")->text(), "leaf");
  EXPECT_EQ(a.field_names(node_a), (std::vector<std::string>{"b", "x"}));
  // The first data line made the namespace b, so it is the first child.
  const NodeId node_b = a.children(node_a)[0];
  EXPECT_EQ(a.locator(node_b), "/a/b");
  EXPECT_EQ(a.locator(a.children(node_b)[0]), "/a/b::n");
  EXPECT_EQ(a.locator(a.children(0)[1]), "::top");
  EXPECT_EQ(a.locator(0), "/");
  // An id past the end gives the same "/" as the root, so a locator does not prove that a node
  // exists; contains_node does.
  EXPECT_EQ(a.locator(a.node_count()), "/");
  EXPECT_FALSE(a.default_value(node_a));
  // A namespace is a record, one with the array mark a list; the mark is no
  // part of the array's key.
  EXPECT_EQ(a.metadata(node_a, "type")->text(), "object");
  EXPECT_FALSE(a.member_name(node_a));
  // Ids past the end answer empty, none or false.
  const NodeId past = a.node_count();
  EXPECT_TRUE(a.contains_node(0));
  EXPECT_FALSE(a.contains_node(past));
  EXPECT_TRUE(a.children(past).empty());
  EXPECT_FALSE(a.name(past));
  EXPECT_FALSE(a.parent(past));
  EXPECT_FALSE(a.default_value(past));
  EXPECT_FALSE(a.metadata(past, "type"));
  EXPECT_TRUE(a.provenance_chain(past).entries.empty());
  EXPECT_FALSE(a.property(past, "x"));
}

TEST(TeskAdapterBuild, MetadataAndProvenance) {
  // A ".?" line declares a source id and its text, trimmed at the ends. In a data line, ";"
  // separates provenance entries, each a source, then "@" and an instant, then "#" and a dpid,
  // with any part left out; "+3" counts three elided entries.
  const TeskAdapter a = built(
      ".?s1  Field survey 2024 \n.?lonely\n"
      "!str?s1@2024-01-02T03:04:05Z#d1;s2'/a::b=v\n"
      "!str?x@20240102T030405Z'/a::c=v\n"
      "!str?@notatime;+3'/a::d=v\n"
      "!str#p9'/a::e=v\n"
      "!str?;;+x'/a::f=v\n"
      "!str?s#a#b'/a::g=v\n"
      "!str'/a::h=v\n");
  // Looks only below the first top-level node, and at(0) throws when the name is missing instead
  // of reading past the end.
  const auto leaf = [&](std::string_view name) { return a.children_named(a.children(0)[0], name).at(0); };
  const auto text = [&](NodeId n, std::string_view key) -> std::string {
    auto v = a.metadata(n, key);
    return v ? shown(*v) : "none";
  };
  const NodeId b = leaf("b");
  EXPECT_EQ(text(b, "source"), shown(Value::of_text("s1")));
  // "source" keeps the id as written and "source-uri" gives its declared text. The provenance
  // chain uses the declared text too, and falls back to the id for s2, which is not declared.
  EXPECT_EQ(text(b, "source-uri"), shown(Value::of_text("Field survey 2024")));
  EXPECT_EQ(text(b, "sources"), shown(Value::of_list({Value::of_text("s1"), Value::of_text("s2")})));
  EXPECT_EQ(text(b, "dpid"), shown(Value::of_text("d1")));
  EXPECT_EQ(text(b, "timestamp"), shown(Value::of_text("2024-01-02T03:04:05Z")));
  EXPECT_EQ(text(b, "nope"), "none");
  const ProvenanceChain chain = a.provenance_chain(b);
  ASSERT_EQ(chain.entries.size(), 2u);
  EXPECT_EQ(chain.entries[0].source, "Field survey 2024");
  EXPECT_EQ(chain.entries[0].dpid, "d1");
  EXPECT_TRUE(chain.entries[0].instant);
  EXPECT_EQ(chain.entries[1].source, "s2");
  EXPECT_FALSE(chain.entries[1].instant);
  EXPECT_EQ(a.provenance(b).source, "Field survey 2024");
  // The compact form 20240102T030405Z is read as an instant as well.
  EXPECT_TRUE(a.provenance_chain(leaf("c")).entries.at(0).instant);
  const ProvenanceChain d = a.provenance_chain(leaf("d"));
  // An entry with no source and an unreadable time leaves nothing behind; only the elided count
  // stays. "sources" then answers an empty list, whereas "source" on a leaf without one answers
  // nothing.
  EXPECT_TRUE(d.entries.empty());
  EXPECT_EQ(d.elided, 3u);
  EXPECT_EQ(text(leaf("d"), "sources"), shown(Value::of_list({})));
  EXPECT_EQ(text(leaf("e"), "dpid"), shown(Value::of_text("p9")));
  EXPECT_EQ(text(leaf("e"), "source"), "none");
  // A "+" without a number counts as nothing elided.
  EXPECT_EQ(a.provenance_chain(leaf("f")).elided, 0u);
  // The last "#" starts the dpid, so "s#a#b" is the source "s#a" with dpid "b".
  EXPECT_EQ(text(leaf("g"), "dpid"), shown(Value::of_text("b")));
  EXPECT_EQ(text(leaf("g"), "source"), shown(Value::of_text("s#a")));
  EXPECT_TRUE(a.provenance(leaf("h")).is_empty());
  EXPECT_EQ(text(leaf("h"), "source"), "none");
}

TEST(TeskAdapterBuild, UnitOperationInEngineBases) {
  // A document with no data lines still has its root and knows its units.
  const TeskAdapter a = built("");
  const auto kib = a.unit("KiB");
  ASSERT_TRUE(kib);
  EXPECT_EQ(kib->expansion, "B");
  EXPECT_DOUBLE_EQ(kib->factor, 1024);
  EXPECT_EQ(a.unit("km")->expansion, "m");
  EXPECT_FALSE(a.unit("zz"));
  EXPECT_EQ(a.node_count(), 1u);
}

// 100k fields under one namespace and a million-segment path build in one
// pass each: the interior index makes reuse constant time.
TEST(TeskAdapterBuild, WideAndDeepDocuments) {
  std::string wide;
  for (int i = 0; i < 100000; ++i) wide += "!int'/ns::f" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  const TeskAdapter w = built(wide);
  // All 100000 lines must land in the one ns node.
  EXPECT_EQ(w.children(0).size(), 1u);
  EXPECT_EQ(w.children(w.children(0)[0]).size(), 100000u);
  std::string deep = "!int'";
  for (int i = 0; i < 1000000; ++i) deep += "/s";
  deep += "::x=1\n";
  const TeskAdapter d = built(deep);
  // The root, a million segments and the leaf make 1000002 nodes. In the locator each "/s" takes
  // two characters and "::x" three, hence 2000003. A step that recursed once per segment could
  // exhaust the stack here.
  EXPECT_EQ(d.node_count(), 1000002u);
  EXPECT_EQ(d.locator(d.node_count() - 1).size(), 2000003u);
}

}  // namespace
}  // namespace vesko::tesk
