// The row import whose server goes away half way: killed, shut down cleanly
// or restarted, while a transaction of rows is on the server or while the
// import waits for the window's next block; on the pool and through the
// HTTP tunnel. The answer must name the loss and say what was stored and
// what was not tried, the table must hold exactly that (nothing, where the
// import is one transaction), and the next import on the same profile must
// work.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "catalog/sources.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "core/table_feed.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "import/row_import.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::fault {
namespace {

using namespace std::chrono_literals;
using import::import_rows_run;
using import::ImportRowsRequest;
using records::DbType;

constexpr int kBlockRows = 20000;
constexpr int kSlowId = 30000;  // in the second block: its trigger waits

core::TextTable rows_from(int first, int count) {
  core::TextTable t;
  for (int id = first; id < first + count; ++id) {
    t.start_row();
    t.add_cell(std::to_string(id));
    t.add_cell("row " + std::to_string(id));
  }
  return t;
}

ImportRowsRequest request(const records::Connection& profile, const std::string& database) {
  ImportRowsRequest r;
  r.conn = profile;
  r.database = database;
  r.table = "t";
  r.columns = {"id", "v"};
  r.on_duplicate = "insert";
  return r;
}

struct ImportCase {
  const Road* road;
  const char* how;    // "kill", "shutdown" or "restart"
  bool in_statement;  // during a transaction of rows, or between two blocks
  // Every request is a session of its own: a server back before the next
  // block leaves nothing to lose.
  bool carries_on;
  // The pool's import is one transaction, which the server rolls back.
  bool one_transaction() const { return !road->tunnel; }
};

using ImportFault = FaultCases<ImportCase>;

TEST_P(ImportFault, EndsWithWhatWasStoredAndWhatWasNot) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  const ImportCase& c = GetParam();
  QUORSQL_REQUIRE_ROAD(*c.road);
  FaultDb db(c.road->engine);
  const records::Connection profile = c.road->profile(db, "fault-tunnel-");
  db.admin_sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(20))");
  // A row whose trigger waits holds a transaction of rows open on the server.
  if (c.in_statement && db.pg()) {
    db.admin_sql(
        "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.id = " +
        std::to_string(kSlowId) + " THEN PERFORM pg_sleep(30); END IF; RETURN NEW; END $$");
    db.admin_sql("CREATE TRIGGER t_slow BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION slow()");
  } else if (c.in_statement) {
    db.admin_sql("CREATE TRIGGER t_slow BEFORE INSERT ON t FOR EACH ROW BEGIN IF NEW.id = " +
                 std::to_string(kSlowId) + " THEN DO SLEEP(30); END IF; END");
  }
  const std::string waiting =
      db.pg() ? "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'"
              : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE = 'User sleep'";

  auto feed = std::make_shared<core::TableFeed>();
  // The import gives each block back once it is written: the test then
  // knows from the feed itself that the run is between two blocks.
  feed->reuse_blocks();
  feed->push(rows_from(1, kBlockRows));
  ImportRowsRequest r = request(profile, db.name());
  r.more_rows = feed;
  const std::optional<Answer> got = answer_after(
      c.road->server(), c.how,
      [r]() mutable {
        const records::ImportRowsResult result = import_rows_run(std::move(r));
        return "inserted " + std::to_string(result.inserted) + " with " +
               std::to_string(result.errors.size()) + " errors";
      },
      [&]() -> std::string {
        if (c.in_statement) {
          feed->push(rows_from(kBlockRows + 1, kBlockRows));
          feed->finish();
          if (db.wait_for(waiting, 1)) return "";
          return "the slow row never ran; on the server: " + db.activity();
        }
        const auto missed = [&](const std::string& what) {
          feed->finish();  // so that the import, and the test, can end
          return what + "; on the server: " + db.activity();
        };
        if (!wait_until([&] { return feed->spare().has_value(); }))
          return missed("the import never wrote its first block");
        if (!c.one_transaction())
          return db.wait_for("SELECT COUNT(*) FROM t", kBlockRows)
                     ? ""
                     : missed("the first block is not in the table");
        // The first block is written inside the import's open transaction.
        const std::string written =
            db.pg() ? "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                      "AND state = 'idle in transaction' AND query LIKE 'RELEASE%'"
                    : "SELECT COALESCE(SUM(trx_rows_modified), 0) FROM "
                      "information_schema.INNODB_TRX";
        if (db.wait_for(written, db.pg() ? 1 : kBlockRows, true)) return "";
        return missed("the first block is not in an open transaction");
      },
      [&] {
        if (!c.in_statement) {
          feed->push(rows_from(kBlockRows + 1, kBlockRows));
          feed->finish();
        }
      });
  ASSERT_TRUE(got);
  const std::string& answer = got->text;

  if (c.carries_on) {
    EXPECT_EQ(answer, "inserted 40000 with 0 errors");
    EXPECT_EQ(db.number("SELECT COUNT(*) FROM t"), 2u * kBlockRows);
    return;
  }
  if (c.one_transaction()) {
    const std::regex rolled_back(
        R"(The connection to the server was lost \([\s\S]+\)\. No row was stored: the import was one transaction, which the server rolled back\.)");
    EXPECT_TRUE(std::regex_match(answer, rolled_back)) << answer;
    EXPECT_EQ(db.number("SELECT COUNT(*) FROM t"), 0u) << answer;
  }
  // The driver's text may run over lines.
  const std::regex said(
      R"(The connection to the server was lost \([\s\S]+\)\. (\d+) rows were stored; (\d+) rows were not tried\.)");
  std::smatch m;
  if (!c.one_transaction()) {
    ASSERT_TRUE(std::regex_match(answer, m, said)) << answer;
    const std::uint64_t stored = std::stoull(m[1]), untried = std::stoull(m[2]);
    EXPECT_EQ(stored + untried, 2u * kBlockRows) << answer;
    EXPECT_GE(stored, static_cast<std::uint64_t>(kBlockRows)) << answer;
    EXPECT_EQ(db.number("SELECT COUNT(*) FROM t"), stored) << answer;
  }
  // Nothing of the run stays open on the server.
  EXPECT_EQ(db.open_transactions(), 0u);

  // The same profile takes the next import without a restart.
  ImportRowsRequest next = request(profile, db.name());
  next.rows = rows_from(100001, 10);
  const records::ImportRowsResult again = import_rows_run(std::move(next));
  EXPECT_EQ(again.inserted, 10u);
  EXPECT_TRUE(again.errors.empty());
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM t WHERE id > 100000"), 10u);
}

std::vector<ImportCase> import_cases() {
  std::vector<ImportCase> out;
  for (const Road* road : {&kMariadbRoad, &kTunnelRoad, &kPostgresRoad})
    for (const char* how : kServerFaults)
      for (bool in_statement : {true, false}) {
        const bool restart = std::string(how) == "restart";
        if (!in_statement && !restart) continue;
        out.push_back({road, how, in_statement, road->tunnel && restart && !in_statement});
      }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Roads, ImportFault, ::testing::ValuesIn(import_cases()),
                         [](const auto& info) {
                           return std::string(info.param.road->name) + "_" + info.param.how + "_" +
                                  (info.param.in_statement ? "in_statement" : "between_blocks");
                         });

}  // namespace
}  // namespace quorsql::fault
