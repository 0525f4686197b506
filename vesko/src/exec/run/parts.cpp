#include "exec/run/parts.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "exec/commands/unsupported.hpp"
#include "exec/run/mounts.hpp"
#include "vesko-json/src/json_adapter.hpp"

namespace vesko::run {

namespace {

bool plain(const Step& s) {
  return s.axis.reach == Reach::None && !s.axis.resolution && s.labels.empty() && s.traits.empty() &&
         s.predicates.empty();
}

// A step to every child, as the composite's root answers with its parts.
bool every_child(const PathElement& e) {
  const Step* s = std::get_if<Step>(&e.element);
  return s && plain(*s) && !s->leaf && s->axis.kind == AxisKind::Child &&
         std::holds_alternative<NameTest::Any>(s->matcher.form);
}

// A step that looks only below the node it starts from, choosing by each
// node's own name: its answer from a part's root is the same in the part as
// in the composite.
bool downward(const PathElement& e) {
  const Step* s = std::get_if<Step>(&e.element);
  if (!s || !plain(*s)) return false;
  if (s->axis.kind != AxisKind::Child && s->axis.kind != AxisKind::Descendant) return false;
  return !std::holds_alternative<NameTest::Dot>(s->matcher.form);
}

bool through_every_part(const std::vector<PathElement>& elements) {
  return elements.size() >= 2 && every_child(elements.front()) &&
         std::all_of(elements.begin() + 1, elements.end(), downward);
}

bool json_parts(const BoxedAdapter& document) {
  const std::span<const TaggedPart> parts = document.parts();
  return !parts.empty() && document.root() == 0 &&
         std::all_of(parts.begin(), parts.end(), [](const TaggedPart& p) { return p.json != nullptr; });
}

bool splits(const QueryRecord& record, const RunOptions& options) {
  const Query& q = record.query;
  if (record.table_request || options.budget || options.report_plan) return false;
  if (!q.joins.empty() || !q.pipeline.empty() || q.stages_before_join != 0 || q.outer || q.branches.size() != 1) {
    return false;
  }
  const Branch& b = q.branches.front();
  // A run starts at the root: a relative path starts there too.
  if (b.expression_head) return false;
  if (!std::holds_alternative<PathStart::Root>(b.start.form) && !std::holds_alternative<PathStart::Relative>(b.start.form)) {
    return false;
  }
  if (!b.projection || b.projection->kind != ProjectionKind::Property) return false;
  return through_every_part(b.elements);
}

// For a sink that takes one begin() alone: hands the first part's on and
// drops the rest; once the receiver stops, later parts deliver nothing.
class OneRun final : public ResultSink {
 public:
  explicit OneRun(ResultSink& to) : to_(to) {}
  bool begin(bool nodes) override {
    if (!begun_) {
      begun_ = true;
      open_ = to_.begin(nodes);
    }
    return open_;
  }
  bool node(NodeId id) override { return open_ && (open_ = to_.node(id)); }
  bool value(Value&& v) override { return open_ && (open_ = to_.value(std::move(v))); }
  bool takes_lines() const override { return to_.takes_lines(); }
  bool line(std::string_view text) override { return open_ && (open_ = to_.line(text)); }
  bool frequency(Value&& v, std::uint64_t n) override { return open_ && (open_ = to_.frequency(std::move(v), n)); }
  bool number(double x, bool whole) override { return open_ && (open_ = to_.number(x, whole)); }

 private:
  ResultSink& to_;
  bool begun_ = false;
  bool open_ = true;
};

}  // namespace

bool walks_by_parts(const BoxedAdapter& document, const std::vector<PathElement>& elements) {
  return json_parts(document) && through_every_part(elements);
}

std::optional<Result<RunOutcome>> run_by_parts(const QueryRecord& query, const BoxedAdapter& document,
                                               const RunOptions& options, ResultSink& sink) {
  if (!json_parts(document) || !splits(query, options)) return std::nullopt;
  const std::span<const TaggedPart> parts = document.parts();
  // What the whole query would fail on is left to the whole run to report.
  if (!check_mounts(query.query, options) || commands::unsupported_feature(query.query)) return std::nullopt;

  QueryRecord below = query;
  auto& elements = below.query.branches.front().elements;
  elements.erase(elements.begin());
  OneRun once(sink);
  ResultSink& into = sink.takes_parts() ? sink : once;
  RunOutcome outcome{RunResult{RunResult::Nodes{}}, {}, std::nullopt, std::nullopt};
  for (const TaggedPart& p : parts) {
    auto part = over_engine_document(*p.json, [&](const auto& d) { return run_query_into(below, d, options, into); });
    if (!part) return part;
    std::vector<std::string> refs;
    std::set_union(outcome.external_refs.begin(), outcome.external_refs.end(), part->external_refs.begin(),
                   part->external_refs.end(), std::back_inserter(refs));
    outcome.external_refs = std::move(refs);
  }
  return outcome;
}

}  // namespace vesko::run
