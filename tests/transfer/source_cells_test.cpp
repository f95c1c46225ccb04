// The copy's readings of source cells from each engine's driver rows.
#include "transfer/source_cells.hpp"

#include <gtest/gtest.h>

#include "support/scratch_db.hpp"

namespace quorsql::transfer {
namespace {

using Cells = std::vector<TransferCell>;
// Expected cells are built with this and the byte helper below, so each expectation states whether
// a value must arrive as text or as raw bytes.
TransferCell T(std::string s) { return TransferCell::text(std::move(s)); }
// A literal passed here becomes a string through its C form and ends at the first NUL, so an
// expected value containing a zero byte needs an explicit length.
TransferCell B(std::string s) { return TransferCell::bytes(std::move(s)); }
const TransferCell kNull = TransferCell::null_cell();

TEST(MysqlTransferCells, ServerValuesKeepTheirDigits) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  db.sql(
      "CREATE TABLE t (b TINYINT(1), f FLOAT, d DECIMAL(10,2), u BIGINT UNSIGNED, j JSON,"
      " vb VARBINARY(4), vb2 VARBINARY(4), bits BIT(10), dt DATETIME(3), tm TIME, z DATE,"
      " dbl DOUBLE, n INT)");
  // The values sit at the edges: 18446744073709551615 is 2^64 - 1 and overflows a signed 64-bit
  // integer, 0x01FF cannot be UTF-8 because of its FF byte, and b'1000000001' is 512 + 1 = 513.
  db.sql(
      "INSERT INTO t VALUES (1, 0.1, 12.30, 18446744073709551615, '{\"a\": 1}', 0x01FF,"
      " 'ok', b'1000000001', '2024-01-02 03:04:05.123', '100:00:00', '2024-02-29', 1e21, NULL)");
  engines::mysql::ConnectOptions o = test::mysql_server_options();
  o.database = db.name();
  auto conn = engines::mysql::Connection::connect(o);
  auto reader = conn->query("SELECT * FROM t");
  auto row = reader.next();
  ASSERT_TRUE(row);
  // One flag per column from the first, and only vb at position 5 is marked as bytes. The list
  // covers 7 of the 13 columns; those past its end are read as unflagged.
  const std::vector<bool> flags{false, false, false, false, false, true, false};
  EXPECT_EQ(transfer_mysql_cells(*row, 0, row->size(), flags),
            (Cells{T("1"), T("0.1"), T("12.30"), T("18446744073709551615"), T("{\"a\": 1}"),
                   B("\x01\xff"), T("ok"), T("513"), T("2024-01-02 03:04:05.123"), T("100:00:00"),
                   T("2024-02-29"), T("1000000000000000000000"), kNull}));
  // Unflagged binary that is no UTF-8 becomes 0x + hex.
  EXPECT_EQ(transfer_mysql_cells(*row, 5, 6, {}), (Cells{T("0x01ff")}));
}

TEST(PgTransferCells, BooleansZonesAndServerText) {
  QUORSQL_REQUIRE_SERVER(postgres);
  auto conn = engines::postgres::Connection::connect(test::pg_server_options());
  // The two zoned times carry different offsets: 03:04:05+02 is 01:04:05 in UTC, and
  // 00:30:00.25-01:30 is 02:00:00.25.
  auto reader = conn->query(
      "SELECT true, false, timestamptz '2024-01-02 03:04:05+02', timestamptz '2024-01-01 "
      "00:30:00.25-01:30', '\\x01ff'::bytea, 'ok'::bytea, 1e21::float8, 12.50::numeric, "
      "interval '1 day 02:00', ARRAY[1,2], NULL::text, 'O''Neil'::text");
  auto row = reader.next();
  ASSERT_TRUE(row);
  // Booleans must come out as 1 and 0 instead of PostgreSQL's own t and f. Of the two bytea
  // columns only the one at position 4 is flagged, so 'ok' becomes text.
  EXPECT_EQ(transfer_pg_cells(*row, 0, row->size(), {false, false, false, false, true, false}),
            (Cells{T("1"), T("0"), T("2024-01-02 01:04:05"), T("2024-01-01 02:00:00.25"),
                   B("\x01\xff"), T("ok"), T("1000000000000000000000"), T("12.50"),
                   T("1 day 02:00:00"), T("{1,2}"), kNull, T("O'Neil")}));
}

TEST(SqliteTransferCells, StorageClassesAndFlaggedBlobs) {
  test::SqliteScratch scratch;
  auto db = engines::sqlite::Database::open(scratch.profile().host);
  auto stmt = db->prepare("SELECT 'txt', 42, 2.5, 10.0, x'01ff', x'6f6b', NULL");
  ASSERT_TRUE(stmt.step());
  // The whole real 10.0 loses its fraction and reads "10", while 2.5 keeps it. The unflagged blob
  // x'6f6b' is valid UTF-8 and becomes the text "ok".
  EXPECT_EQ(transfer_sqlite_cells(stmt, 0, 7, {false, false, false, false, true, false}),
            (Cells{T("txt"), T("42"), T("2.5"), T("10"), B("\x01\xff"), T("ok"), kNull}));
}

TEST(TimestamptzAsUtc, Offsets) {
  EXPECT_EQ(timestamptz_as_utc("2024-01-02 03:04:05+02"), "2024-01-02 01:04:05");
  EXPECT_EQ(timestamptz_as_utc("2023-12-31 23:30:00-01:00"), "2024-01-01 00:30:00");
  // Offsets may carry seconds: taking 5:30:15 from midnight of 1 March gives 18:29:45 on 29
  // February in a leap year, and the fraction .5 is carried over untouched.
  EXPECT_EQ(timestamptz_as_utc("2024-03-01 00:00:00.5+05:30:15"), "2024-02-29 18:29:45.5");
  EXPECT_EQ(timestamptz_as_utc("infinity"), "infinity");
}

}  // namespace
}  // namespace quorsql::transfer
