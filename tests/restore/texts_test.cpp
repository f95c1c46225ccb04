// The restore's timeout text names the limit the run was given, in the
// unit a user reads it in.
#include "restore/texts.hpp"

#include <gtest/gtest.h>

#include "restore/run.hpp"

namespace quorsql::restore {
namespace {

// The whole text is compared, so the wording, the unit and the statement number are all pinned.
// The cases expect the largest unit that holds the limit without a remainder: 90000 ms is no whole
// number of minutes and reads 90 s, while 1500 ms is no whole number of seconds and stays in ms.
TEST(RestoreTexts, TimeoutNamesTheLimitItWasGiven) {
  using std::chrono::milliseconds;
  const struct {
    // The first case takes the run's own constant, so a change to kStatementTimeLimit must change
    // its "5 min" too.
    milliseconds limit;
    const char* text;
  } cases[] = {
      {kStatementTimeLimit, "Timeout (>5 min) na naredbi #3:\nSELECT 1"},
      {milliseconds(90000), "Timeout (>90 s) na naredbi #3:\nSELECT 1"},
      {milliseconds(500), "Timeout (>500 ms) na naredbi #3:\nSELECT 1"},
      {milliseconds(1500), "Timeout (>1500 ms) na naredbi #3:\nSELECT 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(texts::statement_timeout(c.limit, 3, "SELECT 1"), c.text) << c.limit.count();
}

// The arguments are the lost statement's number, the total, how many ran before it, whether the
// run was one transaction, the error and, optionally, how many more statements were sent with the
// lost one.
TEST(RestoreTexts, ALostConnectionSaysWhatRanAndWhatDidNot) {
  // Without one transaction the 2 earlier statements stay, and 10 - 3 = 7 were not run.
  EXPECT_EQ(texts::connection_lost(3, 10, 2, false, "gone"),
            "The connection to the server was lost at statement 3 of 10 (gone). Before it, 2 "
            "statements ran and stay; whether statement 3 took effect cannot be known; 7 "
            "statements after it were not run.");
  // In one transaction nothing stays, so the 9 that ran before are not mentioned; a loss at the
  // last statement still reports 0 after it.
  EXPECT_EQ(texts::connection_lost(10, 10, 9, true, "gone"),
            "The connection to the server was lost at statement 10 of 10 (gone). The run was one "
            "transaction, which the server rolled back with the connection; 0 statements after "
            "it were not run.");
  // Statements sent together with the lost one had no answer either.
  EXPECT_EQ(texts::connection_lost(3, 10, 2, false, "gone", 4),
            "The connection to the server was lost at statement 3 of 10 (gone). Before it, 2 "
            "statements ran and stay; whether statements 3 to 7 took effect cannot be known (they "
            "were sent together and had no answer); 3 statements after them were not run.");
  // One more statement was sent with number 3, so the range ends at 3 + 1 = 4 and 10 - 4 = 6 were
  // not run.
  EXPECT_EQ(texts::connection_lost(3, 10, 2, true, "gone", 1),
            "The connection to the server was lost at statement 3 of 10 (gone). The run was one "
            "transaction, which the server rolled back with the connection, with statements 3 to "
            "4, which were sent together; 6 statements after them were not run.");
}

TEST(RestoreTexts, AnEndedTransactionSaysNothingStays) {
  EXPECT_EQ(texts::transaction_ended(3, 5, 2, "deadlock"),
            "The server rolled back the run's one transaction at statement 3 of 5 (deadlock). "
            "Nothing was committed: the 2 statements that ran before it were undone with it, and "
            "2 statements after it were not run.");
  // A count of 1 takes the singular "statement ... was", while 0 takes the plural.
  EXPECT_EQ(texts::transaction_ended(2, 2, 1, "full"),
            "The server rolled back the run's one transaction at statement 2 of 2 (full). Nothing "
            "was committed: the 1 statement that ran before it was undone with it, and 0 "
            "statements after it were not run.");
}

}  // namespace
}  // namespace quorsql::restore
