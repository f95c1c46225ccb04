/*
 * Checks the small builders that turn names, cells and casts into fragments of SQL, with no server
 * involved. Each test passes literal input and compares the complete strings returned, so a change
 * in spacing, quoting or letter case fails it. Quoting differs by engine: the closing quote
 * character is doubled inside a name.
 */
#include "catalog/statement_pieces.hpp"

#include <gtest/gtest.h>

namespace quorsql::catalog {
namespace {

using Strings = std::vector<std::string>;

TEST(PgPlaceholderTuples, NumberingRunsAcrossRows) {
  EXPECT_EQ(pg_placeholder_tuples(0, 2, 3, {"", "::jsonb", ""}),
            (Strings{"($1, $2::jsonb, $3)", "($4, $5::jsonb, $6)"}));
  EXPECT_EQ(pg_placeholder_tuples(0, 2, 3, {}), (Strings{"($1, $2, $3)", "($4, $5, $6)"}));
  // The first two arguments are a half-open range of rows and the third is the row width. Rows 2
  // to 3 of width 2 give one tuple starting at 2 * 2 + 1 = $5. The cast list is shorter than the
  // row, so $6 stays bare.
  EXPECT_EQ(pg_placeholder_tuples(2, 3, 2, {"::int"}), (Strings{"($5::int, $6)"}));
}

TEST(TransferMssqlInsertRows, WritesEveryKindOfCell) {
  const std::vector<std::vector<TransferCell>> rows{
      {TransferCell::null_cell(), TransferCell::text("O'Neil"), TransferCell::bytes("\x01\xab")}};
  EXPECT_EQ(transfer_mssql_insert_rows("[dbo].[t]", "[a], [b], [c]", rows),
            (Strings{"INSERT INTO [dbo].[t] ([a], [b], [c]) VALUES (NULL, N'O''Neil', 0x01ab)"}));
}

TEST(SampleParentPredicates, PairAsFarAsBothListsReach) {
  // The second row has one value for two columns, so its predicate stops after a = 2.
  EXPECT_EQ(sample_parent_predicates({"a", "b"}, {{"1", "'x'"}, {"2"}}),
            (Strings{"(a = 1 AND b = 'x')", "(a = 2)"}));
}

TEST(DumpSelectPieces, QuoteWithDoubledQuotes) {
  EXPECT_EQ(dump_select_columns({"we\"ird"}, DbType::postgres),
            (Strings{"src.\"we\"\"ird\"::text"}));
  EXPECT_EQ(dump_select_columns({"a`b"}, DbType::mysql), (Strings{"src.`a``b`"}));
  EXPECT_EQ(dump_select_columns({"c"}, DbType::sqlite), (Strings{"src.\"c\""}));
  // A FLOAT is read as its DOUBLE on the MySQL family only.
  EXPECT_EQ(dump_select_columns({"id", "f`x"}, DbType::mariadb, {"f`x"}),
            (Strings{"src.`id`", "(src.`f``x` + 0E0) AS `f``x`"}));
  EXPECT_EQ(dump_select_columns({"f"}, DbType::postgres, {"f"}), (Strings{"src.\"f\"::text"}));
  EXPECT_EQ(dump_order_keys({{"id", true}, {"n", false}}, DbType::mssql),
            (Strings{"src.[id] DESC", "src.[n] ASC"}));
}

TEST(QuoteSqlLiterals, NationalFormAndNull) {
  EXPECT_EQ(quote_sql_literals({std::nullopt, "it's", ""}), (Strings{"NULL", "N'it''s'", "N''"}));
}

TEST(TransferIndexColumns, PrefixOnlyTowardsMysqlFamily) {
  // A length of 0 and an absent length both mean that no prefix is written.
  const std::vector<IndexColumn> cols{{"title", 20}, {"n", 0}, {"m", std::nullopt}};
  EXPECT_EQ(transfer_index_columns(cols, DbType::mysql), (Strings{"`title`(20)", "`n`", "`m`"}));
  EXPECT_EQ(transfer_index_columns(cols, DbType::postgres),
            (Strings{"\"title\"", "\"n\"", "\"m\""}));
}

TEST(RenameTablePairs, QuoteEachName) {
  EXPECT_EQ(rename_table_pairs("`old`", "new", {"t", "a`b"}),
            (Strings{"`old`.`t` TO `new`.`t`", "`old`.`a``b` TO `new`.`a``b`"}));
}

}  // namespace
}  // namespace quorsql::catalog
