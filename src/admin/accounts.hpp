// Accounts of a MySQL-family server (mysql.user) and roles of a PostgreSQL
// server: list_users, create_user, drop_user. They work on the server's
// administrative database ("mysql" or "postgres") whatever database the
// profile names, and refuse SQLite and SQL Server profiles.
//
// Safe from any thread; no state between calls. Failures throw Error with
// the pool's or the driver's text unchanged. A password never appears in
// an error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/roles.hpp"
#include "catalog/text_rows.hpp"
#include "records/connection.hpp"
#include "records/module_record.hpp"

namespace quorsql::admin {

inline constexpr std::string_view kAccountsUnsupported =
    "Upravljanje korisnicima dostupno je za MySQL, MariaDB i PostgreSQL.";

// One account. For PostgreSQL `host` is empty and `plugin` holds the role's
// attribute keywords joined by ", ".
struct DbUser {
  std::string user;
  std::string host;
  std::string plugin;
  bool operator==(const DbUser&) const = default;
};

// Wire records through the records codec (records/write.hpp's to_json).
QUORSQL_MODULE_RECORD_CODEC(DbUser);

// Rows of the account query, read by the column names User, Host and
// plugin; NULL or a missing column gives the empty text.
std::vector<DbUser> mysql_user_rows(const catalog::TextRows& rows);
std::vector<DbUser> pg_role_user_rows(const std::vector<catalog::RoleEntry>& roles);

// Throws kAccountsUnsupported for SQLite and SQL Server profiles.
void require_account_engine(const records::Connection& conn);

std::vector<DbUser> list_users(const records::Connection& conn);
void create_user(const records::Connection& conn, const std::string& username,
                 const std::string& host, const std::string& password);
void drop_user(const records::Connection& conn, const std::string& username,
               const std::string& host);

// The statements, for the tests and the two commands.
std::string mysql_create_user_sql(std::string_view user, std::string_view host,
                                  std::string_view password);
// `password` is what goes after PASSWORD: the server-side verifier the
// client computed (see create_user), or nothing for a role without one.
std::string pg_create_role_sql(std::string_view role, const std::optional<std::string>& password);
std::string drop_user_sql(records::DbType engine, std::string_view user, std::string_view host);

// {"user":..,"host":..,"plugin":..} per account.
std::string users_json(const std::vector<DbUser>& users);

}  // namespace quorsql::admin
