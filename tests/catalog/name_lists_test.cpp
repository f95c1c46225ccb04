/*
 * Checks the helpers that turn a list of column names into a list of SQL pieces, one piece per
 * name and in the same order, without any database. Two things vary by engine: the quote
 * character, which is doubled inside a name, and the placeholder, which is $n on Postgres, @Pn on
 * SQL Server and a bare ? on MySQL and SQLite. Numbered placeholders follow the position in the
 * list, so the caller must bind values in that same order.
 */
#include "catalog/name_lists.hpp"

#include <gtest/gtest.h>

namespace quorsql::catalog {
namespace {

using Strings = std::vector<std::string>;

TEST(QuoteIdents, DoubleTheEnginesQuoteCharacter) {
  EXPECT_EQ(quote_idents_mysql({"a`b", "plain"}), (Strings{"`a``b`", "`plain`"}));
  EXPECT_EQ(quote_idents_pg({"a\"b", "sp ace"}), (Strings{"\"a\"\"b\"", "\"sp ace\""}));
  // Only the closing bracket is doubled, since it alone could end the name early; a double quote
  // inside brackets stays as it is.
  EXPECT_EQ(quote_idents_mssql({"a]b", "a\"b"}), (Strings{"[a]]b]", "[a\"b]"}));
  EXPECT_EQ(quote_idents_text_columns_pg({"x\"y"}), (Strings{"\"x\"\"y\" TEXT"}));
  EXPECT_EQ(quote_idents_text_columns_mysql({"x`y"}), (Strings{"`x``y` TEXT"}));
  EXPECT_TRUE(quote_idents_mysql({}).empty());
}

TEST(Assignments, NumberFromTheFirstPlaceholder) {
  const query::CastMap casts{{"y", "::jsonb"}};
  EXPECT_EQ(pg_assignments({"x", "y"}, casts, 0), (Strings{"\"x\" = $1", "\"y\" = $2::jsonb"}));
  // The last argument is the number of placeholders already used in the statement, so 3 makes the
  // first one here $4.
  EXPECT_EQ(pg_assignments({"x", "y"}, casts, 3), (Strings{"\"x\" = $4", "\"y\" = $5::jsonb"}));
  // The cast map is looked up with the name as given, before quoting.
  EXPECT_EQ(pg_assignments({"Y"}, casts, 0), (Strings{"\"Y\" = $1"}));
  EXPECT_EQ(mssql_assignments({"id", "k]ey"}, 2), (Strings{"[id] = @P3", "[k]]ey] = @P4"}));
  EXPECT_EQ(mysql_assignments({"a`b", "c"}), (Strings{"`a``b` = ?", "`c` = ?"}));
}

TEST(VectorPieces, WrapOnlyListedVectorColumns) {
  const VectorInfo maria{{"emb"}, "", "VEC_FromText"};
  const VectorInfo mysql{{"emb"}, "", "STRING_TO_VECTOR"};
  // Column names are matched by exact case, so Emb keeps a bare placeholder. The wrapping function
  // is taken from the vector info, which lets one helper serve both MariaDB and MySQL.
  EXPECT_EQ(mysql_vector_placeholders({"id", "emb", "Emb"}, maria),
            (Strings{"?", "VEC_FromText(?)", "?"}));
  EXPECT_EQ(mysql_vector_placeholders({"emb"}, mysql), (Strings{"STRING_TO_VECTOR(?)"}));
  EXPECT_EQ(mysql_vector_placeholders({"emb"}, std::nullopt), (Strings{"?"}));
  EXPECT_EQ(mysql_vector_assignments({"id", "emb"}, maria),
            (Strings{"`id` = ?", "`emb` = VEC_FromText(?)"}));
}

TEST(CellKeyPredicates, PerEngine) {
  EXPECT_EQ(cell_key_predicates({"a", "b"}, DbType::mysql), (Strings{"`a` = ?", "`b` = ?"}));
  EXPECT_EQ(cell_key_predicates({"a", "b"}, DbType::mariadb), (Strings{"`a` = ?", "`b` = ?"}));
  // Postgres alone casts the column to text, so that keys of other types can be compared with a
  // text parameter.
  EXPECT_EQ(cell_key_predicates({"a", "b"}, DbType::postgres),
            (Strings{"\"a\"::text = $1", "\"b\"::text = $2"}));
  EXPECT_EQ(cell_key_predicates({"a", "b"}, DbType::mssql), (Strings{"[a] = @P1", "[b] = @P2"}));
  EXPECT_EQ(cell_key_predicates({"a", "b"}, DbType::sqlite), (Strings{"\"a\" = ?", "\"b\" = ?"}));
}

TEST(PgImportPlaceholders, CastOnlyDeclaredTypes) {
  const std::map<std::string, std::string, std::less<>> declared{
      {"id", "BIGINT"}, {"doc", "jsonb"}, {"empty", ""}};
  // An empty declared type counts as undeclared. Such columns still use up a number, so the
  // sequence runs on to $3 and $4.
  EXPECT_EQ(pg_import_placeholders({"id", "doc", "empty", "other"}, declared),
            (Strings{"$1::BIGINT", "$2::jsonb", "$3", "$4"}));
  EXPECT_EQ(pg_import_placeholders({"a", "b"}, {}), (Strings{"$1", "$2"}));
}

TEST(SearchConditions, CastNonTextColumnsAndEscapeWithBang) {
  const std::vector<SearchColumn> cols{{"name", true}, {"n", false}, {"qty", false}};
  // Columns flagged true are text and need no cast; LIKE and ILIKE on the rest need one first.
  EXPECT_EQ(search_column_conditions(cols, DbType::postgres),
            (Strings{"\"name\" ILIKE $1 ESCAPE '!'", "CAST(\"n\" AS TEXT) ILIKE $2 ESCAPE '!'",
                     "CAST(\"qty\" AS TEXT) ILIKE $3 ESCAPE '!'"}));
  EXPECT_EQ(search_column_conditions({{"c", true}, {"d", false}}, DbType::mysql),
            (Strings{"`c` LIKE ? ESCAPE '!'", "CAST(`d` AS CHAR) LIKE ? ESCAPE '!'"}));
  EXPECT_EQ(search_column_conditions({{"c", false}}, DbType::mssql),
            (Strings{"CAST([c] AS NVARCHAR(MAX)) LIKE @P1 ESCAPE '!'"}));
  EXPECT_EQ(search_column_conditions({{"c", false}}, DbType::sqlite),
            (Strings{"CAST(\"c\" AS TEXT) LIKE ? ESCAPE '!'"}));
  // This variant takes the escape character as an argument. The name a] becomes [a]]], where the
  // first two brackets are the doubled one and the third closes the name.
  EXPECT_EQ(
      mssql_search_column_conditions({{"a]", true}, {"b", false}}, '!'),
      (Strings{"[a]]] LIKE @P1 ESCAPE '!'", "CAST([b] AS NVARCHAR(MAX)) LIKE @P2 ESCAPE '!'"}));
}

}  // namespace
}  // namespace quorsql::catalog
