// Reading the servers' own catalogs back after a schema command.
#pragma once

#include <string>
#include <vector>

#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::schema::testing {

using Strings = std::vector<std::string>;

// Column 0 of every row ("" for NULL), or each row's cells joined by "|".
inline Strings texts(const catalog::TextRows& rows) {
  Strings out;
  for (const auto& r : rows.rows) {
    std::string line;
    // The separator goes before every cell but the first, so a one-column row stays bare text.
    // NULL and an empty string look the same in the result.
    for (size_t i = 0; i < r.size(); ++i) line += (i ? "|" : "") + catalog::text_at(r, i);
    out.push_back(line);
  }
  return out;
}

// The values in params are bound to the statement's ? marks, so hostile names need no quoting
// here.
inline Strings my(const test::MysqlScratch& db, const std::string& sql,
                  const std::vector<catalog::TextCell>& params = {}) {
  return texts(catalog::mysql_rows(db.profile(), db.name(), sql, params));
}
// Views and sequences are listed too, because MariaDB keeps them in the same catalog table.
inline Strings my_tables(const test::MysqlScratch& db) {
  return my(db,
            "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? ORDER BY "
            "TABLE_NAME",
            {db.name()});
}
inline Strings pg(const test::PgScratch& db, const std::string& sql,
                  const std::vector<catalog::TextCell>& params = {}) {
  return texts(catalog::pg_rows(db.profile(), db.name(), sql, params));
}
inline Strings pg_tables(const test::PgScratch& db, const std::string& schema = "public") {
  // The "C" collation sorts by bytes, so the order does not depend on the database's locale.
  return pg(db,
            "SELECT table_name FROM information_schema.tables WHERE table_schema = $1 ORDER BY "
            "table_name COLLATE \"C\"",
            {schema});
}
inline Strings lite(const test::SqliteScratch& db, const std::string& sql) {
  // Opens a new session for each call, so nothing set on one carries over to the next.
  const auto s = catalog::open_session(db.profile(), "");
  return texts(s->rows(sql));
}

}  // namespace quorsql::schema::testing
