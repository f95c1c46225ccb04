// Defaults between engines: the source expression, its translation for the
// destination, the inline clause and the separate statements.
#include <gtest/gtest.h>

#include "transfer/default_translation.hpp"
#include "transfer/destination_defaults.hpp"

namespace quorsql::transfer {
namespace {

using records::ColumnInfo;
using records::DbType;

// Follows a column default on its way between engines. source_default_expr turns the source's
// catalog text into an SQL expression, translate_default rewrites that for the destination type,
// and the result ends up either in the column line through transfer_default_clause or in ALTER
// TABLE statements through transfer_default_statements. An absent result means that the default is
// left out, which differs from the default NULL. The helper builds nullable columns unless told
// otherwise, and its extra text can mark a default as generated.
ColumnInfo col(std::string name, std::string type, std::optional<std::string> def,
               std::optional<std::string> extra = std::nullopt, bool nullable = true) {
  ColumnInfo c;
  c.name = std::move(name);
  c.col_type = std::move(type);
  c.default_value = std::move(def);
  c.extra = std::move(extra);
  c.nullable = nullable;
  return c;
}

TEST(SourceDefaultExpr, MysqlQuotesPlainTextAndKeepsExpressions) {
  struct Case {
    const char* def;
    const char* want;
  };
  // MySQL's catalog gives string defaults without quotes, so the text itself must show what it is.
  // Numbers, NULL, booleans, known time functions, bit literals, parenthesised and already quoted
  // texts stay; the rest is trimmed and quoted, with inner quotes doubled. Here 1e5 and a lone
  // minus do not count as numbers.
  const Case cases[] = {
      {"abc", "'abc'"},
      {"", "''"},
      {"  O'Brien ", "'O''Brien'"},
      {"it's", "'it''s'"},
      {"0", "0"},
      {"-1.5", "-1.5"},
      {"NULL", "NULL"},
      {"false", "false"},
      {"CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
      {"current_timestamp()", "current_timestamp()"},
      {"current_timestamp(3)", "current_timestamp(3)"},
      {"localtimestamp", "localtimestamp"},
      {"now()", "now()"},
      {"curdate()", "curdate()"},
      {"curtime()", "curtime()"},
      {"b'1'", "b'1'"},
      {"(uuid())", "(uuid())"},
      {"'abc'", "'abc'"},
      {"-", "'-'"},
      {"1e5", "'1e5'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(source_default_expr(col("c", "varchar(10)", c.def), DbType::mysql), c.want) << c.def;
  // The DEFAULT_GENERATED mark settles that the text is an expression, so concat(a,b) is not
  // turned into a string.
  EXPECT_EQ(source_default_expr(col("c", "varchar(10)", "concat(a,b)", "DEFAULT_GENERATED"),
                                DbType::mariadb),
            "concat(a,b)");
  // No default gives no expression, whereas the empty string above gives '', a real default.
  EXPECT_EQ(source_default_expr(col("c", "int", std::nullopt), DbType::mysql), std::nullopt);
  // PostgreSQL's text is already an expression: only the outer blanks go, and the cast is left for
  // translate_default to handle.
  EXPECT_EQ(source_default_expr(col("c", "text", " 'x'::text "), DbType::postgres), "'x'::text");
}

TEST(TranslateDefault, CastsBooleansAndNull) {
  struct Case {
    const char* def;
    const char* type;
    DbType target;
    std::optional<std::string> want;
  };
  // Casts are removed unless the target is PostgreSQL, but a double colon inside quotes is content
  // and stays. For boolean targets the value is read as a truth value, so 2 becomes TRUE and 'yes'
  // becomes 1 for BIT. Text without such a reading gives no default at all, while NULL passes as
  // NULL.
  const Case cases[] = {
      {"'abc'::character varying", "VARCHAR(10)", DbType::mysql, "'abc'"},
      {"'abc'::character varying", "varchar(10)", DbType::postgres, "'abc'::character varying"},
      {"'{a,b}'::text[]", "LONGTEXT", DbType::mariadb, "'{a,b}'"},
      {"'a::b'", "LONGTEXT", DbType::mysql, "'a::b'"},
      {"true", "TINYINT(1)", DbType::mysql, "1"},
      {"false", "INTEGER", DbType::sqlite, "0"},
      {"true", "BOOLEAN", DbType::postgres, "TRUE"},
      {"b'0'", "BIT", DbType::mssql, "0"},
      {"'yes'", "BIT", DbType::mssql, "1"},
      {"maybe", "BOOLEAN", DbType::postgres, std::nullopt},
      {"2", "BOOLEAN", DbType::postgres, "TRUE"},
      {"null", "BOOLEAN", DbType::postgres, "NULL"},
      {"NULL", "INT", DbType::mysql, "NULL"},
      {"'x'", "VARCHAR(10)", DbType::postgres, "'x'"},
      {"CURRENT_TIMESTAMP", "DATETIME2", DbType::mssql, "CURRENT_TIMESTAMP"},
      {"7", "SMALLINT", DbType::mssql, "7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(translate_default(c.def, c.type, c.target), c.want) << c.def << " / " << c.type;
}

TEST(ParseBoolLiteral, WordsQuotesAndNumbers) {
  // Blanks, quotes and the b prefix are peeled off before the value is read. Numbers are judged by
  // value, so 0.0 is false, and nan is true because it is not equal to zero.
  EXPECT_EQ(parse_bool_literal("b'1'"), BoolLiteral::true_value);
  EXPECT_EQ(parse_bool_literal(" 'yes' "), BoolLiteral::true_value);
  EXPECT_EQ(parse_bool_literal("\"off\""), BoolLiteral::false_value);
  EXPECT_EQ(parse_bool_literal("0.0"), BoolLiteral::false_value);
  EXPECT_EQ(parse_bool_literal("nan"), BoolLiteral::true_value);
  EXPECT_EQ(parse_bool_literal("maybe"), BoolLiteral::not_boolean);
  // The length part is cut off along with the blanks, so types can be compared by their bare name.
  EXPECT_EQ(base_type_upper("  varchar (10) "), "VARCHAR");
}

TEST(TransferDefaultClause, InlineOnlyWhenAllowed) {
  const auto active = col("status", "varchar(10)", "active");
  EXPECT_EQ(transfer_default_clause(true, DbType::mysql, DbType::mysql, active, "varchar(10)"),
            " DEFAULT 'active'");
  EXPECT_EQ(transfer_default_clause(false, DbType::mysql, DbType::mysql, active, "varchar(10)"),
            "");
  // A column that counts gets no DEFAULT even when inline defaults are allowed, because MySQL
  // refuses both on one column.
  auto id = col("id", "int", "5");
  id.auto_increment = true;
  EXPECT_EQ(transfer_default_clause(true, DbType::mysql, DbType::mysql, id, "int"), "");
  // A nextval default depends on a sequence by name, and the clause leaves it out even between two
  // PostgreSQL servers.
  const auto seq = col("id", "integer", "nextval('t_id_seq'::regclass)");
  EXPECT_EQ(transfer_default_clause(true, DbType::postgres, DbType::postgres, seq, "integer"), "");
  // The inline test is case-sensitive; the separate statements are not.
  const auto upper_seq = col("id", "integer", "NEXTVAL('s')");
  EXPECT_EQ(transfer_default_clause(true, DbType::postgres, DbType::postgres, upper_seq, "integer"),
            " DEFAULT NEXTVAL('s')");
  EXPECT_TRUE(transfer_default_statements("t", {upper_seq, seq}, DbType::postgres, DbType::postgres)
                  .empty());
  // MySQL refuses a literal on TEXT; an expression in parentheses passes.
  EXPECT_EQ(
      transfer_default_clause(true, DbType::mysql, DbType::mysql, col("t", "text", "x"), "text"),
      "");
  // The json column shows the other side of the rule: the parenthesised expression is kept with
  // its parentheses, which MySQL requires here.
  EXPECT_EQ(
      transfer_default_clause(true, DbType::mysql, DbType::mysql,
                              col("j", "json", "(json_array())", "DEFAULT_GENERATED"), "json"),
      " DEFAULT (json_array())");
}

TEST(TransferDefaultStatements, PerDestination) {
  using V = std::vector<std::string>;
  // The same column gives no statement for MySQL, which refuses a literal default on TEXT, but one
  // for MariaDB, where the cast is stripped.
  const auto text_x = col("note", "text", "'x'::text");
  EXPECT_EQ(transfer_default_statements("t", {text_x}, DbType::mysql, DbType::postgres), V{});
  EXPECT_EQ(transfer_default_statements("t", {text_x}, DbType::mariadb, DbType::postgres),
            V{"ALTER TABLE `t` ALTER COLUMN `note` SET DEFAULT 'x'"});
  // On MySQL this default goes through MODIFY COLUMN, which replaces the whole column definition.
  // Type and NOT NULL must therefore be repeated, or the column would become nullable. The
  // precision of CURRENT_TIMESTAMP(6) has to match DATETIME(6). The plain 0 needs only SET
  // DEFAULT.
  const auto ts =
      col("made", "timestamp without time zone", "CURRENT_TIMESTAMP", std::nullopt, false);
  const auto zero = col("n", "integer", "0");
  EXPECT_EQ(
      transfer_default_statements("t", {ts, zero}, DbType::mysql, DbType::postgres),
      (V{"ALTER TABLE `t` MODIFY COLUMN `made` DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6)",
         "ALTER TABLE `t` ALTER COLUMN `n` SET DEFAULT 0"}));
  const auto one = col("flag", "int", "1");
  // SQL Server adds a default as a constraint, hence ADD DEFAULT ... FOR instead of ALTER COLUMN.
  EXPECT_EQ(transfer_default_statements("t]x", {one}, DbType::mssql, DbType::mysql),
            V{"ALTER TABLE [t]]x] ADD DEFAULT 1 FOR [flag]"});
  // SQLite's ALTER TABLE cannot set a default on an existing column, so the list is empty even for
  // plain numbers.
  EXPECT_EQ(transfer_default_statements("t", {zero, one}, DbType::sqlite, DbType::mysql), V{});
  // An expression default also takes the MODIFY route, here with NULL written out because the
  // column is nullable.
  const auto json = col("j", "json", "(json_array())", "DEFAULT_GENERATED");
  EXPECT_EQ(transfer_default_statements("t", {json}, DbType::mysql, DbType::mariadb),
            V{"ALTER TABLE `t` MODIFY COLUMN `j` json NULL DEFAULT (json_array())"});
  // A boolean default that has no boolean reading is left out.
  const auto maybe = col("b", "boolean", "'maybe'");
  EXPECT_EQ(transfer_default_statements("t", {maybe}, DbType::mssql, DbType::postgres), V{});
  // Names keep their quote characters, doubled.
  EXPECT_EQ(transfer_default_statements("a`b", {col("c\"d", "int", "3")}, DbType::postgres,
                                        DbType::mysql),
            V{"ALTER TABLE \"a`b\" ALTER COLUMN \"c\"\"d\" SET DEFAULT 3"});
}

TEST(IsLiteralDefault, LiteralsAndExpressions) {
  // The opening quote alone is enough, as the unclosed "x shows. Numbers may have an exponent or a
  // trailing point, and words are read without regard to case or outer blanks.
  for (const char* yes : {"'a'", "null", "-1.5e3", "1.", "\"x", " TRUE ", "inf"})
    EXPECT_TRUE(is_literal_default(yes)) << yes;
  // A bit literal does not count as a literal here, although parse_bool_literal can read it. Empty
  // and blank texts do not count either.
  for (const char* no : {"", "  ", "now()", "b'1'", "CURRENT_TIMESTAMP", "(uuid())"})
    EXPECT_FALSE(is_literal_default(no)) << no;
  // The ban is MySQL's alone and covers the text, blob, json and geometry kinds in any letter
  // case. Blanks before an opening parenthesis do not hide an expression.
  EXPECT_FALSE(mysql_default_forbidden(DbType::mariadb, "TEXT", "'x'"));
  EXPECT_TRUE(mysql_default_forbidden(DbType::mysql, "longblob", "'x'"));
  EXPECT_TRUE(mysql_default_forbidden(DbType::mysql, "POINT", "'x'"));
  EXPECT_FALSE(mysql_default_forbidden(DbType::mysql, "VARCHAR(3)", "'x'"));
  EXPECT_FALSE(mysql_default_forbidden(DbType::mysql, "JSON", "  (json_object())"));
}

}  // namespace
}  // namespace quorsql::transfer

namespace quorsql::transfer {
namespace {

TEST(TranslateDefault, EmptyParenthesesOfTimeFunctionsOnlyForTheMysqlFamily) {
  // PostgreSQL and SQL Server write CURRENT_TIMESTAMP without parentheses, so an empty pair is
  // removed for them, while MariaDB keeps it. Only that function is rewritten: curdate() passes
  // through as it is.
  EXPECT_EQ(translate_default("current_timestamp()", "TIMESTAMP", DbType::postgres),
            "CURRENT_TIMESTAMP");
  EXPECT_EQ(translate_default("curdate()", "DATE", DbType::postgres), "curdate()");
  EXPECT_EQ(translate_default("current_timestamp()", "DATETIME2", DbType::mssql),
            "CURRENT_TIMESTAMP");
  EXPECT_EQ(translate_default("current_timestamp()", "DATETIME", DbType::mariadb),
            "current_timestamp()");
  // Parentheses with a precision inside are valid in PostgreSQL and must stay.
  EXPECT_EQ(translate_default("current_timestamp(3)", "TIMESTAMP", DbType::postgres),
            "current_timestamp(3)");
}

}  // namespace
}  // namespace quorsql::transfer
