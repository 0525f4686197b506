#pragma once
// The reference forms of the step evaluator: the resolution "::p-->label"
// (from a node along one of its references) and the reverse resolution
// "<--label(scope::p)" (from a node to the nodes whose references designate
// it). Where the source cannot answer the question as written, the step
// selects nothing and records one refusal that says what to write instead.
//
// A reverse resolution asks the adapter first (push-down); otherwise its
// candidates come from the run's referrer indexes over the whole arbor or a
// context-free scope (exec/memo/memo.hpp), or from the scope evaluated
// afresh, and each candidate is confirmed by resolving its reference again.
//
// Included at the end of steps.hpp, which declares eval_resolve and
// eval_reverse.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "exec/steps/steps.hpp"
#include "exec/identity/locator.hpp"
#include "exec/memo/memo.hpp"

namespace vesko {
namespace xml {
class XmlAdapter;
}
namespace html {
class HtmlAdapter;
}
namespace csv {
class CsvAdapter;
}
}  // namespace vesko

namespace vesko::steps {

// From exec/steps/shared.hpp, which includes this header through steps.hpp.
std::string scope_key(const std::vector<PathElement>& steps);
template <class Doc>
void subtree_preorder(const Doc& doc, NodeId node, std::vector<NodeId>& out);

inline constexpr std::string_view kResolveDefinesNone =
    "resolution follows references, and this source defines none (no keys, no reference properties): match by "
    "value instead — '::a=>(/scope/*::b)' — or declare the reference in a model ('ref /scope/*::a --> target;')";
inline constexpr std::string_view kReverseDefinesNone =
    "reverse resolution follows references, and this source defines none (no keys, no reference properties): match "
    "by value instead — 't::id=>(/scope/*::y)' — or declare the reference in a model ('ref /scope/*::y --> "
    "target;')";
inline constexpr std::string_view kReverseNoWalk =
    "reverse resolution over the whole arbor: this source does not open to the walk — give the arrow a scope, "
    "'<--(/path/*::y)', or declare the reference in a model";

// "'::p-->' needs a reference label here: ..." with the property in both places.
std::string needs_label_message(std::string_view property);
// The referability refusals: through any property (with the container
// label's hint when there is one), and with no property named.
std::string any_property_refusal(const std::optional<std::string>& container_label);
std::string no_property_refusal(bool scoped);
// The scope with the predicate lists of all its steps removed.
std::vector<PathElement> strip_scope_predicates(const std::vector<PathElement>& scope);

// A referrer and the property through which it designates the target.
struct ReferrerPair {
  NodeId node = 0;
  std::string property;
};
inline NodeId node_of(const ReferrerPair& p) { return p.node; }

// Whether the names `reference_properties_to` gives for a referrer cannot
// depend on the target asked with: true for the built-in kinds, whose
// answer is the referrer's own reference property. For any other adapter
// the declared-references index is kept per target, so that it answers
// exactly what the unindexed walk would.
template <class Doc>
inline constexpr bool declared_names_ignore_target =
    std::is_same_v<Doc, json::JsonAdapter> || std::is_same_v<Doc, xml::XmlAdapter> ||
    std::is_same_v<Doc, html::HtmlAdapter> || std::is_same_v<Doc, csv::CsvAdapter>;

namespace detail {

inline std::optional<std::string_view> as_hint(const std::optional<std::string>& label) {
  return label ? std::optional<std::string_view>(*label) : std::nullopt;
}

inline const std::vector<Mark>& marks_of(const CondScope& scope) {
  static const std::vector<Mark> kNone;
  return scope.marks ? *scope.marks : kNone;
}
inline const std::vector<Register>& registers_of(const CondScope& scope) {
  static const std::vector<Register> kNone;
  return scope.registers ? *scope.registers : kNone;
}

// The label of a reference: the adapter's, else the property's name.
template <class Doc>
EdgeLabel reference_edge_label(const Doc& doc, NodeId holder, std::string_view property) {
  if (AdapterText label = doc.reference_label(holder, property)) return EdgeLabel::intern(label.view());
  return EdgeLabel::intern(property);
}

}  // namespace detail

// The first of the names through which the referrer resolves to the target:
// with the written label, or without one; when no label is written and the
// names are not every field, a name is tried once more with the fallback
// (the target's container label). Later names are not tried.
template <class Doc>
std::optional<std::string> find_referring_property(std::vector<std::string> names, const Doc& doc, NodeId referrer,
                                                   NodeId target, const std::optional<std::string>& written,
                                                   bool any_property, const std::optional<std::string>& fallback) {
  const std::optional<std::string_view> hint = detail::as_hint(written);
  for (std::string& name : names) {
    if (doc.resolve(referrer, name, hint) == std::optional<NodeId>(target)) return std::move(name);
    if (!written && !any_property && fallback &&
        doc.resolve(referrer, name, std::optional<std::string_view>(*fallback)) == std::optional<NodeId>(target)) {
      return std::move(name);
    }
  }
  return std::nullopt;
}

// ---- Resolution ---------------------------------------------------------------------

template <class Doc>
void eval_resolve(const Doc& doc, NodeId node, const Step& step, std::vector<NodeId>& out, const CondScope& scope) {
  const auto* form = step.axis.resolution ? std::get_if<ResolutionForm::Resolve>(&step.axis.resolution->form) : nullptr;
  if (form == nullptr) return;
  if (!doc.defines_references()) {
    run::note_diagnostic(std::string(kResolveDefinesNone));
    return;
  }
  std::string property;
  if (form->property) {
    property = *form->property;
  } else if (AdapterText p = doc.reference_property(node)) {
    property = std::string(p.view());
  } else {
    return;
  }
  if (!form->label && doc.reference_lacks_target(node, property)) {
    run::note_diagnostic(needs_label_message(property));
    return;
  }
  const std::optional<std::string_view> hint = detail::as_hint(form->label);
  std::optional<NodeId> candidate = doc.resolve(node, property, hint);
  if (!candidate) {
    if (std::optional<ExternalTarget> external = doc.external_target(node, property, hint)) {
      identity::LocatorResolution found = identity::resolve_locator(doc, external->location, node);
      if (const auto* f = std::get_if<identity::LocatorFound>(&found)) {
        candidate = f->node;
        if (external->fragment) {
          if (auto inner = doc.resolve_fragment(f->node, *external->fragment)) candidate = inner;
        }
      } else if (auto* u = std::get_if<identity::LocatorUnresolved>(&found)) {
        run::note_external_ref(std::move(u->text));
      }
    }
  }
  if (!candidate || !passes_filters(doc, *candidate, step)) return;
  std::vector<NodeId> found{*candidate};
  apply_predicates(doc, found, step.predicates, scope, [&](NodeId c) {
    return Edge{detail::reference_edge_label(doc, node, property), node, c};
  });
  out.insert(out.end(), found.begin(), found.end());
}

// ---- Reverse resolution ----------------------------------------------------------------

// Whether a node of the list other than the target may refer to it: for
// the declared references, `reference_properties_to` names a property; for
// every property, `may_refer_to` answers yes. Stops at the first.
template <class Doc>
bool any_may_refer(const Doc& doc, NodeId target, bool any_property, const std::vector<NodeId>& nodes) {
  for (NodeId n : nodes) {
    if (n == target) continue;
    if (any_property ? doc.may_refer_to(n, target) == std::optional<bool>(true)
                     : !doc.reference_properties_to(n, target).empty()) {
      return true;
    }
  }
  return false;
}

// Whether anything searched can refer to the target's container, so that
// an empty answer would mean something; records the refusal when not. With
// a domain the answer is kept per (property kind, container) for the run.
template <class Doc>
bool check_referability(const Doc& doc, NodeId target, const ResolutionForm::Reverse& form, memo::ScopeSet* domain,
                        const std::vector<NodeId>& candidates, const std::optional<std::string>& container_label,
                        const CondScope& scope) {
  const bool any = std::holds_alternative<ResolutionForm::Reverse::AllProperties>(form.property);
  const std::optional<NodeId> parent = doc.parent(target);
  const memo::CheckKey key{static_cast<std::uint8_t>(any ? 1 : 0), parent ? *parent : memo::kNoParent};
  std::optional<bool> answer;
  if (domain) answer = domain->container_checks.find(key);
  if (!answer) {
    bool yes = any_may_refer(doc, target, any, domain ? *domain->nodes : candidates);
    if (!yes && form.scope) {
      // The scope's shape rather than its filtered content.
      std::vector<PathElement> bare = strip_scope_predicates(*form.scope);
      const std::vector<NodeId> shaped =
          eval_steps_from_root(doc, bare, detail::marks_of(scope), detail::registers_of(scope));
      yes = any_may_refer(doc, target, any, shaped);
      if (!yes && shaped.empty() && !bare.empty()) {
        bare.pop_back();
        const std::vector<NodeId> above =
            eval_steps_from_root(doc, bare, detail::marks_of(scope), detail::registers_of(scope));
        bool said_yes = false;
        bool said_no = false;
        for (NodeId p : above) {
          const std::optional<bool> m = doc.may_refer_to(p, target);
          said_yes = said_yes || m == std::optional<bool>(true);
          said_no = said_no || m == std::optional<bool>(false);
        }
        yes = above.empty() || said_yes || !said_no;
      }
    }
    answer = yes;
    if (domain) domain->container_checks.replace(key, yes);
  }
  if (*answer) return true;
  run::note_diagnostic(any ? any_property_refusal(container_label) : no_property_refusal(form.scope.has_value()));
  return false;
}

// The referrer pairs through the step's predicates (each tested with the
// edge from the referrer to the target, labelled by the reference label or
// the property), then the kept referrers appended.
template <class Doc>
void emit_referrers(const Doc& doc, NodeId target, const Step& step, std::vector<ReferrerPair>& pairs,
                    std::vector<NodeId>& out, const CondScope& scope) {
  apply_predicates(doc, pairs, step.predicates, scope, [&](const ReferrerPair& p) {
    return Edge{detail::reference_edge_label(doc, p.node, p.property), p.node, target};
  });
  out.reserve(out.size() + pairs.size());
  for (const ReferrerPair& p : pairs) out.push_back(p.node);
}

template <class Doc>
void eval_reverse(const Doc& doc, NodeId target, const Step& step, std::vector<NodeId>& out, const CondScope& scope) {
  const auto* form = step.axis.resolution ? std::get_if<ResolutionForm::Reverse>(&step.axis.resolution->form) : nullptr;
  if (form == nullptr) return;
  const std::string* named = std::get_if<std::string>(&form->property);
  const bool any = std::holds_alternative<ResolutionForm::Reverse::AllProperties>(form->property);
  const std::optional<std::string>& written = form->label;
  const std::optional<std::string_view> hint = detail::as_hint(written);
  std::shared_ptr<const memo::StepScope> printed;
  if (form->scope) printed = memo::step_scope(&step, [&] { return scope_key(*form->scope); });

  // 1. A scoped push-down, for a named property.
  std::optional<std::vector<NodeId>> candidates;
  if (form->scope && named) candidates = doc.referrers_in(printed->text, *named, hint, target);

  // 2. The effective label.
  std::optional<std::string> label = written;
  if (!label) label = doc.container_label(target).to_optional();

  // 3. Candidates.
  std::shared_ptr<memo::ScopeSet> domain;
  // A named property's index holds exactly the nodes whose `resolve` of that
  // property (under the same labels, in the same order) gives the target:
  // its candidates need no second resolution.
  bool confirmed = false;
  const auto indexed = [&](memo::ScopeSet& set) {
    if (named) {
      return memo::lookup_referrers(doc, set, memo::Member::Property, *named, memo::property_key(*named), written,
                                    label, target);
    }
    if (any) {
      return memo::lookup_referrers(doc, set, memo::Member::AnyProperty, {}, memo::any_property_key(), written,
                                    label, target);
    }
    std::string key = declared_names_ignore_target<Doc> ? memo::declared_key(std::nullopt)
                                                        : memo::declared_target_key(target);
    return memo::lookup_referrers(doc, set, memo::Member::Declared, {}, key, written, label, target);
  };
  if (!candidates && !form->scope) {
    if (!any) {
      if (auto pushed = doc.referrers(target, named ? std::optional<std::string_view>(*named) : std::nullopt, hint)) {
        // The unscoped push-down road: the answer is trusted as it is.
        std::vector<ReferrerPair> pairs;
        pairs.reserve(pushed->size());
        for (NodeId id : *pushed) {
          if (!passes_filters(doc, id, step)) continue;
          std::string property;
          if (named) {
            property = *named;
          } else {
            std::vector<std::string> names = doc.reference_properties_to(id, target);
            property = names.empty() ? std::string("ref") : std::move(names.front());
          }
          pairs.push_back(ReferrerPair{id, std::move(property)});
        }
        emit_referrers(doc, target, step, pairs, out, scope);
        return;
      }
    }
    if (!doc.walks_for_references()) {
      run::note_diagnostic(std::string(kReverseNoWalk));
      return;
    }
    domain = memo::scope_set_of_arbor(doc, [&](NodeId root, std::vector<NodeId>& nodes) {
      subtree_preorder(doc, root, nodes);
    });
    candidates = indexed(*domain);
    confirmed = named != nullptr;
  } else if (!candidates) {
    if (printed->context_free) {
      domain = memo::scope_set_of_path(doc, printed->text, [&] {
        return eval_steps_from_root(doc, *form->scope, detail::marks_of(scope), detail::registers_of(scope));
      });
      candidates = indexed(*domain);
      confirmed = named != nullptr;
    } else {
      candidates = eval_steps_from_root(doc, *form->scope, detail::marks_of(scope), detail::registers_of(scope));
    }
  }

  // 4. The reference gate.
  if (!doc.defines_references()) {
    run::note_diagnostic(std::string(kReverseDefinesNone));
    return;
  }
  // 5. Referability.
  if (!named && (!any || !written)) {
    if (!check_referability(doc, target, *form, domain.get(), *candidates, label, scope)) return;
  }
  // 6. Each candidate but the target, by the first property that designates it.
  std::vector<ReferrerPair> pairs;
  if (confirmed) pairs.reserve(candidates->size());
  for (NodeId c : *candidates) {
    if (c == target) continue;
    if (confirmed) {
      if (passes_filters(doc, c, step)) pairs.push_back(ReferrerPair{c, *named});
      continue;
    }
    std::vector<std::string> names;
    if (named) {
      names.push_back(*named);
    } else if (any) {
      names = doc.field_names(c);
    } else {
      names = doc.reference_properties_to(c, target);
    }
    std::optional<std::string> property = find_referring_property(std::move(names), doc, c, target, written, any, label);
    if (!property || !passes_filters(doc, c, step)) continue;
    pairs.push_back(ReferrerPair{c, std::move(*property)});
  }
  // 7. Predicates and output.
  emit_referrers(doc, target, step, pairs, out, scope);
}

// The edge a hop of a reference form leaves on its row: a resolution is
// labelled by its written property, else "ref", and runs from the context
// node; a reverse resolution by its named property, else the referrer's
// reference property, else "ref", and runs from the referrer.
template <class Doc>
Edge reference_hop_edge(const Doc& doc, NodeId from, const Step& step, NodeId to) {
  const ResolutionForm* form = step.axis.resolution.get();
  if (step.axis.kind == AxisKind::Resolve) {
    const auto* r = form ? std::get_if<ResolutionForm::Resolve>(&form->form) : nullptr;
    return Edge{r && r->property ? EdgeLabel::intern(*r->property) : EdgeLabel("ref"), from, to};
  }
  const auto* r = form ? std::get_if<ResolutionForm::Reverse>(&form->form) : nullptr;
  if (r) {
    if (const auto* name = std::get_if<std::string>(&r->property)) return Edge{EdgeLabel::intern(*name), to, from};
  }
  if (AdapterText p = doc.reference_property(to)) return Edge{EdgeLabel::intern(p.view()), to, from};
  return Edge{"ref", to, from};
}

}  // namespace vesko::steps

#include "exec/steps/shared.hpp"  // NOLINT: the subtree walk declared above
