#include "vesko-sql/src/sql.hpp"

namespace vesko::sql {

std::expected<Translation, SqlError> translate(std::string_view) {
  return std::unexpected(SqlError{"not yet supported: translating sql"});
}

}  // namespace vesko::sql
