// A club's schema `cd` whose keys carry names of their own (members_pk,
// not members_pkey), copied from PostgreSQL by the owner and by a role that
// may only read it. Each destination's catalog must hold the keys as the
// source has them: one primary key per table, no unique index beside it.
#include <gtest/gtest.h>

#include "engines/quote.hpp"
#include "support/scratch_db.hpp"
#include "transfer/destination_keys.hpp"
#include "transfer/object_copy.hpp"
#include "transfer/plan.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

using records::Connection;
using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using testing::Side;

// Builds the source the test copies: three tables, three foreign keys, one secondary index and a
// view over all three tables. A table has to exist before a REFERENCES clause can name it, so
// bookings comes last; members may point at itself within its own CREATE TABLE.
void make_club(PgScratch& pg) {
  pg.sql("CREATE SCHEMA cd");
  pg.sql(
      "CREATE TABLE cd.facilities (facid integer NOT NULL, name varchar(100) NOT NULL, "
      "membercost numeric NOT NULL, CONSTRAINT facilities_pk PRIMARY KEY (facid))");
  pg.sql(
      "CREATE TABLE cd.members (memid integer NOT NULL, surname varchar(200) NOT NULL, "
      "recommendedby integer, CONSTRAINT members_pk PRIMARY KEY (memid), CONSTRAINT "
      "fk_members_recommendedby FOREIGN KEY (recommendedby) REFERENCES cd.members(memid) ON "
      "DELETE SET NULL)");
  pg.sql(
      "CREATE TABLE cd.bookings (bookid integer NOT NULL, facid integer NOT NULL, memid "
      "integer NOT NULL, starttime timestamp NOT NULL, slots integer NOT NULL, CONSTRAINT "
      "bookings_pk PRIMARY KEY (bookid), CONSTRAINT fk_bookings_facid FOREIGN KEY (facid) "
      "REFERENCES cd.facilities(facid), CONSTRAINT fk_bookings_memid FOREIGN KEY (memid) "
      "REFERENCES cd.members(memid))");
  // The one index here that no constraint owns. The dot is part of its name, so the name needs
  // quotes, or PostgreSQL would read it as schema and relation.
  pg.sql("CREATE INDEX \"bookings.memid_facid\" ON cd.bookings (memid, facid)");
  // Referenced rows go in before the bookings that point at them. Id 0 is used on purpose as a
  // real key, for the first court and for GUEST.
  pg.sql("INSERT INTO cd.facilities VALUES (0, 'Tennis Court 1', 5), (1, 'Squash Court', 3.5)");
  pg.sql("INSERT INTO cd.members VALUES (0, 'GUEST', NULL), (1, 'Smith', NULL), (2, 'Rownam', 1)");
  pg.sql(
      "INSERT INTO cd.bookings VALUES (0, 0, 1, '2012-07-03 11:00', 2), "
      "(1, 1, 2, '2012-07-03 08:00', 2), (2, 0, 0, '2012-07-03 18:00', 2)");
  pg.sql(
      "CREATE VIEW cd.\"Member bookings\" AS SELECT m.surname, f.name AS facility, b.slots "
      "FROM cd.bookings b JOIN cd.members m ON m.memid = b.memid JOIN cd.facilities f ON "
      "f.facid = b.facid");
  // Unqualified names resolve to cd for every role.
  pg.sql("ALTER DATABASE \"" + pg.name() + "\" SET search_path = cd");
  // Quoted as an identifier because GRANT takes the role as a name, not as a string value.
  const std::string role =
      engines::quote_ident(DbType::postgres, testenv::postgres_server().restricted_user);
  // SELECT on the tables is not enough in PostgreSQL: without USAGE on the schema the role cannot
  // reach what is inside it.
  pg.sql("GRANT USAGE ON SCHEMA cd TO " + role);
  // ALL TABLES covers the tables and views that exist at this moment, so the grant must stay below
  // CREATE VIEW for the role to read the view as well.
  pg.sql("GRANT SELECT ON ALL TABLES IN SCHEMA cd TO " + role);
}

// The view is left out because it travels through a call of its own, after these tables.
const std::vector<std::string> kClub = {"facilities", "members", "bookings"};

// Gives one line per failed table and an empty string when none failed, so comparing with ""
// prints each message on failure.
std::string errors_of(const std::vector<TransferTableReport>& reports) {
  std::string out;
  for (const auto& r : reports)
    if (r.error) out += r.table + ": " + *r.error + "\n";
  return out;
}

// Runs two readers against three destinations, six copies in all, and expects the same keys from
// each. SQLite needs no server, so two are required.
TEST(ClubSchemaServers, KeysArriveOnceAsTheSourceHasThemWhoeverReads) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch src;
  make_club(src);
  // Starts from the owner's profile, so the server settings stay the same while the id and the
  // credentials differ.
  Connection reader = src.profile();
  reader.id += "-reader";
  reader.username = testenv::postgres_server().restricted_user;
  reader.password = testenv::postgres_server().restricted_password;
  // Entries say PRIMARY where the source has names such as members_pk, so one list serves all
  // three engines. The whole list is compared: a missing, extra or reordered entry fails.
  const std::vector<std::string> keys = {"bookings PRIMARY bookid", "facilities PRIMARY facid",
                                         "members PRIMARY memid"};
  const std::vector<std::string> foreign = {"bookings -> facilities", "bookings -> members",
                                            "members -> members"};
  for (const Connection& from : {src.profile(), reader}) {
    SCOPED_TRACE(from.username);
    MysqlScratch my;
    PgScratch pg;
    SqliteScratch lite;
    // The destinations are declared inside the outer loop, so the second reader starts with new
    // ones. SQLite calls its primary database "main".
    for (const Side& dst : {Side{my.profile(), my.name()}, Side{pg.profile(), pg.name()},
                            Side{lite.profile(), "main"}}) {
      SCOPED_TRACE(engine_display_name(dst.profile.db_type));
      const auto plan = build_transfer_plan(from, src.name(), kClub, dst.profile,
                                            testing::full_copy(100), {}, dst.db);
      // The comparison turns into 1 for bookings and 0 for the other two. A primary key's index
      // planned as an ordinary one would raise facilities from 0 to 1.
      for (const auto& t : plan.tables)
        EXPECT_EQ(t.index_ddl.size(), 1u * (t.table == "bookings"))
            << t.table << ": " << testing::joined(t.index_ddl);
      testing::Events events;
      const auto reports = transfer_tables(from, src.name(), kClub, dst.profile, dst.db,
                                           testing::full_copy(100), events.sink());
      // An EXPECT, so the catalogue checks below still run and show what did arrive.
      EXPECT_EQ(errors_of(reports), "");
      EXPECT_EQ(testing::destination_keys(dst), keys);
      EXPECT_EQ(testing::destination_foreign_keys(dst), foreign);
      EXPECT_EQ(testing::select(dst, "SELECT COUNT(*) FROM bookings").at(0).at(0), "3");
      // The view travels too, read by either role, and answers the same rows.
      ObjectCopyOptions o;
      o.drop_if_exists = true;
      // Comes after the table copy because the view's query reads those tables at the destination.
      const auto views = copy_views_and_routines(events.sink(), from, src.name(),
                                                 {"Member bookings"}, {}, dst.profile, dst.db, o);
      ASSERT_EQ(views.size(), 1u);
      // The streamed dereference is evaluated only when the assertion fails, which is when an
      // error is present.
      ASSERT_FALSE(views[0].error) << *views[0].error;
      // The MySQL family takes a double-quoted name as a string unless ANSI_QUOTES is set, so it
      // needs backticks.
      const auto view =
          dst.profile.db_type == DbType::mariadb ? "`Member bookings`" : "\"Member bookings\"";
      // Each row is one booking joined to its names: booking 1 has facility 1 and member 2, which
      // gives Rownam in the Squash Court with 2 slots.
      EXPECT_EQ(testing::select(dst, std::string("SELECT surname, facility, slots FROM ") + view +
                                         " ORDER BY surname, facility"),
                (testing::Rows{{"GUEST", "Tennis Court 1", "2"},
                               {"Rownam", "Squash Court", "2"},
                               {"Smith", "Tennis Court 1", "2"}}));
    }
  }
  // Closes the reader's pools while src is still alive; PostgreSQL by default refuses to drop a
  // database that has other sessions.
  connections::close_pools(reader, src.name());
}

}  // namespace
}  // namespace quorsql::transfer
