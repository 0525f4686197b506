/*
 * Loads type and unit libraries from text, looks up the built-in standard ones and checks sample
 * values against their types. In both formats, lines without "=" gather above a definition and the
 * next "&name=" line consumes them, which is why many faults concern lines left over or missing.
 * Errors come from two layers: the lexer's carry a code and a line number, the loader's are plain
 * sentences that quote the offending line or name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesk/src/check.hpp"
#include "tesk/src/lexer.hpp"
#include "tesk/src/pesk.hpp"

namespace vesko::tesk {
namespace {

std::string failure_of(const TeskError& e) { return printed(e); }

TEST(TeskTypeLibraries, LoadsDefinitionsAndReportsFaults) {
  auto one = load_type_library(".!pesk lib/a\n&text=\n");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->name, "lib/a");
  ASSERT_EQ(one->types.size(), 1u);
  EXPECT_TRUE(one->types.at("text").constraints.empty());

  // The two constraint lines above &x hold two items each, which gives it 4. They are used up by
  // that definition, so &y directly below starts with none.
  auto header = load_type_library(".!pesk 1 lib/units extra\n/^a$/ ..num\n[0,9] {1,2}\n&x=v al\n&y=\n");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->name, "lib/units");
  EXPECT_EQ(header->types.at("x").constraints.size(), 4u);
  EXPECT_EQ(header->types.at("x").value, "v al");
  EXPECT_TRUE(header->types.at("y").constraints.empty());

  // Leftover constraints are reported before a missing declaration: "&int=" alone gives the format
  // error, but with "/x/" after it the trailing line wins. "?x" passes the lexer in type mode and
  // is refused only by the loader, hence the sentence instead of a code.
  const std::pair<const char*, const char*> faults[] = {
      {".!pesk l/a\n&int=\n&int=\n", "duplicate type definition in .pesk: &int"},
      {".!pesk l/a\n&int=\n/x/\n", "trailing constraint line(s) in .pesk with no &name= definition"},
      {"&int=\n/x/\n", "trailing constraint line(s) in .pesk with no &name= definition"},
      {"&int=\n", "FORMAT_KIND_ERROR (line 1)"},
      {".!pesk l/a\nint=x\n", "unexpected .pesk content line: int"},
      {".!pesk l/a\n[a/@b]\n", "unsupported .pesk line: SectionOpen(\"a/@b\")"},
      {".!pesk l/a\n?x\n&a=\n", "bad constraint line in .pesk: \"?x\""},
      {".!pesk l/a\nint x\n", "MISSING_OPERATOR_ERROR (line 2)"},
  };
  for (const auto& [text, message] : faults) {
    auto r = load_type_library(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(failure_of(r.error()), message) << text;
  }
}

TEST(TeskTypeLibraries, TheSixStandardLibraries) {
  for (const char* name : {"std/core", "std/enc", "std/net", "std/num", "std/math", "std/time"}) {
    const TypeLibrary* lib = resolve_std_types(name);
    ASSERT_NE(lib, nullptr) << name;
    EXPECT_EQ(lib->name, name);
    // The same pointer must come back, so callers may hold on to a standard library without
    // copying it.
    EXPECT_EQ(resolve_std_types(name), lib) << "loaded once";
    for (const auto& [type, def] : lib->types) {
      EXPECT_TRUE(def.value.empty());
      for (const auto& item : def.constraints)
        if (const auto* p = std::get_if<PatternItem>(&item)) {
          // Compiles each standard pattern once here, so a broken one shows up under its type's
          // name and not as a value that fails to match.
          EXPECT_TRUE(compile_pattern(p->body)) << type;
        }
    }
  }
  // Names match exactly: no case folding, no trailing slash, and a bare "std" is not a library.
  for (const char* name : {"std/Core", "std/core/", "std", "std/other"}) EXPECT_EQ(resolve_std_types(name), nullptr);
  std::vector<std::string> core;
  for (const auto& [type, def] : resolve_std_types("std/core")->types) core.push_back(type);
  // The expected list is alphabetical because the types are iterated in name order.
  EXPECT_EQ(core, (std::vector<std::string>{"b64", "bool", "float", "int", "null", "text"}));
  EXPECT_EQ(resolve_std_types("std/enc")->types.size(), 9u);
  // Fixed lengths catch an accidental edit to these two long patterns, which would be hard to see
  // by eye.
  EXPECT_EQ(std_uri_pattern_line().size(), 2140u);
  EXPECT_EQ(std_url_pattern_line().size(), 1920u);
}

// One standard type with values it must admit and values it must refuse.
struct TypeCase {
  const char* library;
  const char* type;
  std::vector<std::string> good;
  std::vector<std::string> bad;
};

TEST(TeskTypeLibraries, StandardTypesAdmitTheirValues) {
  // Types check text, not machine numbers, so an int may have 30 digits. The b64 form has no
  // padding and refuses lengths that leave a remainder of 1 when divided by 4, such as "Q" and
  // "QUJDR". A port is compared by value, so "080" passes and "65536" fails. The hostname of 254
  // characters is one over the limit.
  const std::vector<TypeCase> cases = {
      {"std/core", "int", {"0", "-12", "123456789012345678901234567890"}, {"1.5", "", "+1"}},
      {"std/core", "float", {"1", "-0.5", "2e10", ".5"}, {"5.", "inf", "1e"}},
      {"std/core", "bool", {"true", "false"}, {"True"}},
      {"std/core", "null", {""}, {"null"}},
      {"std/core", "b64", {"", "QQ", "QUI", "QUJD", "QUJDRA", "-_ab"}, {"Q", "QUJDR", "QQ=="}},
      {"std/net", "uri",
       {"https://example.com/a/b?q=1#f", "mailto:a@b.c", "urn:isbn:123", "http://[::1]:80/", "http://[v1.x]/",
        "file:///etc/hosts", "http://1.2.3.4/", "a:", "http://u:p@h/%20"},
       {"no scheme", "http://[::1/", "1http://x", "http://h/%zz"}},
      {"std/net", "url", {"https://example.com", "http://[2001:db8::7]/c"}, {"mailto:a@b.c", "urn:x"}},
      {"std/net", "email", {"a.b+c@example.com", "o'neil@x.org"}, {"a@-x.com", "@x.com", "a@"}},
      {"std/net", "hostname", {"example.com", "a"}, {"-a.com", "a..b", std::string(254, 'a')}},
      {"std/net", "port", {"0", "65535", "080"}, {"65536", "-1", "x"}},
      {"std/num", "inf", {"inf", "-inf"}, {"+inf"}},
      {"std/math", "complex", {"1+2i", "-0.5-3e2i"}, {"1+i", "1 + 2i"}},
      {"std/time", "datetime", {"2026-07-03T21:00:00Z", "2026-07-03t21:00:00z", "2026-07-03 21:00:00+02:00"},
       {"2026-07-03T21:00", "2026-07-03T21:00:00"}},
      {"std/time", "localdatetime", {"2026-07-03T21:00:00.5"}, {"2026-07-03T21:00"}},
      {"std/time", "date", {"2026-07-03"}, {"2026-07-03T21:00"}},
      {"std/time", "time", {"21:00:00"}, {"2026-07-03T21:00", "21:00"}},
  };
  PatternCache cache;
  for (const auto& c : cases) {
    const TypeLibrary* lib = resolve_std_types(c.library);
    ASSERT_NE(lib, nullptr);
    const auto& def = lib->types.at(c.type);
    for (const auto& v : c.good) EXPECT_TRUE(check_list(def.constraints, v, cache)) << c.type << " on " << v;
    for (const auto& v : c.bad) EXPECT_FALSE(check_list(def.constraints, v, cache)) << c.type << " on " << v;
  }
}

TEST(TeskUnitLibraries, LoadsTheExampleLibrary) {
  // A dimension line gives the base unit and factor to the next definition. An alias copies both
  // from its target and records the target's name, so ft becomes m and 0.3048 by way of foot. The
  // base of yard stays "ft" with factor 3; it is not multiplied out to metres.
  auto lib = load_unit_library(".!jesk lib/trade\n$ @money\n&~EUR=\nm 0.3048\n&foot=\n&ft=foot\nft 3\n&yard=\n");
  ASSERT_TRUE(lib);
  EXPECT_EQ(lib->name, "lib/trade");
  EXPECT_EQ(lib->units.at("~EUR"), (UnitDefinition{"$", std::nullopt, std::nullopt}));
  EXPECT_EQ(lib->units.at("foot"), (UnitDefinition{"m", "0.3048", std::nullopt}));
  EXPECT_EQ(lib->units.at("ft"), (UnitDefinition{"m", "0.3048", "foot"}));
  EXPECT_EQ(lib->units.at("yard"), (UnitDefinition{"ft", "3", std::nullopt}));
  // Of two dimension lines in a row the later one counts, and &x consumes both, so x gets factor 3
  // and nothing remains for the next definition.
  auto two = load_unit_library(".!jesk l/a\nm 2\nm 3\n&x=\n&µs=\n");
  ASSERT_FALSE(two);  // "&µs=" has no dimension line left
  auto second = load_unit_library(".!jesk l/a\nm 2\nm 3\n&x=\nm 1/3\n&Ω=\n");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->units.at("x").factor, "3");
  EXPECT_EQ(second->units.at("Ω").factor, "1/3");
}

TEST(TeskUnitLibraries, Messages) {
  // An alias target must be defined earlier in the same library: "m" works as a base unit but not
  // as a target. A unit can't be its own base either, since x is still unknown when "x 2" is read.
  // "&~eur" already fails in the lexer and so has a line number, while "&m2" is a valid key and
  // fails on the loader's letters-only rule.
  const std::pair<const char*, const char*> faults[] = {
      {".!jesk l/a\n&km=\n", "definition &km= has no dimension line above it"},
      {".!jesk l/a\n&ft=foot\n", "alias &ft=foot has no target"},
      {".!jesk l/a\n&metre=m\n", "alias &metre=m has no target"},
      {".!jesk l/a\nm 1\n&foot=\n$ @money\n&ft=foot\n", "alias &ft=foot is preceded by a dimension line that defines nothing"},
      {".!jesk l/a\n$\n&~eur=\n", "INVALID_KEY_ERROR (line 3)"},
      {".!jesk l/a\n$\n&~EURO=\n", "INVALID_KEY_ERROR (line 3)"},
      {".!jesk l/a\n$\n&m2=\n", "invalid unit name in .jesk: &m2 (unit-name is letters only)"},
      {".!jesk l/a\n$\n&sq_m=\n", "invalid unit name in .jesk: &sq_m (unit-name is letters only)"},
      {".!jesk l/a\nzork 2\n&x=\n", "unknown unit in .jesk dimension: zork"},
      {".!jesk l/a\nx 2\n&x=\n", "unknown unit in .jesk dimension: x"},
      {".!jesk l/a\nm 1/\n", "bad definition line in .jesk: \"m 1/\""},
      {".!jesk l/a\nm 1\n&a=\nm 1\n&a=\n", "duplicate unit definition in .jesk: &a"},
      {".!jesk l/a\nm 1\n", "trailing dimension line in .jesk with no &name= definition"},
      {"m 1\n", "trailing dimension line in .jesk with no &name= definition"},
      {"m 1\n&a=\n", "FORMAT_KIND_ERROR (line 1)"},
      {".!jesk l/a\n(/ns)\n", "unsupported .jesk line: NsOpen(\"/ns\")"},
      {".!jesk l/a\nb=1\n", "unexpected .jesk content line: b"},
  };
  for (const auto& [text, message] : faults) {
    auto r = load_unit_library(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(failure_of(r.error()), message) << text;
  }
}

TEST(TeskLibraries, MessagesQuoteLinesSafely) {
  // A control character in a line reaches the message escaped, and a long
  // line is cut.
  const std::string line = "?\x1b[31m" + std::string(400, 'x');
  auto r = load_type_library(".!pesk l/a\n" + line + "\n&a=\n");
  ASSERT_FALSE(r);
  const std::string message = printed(r.error());
  EXPECT_EQ(message.find('\x1b'), std::string::npos);
  EXPECT_NE(message.find("\\u{1b}"), std::string::npos);
  // The cut message comes to about 240 characters: 30 of introduction, 200 of the line, then the
  // quotes, the dots and the longer escape. Uncut it would be over 400.
  EXPECT_LT(message.size(), 260u);
}

}  // namespace
}  // namespace vesko::tesk
