/*
 * Checks, on pairs of input and expected text, that strip_definer_in_create takes the DEFINER
 * account out of a CREATE statement and returns other statements unchanged.
 */
#include "query/definer_clause.hpp"

#include <gtest/gtest.h>

namespace quorsql::query {
namespace {

// The accounts come in backticks, in quotes with a doubled quote inside, bare, and as CURRENT_USER
// with or without parentheses. The clause goes together with one neighbouring space, also inside a
// version comment, while SQL SECURITY DEFINER has to stay because it names no account.
TEST(StripDefinerInCreate, RemovesTheAccountClauseOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"CREATE DEFINER=`root`@`localhost` VIEW v AS SELECT 1", "CREATE VIEW v AS SELECT 1"},
      {"create definer = 'ad''min'@'%' procedure p() begin end", "create procedure p() begin end"},
      {"CREATE DEFINER=root@localhost TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET @a=1",
       "CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET @a=1"},
      {"CREATE DEFINER=CURRENT_USER() FUNCTION f() RETURNS INT RETURN 1",
       "CREATE FUNCTION f() RETURNS INT RETURN 1"},
      {"CREATE DEFINER = CURRENT_USER EVENT e ON SCHEDULE EVERY 1 DAY DO SELECT 1",
       "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO SELECT 1"},
      {"CREATE ALGORITHM=UNDEFINED DEFINER=`a`@`b` SQL SECURITY DEFINER VIEW v AS SELECT 1",
       "CREATE ALGORITHM=UNDEFINED SQL SECURITY DEFINER VIEW v AS SELECT 1"},
      {"/*!50013 DEFINER=`u`@`%` SQL SECURITY DEFINER */ CREATE VIEW v AS SELECT 1",
       "/*!50013 SQL SECURITY DEFINER */ CREATE VIEW v AS SELECT 1"},
      // Left alone: no CREATE of an object, a row statement, text inside quotes.
      {"CREATE TABLE t (definer INT)", "CREATE TABLE t (definer INT)"},
      {"INSERT INTO log VALUES ('CREATE DEFINER=x VIEW')",
       "INSERT INTO log VALUES ('CREATE DEFINER=x VIEW')"},
      {"CREATE VIEW v AS SELECT 'DEFINER=`x`@`y`' AS a",
       "CREATE VIEW v AS SELECT 'DEFINER=`x`@`y`' AS a"},
      {"CREATE SQL SECURITY DEFINER VIEW v AS SELECT 1",
       "CREATE SQL SECURITY DEFINER VIEW v AS SELECT 1"},
  };
  // The comparison is exact, so letter case and the remaining spacing must survive; the input is
  // printed to identify a failing pair.
  for (const auto& c : cases) EXPECT_EQ(strip_definer_in_create(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorsql::query
