// The entry points for CSV and TSV documents.
#include "exec/run/entry_impl.hpp"
#include "vesko-csv/src/csv_document.hpp"

namespace vesko::run {
VESKO_INSTANTIATE_ENTRY_POINTS(csv::CsvAdapter)
}
