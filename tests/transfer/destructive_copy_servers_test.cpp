// Transfers that would destroy what they copy: a run onto its own source
// (refused before anything is touched), the dependents of routines and of
// foreign keys on the destination, and a destination file that is not
// there. Each fixture checks the data and objects that must survive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "catalog/foreign_keys.hpp"
#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "support/scratch_db.hpp"
#include "transfer/object_copy.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/same_database.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

namespace fs = std::filesystem;
using records::Connection;
using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using testing::Events;

// Runs transfers between scratch databases and checks what is left on the destination afterwards.
// The first two tests call same_database directly; the others go through transfer_tables or
// copy_views_and_routines and then read the data back with mysql_count, pg_select or a fresh
// session. A transfer that must not start is expected to throw Error with no progress event
// recorded in Events. A failure of one table or routine is expected in the error field of its own
// report instead, with continue_on_error set so that the next one still runs.
records::TransferOptions full_copy() { return testing::full_copy(500); }

// Id and name are derived from the user, so profiles of two users differ in both even when they
// reach the same server. Nothing connects to these hosts; the profiles are only compared.
Connection server(DbType t, const std::string& host, uint16_t port, const std::string& user) {
  Connection c;
  c.id = "p-" + user;
  c.name = "profile of " + user;
  c.db_type = t;
  c.host = host;
  c.port = port;
  c.username = user;
  return c;
}

TEST(SameDatabase, ProfilesAreComparedByWhereTheyReach) {
  const auto a = server(DbType::mariadb, "db.example", 3306, "alice");
  auto via_ssh = a;
  // The copy keeps host, port and user of a, so the SSH settings alone make the two differ.
  via_ssh.ssh = records::SshConfig{true, "jump.example", 22, "u", "password", {}, {}, {}};
  struct Case {
    const char* what;
    Connection b;
    std::string b_db;
    bool same;
  };
  // Each row is compared with a and database "app". The first also writes the host as "DB.example
  // " to show that letter case and a trailing blank do not count. Port 0 stands for the engine's
  // default, here 3306. The PostgreSQL row keeps port 3306 so that the engine alone decides.
  // Through SSH the name db.example is resolved from the jump host and may be another machine,
  // hence false.
  const std::vector<Case> cases = {
      {"other name and user", server(DbType::mariadb, "DB.example ", 3306, "bob"), "app", true},
      {"MySQL and MariaDB profiles", server(DbType::mysql, "db.example", 3306, "bob"), "app", true},
      {"default port", server(DbType::mariadb, "db.example", 0, "bob"), "app", true},
      {"other database", server(DbType::mariadb, "db.example", 3306, "bob"), "app2", false},
      {"other port", server(DbType::mariadb, "db.example", 3307, "bob"), "app", false},
      {"other host", server(DbType::mariadb, "db2.example", 3306, "bob"), "app", false},
      {"through SSH", via_ssh, "app", false},
      {"other engine", server(DbType::postgres, "db.example", 3306, "bob"), "app", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_database(a, "app", c.b, c.b_db), c.same) << c.what;

  EXPECT_TRUE(same_database(server(DbType::postgres, "localhost", 5432, "a"), "d",
                            server(DbType::postgres, "127.0.0.1", 0, "b"), "d"));
  // Equal tunnel settings lead to the same place, so SSH by itself does not rule out a match.
  EXPECT_TRUE(same_database(via_ssh, "app", via_ssh, "app"));
}

TEST(SameDatabase, SqliteFilesAreOneAfterResolvingThePath) {
  testenv::TempDir dir;
  const auto file = dir / "data.db";
  { std::ofstream(file) << ""; }
  // The directory must exist, since the first check below goes through sub/.. to reach the file.
  fs::create_directory(dir / "sub");
  fs::create_symlink(file, dir / "link.db");
  // A hard link has a real path of its own, so resolving links is not enough to match it; the
  // identity of the file has to be compared.
  fs::create_hard_link(file, dir / "hard.db");
  Connection a;
  a.db_type = DbType::sqlite;
  a.host = file.string();
  const auto at = [&](const fs::path& p) {
    Connection c = a;
    c.id = "other";
    c.host = p.string();
    return c;
  };
  // The database names "main" and "other" differ on purpose: for SQLite the file decides, not the
  // name.
  EXPECT_TRUE(same_database(a, "main", at(dir / "sub" / ".." / "." / "data.db"), "other"));
  EXPECT_TRUE(same_database(a, "", at(dir / "link.db"), ""));
  EXPECT_TRUE(same_database(a, "", at(dir / "hard.db"), ""));
  EXPECT_TRUE(same_database(a, "", at("sqlite://" + file.string() + "?mode=rw"), ""));
  // other.db was never created, so a path that cannot be resolved has to give false, not an
  // exception.
  EXPECT_FALSE(same_database(a, "", at(dir / "other.db"), ""));
}

// Returns -1 when there is no row or the value is NULL, so that a missing answer cannot pass for a
// count of 0.
int64_t mysql_count(const MysqlScratch& db, const std::string& sql) {
  const auto rows = catalog::mysql_rows(db.profile(), db.name(), sql).rows;
  return rows.empty() || !rows[0][0] ? -1 : std::stoll(*rows[0][0]);
}

TEST(DestructiveCopyServers, ATransferOntoItsOwnSourceIsRefusedAndTouchesNothing) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch my;
  my.sql("CREATE TABLE parent (id INT PRIMARY KEY)");
  my.sql("CREATE TABLE child (id INT PRIMARY KEY, p INT, FOREIGN KEY (p) REFERENCES parent (id))");
  my.sql("INSERT INTO parent VALUES (1), (2)");
  my.sql("INSERT INTO child VALUES (10, 1), (11, 2)");
  // Only id and name change, so the refusal has to come from the address and the database, not
  // from comparing profile ids.
  Connection again = my.profile();
  again.id += "-again";
  again.name = "the same server under another name";

  Events events;
  // The inner try checks the text and throws again, because EXPECT_THROW sees the type of the
  // exception but not its message.
  EXPECT_THROW(
      {
        try {
          transfer_tables(my.profile(), my.name(), {"parent", "child"}, again, my.name(),
                          full_copy(), events.sink());
        } catch (const Error& e) {
          EXPECT_NE(std::string(e.what()).find("same database " + my.name()), std::string::npos)
              << e.what();
          throw;
        }
      },
      Error);
  EXPECT_TRUE(events.all.empty());
  // Both lists are empty and the call must still throw: the check on the databases comes before
  // any early return for having nothing to copy.
  EXPECT_THROW(
      copy_views_and_routines(events.sink(), my.profile(), my.name(), {}, {}, again, my.name(), {}),
      Error);
  EXPECT_EQ(mysql_count(my, "SELECT COUNT(*) FROM parent"), 2);
  EXPECT_EQ(mysql_count(my, "SELECT COUNT(*) FROM child"), 2);
  // Counts the one key, child.p to parent.id. Dropping and refilling the tables could leave the
  // row counts right and still lose it.
  EXPECT_EQ(mysql_count(my,
                        "SELECT COUNT(*) FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                        "CONSTRAINT_SCHEMA = DATABASE()"),
            1);
}

TEST(DestructiveCopyServers, ASqliteFileUnderAnotherPathIsTheSameDatabase) {
  SqliteScratch lite;
  lite.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'kept');");
  const fs::path file = lite.profile().host;
  fs::create_symlink(file, file.parent_path() / "alias.db");
  // Same file through a symbolic link, with another id and another path, so comparing either as
  // text would miss it.
  Connection alias = lite.profile();
  alias.id += "-alias";
  alias.host = (file.parent_path() / "alias.db").string();

  Events events;
  EXPECT_THROW(
      transfer_tables(lite.profile(), "main", {"t"}, alias, "main", full_copy(), events.sink()),
      Error);
  // Reads through the original path. The value 'kept' shows that the table was neither dropped nor
  // emptied before the refusal.
  const auto s = catalog::open_session(lite.profile(), "");
  const auto rows = s->rows("SELECT v FROM t", {}).rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "kept");
}

using Rows = std::vector<std::vector<std::optional<std::string>>>;
// Cells come back as text and NULL as an empty optional, so expected rows are written as strings,
// such as "1" for an integer.
Rows pg_select(const PgScratch& db, const std::string& sql) {
  return catalog::pg_rows(db.profile(), db.name(), sql).rows;
}

TEST(DestructiveCopyServers, ARoutineWithDependentsOnTheDestinationIsLeftAndNamed) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  PgScratch dst;
  // The returned numbers tell which definition is in place: 1 is the destination's own, 2 and 3
  // are the source's f and g.
  src.sql("CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'SELECT 2'");
  src.sql("CREATE FUNCTION g() RETURNS int LANGUAGE sql AS 'SELECT 3'");
  dst.sql("CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'SELECT 1'");
  dst.sql("CREATE FUNCTION g() RETURNS int LANGUAGE sql AS 'SELECT 1'");
  dst.sql("CREATE TABLE t (id int, d int DEFAULT f())");
  dst.sql("INSERT INTO t (id) VALUES (7)");
  // The blank in the name makes quoting necessary, and the error below must show the name with its
  // quotes.
  dst.sql("CREATE VIEW \"uses f\" AS SELECT f() AS x");

  // drop_if_exists asks for replacement, which the dependents of f prevent. continue_on_error
  // turns that failure into a report and lets g be copied.
  ObjectCopyOptions o;
  o.drop_if_exists = true;
  o.continue_on_error = true;
  Events events;
  const auto out =
      copy_views_and_routines(events.sink(), src.profile(), src.name(), {},
                              {{"f", "FUNCTION"}, {"g", "FUNCTION"}}, dst.profile(), dst.name(), o);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(out[0].error);
  EXPECT_NE(out[0].error->find("view \"uses f\""), std::string::npos) << *out[0].error;
  EXPECT_NE(out[0].error->find("default value for column d of table t"), std::string::npos)
      << *out[0].error;
  // Without dependents the routine is replaced.
  EXPECT_FALSE(out[1].error) << *out[1].error;
  // x is 1 because the view still calls the old f, while g() is 3, the source's version.
  EXPECT_EQ(pg_select(dst, "SELECT x, g() FROM \"uses f\""), (Rows{{"1", "3"}}));
  // This row leaves d to its default. It gets 1, so the default survived and still calls the old
  // f.
  dst.sql("INSERT INTO t (id) VALUES (8)");
  EXPECT_EQ(pg_select(dst, "SELECT id, d FROM t ORDER BY id"), (Rows{{"7", "1"}, {"8", "1"}}));
}

TEST(DestructiveCopyServers, AReRunAfterAFailedDropKeepsEveryForeignKey) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  PgScratch dst;
  src.sql("CREATE TABLE parent (id int PRIMARY KEY)");
  src.sql("CREATE TABLE child (id int PRIMARY KEY, p int REFERENCES parent (id))");
  src.sql("INSERT INTO parent VALUES (1), (2)");
  src.sql("INSERT INTO child VALUES (10, 1), (11, 2)");
  auto o = full_copy();
  o.continue_on_error = true;
  Events first;
  for (const auto& r : transfer_tables(src.profile(), src.name(), {"parent", "child"},
                                       dst.profile(), dst.name(), o, first.sink()))
    ASSERT_FALSE(r.error) << r.table << ": " << *r.error;
  // The destination's own table refers to a copied one, and a view keeps
  // the parent from being dropped on the next run.
  dst.sql(
      "CREATE TABLE other (id int PRIMARY KEY, p int CONSTRAINT other_parent REFERENCES "
      "parent (id))");
  dst.sql("INSERT INTO other VALUES (100, 2)");
  dst.sql("CREATE VIEW parents AS SELECT id FROM parent");
  // Lists each foreign key as "table -> referenced table" in a fixed order, so the same text can
  // be compared before and after the second run.
  const char* keys =
      "SELECT conrelid::regclass::text || ' -> ' || confrelid::regclass::text FROM pg_constraint "
      "WHERE contype = 'f' ORDER BY 1";
  // Fatal on purpose: without both keys in place beforehand, the check after the second run would
  // prove nothing.
  ASSERT_EQ(pg_select(dst, keys), (Rows{{"child -> parent"}, {"other -> parent"}}));

  Events again;
  const auto out = transfer_tables(src.profile(), src.name(), {"parent", "child"}, dst.profile(),
                                   dst.name(), o, again.sink());
  ASSERT_EQ(out.size(), 2u);
  // The view parents depends on parent, so dropping that table fails, while child has no such
  // dependent. The streamed text below is evaluated only when its check fails, so the empty error
  // is not dereferenced.
  EXPECT_TRUE(out[0].error);
  EXPECT_FALSE(out[1].error) << *out[1].error;
  // The key of child has to exist again after its new copy, pointing at the old parent. The key of
  // other belongs to a table outside the copy and must not be lost to the failed drop.
  EXPECT_EQ(pg_select(dst, keys), (Rows{{"child -> parent"}, {"other -> parent"}}));
  // Two rows, not four: the second run did not add to the rows of the first.
  EXPECT_EQ(pg_select(dst, "SELECT count(*) FROM child"), (Rows{{"2"}}));
}

TEST(DestructiveCopyServers, AMissingSqliteDestinationIsOneErrorNamingThePath) {
  SqliteScratch lite;
  lite.sql(
      "CREATE TABLE a (id INTEGER); CREATE TABLE b (id INTEGER); CREATE TABLE c (id INTEGER);"
      "CREATE VIEW v1 AS SELECT id FROM a; CREATE VIEW v2 AS SELECT id FROM b;");
  testenv::TempDir dir;
  Connection missing;
  missing.id = "missing-file";
  missing.db_type = DbType::sqlite;
  missing.host = (dir / "not here.db").string();

  // Even with continue_on_error the missing file must end the call with one exception, not with
  // one failed report per view.
  ObjectCopyOptions go_on;
  go_on.continue_on_error = true;
  // Each entry returns its number of reports, so one loop can run both kinds of copy. The number
  // is reached only if the call wrongly succeeds.
  const std::vector<std::pair<const char*, std::function<size_t(Events&)>>> copies = {
      {"tables",
       [&](Events& events) {
         return transfer_tables(lite.profile(), "main", {"a", "b", "c"}, missing, "main",
                                full_copy(), events.sink())
             .size();
       }},
      {"views",
       [&](Events& events) {
         return copy_views_and_routines(events.sink(), lite.profile(), "main", {"v1", "v2"}, {},
                                        missing, "main", go_on)
             .size();
       }},
  };
  for (const auto& [what, copy] : copies) {
    SCOPED_TRACE(what);
    Events events;
    try {
      // The copy runs while the failure message is still being built. When it throws, as it must,
      // the message is never completed and no failure is recorded.
      ADD_FAILURE() << "answered " << copy(events) << " reports";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Nothing was copied: the destination SQLite file " + missing.host +
                    " does not exist. Create it or choose an existing file.");
    }
    EXPECT_TRUE(events.all.empty());
    // SQLite by default creates a missing file on opening, so a mere attempt to open the
    // destination would leave an empty database here.
    EXPECT_FALSE(fs::exists(missing.host));
  }
}

}  // namespace
}  // namespace quorsql::transfer
