/*
 * Builds bind placeholders: number 3 becomes "$3" or "@P3" where markers are numbered, and plain
 * "?" where position alone counts.
 */
#include "catalog/engine.hpp"

#include <fmt/core.h>

#include "engines/quote.hpp"

namespace quorsql::catalog {

std::string placeholder_for(uint64_t number, DbType engine) {
  switch (engine) {
    case DbType::postgres:
      return fmt::format("${}", number);
    case DbType::mssql:
      return fmt::format("@P{}", number);
    default:
      return "?";
  }
}

}  // namespace quorsql::catalog
