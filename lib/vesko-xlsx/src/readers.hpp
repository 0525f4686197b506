#pragma once
// One reader per workbook kind; each answers the workbook or its message.

#include <expected>
#include <string>

#include "vesko-xlsx/src/workbook.hpp"

namespace vesko::xlsx {

std::expected<Workbook, std::string> read_xlsx(const std::string& path);
std::expected<Workbook, std::string> read_ods(const std::string& path);

}  // namespace vesko::xlsx

namespace vesko::xlsx {

// The binary formats: BIFF8 in an OLE2 compound file, and BIFF12 records in ZIP.
std::expected<Workbook, std::string> read_xls(const std::string& path);
std::expected<Workbook, std::string> read_xlsb(const std::string& path);

}  // namespace vesko::xlsx
