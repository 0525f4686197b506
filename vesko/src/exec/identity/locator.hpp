#pragma once
// Following a reference that leaves its document: the locator text is read
// against the locator of the referring node's source and looked up in the
// run's locator table, the document's `locate` and its source roots. These
// are lookups only: nothing here opens a file or a connection. A path after
// "!/" selects inside the found node; it comes from the document, so only
// plain name steps are taken there, never operands, predicates or calls.
//
// Included by exec/steps/resolve.hpp, after the step machinery it uses
// (include exec/steps/steps.hpp to reach it).

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "exec/identity/node_ids.hpp"
#include "exec/run/run.hpp"
#include "parser/parser.hpp"

namespace vesko::locator {

// The canonical locator of a link found in a document whose locator is
// `base` (absent: none): a URL joined by the URL rules, a relative path read
// against the base's directory, anything else in its canonical form.
std::string resolve(std::string_view link, const std::optional<std::string>& base);

}  // namespace vesko::locator

namespace vesko::identity {

struct LocatorFound {
  NodeId node = 0;
};
struct LocatorUnresolved {
  std::string text;
};
struct LocatorAbsent {};
using LocatorResolution = std::variant<LocatorFound, LocatorUnresolved, LocatorAbsent>;

// The written locator and the path after the first "!/" (which keeps its "/").
struct SplitLocator {
  std::string_view locator;
  std::optional<std::string_view> path;
};
SplitLocator split_locator(std::string_view text);

// Whether a parsed path holds only plain name steps ("/a", "//b").
bool plain_name_path(const std::vector<PathElement>& path);

// Whether a source root's path ends in a letter or digit (a file, not a
// directory with its separator last).
bool root_names_file(std::string_view path);

namespace detail {

// Walks up from `node` while f(node) asks to go on; a parent chain that
// loops ends the walk where it comes back.
template <class Doc, class F>
void walk_up(const Doc& doc, NodeId node, F&& f) {
  std::unordered_set<NodeId> seen;
  NodeId at = node;
  for (std::uint64_t steps = 0;; ++steps) {
    if (!f(at)) return;
    if (steps > 1024 && !seen.insert(at).second) return;
    const auto p = doc.parent(at);
    if (!p) return;
    at = *p;
  }
}

template <class Doc>
std::optional<std::string> base_locator(const Doc& doc, NodeId node, const std::vector<SourceRoot>& roots) {
  // The anchor: the first node, climbing, whose provenance path is absent,
  // empty or "/" (the root of its source).
  NodeId anchor = node;
  walk_up(doc, node, [&](NodeId at) {
    anchor = at;
    const Provenance p = doc.provenance(at);
    return p.path && !p.path->empty() && *p.path != "/";
  });
  std::vector<std::string> names;
  std::optional<std::string> base;
  bool matched = false;
  walk_up(doc, anchor, [&](NodeId at) {
    for (const SourceRoot& root : roots) {
      if (root.node != at) continue;
      matched = true;
      const std::string& path = root.path;
      if (path.empty()) {
        base = std::string();
      } else if (root_names_file(path) || names.empty()) {
        base = path;
      } else {
        const char sep = path.back();
        std::string b = path;
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
          if (it != names.rbegin()) b += sep;
          b += *it;
        }
        base = std::move(b);
      }
      return false;
    }
    if (AdapterText n = doc.name(at)) names.emplace_back(n.view());
    return true;
  });
  if (matched) return base;
  const Provenance p = doc.provenance(anchor);
  if (p.source) return canonical_locator(*p.source);
  return std::nullopt;
}

template <class Doc>
std::optional<NodeId> find_target(const Doc& doc, const std::string& target, const std::vector<SourceRoot>& roots) {
  if (auto n = run::lookup_identity(target)) return n;
  if (auto n = doc.locate(target)) return n;
  for (const SourceRoot& root : roots) {
    if (canonical_locator(root.path) == target) return root.node;
  }
  std::vector<SourceRoot> prefixes = prefix_roots(roots, target);
  if (prefixes.empty()) return std::nullopt;
  std::stable_sort(prefixes.begin(), prefixes.end(),
                   [](const SourceRoot& a, const SourceRoot& b) { return a.path.size() > b.path.size(); });
  const SourceRoot& best = prefixes.front();
  const char sep = best.path.back();
  const std::string_view rest = std::string_view(target).substr(best.path.size());
  NodeId at = best.node;
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t end = rest.find(sep, i);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view piece = rest.substr(i, end - i);
    i = end + 1;
    if (piece.empty()) continue;
    const std::vector<NodeId> kids = doc.children_named(at, piece);
    if (kids.empty()) return std::nullopt;
    at = kids.front();
  }
  return at;
}

}  // namespace detail

// Finds the node a reference's locator names in this arbor: found, or a
// text to record among the run's unresolved locators, or nothing.
template <class Doc>
LocatorResolution resolve_locator(const Doc& doc, std::string_view text, NodeId node) {
  const SplitLocator split = split_locator(text);
  const std::vector<SourceRoot> roots = doc.source_roots();
  const std::optional<std::string> base = detail::base_locator(doc, node, roots);
  const bool record = base.has_value() || is_url(split.locator);
  const std::string target = locator::resolve(split.locator, base);
  const std::optional<NodeId> found = detail::find_target(doc, target, roots);
  if (!found) {
    if (record) return LocatorUnresolved{target};
    return LocatorAbsent{};
  }
  if (!split.path) return LocatorFound{*found};
  const auto unresolved = [&] { return LocatorUnresolved{target + "!" + std::string(*split.path)}; };
  auto path = parser::parse_scope_path(*split.path);
  if (!path || !plain_name_path(*path)) return unresolved();
  const std::vector<NodeId> nodes = steps::eval_steps_collect(doc, *path, *found, {}, {});
  if (nodes.empty()) return unresolved();
  return LocatorFound{nodes.front()};
}

}  // namespace vesko::identity
