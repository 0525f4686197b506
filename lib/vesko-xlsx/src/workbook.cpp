#include "vesko-xlsx/src/workbook.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/regular_file.hpp"
#include "vesko-xlsx/src/readers.hpp"

namespace vesko::xlsx {

bool is_builtin_date_format(std::uint32_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

bool is_date_format(std::string_view code) {
  // The first section decides; quoted text, escaped characters and bracketed
  // parts (colours, conditions, locales) say nothing, except the elapsed
  // time markers [h], [m], [s].
  bool date = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const auto close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) date = true;
      i = close;
    } else {
      switch (c) {
        case 'y': case 'Y': case 'm': case 'M': case 'd': case 'D':
        case 'h': case 'H': case 's': case 'S': case 'e':
          date = true;
          break;
        default:
          break;
      }
    }
  }
  // "General" holds letters that are no date parts.
  if (code.starts_with("General") || code.starts_with("general")) return false;
  return date;
}

std::string_view error_code_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#DATA!";
    default: return "#N/A";
  }
}

std::expected<Workbook, std::string> read_workbook_as(const std::string& path, WorkbookKind kind) {
  switch (kind) {
    case WorkbookKind::Xlsx:
      return read_xlsx(path);
    case WorkbookKind::Ods:
      return read_ods(path);
    case WorkbookKind::Xls:
      return read_xls(path);
    case WorkbookKind::Xlsb:
      return read_xlsb(path);
  }
  return std::unexpected("Cannot detect file format");
}

std::expected<Workbook, std::string> read_workbook(const std::string& path) {
  if (auto file = platform::RegularFile::open(path); !file) return std::unexpected(path + ": " + file.error().reason());
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  const std::string ext =
      (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? std::string() : path.substr(dot + 1);
  if (ext == "xls" || ext == "xla") return read_xls(path);
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return read_xlsx(path);
  if (ext == "xlsb") return read_xlsb(path);
  if (ext == "ods") return read_ods(path);
  for (WorkbookKind kind : {WorkbookKind::Xls, WorkbookKind::Xlsx, WorkbookKind::Xlsb, WorkbookKind::Ods}) {
    if (auto book = read_workbook_as(path, kind)) return book;
  }
  return std::unexpected("Cannot detect file format");
}

}  // namespace vesko::xlsx
