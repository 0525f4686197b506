#include "exec/steps/steps.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exec/identity/identity.hpp"

namespace vesko::steps {

namespace {

// A label selection read once per call: its distinct names, and each
// clause as (name index, negated) terms.
struct Selection {
  struct Term {
    std::uint32_t name = 0;
    bool negated = false;
  };
  std::vector<std::string_view> names;
  std::vector<std::vector<Term>> clauses;

  explicit Selection(const TraitClauses& written) {
    clauses.reserve(written.size());
    for (const std::vector<std::string>& clause : written) {
      std::vector<Term>& terms = clauses.emplace_back();
      terms.reserve(clause.size());
      for (const std::string& atom : clause) {
        const bool negated = atom.starts_with('!');
        const std::string_view name = negated ? std::string_view(atom).substr(1) : std::string_view(atom);
        std::uint32_t at = 0;
        while (at < names.size() && names[at] != name) ++at;
        if (at == names.size()) names.push_back(name);
        terms.push_back(Term{at, negated});
      }
    }
  }

  // Whether every clause has a term that holds, given which names occur
  // among a node's labels (`seen[name index]`).
  bool holds(const std::uint8_t* seen) const {
    for (const std::vector<Term>& clause : clauses) {
      bool any = false;
      for (const Term& t : clause) {
        if ((seen[t.name] != 0) != t.negated) {
          any = true;
          break;
        }
      }
      if (!any) return false;
    }
    return true;
  }
};

}  // namespace

std::vector<Link> select_links(const Step& step, std::span<const Link> pairs) {
  std::vector<Link> out;
  if (step.labels.empty()) {
    const bool every = std::holds_alternative<NameTest::Any>(step.matcher.form) ||
                       std::holds_alternative<NameTest::Dot>(step.matcher.form);
    for (const Link& l : pairs) {
      if (every || identity::text_matches(step.matcher, l.label)) out.push_back(l);
    }
    return out;
  }
  // Group the links by node through a hash map (a hub with many links costs
  // one probe per link), noting per group which selection names occur.
  const Selection selection(step.labels);
  const std::size_t width = selection.names.size();
  std::unordered_map<NodeId, std::uint32_t> group_of;
  group_of.reserve(pairs.size());
  std::vector<std::uint32_t> first;  // per group: its first link
  std::vector<std::uint8_t> seen;    // per group: `width` flags
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto [it, fresh] = group_of.try_emplace(pairs[i].node, static_cast<std::uint32_t>(first.size()));
    if (fresh) {
      first.push_back(static_cast<std::uint32_t>(i));
      seen.resize(seen.size() + width, 0);
    }
    std::uint8_t* flags = seen.data() + static_cast<std::size_t>(it->second) * width;
    for (std::size_t n = 0; n < width; ++n) {
      if (selection.names[n] == pairs[i].label) flags[n] = 1;
    }
  }
  for (std::size_t g = 0; g < first.size(); ++g) {
    if (selection.holds(seen.data() + g * width)) out.push_back(pairs[first[g]]);
  }
  return out;
}

}  // namespace vesko::steps
