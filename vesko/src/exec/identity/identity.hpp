#pragma once
// Node identity: name tests, path starts, the structural built-in attributes
// read with ":::key", and the name path. Written once over the adapter
// operations; engine code instantiates it per document kind, so calls on a
// built-in kind resolve statically.
//
// The module `identity/` holds this and: node-id lists (`node_ids.hpp`:
// `dedup_node_ids`, `nodes_at_extreme_score`, `node_ids_from_value`,
// `nodes_named_by` for node-id starts) and the source roots that can hold a
// locator (`is_url`, `canonical_locator`, `prefix_roots`); a reference's
// locator read against its source and looked up, never opened (`locator.hpp`:
// `locator::resolve`, `identity::resolve_locator`, whose path after "!/" takes
// plain name steps only). It may call `exec/prov/`, `exec/run/`, `exec/steps/`,
// `parser/` and the core below it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "exec/prov/chain.hpp"
#include "exec/run/run.hpp"
#include "lexer/lexer.hpp"
#include "value/value.hpp"

namespace vesko::identity {

// ---- Name tests ----------------------------------------------------------------

// Whether a text passes a name test: an exact name byte for byte, a glob as
// a whole, a regex wherever it finds a match; "*" and "." pass every text.
// A regex search that reaches a limit refuses the run with a diagnostic:
// answering "no match" would silently drop what might match. Once the run
// is refused, later regex tests are not searched at all.
inline bool regex_names(const Regex& regex, std::string_view text) {
  // A name spelt out (in either case) is compared, never searched.
  if (const auto found = regex.fixed_found(text)) return *found;
  if (run::has_diagnostic()) return false;
  switch (regex.search(text)) {
    case Regex::Outcome::Match: return true;
    case Regex::Outcome::LimitExceeded:
      run::note_diagnostic(regex.limit_diagnostic("a name test"));
      return false;
    default: return false;
  }
}

inline bool text_matches(const NameTest& test, std::string_view text) {
  switch (test.form.index()) {
    case 0: return std::get<NameTest::Literal>(test.form).name == text;
    case 1: return std::get<NameTest::GlobTest>(test.form).glob.matches(text);
    case 2: return regex_names(std::get<NameTest::RegexTest>(test.form).regex, text);
    default: return true;
  }
}

// Whether the node passes the name test. An exact name asks the adapter's
// has_name; glob and regex need a name (text_matches above); "*" and "."
// pass every node unasked.
template <class Doc>
bool name_matches(const Doc& doc, NodeId node, const NameTest& test) {
  switch (test.form.index()) {
    case 0: return doc.has_name(node, std::get<NameTest::Literal>(test.form).name);
    case 1:
    case 2: {
      const AdapterText name = doc.name(node);
      return name.has_value() && text_matches(test, name.view());
    }
    default: return true;
  }
}

// The exact name of a test, if it is one.
inline std::optional<std::string_view> exact_name(const NameTest& test) {
  if (const auto* lit = std::get_if<NameTest::Literal>(&test.form)) return std::string_view(lit->name);
  return std::nullopt;
}

// ---- Structure ------------------------------------------------------------------

// A parent's children as the run caches them. Positions are looked up by a
// scan while the list is short; a long list gets an index on its first
// lookup, so reading the position of every child of a large node stays linear.
struct CachedChildren {
  explicit CachedChildren(std::vector<NodeId> list) : ids(std::move(list)) {}

  std::vector<NodeId> ids;

  // Where a child stands among the children of its name (a nameless child
  // among all of them): its 1-based ordinal there, and how many they are.
  struct NamedPlace {
    std::uint64_t ordinal = 0;
    std::uint64_t of = 0;
  };

  // The place of the child at a 1-based position; the names are read once
  // for the whole list, on the first lookup.
  template <class Doc>
  NamedPlace named_place(const Doc& doc, std::uint64_t position) const {
    if (places_.empty() && !ids.empty()) {
      places_.resize(ids.size());
      std::unordered_map<std::string, std::uint64_t> seen;
      std::vector<std::optional<std::string>> names(ids.size());
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const AdapterText name = doc.name(ids[i]);
        if (!name) {
          places_[i] = NamedPlace{i + 1, ids.size()};
          continue;
        }
        names[i] = std::string(name.view());
        places_[i].ordinal = ++seen[*names[i]];
      }
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (names[i]) places_[i].of = seen[*names[i]];
      }
    }
    return position >= 1 && position <= places_.size() ? places_[position - 1] : NamedPlace{};
  }

  // The 1-based position of the first occurrence of the node.
  std::optional<std::uint64_t> position_of(NodeId node) const {
    constexpr std::size_t kScan = 16;
    if (ids.size() <= kScan) {
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == node) return i + 1;
      }
      return std::nullopt;
    }
    if (positions_.empty()) {
      positions_.reserve(ids.size());
      for (std::size_t i = 0; i < ids.size(); ++i) positions_.try_emplace(ids[i], i + 1);
    }
    const auto it = positions_.find(node);
    if (it == positions_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::unordered_map<NodeId, std::uint64_t> positions_;
  mutable std::vector<NamedPlace> places_;
};

// The node's children through the run's children cache.
template <class Doc>
std::shared_ptr<const CachedChildren> cached_children(const Doc& doc, NodeId node) {
  if (run::CachedObject hit = run::cache_by_key(node)) return std::static_pointer_cast<const CachedChildren>(hit);
  auto list = std::make_shared<CachedChildren>(doc.children(node));
  run::node_cache_put(node, list);
  return list;
}

// 1-based position among the parent's cached children; absent without parent
// or when the parent does not list the node.
template <class Doc>
std::optional<std::uint64_t> child_position(const Doc& doc, NodeId node) {
  const auto parent = doc.parent(node);
  if (!parent) return std::nullopt;
  return cached_children(doc, *parent)->position_of(node);
}

// The sibling `offset` places from the node's first occurrence among its
// parent's cached children; absent without parent, when the parent does not
// list the node, or past either end. The position comes from the cached
// list's index, so a lookup does not scan the siblings.
template <class Doc>
std::optional<NodeId> sibling_at(const Doc& doc, NodeId node, std::int64_t offset) {
  const auto parent = doc.parent(node);
  if (!parent) return std::nullopt;
  const auto kids = cached_children(doc, *parent);
  const auto pos = kids->position_of(node);
  if (!pos) return std::nullopt;
  const std::int64_t at = static_cast<std::int64_t>(*pos) - 1 + offset;
  if (at < 0 || at >= static_cast<std::int64_t>(kids->ids.size())) return std::nullopt;
  return kids->ids[static_cast<std::size_t>(at)];
}

// Calls f(node, parent) for each step up from the node until a node without
// parent. A parent chain that loops ends the climb where it comes back:
// after the first thousand steps the nodes passed are remembered.
template <class Doc, class F>
void climb(const Doc& doc, NodeId node, F&& f) {
  constexpr std::uint64_t kRemember = 1024;
  std::unordered_set<NodeId> seen;
  NodeId at = node;
  for (std::uint64_t steps = 0;; ++steps) {
    const auto p = doc.parent(at);
    if (!p) return;
    if (steps >= kRemember && !seen.insert(at).second) return;
    f(at, *p);
    at = *p;
  }
}

// Ancestors counted up to a node without parent.
template <class Doc>
std::uint64_t depth(const Doc& doc, NodeId node) {
  std::uint64_t d = 0;
  climb(doc, node, [&](NodeId, NodeId) { ++d; });
  return d;
}

// The segments collected walking up (node first), each by `segment(node)`
// for every node that has a parent; the topmost node contributes nothing.
template <class Doc, class Segment>
std::string upward_path(const Doc& doc, NodeId node, Segment&& segment) {
  std::vector<std::string> parts;
  climb(doc, node, [&](NodeId n, NodeId p) {
    if (auto s = segment(n, p)) parts.push_back(std::move(*s));
  });
  std::string out = "/";
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it != parts.rbegin()) out += '/';
    out += *it;
  }
  return out;
}

// "/" and the names of the named nodes below the topmost one, top down.
template <class Doc>
std::string name_path(const Doc& doc, NodeId node) {
  return upward_path(doc, node, [&](NodeId n, NodeId) { return doc.name(n).to_optional(); });
}

// A path that finds the node alone, as a query reads it: each step the
// node's name (quoted as printed paths quote it), with its ordinal among
// the siblings of that name where it has any; a nameless node is "*" with
// its position among all its siblings. The root gives "/".
template <class Doc>
std::string finding_path(const Doc& doc, NodeId node) {
  return upward_path(doc, node, [&](NodeId n, NodeId p) -> std::optional<std::string> {
    const auto kids = cached_children(doc, p);
    const auto pos = kids->position_of(n);
    const AdapterText name = doc.name(n);
    std::string step;
    if (name) {
      lexer::append_step_name(step, name.view());
    } else {
      step = "*";
    }
    if (!pos) return step;
    const CachedChildren::NamedPlace place = kids->named_place(doc, *pos);
    if (place.of > 1) step += "[" + std::to_string(place.ordinal) + "]";
    return step;
  });
}

template <class Doc>
std::string id_path(const Doc& doc, NodeId node) {
  return upward_path(doc, node, [](NodeId n, NodeId) -> std::optional<std::string> { return std::to_string(n); });
}

template <class Doc>
std::string index_path(const Doc& doc, NodeId node) {
  return upward_path(doc, node, [&](NodeId n, NodeId) -> std::optional<std::string> {
    if (auto pos = child_position(doc, n)) return std::to_string(*pos);
    return std::nullopt;
  });
}

// Nodes below the node, each counted once per time it is reached; a child
// relation that loops back to an ancestor is not followed around the loop.
template <class Doc>
std::uint64_t descendant_count(const Doc& doc, NodeId node) {
  struct Entry {
    NodeId node;
    bool leave;
  };
  std::vector<Entry> stack;
  std::unordered_set<NodeId> on_path{node};
  for (NodeId c : doc.children(node)) stack.push_back(Entry{c, false});
  std::uint64_t count = 0;
  while (!stack.empty()) {
    const Entry top = stack.back();
    stack.pop_back();
    if (top.leave) {
      on_path.erase(top.node);
      continue;
    }
    if (!on_path.insert(top.node).second) continue;
    ++count;
    stack.push_back(Entry{top.node, true});
    for (NodeId c : doc.children(top.node)) stack.push_back(Entry{c, false});
  }
  return count;
}

}  // namespace vesko::identity

namespace vesko::prov {

// The node's provenance chain with the engine's fill-ins (exec/prov/chain.hpp):
// the name path is walked only when some record lacks a path.
template <class Doc>
ProvenanceChain node_chain(const Doc& doc, NodeId node) {
  ProvenanceChain chain = doc.provenance_chain(node);
  bool needs_path = chain.entries.empty();
  for (const Provenance& e : chain.entries) needs_path = needs_path || !e.path;
  const std::string path = needs_path ? identity::finding_path(doc, node) : std::string();
  return complete_chain(std::move(chain), path, run_clock());
}

}  // namespace vesko::prov

namespace vesko::identity {

// Whether the key is a built-in attribute.
enum class AttributeSupport : std::uint8_t { Answered, Unknown };
AttributeSupport attribute_support(std::string_view key);

// The built-in attribute under the key: absent when the key is not one that
// this build answers; Null where the key has no value for the node.
template <class Doc>
std::optional<Value> builtin_attribute(const Doc& doc, NodeId node, std::string_view key) {
  const auto as_int = [](std::uint64_t v) { return Value::of_int(static_cast<std::int64_t>(v)); };
  const auto opt_int = [&](std::optional<std::uint64_t> v) { return v ? as_int(*v) : Value::null(); };
  const auto text_or_null = [](const AdapterText& t) { return t ? Value::of_text(t.view()) : Value::null(); };
  switch (key.size()) {
    case 2:
      if (key == "id") return as_int(node);
      break;
    case 4:
      if (key == "name") return text_or_null(doc.name(node));
      break;
    case 5:
      if (key == "index") return opt_int(child_position(doc, node));
      if (key == "depth") return as_int(depth(doc, node));
      break;
    case 6:
      if (key == "origin") return as_int(node);
      if (key == "traits") {
        std::vector<Value> items;
        for (const AdapterText& t : doc.traits(node)) items.push_back(Value::of_text(t.view()));
        return Value::of_list(std::move(items));
      }
      break;
    case 7:
      if (key == "is-leaf") return Value::of_bool(doc.children(node).empty());
      if (key == "is-root") return Value::of_bool(!doc.parent(node).has_value());
      if (key == "id-path") return Value::of_text(id_path(doc, node));
      if (key == "%origin" || key == "@origin") {
        Record rec;
        rec.push_back(Field{"id", as_int(node)});
        rec.push_back(Field{"command", Value::of_int(0)});
        Value r = Value::of_record(std::move(rec));
        if (key[0] == '%') return r;
        std::vector<Value> one;
        one.push_back(std::move(r));
        return Value::of_list(std::move(one));
      }
      break;
    case 9:
      if (key == "parent-id") {
        const auto p = doc.parent(node);
        return p ? as_int(*p) : Value::null();
      }
      if (key == "name-path") return Value::of_text(name_path(doc, node));
      break;
    case 10:
      if (key == "n-children") return as_int(doc.children(node).size());
      if (key == "n-siblings") {
        // The parent's list through the cache: the siblings of a large node
        // are counted once per run, not once per sibling.
        const auto p = doc.parent(node);
        if (!p) return Value::null();
        const std::size_t n = cached_children(doc, *p)->ids.size();
        return as_int(n == 0 ? 0 : n - 1);
      }
      if (key == "index-path") return Value::of_text(index_path(doc, node));
      break;
    case 11:
      if (key == "parent-name") {
        const auto p = doc.parent(node);
        return p ? text_or_null(doc.name(*p)) : Value::null();
      }
      if (key == "is-non-tree") {
        for (NodeId n : doc.non_tree_nodes()) {
          if (n == node) return Value::of_bool(true);
        }
        return Value::of_bool(false);
      }
      break;
    case 12:
      if (key == "parent-index") {
        const auto p = doc.parent(node);
        return p ? opt_int(child_position(doc, *p)) : Value::null();
      }
      if (key == "is-top-level") return Value::of_bool(depth(doc, node) == 1);
      break;
    case 13:
      if (key == "n-descendants") return as_int(descendant_count(doc, node));
      if (key == "is-last-child") {
        const auto p = doc.parent(node);
        if (!p) return Value::of_bool(false);
        const auto pos = child_position(doc, node);
        const std::size_t n = cached_children(doc, *p)->ids.size();
        const std::uint64_t siblings = n == 0 ? 0 : n - 1;
        return Value::of_bool(pos && *pos == siblings + 1);
      }
      break;
    case 14:
      if (key == "is-first-child") {
        const auto p = doc.parent(node);
        if (!p) return Value::of_bool(false);
        const auto kids = cached_children(doc, *p);
        return Value::of_bool(!kids->ids.empty() && kids->ids.front() == node);
      }
      break;
    default: break;
  }
  // The provenance keys alone fetch the node's chain.
  if (prov::is_chain_key(key)) return prov::chain_attribute(prov::node_chain(doc, node), key);
  return std::nullopt;
}

// ---- Path starts -------------------------------------------------------------------

struct Mark {
  std::optional<std::string> name;
  NodeId node = 0;
};

// The nodes of the marks recorded under exactly that name, oldest first;
// a node marked twice under it comes twice.
inline std::vector<NodeId> marks_named(const std::vector<Mark>& marks, std::string_view name) {
  std::vector<NodeId> out;
  for (const Mark& m : marks) {
    if (m.name && *m.name == name) out.push_back(m.node);
  }
  return out;
}

// The start nodes of a path for the starts that need no operand evaluation:
// the served node, the root, and the marks of the enclosing capsa (none at
// the top of a query). Repeats are kept. The expression start is the
// caller's (it needs the operand evaluator).
template <class Doc>
std::vector<NodeId> start_nodes(const Doc& doc, const PathStart& start, NodeId served, const std::vector<Mark>& marks) {
  std::vector<NodeId> out;
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, PathStart::Relative>) {
          out.push_back(served);
        } else if constexpr (std::is_same_v<S, PathStart::Root>) {
          out.push_back(doc.root());
        } else if constexpr (std::is_same_v<S, PathStart::MarkByName>) {
          for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
            if (it->name && *it->name == s.name) {
              out.push_back(it->node);
              break;
            }
          }
        } else if constexpr (std::is_same_v<S, PathStart::MarkByPosition>) {
          if (s.position >= 1 && s.position <= marks.size()) out.push_back(marks[s.position - 1].node);
        } else if constexpr (std::is_same_v<S, PathStart::LastMark>) {
          if (!marks.empty()) out.push_back(marks.back().node);
        } else if constexpr (std::is_same_v<S, PathStart::AllMarks>) {
          for (const Mark& m : marks) out.push_back(m.node);
        } else if constexpr (std::is_same_v<S, PathStart::AllMarksNamed>) {
          for (const Mark& m : marks) {
            if (m.name && *m.name == s.name) out.push_back(m.node);
          }
        }
      },
      start.form);
  return out;
}

}  // namespace vesko::identity
