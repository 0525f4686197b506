// The entry points for JSON values (also JSON Lines, YAML and TOML) documents.
#include "exec/run/entry_impl.hpp"
#include "vesko-json/src/json_adapter.hpp"

namespace vesko::run {
VESKO_INSTANTIATE_ENTRY_POINTS(json::JsonAdapter)
}
