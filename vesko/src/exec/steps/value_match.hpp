#pragma once
// The value match "::a=>(/scope/*::b)" and "::a=>(::b)": from the context
// node, through the value of its property `a`, to the nodes whose property
// `b` holds an equal value. The candidates come from the adapter when it
// can answer the match itself, else from the run's value index over the
// whole arbor or a context-free scope (exec/memo/value_index.hpp), else from
// the scope evaluated afresh for this context node. Every candidate is then
// decided by the engine's equality, whichever road produced it.
//
// Included at the end of steps.hpp, which declares eval_value_match.

#include <string>
#include <string_view>
#include <vector>

#include "exec/compare/compare.hpp"
#include "exec/memo/memo.hpp"
#include "exec/memo/value_index.hpp"
#include "exec/steps/steps.hpp"

namespace vesko::steps {

std::string scope_key(const std::vector<PathElement>& steps);
template <class Doc>
void subtree_preorder(const Doc& doc, NodeId node, std::vector<NodeId>& out);

inline constexpr std::string_view kValueMatchNoWalk =
    "value match over the whole arbor: this source does not open to the walk — give the match a scope, "
    "'=>(/path/*::b)'";

// Keeps, in place and in order, the candidates whose `property` the engine
// holds equal to `probe` and that pass the step's filters.
template <class Doc>
void keep_value_matches(const Doc& doc, std::vector<NodeId>& candidates, const std::string& property,
                        const Value& probe, const Step& step) {
  const UnitLookup units([&doc](std::string_view name) { return doc.unit(name); });
  std::erase_if(candidates, [&](NodeId c) {
    const std::optional<Value> w = doc.property(c, property);
    return !w || !compare::compare_values(probe, *w, units) || !passes_filters(doc, c, step);
  });
}

// The label of a value match's hop: "a=b".
inline std::string value_match_label(const ResolutionForm::ValueMatch& form) {
  std::string label;
  label.reserve(form.own_property.size() + 1 + form.compared_property.size());
  label += form.own_property;
  label += '=';
  label += form.compared_property;
  return label;
}

template <class Doc>
void eval_value_match(const Doc& doc, NodeId node, const Step& step, std::vector<NodeId>& out,
                      const CondScope& scope) {
  const auto* form =
      step.axis.resolution ? std::get_if<ResolutionForm::ValueMatch>(&step.axis.resolution->form) : nullptr;
  if (form == nullptr) return;
  // A node without `a` matches nothing, before anything else is asked.
  const std::optional<Value> probe = doc.property(node, form->own_property);
  if (!probe) return;

  std::vector<NodeId> candidates;
  if (!form->scope) {
    if (!doc.walks_for_references()) {
      run::note_diagnostic(std::string(kValueMatchNoWalk));
      return;
    }
    const std::shared_ptr<memo::ScopeSet> arbor = memo::scope_set_of_arbor(doc, [&](NodeId root, std::vector<NodeId>& nodes) {
      subtree_preorder(doc, root, nodes);
    });
    candidates = memo::lookup_by_value(doc, *arbor, form->compared_property, *probe);
  } else {
    const std::shared_ptr<const memo::StepScope> printed =
        memo::step_scope(&step, [&] { return scope_key(*form->scope); });
    if (auto pushed = doc.find_by_value(printed->text, form->compared_property, *probe)) {
      candidates = std::move(*pushed);
    } else if (printed->context_free) {
      const std::shared_ptr<memo::ScopeSet> set = memo::scope_set_of_path(doc, printed->text, [&] {
        return eval_steps_from_root(doc, *form->scope, detail::marks_of(scope), detail::registers_of(scope));
      });
      candidates = memo::lookup_by_value(doc, *set, form->compared_property, *probe);
    } else {
      candidates = eval_steps_from_root(doc, *form->scope, detail::marks_of(scope), detail::registers_of(scope));
    }
  }
  keep_value_matches(doc, candidates, form->compared_property, *probe, step);
  if (!step.predicates.empty()) {
    const EdgeLabel label = EdgeLabel::intern(value_match_label(*form));
    apply_predicates(doc, candidates, step.predicates, scope, [&](NodeId c) { return Edge{label, node, c}; });
  }
  out.insert(out.end(), candidates.begin(), candidates.end());
}

// The edge of a value match's hop: from the context node, labelled "a=b".
inline Edge value_match_hop_edge(NodeId from, const Step& step, NodeId to) {
  const auto* form =
      step.axis.resolution ? std::get_if<ResolutionForm::ValueMatch>(&step.axis.resolution->form) : nullptr;
  return Edge{form ? EdgeLabel::intern(value_match_label(*form)) : EdgeLabel("="), from, to};
}

}  // namespace vesko::steps
