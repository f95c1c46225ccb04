#include "schema/renames.hpp"

#include <fmt/core.h>

#include "connections/mysql/mysql_session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/quote.hpp"
#include "grid/key_sql.hpp"
#include "query/query_run.hpp"
#include "schema/sessions.hpp"

namespace quorsql::schema {

void rename_table(const records::Connection& conn, const std::string& database,
                  const std::string& old_name, const std::string& new_name) {
  switch (conn.db_type) {
    case DbType::postgres: {
      const auto s = connections::Session::open(conn, database);
      const std::string schema = pg_current_schema(*s);
      s->execute("ALTER TABLE " + pg_name(schema, old_name) + " RENAME TO " +
                 engines::quote_ident(DbType::postgres, new_name));
      return;
    }
    case DbType::sqlite:
      return query::execute_any_engine(
          conn, database,
          "ALTER TABLE " + engines::quote_ident(DbType::sqlite, old_name) + " RENAME TO " +
              engines::quote_ident(DbType::sqlite, new_name));
    case DbType::mssql:
      // Bracketed, so sp_rename finds exactly this table even when its name
      // holds a dot or a bracket; the new name is taken as it stands.
      return mssql_run(conn, database,
                       {fmt::format("EXEC sp_rename N'{}', N'{}'",
                                    engines::mssql::mssql_quote_name_literal(old_name),
                                    core::doubled(new_name, '\''))});
    default:
      query::mysql_exec(conn, database,
                        "RENAME TABLE " + mysql_name(database, old_name) + " TO " +
                            mysql_name(database, new_name));
  }
}

void alter_database_charset(const records::Connection& conn, const std::string& database,
                            const std::string& charset, const std::string& collation) {
  if (!records::is_mysql_family(conn.db_type))
    throw Error(
        "Changing the character set of an existing database is only supported on MySQL/MariaDB.");
  // Cleaned one after the other: when both are bad, the character set is named.
  const std::string cs = grid::sanitize_charset_name(charset);
  const std::string co = grid::sanitize_charset_name(collation);
  const std::string sql = fmt::format("ALTER DATABASE {} CHARACTER SET {} COLLATE {}",
                                      engines::quote_ident(DbType::mysql, database), cs, co);
  query::mysql_exec(conn, "", sql);
}

void convert_table_charset(const records::Connection& conn, const std::string& database,
                           const std::string& table, const std::string& charset,
                           const std::string& collation) {
  if (!records::is_mysql_family(conn.db_type))
    throw Error("Converting table character sets is only supported on MySQL/MariaDB.");
  const std::string cs = grid::sanitize_charset_name(charset);
  const std::string co = grid::sanitize_charset_name(collation);
  const std::string sql = fmt::format("ALTER TABLE {} CONVERT TO CHARACTER SET {} COLLATE {}",
                                      mysql_name(database, table), cs, co);
  // A connection of its own, closed afterwards, so the checks switched off
  // here never reach another command; over the tunnel one batch.
  connections::MysqlSession::dedicated(conn, database, {})
      .batch_checked({"SET SESSION foreign_key_checks = 0", sql});
}

}  // namespace quorsql::schema
