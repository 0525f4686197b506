// Pivot, melt, MTLD, join and skip-grams over a stream of values.

#include "stdlib/reshape.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <utility>

namespace vesko::stdlib {

namespace {

// More fields than this in a pivot's result are refused rather than built.
constexpr std::uint64_t kPivotCellBound = 100'000'000;

// A value's display text: a text value lends its own, any other is written
// into the scratch buffer, which the view then borrows.
std::string_view text_form(const Value& v, std::string& scratch) {
  if (v.is_text()) return v.text();
  scratch.clear();
  value::write_text(v, scratch);
  return scratch;
}

// Distinct texts in order of first appearance, numbered from 0: the texts
// laid end to end in one buffer, found through an open-addressing table of
// their numbers with each text's hash kept beside it.
class TextKeys {
 public:
  explicit TextKeys(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, kEmpty);
  }

  // The text's number, and whether it was new.
  std::pair<std::uint32_t, bool> intern(std::string_view text) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t slot = slots_[at];
      if (slot == kEmpty) break;
      if (keys_[slot].hash == hash && (*this)[slot] == text) return {slot, false};
    }
    const auto number = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(Key{hash, bytes_.size(), text.size()});
    bytes_.append(text);
    if (keys_.size() * 2 > slots_.size()) {
      grow();
    } else {
      place(number);
    }
    return {number, true};
  }
  std::string_view operator[](std::size_t i) const { return std::string_view(bytes_).substr(keys_[i].at, keys_[i].size); }
  std::size_t size() const { return keys_.size(); }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  struct Key {
    std::size_t hash;
    std::size_t at;
    std::size_t size;
  };

  void place(std::uint32_t number) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = keys_[number].hash & mask;
    while (slots_[at] != kEmpty) at = (at + 1) & mask;
    slots_[at] = number;
  }
  void grow() {
    slots_.assign(slots_.size() * 2, kEmpty);
    for (std::uint32_t i = 0; i < keys_.size(); ++i) place(i);
  }

  std::string bytes_;
  std::vector<Key> keys_;
  std::vector<std::uint32_t> slots_;
};

const Value* field_value(const Record& r, std::string_view name) {
  for (const Field& f : r) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

struct Cell {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  Value value;
};

// C(m, r), saturating at bound + 1.
std::uint64_t bounded_choose(std::uint64_t m, std::uint64_t r, std::uint64_t bound) {
  if (r > m) return 0;
  r = std::min(r, m - r);
  unsigned __int128 c = 1;
  for (std::uint64_t i = 1; i <= r; ++i) {
    c = c * (m - r + i) / i;  // exact: c is C(m - r + i, i)
    if (c > bound) return bound + 1;
  }
  return static_cast<std::uint64_t>(c);
}

// The number of MTLD factors of one pass over the tokens, given as type
// numbers below `types`. A type belongs to the current segment when its stamp
// is the segment's number, so closing a segment costs nothing, however many
// types the segments before it held.
template <class It>
double mtld_factors(It first, It last, std::size_t types, double threshold) {
  std::vector<std::uint32_t> stamp(types, 0);
  std::uint32_t segment = 1;
  double factors = 0;
  std::size_t count = 0;
  std::size_t seen = 0;
  double ratio = 1;
  for (; first != last; ++first) {
    if (stamp[*first] != segment) {
      stamp[*first] = segment;
      ++seen;
    }
    ++count;
    ratio = static_cast<double>(seen) / static_cast<double>(count);
    if (ratio <= threshold) {
      factors += 1;
      ++segment;
      count = 0;
      seen = 0;
      ratio = 1;
    }
  }
  if (count > 0) factors += (1 - ratio) / (1 - threshold);
  return factors;
}

}  // namespace

namespace {

// The refusal of the first cell, in stream order, whose row and column an
// earlier cell already holds; none when every cell has its own.
std::optional<std::string> first_repeat(const std::vector<Cell>& cells, const TextKeys& rows, const TextKeys& columns) {
  std::unordered_map<std::uint64_t, std::uint32_t> held;
  held.reserve(cells.size());
  for (std::uint32_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    const auto [at, fresh] = held.try_emplace((static_cast<std::uint64_t>(c.row) << 32) | c.column, i);
    if (fresh) continue;
    return "pivot: two values for row '" + std::string(rows[c.row]) + "', column '" + std::string(columns[c.column]) +
           "' (" + value::display_text(cells[at->second].value) + " and " + value::display_text(c.value) +
           "); aggregate before the pivot";
  }
  return std::nullopt;
}

}  // namespace

Reshaped pivot(std::span<const std::string> names, std::vector<Value> stream) {
  if (!names.empty() && names.size() != 3) {
    return std::unexpected(std::string(
        "pivot takes the row, column and value fields (pivot(row; column; value)), or no operand to read the first "
        "three fields by position"));
  }
  const bool by_name = !names.empty();
  TextKeys row_keys(stream.size());
  TextKeys column_keys(64);
  std::vector<Value> row_values;
  std::vector<Cell> cells;
  cells.reserve(stream.size());
  std::optional<std::string> row_name;
  std::string scratch;
  // A refusal met at one record gives way to a repeated cell before it.
  const auto refuse = [&](std::string message) -> Reshaped {
    if (std::optional<std::string> repeat = first_repeat(cells, row_keys, column_keys)) message = std::move(*repeat);
    return std::unexpected(std::move(message));
  };
  for (std::size_t k = 0; k < stream.size(); ++k) {
    const Value& v = stream[k];
    if (!v.is_record()) {
      return refuse("pivot: value " + std::to_string(k + 1) + " is " + value::kind_phrase(v) + ", not a record");
    }
    const Record& r = v.record();
    const Value* fields[3] = {};
    if (by_name) {
      for (std::size_t f = 0; f < 3; ++f) {
        fields[f] = field_value(r, names[f]);
        if (fields[f] == nullptr) {
          return refuse("pivot: record " + std::to_string(k + 1) + " has no field '" + names[f] + "'");
        }
      }
    } else {
      if (r.size() < 3) {
        return refuse("pivot: record " + std::to_string(k + 1) + " has " + std::to_string(r.size()) +
                      " field(s); three are needed (row, column, value)");
      }
      for (std::size_t f = 0; f < 3; ++f) fields[f] = &r[f].value;
    }
    if (!row_name) row_name = by_name ? names[0] : r[0].name;
    const auto [row, new_row] = row_keys.intern(text_form(*fields[0], scratch));
    if (new_row) row_values.push_back(*fields[0]);
    const std::uint32_t column = column_keys.intern(text_form(*fields[1], scratch)).first;
    cells.push_back(Cell{row, column, *fields[2]});
  }
  // Every row gets every column: sparse keys (each row its own column) would
  // ask for rows times columns fields, so that product is bounded first.
  const std::size_t width = column_keys.size();
  if (static_cast<unsigned __int128>(row_values.size()) * (width + 1) > kPivotCellBound) {
    return refuse("pivot: " + std::to_string(row_values.size()) + " rows and " + std::to_string(width) +
                  " columns make more than " + std::to_string(kPivotCellBound) + " cells; narrow the stream first");
  }
  // Each cell placed by its row and column into one flat grid of cell
  // numbers; a place already taken is a repeated cell.
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::vector<std::uint32_t> grid(row_values.size() * width, kNone);
  for (std::uint32_t i = 0; i < cells.size(); ++i) {
    std::uint32_t& place = grid[static_cast<std::size_t>(cells[i].row) * width + cells[i].column];
    if (place != kNone) return refuse(std::string());
    place = i;
  }
  std::vector<std::string> column_names;
  column_names.reserve(width);
  for (std::size_t j = 0; j < width; ++j) column_names.emplace_back(column_keys[j]);
  const std::string first_name = row_name ? *row_name : std::string("row");
  std::vector<Value> out;
  out.reserve(row_values.size());
  for (std::size_t i = 0; i < row_values.size(); ++i) {
    Record rec;
    rec.reserve(width + 1);
    rec.push_back(Field{first_name, std::move(row_values[i])});
    const std::uint32_t* places = grid.data() + i * width;
    for (std::size_t j = 0; j < width; ++j) {
      rec.push_back(Field{column_names[j], places[j] != kNone ? std::move(cells[places[j]].value) : Value::null()});
    }
    out.push_back(Value::of_record(std::move(rec)));
  }
  return out;
}

std::optional<std::string> melt_clash(const MeltNames& names) {
  if (names.name == names.value) {
    return "melt: the melted fields' names and values would both be the field '" + names.name +
           "': give them apart with --name=… or --value=…";
  }
  for (const std::string& id : names.ids) {
    if (id == names.name) {
      return "melt: the id field '" + id + "' is also the field of the melted names: call that one otherwise with --name=…";
    }
    if (id == names.value) {
      return "melt: the id field '" + id + "' is also the field of the melted values: call that one otherwise with --value=…";
    }
  }
  return std::nullopt;
}

Reshaped melt(const MeltNames& names, std::vector<Value> stream) {
  if (auto clash = melt_clash(names)) return std::unexpected(std::move(*clash));
  std::size_t produced = 0;
  for (std::size_t k = 0; k < stream.size(); ++k) {
    if (!stream[k].is_record()) {
      return std::unexpected("melt: value " + std::to_string(k + 1) + " is " + value::kind_phrase(stream[k]) +
                             ", not a record");
    }
    produced += stream[k].record().size();
  }
  const auto is_id = [&names](std::string_view name) {
    return std::find(names.ids.begin(), names.ids.end(), name) != names.ids.end();
  };
  std::vector<Value> out;
  out.reserve(produced);
  std::vector<const Value*> ids(names.ids.size());
  for (const Value& v : stream) {
    const Record& r = v.record();
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = field_value(r, names.ids[i]);
    for (const Field& f : r) {
      if (is_id(f.name)) continue;
      Record rec;
      rec.reserve(ids.size() + 2);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        rec.push_back(Field{names.ids[i], ids[i] != nullptr ? *ids[i] : Value::null()});
      }
      rec.push_back(Field{names.name, Value::of_text(f.name)});
      rec.push_back(Field{names.value, f.value});
      out.push_back(Value::of_record(std::move(rec)));
    }
  }
  return out;
}

void write_melt_line(const MeltNames& names, std::span<const Value* const> ids, std::string_view name,
                     const Value& value, std::string& out) {
  const auto flat = [](const Value& v) {
    return v.is_null() || v.is_bool() || v.is_int() || v.is_float() || v.is_text();
  };
  bool scalars = flat(value);
  for (const Value* id : ids) scalars = scalars && (id == nullptr || flat(*id));
  if (!scalars) {
    // A nested value is written by the one JSON writer, as the record's line is.
    Record rec;
    rec.reserve(ids.size() + 2);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      rec.push_back(Field{names.ids[i], ids[i] != nullptr ? *ids[i] : Value::null()});
    }
    rec.push_back(Field{names.name, Value::of_text(name)});
    rec.push_back(Field{names.value, value});
    value::write_json(Value::of_record(std::move(rec)), out);
    return;
  }
  static const Value null = Value::null();
  out.push_back('{');
  for (std::size_t i = 0; i < ids.size(); ++i) {
    value::append_json_quoted(names.ids[i], out);
    out += ": ";
    value::write_json(ids[i] != nullptr ? *ids[i] : null, out);
    out += ", ";
  }
  value::append_json_quoted(names.name, out);
  out += ": ";
  value::append_json_quoted(name, out);
  out += ", ";
  value::append_json_quoted(names.value, out);
  out += ": ";
  value::write_json(value, out);
  out.push_back('}');
}

Value mtld(std::span<const Value> stream, double threshold) {
  if (stream.empty()) return Value::null();
  // Each token becomes its type's number once; the passes then count types
  // in a dense array.
  TextKeys types(stream.size());
  std::vector<std::uint32_t> tokens;
  tokens.reserve(stream.size());
  std::string scratch;
  for (const Value& v : stream) tokens.push_back(types.intern(text_form(v, scratch)).first);
  const double n = static_cast<double>(tokens.size());
  const double forward = n / mtld_factors(tokens.begin(), tokens.end(), types.size(), threshold);
  const double backward = n / mtld_factors(tokens.rbegin(), tokens.rend(), types.size(), threshold);
  if (!std::isfinite(forward) || !std::isfinite(backward) || forward < 0 || backward < 0) return Value::null();
  return Value::of_float((forward + backward) / 2);
}

std::string join_texts(std::span<const Value> stream, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (i > 0) out.append(separator);
    value::write_text(stream[i], out);
  }
  return out;
}

std::uint64_t skipgram_count(std::size_t length, std::size_t n, std::size_t k, std::uint64_t bound) {
  if (n == 0 || n > length) return 0;
  // A start s chooses its other n - 1 positions among the next
  // min(n - 1 + k, length - 1 - s): the same count for every start but the
  // last few, which are counted one by one.
  const std::uint64_t reach = static_cast<std::uint64_t>(n - 1) + std::min<std::uint64_t>(k, length);
  const std::uint64_t full = bounded_choose(reach, n - 1, bound);
  const std::uint64_t full_starts = length > reach ? length - reach : 0;
  if (full_starts != 0 && full > bound / full_starts) return bound + 1;
  std::uint64_t total = full_starts * full;
  for (std::uint64_t s = full_starts; s + n <= length; ++s) {
    total += bounded_choose(length - 1 - s, n - 1, bound);
    if (total > bound) return bound + 1;
  }
  return total;
}

std::vector<Value> skipgrams(std::span<const Value> stream, std::size_t n, std::size_t k) {
  std::vector<Value> out;
  const std::size_t length = stream.size();
  if (n == 0 || n > length) return out;
  std::vector<std::size_t> at(n);
  const auto emit = [&] {
    std::vector<Value> gram;
    gram.reserve(n);
    for (std::size_t p : at) gram.push_back(stream[p]);
    out.push_back(value::share_list(std::move(gram)));
  };
  for (std::size_t s = 0; s + n <= length; ++s) {
    for (std::size_t i = 0; i < n; ++i) at[i] = s + i;
    while (true) {
      emit();
      // Advance the rightmost position that still has a skip and room for
      // the positions after it; those restart right behind it.
      std::size_t i = n - 1;
      while (i > 0) {
        const std::size_t next = at[i] + 1;
        if (next - s - i <= k && next + (n - 1 - i) < length) break;
        --i;
      }
      if (i == 0) break;
      ++at[i];
      for (std::size_t j = i + 1; j < n; ++j) at[j] = at[j - 1] + 1;
    }
  }
  return out;
}

}  // namespace vesko::stdlib
