/*
 * Checks the SQL text and the bound values that the grid builds for filters, sorting, row keys,
 * account names and CSV fields; no database is opened. A filter and the column list go into
 * build_filter_where, which gives back a WHERE text, its parameters in placeholder order and an
 * ORDER BY text. Expected SQL is compared letter for letter, so a change in spacing or brackets
 * fails here even if the meaning stays. The later tests cover the key predicates and the small
 * text helpers on their own.
 */
#include "grid/filter_sql.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>

#include "core/error.hpp"
#include "grid/grid_ops.hpp"
#include "grid/key_sql.hpp"
#include "records/connection.hpp"
#include "records/read.hpp"
#include "support/build_paths.hpp"

namespace quorsql::grid {
namespace {

using records::FilterCond;
using records::FilterOp;

// Both arguments are strings, so swapping name and type would still compile.
ColumnInfo col(std::string name, std::string type) {
  ColumnInfo c;
  c.name = std::move(name);
  c.col_type = std::move(type);
  return c;
}

// One number, one text and one JSON column: the first and last need a cast before LIKE, the middle
// one does not.
const std::vector<ColumnInfo> kColumns = {col("id", "integer"), col("name", "character varying"),
                                          col("doc", "jsonb")};

// The blanks around "x" must be trimmed from the search, and the underscore in "a_b" must be
// escaped, since LIKE would take it for any one character.
GridFilter example_filter() {
  GridFilter f;
  f.search = " x ";
  f.conditions = {
      {"id", FilterOp::gt, "5"}, {"name", FilterOp::starts, "a_b"}, {"doc", FilterOp::eq, "{}"}};
  return f;
}

TEST(FilterSql, ExampleOnEveryDialect) {
  struct Case {
    DbType engine;
    std::string where;
    std::string order;
  };
  // The search comes first, once per column, so it takes parameters 1 to 3 and the conditions 4 to
  // 6. The dialects differ in name quotes, placeholders and casts: PostgreSQL casts the value to
  // the column's type and compares jsonb as text, MariaDB casts the integer to SIGNED, and SQLite
  // and SQL Server bind the values as they are.
  const std::vector<Case> cases = {
      {DbType::postgres,
       "(CAST(\"id\" AS TEXT) ILIKE $1 ESCAPE '!' OR \"name\" ILIKE $2 ESCAPE '!' OR "
       "CAST(\"doc\" AS TEXT) ILIKE $3 ESCAPE '!') AND \"id\" > CAST($4 AS integer) AND "
       "\"name\" ILIKE $5 ESCAPE '!' AND CAST(\"doc\" AS TEXT) = $6",
       "\"name\" DESC"},
      {DbType::mariadb,
       "(CAST(`id` AS CHAR) LIKE ? ESCAPE '!' OR `name` LIKE ? ESCAPE '!' OR CAST(`doc` AS CHAR) "
       "LIKE ? ESCAPE '!') AND `id` > CAST(? AS SIGNED) AND `name` LIKE ? ESCAPE '!' AND "
       "`doc` = ?",
       "`name` DESC"},
      {DbType::sqlite,
       "(CAST(\"id\" AS TEXT) LIKE ? ESCAPE '!' OR \"name\" LIKE ? ESCAPE '!' OR "
       "CAST(\"doc\" AS TEXT) LIKE ? ESCAPE '!') AND \"id\" > ? AND \"name\" LIKE ? ESCAPE '!' "
       "AND \"doc\" = ?",
       "\"name\" DESC"},
      {DbType::mssql,
       "(CAST([id] AS NVARCHAR(MAX)) LIKE @P1 ESCAPE '!' OR [name] LIKE @P2 ESCAPE '!' OR "
       "CAST([doc] AS NVARCHAR(MAX)) LIKE @P3 ESCAPE '!') AND [id] > @P4 AND [name] LIKE @P5 "
       "ESCAPE '!' AND [doc] = @P6",
       "[name] DESC"},
  };
  // The same for every engine: dialect differences belong in the SQL, not in these values. The
  // search pattern is there three times because each column has its own placeholder.
  const std::vector<std::string> params = {"%x%", "%x%", "%x%", "5", "a!_b%", "{}"};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.engine));
    // The sort says "NAME" while the column is `name`; the expected ORDER BY uses the table's
    // spelling.
    const FilterSql f =
        build_filter_where(example_filter(), GridSort{"NAME", true}, kColumns, c.engine);
    EXPECT_EQ(f.where_sql, c.where);
    EXPECT_EQ(f.params, params);
    EXPECT_EQ(f.order_sql, c.order);
  }
}

// The grid's statement line reads the same table of cases, so what it shows
// is the pattern this builder binds.
TEST(FilterSql, LikePatternsSharedWithTheStatementLine) {
  std::ifstream in(QUORSQL_LIKE_PATTERNS);
  // Stops here if the file cannot be opened, with its path in the message, instead of failing
  // later with a JSON error.
  ASSERT_TRUE(in) << QUORSQL_LIKE_PATTERNS;
  std::stringstream text;
  text << in.rdbuf();
  const boost::json::array cases = boost::json::parse(text.str()).as_array();
  // With an empty list the loop would check nothing and the test would still pass.
  ASSERT_FALSE(cases.empty());
  for (const auto& v : cases) {
    const auto& c = v.as_object();
    SCOPED_TRACE(boost::json::serialize(c));
    const auto op = records::read<FilterOp>(c.at("op"));
    const DbType engine = records::db_type_from_json(c.at("engine"));
    const std::string value(c.at("value").as_string());
    // Each pattern is checked twice, from like_pattern itself and as the parameter
    // build_filter_where binds, so the two cannot drift apart. That second check needs operators
    // that bind exactly one value, which rules out `null` or `empty` in the file.
    EXPECT_EQ(like_pattern(op, value, engine), std::string(c.at("pattern").as_string()));
    GridFilter f;
    f.conditions = {{"t", op, value}};
    EXPECT_EQ(build_filter_where(f, std::nullopt, {col("t", "text")}, engine).params,
              std::vector<std::string>{std::string(c.at("pattern").as_string())});
  }
}

TEST(FilterSql, OperatorsAndValues) {
  // `Id` and `ID` differ only in case, so a condition on `ID` is right only if an exact match goes
  // before one that ignores case.
  const std::vector<ColumnInfo> cols = {col("n", "int"), col("t", "varchar(10)"), col("b", "blob"),
                                        col("Id", "integer"), col("ID", "integer")};
  struct Case {
    const char* what;
    DbType engine;
    FilterCond cond;
    std::string where;
    std::vector<std::string> params;
  };
  // In LIKE patterns `!` goes before each wildcard and before itself: 50%_! becomes 50!%!_!!.
  // Lists are split at commas and their pieces trimmed; an empty piece still counts, so an empty
  // list value gives IN (?) and never the invalid IN (). For integer columns on the MySQL family
  // the cast is chosen per value: 18446744073709551615, the largest unsigned 64-bit number, gets
  // UNSIGNED, while 1.5, "2 x" and a twenty-digit number beyond that range stay bare placeholders.
  const std::vector<Case> cases = {
      {"empty on a number",
       DbType::mariadb,
       {"n", FilterOp::empty, "ignored"},
       "(`n` IS NULL OR CAST(`n` AS CHAR) = '')",
       {}},
      {"notempty on text",
       DbType::mariadb,
       {"t", FilterOp::notempty, ""},
       "(`t` IS NOT NULL AND `t` <> '')",
       {}},
      {"null ignores value", DbType::sqlite, {"t", FilterOp::null, "x"}, "\"t\" IS NULL", {}},
      {"notnull", DbType::postgres, {"t", FilterOp::notnull, ""}, "\"t\" IS NOT NULL", {}},
      {"like escapes its wildcards",
       DbType::mariadb,
       {"t", FilterOp::like, "50%_!"},
       "`t` LIKE ? ESCAPE '!'",
       {"%50!%!_!!%"}},
      {"starts escapes its wildcards",
       DbType::mariadb,
       {"t", FilterOp::starts, "50%_!"},
       "`t` LIKE ? ESCAPE '!'",
       {"50!%!_!!%"}},
      {"bracket escaped on SQL Server only",
       DbType::mssql,
       {"t", FilterOp::like, "[a]"},
       "[t] LIKE @P1 ESCAPE '!'",
       {"%![a]%"}},
      {"bracket kept elsewhere",
       DbType::sqlite,
       {"t", FilterOp::like, "[a]"},
       "\"t\" LIKE ? ESCAPE '!'",
       {"%[a]%"}},
      {"notlike",
       DbType::postgres,
       {"t", FilterOp::notlike, "q"},
       "\"t\" NOT ILIKE $1 ESCAPE '!'",
       {"%q%"}},
      {"ends", DbType::mariadb, {"t", FilterOp::ends, "z"}, "`t` LIKE ? ESCAPE '!'", {"%z"}},
      {"inlist cast on PostgreSQL",
       DbType::postgres,
       {"n", FilterOp::inlist, "1, 2 ,3"},
       "\"n\" IN (CAST($1 AS int), CAST($2 AS int), CAST($3 AS int))",
       {"1", "2", "3"}},
      {"notinlist keeps empty pieces",
       DbType::mariadb,
       {"t", FilterOp::notinlist, "a, b,,c"},
       "`t` NOT IN (?, ?, ?, ?)",
       {"a", "b", "", "c"}},
      {"inlist of an empty value",
       DbType::sqlite,
       {"t", FilterOp::inlist, ""},
       "\"t\" IN (?)",
       {""}},
      {"comparison value not trimmed",
       DbType::mariadb,
       {"t", FilterOp::ne, " a "},
       "`t` <> ?",
       {" a "}},
      {"exact spelling wins",
       DbType::mariadb,
       {"ID", FilterOp::le, "1"},
       "`ID` <= CAST(? AS SIGNED)",
       {"1"}},
      {"integer texts compare as integers on the MySQL family",
       DbType::mysql,
       {"n", FilterOp::inlist,
        "-9223372036854775808, 18446744073709551615, 1.5, 2 x, 99999999999999999999"},
       "`n` IN (CAST(? AS SIGNED), CAST(? AS UNSIGNED), ?, ?, ?)",
       {"-9223372036854775808", "18446744073709551615", "1.5", "2 x", "99999999999999999999"}},
      {"untrimmed integer text keeps the server's comparison",
       DbType::mariadb,
       {"n", FilterOp::eq, " 7"},
       "`n` = ?",
       {" 7"}},
      {"no integer cast beside the MySQL family",
       DbType::sqlite,
       {"n", FilterOp::eq, "7"},
       "\"n\" = ?",
       {"7"}},
      {"case-insensitive match uses the table's spelling",
       DbType::mariadb,
       {"t", FilterOp::ge, "1"},
       "`t` >= ?",
       {"1"}},
      {"hostile value stays a parameter",
       DbType::mariadb,
       {"t", FilterOp::eq, "x' OR '1'='1 -- \\ ? \n"},
       "`t` = ?",
       {"x' OR '1'='1 -- \\ ? \n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GridFilter f;
    f.conditions = {c.cond};
    const FilterSql out = build_filter_where(f, std::nullopt, cols, c.engine);
    EXPECT_EQ(out.where_sql, c.where);
    EXPECT_EQ(out.params, c.params);
    // Without a sort the order text stays empty, so no ORDER BY is added.
    EXPECT_EQ(out.order_sql, "");
  }
}

TEST(FilterSql, PostgresCastRule) {
  // Upper case, underscores, json and xml types compare through their text.
  for (const char* type : {"USER-DEFINED", "my_domain", "json", "xml", ""}) {
    SCOPED_TRACE(type);
    GridFilter f;
    f.conditions = {{"v", FilterOp::eq, "1"}};
    // Here the column is cast and the parameter is not, the reverse of the numeric case below.
    const FilterSql out = build_filter_where(f, std::nullopt, {col("v", type)}, DbType::postgres);
    EXPECT_EQ(out.where_sql, "CAST(\"v\" AS TEXT) = $1");
  }
  GridFilter f;
  // The blanks around the type are trimmed but its precision is kept, so the value is compared as
  // numeric(10,2).
  f.conditions = {{"v", FilterOp::lt, "1.5"}};
  EXPECT_EQ(build_filter_where(f, std::nullopt, {col("v", " numeric(10,2) ")}, DbType::postgres)
                .where_sql,
            "\"v\" < CAST($1 AS numeric(10,2))");
}

// The bytea column takes no part in the search and uses up no number: the search has @P1 and @P2,
// the equality @P3, and the two list pieces @P4 and @P5.
TEST(FilterSql, SearchAndNumbering) {
  const std::vector<ColumnInfo> cols = {col("a", "varchar"), col("b", "int"), col("c", "bytea")};
  GridFilter f;
  f.search = "q";
  f.conditions = {{"a", FilterOp::eq, "1"}, {"b", FilterOp::inlist, "2,3"}};
  const FilterSql out = build_filter_where(f, std::nullopt, cols, DbType::mssql);
  EXPECT_EQ(out.where_sql,
            "([a] LIKE @P1 ESCAPE '!' OR CAST([b] AS NVARCHAR(MAX)) LIKE @P2 ESCAPE '!') AND "
            "[a] = @P3 AND [b] IN (@P4, @P5)");
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas in the list would split the macro's arguments.
  EXPECT_EQ(out.params, (std::vector<std::string>{"%q%", "%q%", "1", "2", "3"}));

  // A search with no searchable column must find nothing. Dropping the condition would show every
  // row instead, hence the always false 1 = 0.
  GridFilter only_binary;
  only_binary.search = "q";
  const FilterSql none =
      build_filter_where(only_binary, std::nullopt, {col("c", "longblob")}, DbType::mariadb);
  EXPECT_EQ(none.where_sql, "1 = 0");
  EXPECT_TRUE(none.params.empty());

  // A search of blanks and tabs counts as no search: the result equals an empty FilterSql, not the
  // 1 = 0 above.
  GridFilter blank;
  blank.search = "  \t";
  EXPECT_EQ(build_filter_where(blank, std::nullopt, cols, DbType::mariadb), FilterSql{});
}

TEST(FilterSql, UnknownColumnsAndClauses) {
  GridFilter f;
  // Both this filter and the sort below name a missing column. The error must name the filter's,
  // so conditions are resolved before the sort.
  f.conditions = {{"a", FilterOp::eq, "1"}, {"nope", FilterOp::eq, "1"}};
  try {
    build_filter_where(f, GridSort{"gone", false}, {col("a", "int")}, DbType::mariadb);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Unknown column: nope");
  }
  try {
    // With no filter at all, the sort column is still checked against the table.
    build_filter_where(std::nullopt, GridSort{"gone", false}, {col("a", "int")}, DbType::sqlite);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Unknown column: gone");
  }
  const FilterSql sorted =
      build_filter_where(std::nullopt, GridSort{"A", false}, {col("a", "int")}, DbType::sqlite);
  EXPECT_EQ(sorted.where_sql, "");
  // The clause helpers put a blank in front, so their result can be appended directly to a
  // statement, and give an empty text when there is nothing to add.
  EXPECT_EQ(order_by_clause(sorted), " ORDER BY \"a\" ASC");
  EXPECT_EQ(where_clause(""), "");
  EXPECT_EQ(where_clause("x = 1"), " WHERE x = 1");
  EXPECT_EQ(order_by_clause(FilterSql{}), "");
}

// The name holds the closing quote of each dialect. Only the one that would end the name in the
// current dialect is doubled: the backtick on MariaDB, the double quote on PostgreSQL, the bracket
// on SQL Server. The others stay as they are.
TEST(FilterSql, HostileColumnNamesAreQuotedWhole) {
  GridFilter f;
  f.conditions = {{"a`b\"c]d", FilterOp::eq, "1"}};
  const std::vector<ColumnInfo> cols = {col("a`b\"c]d", "text")};
  EXPECT_EQ(build_filter_where(f, std::nullopt, cols, DbType::mariadb).where_sql,
            "`a``b\"c]d` = ?");
  EXPECT_EQ(build_filter_where(f, std::nullopt, cols, DbType::postgres).where_sql,
            "\"a`b\"\"c]d\" = $1");
  EXPECT_EQ(build_filter_where(f, std::nullopt, cols, DbType::mssql).where_sql,
            "[a`b\"c]]d] = @P1");
}

// The number is how many key rows are matched. One key column gives a single IN list; several give
// one bracketed AND group per row, joined by OR. Placeholders count through a row before the next
// one starts, so with two columns row 2 begins at $3, and values must be bound in that order.
TEST(KeySql, PredicateShapes) {
  // Looked up by column name: `a` gets its cast after each of its placeholders, and `b`, which has
  // no entry, gets none.
  const query::CastMap casts = {{"a", "::uuid"}};
  EXPECT_EQ(mysql_key_predicate({"id"}, 1), "`id` IN (?)");
  EXPECT_EQ(mysql_key_predicate({"id"}, 3), "`id` IN (?, ?, ?)");
  EXPECT_EQ(sqlite_key_predicate({"a", "b"}, 1), "(\"a\" = ? AND \"b\" = ?)");
  EXPECT_EQ(pg_key_predicate({"a", "b"}, 2, casts),
            "(\"a\" = $1::uuid AND \"b\" = $2) OR (\"a\" = $3::uuid AND \"b\" = $4)");
  EXPECT_EQ(pg_key_predicate({"a"}, 2, {}), "\"a\" IN ($1, $2)");
  EXPECT_EQ(key_predicate(DbType::mssql, {"a", "b"}, 2, {}),
            "([a] = @P1 AND [b] = @P2) OR ([a] = @P3 AND [b] = @P4)");
  EXPECT_EQ(mysql_key_predicate({"x`y"}, 1), "`x``y` IN (?)");
}

// Length and precision are dropped, even in the middle of a name as in timestamp(3), so a key is
// not rounded by its own cast. That differs from the filter's cast, which keeps numeric(10,2).
// Integers widen to bigint, and text and array types get no suffix. Case and outer blanks in the
// type are ignored.
TEST(KeySql, PgCastSuffix) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"integer", "::bigint"},
      {"numeric(10,2)", "::numeric"},
      {" UUID ", "::uuid"},
      {"jsonb", "::jsonb"},
      {"timestamp without time zone", "::timestamp"},
      {"timestamp(3) without time zone", "::timestamp"},
      {"timestamp with time zone", "::timestamptz"},
      {"time with time zone", "::timetz"},
      {"time without time zone", "::time"},
      {"character varying(20)", ""},
      {"text", ""},
      {"_int4", ""},
  };
  for (const auto& [type, suffix] : cases) EXPECT_EQ(pg_cast_suffix(type), suffix) << type;
}

// Characters a charset name cannot have are removed, not refused, so "utf8mb4-bin" loses its
// hyphen. Only when nothing is left is there an error, and it quotes the input as it was given.
TEST(KeySql, NameHelpers) {
  EXPECT_EQ(sanitize_charset_name("utf8mb4_unicode_ci"), "utf8mb4_unicode_ci");
  EXPECT_EQ(sanitize_charset_name("utf8mb4-bin"), "utf8mb4bin");
  for (const char* bad : {"", " -.'"}) {
    try {
      sanitize_charset_name(bad);
      FAIL() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Invalid character set / collation: '") + bad + "'");
    }
  }
  EXPECT_EQ(mysql_account("o'brien", "%"), "'o''brien'@'%'");
  EXPECT_EQ(mysql_account("a\\b", "h\\"), "'a\\\\b'@'h\\\\'");
  using P = std::pair<std::string, std::string>;
  // The way back from a quoted account: the outer quotes go and a doubled quote becomes one. A
  // text without a host part gives an empty host, not an error.
  EXPECT_EQ(split_account("'root'@'localhost'"), (P{"root", "localhost"}));
  EXPECT_EQ(split_account("'a''b'@'%'"), (P{"a'b", "%"}));
  EXPECT_EQ(split_account("plain"), (P{"plain", ""}));
}

}  // namespace
}  // namespace quorsql::grid

namespace quorsql::grid {
namespace {

// A carriage return alone, a tab, a semicolon or outer blanks do not lead to quoting, and an empty
// field stays empty. Inner quotes are doubled, so a single quote character becomes four: two for
// itself and two around it.
TEST(CsvQuoteField, QuotesOnlyCommaQuoteAndLineFeed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a,b", "\"a,b\""}, {"\"", "\"\"\"\""}, {"x\ny", "\"x\ny\""},
      {"x\ry", "x\ry"},   {" a\t;", " a\t;"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_quote_field(in), out) << in;
}

}  // namespace
}  // namespace quorsql::grid
