// Where a script's own transactions begin and end, as the tunnel's restore
// cuts its requests: a request may end only where none is open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "restore/tunnel_transaction.hpp"

namespace quorsql::restore {
namespace {

// One script fed statement by statement, with the state expected after each step and at its end.
struct Case {
  const char* what;
  // One character per statement, in order: "-o-o--" for six statements means that only the second
  // and fourth leave a transaction open. A string of another length fails the comparison.
  std::vector<const char*> statements;
  // After each statement: 'o' a transaction is open, '-' none.
  const char* open;
  // Checked once, after the last statement. It is separate from the open state: the LOCK TABLES
  // case ends with no transaction open while autocommit is still off.
  bool autocommit_off;
};

// Turning autocommit off opens nothing by itself; the next INSERT does, and after a COMMIT the
// following INSERT opens another. Turning it on closes an open transaction only if it was off
// before, which is why the same setting gives "oooo-" in one case and "-oo--" in another.
TEST(ScriptTransaction, OpensAndClosesAsTheServerDoes) {
  const std::vector<Case> cases = {
      {"plain statements", {"INSERT INTO t VALUES (1)", "SELECT 1"}, "--", false},
      {"START TRANSACTION ... COMMIT",
       {"START TRANSACTION", "INSERT INTO t VALUES (1)", "COMMIT", "INSERT INTO t VALUES (2)"},
       "oo--", false},
      {"BEGIN, BEGIN WORK, ROLLBACK and its savepoint form",
       {"begin;", "INSERT 1", "ROLLBACK TO SAVEPOINT a", "rollback", "BEGIN WORK", "commit work"},
       "ooo-o-", false},
      {"a compound statement is no transaction",
       {"BEGIN NOT ATOMIC SELECT 1; END", "START TRANSACTION READ ONLY", "COMMIT AND CHAIN",
        "COMMIT AND NO CHAIN"},
       "-oo-", false},
      {"DDL commits, a temporary table does not",
       {"START TRANSACTION", "CREATE TEMPORARY TABLE x (a INT)", "DROP TEMPORARY TABLE x",
        "CREATE TABLE y (a INT)", "INSERT 1"},
       "ooo--", false},
      {"autocommit off until COMMIT, and on again",
       {"SET autocommit=0", "INSERT 1", "COMMIT", "INSERT 2", "SET @@session.autocommit = ON",
        "INSERT 3"},
       "-o-o--", false},
      {"autocommit off in an executable comment and a list",
       {"/*!40101 SET @a = 'x, autocommit=1', AUTOCOMMIT = 0 */;", "INSERT 1", "LOCK TABLES t WRITE"},
       "-o-", true},
      {"autocommit on while it is on commits nothing",
       {"START TRANSACTION", "INSERT 1", "SET autocommit = 1", "INSERT 2", "COMMIT"}, "oooo-",
       false},
      {"autocommit from off to on commits a START TRANSACTION too",
       {"SET autocommit = 0", "START TRANSACTION", "INSERT 1", "SET autocommit = 1", "INSERT 2"},
       "-oo--", false},
      {"a quoted autocommit is no setting",
       {"SET @a = 'autocommit=0'", "INSERT 1"}, "--", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tracker for each case, because what one statement sets carries over to the next.
    ScriptTransaction t;
    std::string got;
    for (const char* s : c.statements) {
      // The state is read after every feed, so a transaction that opens or closes one statement
      // early or late is caught.
      t.feed(s);
      got += t.open() ? 'o' : '-';
    }
    EXPECT_EQ(got, c.open);
    EXPECT_EQ(t.autocommit_off(), c.autocommit_off);
  }
  // A rollback reported from outside the script closes the transaction that INSERT 1 opened but
  // keeps autocommit off, since that is a session setting and not part of the transaction.
  ScriptTransaction undone;
  undone.feed("SET autocommit = 0");
  undone.feed("INSERT 1");
  undone.rolled_back();
  EXPECT_FALSE(undone.open());
  EXPECT_TRUE(undone.autocommit_off());
}

}  // namespace
}  // namespace quorsql::restore
