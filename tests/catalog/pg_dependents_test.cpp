// What depends on tables and routines of the current schema, on the real
// server, where that schema's name needs quoting.
#include <gtest/gtest.h>

#include "catalog/pg_dependents.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using Strings = std::vector<std::string>;

TEST(PgDependents, FoundInACurrentSchemaWhoseNameNeedsQuoting) {
  QUORSQL_REQUIRE_SERVER(postgres);
  for (const std::string schema : {"Sales Data", "Sales"}) {
    test::PgScratch db;
    const std::string q = "\"" + schema + "\"";
    db.sql("CREATE SCHEMA " + q + "; SET search_path TO " + q +
           "; CREATE TABLE t (id int PRIMARY KEY); CREATE TABLE kid (t_id int REFERENCES t);"
           "CREATE FUNCTION f() RETURNS int LANGUAGE sql RETURN 1;"
           "CREATE VIEW v AS SELECT id, f() AS one FROM t;"
           // The same names in public, which must not count.
           "CREATE TABLE public.t (id int); CREATE VIEW public.pv AS SELECT * FROM public.t;");
    db.sql("ALTER DATABASE \"" + db.name() + "\" SET search_path = " + q);
    EXPECT_EQ(pg_dependents(db.profile(), db.name(), PgDependedKind::table, {"t"}),
              (Strings{"constraint kid_t_id_fkey on table kid", "view v"}))
        << schema;
    EXPECT_EQ(pg_dependents(db.profile(), db.name(), PgDependedKind::routine, {"f"}),
              (Strings{"view v"}))
        << schema;
  }
}

}  // namespace
}  // namespace quorsql::catalog
