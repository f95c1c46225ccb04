// What a script's statements do to their session, as the tunnel's script
// run reads them: where its own transactions begin and end (a request may
// end only where none is open), and which settings go ahead of later
// requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connections/script_session.hpp"

namespace quorsql::connections {
namespace {

struct Case {
  const char* what;
  std::vector<const char*> statements;
  // After each statement: 'o' a transaction is open, '-' none.
  const char* open;
  bool autocommit_off;
};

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
    ScriptTransaction t;
    std::string got;
    for (const char* s : c.statements) {
      t.feed(s);
      got += t.open() ? 'o' : '-';
    }
    EXPECT_EQ(got, c.open);
    EXPECT_EQ(t.autocommit_off(), c.autocommit_off);
  }
  ScriptTransaction undone;
  undone.feed("SET autocommit = 0");
  undone.feed("INSERT 1");
  undone.rolled_back();
  EXPECT_FALSE(undone.open());
  EXPECT_TRUE(undone.autocommit_off());
}

TEST(TrackSessionStatement, KeysAndReplacement) {
  SessionList s;
  for (const char* st :
       {"USE a", "SET NAMES latin1", "USE b", "SET NAMES utf8mb4",
        "SET GLOBAL max_allowed_packet = 1", "SET autocommit = 0", "INSERT INTO t VALUES (1)",
        "/*!40101 SET character_set_client = utf8 */", "SET @a = 1", "SET FOREIGN_KEY_CHECKS=0",
        "SET SESSION foreign_key_checks=1"})
    track_session_statement(s, st);
  SessionList want = {{"use", "USE b"},
                      {"names", "SET NAMES utf8mb4"},
                      {"character_set_client", "/*!40101 SET character_set_client = utf8 */"},
                      {"@a", "SET @a = 1"},
                      {"foreign_key_checks", "SET SESSION foreign_key_checks=1"}};
  EXPECT_EQ(s, want);
}

}  // namespace
}  // namespace quorsql::connections
