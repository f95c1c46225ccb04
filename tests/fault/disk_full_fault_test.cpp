// A disk that fills while a file is written: a small tmpfs of the test's
// own as the output folder (exports) or as the program's temporary folder
// (the result cache, a window's large request). The answer names the
// system's reason or the cache's disk, and nothing is left under the
// user's name or beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "backup/database_dump.hpp"
#include "core/error.hpp"
#include "export/export_commands.hpp"
#include "export/spreadsheet.hpp"
#include "export/table_exports.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "fault/program_process.hpp"
#include "fault/window_requests.hpp"
#include "query/result_cache.hpp"
#include "support/scratch_db.hpp"
#include "support/small_disk.hpp"
#include "support/testenv.hpp"

namespace quorsql::fault {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

using test::SmallDisk;

// Rows of varied text, about 100 bytes each, that do not compress away.
exports::RowSource many_rows(std::size_t count) {
  return [count, n = std::size_t{0}](exports::Row& row) mutable {
    if (n == count) return false;
    ++n;
    std::string text;
    for (std::size_t k = 0; k < 12; ++k) text += std::to_string(n * 2654435761u + k * 40503u);
    row = {text, std::to_string(n)};
    return true;
  };
}

std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(DiskFull, AnExportNamesTheSystemsReasonAndLeavesNothing) {
  SmallDisk disk("1m");
  if (!disk.mounted()) {
    if (testenv::in_ci()) FAIL() << "cannot mount a tmpfs (the fault suite runs as root)";
    GTEST_SKIP() << "cannot mount a tmpfs";
  }
  using Writer = void (*)(const fs::path&, const std::vector<std::string>&,
                          const std::vector<bool>&, const exports::RowSource&);
  struct Format {
    const char* name;
    Writer write;
    const char* answer;
  };
  const Format formats[] = {
      {"out.xlsx", exports::write_xlsx_file, "No space left on device (os error 28)"},
      {"out.ods", exports::write_ods_package, "Write error: No space left on device"},
  };
  for (const auto& [name, write, expected] : formats) {
    std::string answer;
    try {
      write(disk.path() / name, {"text", "n"}, {false, true}, many_rows(60000));
    } catch (const Error& e) {
      answer = e.text();
    }
    EXPECT_EQ(answer, expected) << name;
    EXPECT_EQ(entries(disk.path()), 0u) << name << ": a file is left";
  }
}

// A dump and CSV exports of a table larger than the disk, on both engines.
TEST(DiskFull, ADumpAndACsvExportNameTheSystemsReasonAndLeaveNothing) {
  SmallDisk disk("1m");
  if (!disk.mounted()) {
    if (testenv::in_ci()) FAIL() << "cannot mount a tmpfs (the fault suite runs as root)";
    GTEST_SKIP() << "cannot mount a tmpfs";
  }
  for (const DbType engine : {DbType::mariadb, DbType::postgres}) {
    FaultDb db(engine);
    if (db.pg())
      db.admin_sql(
          "CREATE TABLE big AS SELECT g AS id, md5(g::text) || md5((g * 7)::text) AS v "
          "FROM generate_series(1, 60000) g");
    else
      db.admin_sql(
          "CREATE TABLE big ENGINE=InnoDB AS SELECT seq AS id, CONCAT(MD5(seq), "
          "MD5(seq * 7)) AS v FROM seq_1_to_60000");
    const auto profile = db.profile();
    const std::pair<const char*, std::function<void(const fs::path&)>> writes[] = {
        {"dump.sql",
         [&](const fs::path& f) {
           backup::write_database_dump(profile, db.name(), f.string(), true);
         }},
        {"big.csv",
         [&](const fs::path& f) { exports::export_table(profile, db.name(), "big", "csv", f); }},
        // The dialog's road: its file is written by the sink's own thread.
        {"view.csv",
         [&](const fs::path& f) {
           records::ExportOptions csv;
           csv.format = "csv";
           exports::export_table_view(profile, db.name(), "big", std::nullopt, std::nullopt, {}, f,
                                      csv);
         }},
    };
    for (const auto& [name, write] : writes) {
      std::string answer;
      try {
        write(disk.path() / name);
      } catch (const Error& e) {
        answer = e.text();
      }
      const std::string label = std::string(db.pg() ? "postgres " : "mariadb ") + name;
      EXPECT_NE(answer.find("No space left on device"), std::string::npos)
          << label << ": " << answer;
      EXPECT_EQ(entries(disk.path()), 0u) << label << ": a file is left";
    }
    // The source is whole, and the same dump on a disk with room answers.
    EXPECT_EQ(db.number("SELECT COUNT(*) FROM big"), 60000u);
    testenv::TempDir room;
    EXPECT_NO_THROW(
        backup::write_database_dump(profile, db.name(), (room.path() / "d.sql").string(), true));
    EXPECT_GT(fs::file_size(room.path() / "d.sql"), 1u << 20);
  }
}

TEST(DiskFull, TheResultCacheSaysItsOwnDiskIsFull) {
  SmallDisk disk("1m");
  if (!disk.mounted()) {
    if (testenv::in_ci()) FAIL() << "cannot mount a tmpfs (the fault suite runs as root)";
    GTEST_SKIP() << "cannot mount a tmpfs";
  }
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string kept = old_tmp ? old_tmp : "";
  ::setenv("TMPDIR", disk.path().c_str(), 1);
  const fs::path file = query::cache_file_path(query::new_cache_id());
  std::string answer;
  {
    auto pool = query::result_cache_open(file);
    std::vector<std::string> batch(1000, std::string(200, 'x'));
    try {
      for (int i = 0; i < 100; ++i) query::result_cache_insert_batch(*pool, batch);
    } catch (const Error& e) {
      answer = e.text();
    }
  }
  query::remove_cache_files(file);
  if (old_tmp)
    ::setenv("TMPDIR", kept.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(answer, "The result cache ran out of disk space in " + file.parent_path().string() +
                        " (the program's temporary folder); the rest of the rows could not be "
                        "kept.");
}

// A window's large import that waits on a locked table while the
// temporary folder where its request's rest would wait is full: the
// request is refused with the reason, the window's other requests are
// answered while the import still waits, and nothing of it is stored.
TEST(DiskFull, AFullTemporaryFolderRefusesAWaitingRequestAndTheWindowGoesOnAnswering) {
  QUORSQL_REQUIRE_SERVER(mysql);
  SmallDisk disk("1m");
  if (!disk.mounted()) {
    if (testenv::in_ci()) FAIL() << "cannot mount a tmpfs (the fault suite runs as root)";
    GTEST_SKIP() << "cannot mount a tmpfs";
  }
  test::MysqlScratch db;
  db.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(80)) ENGINE=InnoDB");
  auto locker = engines::mysql::Connection::connect(test::mysql_server_options());
  locker->execute(fmt::format("LOCK TABLES `{}`.t WRITE", db.name()));
  testenv::TempDir home;
  const std::map<std::string, std::string> env = {
      {"XDG_DATA_HOME", (home.path() / "data").string()},
      {"HOME", home.path().string()},
      {"TMPDIR", disk.path().string()},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
      {"QUORSQL_PORT", ""},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()},
      {"QUORSQL_SHELL", "browser"}};
  ProgramProcess program(home.path(), "program", env, false);
  ASSERT_NE(program.address(), "") << program.errors();
  auto ws = program.window();
  // Some 16 MB of rows, far more than the window's pieces held in memory
  // and the temporary folder together, then a small request. A channel no
  // longer read holds the writes up until the import goes on.
  std::promise<void> written;
  auto all_written = written.get_future();
  std::thread writer([&] {
    ws->write(import_head(db.profile(), 1) + rows_json(1, 200000) + "]}}");
    ws->write(R"({"id":2,"cmd":"get_app_version","args":{}})");
    written.set_value();
  });
  const bool sent = all_written.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  std::map<int64_t, json::object> got;
  const auto next_answer = [&] {
    for (;;) {
      auto v = json::parse(ws->read()).as_object();
      if (v.contains("id")) return got[v.at("id").as_int64()] = std::move(v);
    }
  };
  // Answered while the import still waits on the table.
  if (sent) EXPECT_EQ(next_answer().at("id").as_int64(), 2) << "the import did not wait";
  locker->execute("UNLOCK TABLES");
  writer.join();
  while (got.size() < 2) next_answer();
  ASSERT_TRUE(sent) << "the window's channel was not read while the import waited";
  EXPECT_TRUE(got.at(2).contains("ok")) << json::serialize(got.at(2));
  const std::string error(got.at(1).contains("err") ? got.at(1).at("err").as_string() : "");
  EXPECT_EQ(error, "The temporary folder " +
                       (disk.path() / ("quorsql-" + std::to_string(::getuid()))).string() +
                       " is full (No space left on device): the rest of the request could not "
                       "be held while its command waits (no row was stored)");
  EXPECT_EQ(locker->query_value(fmt::format("SELECT COUNT(*) FROM `{}`.t", db.name())), "0");
  EXPECT_EQ(program.stop(), 0) << program.errors();
}

}  // namespace
}  // namespace quorsql::fault
