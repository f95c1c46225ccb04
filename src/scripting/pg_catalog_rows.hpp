// The cells of a catalog query's row as the PostgreSQL scripts read them: a
// row shorter than the query's columns means the query and its reader
// disagree, which is our fault, not the server's. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "engines/postgres/pg_connection.hpp"

namespace quorsql::scripting::pg_rows {

// Cell `i` as text, "" for NULL.
inline std::string text(const engines::postgres::Row& row, size_t i) {
  if (i >= row.size()) throw Error("unexpected catalog row shape");
  return std::string(row.value(i).value_or(""));
}

// Cell `i`, none for NULL.
inline std::optional<std::string> opt(const engines::postgres::Row& row, size_t i) {
  if (i >= row.size()) throw Error("unexpected catalog row shape");
  const auto v = row.value(i);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

}  // namespace quorsql::scripting::pg_rows
