// Row reading and writing forms, zero-date repair and cell texts.
#include <gtest/gtest.h>

#include <cmath>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "transfer/row_forms.hpp"
#include "transfer/row_writer.hpp"
#include "transfer/zero_dates.hpp"

namespace quorsql::transfer {
namespace {

using records::ColumnInfo;
using records::DbType;

// Pins the exact results of the row-transfer helpers without opening a connection: the select
// expressions and casts chosen from a column's type name, the literals and COPY texts written for
// a cell, the repair of bit and zero-date cells, and the texts of decimals, dates and floats. The
// repair helpers change rows in place, so their main cases run on a copy and the original rows
// serve as the expectation for cells that must stay as they were.
TransferCell t(std::string s) { return TransferCell::text(std::move(s)); }
TransferCell b(std::string s) { return TransferCell::bytes(std::move(s)); }
const TransferCell kNull = TransferCell::null_cell();

ColumnInfo col(std::string name, std::string type, bool nullable) {
  ColumnInfo c;
  c.name = std::move(name);
  c.col_type = std::move(type);
  c.nullable = nullable;
  return c;
}

TEST(SelectExpressions, MysqlAndPostgres) {
  // The choice rests on the base type, so a precision or a trailing "unsigned" makes no
  // difference. Dates, times and decimals are read as text, while year is read bare.
  EXPECT_EQ(mysql_select_expr("d", "datetime(3)"), "CAST(`d` AS CHAR)");
  EXPECT_EQ(mysql_select_expr("d", "decimal(10,2) unsigned"), "CAST(`d` AS CHAR)");
  EXPECT_EQ(mysql_select_expr("d", "time"), "CAST(`d` AS CHAR)");
  EXPECT_EQ(mysql_select_expr("y", "year"), "`y`");
  // A quote character inside a name is doubled, so it cannot end the quoted identifier early.
  EXPECT_EQ(mysql_select_expr("a`b", "varchar(10)"), "`a``b`");
  EXPECT_EQ(pg_select_expr("m", "money"), "\"m\"::numeric::text");
  EXPECT_EQ(pg_select_expr("ts", "timestamp(6) without time zone"), "\"ts\"");
  // The cast to time comes before the cast to text, so the zone offset is dropped from the value
  // read.
  EXPECT_EQ(pg_select_expr("tz", "time with time zone"), "\"tz\"::time::text");
  EXPECT_EQ(pg_select_expr("a", "integer[]"), "\"a\"::text");
  EXPECT_EQ(pg_select_expr("x\"y", "bytea"), "\"x\"\"y\"");
  EXPECT_EQ(mysql_date_kind("DATE"), MysqlDateKind::date);
  EXPECT_EQ(mysql_date_kind("timestamp(3)"), MysqlDateKind::date_time);
  EXPECT_EQ(mysql_date_kind("time"), MysqlDateKind::none);
}

TEST(PgCasts, SuffixesAndInsertCasts) {
  struct Case {
    const char* type;
    const char* suffix;
    const char* insert;
  };
  // Type names match in any case and without their parameters. A name outside the known spellings,
  // even a built-in alias such as int4, gets no suffix but is cast on insert to its own quoted
  // name. Character types and an empty name get neither.
  const Case cases[] = {
      {"INTEGER", "::bigint", "::bigint"},
      {"double precision", "::double precision", "::double precision"},
      {"NUMERIC(10,2)", "::numeric", "::numeric"},
      {"money", "::numeric", "::numeric"},
      {"BOOLEAN", "::boolean", "::boolean"},
      {"JSONB", "::jsonb", "::jsonb"},
      {"TIMESTAMP", "::timestamp", "::timestamp"},
      {"timestamptz", "::timestamp", "::timestamp"},
      {"timetz", "::time", "::time"},
      {"interval", "::interval", "::interval"},
      {"VARCHAR(255)", "", ""},
      {"CHARACTER VARYING", "", ""},
      {"text", "", ""},
      {"bool", "", "::\"bool\""},
      {"int4", "", "::\"int4\""},
      {"mood", "", "::\"mood\""},
      {"my\"type", "", "::\"my\"\"type\""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pg_cast_suffix(c.type), c.suffix) << c.type;
    EXPECT_EQ(pg_insert_cast(c.type), c.insert) << c.type;
  }
}

TEST(CellLiterals, BytesTextsAndTuples) {
  // The byte FF is not valid UTF-8, so the whole value turns into hex; the accented text on the
  // next line is valid and stays. The explicit length keeps the zero byte in the string.
  EXPECT_EQ(transfer_text_bytes(std::string("\xFF\x00", 2)), "0xff00");
  EXPECT_EQ(transfer_text_bytes("héllo"), "héllo");
  EXPECT_EQ(mssql_cell_literal(t("O'Brien")), "N'O''Brien'");
  EXPECT_EQ(mssql_cell_literal(b("\x0A\xFF")), "0x0aff");
  // Empty bytes must stay distinct from NULL.
  EXPECT_EQ(mssql_cell_literal(b("")), "0x");
  EXPECT_EQ(mssql_cell_literal(kNull), "NULL");
}

TEST(CellLiterals, PostgresCopyText) {
  std::string out;
  for (const auto& c :
       {t("a\\b\tc\nd\re'\"\\N"), kNull, b(std::string("\x00\xFF", 2)), t(""), b("")}) {
    append_copy_cell(out, c);
    out += '|';
  }
  // The pipes part the cells. A text holding \N has its backslash doubled, so it differs from the
  // bare \N of a null. Bytes start with two backslashes because COPY takes one away, leaving \x
  // for bytea to read.
  EXPECT_EQ(out, "a\\\\b\\tc\\nd\\re'\"\\\\N|\\N|\\\\x00ff||\\\\x|");
  // PostgreSQL text cannot hold a zero byte, so the cell is refused rather than cut short.
  EXPECT_THROW(append_copy_cell(out, t(std::string("a\0b", 3))), quorsql::Error);
  // Escapes at either end and side by side, text around them kept whole.
  const std::pair<std::string, std::string> texts[] = {
      {"\tstart", "\\tstart"},
      {"end\n", "end\\n"},
      {"\\\\", "\\\\\\\\"},
      {"\r\n\t", "\\r\\n\\t"},
      {"ünï \t ćđ", "ünï \\t ćđ"},
      {std::string(300, 'x'), std::string(300, 'x')},
      // Escapes on the last and first byte of eight-byte words.
      {"abcdefg\\hijklmn\rop", "abcdefg\\\\hijklmn\\rop"},
      {"abcdefgh\nijklmno", "abcdefgh\\nijklmno"}};
  for (const auto& [in, expected] : texts) {
    // The prefix shows that the call appends and leaves earlier output alone.
    out = "x|";
    append_copy_cell(out, t(in));
    EXPECT_EQ(out, "x|" + expected) << in;
  }
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
  out = "x|";
  append_copy_cell(out, b(every_byte));
  EXPECT_EQ(out, "x|\\\\x" + core::hex_encode(every_byte));
}

TEST(BitTextToBytes, OnlyDecimalTextsBetweenMysqlServers) {
  // Only plain decimal digits, with spaces around them allowed, are converted.
  // 18446744073709551616 is 2^64, one more than 64 bits can hold, so it stays text.
  std::vector<TransferRow> rows = {{t("0"), t("x")},   {t(" 258 "), t("1")},
                                   {t("-1"), t("2")},  {t("1e3"), t("3")},
                                   {t("abc"), t("4")}, {t("18446744073709551616"), t("5")},
                                   {kNull, t("6")},    {b("\x05"), t("7")}};
  auto mysql_rows = rows;
  bit_text_to_bytes(mysql_rows, DbType::mysql, DbType::mariadb, {"bit(13)", "int"});
  EXPECT_EQ(mysql_rows[0][0], b(std::string(1, '\0')));
  // 258 is 1 * 256 + 2, written high byte first.
  EXPECT_EQ(mysql_rows[1][0], b("\x01\x02"));
  EXPECT_EQ(mysql_rows[1][1], t("1"));
  for (size_t i = 2; i < rows.size(); ++i) EXPECT_EQ(mysql_rows[i], rows[i]) << i;
  auto pg_rows = rows;
  // The same rows bound for PostgreSQL stay untouched, as the conversion needs a MySQL-family
  // server on both ends.
  bit_text_to_bytes(pg_rows, DbType::mysql, DbType::postgres, {"bit(13)", "int"});
  EXPECT_EQ(pg_rows, rows);
}

TEST(RepairZeroDates, NullFloorAndClamp) {
  const std::vector<ColumnInfo> cols = {col("d", "date", true), col("dn", "date", false),
                                        col("dt", "datetime", false),
                                        col("s", "varchar(10)", true)};
  std::vector<TransferRow> rows = {
      {t("0000-00-00"), t("0000-00-00"), t("0000-00-00 00:00:00"), t("0000-00-00")},
      {t("2021-00-15"), t("2021-06-15"), t("2021-06-00 10:00:00"), t("x")},
      {t("2021-00-00"), t("not a date"), kNull, t("y")},
      {b("0000-00-00"), t("2021-06-1\xC3\xA9"), t("0000-01-01 00:00:00"), t("z")},
  };
  auto pg = rows;
  const auto reports = repair_zero_dates(pg, cols, DbType::mysql, DbType::postgres, {});
  ASSERT_EQ(reports.size(), 3u);
  // The report gives the column, the cells set to null, the cells set to the floor, the floor
  // itself and the cells clamped. Column d has one zero date made null and two clamped: 2021-00-15
  // to 2021-01-15 and 2021-00-00 to 2021-01-01.
  EXPECT_EQ(reports[0], (ZeroDateReport{"d", 1, 0, "0001-01-01", 2}));
  EXPECT_EQ(reports[1], (ZeroDateReport{"dn", 0, 1, "0001-01-01", 0}));
  // Both the zero date and 0000-01-01 take the floor, since year zero lies below it; the null cell
  // is not counted.
  EXPECT_EQ(reports[2], (ZeroDateReport{"dt", 0, 2, "0001-01-01 00:00:00", 1}));
  EXPECT_EQ(pg[0][0], kNull);
  EXPECT_EQ(pg[0][1], t("0001-01-01"));
  EXPECT_EQ(pg[0][3], t("0000-00-00"));
  EXPECT_EQ(pg[1][0], t("2021-01-15"));
  EXPECT_EQ(pg[1][2], t("2021-06-01 10:00:00"));
  EXPECT_EQ(pg[2][0], t("2021-01-01"));
  EXPECT_EQ(pg[3][0], b("0000-00-00"));
  // Ten characters long like a date, but ending in a letter, so it is left as it was.
  EXPECT_EQ(pg[3][1], rows[3][1]);

  for (const char* type : {"datetime", "datetime2(7)", "smalldatetime"}) {
    std::vector<TransferRow> ms = {{t("0000-00-00 00:00:00")}};
    const auto r = repair_zero_dates(ms, {col("dt", "DATETIME", false)}, DbType::mariadb,
                                     DbType::mssql, {type});
    ASSERT_EQ(r.size(), 1u);
    // The floor follows the destination column's type, as each SQL Server type starts at a
    // different year.
    const std::string want = std::string(type) == "datetime"        ? "1753-01-01 00:00:00"
                             : std::string(type) == "smalldatetime" ? "1900-01-01 00:00:00"
                                                                    : "0001-01-01 00:00:00";
    EXPECT_EQ(ms[0][0], t(want)) << type;
  }
  // No repair happens when the destination is MySQL or SQLite, or when the source is PostgreSQL.
  for (auto [from, to] : {std::pair{DbType::mysql, DbType::mysql},
                          {DbType::mysql, DbType::sqlite},
                          {DbType::postgres, DbType::mssql}}) {
    auto same = rows;
    EXPECT_TRUE(repair_zero_dates(same, cols, from, to, {}).empty());
    EXPECT_EQ(same, rows);
  }
}

TEST(CellTextForms, ExactAndLocaleFree) {
  EXPECT_EQ(transfer_text_decimal({false, "1050", 2}), "10.50");
  // The digits are unscaled, so 5 at scale 3 is padded with zeros to 0.005. A negative zero loses
  // its sign.
  EXPECT_EQ(transfer_text_decimal({true, "5", 3}), "-0.005");
  EXPECT_EQ(transfer_text_decimal({true, "0", 1}), "0.0");
  EXPECT_EQ(transfer_text_decimal({false, "123456789012345678901234567890", 0}),
            "123456789012345678901234567890");
  EXPECT_EQ(transfer_text_date({2024, 1, 2}), "2024-01-02");
  EXPECT_EQ(transfer_text_date({33, 1, 2}), "0033-01-02");
  // A time may run past 24 hours, so the hours can take three digits.
  EXPECT_EQ(transfer_text_time({false, 838, 59, 59, 0}), "838:59:59");
  EXPECT_EQ(transfer_text_time({true, 1, 2, 3, 0}), "-01:02:03");
  // Fractions of a second are kept: no value is shortened on its way.
  EXPECT_EQ(transfer_text_datetime({{2024, 1, 2}, {false, 3, 4, 5, 120000}}),
            "2024-01-02 03:04:05.12");
  // The offset of 7200 seconds is neither applied nor written.
  EXPECT_EQ(transfer_text_timestamptz({{{2024, 1, 2}, {false, 3, 4, 5, 0}}, 7200}),
            "2024-01-02 03:04:05");
  EXPECT_EQ(transfer_text_f64(3.0), "3");
  EXPECT_EQ(transfer_text_f64(0.1), "0.1");
  EXPECT_EQ(transfer_text_f64(1e20), "100000000000000000000");
  EXPECT_EQ(transfer_text_f64(-INFINITY), "-inf");
  // Digits are chosen at float precision; widened to double first, the value would show as
  // 0.10000000149011612.
  EXPECT_EQ(transfer_text_f32(0.1f), "0.1");
  EXPECT_EQ(transfer_text_f32(NAN), "NaN");
  EXPECT_EQ(transfer_text_bool(true), "true");
  EXPECT_EQ(transfer_text_bool(false), "false");
}

}  // namespace
}  // namespace quorsql::transfer
