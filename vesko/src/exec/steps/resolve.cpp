/*
 * Builds the refusal texts that eval_resolve and check_referability record, and the predicate-free
 * scope by which check_referability tells a scope that cannot refer from one whose predicates
 * merely filtered everything out.
 */
#include "exec/steps/shared.hpp"

#include <fmt/format.h>

namespace vesko::steps {

std::string needs_label_message(std::string_view property) {
  return fmt::format(
      "'::{}-->' needs a reference label here: the property declares no target, so name the container it points "
      "into — '::{}-->target'",
      property, property);
}

std::string any_property_refusal(const std::optional<std::string>& container_label) {
  std::string out =
      "reverse resolution through any property ('::*'): nothing declared on the scoped nodes can refer to this "
      "node's container, so an empty answer would not mean that nothing points here — name the property, "
      "'<--(…::y)'";
  // check_referability refuses an any-property form only when no label was written, so this is the
  // target's own container label: "item" adds '<--item(…::*)'.
  if (container_label) out += fmt::format(", or write the reference label, '<--{}(…::*)'", *container_label);
  return out;
}

std::string no_property_refusal(bool scoped) {
  return fmt::format(
      "reverse resolution with no property named: {} no reference property that can point at this node's "
      "container, so there is nothing to read — name the property, '<--(…::y)'",
      scoped ? "the scoped nodes declare" : "this source declares");
}

std::vector<PathElement> strip_scope_predicates(const std::vector<PathElement>& scope) {
  std::vector<PathElement> out = scope;
  for (PathElement& element : out) {
    // Only predicates go; elements of other kinds and the path's length stay, so the caller can
    // still pop the last element to test the nodes above.
    if (auto* step = std::get_if<Step>(&element.element)) step->predicates.clear();
  }
  return out;
}

}  // namespace vesko::steps
