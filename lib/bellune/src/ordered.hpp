// Ordered tailorings (the bucket text form), their resolution against the
// base table, script reordering and the anchor chain both builders share.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bellune/src/base.hpp"
#include "bellune/src/ce_iter.hpp"

namespace vesko::bellune {

struct OrderedTailoring {
  std::vector<std::string> aliases;
  std::vector<std::string> reorder;
  std::vector<std::vector<char32_t>> buckets;
  std::optional<std::string> locale;
  std::optional<Tier> tier;

  static std::expected<OrderedTailoring, TailoringError> parse(std::string_view text);
};

struct OrderedTables {
  WeightMap weights;
  std::optional<ReorderTable> reorder;
};

std::expected<OrderedTables, TailoringError> resolve_ordered(const OrderedTailoring& tailoring, const BaseTable& base);

std::expected<ReorderTable, TailoringError> build_reorder_table(const BaseTable& base,
                                                                const std::vector<std::string>& names);

// Marks the anchors among candidates (keys in order; none for a position
// that cannot anchor): the longest strictly increasing run, ending at the
// earliest position of the greatest length, each link taking the earliest
// predecessor that gives its length.
std::vector<bool> anchor_chain(const std::vector<std::optional<std::uint32_t>>& keys);

// The primary of the n-th insertion after (or, before the first anchor,
// below) an anchor primary; nothing when the anchor cannot be extended.
std::optional<std::uint32_t> primary_after(std::uint32_t anchor, std::uint32_t n);
std::optional<std::uint32_t> primary_before(std::uint32_t first_anchor, std::uint32_t n);

}  // namespace vesko::bellune
