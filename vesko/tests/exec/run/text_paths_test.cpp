#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/run/text_paths.hpp"
#include "support/engine.hpp"
#include "vesko-json/src/json_adapter.hpp"

namespace vesko::run {
namespace {

// A value with its kind, so that 1 and 1.0 differ.
std::string path_shown(const Value& v) {
  std::string out = std::to_string(static_cast<int>(v.kind())) + ":";
  value::write_json(v, out);
  return out;
}

class TextLines final : public TextResults {
 public:
  explicit TextLines(std::size_t stop_after = SIZE_MAX) : stop_after_(stop_after) {}
  bool path(std::string_view path) override {
    got.emplace_back(path);
    return got.size() < stop_after_;
  }
  bool value(Value&& v) override {
    got.push_back(path_shown(v));
    return got.size() < stop_after_;
  }
  std::vector<std::string> got;

 private:
  std::size_t stop_after_;
};

// The paths or values the document's run gives, one by one.
std::vector<std::string> document_results(std::string_view query, std::string_view text) {
  auto doc = json::JsonAdapter::parse_with(text, false);
  EXPECT_TRUE(doc);
  auto record = parse_query(query, {}, *doc, RunOptions{});
  EXPECT_TRUE(record) << record.error().to_string();
  auto outcome = run_query(*record, *doc, RunOptions{});
  EXPECT_TRUE(outcome) << outcome.error().to_string();
  std::vector<std::string> out;
  if (const auto* nodes = outcome->results.nodes()) {
    for (NodeId id : *nodes) out.push_back(doc->node_path(id));
  } else {
    for (const Value& v : *outcome->results.values()) out.push_back(path_shown(v));
  }
  return out;
}

std::optional<TextRun> walk(std::string_view query, std::string_view text, TextLines& lines) {
  std::optional<QueryRecord> record = parse_plain_path(query, RunOptions{});
  if (!record) return std::nullopt;
  return json_text_results(*record, RunOptions{}, text, lines);
}

// Repeated keys, escaped and non-ASCII keys, keys that read as indices,
// empty containers and scalars at every depth; members read as values:
// numbers, texts with escapes, lists of scalars and lists that hold more.
constexpr std::string_view kText = R"({"a": {"a": {"b": 1, "a": [{"b": 2}, 3, {"0": {"b": []}}]}},
  "b": [1, {"b": 0}, [[], {}]], "b": 5, "0": {"00": {"b": "x"}}, "\u00e9/k": {"b": null},
  "x y": [{"b": {"b": {}}}], "": {"b": true},
  "items": [{"p": 1, "p": 2, "q": -0.0}, {"p": "a\nb\u00e9"}, {"p": [1, 2.5, "x", null, true]},
            {"p": [1, [2]]}, {"p": {"q": 1}}, {"q": 1}, 7, [{"p": 1}], {"p": 1e300, "q": 12345678901234567890},
            {"p": []}, {"p": null}, {}]})";

TEST(TextPaths, PathsAreTheDocumentRunsPaths) {
  const char* const queries[] = {"//b",     "/a",        "/b",     "/b/1",      "/b/1/b", "/*",
                                 "/*/*",    "/*/*/*/*",  "//*",    "//0",       "//00",   "/0//*",
                                 "/a/a//b", "/a/*/*/0",  "/b/*/*", "/b/2//*",   "/\"é/k\"//b", "/\"x y\"/0//b",
                                 "/\"\"/b", "/nothing",  "//nothing", "/a/a/a/1/b", "/b/01",
                                 "/items/0::p", "/items/2::p", "/items/*::q", "/items/*::nothing", "/items::p",
                                 "/*::b", "/items/7/0::p", "/items/*::type", "/items/*::length"};
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    TextLines lines;
    ASSERT_EQ(walk(q, kText, lines), TextRun::Done);
    EXPECT_EQ(lines.got, document_results(q, kText));
  }
}

TEST(TextPaths, AMemberHoldingAnObjectIsLeftToTheDocument) {
  // {"p": {"q": 1}} and {"p": [1, [2]]} read as what they hold, which only
  // the document builds; members before them were already given.
  for (const char* q : {"/items/*::p", "/*/*::b", "/items/4::p", "/items/3::p"}) {
    TextLines lines;
    EXPECT_FALSE(walk(q, kText, lines)) << q;
  }
}

TEST(TextPaths, OtherQueriesAreLeftToTheDocument) {
  // Conditions, positions, values, pipelines, other axes and tests, several
  // paths, and a descendant step before another: the step driver takes each
  // context in turn, so nested contexts give an order a walk of the text
  // does not.
  const char* const queries[] = {"//a/b",   "//a//b", "/a[1]", "/a[::b > 1]", "/a/b::", "//a::b", "/a/b::c::d",
                                 "*//b",    "/a/b*",  "/(/^a/)", "/a | count", "/a @| count", "/a\\b",
                                 "^/a",     "/a/b>c", "/a | /b", "= 1"};
  for (const char* q : queries) {
    TextLines lines;
    EXPECT_FALSE(walk(q, kText, lines)) << q;
    EXPECT_TRUE(lines.got.empty()) << q;
  }
}

TEST(TextPaths, TextThatIsNotJsonIsLeftToTheDocument) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  const std::string texts[] = {"", "{", R"({"b": 1,})", R"({"b": 1} x)", R"({"b": [1 2]})", R"({"b": "\x"})",
                               R"({b: 1})", R"({"b": 01})", R"({"b": 1, "c": nul})", deep};
  for (const std::string& text : texts) {
    TextLines lines;
    EXPECT_EQ(walk("//b", text, lines), TextRun::NotJson) << text;
    EXPECT_FALSE(json::JsonAdapter::parse_with(std::string_view(text), false)) << text;
  }
}

TEST(TextPaths, AStoppedSinkEndsTheWalk) {
  for (const char* q : {"//b", "/items/*::p"}) {
    TextLines lines(2);
    EXPECT_EQ(walk(q, kText, lines), TextRun::Stopped) << q;
    EXPECT_EQ(lines.got.size(), 2u) << q;
  }
}

}  // namespace
}  // namespace vesko::run
