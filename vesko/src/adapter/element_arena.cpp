/*
 * Derives tables from a filled arena on first request and answers from them: each record's
 * position among siblings of its name, each record's parent, and the index from id value to
 * element. Path building climbs the parent table and takes its bracketed numbers from the
 * positions, while id lookup reads the index. Filled tables are not refreshed, so the reader must
 * finish the arena before the first lookup.
 */
#include "adapter/element_arena.hpp"

#include <algorithm>
#include <cstring>

#include "lexer/lexer.hpp"

namespace vesko {

void ElementArena::fill_same_name_positions() const {
  auto& pos = same_name_pos;
  pos.assign(nodes.size(), 0);
  // Per parent: count each name among its children with a scratch table
  // indexed by symbol, reset through the list of touched symbols.
  std::vector<std::uint32_t> count(names.size(), 0);
  std::vector<Symbol> touched;
  for (ElementIndex p = 0; p < nodes.size(); ++p) {
    const ElementIndex first = first_child(p);
    if (first == kNoElement) continue;
    for (ElementIndex c = first; c != kNoElement; c = next_sibling(c)) {
      const Symbol s = nodes[c].name;
      if (count[s]++ == 0) touched.push_back(s);
      // For children a, b, a this pass writes 1, 1, 2. The next pass sees that b occurred once and
      // sets it back to 0, which the path functions print without brackets.
      pos[c] = count[s];
    }
    for (ElementIndex c = first; c != kNoElement; c = next_sibling(c)) {
      if (count[nodes[c].name] < 2) pos[c] = 0;
    }
    for (Symbol s : touched) count[s] = 0;
    touched.clear();
  }
}

void ElementArena::fill_id_index() const {
  if (id_names.empty()) return;
  for (ElementIndex i = 1; i < nodes.size(); ++i) {
    const auto [begin, end] = attr_ranges.of(i);
    for (std::uint32_t a = begin; a < end; ++a) {
      if (std::find(id_names.begin(), id_names.end(), attrs[a].name) == id_names.end()) continue;
      // Records go in document order and try_emplace leaves an existing key alone, so the first
      // element keeps a repeated id. The keys are views into the arena's value text, which must
      // stay in place.
      id_index.try_emplace(attr_value(a), i);
      if (first_id_only) break;
    }
  }
}

void ElementArena::fill_parents() const {
  parent_of.assign(nodes.size(), kNoElement);
  // Pre-order: a record's parent is the innermost open record whose
  // children are not all read yet.
  std::vector<ElementIndex> open;
  if (!nodes.empty() && nodes[0].has_children()) open.push_back(0);
  for (ElementIndex r = 1; r < nodes.size() && !open.empty(); ++r) {
    parent_of[r] = open.back();
    // The pop has to come before the push: a last child with children of its own closes its parent
    // and then opens itself. The other order would pop the child instead.
    if (next_sibling(r) == kNoElement) open.pop_back();
    if (nodes[r].has_children()) open.push_back(r);
  }
}

std::optional<ElementIndex> ElementArena::find_id(std::string_view id) const {
  std::call_once(id_index_once, [this] { fill_id_index(); });
  if (auto it = id_index.find(id); it != id_index.end()) return it->second;
  return std::nullopt;
}

std::string ElementArena::node_path(ElementIndex n) const {
  if (same_name_pos.empty()) fill_same_name_positions();
  // Measured first, then written from the end: one allocation per path.
  const auto digits = [](std::uint32_t k) {
    std::size_t d = 1;
    for (; k >= 10; k /= 10) ++d;
    return d;
  };
  std::size_t len = 0;
  bool bare = true;
  const std::vector<ElementIndex>& up = parents();
  // A step costs a slash and its name, plus two brackets and the digits where numbered: "/a/b[2]"
  // measures 2 + 5 = 7. The writing loop must spend exactly these bytes, since the buffer has none
  // to spare.
  for (ElementIndex c = n; c != 0 && c != kNoElement; c = up[c]) {
    const std::string_view name = names.text(nodes[c].name);
    bare = bare && lexer::bare_step_name(name);
    len += 1 + name.size();
    if (const std::uint32_t k = same_name_pos[c]; k != 0) len += 2 + digits(k);
  }
  if (len == 0) return "/";
  if (!bare) return quoted_node_path(n);
  std::string out(len, '\0');
  char* p = out.data() + len;
  for (ElementIndex c = n; c != 0 && c != kNoElement; c = up[c]) {
    if (std::uint32_t k = same_name_pos[c]; k != 0) {
      *--p = ']';
      for (; k != 0; k /= 10) *--p = static_cast<char>('0' + k % 10);
      *--p = '[';
    }
    const std::string_view name = names.text(nodes[c].name);
    p -= name.size();
    std::memcpy(p, name.data(), name.size());
    *--p = '/';
  }
  return out;
}

// A path with a name that needs quotes ("dc:creator"), written top down.
std::string ElementArena::quoted_node_path(ElementIndex n) const {
  const std::vector<ElementIndex>& up = parents();
  std::vector<ElementIndex> chain;
  for (ElementIndex c = n; c != 0 && c != kNoElement; c = up[c]) chain.push_back(c);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out.push_back('/');
    lexer::append_step_name(out, names.text(nodes[*it].name));
    if (const std::uint32_t k = same_name_pos[*it]; k != 0) {
      out.push_back('[');
      out += std::to_string(k);
      out.push_back(']');
    }
  }
  return out;
}

}  // namespace vesko
