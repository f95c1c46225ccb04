#include "schema/creates.hpp"

#include <unicode/uchar.h>

#include "connections/mysql_session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/quote.hpp"
#include "query/query_run.hpp"
#include "schema/sessions.hpp"

namespace quorsql::schema {
namespace {

bool has_default(const std::optional<std::string>& d) { return d && !d->empty(); }

std::string default_clause(const std::optional<std::string>& d) {
  return has_default(d) ? " DEFAULT " + *d : std::string();
}

}  // namespace

std::string charset_word(std::string_view text, bool hyphen) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const core::Utf8Char c = core::decode_utf8(text, i);
    const size_t len = c.length == 0 ? 1 : c.length;
    if (c.length != 0 &&
        (u_isalnum(static_cast<UChar32>(c.code_point)) || c.code_point == '_' ||
         (hyphen && c.code_point == '-')))
      out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string mysql_create_table_sql(std::string_view database, std::string_view table,
                                   const Columns& columns,
                                   const std::optional<std::string>& engine,
                                   const std::optional<std::string>& charset) {
  std::vector<std::string> clauses, keys, uniques;
  for (const auto& c : columns) {
    const std::string name = engines::quote_ident(DbType::mysql, c.name);
    clauses.push_back(name + " " + c.col_type + (c.auto_increment ? " AUTO_INCREMENT" : "") +
                      (c.nullable ? " NULL" : " NOT NULL") + default_clause(c.default_value));
    if (c.primary_key)
      keys.push_back(name);
    else if (c.unique)
      uniques.push_back(name);
  }
  if (!keys.empty()) clauses.push_back("PRIMARY KEY (" + core::join(keys, ", ") + ")");
  for (const auto& u : uniques) clauses.push_back("UNIQUE KEY (" + u + ")");
  std::string sql = "CREATE TABLE " + mysql_name(database, table) + " (" +
                    core::join(clauses, ", ") + ")";
  const std::string e = engine ? charset_word(*engine) : "InnoDB";
  const std::string cs = charset ? charset_word(*charset) : "utf8mb4";
  if (!e.empty()) sql += " ENGINE=" + e;
  if (!cs.empty()) sql += " DEFAULT CHARSET=" + cs;
  return sql;
}

std::string pg_create_table_sql(std::string_view schema, std::string_view table,
                                const Columns& columns) {
  std::vector<std::string> clauses, keys, uniques;
  for (const auto& c : columns) {
    const std::string name = engines::quote_ident(DbType::postgres, c.name);
    std::string type = c.col_type;
    if (c.auto_increment)
      type = core::ascii_upper(c.col_type).find("BIGINT") != std::string::npos ? "BIGSERIAL"
                                                                               : "SERIAL";
    clauses.push_back(name + " " + type + (c.nullable ? "" : " NOT NULL") +
                      default_clause(c.default_value));
    if (c.primary_key)
      keys.push_back(name);
    else if (c.unique)
      uniques.push_back(name);
  }
  if (!keys.empty()) clauses.push_back("PRIMARY KEY (" + core::join(keys, ", ") + ")");
  for (const auto& u : uniques) clauses.push_back("UNIQUE (" + u + ")");
  return "CREATE TABLE " + pg_name(schema, table) + " (" + core::join(clauses, ", ") + ")";
}

std::string sqlite_create_table_sql(std::string_view table, const Columns& columns) {
  size_t key_count = 0;
  for (const auto& c : columns) key_count += c.primary_key ? 1 : 0;
  std::vector<std::string> clauses, keys;
  for (const auto& c : columns) {
    const std::string name = engines::quote_ident(DbType::sqlite, c.name);
    std::string clause = name + " " + c.col_type;
    if (c.primary_key && key_count == 1) {
      clause += " PRIMARY KEY";
      if (c.auto_increment) clause += " AUTOINCREMENT";
    }
    if (c.primary_key) keys.push_back(name);
    if (c.unique && !c.primary_key) clause += " UNIQUE";
    if (!c.nullable && !c.primary_key) clause += " NOT NULL";
    clauses.push_back(clause + default_clause(c.default_value));
  }
  if (key_count > 1) clauses.push_back("PRIMARY KEY (" + core::join(keys, ", ") + ")");
  return "CREATE TABLE " + engines::quote_ident(DbType::sqlite, table) + " (" +
         core::join(clauses, ", ") + ")";
}

std::string mssql_create_table_sql(std::string_view table, const Columns& columns) {
  std::vector<std::string> clauses, keys, uniques;
  for (const auto& c : columns) {
    const std::string name = engines::quote_ident(records::DbType::mssql, c.name);
    clauses.push_back(name + " " + c.col_type + (c.auto_increment ? " IDENTITY(1,1)" : "") +
                      (c.nullable ? " NULL" : " NOT NULL") + default_clause(c.default_value));
    if (c.primary_key)
      keys.push_back(name);
    else if (c.unique)
      uniques.push_back(name);
  }
  if (!keys.empty()) clauses.push_back("PRIMARY KEY (" + core::join(keys, ", ") + ")");
  for (const auto& u : uniques) clauses.push_back("UNIQUE (" + u + ")");
  return "CREATE TABLE " + engines::mssql::mssql_quote_name(table) + " (" +
         core::join(clauses, ", ") + ")";
}

std::string create_table(const records::Connection& conn, const std::string& database,
                         const std::string& table, const Columns& columns,
                         const std::optional<std::string>& engine,
                         const std::optional<std::string>& charset) {
  if (columns.empty()) throw Error("Tabela mora imati barem jednu kolonu");
  switch (conn.db_type) {
    case DbType::postgres: {
      PgSession s(conn, database);
      const std::string sql = pg_create_table_sql(s.schema(), table, columns);
      s.execute(sql);
      return sql;
    }
    case DbType::sqlite: {
      const std::string sql = sqlite_create_table_sql(table, columns);
      query::execute_any_engine(conn, database, sql);
      return sql;
    }
    case DbType::mssql: {
      const std::string sql = mssql_create_table_sql(table, columns);
      mssql_run(conn, database, {sql});
      return sql;
    }
    default: {
      const std::string sql = mysql_create_table_sql(database, table, columns, engine, charset);
      query::mysql_exec(conn, "", sql);
      return sql;
    }
  }
}

void create_view(const records::Connection& conn, const std::string& database,
                 const std::string& ddl) {
  if (!records::is_mysql_family(conn.db_type)) return query::execute_any_engine(conn, database, ddl);
  // The view's text is the user's, its names resolved in `database`.
  connections::MysqlSession s(conn, database);
  s.reset_on_return();
  std::vector<std::string> statements;
  if (!database.empty()) statements.push_back("USE " + engines::quote_ident(DbType::mysql, database));
  statements.push_back(ddl);
  s.batch_checked(statements);
}

std::string mysql_create_database_sql(std::string_view name,
                                      const std::optional<std::string>& charset,
                                      const std::optional<std::string>& collation) {
  std::string sql = "CREATE DATABASE " + engines::quote_ident(DbType::mysql, name);
  if (charset)
    if (const std::string w = charset_word(*charset); !w.empty()) sql += " CHARACTER SET " + w;
  if (collation)
    if (const std::string w = charset_word(*collation); !w.empty()) sql += " COLLATE " + w;
  return sql;
}

std::string pg_create_database_sql(std::string_view name,
                                   const std::optional<std::string>& charset) {
  std::string sql = "CREATE DATABASE " + engines::quote_ident(DbType::postgres, name);
  if (charset)
    if (const std::string w = charset_word(*charset, true); !w.empty())
      sql += " ENCODING '" + w + "'";
  return sql;
}

void create_database(const records::Connection& conn, const std::string& name,
                     const std::optional<std::string>& charset,
                     const std::optional<std::string>& collation) {
  switch (conn.db_type) {
    case DbType::postgres: {
      auto lease = connections::get_pg_pool(conn, "postgres")->acquire();
      lease->execute(pg_create_database_sql(name, charset));
      return;
    }
    case DbType::sqlite:
      throw Error("SQLite does not support CREATE DATABASE.");
    case DbType::mssql:
      return mssql_run(conn, "master",
                       {"CREATE DATABASE " + engines::quote_ident(records::DbType::mssql, name)});
    default:
      query::mysql_exec(conn, "", mysql_create_database_sql(name, charset, collation));
  }
}

}  // namespace quorsql::schema
