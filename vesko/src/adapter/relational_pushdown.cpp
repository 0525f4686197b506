// Push-down over the table model: keyed reads in batches under a budget,
// per-column value indexes, and the engine's step operations.

#include <algorithm>
#include <charconv>

#include "adapter/relational_model.hpp"
#include "pattern/regex.hpp"
#include "value/index_key.hpp"

namespace vesko {

namespace {

// A filter the model applies itself: an equality with an integer or a text.
bool pushable(const StepFilter& f) {
  return f.kind == 0 && f.value != nullptr && (f.value->is_int() || f.value->is_text());
}

// Whether a text may be the text form of a number ("-7", "1e+20", "inf").
bool spells_number(std::string_view t) {
  if (t.starts_with('-')) t.remove_prefix(1);
  return (!t.empty() && t.front() >= '0' && t.front() <= '9') || t == "inf" || t == "nan";
}

// A cell's text form matched against a text no number is written as: its
// keyed read (by text form) finds every row that holds it, and may find more.
bool preselects(const StepFilter& f) {
  return f.kind == 6 && f.value != nullptr && f.value->is_text() && !spells_number(f.value->text());
}

// Whether a cell a keyed read returned answers the asked value's text: the
// same text, or the same number (a REAL 7.0, 5 for "+5", a text "1,234" for
// 1234), as the query's equality keys them.
bool answers(const Value& cell, std::string_view text, const std::string& cell_text) {
  if (cell_text == text) return true;
  if (!cell.is_int() && !cell.is_float() && !cell.is_text()) return false;
  const auto asked = value::index_key(Value::of_text(text));
  return asked && asked->starts_with("n:") && value::index_key(cell) == asked;
}

}  // namespace

bool RelationalModel::keyed_readable(std::size_t t) const {
  const Table& tb = tables_[t];
  return keyed_ && !tb.gave_up && !tb.listing;
}

void RelationalModel::give_up(std::size_t t) const {
  table(t).gave_up = true;
  load_table(t);
}

bool RelationalModel::keyed_read(std::size_t ti, std::optional<std::size_t> column,
                                 std::span<const Value> values) const {
  if (!keyed_readable(ti)) {
    load_table(ti);
    return false;
  }
  const std::size_t marker = column.value_or(kKeyMarker);
  std::vector<Value> wanted;
  std::vector<std::string> texts;
  {
    Table& t = table(ti);
    const auto fetched = t.fetched.find(marker);
    std::unordered_set<std::string> seen;
    for (const Value& v : values) {
      if (v.is_null()) continue;
      std::string text = relational::text_form(v);
      if (fetched != t.fetched.end() && fetched->second.contains(text)) continue;
      if (!column && named(t, text)) continue;
      if (!seen.insert(text).second) continue;
      wanted.push_back(v);
      texts.push_back(std::move(text));
    }
  }
  for (std::size_t start = 0; start < wanted.size(); start += relational::kBatchSize) {
    const std::size_t end = std::min(wanted.size(), start + relational::kBatchSize);
    if (++table(ti).keyed_reads > relational::kKeyedBudget) {
      give_up(ti);
      return false;
    }
    // No reference into the table's containers is held across the read.
    relational::ReadResult rows =
        keyed_(ti, table(ti).spec, column, std::span<const Value>(wanted.data() + start, end - start));
    if (!rows) {
      give_up(ti);
      return false;
    }
    auto taken = store_rows(ti, *rows, true, false);
    if (!taken) {
      give_up(ti);
      return false;
    }
    Table& t = table(ti);
    if (column) {
      // Each asked value indexes the answered rows whose cell has its text
      // (or its number, where the source matched across storage classes).
      std::sort(taken->begin(), taken->end());
      taken->erase(std::unique(taken->begin(), taken->end()), taken->end());
      std::unordered_map<std::string_view, std::size_t> asked;
      for (std::size_t i = start; i < end; ++i) asked.emplace(texts[i], i);
      std::vector<std::vector<std::uint32_t>> groups(end - start);
      for (std::uint32_t r : *taken) {
        const Value cell = this->cell(t, r, *column);
        if (cell.is_null()) continue;
        const std::string cell_text = relational::text_form(cell);
        if (const auto hit = asked.find(cell_text); hit != asked.end()) {
          groups[hit->second - start].push_back(r);
        } else if (cell.is_int() || cell.is_float() || cell.is_text()) {
          for (std::size_t i = start; i < end; ++i) {
            if (answers(cell, texts[i], cell_text)) groups[i - start].push_back(r);
          }
        }
      }
      auto& index = t.value_indexes[*column];
      for (std::size_t i = start; i < end; ++i) {
        if (groups[i - start].empty()) {
          index.erase(texts[i]);
        } else {
          index.insert_or_assign(texts[i], std::move(groups[i - start]));
        }
      }
    }
    auto& fetched = t.fetched[marker];
    for (std::size_t i = start; i < end; ++i) fetched.insert(texts[i]);
  }
  return true;
}

std::vector<std::uint32_t> RelationalModel::rows_where(std::size_t ti, std::size_t column, const Value& value) const {
  const bool covered = !is_complete(ti) && keyed_read(ti, column, std::span<const Value>(&value, 1));
  Table& t = table(ti);
  const std::string text = relational::text_form(value);
  if (!covered) {
    const auto& listing = load_table(ti);
    if (!t.value_indexes.contains(column)) {
      auto& index = t.value_indexes[column];
      for (std::uint32_t r : listing) {
        const Value cell = this->cell(t, r, column);
        if (!cell.is_null()) index[relational::text_form(cell)].push_back(r);
      }
    }
  }
  if (value.is_null()) return {};
  const auto index = t.value_indexes.find(column);
  if (index == t.value_indexes.end()) return {};
  const auto it = index->second.find(text);
  if (it == index->second.end()) return {};
  return it->second;
}

std::optional<std::size_t> RelationalModel::key_lookup(std::size_t ti, std::string_view name, const Value& key) const {
  if (const auto r = named(table(ti), name)) return *r;
  if (is_complete(ti)) {
    (void)load_table(ti);  // a table whose read failed says so again
    return std::nullopt;
  }
  keyed_read(ti, std::nullopt, std::span<const Value>(&key, 1));
  if (const auto r = named(table(ti), name)) return *r;
  return std::nullopt;
}

std::optional<NodeId> RelationalModel::find_row(std::string_view table_name, std::optional<std::string_view> column,
                                                const Value& value) const {
  const auto t = table_named(table_name);
  if (!t) return std::nullopt;
  if (column) {
    const auto c = column_named(*t, *column);
    if (!c) return std::nullopt;
    const auto rows = rows_where(*t, *c, value);
    if (rows.empty()) return std::nullopt;
    return row_node(*t, rows.front());
  }
  const auto r = key_lookup(*t, relational::text_form(value), value);
  if (!r) return std::nullopt;
  return row_node(*t, *r);
}

std::optional<Selection> RelationalModel::select_children(NodeId node, const StepRequest& request) const {
  const Decoded d = decode(node);
  if (d.kind == Decoded::Kind::Table && !request.name && !request.descendants) {
    // A complete table is filtered by the engine over its listing, with the
    // query's own equality (a REAL 7.0 equals the text 7 there).
    if (request.filters.size() != 1 || is_complete(d.table)) return std::nullopt;
    const StepFilter& f = request.filters[0];
    const bool exact = pushable(f);
    if (!exact && !preselects(f)) return std::nullopt;
    const auto c = f.name_test != nullptr ? column_matching(d.table, *f.name_test) : column_named(d.table, f.property);
    if (!c) return std::nullopt;
    const auto rows = rows_where(d.table, *c, *f.value);
    // A table the lookup read whole after all is filtered by the engine too.
    if (is_complete(d.table)) return std::nullopt;
    Selection out;
    out.nodes.reserve(rows.size());
    for (std::uint32_t r : rows) out.nodes.push_back(DepthPair{row_node(d.table, r), 1});
    // The text form's rows are found by the lookup; the engine decides them.
    out.applied = {exact};
    return out;
  }
  if (d.kind == Decoded::Kind::Row && !request.name && request.name_test != nullptr && !request.descendants) {
    // A row's cells by a regex on their columns' names (a column named in
    // any case): the columns it matches and any it cannot decide, which the
    // engine tests again.
    const Table& t = tables_[d.table];
    const std::size_t width = std::min({t.spec.columns.size(), std::size_t{kColumnMask}});
    Selection out;
    for (std::size_t c = 0; c < width; ++c) {
      // A name spelt out (in either case) is compared, never searched.
      const std::optional<bool> fixed = request.name_test->fixed_found(t.spec.columns[c]);
      if (fixed ? !*fixed : request.name_test->search(t.spec.columns[c]) == Regex::Outcome::NoMatch) continue;
      out.nodes.push_back(DepthPair{cell_node(d.table, d.row, c), 1});
    }
    out.applied.assign(request.filters.size(), false);
    return out;
  }
  if (!request.name || request.descendants) return std::nullopt;
  Selection out;
  for (NodeId n : children_named(node, *request.name)) out.nodes.push_back(DepthPair{n, 1});
  out.applied.assign(request.filters.size(), false);
  return out;
}

std::optional<std::vector<bool>> RelationalModel::select_path(std::span<const std::string> path,
                                                              const StepRequest& request) const {
  if (path.size() != 1) return std::nullopt;
  const auto t = table_named(path[0]);
  if (!t) return std::nullopt;
  std::vector<bool> mask(request.filters.size(), false);
  if (request.name || request.descendants) return mask;
  if (!mask.empty() && pushable(request.filters[0]) && column_named(*t, request.filters[0].property)) mask[0] = true;
  return mask;
}

std::optional<std::uint64_t> RelationalModel::count_children(NodeId node, const StepRequest& request) const {
  const Decoded d = decode(node);
  if (d.kind != Decoded::Kind::Table || request.name || request.descendants ||
      request.filters.size() > relational::kMaxCountConditions) {
    return std::nullopt;
  }
  if (request.filters.empty()) {
    if (!is_complete(d.table)) return std::nullopt;
    return load_table(d.table).size();
  }
  // Conditions are counted by the source, where it can count them exactly,
  // whether or not the table was read whole before: its index answers in
  // less than a pass over the rows held.
  if (!keyed_count_) return std::nullopt;
  auto conditions = conditions_of(d.table, request.filters);
  if (!conditions) return std::nullopt;
  return keyed_count_(d.table, tables_[d.table].spec, *conditions);
}

std::optional<Selection> RelationalModel::select_conditioned(NodeId node, const StepRequest& request) const {
  const Decoded d = decode(node);
  if (!keyed_select_ || d.kind != Decoded::Kind::Table || request.name || request.descendants ||
      (request.conditions.empty() && request.order == nullptr) ||
      request.conditions.size() > relational::kMaxCountConditions) {
    return std::nullopt;
  }
  auto conditions = conditions_of(d.table, request.conditions);
  if (!conditions) return std::nullopt;
  std::optional<relational::RowOrder> order;
  if (request.order != nullptr && request.order->limit <= relational::kMaxOrderLimit) {
    const StepOrder& o = *request.order;
    if (o.property.empty() && o.name_test == nullptr) {
      // Listing order: a table is listed by rowid.
      order = relational::RowOrder{0, true, o.descending, o.ties_descending, o.limit};
    } else {
      const auto c = o.name_test != nullptr ? column_matching(d.table, *o.name_test) : column_named(d.table, o.property);
      if (c) order = relational::RowOrder{*c, false, o.descending, o.ties_descending, o.limit};
    }
  }
  // Conditions alone that read the whole table anyway are the engine's,
  // and so are conditions alone over a table read whole: its rows are held,
  // and the source's would all be made again to find them among those.
  const bool complete = is_complete(d.table);
  if (!order && (conditions->empty() || complete)) return std::nullopt;
  const Table& before = tables_[d.table];
  const std::size_t held = before.cells.rows();
  // The columns to read with the rows: those the query reads of them, and
  // those later reads asked of rows found without them before.
  std::vector<bool> wanted = before.wanted_columns;
  if (request.reads_of == StepRequest::Reads::Whole) {
    wanted.assign(before.spec.columns.size(), true);
  } else if (request.reads_of == StepRequest::Reads::Named) {
    for (const std::string& name : request.reads) {
      const auto c = column_named(d.table, name);
      if (!c) continue;
      if (*c >= wanted.size()) wanted.resize(*c + 1, false);
      wanted[*c] = true;
    }
  }
  // Ordered rows are read whole unless the query says which columns it
  // reads and the rest can be fetched later by rowid.
  if (order && (request.reads_of != StepRequest::Reads::Named || !rowid_read_ || complete)) {
    wanted.assign(before.spec.columns.size(), true);
  }
  auto selected = keyed_select_(d.table, before.spec, *conditions, order ? &*order : nullptr, wanted);
  if (!selected) return std::nullopt;
  std::vector<SourceRow>* rows = &selected->rows;
  // Rows with columns unread are stored so only where those can be read later.
  std::optional<std::uint32_t> deferral;
  if (std::find(selected->unread.begin(), selected->unread.end(), true) != selected->unread.end()) {
    if (!rowid_read_ || complete) return std::nullopt;
    Table& t = table(d.table);
    t.deferred_columns.resize(std::max(t.deferred_columns.size(), selected->unread.size()), false);
    for (std::size_t c = 0; c < selected->unread.size(); ++c) {
      if (selected->unread[c]) t.deferred_columns[c] = true;
    }
    deferral = static_cast<std::uint32_t>(t.deferrals.size());
    t.deferrals.push_back(Deferral{std::move(selected->unread), {}});
  }
  std::vector<std::pair<std::int64_t, std::uint32_t>> by_rowid;
  by_rowid.reserve(rows->size());
  std::vector<std::int64_t> rowids;
  rowids.reserve(rows->size());
  for (const SourceRow& r : *rows) {
    if (!r.rowid) return std::nullopt;
    rowids.push_back(*r.rowid);
  }
  auto taken = store_rows(d.table, *rows, true, false, deferral);
  // A find whose rows were all held already keeps no deferral of its own.
  if (deferral && tables_[d.table].deferrals.back().rows.empty()) tables_[d.table].deferrals.pop_back();
  if (!taken) return std::nullopt;
  // A table read whole holds every row the source has: one it did not hold
  // means the file changed under it, and the engine answers from what it holds.
  if (complete && tables_[d.table].cells.rows() != held) return std::nullopt;
  for (std::size_t i = 0; i < taken->size(); ++i) by_rowid.emplace_back(rowids[i], (*taken)[i]);
  // In listing order: a table is listed, and read whole, by rowid.
  std::sort(by_rowid.begin(), by_rowid.end());
  by_rowid.erase(std::unique(by_rowid.begin(), by_rowid.end()), by_rowid.end());
  Selection out;
  out.nodes.reserve(by_rowid.size());
  for (const auto& [rowid, r] : by_rowid) out.nodes.push_back(DepthPair{row_node(d.table, r), 1});
  out.applied.assign(request.filters.size(), false);
  return out;
}

std::optional<std::vector<RelCondition>> RelationalModel::conditions_of(std::size_t t,
                                                                       std::span<const StepFilter> filters) const {
  struct {
    std::size_t table;
  } d{t};
  std::vector<RelCondition> conditions;
  conditions.reserve(filters.size());
  for (const StepFilter& f : filters) {
    if (f.kind == 14 || f.kind == 16) {
      // "any of the next", "all of the next": the source reads the
      // structure off the list.
      RelCondition either{0, Value::null(), f.kind};
      either.arity = f.arity;
      conditions.push_back(std::move(either));
      continue;
    }
    if (f.kind == 12 || f.kind == 13) {
      const auto c = f.name_test != nullptr ? column_matching(d.table, *f.name_test) : column_named(d.table, f.property);
      if (!c) return std::nullopt;
      conditions.push_back(RelCondition{*c, Value::null(), f.kind});
      continue;
    }
    if (f.value == nullptr || f.value->is_null()) return std::nullopt;
    if (f.kind == 0) {
      const auto c = column_named(d.table, f.property);
      if (!c) return std::nullopt;
      conditions.push_back(RelCondition{*c, *f.value});
      continue;
    }
    // The query's own order of a property against a number ("<" to ">="):
    // the source counts the numbers so ordered, and gives up where a text
    // might read as one.
    if (f.kind >= 2 && f.kind <= 5) {
      if (!f.value->is_int() && !f.value->is_float()) return std::nullopt;
      const auto c = column_named(d.table, f.property);
      if (!c) return std::nullopt;
      conditions.push_back(RelCondition{*c, *f.value, f.kind});
      continue;
    }
    // A SQL column's comparison reads a cell: a column that has the name,
    // or the one column the regex names.
    if (f.kind < 6 || (f.kind > 11 && f.kind != 15) || !f.value->is_text()) return std::nullopt;
    const auto c = f.name_test != nullptr ? column_matching(d.table, *f.name_test) : column_named(d.table, f.property);
    if (!c) return std::nullopt;
    RelCondition cond{*c, *f.value, f.kind};
    if (f.number != nullptr) cond.number = *f.number;
    cond.numbers = f.numbers;
    cond.text_affinity = f.text_affinity;
    conditions.push_back(std::move(cond));
  }
  return conditions;
}

Estimate RelationalModel::estimate(std::span<const std::string> path, const StepRequest& request) const {
  if (path.size() != 1 || request.descendants) return Estimate::unknown();
  const auto t = table_named(path[0]);
  if (!t) return Estimate::unknown();
  const bool complete = is_complete(*t);
  const TableSpec& spec = tables_[*t].spec;
  if (request.name) {
    Estimate e;
    e.known = true;
    std::optional<Estimate> planned;
    if (planner_ && spec.key_column) {
      const RelCondition cond{*spec.key_column, Value::of_text(*request.name)};
      if (auto p = (*planner_)(*t, spec, std::span<const RelCondition>(&cond, 1)); p && p->known) planned = *p;
    }
    if (planned && planned->bytes) e.bytes = Estimate::Range{0, planned->bytes->high};
    e.requests = complete ? 0u : 1u;
    e.nodes = {0, 1};
    e.confidence = Estimate::Confidence::Exact;
    e.latency = planned ? planned->latency : (complete ? Estimate::Latency::Memory : Estimate::Latency::Local);
    return e;
  }
  if (planner_) {
    std::vector<RelCondition> conds;
    std::string key;
    for (const StepFilter& f : request.filters) {
      // Orders are no column conditions; the planner sees equalities only.
      if (f.kind != 0 || f.value == nullptr) continue;
      const auto c = column_named(*t, f.property);
      if (!c) return Estimate::unknown();
      if (!key.empty()) key += "&";
      key += std::to_string(*c) + "=" + relational::text_form(*f.value);
      conds.push_back(RelCondition{*c, *f.value});
    }
    auto cache_key = std::make_pair(*t, key);
    if (auto hit = plan_cache_.find(cache_key); hit != plan_cache_.end()) return hit->second;
    auto answer = (*planner_)(*t, spec, conds);
    if (!answer || !answer->known) return Estimate::unknown();
    plan_cache_.emplace(std::move(cache_key), *answer);
    return *answer;
  }
  if (!complete) return Estimate::unknown();
  const std::uint64_t n = tables_[*t].listing->size();
  Estimate e;
  e.known = true;
  e.requests = 0;
  e.nodes = {request.filters.empty() ? n : 0, n};
  e.latency = Estimate::Latency::Memory;
  e.confidence = request.filters.empty() ? Estimate::Confidence::Exact : Estimate::Confidence::Bound;
  return e;
}

}  // namespace vesko
