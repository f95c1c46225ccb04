// The catalog readers on a command's session read on its one connection:
// a table the session made inside its own open transaction, which no
// other connection can see yet, is found with its columns, keys and
// indexes; the profile's readers, on a connection of their own, find
// nothing of it.
#include <gtest/gtest.h>

#include "catalog/columns.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/indexes.hpp"
#include "connections/session.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using test::PgScratch;
using test::SqliteScratch;

std::vector<std::string> column_names(const std::vector<ColumnInfo>& cols) {
  std::vector<std::string> out;
  for (const auto& c : cols) out.push_back(c.name + (c.primary_key ? "*" : ""));
  return out;
}

// Runs the readers inside the session's transaction, on an uncommitted
// pair of tables; `others_see` reads the same with the profile.
void expect_session_reads(connections::Session& session, const std::string& database,
                          const std::function<void()>& others_see) {
  session.transaction([&] {
    session.execute("CREATE TABLE parent_t (id INTEGER PRIMARY KEY, code VARCHAR(9))");
    session.execute(
        "CREATE TABLE child_t (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent_t "
        "(id), note VARCHAR(20))");
    session.execute("CREATE UNIQUE INDEX child_note ON child_t (note)");
    EXPECT_EQ(column_names(table_columns(session, database, "child_t")),
              (std::vector<std::string>{"id*", "parent_id", "note"}));
    EXPECT_EQ(column_names(list_columns(session, database, "parent_t")),
              (std::vector<std::string>{"id*", "code"}));
    bool unique_note = false;
    for (const auto& ix : list_indexes(session, database, "child_t"))
      unique_note |= ix.unique && ix.columns == std::vector<std::string>{"note"};
    EXPECT_TRUE(unique_note);
    const auto keys = get_foreign_keys(session, database);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].table_name, "child_t");
    EXPECT_EQ(keys[0].referenced_table, "parent_t");
    if (others_see) others_see();
    throw Error("undo");
  });
}

TEST(SessionReaders, PostgresReadsStayOnTheCommandsConnection) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  auto session = connections::Session::open(db.profile(), db.name());
  EXPECT_THROW(
      expect_session_reads(*session, db.name(),
                           [&] {
                             EXPECT_TRUE(table_columns(db.profile(), db.name(), "child_t").empty());
                             EXPECT_TRUE(get_foreign_keys(db.profile(), db.name()).empty());
                           }),
      Error);
  // Rolled back with the transaction: nothing stays.
  EXPECT_TRUE(table_columns(*session, db.name(), "child_t").empty());
  EXPECT_TRUE(list_indexes(*session, db.name(), "child_t").empty());
}

TEST(SessionReaders, SqliteReadsStayOnTheCommandsFile) {
  SqliteScratch db;
  auto session = connections::Session::open(db.profile(), "");
  EXPECT_THROW(expect_session_reads(*session, "", nullptr), Error);
  EXPECT_TRUE(table_columns(*session, "", "child_t").empty());
  EXPECT_TRUE(get_foreign_keys(db.profile(), "").empty());
}

}  // namespace
}  // namespace quorsql::catalog
