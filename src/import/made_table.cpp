#include "import/made_table.hpp"

#include <iostream>

#include <fmt/core.h>

#include "core/error.hpp"
#include "engines/create_table_sql.hpp"
#include "query/catalog_epoch.hpp"
#include "schema/creates.hpp"
#include "schema/drops.hpp"

namespace quorsql::import {
namespace {

using records::DbType;

bool has_definitions(const ImportRowsRequest& r) {
  return r.new_columns && !r.new_columns->empty();
}

// Whether a failed CREATE failed because the name is taken: the server's
// own code where it has one; SQLite says so only in words, so its
// catalog is asked, after the statement, for any object of that name.
bool name_taken(connections::Session& s, const ImportRowsRequest& r, const Error& e) {
  switch (s.engine()) {
    case DbType::postgres:
      // 23505: the same name made by another session while this CREATE
      // waited for it.
      return is_postgres_state(e, "42P07") || is_postgres_state(e, "23505");
    case DbType::sqlite:
      return !s.rows("SELECT 1 FROM sqlite_master WHERE name = ? COLLATE NOCASE", {r.table})
                  .rows.empty();
    default:
      return is_mysql_error(e, 1050);
  }
}

}  // namespace

std::string text_table_sql(DbType engine, std::string table,
                           const std::vector<std::string>& columns) {
  const bool family = records::is_mysql_family(engine);
  engines::TableDefinition t;
  t.name = std::move(table);
  for (const auto& c : columns) {
    engines::ColumnDefinition& d = t.columns.emplace_back();
    d.name = c;
    d.type = family ? "LONGTEXT" : "TEXT";
  }
  if (family) t.charset = "utf8mb4";
  return engines::create_table_sql(engine, t);
}

std::string made_table_sql(const ImportRowsRequest& r, const std::string& home,
                           const std::string& qualified) {
  const DbType e = r.conn.db_type;
  if (!has_definitions(r)) return text_table_sql(e, qualified, r.columns);
  switch (e) {
    case DbType::postgres:
      return schema::pg_create_table_sql(home, r.table, *r.new_columns);
    case DbType::sqlite:
      return schema::sqlite_create_table_sql(r.table, *r.new_columns);
    default:
      return schema::mysql_create_table_sql(home, r.table, *r.new_columns, std::nullopt,
                                            std::nullopt);
  }
}

void make_table(connections::Session& s, const ImportRowsRequest& r, const std::string& home,
                const std::string& qualified) {
  // A table made here moves the catalog on, as the user's SQL does, also
  // when its statement failed half way.
  struct Noted {
    ~Noted() { query::note_catalog_change(); }
  } noted;
  try {
    s.execute(made_table_sql(r, home, qualified));
  } catch (const Error& e) {
    if (!name_taken(s, r, e)) throw;
    const DbType engine = s.engine();
    throw Error::format(
        "Nothing was imported: a table, view or other object named {} is already in {}, and the "
        "import makes a new table. Choose another name, or import into the existing table.",
        r.table,
        engine == DbType::sqlite     ? std::string("the database file")
        : engine == DbType::postgres ? "schema " + home
                                     : "database " + home);
  }
}

std::string remove_made_table(connections::Session& s, const ImportRowsRequest& r, bool& removed) {
  removed = false;
  try {
    schema::drop_tables(s, r.database, {r.table});
    removed = true;
    return fmt::format("the table {} that the import created was removed", r.table);
  } catch (const Error& e) {
    std::cerr << "[import] the table " << r.table << " of " << r.database
              << " that an import created could not be removed: " << e.text() << "\n";
    return fmt::format("the table {} that the import created could not be removed ({})", r.table,
                       e.text());
  }
}

}  // namespace quorsql::import
