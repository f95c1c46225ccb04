#include "engines/sqlite/sqlite_cell.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/testenv.hpp"

namespace quorsql::engines::sqlite {
namespace {

TEST(SqliteDatabase, OpensExistingFilesAndNeverCreatesUnasked) {
  testenv::TempDir dir;
  const auto missing = dir / "missing.db";
  try {
    Database::open(missing.string());
    FAIL() << "opened a missing file";
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.text()).starts_with("error returned from database: (code: 14) "))
        << e.text();
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  // The URL forms name the same file; "?" options are driver options.
  EXPECT_THROW(Database::open("sqlite://" + missing.string()), Error);
  EXPECT_THROW(Database::open("sqlite:" + missing.string() + "?mode=rw"), Error);
  EXPECT_FALSE(std::filesystem::exists(missing));

  const auto file = dir / "made.db";
  Database::open(file.string(), OpenMode::read_write_create)->execute("CREATE TABLE t(x)");
  EXPECT_TRUE(std::filesystem::exists(file));
  auto db = Database::open("sqlite://" + file.string());
  db->execute("INSERT INTO t VALUES (1)");
  EXPECT_EQ(db->query_value("SELECT count(*) FROM t"), "1");
  EXPECT_EQ(db->query_value("PRAGMA foreign_keys"), "1");

  auto ro = Database::open("sqlite:" + file.string() + "?mode=ro");
  EXPECT_THROW(ro->execute("INSERT INTO t VALUES (2)"), Error);
  EXPECT_TRUE(Database::open("sqlite:" + file.string() + "?cache=private&vfs=unix")->ping());
  EXPECT_THROW(Database::open("sqlite:" + file.string() + "?vfs=no-such-vfs"), Error);
  EXPECT_THROW(Database::open("sqlite:" + file.string() + "?bogus=1"), Error);

  // A file name with characters an URI would read differently.
  const auto odd = dir / "a?b#c%20.db";
  Database::open(odd.string(), OpenMode::read_write_create);
  EXPECT_TRUE(std::filesystem::exists(odd));
}

TEST(SqliteDatabase, WaitsForAnotherConnectionsLock) {
  testenv::TempDir dir;
  const auto file = (dir / "locked.db").string();
  auto holder = Database::open(file, OpenMode::read_write_create);
  holder->execute("CREATE TABLE t(x)");
  holder->execute("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)");
  auto other = Database::open(file);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder->execute("COMMIT");
  });
  // Without a wait this write fails at once with "database is locked".
  EXPECT_NO_THROW(other->execute("INSERT INTO t VALUES (2)"));
  release.join();
  EXPECT_EQ(other->query_value("SELECT count(*) FROM t"), "2");
}

TEST(SqliteCellLiteral, EveryStorageClass) {
  auto db = Database::open(":memory:");
  auto st = db->prepare(
      "SELECT NULL, 42, -9223372036854775808, 0.1, 1e20, 2.5e-8, 9e999, -9e999, 'it''s', '', "
      "X'', X'00FF', 'line\nbreak'");
  ASSERT_TRUE(st.step());
  const char* expected[] = {"NULL",
                            "42",
                            "-9223372036854775808",
                            "0.1",
                            "100000000000000000000",
                            "0.000000025",
                            "1e999",
                            "-1e999",
                            "'it''s'",
                            "''",
                            "X''",
                            "X'00FF'",
                            "'line\nbreak'"};
  ASSERT_EQ(st.column_count(), static_cast<int>(std::size(expected)));
  for (int i = 0; i < st.column_count(); ++i)
    EXPECT_EQ(sqlite_value_literal(st, i), expected[i]) << i;

  // The literals read back to the same values and storage classes.
  std::string sql = "SELECT ";
  for (int i = 0; i < st.column_count(); ++i) sql += (i ? ", " : "") + sqlite_value_literal(st, i);
  auto back = db->prepare(sql);
  ASSERT_TRUE(back.step());
  for (int i = 0; i < st.column_count(); ++i) {
    EXPECT_EQ(back.storage_class(i), st.storage_class(i)) << i;
    EXPECT_EQ(sqlite_value_literal(back, i), expected[i]) << i;
  }
}

}  // namespace
}  // namespace quorsql::engines::sqlite
