// A disk that fills while a file is written: a small tmpfs of the test's
// own as the output folder (exports) or as the program's temporary folder
// (the result cache). The answer names the system's reason or the cache's
// disk, and nothing is left under the user's name or beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "backup/database_dump.hpp"
#include "core/error.hpp"
#include "export/export_commands.hpp"
#include "export/spreadsheet.hpp"
#include "export/table_exports.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "query/result_cache.hpp"
#include "support/small_disk.hpp"
#include "support/testenv.hpp"

namespace quorsql::fault {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace quorsql::fault
