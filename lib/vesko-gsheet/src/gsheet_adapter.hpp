#pragma once
// A Google Sheets spreadsheet opened as a document of tables: every sheet is
// read at open (one request for the titles, one per sheet's values) into the
// core's table model (`adapter/relational_model.hpp`), a table per sheet
// named by its title, columns from its first row, rows named by their sheet
// row number. Nothing is asked afterwards.
//
// The API key and the access token are used during open only; every target
// or failure text shown has them masked. The spreadsheet id and the titles
// are percent-encoded into the request path, so neither can reach another
// API path.
//
// The package, file by file: this header; gsheet_adapter.cpp (the target,
// requests, header names and cells, the adapter). It calls the core,
// vesko-http and vesko-cypher (the one JSON-to-value reading of answers).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "adapter/model_adapter.hpp"
#include "adapter/relational_model.hpp"

namespace vesko::gsheet {

// What a target says, before the environment is consulted.
struct TargetParts {
  std::string id;
  std::optional<std::string> key;  // the first "key=" piece, possibly empty
};
std::optional<TargetParts> parse_target(std::string_view target);
// The target as shown in messages: user information and every "key=" value
// masked.
std::string shown_target(std::string_view target);
// A sheet's values answer (the "values" array, or any other element) as the
// table's columns and rows.
std::pair<std::vector<std::string>, std::vector<SourceRow>> read_sheet(simdjson::dom::element values);
// One cell of the API's unformatted values as a value.
Value cell_value(simdjson::dom::element cell);

class GsheetAdapter final : public ModelAdapter {
 public:
  static constexpr std::string_view type_name = "vesko_gsheet::GsheetAdapter";

  static std::expected<GsheetAdapter, GsheetError> open(std::string_view target);

 private:
  explicit GsheetAdapter(RelationalModel model) : ModelAdapter(std::move(model)) {}
};

}  // namespace vesko::gsheet
