/*
 * Turns edited privilege scopes into SQL text without touching a server or keeping state.
 * privilege_statements works out the level of each change, fetches the names that level allows,
 * and hands both to the builder of the engine, which filters the wanted names against that list
 * and appends statements. For privileges on objects the revokes come before the grants.
 * privilege_preview only formats the result of the same call, so it cannot drift from it.
 */
#include "admin/privileges.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "catalog/admin_rows.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/quote.hpp"

namespace quorsql::admin {
namespace {

using Names = std::vector<std::string>;
// Travels in the name lists like a privilege, but is not written like one: both builders strip it
// from the names and test for it separately to choose the statement's form.
constexpr std::string_view kGrantOption = "GRANT OPTION";

bool given(const std::optional<std::string>& s) { return s && !s->empty(); }

bool contains(const Names& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Names without_grant_option(const Names& names) {
  Names out;
  for (const auto& n : names)
    if (n != kGrantOption) out.push_back(n);
  return out;
}

// Every statement is marked for the "mysql" database, since the object is always written out in
// full. The revokes go first, so a name present in both lists ends up granted.
void mysql_change(const PrivilegeChange& c, const Names& allowed,
                  std::vector<PrivilegeStatement>& out) {
  const Names grant = catalog::allowed_privilege_names(c.grant, allowed);
  const Names revoke = catalog::allowed_privilege_names(c.revoke, allowed);
  std::string object = "*.*";
  if (given(c.database)) {
    // Pattern characters count only in a database-level grant, so only that form is escaped:
    // `a\_b`.* for a whole database, but `a_b`.`t` for a table, where the server takes the
    // database name literally.
    object = given(c.table) ? engines::quote_ident(records::DbType::mysql, *c.database) + "." +
                                  engines::quote_ident(records::DbType::mysql, *c.table)
                            : mysql_grant_database(*c.database) + ".*";
  }
  const std::string account = mysql_account_text(c.username, c.host);
  const Names revoke_names = without_grant_option(revoke);
  if (!revoke_names.empty())
    out.push_back({"mysql", fmt::format("REVOKE {} ON {} FROM {}", core::join(revoke_names, ", "),
                                        object, account)});
  if (contains(revoke, kGrantOption))
    out.push_back({"mysql", fmt::format("REVOKE GRANT OPTION ON {} FROM {}", object, account)});
  const Names grant_names = without_grant_option(grant);
  const bool with_option = contains(grant, kGrantOption);
  // USAGE stands for no privilege at all. It gives the statement a name to carry when the option
  // is the only thing granted: GRANT USAGE ON *.* TO 'u'@'h' WITH GRANT OPTION.
  if (!grant_names.empty() || with_option)
    out.push_back(
        {"mysql", fmt::format("GRANT {} ON {} TO {}{}",
                              grant_names.empty() ? "USAGE" : core::join(grant_names, ", "), object,
                              account, with_option ? " WITH GRANT OPTION" : "")});
}

// `level` must come from privilege_level for this same change: the branches below dereference the
// database, schema and table without a test, relying on the level to prove that they are present.
// Only a table change can still lack its schema, which is why that one is tested.
void pg_change(const PrivilegeChange& c, const std::string& level, const Names& allowed,
               std::vector<PrivilegeStatement>& out) {
  const Names grant = catalog::allowed_privilege_names(c.grant, allowed);
  const Names revoke = catalog::allowed_privilege_names(c.revoke, allowed);
  const Names held = catalog::allowed_privilege_names(c.held, allowed);
  // PUBLIC is a keyword for all roles; in quotes it would be read as the name of an ordinary role.
  // A non-empty host therefore makes it a quoted name like any other.
  const bool is_public = c.username == "PUBLIC" && c.host.empty();
  const std::string grantee =
      is_public ? "PUBLIC" : engines::quote_ident(records::DbType::postgres, c.username);

  // Global names are role attributes, not grants, so both lists merge into one statement: granting
  // LOGIN and revoking SUPERUSER gives ALTER ROLE "bob" LOGIN NOSUPERUSER. PUBLIC is no role and
  // has no attributes to alter.
  if (level == "global") {
    if (is_public) return;
    Names words = without_grant_option(grant);
    for (const auto& r : without_grant_option(revoke)) words.push_back("NO" + r);
    if (!words.empty())
      out.push_back({"postgres", fmt::format("ALTER ROLE {} {}", grantee, core::join(words, " "))});
    return;
  }

  std::string object, database;
  if (level == "database") {
    object = "DATABASE " + engines::quote_ident(records::DbType::postgres, *c.database);
    // A database is visible from any connection, so the change can run from "postgres". Schemas
    // and tables exist only inside their own database, so the other two branches name that one.
    database = "postgres";
  } else if (level == "schema") {
    object = "SCHEMA " + engines::quote_ident(records::DbType::postgres, *c.schema);
    database = *c.database;
  } else {
    if (!given(c.schema))
      throw Error(fmt::format("The table {} needs its schema for a PostgreSQL privilege change.",
                              *c.table));
    object = "TABLE " + engines::quote_ident(records::DbType::postgres, *c.schema) + "." +
             engines::quote_ident(records::DbType::postgres, *c.table);
    database = *c.database;
  }

  const Names revoke_names = without_grant_option(revoke);
  if (!revoke_names.empty())
    out.push_back({database, fmt::format("REVOKE {} ON {} FROM {}", core::join(revoke_names, ", "),
                                         object, grantee)});
  // The option sits on each privilege, so it is withdrawn from every name of the level while the
  // privileges themselves stay: at database level the list is CONNECT, CREATE, TEMPORARY.
  if (contains(revoke, kGrantOption))
    out.push_back(
        {database, fmt::format("REVOKE GRANT OPTION FOR {} ON {} FROM {}",
                               core::join(without_grant_option(allowed), ", "), object, grantee)});
  // Granting the option re-grants everything the account keeps at the scope,
  // because PostgreSQL attaches the option to each privilege.
  const Names names = without_grant_option(contains(grant, kGrantOption) ? held : grant);
  // The suffix follows `held`, not `grant`: a privilege newly given to an account that keeps the
  // option gets the option too. With SELECT and GRANT OPTION held, granting just the option yields
  // GRANT SELECT ... WITH GRANT OPTION.
  if (!names.empty())
    out.push_back(
        {database, fmt::format("GRANT {} ON {} TO {}{}", core::join(names, ", "), object, grantee,
                               contains(held, kGrantOption) ? " WITH GRANT OPTION" : "")});
}

// A name inside a "--" comment line: a line break would end the comment and
// let the rest of the name read as a statement.
std::string comment_safe(std::string name) {
  for (char& c : name)
    if (c == '\n' || c == '\r') c = ' ';
  return name;
}

}  // namespace

// The MySQL lists are cumulative: 12 names for a table, 6 more for any other level, 10 more for
// "global", then the option. A level text that matches nothing gets the table list on PostgreSQL,
// but the database list on MySQL.
std::vector<std::string> privilege_types(std::string_view level, std::string_view engine) {
  if (engine == "postgres") {
    if (level == "global")
      return {"BYPASSRLS", "CREATEDB",    "CREATEROLE", "INHERIT",
              "LOGIN",     "REPLICATION", "SUPERUSER"};
    if (level == "database") return {"CONNECT", "CREATE", "TEMPORARY", "GRANT OPTION"};
    if (level == "schema") return {"CREATE", "USAGE", "GRANT OPTION"};
    return {"DELETE",  "INSERT",   "REFERENCES", "SELECT",
            "TRIGGER", "TRUNCATE", "UPDATE",     "GRANT OPTION"};
  }
  Names out = {"SELECT",     "INSERT", "UPDATE", "DELETE",      "CREATE",    "DROP",
               "REFERENCES", "INDEX",  "ALTER",  "CREATE VIEW", "SHOW VIEW", "TRIGGER"};
  if (level != "table")
    for (const char* n : {"CREATE TEMPORARY TABLES", "LOCK TABLES", "EXECUTE", "CREATE ROUTINE",
                          "ALTER ROUTINE", "EVENT"})
      out.emplace_back(n);
  if (level == "global")
    for (const char* n :
         {"RELOAD", "SHUTDOWN", "PROCESS", "FILE", "SHOW DATABASES", "SUPER", "REPLICATION SLAVE",
          "REPLICATION CLIENT", "CREATE USER", "CREATE TABLESPACE"})
      out.emplace_back(n);
  // Sorting happens before the option is appended, so that it stays last as in the PostgreSQL
  // lists.
  std::sort(out.begin(), out.end());
  out.emplace_back(kGrantOption);
  return out;
}

std::string privilege_level(const std::optional<std::string>& database,
                            const std::optional<std::string>& schema,
                            const std::optional<std::string>& table) {
  if (!given(database)) return "global";
  // The table is tested before the schema, because a MySQL scope has a table and no schema; the
  // other order would call it "database" and offer names that a table cannot take.
  if (given(table)) return "table";
  if (!given(schema)) return "database";
  return "schema";
}

std::vector<PrivilegeStatement> privilege_statements(std::string_view engine,
                                                     const std::vector<PrivilegeChange>& changes) {
  std::vector<PrivilegeStatement> out;
  for (const auto& c : changes) {
    const std::string level = privilege_level(c.database, c.schema, c.table);
    const Names allowed = privilege_types(level, engine);
    if (engine == "postgres")
      pg_change(c, level, allowed, out);
    else
      mysql_change(c, allowed, out);
  }
  return out;
}

std::vector<std::string> privilege_preview(const std::vector<PrivilegeChange>& changes,
                                           const std::optional<std::string>& engine) {
  const std::string e = engine.value_or("");
  std::vector<std::string> lines;
  // Points into `statements`, which is not modified while the loop runs. A header is written at
  // each switch of database, not once per database: a, a, b, a gives three headers.
  const std::string* last = nullptr;
  const auto statements = privilege_statements(e, changes);
  for (const auto& s : statements) {
    if (e == "postgres" && (last == nullptr || *last != s.database))
      lines.push_back("-- database: " + comment_safe(s.database));
    last = &s.database;
    lines.push_back(s.sql + ";");
  }
  return lines;
}

std::string mysql_account_text(std::string_view user, std::string_view host) {
  return engines::mysql_quote_literal(user) + "@" + engines::mysql_quote_literal(host);
}

std::string mysql_grant_pattern(std::string_view database) {
  std::string pattern;
  for (char c : database) {
    // The backslash is escaped as well, otherwise one already in the name would act as an escape
    // for the character after it. For example, a_b becomes a\_b and 50% becomes 50\%.
    if (c == '\\' || c == '_' || c == '%') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

std::string mysql_grant_database(std::string_view database) {
  return engines::quote_ident(records::DbType::mysql, mysql_grant_pattern(database));
}

}  // namespace quorsql::admin
