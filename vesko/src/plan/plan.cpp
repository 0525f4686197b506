/*
 * Turns a parsed query into a plan tree, costs it and writes it out as tesk text.
 * build_plan_with_limits recurses through joined parts and gives each branch to plan_branch, which
 * tracks the known path from the root so that plan_step can ask the document what it would push
 * down and what the step costs. Those per-step estimates are folded upward for check_budget and
 * for the closing section of plan_document. The writers only read the finished tree, so planning
 * comes first.
 */
#include "plan/plan.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "encoding/binary_text.hpp"
#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "plan/pushdown.hpp"
#include "unparse/unparse.hpp"

namespace vesko::plan {

namespace {

// Axes other than child and descendant become Walk, for which plan_step puts no question to the
// document.
PlanAxis axis_of(const Step& step) {
  switch (step.axis.kind) {
    case AxisKind::Child: return PlanAxis::Child;
    case AxisKind::Descendant: return PlanAxis::Descendant;
    default: return PlanAxis::Walk;
  }
}

// `empty_before`: the step before reaches no node for certain, so neither
// does this one and the source is not asked again (a long path would
// otherwise cost the square of its length).
PlanStep plan_step(const Step& step, const std::optional<ScopePath>& known, const Adapter& document,
                   const Limits& limits, const Estimate* empty_before) {
  PlanStep out;
  out.axis = axis_of(step);
  if (const auto* literal = std::get_if<NameTest::Literal>(&step.matcher.form)) out.name = literal->name;
  // Only the first predicate is looked at, and it yields at most one conjunct; later predicates
  // are merely counted, and write_step reports them as residual.
  if (!step.predicates.empty()) {
    if (const auto* where = std::get_if<BracketPredicate::Where>(&step.predicates.front().form)) {
      if (auto c = pushdown_conjunct(*where->condition)) {
        out.conjuncts.push_back(PlanConjunct{std::string(c->property), c->code, *c->value});
      }
    }
  }
  for (std::string_view t : plain_trait_names(step)) out.traits.emplace_back(t);
  out.predicates = step.predicates.size();
  out.scope = known;
  // Without a known path, or on a walk, there is nothing to ask about: pushed stays unset, which
  // write_step shows as "(unknown)".
  if (!known || out.axis == PlanAxis::Walk) return out;
  if (empty_before != nullptr) {
    out.estimate = *empty_before;
    return out;
  }

  std::vector<StepFilter> filters;
  filters.reserve(out.conjuncts.size());
  // Each filter holds the address of a literal inside out.conjuncts, so that vector must not grow
  // until both calls on the document have returned.
  for (const PlanConjunct& c : out.conjuncts) filters.push_back(StepFilter{c.code, c.property, &c.literal});
  StepRequest request;
  if (out.name) request.name = *out.name;
  request.descendants = out.axis == PlanAxis::Descendant;
  request.filters = filters;
  request.node_cap = limits.nodes;
  request.byte_cap = limits.bytes;
  // The path names the nodes the step starts from, not the step itself: for b in "/a/b" it holds
  // just "a", and b travels in request.name.
  const std::span<const std::string> path = known->names();
  out.pushed = document.select_path(path, request);
  out.estimate = document.estimate(path, request);
  return out;
}

// A step that cannot widen the walk much by itself: its unknown estimate is
// passed over instead of making the whole estimate unknown.
bool plain_named_child(const PlanStep& step) {
  return step.axis == PlanAxis::Child && step.name && step.predicates == 0 && step.traits.empty();
}

// Folds a branch's steps in order. A first step with 10 nodes and 1 request, then one with 3 nodes
// and 1 request, give 3 nodes and 2 requests. A plain named child without an estimate leaves the
// total as it was, node count included. A group, any other unknown step, or a branch without a
// single known step gives no estimate.
std::optional<Estimate> branch_estimate(const PlanBranch& branch) {
  if (branch.has_group) return std::nullopt;
  std::optional<Estimate> total;
  for (const PlanStep& step : branch.steps) {
    if (!step.estimate.known) {
      if (plain_named_child(step)) continue;
      return std::nullopt;
    }
    if (!total) {
      total = step.estimate;
      continue;
    }
    // In sequence the nodes are those the later step yields; the costs add.
    Estimate next = Estimate::add(*total, step.estimate);
    next.nodes = step.estimate.nodes;
    total = next;
  }
  return total;
}

// Joined parts and branches stand side by side, so here the node counts add too, unlike the steps
// within a branch. One part or branch without an estimate makes the whole unknown, since a partial
// sum would understate the cost; a node with neither parts nor branches has none either.
std::optional<Estimate> node_estimate(const PlanNode& node) {
  std::optional<Estimate> total;
  const auto fold = [&](std::optional<Estimate> e) {
    if (!e) return false;
    // The first estimate is taken as it is, so no neutral starting value has to be made up for
    // latency or confidence.
    total = total ? Estimate::add(*total, *e) : *e;
    return true;
  };
  for (const PlanNode& part : node.parts) {
    if (!fold(node_estimate(part))) return std::nullopt;
  }
  for (const PlanBranch& branch : node.branches) {
    if (!fold(branch_estimate(branch))) return std::nullopt;
  }
  return total;
}

// Indexed by PlanConjunct::code, so the order must stay in step with the codes pushdown_conjunct
// gives. A code past the end is written as "?".
constexpr std::string_view kOperators[] = {"=", "!=", "<", "<=", ">", ">=", "*="};

std::string_view axis_word(PlanAxis axis) {
  switch (axis) {
    case PlanAxis::Child: return "child";
    case PlanAxis::Descendant: return "descendant";
    case PlanAxis::Walk: return "walk";
  }
  return "walk";
}

std::string_view latency_word(Estimate::Latency l) {
  switch (l) {
    case Estimate::Latency::Memory: return "memory";
    case Estimate::Latency::Local: return "local";
    case Estimate::Latency::Remote: return "remote";
  }
  return "remote";
}

std::string_view confidence_word(Estimate::Confidence c) {
  switch (c) {
    case Estimate::Confidence::Guess: return "guess";
    case Estimate::Confidence::Bound: return "bound";
    case Estimate::Confidence::Exact: return "exact";
  }
  return "guess";
}

// Keys that are no identifiers ("nodes-min") are written quoted, so that the
// plan reads back as tesk.
void int_line(std::string& out, std::string_view key, std::uint64_t n) {
  // The type line must come directly before its entry. The key goes out as given, so callers bring
  // the quotes themselves, as write_estimate does.
  out += "!int\n";
  out += key;
  out += '=';
  out += std::to_string(n);
  out += '\n';
}

void write_step(std::string& out, const PlanStep& step, const std::string& branch, std::uint64_t position,
                bool anchored) {
  out += "[/plan/@steps]\n";
  text_entry(out, "branch", branch);
  int_line(out, "step", position);
  out += anchored ? "anchored=true\n" : "anchored=false\n";
  text_entry(out, "axis", axis_word(step.axis));
  if (step.name) text_entry(out, "name", *step.name);
  if (step.scope) {
    // A long path's scope is shown in part: whole, every step would repeat
    // the path before it and the plan would grow with its square.
    std::string scope = "/";
    // The loop stops once the text has passed kExcerptBytes, so it builds at most one name too
    // many before excerpt shortens it. The size test keeps the first name from getting a second
    // slash; a step at the root shows "/".
    for (const std::string& name : step.scope->names()) {
      if (scope.size() > kExcerptBytes) break;
      if (scope.size() > 1) scope += '/';
      scope += name;
    }
    text_entry(out, "scope", excerpt(scope));
  }
  for (const std::string& t : step.traits) text_entry(out, "trait", t);
  std::uint64_t residual = 0;
  for (std::size_t i = 0; i < step.conjuncts.size(); ++i) {
    const PlanConjunct& c = step.conjuncts[i];
    // The document's answers match the conjuncts by index. A conjunct without an answer is written
    // "(unknown)" and counts as residual, as one the document declined does.
    const bool said = step.pushed && i < step.pushed->size();
    if (!said || !(*step.pushed)[i]) ++residual;
    std::string text = "::" + c.property;
    text += ' ';
    text += c.code < std::size(kOperators) ? kOperators[c.code] : "?";
    text += ' ';
    text += unparse::write_literal(c.literal);
    text += !said ? " (unknown)" : (*step.pushed)[i] ? " (pushed)" : " (residual)";
    text_entry(out, "conjunct", text);
  }
  // Adds the predicates that gave no conjunct: three predicates with one pushed conjunct leave 2,
  // and 3 if it was not pushed. The comparison keeps the unsigned subtraction from wrapping.
  if (step.predicates > step.conjuncts.size()) residual += step.predicates - step.conjuncts.size();
  int_line(out, "residual", residual);
  if (step.estimate.known) write_estimate(out, step.estimate);
}

}  // namespace

std::vector<PlanStep> plan_branch(const std::vector<PathElement>& elements, bool anchored, const Adapter& document,
                                  const Limits& limits) {
  std::vector<PlanStep> steps;
  steps.reserve(elements.size());
  // A null names means the path is not known. It is set only for an anchored branch, and once
  // reset it stays null, so every later step is planned without a scope.
  std::shared_ptr<std::vector<std::string>> names;
  if (anchored) names = std::make_shared<std::vector<std::string>>();
  for (const PathElement& element : elements) {
    const auto* step = std::get_if<Step>(&element.element);
    if (step == nullptr) {
      // An element that is no step gets no PlanStep either, so positions in the written plan count
      // steps, not path elements.
      names.reset();
      continue;
    }
    std::optional<ScopePath> known;
    // The scope shares the vector but records its present length, because later child steps append
    // to the same vector.
    if (names) known = ScopePath{names, names->size()};
    const Estimate* empty_before = nullptr;
    // The pointer leads into steps and must be used before the push_back below. As plan_step
    // copies the estimate, the zero carries on: if a in "/a/b/c" has no nodes, neither b nor c
    // asks the document.
    if (names && !steps.empty() && steps.back().estimate.known && steps.back().estimate.nodes.high == 0) {
      empty_before = &steps.back().estimate;
    }
    PlanStep planned = plan_step(*step, known, document, limits, empty_before);
    // Only a bare named child extends the path, as a name list cannot express a predicate, a trait
    // or another axis. In "/a/b[...]/c", b still has the scope "/a", while c has none.
    if (names && planned.axis == PlanAxis::Child && planned.name && step->predicates.empty() && step->traits.empty()) {
      names->push_back(*planned.name);
    } else {
      names.reset();
    }
    steps.push_back(std::move(planned));
  }
  return steps;
}

PlanNode build_plan_with_limits(const Query& query, const Adapter& document, const Limits& limits) {
  PlanNode node;
  node.parts.reserve(query.joins.size());
  for (const Query& part : query.joins) node.parts.push_back(build_plan_with_limits(part, document, limits));
  node.branches.reserve(query.branches.size());
  for (const Branch& branch : query.branches) {
    // A query and its joined parts start at the document root, written "/a" or "^/a".
    const bool anchored = std::holds_alternative<PathStart::Root>(branch.start.form) ||
                          std::holds_alternative<PathStart::Relative>(branch.start.form);
    // plan_branch leaves groups out of its steps, so this flag is what tells branch_estimate that
    // the listed steps are not the whole cost.
    const bool has_group = std::ranges::any_of(branch.elements, [](const PathElement& e) {
      return std::holds_alternative<Box<Group>>(e.element);
    });
    node.branches.push_back(PlanBranch{plan_branch(branch.elements, anchored, document, limits), anchored, has_group});
  }
  return node;
}

PlanNode build_plan(const Query& query, const Adapter& document) { return build_plan_with_limits(query, document, {}); }

Estimate estimate(const PlanNode& plan) { return node_estimate(plan).value_or(Estimate::unknown()); }

// A plan without a total is checked as an unknown estimate, which only a strict budget refuses.
std::optional<std::string> check_budget(const Budget& budget, const PlanNode& plan) {
  return check_estimate(budget, estimate(plan));
}

void text_entry(std::string& out, std::string_view key, std::string_view text) {
  // The explicit length 3 is needed: built from the bare literal, the view would end before the
  // NUL and not search for it.
  const bool carried = text.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
  if (carried && utf8::valid(text)) {
    out.reserve(out.size() + key.size() + text.size() + 2);
    out += key;
    out += '=';
    out += text;
    out += '\n';
    return;
  }
  // A tesk line ends at a line break, and a NUL never stands in one: such a
  // text travels base64url-embedded, as UTF-8 text or as the bytes it holds.
  out += utf8::valid(text) ? "!std/enc/plain\n" : "!std/enc/bin\n";
  out += key;
  out += '=';
  out += encoding::base64_encode(text, encoding::kBase64UrlAlphabet, false);
  out += '\n';
}

// Names each branch by its route through the joins: branch 0 of part 1 is "1.0", and branch 2 of
// part 0 inside that part is "1.0.2". Parts come before the node's own branches. The counter runs
// across the whole recursion and tells the caller whether any step was written.
void write_payload(const PlanNode& plan, std::string& out, std::string_view prefix, std::uint64_t& counter) {
  for (std::size_t i = 0; i < plan.parts.size(); ++i) {
    std::string inner(prefix);
    inner += std::to_string(i);
    inner += '.';
    write_payload(plan.parts[i], out, inner, counter);
  }
  for (std::size_t b = 0; b < plan.branches.size(); ++b) {
    const PlanBranch& branch = plan.branches[b];
    std::string name(prefix);
    name += std::to_string(b);
    for (std::size_t j = 0; j < branch.steps.size(); ++j) {
      write_step(out, branch.steps[j], name, j, branch.anchored);
      ++counter;
    }
  }
}

void write_estimate(std::string& out, const Estimate& estimate) {
  int_line(out, "\"nodes-min\"", estimate.nodes.low);
  // An unbounded maximum is left out, as are bytes and requests the estimate lacks, so a reader
  // must take a missing key as not known, not as zero.
  if (estimate.nodes.high != Estimate::kUnbounded) int_line(out, "\"nodes-max\"", estimate.nodes.high);
  if (estimate.bytes) {
    int_line(out, "\"bytes-min\"", estimate.bytes->low);
    if (estimate.bytes->high != Estimate::kUnbounded) int_line(out, "\"bytes-max\"", estimate.bytes->high);
  }
  if (estimate.requests) int_line(out, "requests", *estimate.requests);
  text_entry(out, "latency", latency_word(estimate.latency));
  text_entry(out, "confidence", confidence_word(estimate.confidence));
}

std::string plan_document(const PlanNode& plan, std::string_view query) {
  std::string out;
  out.reserve(256 + query.size());
  out += ".!tesk\n.!verbatim\n\n# vesko/plan payload \xE2\x80\x94 engine-emitted.\n(/meta)\n";
  text_entry(out, "contract", "vesko/plan");
  text_entry(out, "version", "1");
  // The query passes through text_entry like any other text, so one that spans several lines is
  // written base64url-encoded and cannot break the header.
  text_entry(out, "query", query);
  out += "()\n\n";
  std::uint64_t counter = 0;
  write_payload(plan, out, "", counter);
  // Closes the steps array, which is opened only by write_step; without any step there is nothing
  // to close.
  if (counter > 0) out += "[]\n\n";
  // Calls node_estimate rather than estimate, so that an unknown total omits the section instead
  // of writing placeholder figures.
  if (auto total = node_estimate(plan)) {
    out += "(/plan/estimate)\n";
    write_estimate(out, *total);
    out += "()\n";
  }
  return out;
}

}  // namespace vesko::plan
