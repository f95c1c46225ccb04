/*
 * Turns names, column definitions and options into CREATE statements and runs them by the route
 * each engine needs. The text builders open no connection. Those for CREATE TABLE quote the table
 * name in their engine's way, pass it with the columns through definition(), and leave the wording
 * to engines::create_table_sql. The runners switch on the connection's engine, with the MySQL
 * family as the default case. A view's text comes ready from the user, so create_view builds
 * nothing and only settles where it runs.
 */
#include "schema/creates.hpp"

#include <unicode/uchar.h>

#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/create_table_sql.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/quote.hpp"
#include "query/query_run.hpp"
#include "schema/sessions.hpp"

namespace quorsql::schema {
namespace {

// `name` is stored as given, so the caller must have quoted and qualified it. The engine, charset
// and counter_after_type fields keep their defaults here; the MySQL builder sets them afterwards.
engines::TableDefinition definition(std::string name, const Columns& columns) {
  engines::TableDefinition t;
  t.name = std::move(name);
  for (const auto& c : columns) {
    engines::ColumnDefinition& d = t.columns.emplace_back();
    d.name = c.name;
    d.type = c.col_type;
    d.nullable = c.nullable;
    // No default and an empty default both become "", so the two cannot be told apart from here
    // on.
    d.default_sql = c.default_value.value_or("");
    d.primary_key = c.primary_key;
    d.unique = c.unique;
    d.counter = c.auto_increment;
  }
  return t;
}

}  // namespace

// With `hyphen` off, "utf8mb4; X" gives "utf8mb4X" and "UTF-8" gives "UTF8"; with it on, "UTF-8"
// stays whole. The result can be empty, which callers must check before writing a clause.
std::string charset_word(std::string_view text, bool hyphen) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const core::Utf8Char c = core::decode_utf8(text, i);
    // A length of 0 marks a byte that does not decode. Stepping over one byte keeps the loop
    // moving, and the test below drops that byte.
    const size_t len = c.length == 0 ? 1 : c.length;
    if (c.length != 0 && (u_isalnum(static_cast<UChar32>(c.code_point)) || c.code_point == '_' ||
                          (hyphen && c.code_point == '-')))
      out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string mysql_create_table_sql(std::string_view database, std::string_view table,
                                   const Columns& columns, const std::optional<std::string>& engine,
                                   const std::optional<std::string>& charset) {
  engines::TableDefinition t = definition(mysql_name(database, table), columns);
  const std::string e = engine ? charset_word(*engine) : "InnoDB";
  const std::string cs = charset ? charset_word(*charset) : "utf8mb4";
  // An option given as "" or "--" is filtered to nothing. The field then keeps its own default and
  // does not fall back to InnoDB or utf8mb4, which stand in for an absent option only.
  if (!e.empty()) t.engine = e;
  if (!cs.empty()) t.charset = cs;
  t.counter_after_type = true;
  return engines::create_table_sql(DbType::mysql, t);
}

std::string pg_create_table_sql(std::string_view schema, std::string_view table,
                                const Columns& columns) {
  return engines::create_table_sql(DbType::postgres, definition(pg_name(schema, table), columns));
}

std::string sqlite_create_table_sql(std::string_view table, const Columns& columns) {
  return engines::create_table_sql(
      DbType::sqlite, definition(engines::quote_ident(DbType::sqlite, table), columns));
}

std::string mssql_create_table_sql(std::string_view table, const Columns& columns) {
  return engines::create_table_sql(DbType::mssql,
                                   definition(engines::mssql::mssql_quote_name(table), columns));
}

std::string create_table(const records::Connection& conn, const std::string& database,
                         const std::string& table, const Columns& columns,
                         const std::optional<std::string>& engine,
                         const std::optional<std::string>& charset) {
  if (columns.empty()) throw Error("Tabela mora imati barem jednu kolonu");
  switch (conn.db_type) {
    case DbType::postgres: {
      // The schema is read on the same session that runs the CREATE, so the table lands in the
      // schema that session reported. The text can therefore be built only after connecting.
      const auto s = connections::Session::open(conn, database);
      const std::string schema = pg_current_schema(*s);
      const std::string sql = pg_create_table_sql(schema, table, columns);
      s->execute(sql);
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
      // No database is passed for the session, because the statement itself qualifies the table
      // with it.
      query::mysql_exec(conn, "", sql);
      return sql;
    }
  }
}

void create_view(const records::Connection& conn, const std::string& database,
                 const std::string& ddl) {
  if (!records::is_mysql_family(conn.db_type))
    return query::execute_any_engine(conn, database, ddl);
  // The view's text is the user's, its names resolved in `database`.
  connections::MysqlSession s(conn, database);
  // Requested before the batch, so it is already in force if a statement throws.
  s.reset_on_return();
  std::vector<std::string> statements;
  // USE goes ahead of the view's text in one batch on one session, so unqualified names in the
  // text resolve there. With an empty `database` no USE is sent.
  if (!database.empty())
    statements.push_back("USE " + engines::quote_ident(DbType::mysql, database));
  statements.push_back(ddl);
  s.batch_checked(statements);
}

std::string mysql_create_database_sql(std::string_view name,
                                      const std::optional<std::string>& charset,
                                      const std::optional<std::string>& collation) {
  std::string sql = "CREATE DATABASE " + engines::quote_ident(DbType::mysql, name);
  // The words go in unquoted, so the filter is what keeps each a single word. A charset "utf8mb4"
  // adds " CHARACTER SET utf8mb4"; one with nothing left adds no clause.
  if (charset)
    if (const std::string w = charset_word(*charset); !w.empty()) sql += " CHARACTER SET " + w;
  if (collation)
    if (const std::string w = charset_word(*collation); !w.empty()) sql += " COLLATE " + w;
  return sql;
}

std::string pg_create_database_sql(std::string_view name,
                                   const std::optional<std::string>& charset) {
  std::string sql = "CREATE DATABASE " + engines::quote_ident(DbType::postgres, name);
  // Hyphens are kept for names such as "UTF-8", giving ENCODING 'UTF-8'. The filter removes quote
  // characters, so the word cannot end the literal early.
  if (charset)
    if (const std::string w = charset_word(*charset, true); !w.empty())
      sql += " ENCODING '" + w + "'";
  return sql;
}

// `collation` is used on the MySQL family only, and SQL Server takes neither option.
void create_database(const records::Connection& conn, const std::string& name,
                     const std::optional<std::string>& charset,
                     const std::optional<std::string>& collation) {
  switch (conn.db_type) {
    case DbType::postgres: {
      // PostgreSQL needs a connection to an existing database to create another, hence "postgres".
      // The temporary session lives until the statement has finished.
      connections::Session::open(conn, "postgres")->execute(pg_create_database_sql(name, charset));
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
