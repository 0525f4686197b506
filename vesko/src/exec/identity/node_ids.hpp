#pragma once
// Lists of node ids: repeats dropped in order, the nodes of an extreme
// score, the ids a value names (the node-id start "((!expr))" reads them),
// and the source roots that can hold a locator.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "error/interrupt.hpp"
#include "exec/run/run.hpp"
#include "value/value.hpp"

namespace vesko::identity {

// Drops every id after its first occurrence, in place, order kept.
void dedup_node_ids(std::vector<NodeId>& ids);

// All nodes (selector 0), those of the least score (1) or of the greatest
// (any other), in input order; ties all stay.
std::vector<NodeId> nodes_at_extreme_score(std::vector<std::pair<NodeId, std::uint64_t>> scored,
                                           std::uint8_t selector);

// Appends the ids a value names: a non-negative Int, the items of a List
// depth first, the first field named "id" of a Record. Nested input is walked
// with a work list, so its depth never grows the call stack.
void node_ids_from_value(const Value& value, std::vector<NodeId>& out);

// Whether a locator is a URL: a scheme ("letter, then letters, digits, '+',
// '-', '.'") and ':', with a host ("//") or anything but "/" after the colon;
// a drive path ("c:/") is no URL.
bool is_url(std::string_view text);

// The locator's canonical form: a URL without its fragment, an absolute file
// path with "." and ".." segments and repeated slashes resolved (a final "/"
// kept), any other text unchanged.
std::string canonical_locator(std::string_view locator);

// A slash path with its "." and ".." segments resolved and repeated slashes
// folded; a directory ("/a/", "/a/b/..") keeps its final "/".
std::string remove_dot_segments(std::string_view path);

// Whether the last character of a non-empty text is a letter or a digit
// (Unicode alphabetic or numeric).
bool ends_alphanumeric(std::string_view text);

// The roots that can contain the locator, each with its canonical path: a
// root's path must be non-empty, end in a separator (no letter or digit
// last) and, made canonical, be a byte prefix of the canonical locator, so a
// locator that climbs out with ".." is not counted inside.
std::vector<SourceRoot> prefix_roots(std::vector<SourceRoot> roots, std::string_view locator);

// The nodes a node-id start names: the ids of the values in order, each
// once, kept when the document contains them. An adapter that fails to
// answer for an id counts as not containing it.
template <class Doc>
std::vector<NodeId> nodes_named_by(const Doc& doc, std::span<const Value> values) {
  std::vector<NodeId> ids;
  for (const Value& v : values) node_ids_from_value(v, ids);
  std::unordered_set<NodeId> seen;
  seen.reserve(ids.size());
  std::size_t kept = 0;
  for (NodeId id : ids) {
    if (interrupt::poll()) {
      run::note_diagnostic(interrupt::kInterruptedMessage);
      ids.clear();
      return ids;
    }
    if (!seen.insert(id).second) continue;
    if (!adapter::call_guarded([&] { return doc.contains_node(id); })) continue;
    ids[kept++] = id;
  }
  ids.resize(kept);
  return ids;
}

}  // namespace vesko::identity
