/*
 * Presents tables as a tree of root, tables, rows and cells. A node id packs table, row and column
 * numbers, each one-based with zero for absent, and decode unpacks and checks them for most tree
 * calls. Rows enter a table's store through store_row, and a row's id is its place there, so rows
 * given out must not move. The listing, set by load_table or absorb_rows, says which stored rows
 * are the table's children. A row read with columns left out gets a Partial entry, and
 * partial_cell fetches the rest when one of them is asked for.
 */
#include "adapter/relational_model.hpp"
#include "pattern/regex.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vesko {

namespace relational {

// A null gives an empty string, so a row whose key cell is null has an empty name and does not
// fall back to its rowid.
std::string text_form(const Value& v) {
  if (v.is_null()) return {};
  if (v.is_bool()) return v.bool_value() ? "true" : "false";
  std::string out;
  value::write_text(v, out);
  return out;
}

// A name becomes an integer only if printing that integer gives the same name back. "42" becomes
// 42, while "007", "-0" and a number too large for 64 bits stay text, so two different names
// cannot fall together on one integer key.
Value key_value(std::string_view name) {
  std::int64_t n = 0;
  const char* first = name.data();
  const char* last = name.data() + name.size();
  const auto [end, ec] = std::from_chars(first, last, n);
  if (ec == std::errc{} && end == last && !name.empty() && std::to_string(n) == name) return Value::of_int(n);
  return Value::of_text(name);
}

// Table and column numbers share one node id with the row, so each has a ceiling. The first excess
// found is returned as a message; none means that the specs fit.
std::optional<std::string> addressing_refusal(std::span<const TableSpec> specs) {
  if (specs.size() > kMaxTables) {
    return std::to_string(specs.size()) + " tables; at most " + std::to_string(kMaxTables) + " are addressed";
  }
  for (const TableSpec& s : specs) {
    if (s.columns.size() > kMaxColumns) {
      return "table '" + s.name + "' has " + std::to_string(s.columns.size()) + " columns; at most " +
             std::to_string(kMaxColumns) + " are addressed";
    }
  }
  return std::nullopt;
}

}  // namespace relational

// Both stores get the same width, so column c means the same in a row's stored cells and in its
// later fill.
RelationalModel::Table& RelationalModel::add_table(TableSpec spec) {
  Table& t = tables_.emplace_back();
  t.spec = std::move(spec);
  t.cells.set_width(t.spec.columns.size());
  t.fills.set_width(t.spec.columns.size());
  return t;
}

// Finds a row's entry by counting bits, as partials holds entries only for partial rows, in row
// order. For row 70 the word is 1 and the bit is 6: with partial_ranks[1] at 3 and bits 2 and 6
// set, one lower bit is counted and the entry is partials[4]. Rows past the last word, or with a
// clear bit, were read whole and give null.
RelationalModel::Partial* RelationalModel::partial_of(Table& t, std::size_t r) {
  const std::size_t w = r >> 6;
  if (w >= t.partial_bits.size()) return nullptr;
  const std::uint64_t bits = t.partial_bits[w];
  const std::uint64_t bit = std::uint64_t{1} << (r & 63);
  if ((bits & bit) == 0) return nullptr;
  return &t.partials[t.partial_ranks[w] + static_cast<std::size_t>(std::popcount(bits & (bit - 1)))];
}

// Gives one cell of a row that may have been read without that column. The stored cell counts only
// if the column was read, because a hole in the store repeats the cell above it. Otherwise the
// answer comes from the row's fill, which is fetched here if it is not there yet.
Value RelationalModel::partial_cell(const Table& held, std::size_t r, std::size_t c) const {
  // The store is filled lazily behind `mutable` (the deque of tables).
  Table& t = const_cast<Table&>(held);
  if (c >= t.deferred_columns.size() || !t.deferred_columns[c]) {
    return c < t.cells.width() ? t.cells.cell(r, c) : Value::null();
  }
  Partial* at = partial_of(t, r);
  if (at == nullptr) return c < t.cells.width() ? t.cells.cell(r, c) : Value::null();
  const std::vector<bool>& unread = t.deferrals[at->deferral].unread;
  if (c >= unread.size() || !unread[c]) return c < t.cells.width() ? t.cells.cell(r, c) : Value::null();
  // A fill that is not whole has a mask of the columns it really holds; a column outside the mask
  // must not be taken from it.
  if (at->fill < kMissing && at->known != kWhole) {
    const std::vector<bool>& known = t.masks[at->known];
    if (c < known.size() && known[c] && at->fill < t.fills.rows()) return t.fills.cell(at->fill, c);
  }
  if (at->fill == kUnfilled || (at->fill < kMissing && at->known != kWhole)) {
    // Later finds read this column with their rows: a query that asked it
    // once is likely asked again, and one read costs less than two.
    if (c >= t.wanted_columns.size()) t.wanted_columns.resize(c + 1, false);
    t.wanted_columns[c] = true;
    // Fills the rows of the whole deferral in one read, so asking the same column of the
    // neighbouring rows costs no further read.
    fill_deferral(t, at->deferral);
    at = partial_of(t, r);  // (no entry moves: the read appends no partial row)
  }
  const std::uint32_t fill = at->fill;
  // A row marked kMissing ends here: its fill number lies past the stored fills, so the cell reads
  // as null.
  if (fill >= t.fills.rows() || c >= t.fills.width()) return Value::null();
  return t.fills.cell(fill, c);
}

// Adds to a partial row the columns that another incomplete read happened to bring. Say the row
// lacks columns 1, 2 and 3, a fill already knows 1, and this read leaves out 1 and 3. The read
// brings 2, so the new mask is 1 and 2; cell 1 is copied from the old fill, and the merged row
// becomes the new fill. Needs storing.deferral to be set, and may change the source's cells.
void RelationalModel::fill_some(Table& t, std::uint32_t r, SourceRow& source, Storing& storing) const {
  Partial* at = partial_of(t, r);
  if (at == nullptr || at->fill == kMissing) return;
  if (at->fill != kUnfilled && at->known == kWhole) return;
  // The columns known of the row once this read's are added to those it
  // held; kWhole where this read adds none.
  const std::uint32_t had = at->fill == kUnfilled ? kWhole : at->known;
  // Rows of one deferral with the same known columns gain the same from this read, so the mask is
  // worked out once per pair and looked up for the rest.
  const std::uint64_t key = (static_cast<std::uint64_t>(at->deferral) << 32) | had;
  auto [gain, fresh] = storing.gained.try_emplace(key, kWhole);
  if (fresh) {
    const std::vector<bool>& lacked = t.deferrals[at->deferral].unread;
    const std::vector<bool>& unread = t.deferrals[*storing.deferral].unread;
    std::vector<bool> mask(lacked.size(), false);
    bool more = false;
    for (std::size_t c = 0; c < lacked.size(); ++c) {
      const bool held = had != kWhole && c < t.masks[had].size() && t.masks[had][c];
      const bool brought = lacked[c] && c < unread.size() && !unread[c];
      mask[c] = held || brought;
      more = more || (brought && !held);
    }
    // Without a new column the entry stays at kWhole, which here means no gain, and the row keeps
    // its present fill.
    if (more) {
      gain->second = static_cast<std::uint32_t>(t.masks.size());
      t.masks.push_back(std::move(mask));
    }
  }
  if (gain->second == kWhole) return;
  if (had != kWhole) {
    // The cells known before and not read now come from the earlier fill.
    const std::vector<bool>& unread = t.deferrals[*storing.deferral].unread;
    const std::vector<bool>& held = t.masks[had];
    for (std::size_t c = 0; c < held.size() && c < source.cells.size(); ++c) {
      if (held[c] && c < unread.size() && unread[c]) source.cells[c] = t.fills.cell(at->fill, c);
    }
  }
  // The fill's number is taken before the append, when the row count equals the index the new row
  // will get. The earlier fill row stays in the store but is no longer pointed to.
  at->fill = static_cast<std::uint32_t>(t.fills.rows());
  at->known = gain->second;
  t.fills.append(source.rowid, source.cells);
}

// Reads the still incomplete rows of one deferral again by rowid, this time whole. Afterwards none
// of its rows is left open: each has a full fill or is marked missing, so a later cell lookup does
// not start the read again.
void RelationalModel::fill_deferral(Table& t, std::uint32_t deferral) const {
  std::vector<std::int64_t> rowids;
  std::unordered_map<std::int64_t, std::uint32_t> row_of;
  for (std::uint32_t r : t.deferrals[deferral].rows) {
    const Partial& p = *partial_of(t, r);
    // Rows that are already whole or known to be missing are not asked for again.
    if (p.fill != kUnfilled && (p.fill == kMissing || p.known == kWhole)) continue;
    const auto rowid = t.cells.rowid(r);
    // Without a rowid the row cannot be asked for; the last loop marks it missing.
    if (!rowid) continue;
    rowids.push_back(*rowid);
    row_of.emplace(*rowid, r);
  }
  // No reference into the table's containers is held across the read.
  std::size_t ti = 0;
  while (ti < tables_.size() && &tables_[ti] != &t) ++ti;
  relational::ReadResult rows =
      rowid_read_ ? rowid_read_(ti, t.spec, rowids)
                  : relational::ReadResult(std::unexpected(std::string("no read of rows by rowid")));
  // A failed read is recorded and then treated as one without rows, so the open rows below turn
  // missing and their unread cells give null.
  if (!rows) {
    value::record_diagnostic("reading rows of table '" + t.spec.name + "': " + rows.error());
    rows = std::vector<SourceRow>{};
  }
  for (SourceRow& source : *rows) {
    if (!source.rowid) continue;
    const auto hit = row_of.find(*source.rowid);
    // The reader may return rows in a different order, fewer of them, or ones nobody asked for;
    // matching goes by rowid, not by position.
    if (hit == row_of.end()) continue;
    fill_from(t, hit->second, source);
  }
  // A row gone from the file since it was found reads as NULL past its read columns.
  for (std::uint32_t r : t.deferrals[deferral].rows) {
    Partial& p = *partial_of(t, r);
    if (p.fill == kUnfilled || (p.fill != kMissing && p.known != kWhole)) {
      p.fill = kMissing;
      p.known = kWhole;
    }
  }
}

// Takes a complete row as the fill and replaces a fill that knew only some columns. A row already
// settled, whole or missing, is left alone.
void RelationalModel::fill_from(Table& t, std::uint32_t r, SourceRow& source) const {
  Partial* at = partial_of(t, r);
  if (at == nullptr || (at->fill != kUnfilled && at->known == kWhole)) return;
  at->fill = static_cast<std::uint32_t>(t.fills.rows());
  at->known = kWhole;
  t.fills.append(source.rowid, source.cells);
}

// A row is named by its key cell, or by its rowid if the table has no usable key column or the row
// arrived too short to contain it. The key is taken straight from the stored cells, so a read that
// leaves columns out has to include the key: a hole would give the name of the row above.
AdapterText RelationalModel::row_name(const Table& t, std::size_t r) const {
  const auto& key = t.spec.key_column;
  if (key && *key < t.cells.width() &&
      (t.keyless.empty() || !std::binary_search(t.keyless.begin(), t.keyless.end(), static_cast<std::uint32_t>(r)))) {
    // A text key is lent from the text heap, whose blocks do not move; other kinds are formatted
    // into a string of their own.
    if (t.cells.kind(r, *key) == relational::CellKind::Text) return AdapterText::lend(t.cells.text(r, *key));
    return AdapterText(relational::text_form(t.cells.cell(r, *key)));
  }
  return AdapterText(std::to_string(t.cells.rowid(r).value_or(0)));
}

RelationalModel RelationalModel::from_tables(std::vector<std::pair<TableSpec, std::vector<SourceRow>>> tables) {
  RelationalModel model;
  for (auto& entry : tables) model.add_table(std::move(entry.first));
  for (std::size_t t = 0; t < tables.size(); ++t) model.absorb_rows(t, std::move(tables[t].second));
  return model;
}

RelationalModel RelationalModel::with_reads(std::vector<TableSpec> specs, relational::WholeRead whole) {
  RelationalModel model;
  for (TableSpec& spec : specs) model.add_table(std::move(spec));
  model.whole_ = std::move(whole);
  return model;
}

RelationalModel RelationalModel::with_streamed_reads(std::vector<TableSpec> specs, relational::StreamedRead whole) {
  RelationalModel model;
  for (TableSpec& spec : specs) model.add_table(std::move(spec));
  model.streamed_ = std::move(whole);
  return model;
}

RelationalModel& RelationalModel::with_keyed_read(relational::KeyedRead keyed) {
  keyed_ = std::move(keyed);
  return *this;
}

RelationalModel& RelationalModel::with_planner(std::shared_ptr<const relational::Planner> planner) {
  planner_ = std::move(planner);
  return *this;
}

RelationalModel& RelationalModel::with_keyed_count(relational::KeyedCount count) {
  keyed_count_ = std::move(count);
  return *this;
}

RelationalModel& RelationalModel::with_row_limit(std::uint64_t rows) {
  // The limit can be lowered but not raised above kMaxRows, the most a node id can address.
  row_limit_ = std::min(rows, relational::kMaxRows);
  return *this;
}

// Enters a stored row into the table's hash index of names, with open addressing and linear
// probing. A slot holds the row number plus one, leaving zero for empty. Of rows with equal names
// the latest one takes the slot, and t.names counts distinct names only. The row must be in the
// store already, as its name is read from there.
void RelationalModel::index_name(Table& t, std::uint32_t r) const {
  // Keeps the slots at most half full, so that a probe always meets an empty slot and ends. The
  // first build sizes the table for all rows at once: 100 rows need 202 slots, and doubling from
  // 16 reaches 256.
  if ((t.names + 1) * 2 > t.name_slots.size()) {
    std::vector<std::uint32_t> old = std::move(t.name_slots);
    std::size_t size = std::max<std::size_t>(16, old.size() * 2);
    while (size < (t.cells.rows() + 1) * 2 && t.indexed == 0) size *= 2;
    t.name_slots.assign(size, 0);
    const std::size_t mask = size - 1;
    // Held rows have distinct names, so they are placed again without comparing names.
    for (std::uint32_t held : old) {
      if (held == 0) continue;
      std::size_t i = std::hash<std::string_view>{}(row_name(t, held - 1).view()) & mask;
      while (t.name_slots[i] != 0) i = (i + 1) & mask;
      t.name_slots[i] = held;
    }
  }
  const AdapterText name = row_name(t, r);
  const std::size_t mask = t.name_slots.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(name.view()) & mask;; i = (i + 1) & mask) {
    std::uint32_t& slot = t.name_slots[i];
    if (slot == 0) {
      slot = r + 1;
      ++t.names;
      return;
    }
    if (row_name(t, slot - 1).view() == name.view()) {
      slot = r + 1;
      return;
    }
  }
}

// Catches up from the first row not indexed yet, so lookups pay only for rows added since the last
// one.
void RelationalModel::index_names(Table& t) const {
  for (; t.indexed < t.cells.rows(); ++t.indexed) index_name(t, static_cast<std::uint32_t>(t.indexed));
}

// Equal names share a slot, so the number of distinct names falls below the row count as soon as
// one repeats. Rows a, b, a give 2 names against 3 rows.
bool RelationalModel::names_unique(Table& t) const {
  index_names(t);
  return t.names == t.cells.rows();
}

// Finds the last stored row of that name, bringing the index up to date first. It looks only at
// rows held and reads nothing from the source.
std::optional<std::uint32_t> RelationalModel::named(Table& t, std::string_view name) const {
  index_names(t);
  // With no slots the mask would wrap round to all ones and the probe would read out of bounds.
  if (t.name_slots.empty()) return std::nullopt;
  const std::size_t mask = t.name_slots.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(name) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = t.name_slots[i];
    if (slot == 0) return std::nullopt;
    if (row_name(t, slot - 1).view() == name) return slot - 1;
  }
}

// Sets how store_row treats a name that is already held. In a read of single rows the limit is the
// highest number, so a row stored earlier in the same read is matched too.
RelationalModel::Storing RelationalModel::begin_storing(Table& t, bool whole) const {
  Storing s;
  // A whole read into an empty store names nothing twice; the index is built later.
  s.dedupe = !whole || t.cells.rows() != 0;
  s.whole = whole;
  // A whole read takes a stored row for a name only when the row was there
  // before the read, and each once, so two rows of one name both stay listed.
  s.before = whole ? t.cells.rows() : ~std::size_t{0};
  s.before_read = t.cells.rows();
  if (s.dedupe) index_names(t);
  if (whole && s.dedupe) s.reused.assign(s.before, false);
  return s;
}

// Stores one row and returns its index, or returns the index of the row already held under that
// name. In a whole read over 6 held rows with row 5 named "a", the first "a" returns 5 and marks
// it reused; a second "a" is appended as row 6, and a third as row 7, since row 6 is not below
// storing.before.
std::expected<std::uint32_t, std::string> RelationalModel::store_row(Table& t, SourceRow& source,
                                                                     Storing& storing) const {
  if (storing.dedupe) {
    const auto& key = t.spec.key_column;
    // Must give the same text as row_name would for the stored row, or a row already held would be
    // added a second time.
    const std::string name = key && *key < source.cells.size() ? relational::text_form(source.cells[*key])
                                                                : std::to_string(source.rowid.value_or(0));
    if (const auto r = named(t, name); r && *r < storing.before) {
      if (!storing.whole || !storing.reused[*r]) {
        if (storing.whole) storing.reused[*r] = true;
        // A row held with columns unread takes the whole row it is met
        // with, or the columns a read of others brings.
        if (!t.partials.empty()) {
          if (!storing.deferral) {
            fill_from(t, *r, source);
          } else {
            fill_some(t, *r, source, storing);
          }
        }
        return *r;
      }
    }
  }
  // Checked before anything is changed, so a refused row leaves no trace in the store, the partial
  // bits or the name index.
  if (t.cells.rows() >= row_limit_) {
    return std::unexpected("more than " + std::to_string(row_limit_) + " rows; a table addresses at most " +
                           std::to_string(row_limit_));
  }
  const auto index = static_cast<std::uint32_t>(t.cells.rows());
  if (t.spec.key_column && *t.spec.key_column < t.cells.width() && *t.spec.key_column >= source.cells.size()) {
    // The index only grows, which keeps the list sorted for the binary search in row_name.
    t.keyless.push_back(index);
  }
  if (storing.deferral) {
    t.cells.append_with_holes(source.rowid, source.cells, t.deferrals[*storing.deferral].unread);
  } else {
    t.cells.append(source.rowid, source.cells);
  }
  if (storing.deferral) {
    // Rows only append: the new row's bit is the last set, and each word
    // begun since counts the partial rows before it.
    while ((index >> 6) >= t.partial_bits.size()) {
      t.partial_bits.push_back(0);
      t.partial_ranks.push_back(static_cast<std::uint32_t>(t.partials.size()));
    }
    t.partial_bits[index >> 6] |= std::uint64_t{1} << (index & 63);
    t.partials.push_back(Partial{*storing.deferral});
    t.deferrals[*storing.deferral].rows.push_back(index);
  }
  if (storing.dedupe) {
    // Comes after the append because the name is read from the store. Moving t.indexed along keeps
    // index_names from entering the row again.
    index_name(t, index);
    t.indexed = t.cells.rows();
  }
  return index;
}

// Stores the rows in order and returns one index for each, so an index can repeat when rows of a
// partial read share a name. The first refusal ends the loop and its message is the result.
std::expected<std::vector<std::uint32_t>, std::string> RelationalModel::store_rows(std::size_t ti,
                                                                                   std::vector<SourceRow>& rows,
                                                                                   bool, bool whole,
                                                                                   std::optional<std::uint32_t> deferral) const {
  Table& t = table(ti);
  Storing storing = begin_storing(t, whole);
  storing.deferral = deferral;
  std::vector<std::uint32_t> taken;
  taken.reserve(rows.size());
  for (SourceRow& source : rows) {
    auto r = store_row(t, source, storing);
    if (!r) return std::unexpected(std::move(r.error()));
    taken.push_back(*r);
  }
  return taken;
}

// Takes a complete read as the table's content and sets its listing. On a refusal the listing is
// set as well, but empty, so the table counts as loaded and is not read again.
void RelationalModel::absorb_rows(std::size_t ti, std::vector<SourceRow> rows) const {
  Table& t = table(ti);
  auto taken = store_rows(ti, rows, true, true);
  if (!taken) {
    fail_table(t, taken.error());
    t.listing.emplace();
  } else if (std::adjacent_find(taken->begin(), taken->end(),
                                [](std::uint32_t a, std::uint32_t b) { return b != a + 1; }) == taken->end()) {
    // Consecutive indexes are kept as start and length: 4, 5, 6 become a range of 3 from 4, while
    // 2, 7, 8 need the full list. An empty read is a range of none.
    t.listing = relational::Listing::range(taken->empty() ? 0 : taken->front(), taken->size());
  } else {
    t.listing = relational::Listing(std::move(*taken));
  }
  // These belong to the state before the new listing, so they start empty again.
  t.value_indexes.clear();
  t.fetched.clear();
}

// The message is kept on the table as well as recorded, so load_table can record it again for
// later queries.
void RelationalModel::fail_table(Table& t, const std::string& why) const {
  t.failed = "loading table '" + t.spec.name + "': " + why;
  value::record_diagnostic(*t.failed);
}

// Reads a table at its first listing and returns the kept listing from then on, even if the read
// failed. A streamed read is preferred if the model has one; otherwise the rows arrive together
// and go through absorb_rows.
const relational::Listing& RelationalModel::load_table(std::size_t ti) const {
  Table& t = table(ti);
  if (t.listing) {
    // The read is not tried again, but no later run takes the empty listing
    // for the table's rows.
    if (t.failed) value::record_diagnostic(*t.failed);
    return *t.listing;
  }
  if (streamed_) {
    Storing storing = begin_storing(t, true);
    // Into an empty store every row is new and the listing is the range of
    // rows read; only a read into a store that held rows lists them one by one.
    std::vector<std::uint32_t> listing;
    std::optional<std::string> refusal;
    auto read = streamed_(ti, t.spec, [&](SourceRow& row) {
      // The callback has no way to stop the reader, so after a refusal the remaining rows are
      // passed over.
      if (refusal) return;
      auto r = store_row(t, row, storing);
      if (!r) {
        refusal = std::move(r.error());
      } else if (storing.dedupe) {
        listing.push_back(*r);
      }
    });
    if (!read) refusal = std::move(read.error());
    if (refusal) {
      // The rows this read added go again: no handle to them was ever given out.
      fail_table(t, *refusal);
      listing.clear();
      // Only this read's rows go; rows held before it keep their indexes and with them their node
      // ids.
      t.cells.truncate(storing.before_read);
      while (!t.keyless.empty() && t.keyless.back() >= storing.before_read) t.keyless.pop_back();
      t.name_slots.clear();  // rebuilt over the rows that stay, on the next lookup
      t.names = 0;
      t.indexed = 0;
    }
    if (!refusal && !storing.dedupe) {
      t.listing = relational::Listing::range(storing.before_read, t.cells.rows() - storing.before_read);
    } else {
      t.listing = relational::Listing(std::move(listing));
    }
    t.value_indexes.clear();
    t.fetched.clear();
    return *t.listing;
  }
  // A model without a read treats the table as empty.
  relational::ReadResult rows = whole_ ? whole_(ti, t.spec) : relational::ReadResult(std::vector<SourceRow>{});
  if (!rows) {
    fail_table(t, rows.error());
    // The failure is already noted, so this call only sets the empty listing and clears the
    // caches.
    absorb_rows(ti, {});
  } else {
    absorb_rows(ti, std::move(*rows));
  }
  return *t.listing;
}

// Walks a table's rows straight from the stream without storing them, and returns their number.
// The ids handed out are those the rows would get from a load in the same order. None can also
// come after visit has run, on a read error or too many rows, so the caller must then discard what
// it gathered.
std::optional<std::uint64_t> RelationalModel::child_cells(NodeId node, std::span<const std::string> columns,
                                                          const ChildCells& visit) const {
  const Decoded d = decode(node);
  if (d.kind != Decoded::Kind::Table || !streamed_) return std::nullopt;
  Table& t = table(d.table);
  // Rows already held name their ids; only an empty store gives the rows
  // read the ids they would take.
  if (t.listing || t.cells.rows() != 0) return std::nullopt;
  std::vector<std::optional<std::size_t>> at;
  at.reserve(columns.size());
  for (const std::string& name : columns) at.push_back(column_named(d.table, name));
  static const Value kNull;
  std::vector<const Value*> cells(columns.size(), &kNull);
  std::uint64_t n = 0;
  bool over = false;
  auto read = streamed_(d.table, t.spec, [&](SourceRow& row) {
    if (over) return;
    // With a limit of 3 the fourth row sets the flag, matching the point at which store_row would
    // refuse.
    if (n >= row_limit_) {
      over = true;
      return;
    }
    // A column that is unknown, or beyond the end of a short row, points at the shared null. The
    // other pointers lead into the reader's row, so visit must copy whatever it keeps.
    for (std::size_t c = 0; c < at.size(); ++c) cells[c] = at[c] && *at[c] < row.cells.size() ? &row.cells[*at[c]] : &kNull;
    visit(row_node(d.table, n), cells);
    ++n;
  });
  if (!read || over) return std::nullopt;
  return n;
}

// Splits an id into its one-based parts and checks each against what exists. Parts 2, 5 and 3 mean
// table 1, row 4, column 2, while parts 2, 0 and 3 name a column without a row and give none.
RelationalModel::Decoded RelationalModel::decode(NodeId node) const {
  using K = Decoded::Kind;
  const std::size_t column_part = node & kColumnMask;
  const std::size_t row_part = (node & kRowMask) >> kRowShift;
  const std::size_t table_part = node >> kTableShift;
  if (node == 0) return {K::Root};
  if (table_part == 0 || table_part - 1 >= tables_.size()) return {};
  const Table& t = tables_[table_part - 1];
  if (row_part == 0) {
    if (column_part != 0) return {};
    return {K::Table, table_part - 1};
  }
  // Checked against the stored rows, not the listing: a row has a valid id as soon as it is
  // stored, even before the table is loaded.
  if (row_part - 1 >= t.cells.rows()) return {};
  if (column_part == 0) return {K::Row, table_part - 1, row_part - 1};
  if (column_part - 1 >= t.spec.columns.size()) return {};
  return {K::Cell, table_part - 1, row_part - 1, column_part - 1};
}

std::optional<std::size_t> RelationalModel::table_named(std::string_view name) const {
  for (std::size_t t = 0; t < tables_.size(); ++t) {
    if (tables_[t].spec.name == name) return t;
  }
  return std::nullopt;
}

// The first of several equal column names wins here, whereas children_named returns all of them.
std::optional<std::size_t> RelationalModel::column_named(std::size_t t, std::string_view name) const {
  const auto& cols = tables_[t].spec.columns;
  for (std::size_t c = 0; c < cols.size(); ++c) {
    if (cols[c] == name) return c;
  }
  return std::nullopt;
}

// Gives a column only if exactly one name matches. A pattern that fits both "id" and "user_id"
// gives none.
std::optional<std::size_t> RelationalModel::column_matching(std::size_t t, const Regex& test) const {
  std::optional<std::size_t> found;
  const std::vector<std::string>& columns = tables_[t].spec.columns;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const Regex::Outcome o = test.search(columns[c]);
    // A name the regex cannot decide is left to the engine, which reports it.
    if (o == Regex::Outcome::LimitExceeded || (o == Regex::Outcome::Match && found)) return std::nullopt;
    if (o == Regex::Outcome::Match) found = c;
  }
  return found;
}

// An empty column name asks for the row's own key: the key column's cell, else the rowid, else a
// null value. None is returned only for a column the table does not have, so it stays distinct
// from a cell that holds null.
std::optional<Value> RelationalModel::cell_value(std::size_t t, std::string_view column, std::size_t row) const {
  const Table& tb = tables_[t];
  if (column.empty()) {
    const auto& key = tb.spec.key_column;
    if (key && *key < tb.cells.width()) return cell(tb, row, *key);
    if (const auto rowid = tb.cells.rowid(row)) return Value::of_int(*rowid);
    return Value::null();
  }
  const auto c = column_named(t, column);
  if (!c || *c >= tb.cells.width()) return std::nullopt;
  return cell(tb, row, *c);
}

// Unpacks the id itself instead of calling decode, which rejects an id as a whole; here an id with
// an unknown row still gives the path of its table. An unknown table gives the root's path.
std::string RelationalModel::path(NodeId node) const {
  const std::size_t column_part = node & kColumnMask;
  const std::size_t row_part = (node & kRowMask) >> kRowShift;
  const std::size_t table_part = node >> kTableShift;
  if (table_part == 0 || table_part - 1 >= tables_.size()) return "/";
  const Table& t = tables_[table_part - 1];
  std::string out = "/" + t.spec.name;
  if (row_part == 0) return out;
  if (row_part - 1 < t.cells.rows()) {
    out += "/";
    out += row_name(t, row_part - 1).view();
  }
  if (column_part != 0) {
    out += "/";
    if (column_part - 1 < t.spec.columns.size()) out += t.spec.columns[column_part - 1];
  }
  return out;
}

std::vector<NodeId> RelationalModel::children(NodeId node) const {
  using K = Decoded::Kind;
  const Decoded d = decode(node);
  std::vector<NodeId> out;
  switch (d.kind) {
    case K::Root:
      out.reserve(tables_.size());
      for (std::size_t t = 0; t < tables_.size(); ++t) out.push_back(table_node(t));
      break;
    case K::Table: {
      // Listing a table's rows is what triggers its load; the root and row cases need no read.
      const auto& listing = load_table(d.table);
      out.reserve(listing.size());
      for (std::uint32_t r : listing) out.push_back(row_node(d.table, r));
      break;
    }
    case K::Row: {
      // Every column is a field of the row, a NULL one too, in column order;
      // cells beyond the addressable columns have no node.
      const std::size_t n = std::min<std::size_t>(tables_[d.table].spec.columns.size(), kColumnMask);
      out.reserve(n);
      for (std::size_t c = 0; c < n; ++c) out.push_back(cell_node(d.table, d.row, c));
      break;
    }
    case K::Cell:
    case K::None:
      break;
  }
  return out;
}

// Table and column names are lent from the spec held by the model; a row's name comes from
// row_name. The root has none.
AdapterText RelationalModel::name_of(NodeId node) const {
  using K = Decoded::Kind;
  const Decoded d = decode(node);
  switch (d.kind) {
    case K::Table:
      return AdapterText::lend(tables_[d.table].spec.name);
    case K::Row:
      return row_name(tables_[d.table], d.row);
    case K::Cell:
      return AdapterText::lend(tables_[d.table].spec.columns[d.column]);
    case K::Root:
    case K::None:
      break;
  }
  return {};
}

AdapterText RelationalModel::name(NodeId node) const { return name_of(node); }

// Worked out from the id's parts alone, without loading the table.
std::optional<NodeId> RelationalModel::parent(NodeId node) const {
  using K = Decoded::Kind;
  const Decoded d = decode(node);
  switch (d.kind) {
    case K::Cell:
      return row_node(d.table, d.row);
    case K::Row:
      return table_node(d.table);
    case K::Table:
      return NodeId{0};
    case K::Root:
    case K::None:
      break;
  }
  return std::nullopt;
}

std::optional<Value> RelationalModel::property(NodeId node, std::string_view name) const {
  // A row's cell by its column's name, asked once per cell of a table written
  // out: the handle is decoded as `decode` does for a row, the table looked up once.
  const std::size_t table_part = node >> kTableShift;
  const std::size_t row_part = (node & kRowMask) >> kRowShift;
  if ((node & kColumnMask) != 0 || row_part == 0 || table_part == 0 || table_part > tables_.size()) {
    return std::nullopt;
  }
  const Table& t = tables_[table_part - 1];
  // The row part is one-based, so a value equal to the row count is the last row and still valid.
  if (row_part > t.cells.rows()) return std::nullopt;
  const std::vector<std::string>& cols = t.spec.columns;
  for (std::size_t c = 0; c < cols.size(); ++c) {
    if (cols[c].size() == name.size() && std::memcmp(cols[c].data(), name.data(), name.size()) == 0) {
      return cell(t, row_part - 1, c);
    }
  }
  return std::nullopt;
}

std::optional<Value> RelationalModel::default_value(NodeId node) const {
  const Decoded d = decode(node);
  if (d.kind != Decoded::Kind::Cell) return std::nullopt;
  return cell(tables_[d.table], d.row, d.column);
}

// Finds children by name with as little reading as possible. For a table that means trying a
// single row first and loading all rows only when that cannot settle the answer.
std::vector<NodeId> RelationalModel::children_named(NodeId node, std::string_view name) const {
  using K = Decoded::Kind;
  const Decoded d = decode(node);
  std::vector<NodeId> out;
  switch (d.kind) {
    case K::Root:
      if (auto t = table_named(name)) out.push_back(table_node(*t));
      break;
    case K::Table: {
      Table& t = table(d.table);
      if (keyed_readable(d.table) || named(t, name)) {
        const auto r = key_lookup(d.table, name, relational::key_value(name));
        // One row is the full answer before the table is loaded, or if no name repeats. In a
        // loaded table with repeated names the search goes on, to return all the rows that share
        // the name.
        if (r && (!t.listing || names_unique(t))) return {row_node(d.table, *r)};
        // Before a load, a lookup without a hit settles the matter and spares the full read.
        if (!r && !t.listing) return {};
      }
      const auto& listing = load_table(d.table);
      // Must follow the load, which can add rows and with them a repeated name. Unique names allow
      // one index lookup; otherwise the listing is scanned, since the index knows only the last
      // row of a name.
      if (names_unique(t)) {
        if (const auto r = named(t, name)) out.push_back(row_node(d.table, *r));
      } else {
        for (std::uint32_t r : listing) {
          if (row_name(t, r).view() == name) out.push_back(row_node(d.table, r));
        }
      }
      break;
    }
    case K::Row: {
      // A repeated column name is as many fields.
      const std::vector<std::string>& cols = tables_[d.table].spec.columns;
      const std::size_t n = std::min<std::size_t>(cols.size(), kColumnMask);
      for (std::size_t c = 0; c < n; ++c) {
        if (cols[c] == name) out.push_back(cell_node(d.table, d.row, c));
      }
      break;
    }
    case K::Cell:
    case K::None:
      break;
  }
  return out;
}

AdapterText RelationalModel::container_label(NodeId node) const {
  const Decoded d = decode(node);
  if (d.kind != Decoded::Kind::Row) return {};
  return AdapterText::lend(tables_[d.table].spec.name);
}

// Not all keys cost the same: "n-rows" loads the table in order to count its listing, while
// "n-loaded" and "loaded" report the present state. "loaded" is also true after a failed read,
// because that sets a listing too.
std::optional<Value> RelationalModel::metadata(NodeId node, std::string_view key) const {
  using K = Decoded::Kind;
  const Decoded d = decode(node);
  if (d.kind == K::Table) {
    const Table& t = tables_[d.table];
    if (key == "columns") {
      std::vector<Value> names;
      names.reserve(t.spec.columns.size());
      for (const auto& c : t.spec.columns) names.push_back(Value::of_text(c));
      return value::share_list(std::move(names));
    }
    if (key == "n-rows") return Value::of_int(static_cast<std::int64_t>(load_table(d.table).size()));
    if (key == "n-loaded") return Value::of_int(static_cast<std::int64_t>(t.cells.rows()));
    if (key == "loaded") return Value::of_bool(t.listing.has_value());
    return std::nullopt;
  }
  if (d.kind == K::Row) {
    const Table& t = tables_[d.table];
    if (key == "table") return Value::of_text(t.spec.name);
    if (key == "rowid") {
      if (const auto rowid = t.cells.rowid(d.row)) return Value::of_int(*rowid);
      // A row without a rowid is numbered by its place in the listing, from 1: the third listed
      // row gives 3. A stored row outside the listing gives none.
      const auto& listing = load_table(d.table);
      const auto at = listing.position_of(d.row);
      if (!at) return std::nullopt;
      return Value::of_int(static_cast<std::int64_t>(*at) + 1);
    }
  }
  return std::nullopt;
}

std::optional<adapter::RowColumns> RelationalModel::row_columns(NodeId node) const {
  const Decoded d = decode(node);
  if (d.kind != Decoded::Kind::Row) return std::nullopt;
  const Table& t = tables_[d.table];
  // A row's cells are its children only where every column has a node.
  if (t.cells.width() != t.spec.columns.size() || t.spec.columns.size() >= kColumnMask) return std::nullopt;
  return adapter::RowColumns{d.table, t.spec.columns};
}

// None means that there is no such row or column; a cell holding null comes back as a null value.
std::optional<Value> RelationalModel::row_cell(NodeId node, std::size_t column) const {
  const Decoded d = decode(node);
  if (d.kind != Decoded::Kind::Row) return std::nullopt;
  const Table& t = tables_[d.table];
  if (column >= t.spec.columns.size()) return std::nullopt;
  return cell(t, d.row, column);
}

// Lists each name once, at its first appearance, so a repeated column counts as one field here but
// as several children. On a table node this goes through children and so loads the rows.
std::vector<std::string> RelationalModel::field_names(NodeId node) const {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (NodeId child : children(node)) {
    if (AdapterText n = name_of(child); n && seen.emplace(n.view()).second) names.emplace_back(n.view());
  }
  return names;
}

// A row counts as contained once it is stored, whether or not it is listed.
bool RelationalModel::contains_node(NodeId node) const {
  return node == 0 || decode(node).kind != Decoded::Kind::None;
}

// Answers for a table or one of its rows; a cell gives none, although its id names a table as
// well.
std::optional<std::size_t> RelationalModel::table_of_node(NodeId node) const {
  const Decoded d = decode(node);
  if (d.kind == Decoded::Kind::Table || d.kind == Decoded::Kind::Row) return d.table;
  return std::nullopt;
}

}  // namespace vesko
