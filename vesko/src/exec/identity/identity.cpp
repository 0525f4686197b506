#include "exec/identity/identity.hpp"

namespace vesko::identity {

AttributeSupport attribute_support(std::string_view key) {
  static constexpr std::string_view kAnswered[] = {
      "id",          "name",         "index",         "depth",          "origin",       "traits",
      "is-leaf",     "is-root",      "id-path",       "%origin",        "@origin",      "parent-id",
      "name-path",   "n-children",   "n-siblings",    "index-path",     "parent-name",  "is-non-tree",
      "parent-index", "is-top-level", "n-descendants", "is-last-child", "is-first-child"};
  // Read from the provenance chain, which this build does not collect yet.
  static constexpr std::string_view kNotYet[] = {"path",    "dpid",       "source",      "elided",
                                                 "instant", "provenance", "%provenance", "@provenance"};
  for (std::string_view k : kAnswered) {
    if (k == key) return AttributeSupport::Answered;
  }
  for (std::string_view k : kNotYet) {
    if (k == key) return AttributeSupport::NotYet;
  }
  return AttributeSupport::Unknown;
}

}  // namespace vesko::identity
