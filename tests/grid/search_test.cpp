/*
 * Checks the SQL a search is built from, then runs searches on SQLite, PostgreSQL and MariaDB and
 * compares the tables found and, on SQLite, the events sent on the way. Events arrive through one
 * global sink, which an EventLog takes over for its lifetime, so a log is created before the
 * search it records and its scope ends before the next log begins. A search announces each table
 * before reading it, sends a result if rows matched, and ends with a closing event.
 */
#include "grid/search.hpp"

#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "tunnel_road.hpp"

#include "core/events.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::grid {
namespace {

using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;

// Records every event of a search; `on_event` runs inside the emit.
struct EventLog {
  std::vector<std::pair<std::string, std::string>> events;
  std::function<void(const std::string&, const std::string&)> on_event;
  // The sink keeps `this`, so the log must stay where it was built. A second log alive at the same
  // time would take the events away from the first, and its destructor would leave no sink at all.
  EventLog() {
    core::set_event_sink([this](std::string_view name, std::string_view payload) {
      events.emplace_back(std::string(name), std::string(payload));
      // The hook receives references into `events`; if it caused another event, the vector could
      // grow and leave them dangling.
      if (on_event) on_event(events.back().first, events.back().second);
    });
  }
  ~EventLog() { core::set_event_sink(nullptr); }
};

TEST(SearchSql, TypesLimitsAndConditions) {
  for (const char* t :
       {"varchar(20)", "enum('a')", "set('x')", "jsonb", "uuid", "TEXT", "datetimeoffset"})
    EXPECT_TRUE(is_search_text_type(t)) << t;
  for (const char* t : {"int", "numeric(10,2)", "date"}) EXPECT_FALSE(is_search_text_type(t)) << t;
  // The limit is clamped to 1 through 10000: 0 becomes 1, 50000 becomes 10000, and 7 passes
  // unchanged.
  EXPECT_EQ(effective_search_limit(0), 1u);
  EXPECT_EQ(effective_search_limit(50000), 10000u);
  EXPECT_EQ(effective_search_limit(7), 7u);

  // The backtick in the name is doubled where backticks quote it and left alone inside
  // PostgreSQL's double quotes. Each column has its own placeholder, so the pattern has to be
  // bound once per column.
  const std::vector<catalog::SearchColumn> cols = {{"na`me", true}, {"total", false}};
  EXPECT_EQ(build_search_sql("o`rders", cols, DbType::mariadb, 100),
            "SELECT * FROM `o``rders` WHERE `na``me` LIKE ? ESCAPE '!' OR CAST(`total` AS CHAR) "
            "LIKE ? ESCAPE '!' LIMIT 100");
  // Every PostgreSQL column goes through its text, so json and uuid work.
  EXPECT_EQ(build_search_sql("orders", cols, DbType::postgres, 5),
            "SELECT * FROM \"orders\" WHERE CAST(\"na`me\" AS TEXT) ILIKE $1 ESCAPE '!' OR "
            "CAST(\"total\" AS TEXT) ILIKE $2 ESCAPE '!' LIMIT 5");
}

TEST(Search, BlankTermAnswersNothingAndSendsNothing) {
  EventLog log;
  records::Connection nowhere;
  nowhere.db_type = DbType::sqlite;
  // SQLite cannot open a file in a missing directory, so the empty answer without events shows the
  // blank term is settled first.
  nowhere.host = "/nonexistent/dir/x.db";
  EXPECT_TRUE(search_database(nowhere, "", {"a"}, "  \t", 10, false).empty());
  EXPECT_TRUE(log.events.empty());
}

TEST(Search, FiftyTablesStreamInOrderAndCancelStopsBetweenTables) {
  SqliteScratch db;
  std::vector<std::string> tables;
  std::string ddl;
  for (int i = 0; i < 50; ++i) {
    const std::string t = "t" + std::to_string(i);
    tables.push_back(t);
    ddl += "CREATE TABLE " + t + " (id INTEGER, name TEXT, pic BLOB);";
    // Even tables hold the term, with a literal % to show it is escaped.
    ddl += "INSERT INTO " + t + " VALUES (1, '" + (i % 2 == 0 ? "50% off" : "500 off") +
           "', X'00'), (2, 'other', NULL);";
  }
  ddl += "CREATE TABLE bins (b BLOB); CREATE TABLE nums (n INTEGER, m REAL);";
  ddl += "INSERT INTO nums VALUES (1500, 2.5), (25, 0);";
  db.sql(ddl);

  {
    EventLog log;
    // The blanks around the term are trimmed: "50% off" contains "0%" but not " 0% ". Were the %
    // left a wildcard, "500 off" would match as well and all 50 tables would be found instead of
    // 25.
    auto found = search_database(db.profile(), "", tables, " 0% ", 50000, false);
    ASSERT_EQ(found.size(), 25u);
    EXPECT_EQ(found[0].table, "t0");
    EXPECT_EQ(found[1].table, "t2");
    EXPECT_EQ(found[0].searched_columns, std::vector<std::string>{"name"});
    EXPECT_EQ(found[0].columns, (std::vector<std::string>{"id", "name", "pic"}));
    ASSERT_EQ(found[0].rows.size(), 1u);
    EXPECT_EQ(found[0].rows[0][1], "50% off");

    // 50 progress events, a result after each even table, one closing event.
    ASSERT_EQ(log.events.size(), 50u + 25u + 1u);
    size_t k = 0;
    // Only even tables have a result, so table i is matched with found[i / 2]: t4 is the third
    // entry, found[2].
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(log.events[k++], (std::pair<std::string, std::string>{
                                     "search_progress", "{\"done\":" + std::to_string(i) +
                                                            ",\"total\":50,\"table\":\"t" +
                                                            std::to_string(i) + "\"}"}));
      if (i % 2 == 0) {
        EXPECT_EQ(log.events[k].first, "search_result");
        EXPECT_EQ(log.events[k++].second, search_result_json(found[static_cast<size_t>(i / 2)]));
      }
    }
    EXPECT_EQ(log.events[k].second, "{\"done\":50,\"total\":50,\"table\":\"\"}");
  }

  {
    // Cancelled while the second of five tables runs: it completes, the
    // third never starts, the closing event still comes.
    EventLog log;
    // Progress counts the tables already finished, so "done":1 announces t2. The comma after the 1
    // keeps a count such as 10 from matching.
    log.on_event = [](const std::string& name, const std::string& payload) {
      if (name == "search_progress" && payload.find("\"done\":1,") != std::string::npos)
        search_cancel();
    };
    std::vector<std::string> five = {"t1", "t2", "t3", "t4", "t5"};
    auto found = search_database(db.profile(), "", five, "off", 10, false);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].table, "t1");
    EXPECT_EQ(found[1].table, "t2");
    // Progress and result for t1, the same for t2, then the closing event make five. That last one
    // reports done as 5 although only two tables were searched.
    ASSERT_EQ(log.events.size(), 5u);
    EXPECT_EQ(log.events.back().second, "{\"done\":5,\"total\":5,\"table\":\"\"}");
  }

  {
    // Binary-only tables run no query; numeric-only tables are cast; limit
    // 0 reads one row.
    EventLog log;
    // Both rows of nums contain a 5 (1500 and 25), so the single row returned comes from the
    // limit. This search also runs to its end after the cancelled one, so a cancel does not carry
    // over.
    auto found = search_database(db.profile(), "", {"bins", "nums"}, "5", 0, false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].table, "nums");
    EXPECT_EQ(found[0].searched_columns, (std::vector<std::string>{"n", "m"}));
    EXPECT_EQ(found[0].rows.size(), 1u);
    // One progress event for each of the two tables, one result for nums and the closing event;
    // bins is announced although it is not queried.
    EXPECT_EQ(log.events.size(), 4u);
  }
}

TEST(SearchServers, PostgresJsonbAndUuidColumns) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql("CREATE TABLE docs (id INT, doc JSONB, ref UUID, tags TEXT[])");
  db.sql(
      "INSERT INTO docs VALUES (1, '{\"k\": \"Needle\"}', "
      "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{x}'), (2, '{}', NULL, '{needle}')");
  EventLog log;
  // Row 1 matches through the JSON text "Needle", whatever the case, and row 2 through the array
  // tags.
  auto found = search_database(db.profile(), db.name(), {"docs"}, "needle", 10, false);
  ASSERT_EQ(found.size(), 1u);
  // The message is evaluated only when the expectation fails, so an empty error is not
  // dereferenced.
  EXPECT_FALSE(found[0].error) << *found[0].error;
  EXPECT_EQ(found[0].rows.size(), 2u);
  // Upper-case 9C0B occurs only in the uuid of row 1, which is stored in lower case.
  auto by_uuid = search_database(db.profile(), db.name(), {"docs"}, "9C0B", 10, false);
  ASSERT_EQ(by_uuid.size(), 1u);
  EXPECT_FALSE(by_uuid[0].error) << *by_uuid[0].error;
  ASSERT_EQ(by_uuid[0].rows.size(), 1u);
  EXPECT_EQ(by_uuid[0].rows[0][0], "1");
}

TEST(SearchServers, MariadbTextAndNonTextColumnsPoolAndTunnel) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  db.sql("CREATE TABLE items (id INT, name VARCHAR(20), code INT, raw VARBINARY(10))");
  db.sql("INSERT INTO items VALUES (1, 'a_b', 42, 'a_b'), (2, 'axb', 420, NULL)");
  // Both profiles lead to the same database, so the pool and the tunnel must give the same
  // answers.
  for (const auto& conn : {db.profile(), testing::tunnel_to(db.profile())}) {
    SCOPED_TRACE(conn.http_tunnel ? "tunnel" : "pool");
    EventLog log;
    auto text_only = search_database(conn, db.name(), {"items"}, "a_b", 10, false);
    ASSERT_EQ(text_only.size(), 1u);
    EXPECT_EQ(text_only[0].searched_columns, std::vector<std::string>{"name"});
    ASSERT_EQ(text_only[0].rows.size(), 1u);  // "_" is literal
    EXPECT_EQ(text_only[0].rows[0][0], "1");
    // With non-text columns included, id and code are cast and searched, while the binary raw
    // stays out. "42" is found inside both 42 and 420, hence two rows.
    auto all = search_database(conn, db.name(), {"items"}, "42", 10, true);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].searched_columns, (std::vector<std::string>{"id", "name", "code"}));
    EXPECT_EQ(all[0].rows.size(), 2u);
  }
}

}  // namespace
}  // namespace quorsql::grid
