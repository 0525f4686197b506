/*
 * Concatenates written steps into a key and tests trait groups against nodes without traits.
 */
#include "exec/steps/shared.hpp"

#include "unparse/unparse.hpp"

namespace vesko::steps {

std::string scope_key(const std::vector<PathElement>& steps) {
  std::string key;
  for (const PathElement& step : steps) key += unparse::write_step(step);
  return key;
}

bool traitless_groups_hold(const TraitClauses& groups) {
  for (const std::vector<std::string>& group : groups) {
    bool holds = false;
    // The emptiness test must come first, since front() on an empty string is undefined.
    for (const std::string& atom : group) holds = holds || (!atom.empty() && atom.front() == '!');
    if (!holds) return false;
  }
  return true;
}

}  // namespace vesko::steps
