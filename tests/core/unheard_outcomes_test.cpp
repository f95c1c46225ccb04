// Outcomes kept for a window that comes later: answered once, oldest
// first, and only the newest kept when nobody asks for a long time.
#include "core/unheard_outcomes.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorsql::core {
namespace {

TEST(UnheardOutcomes, AnsweredOnceOldestFirstNewestKept) {
  (void)take_unheard_outcomes();
  keep_unheard_outcome("one");
  keep_unheard_outcome("two");
  EXPECT_EQ(take_unheard_outcomes(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(take_unheard_outcomes(), std::vector<std::string>{});

  for (std::size_t i = 0; i < kMaxKept + 5; ++i) keep_unheard_outcome(std::to_string(i));
  const std::vector<std::string> kept = take_unheard_outcomes();
  ASSERT_EQ(kept.size(), kMaxKept);
  EXPECT_EQ(kept.front(), "5");
  EXPECT_EQ(kept.back(), std::to_string(kMaxKept + 4));
}

}  // namespace
}  // namespace quorsql::core
