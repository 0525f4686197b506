#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "adapter/mount_estimate.hpp"

namespace vesko::mount {
namespace {

ProbeEstimate probe(std::uint64_t low, std::uint64_t high, std::uint8_t confidence = 1) {
  ProbeEstimate p;
  p.nodes_low = low;
  p.nodes_high = high;
  p.latency = Estimate::Latency::Local;
  p.confidence = confidence;
  return p;
}

// An unopened entry that knows some paths (joined with "/"; "" is its root)
// and writes down each question.
struct Entry {
  std::map<std::string, ProbeEstimate> known;
  std::vector<std::string> asked;

  PreOpenEstimate op() {
    return [this](std::optional<std::uint64_t>, std::optional<std::uint64_t>, std::span<const std::string> path,
                  std::span<const StepFilter> predicates, std::span<const StepFilter>) -> std::optional<ProbeEstimate> {
      std::string k;
      for (std::size_t i = 0; i < path.size(); ++i) k += (i ? "/" : "") + path[i];
      asked.push_back(k + "#" + std::to_string(predicates.size()));
      auto it = known.find(k);
      if (it == known.end()) return std::nullopt;
      return it->second;
    };
  }
};

std::string show(const Estimate& e) {
  if (!e.known) return "unknown";
  std::string out = std::to_string(e.nodes.low) + "..";
  out += e.nodes.high == Estimate::kUnbounded ? "*" : std::to_string(e.nodes.high);
  out += " c" + std::to_string(static_cast<int>(e.confidence));
  out += " r" + (e.requests ? std::to_string(*e.requests) : std::string("-"));
  return out;
}

TEST(EstimateUnopened, NamedChildSteps) {
  Entry entry;
  entry.known["x/y"] = probe(0, 5);
  entry.known[""] = probe(2, 40);
  MountStepRequest request;
  request.name = "y";
  const std::vector<std::string> x = {"x"};
  // A path the entry knows: exactly one node, without opening it.
  EXPECT_EQ(show(estimate_unopened(entry.op(), x, request)), "1..1 c2 r1");
  EXPECT_EQ(entry.asked, (std::vector<std::string>{"x/y#0"}));

  // Unknown directly under the entry's root: the root's answer decides.
  request.name = "z";
  entry.asked.clear();
  EXPECT_EQ(show(estimate_unopened(entry.op(), {}, request)), "0..40 c1 r1");
  EXPECT_EQ(entry.asked, (std::vector<std::string>{"z#0", "#0"}));
  // Deeper: anything below.
  const std::vector<std::string> deep = {"a", "b"};
  EXPECT_EQ(show(estimate_unopened(entry.op(), deep, request)), "0..* c1 r1");

  Entry silent;
  EXPECT_EQ(show(estimate_unopened(silent.op(), deep, request)), "unknown");
}

TEST(EstimateUnopened, OtherStepsGoThroughTheProbe) {
  const Value v = Value::of_int(1);
  const StepFilter two[] = {{0, "p", &v}, {0, "q", &v}};
  Entry entry;
  ProbeEstimate half = probe(3, 8);
  half.applied = {true, false};
  entry.known["x"] = half;
  MountStepRequest request;
  request.name = "y";
  request.predicates = two;
  const std::vector<std::string> x = {"x"};
  // Only the first predicate applied: counted as not applied.
  EXPECT_EQ(show(estimate_unopened(entry.op(), x, request)), "0..8 c1 r1");
  request.descendants = true;
  EXPECT_EQ(show(estimate_unopened(entry.op(), x, request)), "0..* c1 r1");
  EXPECT_EQ(entry.asked.front(), "x#2");

  // Neither the path nor the root: unknown; only the root: anything, bound.
  const std::vector<std::string> other = {"other"};
  EXPECT_EQ(show(estimate_unopened(entry.op(), other, request)), "unknown");
  entry.known[""] = probe(0, 1, 0);
  EXPECT_EQ(show(estimate_unopened(entry.op(), other, request)), "0..* c1 r1");
}

TEST(NodesFromProbe, RangesByStepShape) {
  const Value v = Value::of_int(1);
  const StepFilter one[] = {{0, "p", &v}};
  ProbeEstimate applied = probe(4, 9);
  applied.applied = {true};
  ProbeEstimate bare = probe(4, 9, 0);
  ProbeEstimate upper = probe(4, 9);
  upper.upper_bounds_descendants = true;

  struct Case {
    const ProbeEstimate* answer;
    bool predicates, conditions, descendants, named;
    const char* want;
  };
  const Case cases[] = {
      {&bare, false, false, false, true, "0..9 c0 r1"},
      {&bare, false, false, true, false, "4..* c0 r1"},   // a bare walk keeps the low end
      {&bare, false, false, true, true, "0..* c0 r1"},
      {&applied, true, false, false, true, "0..9 c1 r1"},
      {&applied, true, false, true, true, "0..* c1 r1"},
      {&applied, true, false, true, false, "0..9 c1 r1"},
      {&applied, true, true, true, true, "0..* c1 r1"},
      {&applied, true, true, false, true, "0..9 c1 r1"},
      {&upper, false, true, true, false, "0..9 c1 r1"},   // no predicates: the empty mask counts as applied
      {&upper, false, true, true, true, "0..* c1 r1"},
      {&bare, true, false, true, false, "0..* c0 r1"},    // a predicate the source did not apply
  };
  for (const Case& c : cases) {
    MountStepRequest request;
    if (c.predicates) request.predicates = one;
    if (c.conditions) request.conditions = one;
    request.descendants = c.descendants;
    if (c.named) request.name = "n";
    EXPECT_EQ(show(nodes_from_probe(*c.answer, request)), c.want)
        << c.predicates << c.conditions << c.descendants << c.named;
  }
  ProbeEstimate sized = bare;
  sized.bytes = Estimate::Range{10, 20};
  EXPECT_EQ(nodes_from_probe(sized, MountStepRequest{}).bytes, sized.bytes);
}

}  // namespace
}  // namespace vesko::mount
