/*
 * Tells whether an attribute key is answered, without a document; the table must stay in step with
 * the keys builtin_attribute compares, or the two disagree.
 */
#include "exec/identity/identity.hpp"

namespace vesko::identity {

AttributeSupport attribute_support(std::string_view key) {
  static constexpr std::string_view kAnswered[] = {
      "id",          "name",         "index",         "depth",          "origin",       "traits",
      "is-leaf",     "is-root",      "id-path",       "%origin",        "@origin",      "parent-id",
      "name-path",   "n-children",   "n-siblings",    "index-path",     "parent-name",  "is-non-tree",
      "parent-index", "is-top-level", "n-descendants", "is-last-child", "is-first-child"};
  for (std::string_view k : kAnswered) {
    if (k == key) return AttributeSupport::Answered;
  }
  // Chain keys are accepted by the same test builtin_attribute falls back on.
  if (prov::is_chain_key(key)) return AttributeSupport::Answered;
  return AttributeSupport::Unknown;
}

}  // namespace vesko::identity
