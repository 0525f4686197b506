#pragma once
// Quoted runs ("a""b" is one run holding a double quote) and the splitters
// that respect them; a section table's shape (row bounds, unique keys,
// column references) read from a header's further words.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesko::tesk {

// The one scanner of quoted runs: the position of the first `c` at or after
// `from` that lies outside quoted runs, or npos; `from` must itself lie
// outside quoted runs (0, or just after a separator found here).
std::size_t find_outside_quotes(std::string_view text, char c, std::size_t from = 0);
// Whether every quoted run of the text is closed.
bool quotes_closed(std::string_view text);
// A quoted name ("a""b") without its quotes, doubled quotes made single.
std::string unquote(std::string_view quoted);

std::vector<std::string_view> split_words(std::string_view text);
std::vector<std::string_view> split_outside_quotes(std::string_view text, char delimiter);

struct UniqueKey {
  std::vector<std::string> columns;
  friend bool operator==(const UniqueKey&, const UniqueKey&) = default;
};
struct ColumnReference {
  std::string column;
  std::string target_path;
  std::string target_field;
  friend bool operator==(const ColumnReference&, const ColumnReference&) = default;
};
using TableEntry = std::variant<UniqueKey, ColumnReference>;

struct TableSpec {
  std::optional<std::uint64_t> min;
  std::optional<std::uint64_t> max;
  std::vector<std::vector<TableEntry>> groups;
  friend bool operator==(const TableSpec&, const TableSpec&) = default;
};

std::optional<TableSpec> read_table_spec(const std::vector<std::string_view>& words);

}  // namespace vesko::tesk
