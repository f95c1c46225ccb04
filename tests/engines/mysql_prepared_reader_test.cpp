/*
 * Compares the prepared reader, which uses the binary protocol, with the connection's text query
 * on a live server. The fixture builds a table holding edge values of many column types;
 * expect_same runs one SQL text both ways, renders each result to names, types and cell texts, and
 * compares them. Rows kept raw and turned into text later are held against the same rendering. The
 * last test leaves a result half read and provokes an error, then uses the connection again.
 */
#include "engines/mysql/mysql_prepared_reader.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "mysql_test_session.hpp"
#include "support/testenv.hpp"

namespace quorsql::engines::mysql {
namespace {
namespace em = engines::mysql;

std::unique_ptr<em::Connection> connect_mysql() {
  return em::Connection::connect(test_server_options());
}

// A whole result as plain values, so that it outlives the reader and rows it was copied from. A
// NULL cell is nullopt and stays distinct from an empty text.
struct Rendered {
  std::vector<std::string> names, types;
  std::vector<std::vector<std::optional<std::string>>> cells;
};

// A template because the text reader and MysqlPreparedReader are separate types that are both read
// through next().
template <typename Reader>
Rendered render(Reader& reader) {
  Rendered out;
  while (auto row = reader.next()) {
    // Names and types are taken from the first row, so a result without rows leaves them empty.
    if (out.names.empty())
      for (const auto& c : row->columns()) {
        out.names.push_back(c.name);
        out.types.push_back(c.type_name);
      }
    std::vector<std::optional<std::string>> cells;
    for (size_t i = 0; i < row->size(); ++i) cells.push_back(em::mysql_cell_text(*row, i));
    out.cells.push_back(std::move(cells));
  }
  return out;
}

// The binary protocol must give exactly the texts the text protocol gives,
// since a 1295 refusal switches a run from one to the other.
class MysqlPreparedReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    // One table per test: ctest runs the tests of this file at once.
    table_ =
        std::string("prepared_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    conn_ = connect_mysql();
    // A run that was cut short may have left the table behind, and CREATE TABLE would then fail.
    conn_->execute("DROP TABLE IF EXISTS " + table_);
    conn_->execute("CREATE TABLE " + table_ + R"( (
      id INT PRIMARY KEY, bo TINYINT(1), ti TINYINT, usi SMALLINT UNSIGNED, mi MEDIUMINT,
      bi BIGINT, ubi BIGINT UNSIGNED, f FLOAT, d DOUBLE, dc DECIMAL(10,2), dt DATETIME,
      dt3 DATETIME(3), ts6 TIMESTAMP(6) NULL, da DATE, tm TIME, tm2 TIME(2), yr YEAR,
      b10 BIT(10), ch CHAR(5), vc VARCHAR(300), tx LONGTEXT, bl BLOB, vb VARBINARY(10),
      js JSON, en ENUM('a','b'), st SET('x','y'), geo POINT, u UUID, i6 INET6))");
    // Row 1 holds mostly limits and long or multibyte values, row 2 is NULL in every column but
    // the key, and row 3 mixes zeros, empty strings, negative fractions and bytes that are not
    // valid UTF-8 (X'C328').
    conn_->execute("INSERT INTO " + table_ + R"( VALUES
      (1, 1, -128, 65535, -8388608, -9223372036854775808, 18446744073709551615, 0.1, 0.1,
       12.5, '2024-02-29 13:14:15', '2024-02-29 13:14:15.120', '2038-01-19 03:14:07.999999',
       '0000-00-00', '-838:59:59', '100:00:00.5', 0, b'1010101010', 'ab', 'Zürich ✓',
       REPEAT('long text ', 20000), X'00FF', 'abc', '{"a": [1, "é"]}', 'b', 'x,y',
       POINT(1, 2), '123e4567-e89b-12d3-a456-426614174000', '::1'),
      (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
       NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
      (3, 0, 5, 0, 7, 42, 0, 1e30, 1.0000000001, -0.05, '0000-00-00 00:00:00',
       '1999-12-31 23:59:59.5', NULL, '2024-01-31', '12:00:00', '-00:00:01.25', 2155, b'0',
       '', '', '', '', X'C328', '[]', 'a', '', NULL, NULL, '::ffff:192.168.0.1'))");
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped before connecting, and conn_ is null then.
    if (conn_) conn_->execute("DROP TABLE IF EXISTS " + table_);
  }
  // Each reader lives in its own block: both use the same connection, so the text result must be
  // finished and gone before the prepared statement starts.
  void expect_same(const std::string& sql) {
    Rendered text, binary;
    {
      auto reader = conn_->query(sql);
      text = render(reader);
    }
    {
      MysqlPreparedReader reader(*conn_, sql);
      binary = render(reader);
    }
    // Two empty results would compare equal and prove nothing. The sizes are asserted as well,
    // because the loops index both sides by the text result's bounds.
    ASSERT_FALSE(text.cells.empty()) << sql;
    EXPECT_EQ(binary.names, text.names) << sql;
    EXPECT_EQ(binary.types, text.types) << sql;
    ASSERT_EQ(binary.cells.size(), text.cells.size()) << sql;
    for (size_t r = 0; r < text.cells.size(); ++r)
      for (size_t c = 0; c < text.cells[r].size(); ++c)
        EXPECT_EQ(binary.cells[r][c], text.cells[r][c])
            << sql << " row " << r << " column " << text.names[c];
  }
  std::string table_;
  std::unique_ptr<em::Connection> conn_;
};

TEST_F(MysqlPreparedReaderTest, SameCellTextsAsTheTextProtocol) {
  expect_same("SELECT * FROM " + table_ + " ORDER BY id");
  // Computed columns have no table definition behind them, so types and decimals come from the
  // result alone. SEC_TO_TIME(-3000000.5) is -833:20:00.5, a negative time of far more than a day
  // with a fraction.
  expect_same(
      "SELECT TIMESTAMP'2024-03-01 00:00:00.5' - INTERVAL 1 DAY AS n, SEC_TO_TIME(-3000000.5) AS "
      "s, CAST(1.5 AS "
      "DECIMAL(5,3)) AS c, 1e-7 AS e, NULL AS z, 'x' AS t, 18446744073709551615 AS big, "
      "CAST('2024-01-02' AS DATE) AS d, TIMESTAMP'2024-01-02 03:04:05.123456' AS ts");
  expect_same("SHOW FULL COLUMNS FROM " + table_);
  // Values past 64 KiB are read where the driver holds the row: beside a
  // cell that grows its buffer, one after another, and in the next row.
  expect_same(
      "SELECT REPEAT('a', 1000) AS g, REPEAT('b', 100000) AS p, REPEAT('c', 70000) AS q "
      "UNION ALL SELECT REPEAT('d', 3000), REPEAT('e', 65536), NULL");
}

// Rows kept in their raw form give the texts next() gives, also when they
// are made after later rows were read (the long text grows its buffer).
TEST_F(MysqlPreparedReaderTest, RawRowsGiveTheTextsOfNext) {
  // The join repeats the three table rows three times, so the 200000-byte text comes round again
  // after NULL and empty cells, and nine raw rows must stay intact side by side.
  for (const std::string& sql :
       {"SELECT * FROM " + table_ + " ORDER BY id",
        "SELECT t.*, s.seq FROM " + table_ + " t CROSS JOIN seq_1_to_3 s ORDER BY s.seq, t.id"}) {
    Rendered direct, raw;
    {
      MysqlPreparedReader reader(*conn_, sql);
      direct = render(reader);
    }
    MysqlPreparedReader reader(*conn_, sql);
    MysqlRawRows rows;
    // next_raw adds each row to rows and reports the end by returning false, so the loop needs no
    // body.
    while (reader.next_raw(rows)) {
    }
    // Texts are made only now, after the last row was read, so a raw row that still pointed into a
    // reused buffer would show up as a difference.
    MysqlRawTexts texts = reader.raw_texts();
    ASSERT_EQ(rows.size(), direct.cells.size()) << sql;
    for (size_t r = 0; r < rows.size(); ++r) {
      const Row row = texts.row(rows, r);
      ASSERT_EQ(row.size(), direct.names.size());
      for (size_t c = 0; c < row.size(); ++c)
        EXPECT_EQ(em::mysql_cell_text(row, c), direct.cells[r][c])
            << sql << " row " << r << " column " << direct.names[c];
    }
  }
}

TEST_F(MysqlPreparedReaderTest, ConnectionStaysUsableAfterPartialReadAndError) {
  {
    MysqlPreparedReader reader(*conn_, "SELECT seq FROM seq_1_to_10000");
    // One row of 10000 is taken; the reader's destructor has to deal with the rest before the
    // connection can carry another statement.
    ASSERT_TRUE(reader.next());
  }  // dropped with rows unread
  EXPECT_EQ(conn_->query_value("SELECT 7"), "7");
  try {
    // Nothing is read inside the try, so the constructor itself has to report the missing table.
    MysqlPreparedReader reader(*conn_, "SELECT * FROM no_such_table");
    FAIL() << "a missing table was read";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.text()).find("error returned from database: 1146 (42S02)"),
              std::string::npos)
        << e.text();
  }
  EXPECT_EQ(conn_->query_value("SELECT 8"), "8");
}

}  // namespace
}  // namespace quorsql::engines::mysql
