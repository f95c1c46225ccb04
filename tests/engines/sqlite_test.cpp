#include "engines/sqlite/sqlite_cell.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "engines/sqlite/sqlite_bind.hpp"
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
      "X'', X'00FF', 'line\nbreak', 'a'||char(13)||'\nb''', char(13,13)||'x'||char(13), "
      "char(13)");
  ASSERT_TRUE(st.step());
  const char* expected[] = {"NULL", "42", "-9223372036854775808", "0.1", "100000000000000000000",
                            "0.000000025", "1e999", "-1e999", "'it''s'", "''", "X''", "X'00FF'",
                            "'line\nbreak'",
                            // The sqlite3 shell drops a CR that ends a line.
                            "'a'||char(13)||'\nb'''", "char(13,13)||'x'||char(13)", "char(13)"};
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

// A number goes in as the number its text writes, where SQLite's own
// reader lands some 17-digit doubles a unit off; what the column would
// not make a number of stays text.
TEST(SqliteBindForColumn, NumbersArriveExactlyWhereTheColumnTakesThem) {
  EXPECT_EQ(column_affinity("BIGINT"), Affinity::integer);
  EXPECT_EQ(column_affinity("varchar(20)"), Affinity::text);
  EXPECT_EQ(column_affinity(""), Affinity::blob);
  EXPECT_EQ(column_affinity("DOUBLE PRECISION"), Affinity::real);
  EXPECT_EQ(column_affinity("DECIMAL(10,5)"), Affinity::numeric);
  // "FLOATING POINT" has INT in it: SQLite's first rule wins.
  EXPECT_EQ(column_affinity("FLOATING POINT"), Affinity::integer);

  struct Case {
    const char* text;
    Affinity affinity;
    int storage;
    const char* stored;  // the value's text as read back: %.17g for a real
  };
  const Case cases[] = {
      {"0.2899569274345212", Affinity::real, SQLITE_FLOAT, "0.2899569274345212"},
      {"0.2899569274345212", Affinity::numeric, SQLITE_FLOAT, "0.2899569274345212"},
      {"0.2899569274345212", Affinity::integer, SQLITE_FLOAT, "0.2899569274345212"},
      {"442.2441226648493", Affinity::real, SQLITE_FLOAT, "442.2441226648493"},
      {"-9223372036854775808", Affinity::integer, SQLITE_INTEGER, "-9223372036854775808"},
      {"12", Affinity::real, SQLITE_FLOAT, "12"},
      {"3.0e2", Affinity::numeric, SQLITE_INTEGER, "300"},
      {"-.5", Affinity::numeric, SQLITE_FLOAT, "-0.5"},
      {"0.2899569274345212", Affinity::text, SQLITE_TEXT, "0.2899569274345212"},
      {"1e999", Affinity::real, SQLITE_FLOAT, "inf"},
      {"nan", Affinity::real, SQLITE_TEXT, "nan"},
      {"0x10", Affinity::integer, SQLITE_TEXT, "0x10"},
      {"2024-01-31", Affinity::numeric, SQLITE_TEXT, "2024-01-31"},
  };
  auto db = Database::open(":memory:");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const char* type = c.affinity == Affinity::integer   ? "INTEGER"
                       : c.affinity == Affinity::real    ? "REAL"
                       : c.affinity == Affinity::numeric ? "NUMERIC"
                                                         : "TEXT";
    db->execute(std::string("DROP TABLE IF EXISTS t; CREATE TABLE t (v ") + type + ")");
    auto insert = db->prepare("INSERT INTO t VALUES (?)");
    bind_for_column(insert, 1, c.text, c.affinity);
    while (insert.step()) {
    }
    auto read = db->prepare("SELECT v FROM t");
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.storage_class(0), c.storage);
    if (c.storage == SQLITE_FLOAT) {
      // The double's own bits, not a text SQLite writes of it.
      // Read without the locale: the German run's strtod stops at the point.
      double want = 0;
      std::from_chars(c.stored, c.stored + std::strlen(c.stored), want);
      const double got = read.real(0);
      EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << got;
    } else {
      EXPECT_EQ(read.text(0), c.stored);
    }
  }
}

}  // namespace
}  // namespace quorsql::engines::sqlite
