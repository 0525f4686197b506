// Collators: a locale's tables with its tertiary mode and tier, compared
// level by level forward or a tergo, and per-text sort keys for large sorts.
//
// The package `bellune` holds the collation tables and collators: `base.hpp`,
// `fold.hpp` (the embedded root tables); `registry.hpp` (locale names);
// `ce_iter.hpp` (collation elements, those of Latin code points from a
// per-collator table in one read); this header (comparison, sort keys,
// `order_by_keys`, the stable order of many texts by their keys, and the
// process-wide cache of collators per locale name and mode); `ordered.hpp`,
// `weighted.hpp` (the two tailoring forms). Its generated tables live in
// `lib/bellune/data/`, with the generator in `lib/bellune/tools/`, run by hand
// when a pinned input changes, never by the build. It may call the core only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bellune/src/base.hpp"
#include "bellune/src/ce_iter.hpp"
#include "bellune/src/fold.hpp"
#include "bellune/src/normal.hpp"

namespace vesko::bellune {

enum class Ordering : std::int8_t { Less = -1, Equal = 0, Greater = 1 };

struct CollationTables {
  bool weighted = false;  // Weighted (from a JSON definition) or Ordered
  std::vector<DigraphRule> digraphs;
  std::vector<char32_t> first_letters;
  std::vector<char32_t> second_letters;
  std::vector<DecompositionRule> decompositions;
  WeightMap weights;
  std::optional<ReorderTable> reorder;
};

struct LocaleRequest {
  std::string name;
  bool allow_approximate = false;
  std::uint8_t tertiary_mode = 0;  // 0: two levels; 1: three, upper first; 2: three, lower first
};

class Collator {
 public:
  const std::string& name() const { return name_; }
  Tier tier() const { return tier_; }
  std::uint8_t tertiary_mode() const { return view_.tertiary_mode; }
  const CollationTables& tables() const { return *tables_; }
  const CollatorView& view() const { return view_; }

  Ordering compare(std::string_view a, std::string_view b) const;
  // Compares the texts read from their ends.
  Ordering compare_atergo(std::string_view a, std::string_view b) const;

  // Appends a key whose byte order (memcmp, shorter first) is exactly the
  // order of compare (or compare_atergo): sort by keys instead of comparing.
  void append_sort_key(std::string_view text, std::string& out) const;
  void append_sort_key_atergo(std::string_view text, std::string& out) const;

 private:
  friend std::expected<Collator, CollatorError> build_collator(LocaleRequest request);
  friend std::expected<Collator, CollatorError> root_collator();
  friend std::expected<Collator, CollatorError> make_collator(std::string name, CollationTables tables,
                                                              std::uint8_t tertiary_mode, Tier tier);
  Collator(std::string name, std::shared_ptr<const CollationTables> tables, const BaseTable& base,
           const FoldTable* fold, std::uint8_t mode, Tier tier);
  Ordering compare_in(std::string_view a, std::string_view b, bool backward) const;
  void sort_key_in(std::string_view text, bool backward, std::string& out) const;

  std::string name_;
  std::shared_ptr<const CollationTables> tables_;
  // What view_.fast points into; shared by copies, like the tables.
  std::shared_ptr<const std::array<CollationElement, kFastLimit>> fast_;
  // How texts are brought into the form the tables read (normal.hpp).
  std::shared_ptr<const FormRules> form_;
  Tier tier_ = Tier::Perfect;
  CollatorView view_;
};

// Looks the locale up, builds (or reuses) its tables and checks its tier;
// a collator once made is kept for later requests of the same name and mode.
std::expected<Collator, CollatorError> collator_for(LocaleRequest request);
// The same without the collator cache (the tables are still built once).
std::expected<Collator, CollatorError> build_collator(LocaleRequest request);
// The plain base order; fails only when the embedded base table is broken.
std::expected<Collator, CollatorError> root_collator();

inline Ordering compare_texts(const Collator& c, std::string_view a, std::string_view b) { return c.compare(a, b); }
inline Ordering compare_texts_atergo(const Collator& c, std::string_view a, std::string_view b) {
  return c.compare_atergo(a, b);
}

// The order in which texts sort under a collator (forward or a tergo), as
// indexes into texts; equal texts keep their input order. One key per text,
// then a sort on the keys: the cheap way to sort many texts.
std::vector<std::uint32_t> sort_order(const Collator& collator, std::span<const std::string_view> texts, bool atergo);

// The order of items by byte keys, item i's key being
// keys[offsets[i], offsets[i + 1]): bytes compared as unsigned, a key before
// any longer key it begins; equal keys keep their input order. The keys of a
// collator's append_sort_key give its compare order, stable.
std::vector<std::uint32_t> order_by_keys(std::string_view keys, std::span<const std::size_t> offsets);

// A collator over tables built elsewhere (a definition that is not embedded).
std::expected<Collator, CollatorError> make_collator(std::string name, CollationTables tables,
                                                     std::uint8_t tertiary_mode, Tier tier);

// Builds the tables of one tailoring file without the registry or the cache.
std::expected<std::pair<CollationTables, Tier>, CollatorError> build_tables(std::string_view contents, bool json);

}  // namespace vesko::bellune
