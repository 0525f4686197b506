#pragma once
// The spreadsheet reader: a workbook file (xls, xlsx/xlsm, xlsb, ods) read
// into its sheets' cells. Cells come sparse, each at its row and column; the
// document builds each sheet's used range from them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::xlsx {

struct Cell {
  enum class Kind : std::uint8_t { Empty, Int, Float, Text, Bool, DateTime, DateTimeIso, DurationIso, Error };
  Kind kind = Kind::Empty;
  std::int64_t integer = 0;
  double number = 0;  // Float; DateTime: the serial day number in the 1900 date system
  bool truth = false;
  std::string text;   // Text, DateTimeIso, DurationIso, Error (its code)
};

struct PlacedCell {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  Cell cell;
};

struct Sheet {
  std::string name;
  // False when the sheet's cells could not be read (a chart sheet, a broken part).
  bool readable = true;
  std::vector<PlacedCell> cells;  // non-empty cells, any order
};

struct Workbook {
  std::vector<Sheet> sheets;  // in the workbook's order
};

enum class WorkbookKind : std::uint8_t { Xls, Xlsx, Xlsb, Ods };

// By the extension: xls, xla; xlsx, xlsm, xlam; xlsb; ods. Anything else
// (upper case included) tries every kind in turn.
std::expected<Workbook, std::string> read_workbook(const std::string& path);
std::expected<Workbook, std::string> read_workbook_as(const std::string& path, WorkbookKind kind);

// Serials of a workbook in the 1904 date system, moved to the 1900 system.
inline constexpr double kDays1904 = 1462.0;

// Whether a number format code shows a date, a time or a duration.
bool is_date_format(std::string_view code);
bool is_builtin_date_format(std::uint32_t id);

// "#DIV/0!" and the other codes, from the binary formats' error numbers.
std::string_view error_code_text(std::uint8_t code);

}  // namespace vesko::xlsx
