// A table transfer whose destination server is killed, shut down or
// restarted half way, in one transaction and without: the destination waits at a row another
// session has inserted and not committed. The report must say what the destination holds (nothing,
// in a transaction), the source stays as it was, and the next transfer between the same profiles
// copies every row.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "support/forced_deadlock.hpp"
#include "support/small_disk.hpp"
#include "support/testenv.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::fault {
namespace {

using namespace std::chrono_literals;

constexpr int kRows = 50000;
constexpr int kHeldId = 25001;

struct TransferCase {
  const Road* destination;  // PostgreSQL (from MariaDB) or MariaDB (from PostgreSQL)
  DbType source;
  bool in_transaction;
  const char* how;  // one of kServerFaults
};

using TransferFault = FaultCases<TransferCase>;

TEST_P(TransferFault, TheReportSaysWhatTheDestinationHolds) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  const TransferCase& c = GetParam();
  const std::string to = c.destination->server();
  FaultDb src(c.source);
  FaultDb dst(c.destination->engine);
  if (src.pg())
    src.admin_sql(
        "CREATE TABLE a_rows AS SELECT g AS id, 'row ' || g AS v FROM "
        "generate_series(1, " +
        std::to_string(kRows) + ") g");
  else
    src.admin_sql(
        "CREATE TABLE a_rows ENGINE=InnoDB AS SELECT seq AS id, CONCAT('row ', seq) AS "
        "v FROM seq_1_to_" +
        std::to_string(kRows));
  src.admin_sql("ALTER TABLE a_rows ADD PRIMARY KEY (id)");
  dst.admin_sql("CREATE TABLE a_rows (id INTEGER PRIMARY KEY, v VARCHAR(40))");

  // An insert of one of the rows, left uncommitted: the copy waits there.
  std::optional<AdminSession> holder(dst.session());
  holder->execute(dst.pg() ? "BEGIN" : "START TRANSACTION");
  holder->execute("INSERT INTO a_rows VALUES (" + std::to_string(kHeldId) + ", 'held')");

  records::TransferOptions options;
  options.create_records = true;  // the rows, into the table that is there
  options.use_transaction = c.in_transaction;
  options.batch_size = 1000;
  auto copy = [&] {
    return transfer::transfer_tables(src.profile(), src.name(), {"a_rows"}, dst.profile(),
                                     dst.name(), options, [](const auto&) {});
  };
  const std::string waiting =
      dst.pg() ? "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
               // InnoDB does not always show the wait in INNODB_TRX; a chunk's
               // insert that has run for a second is at the held row.
               : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> "
                 "CONNECTION_ID() AND TIME >= 1 AND INFO LIKE 'INSERT INTO `a\\_rows`%'";
  std::vector<transfer::TransferTableReport> reports;
  const std::optional<Answer> got = answer_after(
      to, c.how,
      [&] {
        reports = copy();
        return reports.empty() ? std::string("no report")
                               : std::to_string(reports[0].rows_transferred) + " rows, " +
                                     reports[0].error.value_or("no error");
      },
      [&] {
        if (!dst.wait_for(waiting, 1)) return "the copy never reached the held row";
        dst.settle();
        return "";
      });
  ASSERT_TRUE(got);
  const std::string& thrown = got->text;
  holder.reset();

  ASSERT_EQ(reports.size(), 1u) << thrown;
  const auto& report = reports[0];
  EXPECT_TRUE(report.error) << "a cut-off copy reported no error";
  const uint64_t held_rows = dst.number("SELECT COUNT(*) FROM a_rows");
  EXPECT_EQ(report.rows_transferred, held_rows) << report.error.value_or("");
  if (c.in_transaction) {
    EXPECT_EQ(held_rows, 0u);
  } else if (!dst.pg()) {
    // Each chunk before the held row was committed on its own. (PostgreSQL
    // takes several chunks in one COPY, which may hold them all.)
    EXPECT_GT(held_rows, 0u) << report.error.value_or("");
  }
  EXPECT_LT(held_rows, static_cast<uint64_t>(kRows));
  EXPECT_EQ(src.number("SELECT COUNT(*) FROM a_rows"), static_cast<uint64_t>(kRows));
  EXPECT_EQ(dst.open_transactions(), 0u);

  // The same profiles copy the whole table next time.
  dst.admin_sql("DELETE FROM a_rows");
  const auto again = copy();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_FALSE(again[0].error) << *again[0].error;
  EXPECT_EQ(again[0].rows_transferred, static_cast<uint64_t>(kRows));
  EXPECT_EQ(dst.number("SELECT COUNT(*) FROM a_rows"), static_cast<uint64_t>(kRows));
}

std::vector<TransferCase> transfer_cases() {
  std::vector<TransferCase> out;
  for (const char* how : kServerFaults)
    for (const auto& [to, from] :
         {std::pair{&kPostgresRoad, DbType::mariadb}, std::pair{&kMariadbRoad, DbType::postgres}})
      for (bool in_transaction : {true, false}) out.push_back({to, from, in_transaction, how});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Ends, TransferFault, ::testing::ValuesIn(transfer_cases()),
                         [](const auto& info) {
                           return std::string("to_") + info.param.destination->name +
                                  (info.param.in_transaction ? "_in_transaction_"
                                                             : "_row_chunks_") +
                                  info.param.how;
                         });

// The destination ends the copy's transaction itself, its connection
// alive: a deadlock another user forces on a row the copy writes (MariaDB,
// PostgreSQL), or a full disk under an SQLite file. The report gives the
// server's error and says how many rows are stored, which is what the
// destination table holds.
struct EndedCase {
  const char* name;
  DbType destination;
  bool in_transaction;
  const char* server_error;  // words of the server's own text
};

constexpr int kEndedRows = 3000;
// The copy waits at kWaitId; the holder then asks for kTakenId, which the
// copy's statement already wrote, so that the cycle closes whether or not
// the copy is one transaction.
constexpr int kWaitId = 2050;
constexpr int kTakenId = 2001;

using test::SmallDisk;

class EndedByServer : public ::testing::TestWithParam<EndedCase> {};

TEST_P(EndedByServer, TheReportGivesTheServersErrorAndWhatIsStored) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  const EndedCase& c = GetParam();
  const bool lite = c.destination == DbType::sqlite;
  // SQLite's rows come from MariaDB, wide enough to fill the small disk.
  FaultDb src(lite ? DbType::mariadb : c.destination);
  if (src.pg())
    src.admin_sql(
        "CREATE TABLE a_rows AS SELECT g AS id, 'row ' || g AS v FROM "
        "generate_series(1, " +
        std::to_string(kEndedRows) + ") g");
  else if (!lite)
    src.admin_sql(
        "CREATE TABLE a_rows ENGINE=InnoDB AS SELECT seq AS id, CONCAT('row ', seq) AS "
        "v FROM seq_1_to_" +
        std::to_string(kEndedRows));
  else
    src.admin_sql(
        "CREATE TABLE a_rows ENGINE=InnoDB AS SELECT seq AS id, REPEAT(MD5(seq), 4) AS "
        "v FROM seq_1_to_60000");
  src.admin_sql("ALTER TABLE a_rows ADD PRIMARY KEY (id)");

  records::TransferOptions options;
  options.create_records = true;
  options.use_transaction = c.in_transaction;
  options.batch_size = 100;
  std::unique_ptr<FaultDb> dst;
  std::unique_ptr<SmallDisk> disk;
  records::Connection dst_profile;
  std::string dst_db;
  std::function<uint64_t()> stored;
  if (lite) {
    disk = std::make_unique<SmallDisk>("1m");
    if (!disk->mounted()) {
      if (testenv::in_ci()) FAIL() << "cannot mount a tmpfs (the fault suite runs as root)";
      GTEST_SKIP() << "cannot mount a tmpfs";
    }
    const std::string file = (disk->path() / "dst.db").string();
    engines::sqlite::Database::open(file, engines::sqlite::OpenMode::read_write_create)
        ->execute("CREATE TABLE a_rows (id INTEGER PRIMARY KEY, v TEXT)");
    dst_profile.id = "fault-lite-" + std::string(c.name);
    dst_profile.db_type = DbType::sqlite;
    dst_profile.host = file;
    stored = [file] {
      return std::stoull(
          *engines::sqlite::Database::open(file)->query_value("SELECT COUNT(*) FROM a_rows"));
    };
  } else {
    dst = std::make_unique<FaultDb>(c.destination);
    dst->admin_sql("CREATE TABLE a_rows (id INTEGER PRIMARY KEY, v VARCHAR(40))");
    dst_profile = dst->profile();
    dst_db = dst->name();
    stored = [&] { return dst->number("SELECT COUNT(*) FROM a_rows"); };
  }

  std::unique_ptr<test::ForcedDeadlock> deadlock;
  if (!lite)
    deadlock = std::make_unique<test::ForcedDeadlock>(
        c.destination, dst_db,
        "INSERT INTO a_rows VALUES (" + std::to_string(kWaitId) + ", 'held')",
        "INSERT INTO a_rows VALUES (" + std::to_string(kTakenId) + ", 'taken')");
  std::vector<transfer::TransferTableReport> reports;
  try {
    reports = transfer::transfer_tables(src.profile(), src.name(), {"a_rows"}, dst_profile, dst_db,
                                        options, [](const auto&) {});
  } catch (const Error& e) {
    FAIL() << "the transfer threw: " << e.text();
  }
  if (deadlock) {
    EXPECT_TRUE(deadlock->join()) << "the copy never waited for the held row";
    EXPECT_FALSE(deadlock->holder_error()) << *deadlock->holder_error();
  }

  ASSERT_EQ(reports.size(), 1u);
  const auto& report = reports[0];
  ASSERT_TRUE(report.error) << "the copy reported no error, " << report.rows_transferred << " rows";
  const std::string& error = *report.error;
  EXPECT_NE(error.find(c.server_error), std::string::npos) << error;
  const uint64_t held = stored();
  EXPECT_EQ(report.rows_transferred, held) << error;
  if (c.in_transaction) {
    EXPECT_EQ(held, 0u) << error;
  } else if (c.destination == DbType::mariadb) {
    EXPECT_GT(held, 0u) << "the chunks before the deadlock were committed on their own";
  }
  const std::string says = held == 0 ? "No row of this copy was stored."
                                     : std::to_string(held) + " rows of this copy were stored;";
  EXPECT_NE(error.find(says), std::string::npos) << error;
  // InnoDB's list of transactions is a copy up to a tenth of a second old.
  if (dst) {
    for (int i = 0; i < 20 && dst->open_transactions() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(dst->open_transactions(), 0u);
  }
  EXPECT_EQ(src.number("SELECT COUNT(*) FROM a_rows"), lite ? 60000u : uint64_t{kEndedRows});
}

const EndedCase kEndedCases[] = {
    {"mariadb_deadlock_in_transaction", DbType::mariadb, true, "1213"},
    {"mariadb_deadlock_row_chunks", DbType::mariadb, false, "1213"},
    {"postgres_deadlock_in_transaction", DbType::postgres, true, "deadlock detected"},
    {"postgres_deadlock_row_chunks", DbType::postgres, false, "deadlock detected"},
    {"sqlite_disk_full_in_transaction", DbType::sqlite, true, "database or disk is full"},
    {"sqlite_disk_full_row_chunks", DbType::sqlite, false, "database or disk is full"},
};

INSTANTIATE_TEST_SUITE_P(ByTheServer, EndedByServer, ::testing::ValuesIn(kEndedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorsql::fault
