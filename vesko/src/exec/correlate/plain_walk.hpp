#pragma once
// What the roads without rows share: the shape of path they walk (one start
// that is not a node-id expression, no marks, no quantified groups) and the
// walk itself, which hands each reached node over as the step driver meets
// it. At the top of a run nothing after such a road reads what a row would
// carry, so the nodes are all it needs.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/run/parts.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "number/number.hpp"

namespace vesko::correlate {

// Whether the path's start and steps have the plain shape; the projection
// and the head are each road's own test.
inline bool plain_steps(const Branch& path) {
  if (std::holds_alternative<PathStart::NodeIdExpr>(path.start.form)) return false;
  for (const PathElement& e : path.elements) {
    if (std::holds_alternative<vesko::Mark>(e.element) || std::holds_alternative<Box<Group>>(e.element)) return false;
  }
  return true;
}

// Walks the path from its start, giving each node to `each` and the size of
// each coming batch to `reserve`; false, with nothing walked, when the path
// has several starts (the general road then runs the query, as if this had
// not been tried). The first stage's number is then set, as the pipeline
// runner sets it. A path through every part of a mount of JSON documents is
// handed, part by part in mount order, to `by_part(i, part, steps below)`.
template <class Doc, class Each, class Reserve, class ByPart>
bool walk_plain_path_parts(const Branch& path, const Doc& doc, NodeId served, Each&& each, Reserve&& reserve,
                           [[maybe_unused]] ByPart&& by_part) {
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  const std::vector<NodeId> starts =
      steps::path_starts(doc, path.start, served, steps::CondScope{&no_marks, &no_registers});
  if (starts.size() > 1) return false;
#ifndef VESKO_BOXED_ENGINE_ONLY
  if constexpr (std::is_same_v<Doc, BoxedAdapter>) {
    // Each part walks in the JSON compilation: the same nodes in the same
    // order, without the box's hops per child.
    if (starts.size() == 1 && starts.front() == doc.root() && run::walks_by_parts(doc, path.elements)) {
      Branch below;
      below.elements.assign(path.elements.begin() + 1, path.elements.end());
      const std::span<const TaggedPart> parts = doc.parts();
      for (std::size_t i = 0; i < parts.size(); ++i) by_part(i, *parts[i].json, below);
      run::set_part(0, 0);
      return true;
    }
  }
#endif
  for (NodeId start : starts) {
    if (steps::for_each_one_step_node(doc, path.elements, start, each, reserve)) continue;
    if constexpr (!steps::is_arena_tree<Doc>) {
      // A box over a tree of several documents (a mount) takes its later
      // steps from several rows, which the driver would then merge: walked
      // depth first, each node is reached once and no row is made.
      auto sink = [&](steps::StepRow&& row) { each(row.node); };
      if (steps::stream_depth_first(doc, path.elements, start, no_marks, no_registers, sink, false)) continue;
    }
    steps::eval_steps_each(
        doc, path.elements, start, no_marks, no_registers, [&](steps::StepRow&& row) { each(row.node); }, false,
        reserve);
  }
  run::set_part(0, 0);
  return true;
}

// The walk above with each part's nodes handed to `each`, tagged as the
// composite names them.
template <class Doc, class Each, class Reserve>
bool walk_plain_path(const Branch& path, const Doc& doc, NodeId served, Each&& each, Reserve&& reserve) {
  const auto by_part = [&](std::size_t i, const auto& part, const Branch& below) {
#ifndef VESKO_BOXED_ENGINE_ONLY
    auto tagged = [&](NodeId n) { each(node_tag::from_member(i, n)); };
    auto grow = [&](std::size_t n) { reserve(n); };
    run::walk_part(part, below, run::PartVisit<NodeId>(tagged), run::PartVisit<std::size_t>(grow));
#endif
  };
  return walk_plain_path_parts(path, doc, served, each, reserve, by_part);
}

// The walk above handing over each node's value under the property
// projection; a mount's JSON part reads its own nodes' values, as the box
// would hand each read to it.
template <class Doc, class Each, class Reserve>
bool walk_plain_values(const Branch& path, const Doc& doc, NodeId served, const Projection& projection, Each&& each,
                       Reserve&& reserve) {
  const auto node_value = [&](NodeId node) { each(steps::node_property(doc, node, projection)); };
  if (projection.kind != ProjectionKind::Property) return walk_plain_path(path, doc, served, node_value, reserve);
  return walk_plain_path_parts(
      path, doc, served, node_value, reserve, [&](std::size_t, const auto& part, const Branch& below) {
#ifndef VESKO_BOXED_ENGINE_ONLY
        auto value = [&](Value&& v) { each(std::move(v)); };
        auto grow = [&](std::size_t n) { reserve(n); };
        run::walk_part_values(part, below, projection, run::PartVisit<Value&&>(value),
                              run::PartVisit<std::size_t>(grow));
#endif
      });
}

namespace detail {

// The column whose fields the document lends for a property read, where
// it lends them (a table of texts read in place); none otherwise.
template <class Doc>
std::optional<std::size_t> lent_column(const Doc& doc, const Projection* read) {
  if constexpr (requires(std::string_view n) { { doc.lent_column(n) } -> std::same_as<std::optional<std::size_t>>; }) {
    if (read == nullptr || read->kind != ProjectionKind::Property || !read->key) return std::nullopt;
    return doc.lent_column(*read->key);
  } else {
    return std::nullopt;
  }
}
// A node's field in a lent column: empty where it holds none, when the
// read takes the general road (a value from elsewhere, or Null).
template <class Doc>
std::string_view lent_field(const Doc& doc, NodeId node, std::size_t column) {
  if constexpr (requires { { doc.lent_field(node, column) } -> std::same_as<std::string_view>; }) {
    return doc.lent_field(node, column);
  } else {
    return {};
  }
}

// A field of one to eight ASCII digits read as its integer with no branch
// on its length (a column's numbers vary in it row to row); none for any
// other text, which the plain number reading then takes. One 8-byte load,
// where it stays within the field's page.
inline std::optional<std::int64_t> short_digits(std::string_view text) {
#if !defined(__SANITIZE_ADDRESS__)
  const std::size_t n = text.size();
  const char* const p = text.data();
  if (std::endian::native == std::endian::little && n - 1 < 8 &&
      (reinterpret_cast<std::uintptr_t>(p) & 4095) <= 4096 - 8) [[likely]] {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // The digits moved to the word's top (the first digit in the lowest
    // byte), '0's below them.
    const unsigned gap = static_cast<unsigned>(8 - n) * 8;
    w <<= gap;
    if (gap != 0) w |= 0x3030303030303030ULL & (~std::uint64_t{0} >> (64 - gap));
    // Every byte '0' to '9': its top half 3, with and without 6 added.
    if ((w & 0xF0F0F0F0F0F0F0F0ULL) != 0x3030303030303030ULL ||
        ((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) != 0x3030303030303030ULL) {
      return std::nullopt;
    }
    w -= 0x3030303030303030ULL;
    // Pairs, then fours, then the eight.
    w = (w * 2561) >> 8;
    w = ((w & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
    return static_cast<std::int64_t>(((w & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32);
  }
#else
  (void)text;
#endif
  return std::nullopt;
}
// A field read as an integer as read_plain_number reads one; false for
// any other text.
inline bool plain_int(std::string_view text, std::int64_t& out) {
  if (const std::optional<std::int64_t> d = short_digits(text)) {
    out = *d;
    return true;
  }
  const number::PlainNumber n = number::read_plain_number(text);
  out = n.int_value;
  return n.read && n.integer;
}
}  // namespace detail

// Whether a stop was asked before a stage over `rows` rows; noted if so.
inline bool stopped(std::size_t rows) {
  if (!interrupt::poll(rows + 1)) return false;
  run::note_diagnostic(interrupt::kInterruptedMessage);
  return true;
}

}  // namespace vesko::correlate
