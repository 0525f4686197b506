#pragma once
// A loaded dialektos: its sims by symbol, its vocabularies and the sim names
// its glossai give in other languages. Maps are sorted vectors in byte order.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesko::pelta::dialektos {

// A map from text to V kept as one sorted vector (byte order).
template <class V>
class SortedMap {
 public:
  using Entry = std::pair<std::string, V>;

  SortedMap() = default;
  // Built whole from entries with distinct keys, in any order: one sort, so
  // a large table never pays one shift per insertion.
  static SortedMap from_entries(std::vector<Entry> entries) {
    SortedMap m;
    m.entries_ = std::move(entries);
    std::sort(m.entries_.begin(), m.entries_.end(),
              [](const Entry& a, const Entry& b) { return a.first < b.first; });
    return m;
  }
  // Takes the entries out, leaving the map empty.
  std::vector<Entry> release() { return std::move(entries_); }

  const V* find(std::string_view key) const {
    auto it = lower(key);
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
  }
  V* find(std::string_view key) {
    auto it = lower(key);
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value under key, made empty when absent; the bool says whether it was made.
  std::pair<V*, bool> try_emplace(std::string_view key, V value = V{}) {
    auto it = lower(key);
    if (it != entries_.end() && it->first == key) return {&it->second, false};
    it = entries_.emplace(it, std::string(key), std::move(value));
    return {&it->second, true};
  }
  // Inserts or replaces.
  void assign(std::string_view key, V value) { *try_emplace(key).first = std::move(value); }
  bool erase(std::string_view key) {
    auto it = lower(key);
    if (it == entries_.end() || it->first != key) return false;
    entries_.erase(it);
    return true;
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  bool operator==(const SortedMap&) const = default;

 private:
  auto lower(std::string_view key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
  }
  auto lower(std::string_view key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
  }
  std::vector<Entry> entries_;
};

// A set of texts kept sorted (byte order).
class SortedSet {
 public:
  SortedSet() = default;
  // Built whole: sorted once, repeats dropped.
  static SortedSet from_items(std::vector<std::string> items) {
    SortedSet set;
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    set.items_ = std::move(items);
    return set;
  }
  std::vector<std::string> release() { return std::move(items_); }
  bool contains(std::string_view s) const { return std::binary_search(items_.begin(), items_.end(), s, less); }
  void insert(std::string_view s) {
    auto it = std::lower_bound(items_.begin(), items_.end(), s, less);
    if (it == items_.end() || *it != s) items_.emplace(it, s);
  }
  std::size_t size() const { return items_.size(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool operator==(const SortedSet&) const = default;

 private:
  static bool less(std::string_view a, std::string_view b) { return a < b; }
  std::vector<std::string> items_;
};

enum class Presence : std::uint8_t { Required, Optional, Absent };
enum class ContentKind : std::uint8_t { Grammata, Stichos, Rows, Cells };

struct MonosimForm {
  std::string parameter;
  bool operator==(const MonosimForm&) const = default;
};
struct EndoForm {
  bool operator==(const EndoForm&) const = default;
};
struct ParaForm {
  ContentKind content = ContentKind::Grammata;
  bool autonym = false;
  bool header = false;
  Presence taxis_presence = Presence::Absent;
  Presence lemma_presence = Presence::Absent;
  Presence hypograph_presence = Presence::Absent;
  bool operator==(const ParaForm&) const = default;
};
using SimForm = std::variant<MonosimForm, EndoForm, ParaForm>;

struct Sim {
  std::string name;
  std::string symbol;
  std::optional<std::string> parent;
  std::optional<std::string> lemma_vocabulary;
  std::optional<std::string> genos_vocabulary;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  SimForm form;
  bool episim_mirrored = true;

  const ParaForm* para() const { return std::get_if<ParaForm>(&form); }
  const MonosimForm* monosim() const { return std::get_if<MonosimForm>(&form); }
  bool is_endo() const { return std::holds_alternative<EndoForm>(form); }
  // The closer of the symbol in the sim's spelling.
  std::string episim() const;
  bool operator==(const Sim&) const = default;
};

// Canonical term -> its aliases.
using Vocabulary = SortedMap<SortedSet>;
// Sim symbol -> translated name.
using GlossaMap = SortedMap<std::string>;

struct ImportAll {
  bool operator==(const ImportAll&) const = default;
};
struct ImportAllExcept {
  std::vector<std::string> symbols;
  bool operator==(const ImportAllExcept&) const = default;
};
struct ImportOnly {
  std::vector<std::string> symbols;
  bool operator==(const ImportOnly&) const = default;
};
struct ImportOne {
  std::string symbol;
  std::optional<std::string> alias;
  bool operator==(const ImportOne&) const = default;
};
using ImportSpec = std::variant<ImportAll, ImportAllExcept, ImportOnly, ImportOne>;

struct Import {
  std::string dialektos;
  ImportSpec spec;
  bool operator==(const Import&) const = default;
};

enum class LookupOutcome : std::uint8_t { NotFound, Found, Ambiguous };
struct NameLookup {
  LookupOutcome outcome = LookupOutcome::NotFound;
  const Sim* sim = nullptr;
};

struct Dialektos {
  std::string name;
  std::vector<Import> imports;
  SortedMap<Sim> sims;
  SortedMap<Vocabulary> vocabularies;
  SortedMap<GlossaMap> glossa_table;  // language code -> glossa map

  const Sim* sim_by_symbol(std::string_view symbol) const { return sims.find(symbol); }
  // The sim whose symbol is the longest prefix of the text's leading run of
  // symbol characters.
  const Sim* sim_by_symbol_prefix(std::string_view text) const;
  const Sim* sim_by_symbol_prefix(std::u32string_view run) const;
  // By the sims' own names, then every glossa's names.
  NameLookup sim_by_name(std::string_view name) const;
  bool operator==(const Dialektos&) const = default;
};

}  // namespace vesko::pelta::dialektos
