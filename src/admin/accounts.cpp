/*
 * Lists, creates and drops the accounts of a database server, giving MySQL accounts and PostgreSQL
 * roles the same record shape. The three operations first turn away unsupported engines, then
 * branch: PostgreSQL runs on a lease from the pool of "postgres", the rest through a session on
 * "mysql". The statement text comes from builders that depend on nothing but their arguments, so
 * it can be checked without a server. For a PostgreSQL role with a password, the verifier is
 * computed on the leased connection before the statement is built.
 */
#include "admin/accounts.hpp"

#include <fmt/core.h>

#include "admin/privileges.hpp"
#include "catalog/sources.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/quote.hpp"
#include "records/codec.hpp"
#include "records/module_record.hpp"
#include "records/write.hpp"

namespace quorsql::records {

template <>
struct RecordDesc<admin::DbUser> {
  using Self = admin::DbUser;
  static constexpr std::string_view name = "DbUser";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(user), QUORSQL_FIELD(host), QUORSQL_FIELD(plugin));
};

}  // namespace quorsql::records

namespace quorsql::admin {
QUORSQL_DEFINE_MODULE_RECORD(DbUser)
}  // namespace quorsql::admin

namespace quorsql::admin {
namespace {

// Doubles each single quote, so o'k becomes 'o''k' and the text cannot end the literal early.
std::string pg_literal(std::string_view text) { return "'" + core::doubled(text, '\'') + "'"; }

// The verifier the server would store for `password`, computed here with
// the server's password_encryption method, so the clear password is never
// part of a statement the server may log.
std::string pg_password_verifier(engines::postgres::Connection& c, const std::string& role,
                                 const std::string& password) {
  return c.encrypt_password(role, password);
}

}  // namespace

std::vector<DbUser> mysql_user_rows(const catalog::TextRows& rows) {
  std::vector<DbUser> out;
  out.reserve(rows.rows.size());
  for (const auto& r : rows.rows)
    out.push_back({catalog::text_named(rows, r, "User"), catalog::text_named(rows, r, "Host"),
                   catalog::text_named(rows, r, "plugin")});
  return out;
}

std::vector<DbUser> pg_role_user_rows(const std::vector<catalog::RoleEntry>& roles) {
  std::vector<DbUser> out;
  out.reserve(roles.size());
  // Roles have no host part, hence the empty text. Attributes LOGIN and CREATEDB would read
  // "LOGIN, CREATEDB".
  for (const auto& r : roles) out.push_back({r.name, "", core::join(r.attributes, ", ")});
  return out;
}

// Names the engines to refuse, so any other one passes. The callers then treat whatever is not
// PostgreSQL as MySQL family, and a new engine has to be added here or handled there.
void require_account_engine(const records::Connection& conn) {
  if (conn.db_type == records::DbType::sqlite || conn.db_type == records::DbType::mssql)
    throw Error(std::string(kAccountsUnsupported));
}

// An empty password still gives an IDENTIFIED BY clause with an empty literal, unlike the
// PostgreSQL builder, which can leave its clause out.
std::string mysql_create_user_sql(std::string_view user, std::string_view host,
                                  std::string_view password) {
  return fmt::format("CREATE USER {} IDENTIFIED BY {}", mysql_account_text(user, host),
                     engines::mysql_quote_literal(password));
}

// LOGIN is spelled out because CREATE ROLE alone makes a role that cannot log in. Without a
// password, role app gives CREATE ROLE "app" LOGIN and nothing more.
std::string pg_create_role_sql(std::string_view role, const std::optional<std::string>& password) {
  std::string sql =
      fmt::format("CREATE ROLE {} LOGIN", engines::quote_ident(records::DbType::postgres, role));
  if (password) sql += " PASSWORD " + pg_literal(*password);
  return sql;
}

// The host plays no part for PostgreSQL. Every other engine gets the DROP USER form, so
// unsupported ones must have been refused before this call.
std::string drop_user_sql(records::DbType engine, std::string_view user, std::string_view host) {
  if (engine == records::DbType::postgres)
    return "DROP ROLE " + engines::quote_ident(records::DbType::postgres, user);
  return "DROP USER " + mysql_account_text(user, host);
}

std::vector<DbUser> list_users(const records::Connection& conn) {
  require_account_engine(conn);
  if (conn.db_type == records::DbType::postgres)
    return pg_role_user_rows(catalog::pg_list_roles(conn));
  // The aliases are needed: without them the columns would be named after the CAST expressions,
  // and mysql_user_rows, which looks them up by name, would find none.
  return mysql_user_rows(catalog::mysql_rows(
      conn, "mysql",
      "SELECT CAST(User AS CHAR) AS User, CAST(Host AS CHAR) AS Host, CAST(plugin AS CHAR) AS "
      "plugin FROM mysql.user ORDER BY User, Host"));
}

void create_user(const records::Connection& conn, const std::string& username,
                 const std::string& host, const std::string& password) {
  require_account_engine(conn);
  if (conn.db_type == records::DbType::postgres) {
    auto pool = connections::get_pg_pool(conn, "postgres");
    // The lease is kept in a variable because it serves twice: for computing the verifier and for
    // running the statement.
    auto lease = pool->acquire();
    std::optional<std::string> verifier;
    // libpq takes C strings: a NUL would cut the password short unseen.
    if (password.find('\0') != std::string::npos)
      throw Error("A PostgreSQL password cannot contain a NUL character.");
    // An empty password leaves the verifier unset, so the role is created with no PASSWORD clause
    // at all.
    if (!password.empty()) verifier = pg_password_verifier(*lease, username, password);
    lease->execute(pg_create_role_sql(username, verifier));
    return;
  }
  connections::MysqlSession(conn, "mysql")
      .road_execute(mysql_create_user_sql(username, host, password));
}

void drop_user(const records::Connection& conn, const std::string& username,
               const std::string& host) {
  require_account_engine(conn);
  if (conn.db_type == records::DbType::postgres) {
    auto pool = connections::get_pg_pool(conn, "postgres");
    // The lease is a temporary that lives to the end of this statement: held while the drop runs,
    // given back right after.
    pool->acquire()->execute(drop_user_sql(conn.db_type, username, host));
    return;
  }
  connections::MysqlSession(conn, "mysql")
      .road_execute(drop_user_sql(conn.db_type, username, host));
}

std::string users_json(const std::vector<DbUser>& users) { return records::to_json(users); }

}  // namespace quorsql::admin
