#include "catalog/engine.hpp"

#include <fmt/format.h>

namespace quorsql::catalog {

std::string quote_name(DbType engine, std::string_view name) {
  char open = '"', close = '"';
  if (is_mysql_family(engine)) {
    open = close = '`';
  } else if (engine == DbType::mssql) {
    open = '[';
    close = ']';
  }
  std::string out;
  out.reserve(name.size() + 2);
  out += open;
  for (char c : name) {
    out += c;
    if (c == close) out += close;
  }
  out += close;
  return out;
}

std::string placeholder_for(uint64_t number, DbType engine) {
  switch (engine) {
    case DbType::postgres: return fmt::format("${}", number);
    case DbType::mssql: return fmt::format("@P{}", number);
    default: return "?";
  }
}

}  // namespace quorsql::catalog
