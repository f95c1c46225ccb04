/*
 * Checks how PostgreSQL roles become names with a list of attributes. One test maps hand-made rows
 * whose second column is a JSON object, the other creates two roles on a server and looks for them
 * in the full listing.
 */
#include "catalog/roles.hpp"

#include <gtest/gtest.h>

#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using Strings = std::vector<std::string>;

TEST(PgRoleRows, AttributesInTableOrder) {
  const TextRows rows{{"rolname", "row_to_json"},
                      {{"a", R"({"rolsuper":true,"rolinherit":true,"rolcanlogin":false})"},
                       {"b", "not json"},
                       {"c", R"({"rolcreatedb":"true","rolbypassrls":true})"}}};
  EXPECT_EQ(
      pg_role_rows(rows),
      (std::vector<RoleEntry>{{"a", {"INHERIT", "SUPERUSER"}}, {"b", {}}, {"c", {"BYPASSRLS"}}}));
}

TEST(PgRoles, ReadFromTheMaintenanceDatabase) {
  QUORSQL_REQUIRE_SERVER(postgres);
  test::PgScratch db;
  // The name starts with "pg" but not with "pg_", so it must stay in the list while pg_monitor is
  // filtered out.
  const std::string role = test::unique_name("pgadmin_");
  const std::string all = test::unique_name("qall_");
  // NOINHERIT is needed for an empty attribute list, since CREATE ROLE grants INHERIT by default.
  db.sql("CREATE ROLE " + role + " NOLOGIN NOINHERIT");
  db.sql("CREATE ROLE " + all +
         " SUPERUSER CREATEDB CREATEROLE INHERIT LOGIN REPLICATION BYPASSRLS");
  Connection c = db.profile();
  c.database = db.name();  // the profile's own database plays no part
  const auto roles = pg_list_roles(c);
  // Roles belong to the whole server, so dropping the scratch database would not remove them.
  db.sql("DROP ROLE " + role);
  db.sql("DROP ROLE " + all);
  bool found_plain = false, found_all = false, found_monitor = false;
  for (const auto& r : roles) {
    found_monitor |= r.name == "pg_monitor";
    if (r.name == role) {
      found_plain = true;
      EXPECT_TRUE(r.attributes.empty());
    }
    if (r.name == all) {
      found_all = true;
      EXPECT_EQ(r.attributes, (Strings{"BYPASSRLS", "CREATEDB", "CREATEROLE", "INHERIT", "LOGIN",
                                       "REPLICATION", "SUPERUSER"}));
    }
  }
  EXPECT_TRUE(found_plain);
  EXPECT_TRUE(found_all);
  EXPECT_FALSE(found_monitor);
  connections::close_pools(c, "postgres");
}

}  // namespace
}  // namespace quorsql::catalog
