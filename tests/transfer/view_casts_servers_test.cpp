// A PostgreSQL view whose columns are "::" casts, copied to MariaDB with the
// club's tables it reads: the view arrives and answers the rows it answers
// on PostgreSQL; a view with a cast MariaDB cannot read is reported.
#include <gtest/gtest.h>

#include "support/scratch_db.hpp"
#include "transfer/object_copy.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/server_side.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using testing::Side;

TEST(ViewCastsServers, ACastViewOfTheClubAnswersTheSameRowsOnMariadb) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch src;
  src.sql("CREATE SCHEMA cd");
  src.sql(
      "CREATE TABLE cd.facilities (facid integer PRIMARY KEY, name varchar(100) NOT NULL, "
      "membercost numeric NOT NULL)");
  src.sql("CREATE TABLE cd.members (memid integer PRIMARY KEY, surname varchar(200) NOT NULL)");
  src.sql(
      "CREATE TABLE cd.bookings (bookid integer PRIMARY KEY, facid integer NOT NULL, memid "
      "integer NOT NULL, starttime timestamp NOT NULL, slots integer NOT NULL)");
  // Every booking takes 2 slots, so the view's cost is 2 * 5 = 10.00 for facility 0 and 2 * 3.5 =
  // 7.00 for facility 1.
  src.sql("INSERT INTO cd.facilities VALUES (0, 'Tennis Court 1', 5), (1, 'Squash Court', 3.5)");
  src.sql("INSERT INTO cd.members VALUES (0, 'GUEST'), (1, 'Smith'), (2, 'Rownam')");
  src.sql(
      "INSERT INTO cd.bookings VALUES (0, 0, 1, '2012-07-03 11:00', 2), "
      "(1, 1, 2, '2012-07-03 08:00', 2), (2, 0, 0, '2012-07-03 18:00', 2)");
  // The quoted name holds a space, so both servers have to quote it. In MariaDB || means OR by
  // default, so an equal tag column also shows that the concatenation survived the copy.
  src.sql(
      "CREATE VIEW cd.\"booking costs\" AS SELECT m.surname::text AS surname, "
      "(b.slots * f.membercost)::numeric(10,2) AS cost, b.starttime::date AS day, "
      "b.starttime::time(0) AS at, b.bookid::text || ':' || b.slots::text AS tag "
      "FROM cd.bookings b JOIN cd.members m ON m.memid = b.memid "
      "JOIN cd.facilities f ON f.facid = b.facid WHERE b.starttime >= '2012-07-01'::date");
  src.sql(
      "CREATE VIEW cd.docs AS SELECT m.memid, ('{\"id\": ' || m.memid || '}')::jsonb AS doc "
      "FROM cd.members m");
  // A setting made on the database applies to sessions opened after it. The copy's own connections
  // can then find the tables and views by their bare names, without the cd prefix.
  src.sql("ALTER DATABASE \"" + src.name() + "\" SET search_path = cd");
  MysqlScratch my;
  const Side dst{my.profile(), my.name()};
  testing::Events events;
  const std::vector<std::string> tables = {"facilities", "members", "bookings"};
  // The tables go first because the views read them. A failed table ends the test here, before the
  // view checks could fail for that reason.
  for (const auto& r : transfer_tables(src.profile(), src.name(), tables, dst.profile, dst.db,
                                       testing::full_copy(100), events.sink()))
    ASSERT_FALSE(r.error) << r.table << ": " << *r.error;
  ObjectCopyOptions o;
  o.drop_if_exists = true;
  const auto views = copy_views_and_routines(events.sink(), src.profile(), src.name(),
                                             {"booking costs", "docs"}, {}, dst.profile, dst.db, o);
  // One result comes back for each view asked for, in the order asked: "booking costs" at 0 and
  // "docs" at 1.
  ASSERT_EQ(views.size(), 2u);
  ASSERT_FALSE(views[0].error) << *views[0].error;
  // The rows are ordered by tag, which is bookid:slots, so booking 0 gives "0:2" and comes first.
  const testing::Rows expected = {{"Smith", "10.00", "2012-07-03", "11:00:00", "0:2"},
                                  {"Rownam", "7.00", "2012-07-03", "08:00:00", "1:2"},
                                  {"GUEST", "10.00", "2012-07-03", "18:00:00", "2:2"}};
  // Both servers get the same column list, and only the quoting of the view's name differs between
  // the two queries.
  const std::string columns = "SELECT surname, cost, day, at, tag FROM ";
  EXPECT_EQ(
      testing::select(Side{src.profile(), src.name()}, columns + "\"booking costs\" ORDER BY tag"),
      expected);
  EXPECT_EQ(testing::select(dst, columns + "`booking costs` ORDER BY tag"), expected);
  // jsonb has no CAST target: the view is sent as written and refused.
  ASSERT_TRUE(views[1].error);
  EXPECT_NE(views[1].error->find("::jsonb"), std::string::npos) << *views[1].error;
  // The refused view must leave nothing behind under its name, so the catalog is counted instead
  // of reading the view.
  EXPECT_EQ(testing::select(dst,
                            "SELECT COUNT(*) FROM information_schema.VIEWS WHERE "
                            "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'docs'"),
            (testing::Rows{{"0"}}));
}

}  // namespace
}  // namespace quorsql::transfer
