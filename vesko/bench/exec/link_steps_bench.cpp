// The link steps from a hub: one node with links to n targets, each target
// reached by a link labelled "a" and every second one also by "b". Each
// iteration is a fresh run of a two-step path with its hop edges:
// - "/hub->(a && !b)": the label selection groups 1.5 n links by target;
// - "/hub->*": 1.5 n hops, each with the edge of its first link;
// - "/hub--a": the same over both directions (the targets link back).
// The time per link should stay flat as n grows: grouping and hop edges are
// one hash probe per link, never a scan of the hub's links per target.
//
// Run: configure build/bench as docs/architecture.md says ("Building by
// hand"), build it, then run build/bench/vesko/bench_link_steps_bench.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "adapter/adapter.hpp"
#include "exec/correlate/correlate.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"

namespace vesko {
namespace {

class HubAdapter final : public Adapter {
 public:
  explicit HubAdapter(std::size_t n) {
    kids_.push_back(1);
    for (std::size_t i = 0; i < n; ++i) {
      const NodeId t = 2 + i;
      kids_.push_back(t);
      out_.push_back(Link{"a", t});
      if (i % 2 == 0) out_.push_back(Link{"b", t});
      in_.push_back(Link{"a", t});
    }
  }
  std::size_t links_of_hub() const { return out_.size(); }

  std::vector<NodeId> children(NodeId node) const override { return node == 0 ? kids_ : std::vector<NodeId>{}; }
  AdapterText name(NodeId node) const override {
    static const std::string hub = "hub";
    static const std::string target = "t";
    if (node == 0) return {};
    return AdapterText::lend(node == 1 ? hub : target);
  }
  std::optional<NodeId> parent(NodeId node) const override {
    if (node == 0) return std::nullopt;
    return NodeId{0};
  }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
  std::vector<Link> links(NodeId node) const override { return node == 1 ? out_ : std::vector<Link>{}; }
  std::vector<Link> backlinks(NodeId node) const override { return node == 1 ? in_ : std::vector<Link>{}; }

 private:
  std::vector<NodeId> kids_;
  std::vector<Link> out_;
  std::vector<Link> in_;
};

Step child(std::string name) {
  Step s;
  s.matcher.form = NameTest::Literal{std::move(name)};
  return s;
}

std::vector<PathElement> hub_path(Step link) {
  std::vector<PathElement> path(2);
  path[0].element.emplace<Step>(child("hub"));
  path[1].element.emplace<Step>(std::move(link));
  return path;
}

void run_path(benchmark::State& state, const std::vector<PathElement>& path) {
  const HubAdapter doc(static_cast<std::size_t>(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) {
    run::FrameGuard frame(run::RunOptions{});
    rows = steps::eval_steps(doc, path, 0, {}, {}).size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * doc.links_of_hub()));
  state.SetComplexityN(state.range(0));
}

void BM_LabelSelectionFromHub(benchmark::State& state) {
  Step link;
  link.axis.kind = AxisKind::EdgeOut;
  link.matcher.form = NameTest::Any{};
  link.labels = {{"a"}, {"!b"}};
  run_path(state, hub_path(std::move(link)));
}
BENCHMARK(BM_LabelSelectionFromHub)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

void BM_EveryLinkWithItsEdge(benchmark::State& state) {
  Step link;
  link.axis.kind = AxisKind::EdgeOut;
  link.matcher.form = NameTest::Any{};
  run_path(state, hub_path(std::move(link)));
}
BENCHMARK(BM_EveryLinkWithItsEdge)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

void BM_BothWaysByLabel(benchmark::State& state) {
  Step link;
  link.axis.kind = AxisKind::EdgeBoth;
  link.matcher.form = NameTest::Literal{"a"};
  run_path(state, hub_path(std::move(link)));
}
BENCHMARK(BM_BothWaysByLabel)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

}  // namespace
}  // namespace vesko
