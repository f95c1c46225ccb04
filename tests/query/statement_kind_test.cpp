/*
 * Checks how SQL text and server errors are classified by their wording, and how numbered
 * PostgreSQL placeholders are built. Two statement tests look at different things: one goes by the
 * leading word alone, the other scans past comments, quotes and parentheses for a RETURNING
 * clause. The error tests feed both a plain text matcher and a matcher that also weighs the
 * driver's error number. The tests share no state and can run in any order.
 */
#include "query/statement_kind.hpp"

#include <gtest/gtest.h>

namespace quorsql::query {
namespace {

// The word runs from the first non-blank character to the next white space. `SELECT\n1` therefore
// matches, while `SELECT*FROM` is one long word and does not. Leading comments and parentheses are
// not skipped, and WITH counts even when an UPDATE follows it.
TEST(RowReturningSql, FirstWordDecides) {
  struct Case {
    const char* sql;
    bool rows;
  } cases[] = {
      {"SELECT 1", true},
      {"  \n\t select * from t", true},
      {"SeLeCt 1", true},
      {"\u3000SELECT 1", true},  // ideographic space is Unicode white space
      {"\u017Felect 1", true},   // long s upper-cases to S
      {"SHOW TABLES", true},
      {"DESC t", true},
      {"describe t", true},
      {"EXPLAIN SELECT 1", true},
      {"WITH x AS (SELECT 1) UPDATE t SET a = 1", true},
      {"SELECT\n1", true},
      {"SELECT*FROM t", false},
      {"(SELECT 1)", false},
      {"VALUES (1)", false},
      {"TABLE t", false},
      {"PRAGMA table_info(t)", false},
      {"CALL p()", false},
      {"EXEC p", false},
      {"-- note\nSELECT 1", false},
      {"/* c */ SELECT 1", false},
      {"SELECTION", false},
      {"UPDATE t SET a = 1", false},
      {"", false},
      {"   \n ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_row_returning_sql(c.sql), c.rows) << c.sql;
}

// Two things are needed: the statement starts with a write once comments are passed, and RETURNING
// stands outside quotes, comments and parentheses. A SELECT in a second statement does not count,
// nor does a column named `returning` in a WHERE comparison.
TEST(WriteReturningRows, AClauseAtTheTopLevelOfAWrite) {
  using script::ScriptDialect;
  struct Case {
    const char* sql;
    bool rows;
    // Rows that name no dialect run as MySQL, where `\'` stays inside the string. In `'it\'s
    // RETURNING a'` the keyword is thus still quoted text.
    ScriptDialect dialect = ScriptDialect::mysql_family;
  } cases[] = {
      {"INSERT INTO t VALUES (1) RETURNING id", true},
      {"-- lead\n/* c */ insert into t values (1) returning *", true},
      {"REPLACE INTO t VALUES (1) RETURNING id", true},
      {"DELETE FROM t WHERE a = 1 RETURNING a", true},
      {"UPDATE t SET a = 1 RETURNING a", true, ScriptDialect::postgres},
      {"INSERT INTO t VALUES (1)", false},
      {"INSERT INTO t VALUES ('x RETURNING y')", false},
      {"INSERT INTO t VALUES ('it\\'s') RETURNING a", true},
      {"INSERT INTO t VALUES ('it\\'s RETURNING a')", false},
      // A backslash escapes nothing in PostgreSQL: the text ends at its quote.
      {"INSERT INTO t VALUES ('a\\') RETURNING a", true, ScriptDialect::postgres},
      {"INSERT INTO t VALUES (1) -- RETURNING a", false},
      {"INSERT INTO t (`returning`) VALUES (1)", false},
      {"INSERT INTO t (returning) VALUES (1)", false},
      {"DELETE FROM t WHERE returning = 1", false},
      {"INSERT INTO t SELECT * FROM (SELECT 1 RETURNING) x", false},
      {"SELECT 1 RETURNING", false},
      {"CALL returning()", false},
      {"INSERT INTO t VALUES (1); SELECT 1 RETURNING", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_write_returning_rows(c.sql, c.dialect), c.rows) << c.sql;
}

// Matching ignores case and works on substrings, so 12270 passes because it contains 1227. Neither
// "access denied" nor "super" is enough alone, as the two refused texts show.
TEST(DefinerPrivilegeError, SubstringRules) {
  EXPECT_TRUE(is_definer_privilege_text(
      "error returned from database: 1227 (42000): Access denied; you need (at least one of) "
      "the SUPER, SET USER privilege(s) for this operation"));
  EXPECT_TRUE(is_definer_privilege_text("access denied; you need the super privilege"));
  EXPECT_TRUE(is_definer_privilege_text("code 12270"));
  EXPECT_FALSE(is_definer_privilege_text("Access denied for user 'x'@'localhost'"));
  EXPECT_FALSE(is_definer_privilege_text("superuser required"));
}

// A driver error is judged by its number alone; only a text-only error (the
// HTTP tunnel's) falls back to the text.
TEST(DefinerPrivilegeError, DriverNumberBeforeText) {
  // The same text is used with a driver number and without one, so both routes must reach the same
  // answer.
  const std::string refusal =
      "error returned from database: 1227 (42000): Access denied; you need (at least one of) "
      "the SUPER privilege(s) for this operation";
  EXPECT_TRUE(is_definer_privilege_error(Error(ErrorKind::mysql, refusal, 1227, "42000")));
  // A syntax error that quotes "1227" and "SUPER" from the statement text.
  EXPECT_FALSE(is_definer_privilege_error(
      Error(ErrorKind::mysql,
            "error returned from database: 1064 (42000): You have an error in your SQL syntax "
            "near 'ACCESS DENIED SUPER 1227'",
            1064, "42000")));
  EXPECT_TRUE(is_definer_privilege_error(Error(refusal)));
  EXPECT_FALSE(is_definer_privilege_error(Error("Access denied for user 'x'@'localhost'")));
}

// Names are compared with case, so `ID` misses the entry for `id` and gets a bare placeholder. A
// hit appends the stored cast unchanged: index 3 and `::uuid` give `$3::uuid`.
TEST(PgPlaceholderWithCast, LooksUpExactName) {
  CastMap casts{{"id", "::uuid"}};
  EXPECT_EQ(pg_placeholder_with_cast({}, "id", 3), "$3");
  EXPECT_EQ(pg_placeholder_with_cast(casts, "id", 3), "$3::uuid");
  EXPECT_EQ(pg_placeholder_with_cast(casts, "ID", 3), "$3");
  EXPECT_EQ(pg_placeholder_with_cast(casts, "other", 12), "$12");
}

}  // namespace
}  // namespace quorsql::query
