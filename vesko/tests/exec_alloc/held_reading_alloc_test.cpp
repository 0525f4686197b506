// This binary keeps the most bytes live at once: a register holding one
// node's reading ('.r(/sub | $_)') over rows that are then only counted,
// cut, turned or recalled keeps the node, never a record of its content, so
// it holds no more than a register holding a number does. Groups and windows
// whose members are only counted write none of them.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "exec/correlate/correlate.hpp"
#include "exec/run/run.hpp"
#include "support/engine.hpp"
#include "support/replaced_new.hpp"
#include "vesko-xml/src/xml_adapter.hpp"

namespace vesko {
namespace {

constexpr int kHeldRows = 20'000;

struct HeldAnswer {
  std::vector<Value> values;
  std::size_t held = 0;  // the most bytes live beyond what the run began with
};

template <class Doc>
HeldAnswer run_held(const Doc& doc, const std::string& text) {
  auto parsed = run::parse_query(text, {}, doc, run::RunOptions{});
  EXPECT_TRUE(parsed) << text;
  if (!parsed) return {};
  run::FrameGuard frame(run::RunOptions{});
  HeldAnswer out;
  run::over_engine_document(doc, [&](const auto& d) {
    const std::size_t before = test::heap::live.load();
    test::heap::reset_peak();
    correlate::ResultList list = correlate::evaluate_to_result(parsed->query, d, d.root());
    out.held = test::heap::peak.load() - before;
    if (auto* values = std::get_if<correlate::ResultList::Values>(&list.form)) out.values = std::move(values->values);
  });
  EXPECT_FALSE(run::take_diagnostic()) << text;
  return out;
}

TEST(HeldReadingMemory, ARegisterOfANodesReadingHoldsNoContent) {
  // Each row's /sub a record of four members, two of them texts past any
  // short-text form: its content made is several allocations.
  std::string text = "{\"items\": [";
  for (int i = 0; i < kHeldRows; ++i) {
    if (i != 0) text += ",";
    text += "{\"id\": " + std::to_string(i) + ", \"sub\": {\"k\": " + std::to_string(i % 7) +
            ", \"w\": \"a word long enough to be kept apart " + std::to_string(i) +
            "\", \"t\": [1, 2, 3], \"u\": \"another text of some length\"}}";
  }
  text += "]}";
  auto doc = json::JsonAdapter::parse_with(std::string_view(text), false);
  ASSERT_TRUE(doc);
  // The same rows with a number in the register: what a row costs without
  // any content.
  const HeldAnswer plain = run_held(*doc, "/items/* | .r(/sub/k) @| count");
  ASSERT_EQ(plain.values.size(), 1u);
  ASSERT_EQ(plain.values[0].int_value(), kHeldRows);
  for (const char* rest : {"@| count", "| $.r @| count", "| $.r | json @| count", "@| reverse @| count",
                           "@| first(15000) | $.r @| count", "@| [2..15001] @| count"}) {
    const int want = std::string(rest).find("15000") != std::string::npos ||
                             std::string(rest).find("15001") != std::string::npos
                         ? 15000
                         : kHeldRows;
    for (const char* push : {".r(/sub | $_)", ".r($_)"}) {
      const std::string q = std::string("/items/* | ") + push + " " + rest;
      SCOPED_TRACE(q);
      const HeldAnswer held = run_held(*doc, q);
      ASSERT_EQ(held.values.size(), 1u);
      EXPECT_EQ(held.values[0].int_value(), want);
      // A record of the content would take well over 32 bytes a row.
      EXPECT_LT(held.held, plain.held + 32 * static_cast<std::size_t>(kHeldRows)) << plain.held;
    }
  }
  // Read, the register gives the content, made then.
  const HeldAnswer read = run_held(*doc, "/items/* | .r(/sub | $_) @| last | $.r | json");
  ASSERT_EQ(read.values.size(), 1u);
  EXPECT_EQ(value::display_text(read.values[0]),
            "{\"k\": " + std::to_string((kHeldRows - 1) % 7) + ", \"w\": \"a word long enough to be kept apart " +
                std::to_string(kHeldRows - 1) + "\", \"t\": [1, 2, 3], \"u\": \"another text of some length\"}");
}

TEST(HeldReadingMemory, ARenderingOnlyCountedMakesNoContent) {
  std::string text = "{\"items\": [";
  for (int i = 0; i < kHeldRows; ++i) {
    if (i != 0) text += ",";
    text += "{\"id\": " + std::to_string(i) + ", \"sub\": {\"k\": " + std::to_string(i % 7) +
            ", \"w\": \"a word long enough to be kept apart " + std::to_string(i) + "\", \"t\": [1, 2, 3]}}";
  }
  text += "]}";
  auto doc = json::JsonAdapter::parse_with(std::string_view(text), false);
  ASSERT_TRUE(doc);
  const auto bound = [](const HeldAnswer& base) { return base.held + 32 * static_cast<std::size_t>(kHeldRows); };
  // A pushed reading that '| $_' hands on, or that a writer writes only to
  // be counted, stays its node.
  const HeldAnswer pushed = run_held(*doc, "/items/* | .r(/sub/k) @| count");
  for (const char* push : {".r(/sub | $_)", ".r($_)"}) {
    for (const char* rest : {"| json @| count", "| xml @| count", "| $_ @| count", "| $_ | $_ | json @| count",
                             "| $_ @| last(3) | $.r @| count"}) {
      const std::string q = std::string("/items/* | ") + push + " " + rest;
      SCOPED_TRACE(q);
      const HeldAnswer held = run_held(*doc, q);
      ASSERT_EQ(held.values.size(), 1u);
      EXPECT_EQ(held.values[0].int_value(), std::string(rest).find("last") != std::string::npos ? 3 : kHeldRows);
      EXPECT_LT(held.held, bound(pushed)) << pushed.held;
    }
  }
  // A shift's moved nodes, and the place it leaves empty, are counted as
  // a turn's are: no text of any of them is written.
  const HeldAnswer turned = run_held(*doc, "/items/* @| reverse | json @| count");
  for (const char* q : {"/items/* @| shift(1) | json @| count", "/items/* @| shift(-2) | xml @| count"}) {
    SCOPED_TRACE(q);
    const HeldAnswer held = run_held(*doc, q);
    ASSERT_EQ(held.values.size(), 1u);
    EXPECT_EQ(held.values[0].int_value(), kHeldRows);
    EXPECT_LT(held.held, bound(turned)) << turned.held;
  }
}

TEST(HeldReadingMemory, AnXmlNodeWrittenOnlyToBeCountedIsNotWritten) {
  std::string text = "<r>";
  for (int i = 0; i < kHeldRows; ++i) {
    text += "<i id=\"" + std::to_string(i) + "\"><sub k=\"" + std::to_string(i % 7) +
            "\"><w>a word long enough to be kept apart, and then some more " + std::to_string(i) + "</w></sub></i>";
  }
  text += "</r>";
  auto doc = xml::XmlAdapter::parse(text);
  ASSERT_TRUE(doc);
  // What the rows cost held and counted, without a writer.
  const HeldAnswer plain = run_held(*doc, "/r/i/sub @| reverse @| count");
  const HeldAnswer pushed = run_held(*doc, "/r/i | .r(/sub/w::) @| count");
  for (const char* q : {"/r/i/sub | json @| count", "/r/i | (/zz ?? /sub) | xml @| count",
                        "/r/i | .r(/sub | $_) | json @| count", "/r/i @| shift(1) | xml @| count"}) {
    SCOPED_TRACE(q);
    const HeldAnswer held = run_held(*doc, q);
    ASSERT_EQ(held.values.size(), 1u);
    EXPECT_EQ(held.values[0].int_value(), kHeldRows);
    const std::size_t base = std::string(q).find(".r(") != std::string::npos ? pushed.held : plain.held;
    EXPECT_LT(held.held, base + 32 * static_cast<std::size_t>(kHeldRows)) << base;
  }
}

TEST(HeldReadingMemory, GroupsAndWindowsWrittenOnlyToBeCountedAreNotWritten) {
  std::string json_text = "{\"items\": [";
  std::string xml_text = "<r>";
  for (int i = 0; i < kHeldRows; ++i) {
    if (i != 0) json_text += ",";
    const std::string n = std::to_string(i);
    json_text += "{\"id\": " + n + ", \"g\": \"k" + std::to_string(i % 50) +
                 "\", \"w\": \"a word long enough to be kept apart " + n + "\", \"t\": [1, 2, 3]}";
    xml_text += "<i id=\"" + n + "\" g=\"k" + std::to_string(i % 50) + "\"><w>a word long enough to be kept apart " +
                n + "</w></i>";
  }
  json_text += "]}";
  xml_text += "</r>";
  auto json_doc = json::JsonAdapter::parse_with(std::string_view(json_text), false);
  auto xml_doc = xml::XmlAdapter::parse(xml_text);
  ASSERT_TRUE(json_doc && xml_doc);
  const auto check = [](const auto& doc, const std::string& rows) {
    // (stage, how many capsae it makes)
    for (const auto& [stage, made] : {std::pair<std::string, int>{"@| window(3)", kHeldRows},
                                      {"@| shift(1) @| window(2)", kHeldRows},
                                      {"@| window(1..2)", kHeldRows},
                                      {"@| group(::g)", 50}}) {
      // What the capsae cost counted without a writer.
      const HeldAnswer plain = run_held(doc, rows + " " + stage + " @| count");
      ASSERT_EQ(plain.values.size(), 1u);
      ASSERT_EQ(plain.values[0].int_value(), made);
      for (const char* writer : {"| json @| count", "| xml @| count", "@| reverse | json @| count"}) {
        const std::string q = rows + " " + stage + " " + writer;
        SCOPED_TRACE(q);
        const HeldAnswer held = run_held(doc, q);
        ASSERT_EQ(held.values.size(), 1u);
        EXPECT_EQ(held.values[0].int_value(), made);
        // Each member's content or text would take well over 32 bytes.
        EXPECT_LT(held.held, plain.held + 32 * static_cast<std::size_t>(kHeldRows)) << plain.held;
      }
    }
  };
  check(*json_doc, "/items/*");
  check(*xml_doc, "/r/i");
}

TEST(HeldReadingMemory, AListOfReadingsOnlyCountedMakesNoContent) {
  // Each record's content is well over a kilobyte made.
  std::string text = "{\"items\": [";
  for (int i = 0; i < kHeldRows; ++i) {
    if (i != 0) text += ",";
    text += "{\"id\": " + std::to_string(i) + ", \"k\": " + std::to_string(i % 7);
    for (int f = 0; f < 8; ++f) {
      text += ", \"f" + std::to_string(f) + "\": \"a text long enough to be kept apart, field " + std::to_string(f) +
              " of row " + std::to_string(i) + "\"";
    }
    text += "}";
  }
  text += "]}";
  auto doc = json::JsonAdapter::parse_with(std::string_view(text), false);
  ASSERT_TRUE(doc);
  // A row holding a list of one number: what the rows cost without content.
  const HeldAnswer plain = run_held(*doc, "/items/* | @(::k) @| count");
  for (const char* q : {"/items/* | @($_) @| count", "/items/* | @($_; $_) | json @| count",
                        "/items/* | @($_) | xml @| count", "/items/* | @($_) @| reverse @| last(5) @| count"}) {
    SCOPED_TRACE(q);
    const HeldAnswer held = run_held(*doc, q);
    ASSERT_EQ(held.values.size(), 1u);
    EXPECT_EQ(held.values[0].int_value(), std::string(q).find("last") != std::string::npos ? 5 : kHeldRows);
    // The list's note of its nodes, not their contents.
    EXPECT_LT(held.held, plain.held + 512 * static_cast<std::size_t>(kHeldRows)) << plain.held;
  }
}

}  // namespace
}  // namespace vesko
