// The cost of reaching an adapter's operations on a whole-tree walk: through
// the concrete final type (how the engine runs over the built-in kinds),
// through the virtual interface, and through a boxed shared handle (how the
// engine runs over every other source). Each walk visits every node, asks its
// children and tests its name, and counts the nodes named "x".
//
// Run: configure build/bench as docs/architecture.md says ("Building by
// hand"), build it, then run build/bench/vesko/bench_adapter_dispatch.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "adapter/adapter.hpp"

namespace vesko {
namespace {

// An arena document: records in pre-order, children as index ranges.
class Arena final : public AdapterBase<Arena> {
 public:
  explicit Arena(std::size_t fanout, std::size_t depth) {
    names_ = {"x", "y", "z"};
    records_.push_back({std::nullopt, 3, 0, 0});
    build(0, fanout, depth);
  }

  std::vector<NodeId> children(NodeId node) const override {
    if (node >= records_.size()) return {};
    const Record& r = records_[node];
    std::vector<NodeId> out;
    out.reserve(r.child_count);
    for (std::uint32_t i = 0; i < r.child_count; ++i) out.push_back(kids_[r.first_child + i]);
    return out;
  }
  AdapterText name(NodeId node) const override {
    if (node >= records_.size() || records_[node].name == 3) return {};
    return AdapterText::lend(names_[records_[node].name]);
  }
  std::optional<NodeId> parent(NodeId node) const override {
    if (node >= records_.size()) return std::nullopt;
    return records_[node].parent;
  }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
  std::size_t size() const { return records_.size(); }

 private:
  struct Record {
    std::optional<NodeId> parent;
    std::uint32_t name;
    std::uint32_t first_child;
    std::uint32_t child_count;
  };
  void build(NodeId at, std::size_t fanout, std::size_t depth) {
    if (depth == 0) return;
    std::vector<NodeId> mine;
    for (std::size_t i = 0; i < fanout; ++i) {
      NodeId id = records_.size();
      records_.push_back({at, static_cast<std::uint32_t>(i % 3), 0, 0});
      mine.push_back(id);
      build(id, fanout, depth - 1);
    }
    records_[at].first_child = static_cast<std::uint32_t>(kids_.size());
    records_[at].child_count = static_cast<std::uint32_t>(mine.size());
    kids_.insert(kids_.end(), mine.begin(), mine.end());
  }

  std::vector<std::string> names_;
  std::vector<Record> records_;
  std::vector<NodeId> kids_;
};

template <class Doc>
std::size_t count_named(const Doc& doc, std::string_view name) {
  std::size_t found = 0;
  std::vector<NodeId> stack = {doc.root()};
  while (!stack.empty()) {
    NodeId n = stack.back();
    stack.pop_back();
    if (doc.has_name(n, name)) ++found;
    for (NodeId c : doc.children(n)) stack.push_back(c);
  }
  return found;
}

const Arena& tree() {
  static const Arena arena(8, 6);  // 299,593 nodes
  return arena;
}

void BM_WalkConcreteType(benchmark::State& state) {
  const Arena& doc = tree();
  for (auto _ : state) benchmark::DoNotOptimize(count_named(doc, "x"));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}

void BM_WalkVirtualInterface(benchmark::State& state) {
  const Adapter& doc = tree();
  for (auto _ : state) benchmark::DoNotOptimize(count_named(doc, "x"));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tree().size()));
}

void BM_WalkBoxedSharedHandle(benchmark::State& state) {
  auto handle = SharedAdapter<Arena>::make(8, 6);
  const BoxedAdapter box = handle.box();
  for (auto _ : state) benchmark::DoNotOptimize(count_named(box, "x"));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(handle.adapter().size()));
}

BENCHMARK(BM_WalkConcreteType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkVirtualInterface)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkBoxedSharedHandle)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesko
