#include "catalog/row_count.hpp"

#include "catalog/mssql_readers.hpp"
#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"

namespace quorsql::catalog {
namespace {

// A count cell that is not an integer would be a server fault; answering
// a made-up figure would hide it.
int64_t count_cell(const TextRows& rows) {
  if (rows.rows.empty())
    throw Error("no rows returned by a query that expected to return at least one row");
  const TextCell& c = cell_at(rows.rows[0], 0);
  if (!c) return 0;
  if (auto v = core::parse_integer<int64_t>(*c)) return *v;
  throw Error::format("error occurred while decoding column 0: not a 64-bit integer: {}", *c);
}

constexpr std::string_view kMysqlRowCount =
    "SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?";

}  // namespace

std::string exact_count_sql(DbType engine, const std::string& table) {
  return "SELECT COUNT(*) FROM " + engines::quote_ident(engine, table);
}

int64_t count_table_rows(connections::Session& session, const std::string& database,
                         const std::string& table) {
  switch (session.engine()) {
    case DbType::postgres:
      return count_cell(session.rows(exact_count_sql(DbType::postgres, table)));
    case DbType::sqlite:
      return count_cell(session.rows(exact_count_sql(DbType::sqlite, table)));
    default:
      // One reading on both roads: the same statement answers the same text.
      return count_cell(session.rows(kMysqlRowCount, {database, table}));
  }
}

int64_t count_table_rows(const Connection& conn, const std::string& database,
                         const std::string& table) {
  if (conn.db_type == DbType::mssql) return mssql_count_table_rows(conn, database, table);
  return count_table_rows(*open_session(conn, database), database, table);
}

}  // namespace quorsql::catalog
