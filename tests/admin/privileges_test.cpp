/*
 * Checks the privilege logic as plain text, without a server: which privileges each engine offers
 * at each level, which statements a change turns into, and how a preview shows them. A change
 * names an account, an optional database, schema and table, and the lists to grant and revoke; the
 * parts that are set decide the level. Each resulting statement carries the database it is meant
 * for. Comparisons cover whole lists, so the order of statements matters as much as their text.
 */
#include "admin/privileges.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace quorsql::admin {
namespace {

using Strings = std::vector<std::string>;
using Statements = std::vector<PrivilegeStatement>;

// Passing {} for database, schema or table leaves that part absent. The held list, empty by
// default, matters when GRANT OPTION is granted on PostgreSQL.
PrivilegeChange change(std::string user, std::string host, std::optional<std::string> database,
                       std::optional<std::string> schema, std::optional<std::string> table,
                       Strings grant, Strings revoke, Strings held = {}) {
  return {std::move(user),  std::move(host),  std::move(database), std::move(schema),
          std::move(table), std::move(grant), std::move(revoke),   std::move(held)};
}

TEST(PrivilegeTypes, CataloguePerEngineAndLevel) {
  // An empty engine name takes the MySQL catalogue. GRANT OPTION closes the list instead of
  // standing in alphabetical order.
  EXPECT_EQ(privilege_types("table", ""),
            (Strings{"ALTER", "CREATE", "CREATE VIEW", "DELETE", "DROP", "INDEX", "INSERT",
                     "REFERENCES", "SELECT", "SHOW VIEW", "TRIGGER", "UPDATE", "GRANT OPTION"}));
  // Level names are compared exactly; other texts take the database list.
  for (const char* level : {"database", "schema", "TABLE", "column"}) {
    const auto got = privilege_types(level, "mysql");
    EXPECT_EQ(got.size(), 19u) << level;
    EXPECT_EQ(got.front(), "ALTER");
    EXPECT_EQ(got[1], "ALTER ROUTINE");
    EXPECT_EQ(got.back(), "GRANT OPTION");
  }
  const auto global = privilege_types("global", "mariadb");
  EXPECT_EQ(global.size(), 29u);
  EXPECT_EQ(global[4], "CREATE TABLESPACE");
  // Index 27 is the last but one of the 29 entries.
  EXPECT_EQ(global[27], "UPDATE");
  // At the global level PostgreSQL has role attributes rather than privileges, so there is no
  // GRANT OPTION.
  EXPECT_EQ(privilege_types("global", "postgres"),
            (Strings{"BYPASSRLS", "CREATEDB", "CREATEROLE", "INHERIT", "LOGIN", "REPLICATION",
                     "SUPERUSER"}));
  EXPECT_EQ(privilege_types("database", "postgres"),
            (Strings{"CONNECT", "CREATE", "TEMPORARY", "GRANT OPTION"}));
  EXPECT_EQ(privilege_types("schema", "postgres"), (Strings{"CREATE", "USAGE", "GRANT OPTION"}));
  // An unknown level falls back to the table list on PostgreSQL, but to the database list on the
  // MySQL side, as the loop above shows.
  EXPECT_EQ(privilege_types("column", "postgres"),
            (Strings{"DELETE", "INSERT", "REFERENCES", "SELECT", "TRIGGER", "TRUNCATE", "UPDATE",
                     "GRANT OPTION"}));
}

TEST(PrivilegeStatements, MysqlFamily) {
  struct Case {
    const char* what;
    PrivilegeChange change;
    Strings sql;
  };
  // Each case gives one change and its full statement list. Revokes come before grants, and names
  // not valid at the level are dropped, such as SUPER on a database. In a database-level grant
  // x%\y becomes x\%\\y, because the name is a pattern there; with a table given, the underscore
  // stays as it is.
  const std::vector<Case> cases = {
      {"names are upper-cased; the database grant escapes the pattern characters",
       change("app", "%", "shop_db", {}, {}, {"select", "insert", "SUPER", "bogus"}, {"DELETE"}),
       {"REVOKE DELETE ON `shop\\_db`.* FROM 'app'@'%'",
        "GRANT SELECT, INSERT ON `shop\\_db`.* TO 'app'@'%'"}},
      {"only the grant option at the global level grants USAGE",
       change("app", "%", {}, {}, {}, {"GRANT OPTION"}, {}),
       {"GRANT USAGE ON *.* TO 'app'@'%' WITH GRANT OPTION"}},
      {"revoking the option comes after the other revokes",
       change("app", "%", "", {}, {}, {}, {"GRANT OPTION", "DELETE"}),
       {"REVOKE DELETE ON *.* FROM 'app'@'%'", "REVOKE GRANT OPTION ON *.* FROM 'app'@'%'"}},
      {"a table grant names the table; its database is no pattern there",
       change("app", "%", "a`b_c", "ignored", "t`1", {"SELECT", "SUPER"}, {}),
       {"GRANT SELECT ON `a``b_c`.`t``1` TO 'app'@'%'"}},
      {"hostile account parts go through the one literal escaper",
       change("o'n\\", "h'\\", "x%\\y", {}, {}, {"SELECT"}, {}),
       {"GRANT SELECT ON `x\\%\\\\y`.* TO 'o''n\\\\'@'h''\\\\'"}},
      {"nothing left after filtering",
       change("app", "%", "d", {}, "t", {"EXECUTE"}, {"SUPER"}),
       {}},
  };
  for (const auto& c : cases) {
    Strings got;
    // Every case sends a single change, so the order compared below is the order within that
    // change.
    for (const auto& s : privilege_statements("mysql", {c.change})) {
      EXPECT_EQ(s.database, "mysql") << c.what;
      got.push_back(s.sql);
    }
    EXPECT_EQ(got, c.sql) << c.what;
  }
}

TEST(PrivilegeStatements, Postgres) {
  // Grants and revokes of attributes merge into one ALTER ROLE, where a revoked attribute gets the
  // prefix NO: LOGIN becomes NOLOGIN.
  EXPECT_EQ(
      privilege_statements("postgres", {change("bob", "", {}, {}, {}, {"createdb"}, {"LOGIN"})}),
      (Statements{{"postgres", "ALTER ROLE \"bob\" CREATEDB NOLOGIN"}}));
  // PUBLIC is not a role, so it has no attributes to alter and no statement results.
  EXPECT_TRUE(privilege_statements("postgres", {change("PUBLIC", "", {}, {}, {}, {"CREATEDB"}, {})})
                  .empty());
  // PUBLIC is written without quotes, since quoted it would name an ordinary role. Both statements
  // go to "postgres", while schema and table statements go to the database that holds the object.
  EXPECT_EQ(privilege_statements(
                "postgres", {change("PUBLIC", "", "shop", {}, {}, {"CONNECT"}, {"TEMPORARY"})}),
            (Statements{{"postgres", "REVOKE TEMPORARY ON DATABASE \"shop\" FROM PUBLIC"},
                        {"postgres", "GRANT CONNECT ON DATABASE \"shop\" TO PUBLIC"}}));
  // Granting the option re-grants what is held, whatever else `grant` says.
  EXPECT_EQ(privilege_statements(
                "postgres", {change("a\"b", "", "shop", "s\"1", "t", {"GRANT OPTION", "DELETE"}, {},
                                    {"select", "UPDATE", "GRANT OPTION"})}),
            (Statements{{"shop",
                         "GRANT SELECT, UPDATE ON TABLE \"s\"\"1\".\"t\" TO \"a\"\"b\" "
                         "WITH GRANT OPTION"}}));
  // GRANT OPTION is itself left out of what is granted again, so holding nothing else leaves no
  // statement.
  EXPECT_TRUE(privilege_statements("postgres", {change("r", "", "shop", "s", "t", {"GRANT OPTION"},
                                                       {}, {"GRANT OPTION"})})
                  .empty());
  // This takes away the right to pass the privileges on, for all that a schema offers, while the
  // privileges themselves stay.
  EXPECT_EQ(
      privilege_statements("postgres", {change("r", "", "shop", "app", {}, {}, {"GRANT OPTION"})}),
      (Statements{{"shop",
                   "REVOKE GRANT OPTION FOR CREATE, USAGE ON SCHEMA \"app\" FROM "
                   "\"r\""}}));
  // Without its schema a table name would follow the search path.
  EXPECT_THROW(privilege_statements("postgres", {change("r", "", "shop", {}, "t", {"SELECT"}, {})}),
               Error);
}

TEST(PrivilegePreview, HeadersPerDatabaseRunForPostgresOnly) {
  // The databases run postgres, a, a, b, a, so one of them comes back after another has come
  // between.
  const std::vector<PrivilegeChange> changes = {
      change("r", "", {}, {}, {}, {"LOGIN"}, {}),
      change("r", "", "a", "s", {}, {"USAGE"}, {}),
      change("r", "", "a", "s", "t", {"SELECT"}, {}),
      change("r", "", "b\nDROP", "s", {}, {"CREATE"}, {}),
      change("r", "", "a", "s", {}, {}, {"USAGE"}),
  };
  // A header appears when the database differs from that of the previous statement. Order is kept
  // rather than grouped, so "a" gets two headers. The line break in "b\nDROP" turns into a space;
  // otherwise DROP would start a line of its own outside the comment.
  EXPECT_EQ(privilege_preview(changes, "postgres"),
            (Strings{"-- database: postgres", "ALTER ROLE \"r\" LOGIN;", "-- database: a",
                     "GRANT USAGE ON SCHEMA \"s\" TO \"r\";",
                     "GRANT SELECT ON TABLE \"s\".\"t\" TO \"r\";", "-- database: b DROP",
                     "GRANT CREATE ON SCHEMA \"s\" TO \"r\";", "-- database: a",
                     "REVOKE USAGE ON SCHEMA \"s\" FROM \"r\";"}));
  // Without an engine the preview uses the MySQL form and prints no header.
  EXPECT_EQ(privilege_preview({change("u", "h", "d", {}, {}, {"SELECT"}, {})}, std::nullopt),
            (Strings{"GRANT SELECT ON `d`.* TO 'u'@'h';"}));
  // No changes give no lines at all, not even a header.
  EXPECT_TRUE(privilege_preview({}, "postgres").empty());
}

}  // namespace
}  // namespace quorsql::admin
