// The restore's timeout text names the limit the run was given, in the
// unit a user reads it in.
#include "restore/texts.hpp"

#include <gtest/gtest.h>

#include "restore/run.hpp"

namespace quorsql::restore {
namespace {

TEST(RestoreTexts, TimeoutNamesTheLimitItWasGiven) {
  using std::chrono::milliseconds;
  const struct {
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

}  // namespace
}  // namespace quorsql::restore
