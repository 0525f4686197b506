/*
 * Checks the ways a .tesk document gets written: `unbuild` regroups a .besk or .wesk stream into
 * nested text, a DocumentBuilder collects checked lines until `finish_text` or `finish_canonical`
 * prints them, and `emit_results` prints a list of values. Order matters for the builder, since a
 * provenance source must be declared before a line cites it. Expected texts are largely compared
 * whole, so blank lines, section brackets and the choice between compact and block form are part
 * of what is fixed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesk/src/builder.hpp"
#include "value/temporal.hpp"

namespace vesko::tesk {
namespace {

// Folds success and failure into one string so that a table row can expect either.
std::string unbuilt(const std::string& stream) {
  auto out = unbuild(stream);
  return out ? *out : "error: " + printed(out.error());
}

// Array elements are written as appends only while the reader, counting from 0, arrives at the
// same index. "/a/@list::3" as the first element would be read back as 0, so it keeps its path,
// and so does a late return to "/@r/0" after "/@r/1". A "$" in a .besk value is literal and must
// double to survive as text, while a .wesk value still carries references and escapes and is
// copied as it stands.
TEST(TeskUnbuild, StreamsToNestedText) {
  // Neighbouring fields of one namespace are grouped. With the default type throughout, host, port
  // and workers fit one "/server:=" line; a typed field needs its annotation on a line of its own,
  // so the rows with "!int" take the "(/server)" block instead. A "|" in a value, as in a|b, also
  // rules out the compact line, because "|" separates its fields.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".!besk\n!int'/server::port=8080\n!str'/server::host=localhost\n!str'/@tags::0=red\n!str'/@tags::1=blue\n",
       ".!tesk\n\n(/server)\n!int\nport=8080\nhost=localhost\n()\n\n/@tags;=red;blue\n"},
      {".!besk\n!str'/server::host=localhost\n!str'/server::port=8080\n!int'/server::workers=4\n!str'::debug=true\n",
       ".!tesk\n\n(/server)\nhost=localhost\nport=8080\n!int\nworkers=4\n()\n\ndebug=true\n"},
      {".!besk\n!str'/server::host=localhost\n!str'/server::port=8080\n!str'/server::workers=4\n!str'::debug=true\n",
       ".!tesk\n\n/server:=host=localhost|port=8080|workers=4\ndebug=true\n"},
      {".!besk\n", ".!tesk\n"},
      {"#!run\n.!besk\n!str'::a=1\n", ".!tesk\n\na=1\n"},
      {".!wesk\n.!types    std/time\n.!tesk 1.0\n.!tesk 2\n", ".!tesk\n.!types std/time\n.!tesk\n.!tesk 2\n"},
      {".!besk\n!str?src'/a::x=1\n", ".!tesk\n\n?src\n/a::x=1\n"},
      {".!besk\n!int:km'/a::x=1\n", ".!tesk\n\n!int:km\n/a::x=1\n"},
      {".!besk\n!str'/a::x=a$b\n", ".!tesk\n\n/a::x=a$$b\n"},
      {".!wesk\n!int'/a::x=a$b\n", ".!tesk\n\n!int\n/a::x=a$b\n"},
      {".!besk\n/a/b::c=1\na/b::c=2\n", ".!tesk\n\n/a/b:=c=1|c=2\n"},
      {".!besk\n/a//b::c=1\n/a::c-d=1\n/a::b::c=1\n", ".!tesk\n\n/a//b::c=1\n/a::c-d=1\n/a::b::c=1\n"},
      // A member or element the reader would count to another index keeps its path.
      {".!besk\n/a/@list::3=x\n/a/list::3=x\n", ".!tesk\n\n/a/@list::3=x\n/a/list::3=x\n"},
      {".!besk\n/@r/0::a=1\n/@r/0/@t::0=x\n/@r/0/@t::1=y\n/@r/0/s::c=2\n/@r/1::a=3\n",
       ".!tesk\n\n/@r+:=a=1\n/@r/0/@t;=x;y\n/@r/0/s::c=2\n/@r+:=a=3\n"},
      {".!besk\n/@l::0=a\n/@l/1::b=2\n/@l::2=c\n", ".!tesk\n\n/@l+=a\n/@l+:=b=2\n/@l+=c\n"},
      {".!besk\n/a::x=1\n/b::y=2\n/a::z=3\n", ".!tesk\n\n/a::x=1\n/b::y=2\n/a::z=3\n"},
      {".!besk\n/a::x=1\n/a::y=a|b\n", ".!tesk\n\n(/a)\nx=1\ny=a|b\n()\n"},
      {".!besk\n/a::x=1\n\n/a::y=2\n", ".!tesk\n\n(/a)\nx=1\n\ny=2\n()\n"},
      {".!besk\n/a::x=1\n/a::y=\n", ".!tesk\n\n/a:=x=1|y=\n"},
      {".!besk\n/@l::0=a\n/@l::1=\n", ".!tesk\n\n/@l+=a\n/@l+=\n"},
      {".!besk\n/@r/0::a=1\n/@r/0::b=2\n/@r/1::a=3\n", ".!tesk\n\n/@r+:=a=1|b=2\n/@r+:=a=3\n"},
      {".!besk\n/@r/0::a=1\n/@r/1::a=2\n/@r/0::a=3\n", ".!tesk\n\n/@r+:=a=1\n/@r+:=a=2\n\n/@r/0::a=3\n"},
      {".!besk\n/@r/0::a=1\n/@r/0/s::b=2\n/@r/0/s::c=3\n::x=1\n",
       ".!tesk\n\n[/@r]\na=1\n(/s)\nb=2\nc=3\n()\n[]\n\nx=1\n"},
      {".!besk\n/a/0/b/1::x=1\n/a/0/b/1::y=1\n", ".!tesk\n\n/a/0/b/1::x=1\n/a/0/b/1::y=1\n"},
      {".!besk\n!str'/a::x\n", ".!tesk\n\n!str'/a::x\n"},
      {".!besk\n  !int'::x=1\n", ".!tesk\n\n!int\nx=1\n"},
      // A quoted name keeps its "=" and "$": only the value's "$" doubles.
      {".!besk\n!str'/a::\"k=$b\"=$c\n", ".!tesk\n\n/a::\"k=$b\"=$$c\n"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unbuilt(in), want) << in;
  // The declaration may follow a "#!" line, but blank lines ahead of ".!besk" are enough to refuse
  // the stream.
  for (const char* bad : {".!tesk\n", "\n\n.!besk\n", "", "#!x\n\n"}) {
    EXPECT_EQ(unbuilt(bad), "error: unbuild expects a canonical .besk or .wesk stream (with its format declaration)")
        << bad;
  }
}

// A compact line of 72 bytes is written; at 73 the block form takes over.
TEST(TeskUnbuild, CompactLinesUpTo72Bytes) {
  const auto stream = [](std::size_t value_bytes) {
    return ".!besk\n/ns::a=1\n/ns::b=" + std::string(value_bytes, 'v') + "\n";
  };
  // "/ns:=a=1|b=" is 11 bytes.
  EXPECT_EQ(unbuilt(stream(61)), ".!tesk\n\n/ns:=a=1|b=" + std::string(61, 'v') + "\n");
  // 11 + 62 is 73 bytes, one too many, though the block's own longest line is just 64.
  EXPECT_EQ(unbuilt(stream(62)), ".!tesk\n\n(/ns)\na=1\nb=" + std::string(62, 'v') + "\n()\n");
  const auto list = [](std::size_t bytes) { return ".!besk\n/@l::0=a\n/@l::1=" + std::string(bytes, 'w') + "\n"; };
  // "/@l;=a;" is 7 bytes.
  EXPECT_EQ(unbuilt(list(65)), ".!tesk\n\n/@l;=a;" + std::string(65, 'w') + "\n");
  // An over-long list falls back to one append per element, not to a section.
  EXPECT_EQ(unbuilt(list(66)), ".!tesk\n\n/@l+=a\n/@l+=" + std::string(66, 'w') + "\n");
}

TEST(TeskBuilder, ChecksInOrder) {
  struct Case {
    std::string namepath;
    std::string type;
    std::optional<std::string> unit;
    std::string value;
    std::string message;  // empty: accepted
  };
  // The rows go from path to type, unit and value. The value with both a leading "$" and a line
  // break violates two rules and must report the "$". A "::" within quotes belongs to the name, so
  // /a::"b::c" has one terminal field while /a::b::c is refused.
  const std::vector<Case> cases = {
      {"/a::x", "int", {}, "1", ""},
      {"/a b::x", "int", {}, "1", "namepath '/a b::x' is not a valid canonical namepath"},
      {"/a::\"b::c\"", "str", {}, "v", ""},
      {"/a::b::c", "str", {}, "v", "namepath '/a::b::c' needs exactly one terminal ::field"},
      {"a::x", "str", {}, "v", "namepath 'a::x' has a namespace part that does not start with '/'"},
      {"/a::@b+", "str", {}, "v", "namepath '/a::@b+' ends with an assignment-operator sigil"},
      {"/a::b+", "str", {}, "v", "namepath '/a::b+' is not a valid canonical namepath"},
      {"", "str", {}, "v", "namepath '' needs exactly one terminal ::field"},
      {"/a::x", "", {}, "v", "type annotation '' is not a valid type name"},
      {"/a::x", "int|null", {}, "1", ""},
      {"/a::x", "std/time/datetime", {}, "2024-01-02T03:04:05Z", ""},
      {"/a::x", "float", "bps", "1", ""},
      {"/a::x", "float", "km//h", "1", "'km//h' is not a well-formed unit expression"},
      {"/a::x", "str", {}, "$a\nb", "value for '/a::x' starts with '$' (reserved); embed it via std/enc"},
      {"/a::x", "str", {}, "a\nb", "value for '/a::x' contains a line break or NUL; embed it via std/enc"},
      {"/a::x", "str", {}, "a\tb", ""},
      {"/a::x", "str", {}, "", ""},
  };
  for (const Case& c : cases) {
    // A fresh builder for each row makes the line count tell whether this row was stored: one line
    // if accepted, none if refused.
    DocumentBuilder b;
    auto r = c.unit ? build_line(b, c.namepath, c.type, std::string_view(*c.unit), c.value)
                    : build_line(b, c.namepath, c.type, std::nullopt, c.value);
    EXPECT_EQ(r ? std::string() : printed(r.error()), c.message) << c.namepath << " " << c.type;
    EXPECT_EQ(b.lines().size(), r ? 1u : 0u);
  }
  DocumentBuilder b;
  ASSERT_TRUE(build_line(b, "/a::x", "float", std::string_view("bps"), "1"));
  EXPECT_EQ(b.lines().back(), "!float:bps'/a::x=1");
}

TEST(TeskBuilder, ProvenanceAndRendering) {
  DocumentBuilder b;
  LineProvenance none{{}, 3};
  EXPECT_EQ(printed(build_line(b, "/a::x", "str", std::nullopt, "v", &none).error()),
            "an elision marker (+3) needs at least one listed provenance entry");
  LineProvenance bad{{ProvenanceEntry{"-s", {}, {}}}, 0};
  EXPECT_EQ(printed(build_line(b, "/a::x", "str", std::nullopt, "v", &bad).error()),
            "provenance source id '-s' is not a valid identifier ([A-Za-z0-9_][A-Za-z0-9_-]*)");
  // A well-formed id is still refused until `declare_source` has run; moving the declaration up
  // would hide this case.
  LineProvenance undeclared{{ProvenanceEntry{"s", {}, {}}}, 0};
  EXPECT_EQ(printed(build_line(b, "/a::x", "str", std::nullopt, "v", &undeclared).error()),
            "provenance source 's' is not declared (declare_source first)");
  ASSERT_TRUE(declare_source(b, "s", "Survey A"));
  LineProvenance late{{ProvenanceEntry{"s", "2024-13-02", {}}}, 0};
  EXPECT_EQ(printed(build_line(b, "/a::x", "str", std::nullopt, "v", &late).error()),
            "provenance instant '2024-13-02' is not YYYY-MM-DDTHH:MM:SSZ");
  // The compact instant is rewritten to its dashed form on storing, and the count 2 becomes the
  // ";+2" after the entry.
  LineProvenance good{{ProvenanceEntry{"s", "20240102T030405Z", "p1"}}, 2};
  ASSERT_TRUE(build_line(b, "/a::x", "str", std::nullopt, "v", &good));
  EXPECT_EQ(b.lines().back(), "!str?s@2024-01-02T03:04:05Z#p1;+2'/a::x=v");
  // The four refusals above left no line behind, although they used the same builder.
  EXPECT_TRUE(b.lines().size() == 1);
  ASSERT_TRUE(add_type_library(b, "std/time"));
  ASSERT_TRUE(add_type_library(b, "std/time"));
  EXPECT_EQ(printed(add_type_library(b, "std time").error()), "'std time' is not a valid type-library path");
  // Head lines come before value lines whatever the order of calls: the library was added after
  // the line was built.
  EXPECT_EQ(finish_text(b), ".!tesk\n.!types std/time\n.?s Survey A\n!str?s@2024-01-02T03:04:05Z#p1;+2'/a::x=v\n");
  EXPECT_EQ(finish_text(DocumentBuilder{}), ".!tesk\n");
  // The canonical text drops the default "!str" and moves the provenance to its own line. Printing
  // once has left the builder's content in place for this second print.
  EXPECT_EQ(*finish_canonical(b), ".!tesk\n.!types std/time\n.?s Survey A\n\n?s@2024-01-02T03:04:05Z#p1;+2\n/a::x=v\n");
}

TEST(TeskResults, ValuesByKind) {
  // The single value becomes element 0 of @results; a value with no fields of its own is stored
  // under the field name `value`.
  const auto one = [](Value v) { return *emit_results({std::move(v)}); };
  // A typed result is an element of the results array, written as its section.
  const auto section = [](std::string annotation, std::string value) {
    return ".!tesk\n\n[/@results]\n" + annotation + "\nvalue=" + value + "\n[]\n";
  };
  EXPECT_EQ(one(Value::of_text("a")), ".!tesk\n\n/@results+:=value=a\n");
  EXPECT_EQ(one(Value::of_int(42)), section("!int", "42"));
  EXPECT_EQ(one(Value::null()), section("!null", ""));
  EXPECT_EQ(one(Value::of_bool(true)), section("!bool", "true"));
  EXPECT_EQ(one(Value::of_float(2.5)), section("!float", "2.5"));
  EXPECT_EQ(one(Value::of_duration(Duration{90, 0})), section("!float:s", "90"));
  EXPECT_EQ(one(Value::of_duration(Duration{1, 500000000})), section("!float:s", "1.5"));
  // The written form wins over the stored base amount: 3000 m written as 3 km is printed as 3 with
  // unit km. Without a written form, as in `bare`, amount and unit are printed directly.
  Quantity km{"m", 3000, WrittenForm{3, "km"}};
  EXPECT_EQ(one(Value::of_quantity(km)), section("!float:km", "3"));
  Quantity bare{"m", 0.25, std::nullopt};
  EXPECT_EQ(one(Value::of_quantity(bare)), section("!float:m", "0.25"));
  const std::string time_head = ".!tesk\n.!types std/time\n\n[/@results]\n";
  // Midnight without a zone is taken as a plain date. One second past midnight needs a local
  // date-time, and a zone forces a full date-time even at midnight.
  EXPECT_EQ(one(Value::of_instant(*temporal::parse_instant("2024-03-01T00:00:00"))),
            time_head + "!std/time/date\nvalue=2024-03-01\n[]\n");
  EXPECT_TRUE(one(Value::of_instant(*temporal::parse_instant("2024-03-01T00:00:01")))
                  .starts_with(time_head + "!std/time/localdatetime\n"));
  EXPECT_TRUE(one(Value::of_instant(*temporal::parse_instant("2024-03-01T00:00:00Z")))
                  .starts_with(time_head + "!std/time/datetime\n"));
  // A text across lines travels base64url-embedded as std/enc/plain.
  const std::string enc_head = ".!tesk\n.!types std/enc\n\n[/@results]\n!std/enc/plain\nvalue=";
  EXPECT_EQ(one(Value::of_text("a\nb")), enc_head + "YQpi\n[]\n");
  EXPECT_EQ(one(Value::of_text("$x")), enc_head + "JHg\n[]\n");
  // Keys are kept as written, quoted where no bare name reads back; a list
  // is the array "@" and its key, an empty one an embedded JSON document
  // under the key itself; a key that begins with "@" is quoted.
  Record rec;
  rec.push_back(Field{"first name", Value::of_text("Ada")});
  rec.push_back(Field{"a-b", Value::of_int(2)});
  rec.push_back(Field{"tags", Value::of_list({Value::of_text("x"), Value::of_text("y")})});
  Record address;
  address.push_back(Field{"city", Value::of_text("Oslo")});
  rec.push_back(Field{"address", Value::of_record(address)});
  rec.push_back(Field{"none", Value::of_list({})});
  rec.push_back(Field{"@id", Value::of_int(3)});
  // The first "[/@results]" header counts as element 0, and another header would move on to
  // element 1. So "@id", which follows after that section has closed, is written with its explicit
  // index, and the next header serves the integer 7.
  auto text = emit_results({Value::of_record(rec), Value::of_int(7)});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            ".!tesk\n.!types std/enc\n\n/@results/0::\"first name\"=Ada\n!int\n/@results/0::\"a-b\"=2\n"
            "/@results/0/@tags;=x;y\n\n[/@results]\n(/address)\ncity=Oslo\n()\n!std/enc/json\nnone=W10\n[]\n\n"
            "!int\n/@results/0::\"@id\"=3\n\n[/@results]\n!int\nvalue=7\n[]\n");
  // An empty list of values leaves just the format line, with no empty results array.
  EXPECT_EQ(*emit_results({}), ".!tesk\n");
}

}  // namespace
}  // namespace vesko::tesk
