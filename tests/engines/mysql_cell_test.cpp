/*
 * Checks how MySQL cells become display text and SQL literals, on rows that a live session has
 * stored and sent back. The fixture fills a temporary table, reads it once and keeps the strings
 * rendered for each cell, and the tests then compare those strings with expected ones. Literals
 * are made in two ways, cell by cell and by a writer prepared from the column list, and both must
 * agree. One test also runs the literals as SQL to prove that they restore the stored values.
 */
#include "engines/mysql/mysql_cell.hpp"

#include <map>

#include <gtest/gtest.h>

#include "engines/mysql/mysql_connection.hpp"
#include "mysql_test_session.hpp"
#include "support/testenv.hpp"

namespace quorsql::engines::mysql {
namespace {

// What the renderers gave for one cell. These are plain strings, so they stay usable after the
// reader and its rows are gone.
struct Rendered {
  std::optional<std::string> text;
  std::string literal;
  std::string type_name;
  std::string streamed;  // the literal from the writer of whole rows
};

// Every column type the renderers tell apart, read back through a real
// MariaDB session; one map per row, keyed by column name.
class MysqlCellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    conn_ = Connection::connect(test_server_options());
    conn_->execute("DROP TEMPORARY TABLE IF EXISTS cell_types");
    // The vcbin column has a binary collation but a character charset, so it must still be handled
    // as text, unlike the BINARY, VARBINARY and BLOB columns.
    conn_->execute(R"(CREATE TEMPORARY TABLE cell_types (
      id INT PRIMARY KEY, ti TINYINT, si SMALLINT, mi MEDIUMINT, i INT, bi BIGINT,
      ubi BIGINT UNSIGNED, uti TINYINT UNSIGNED, f FLOAT, d DOUBLE, dc DECIMAL(10,2),
      dt DATETIME(6), ts TIMESTAMP(3) NULL, da DATE, tm TIME, yr YEAR, b1 BIT(1), b12 BIT(12),
      ch CHAR(5), vc VARCHAR(20), vcbin VARCHAR(10) COLLATE utf8mb4_bin, tx TEXT,
      en ENUM('a','b'), st SET('x','y'), bn BINARY(2), vb VARBINARY(10), bl BLOB, js JSON,
      geo POINT))");
    // Row 1 holds limits and awkward values, row 2 is NULL except for its id, row 3 has zeros and
    // empty strings, and row 4 adds a large double and bytes that are not valid UTF-8. The C++
    // string is raw, so the server itself reads the escapes: \\x is stored as one backslash and x,
    // and \n as a line break.
    conn_->execute(R"(INSERT INTO cell_types VALUES
      (1, -128, -32768, -8388608, 300, -9223372036854775808, 18446744073709551615, 255,
       0.1, 0.1, 12.5, '2024-02-29 13:14:15.123456', '2024-01-02 03:04:05.678', '0000-00-00',
       '838:59:59', 2024, b'1', b'101010101010', 'ab', 'O''Brien\\x', 'Zürich',
       'line\nbreak', 'b', 'x,y', X'00FF', 'abc', X'00FF10', '{"a": "é"}', POINT(1, 2)),
      (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
       NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
      (3, 0, 1, 2, -1, 0, 0, 0, 1e30, 1.0000000001, -0.05, '1999-12-31 23:59:59', NULL,
       '2024-02-29', '-12:00:00', 1901, b'0', b'0', '', '', '', '', 'a', '', X'0000', '',
       '', '[]', NULL),
      (4, 1, 1, 1, 1, 1, 1, 1, 1, 1e20, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
       NULL, NULL, NULL, NULL, NULL, NULL, X'C328', NULL, NULL, NULL))");
    // The order by id is what lets the tests find id n at rows_[n - 1].
    auto reader = conn_->query("SELECT * FROM cell_types ORDER BY id");
    const MysqlLiteralWriter writer(reader.columns());
    while (auto row = reader.next()) {
      std::map<std::string, Rendered> out;
      for (size_t i = 0; i < row->size(); ++i) {
        // The writer appends to its target, so each cell gets a fresh string; a shared one would
        // run the literals together.
        std::string streamed;
        writer.append(streamed, *row, i);
        out[row->column(i).name] = {mysql_cell_text(*row, i), mysql_value_literal(*row, i),
                                    row->column(i).type_name, std::move(streamed)};
      }
      rows_.push_back(std::move(out));
    }
    // A fatal failure here keeps the test bodies from running, as they index rows_ without a check
    // of its size.
    ASSERT_EQ(rows_.size(), 4u);
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp stopped early, and conn_ is null if that happened
    // before the connection was made.
    if (conn_) conn_->execute("DROP TEMPORARY TABLE IF EXISTS cell_types");
  }

  std::unique_ptr<Connection> conn_;
  std::vector<std::map<std::string, Rendered>> rows_;
};

struct Case {
  int row;  // id of the row
  const char* column;
  std::optional<std::string> text;
  std::string literal;
};

TEST_F(MysqlCellTest, TextAndLiteralOfEveryType) {
  // The 50 hex digits are the 25 bytes the server stores for POINT(1, 2), which is why the text
  // form below says 25 bytes.
  const std::string geo_hex = "000000000101000000000000000000F03F0000000000000040";
  // Binary cells are shown as text when their bytes are valid UTF-8 and as a size otherwise, while
  // their literal is hex in both cases. So 'abc' in a VARBINARY shows as abc, but X'C328' shows as
  // <binary 2 bytes>, because 28 cannot follow C3. Two zero bytes are valid too; the expected
  // string is given its length, since a plain C string would end at the first zero. BIT cells
  // print as numbers: b'101010101010' is 2730.
  const Case cases[] = {
      {1, "ti", "-128", "-128"},
      {1, "si", "-32768", "-32768"},
      {1, "mi", "-8388608", "-8388608"},
      {1, "i", "300", "300"},
      {1, "bi", "-9223372036854775808", "-9223372036854775808"},
      {1, "ubi", "18446744073709551615", "18446744073709551615"},
      {1, "uti", "255", "255"},
      {1, "f", "0.1", "0.1"},
      {1, "d", "0.1", "0.1"},
      {1, "dc", "12.50", "12.50"},
      // Fractional seconds, zero dates and TIME past 24 hours are kept.
      {1, "dt", "2024-02-29 13:14:15.123456", "'2024-02-29 13:14:15.123456'"},
      {1, "ts", "2024-01-02 03:04:05.678", "'2024-01-02 03:04:05.678'"},
      {1, "da", "0000-00-00", "'0000-00-00'"},
      {1, "tm", "838:59:59", "'838:59:59'"},
      {1, "yr", "2024", "2024"},
      {1, "b1", "1", "1"},
      {1, "b12", "2730", "2730"},
      {1, "ch", "ab", "'ab'"},
      // Backslashes and quotes doubled; the session keeps backslash escapes on.
      {1, "vc", "O'Brien\\x", "'O''Brien\\\\x'"},
      {1, "vcbin", "Zürich", "'Zürich'"},
      {1, "tx", "line\nbreak", "'line\nbreak'"},
      {1, "en", "b", "'b'"},
      {1, "st", "x,y", "'x,y'"},
      {1, "bn", "<binary 2 bytes>", "X'00FF'"},
      {1, "vb", "abc", "X'616263'"},
      {1, "bl", "<binary 3 bytes>", "X'00FF10'"},
      {1, "js", "{\"a\": \"é\"}", "'{\"a\": \"é\"}'"},
      {1, "geo", "<binary 25 bytes>", "X'" + geo_hex + "'"},
      {3, "f", "1e30", "1e30"},
      {3, "d", "1.0000000001", "1.0000000001"},
      {3, "dc", "-0.05", "-0.05"},
      {3, "tm", "-12:00:00", "'-12:00:00'"},
      {3, "b1", "0", "0"},
      {3, "bn", std::string("\0\0", 2), "X'0000'"},
      {3, "vb", "", "X''"},
      {3, "vc", "", "''"},
      {3, "js", "[]", "'[]'"},
      {4, "d", "1e20", "1e20"},
      {4, "vb", "<binary 2 bytes>", "X'C328'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
    // Ids start at 1 and the vector at 0. With at(), a mistyped row or column throws instead of
    // reading out of bounds or adding an empty entry.
    const Rendered& r = rows_.at(c.row - 1).at(c.column);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.literal, c.literal);
  }
  // Index 1 is the row with id 2, where id is the one column that is not NULL.
  for (const auto& [name, r] : rows_[1]) {
    if (name == "id") continue;
    EXPECT_EQ(r.text, std::nullopt) << name;
    EXPECT_EQ(r.literal, "NULL") << name;
  }
}

TEST_F(MysqlCellTest, TheRowWriterWritesWhatTheCellWriterWrites) {
  for (const auto& row : rows_)
    for (const auto& [name, r] : row) EXPECT_EQ(r.streamed, r.literal) << name;
  // Integers keep the server's digits, the zeros of YEAR and ZEROFILL
  // included, in both writers alike.
  conn_->execute(
      "CREATE TEMPORARY TABLE padded (zf INT(5) ZEROFILL, uz BIGINT UNSIGNED ZEROFILL, y YEAR, "
      "big BIGINT, ubig BIGINT UNSIGNED)");
  conn_->execute(
      "INSERT INTO padded VALUES (42, 7, 0, -999999999999999999, 999999999999999999), "
      "(0, 0, 2155, 1000000000000000000, 10000000000000000000)");
  // INT(5) pads 42 to 00042, and the unsigned BIGINT pads to 20 digits. The big values sit on both
  // sides of the step from 18 to 19 digits, and the last one, 10 to the power 19, is beyond the
  // signed 64-bit range.
  const std::vector<std::vector<std::string>> expected = {
      {"00042", "00000000000000000007", "0000", "-999999999999999999", "999999999999999999"},
      {"00000", "00000000000000000000", "2155", "1000000000000000000", "10000000000000000000"}};
  // Sorting by big puts the negative row first, which is the order of the expected list.
  auto reader = conn_->query("SELECT * FROM padded ORDER BY big");
  const MysqlLiteralWriter writer(reader.columns());
  size_t n = 0;
  while (auto row = reader.next()) {
    // Stops before expected[n] would go out of range on a surplus row; the count after the loop
    // catches a shortage.
    ASSERT_LT(n, expected.size());
    for (size_t i = 0; i < row->size(); ++i) {
      std::string streamed;
      writer.append(streamed, *row, i);
      EXPECT_EQ(streamed, expected[n][i]) << "row " << n << " column " << i;
      EXPECT_EQ(mysql_value_literal(*row, i), expected[n][i]) << "row " << n << " column " << i;
    }
    ++n;
  }
  EXPECT_EQ(n, expected.size());
  conn_->execute("DROP TEMPORARY TABLE padded");
}

TEST_F(MysqlCellTest, BinaryNamesFollowTheCharsetNotTheCollation) {
  const auto& r = rows_[0];
  EXPECT_EQ(r.at("vb").type_name, "VARBINARY");
  EXPECT_EQ(r.at("bn").type_name, "BINARY");
  EXPECT_EQ(r.at("bl").type_name, "BLOB");
  EXPECT_EQ(r.at("vcbin").type_name, "VARCHAR");
  EXPECT_EQ(r.at("tx").type_name, "TEXT");
  EXPECT_EQ(r.at("ubi").type_name, "BIGINT UNSIGNED");
  EXPECT_EQ(r.at("geo").type_name, "GEOMETRY");
}

TEST_F(MysqlCellTest, LiteralsReadBackToTheSameValues) {
  // Write every literal of row 1 into a copy and compare the tables.
  std::string sql = "INSERT INTO cell_types VALUES (";
  bool first = true;
  // The INSERT names no columns, so this list must follow the order of the CREATE TABLE. The map
  // cannot supply it, because it sorts by name.
  for (const char* col : {"id",    "ti", "si", "mi", "i",  "bi", "ubi", "uti", "f",  "d",
                          "dc",    "dt", "ts", "da", "tm", "yr", "b1",  "b12", "ch", "vc",
                          "vcbin", "tx", "en", "st", "bn", "vb", "bl",  "js",  "geo"}) {
    if (!first) sql += ", ";
    first = false;
    // The copy needs its own id, as 1 is already taken in the primary key. The conversion to
    // std::string makes this compare characters rather than pointers.
    sql += std::string(col) == "id" ? "101" : rows_[0].at(col).literal;
  }
  sql += ")";
  conn_->execute(sql);
  // The join yields the single pair of original and copy, so the count is 1 if every listed
  // comparison holds and 0 if one fails. It opens the temporary table twice, which MariaDB accepts
  // but MySQL refuses.
  auto diff = conn_->query_value(
      "SELECT COUNT(*) FROM cell_types a JOIN cell_types b ON a.id = 1 AND b.id = 101 WHERE "
      "a.ti <=> b.ti AND a.ubi <=> b.ubi AND a.f <=> b.f AND a.d <=> b.d AND a.dc <=> b.dc AND "
      "a.dt <=> b.dt AND a.ts <=> b.ts AND a.tm <=> b.tm AND a.b12 <=> b.b12 AND a.vc <=> b.vc "
      "AND a.vcbin <=> b.vcbin AND a.tx <=> b.tx AND a.st <=> b.st AND a.bn <=> b.bn AND "
      "a.bl <=> b.bl AND a.js <=> b.js AND ST_Equals(a.geo, b.geo)");
  EXPECT_EQ(diff, "1");
}

}  // namespace
}  // namespace quorsql::engines::mysql
