// The collation proposal and the issue list built from a destination's
// catalogue.
#include <gtest/gtest.h>

#include "transfer/collation_check.hpp"
#include "transfer/collation_suggestion.hpp"

namespace quorsql::transfer {
namespace {

using V = std::vector<std::string>;
using O = std::optional<std::string>;

// Each case gives a missing collation, what the destination offers and an optional default, and
// names the one proposal expected.
TEST(SuggestCollation, AcrossNamingStyles) {
  struct Case {
    const char* missing;
    V available;
    O def;
    // Empty means no proposal, which the cases expect when nothing is available, even if a default
    // is given.
    O want;
  };
  // A language matches by word or by code: croatian finds hr and hr finds croatian. Without a
  // language, utf8mb4_0900_ai_ci takes unicode_520 over general. A case-sensitive name prefers
  // as_cs, and with no such collation takes the _bin one over a _ci one. When nothing closer fits,
  // the default counts if it is available, then the general collation, then the first entry: q
  // before r. Matching ignores case, and the answer keeps the spelling of the available list.
  const Case cases[] = {
      {"utf8mb4_croatian_ci",
       {"utf8mb4_0900_ai_ci", "utf8mb4_bin", "utf8mb4_hr_0900_ai_ci"},
       {},
       "utf8mb4_hr_0900_ai_ci"},
      {"utf8mb4_hr_0900_ai_ci",
       {"utf8mb4_general_ci", "utf8mb4_uca1400_croatian_ai_ci"},
       {},
       "utf8mb4_uca1400_croatian_ai_ci"},
      {"utf8mb4_0900_ai_ci",
       {"utf8mb4_bin", "utf8mb4_general_ci", "utf8mb4_unicode_520_ci"},
       {},
       "utf8mb4_unicode_520_ci"},
      {"utf8mb4_0900_as_cs",
       {"utf8mb4_bin", "utf8mb4_general_ci", "utf8mb4_uca1400_ai_ci"},
       {},
       "utf8mb4_bin"},
      {"utf8mb4_0900_as_cs", {"utf8mb4_bin", "utf8mb4_uca1400_as_cs"}, {}, "utf8mb4_uca1400_as_cs"},
      {"latin1_german2_ci",
       {"latin1_bin", "latin1_german2_ci", "latin1_swedish_ci"},
       {},
       "latin1_german2_ci"},
      {"latin1_german2_ci",
       {"latin1_de_pb_0900_ai_ci", "latin1_german2_ci"},
       {},
       "latin1_de_pb_0900_ai_ci"},
      {"utf8mb4_es_trad_0900_ai_ci",
       {"utf8mb4_general_ci", "utf8mb4_spanish2_ci"},
       {},
       "utf8mb4_spanish2_ci"},
      {"utf8mb4_xx_0900_ai_ci", {"utf8mb4_general_ci", "utf8mb4_xx_ci"}, {}, "utf8mb4_xx_ci"},
      {"UTF8MB4_Croatian_CI",
       {"utf8mb4_bin", "UTF8MB4_HR_0900_AI_CI"},
       {},
       "UTF8MB4_HR_0900_AI_CI"},
      {"binary", {"a", "binary"}, "binary", "binary"},
      {"binary", {"a", "binary"}, {}, "a"},
      {"utf8mb4_croatian_ci", {}, "utf8mb4_general_ci", {}},
      {"utf8mb4_0900_bin", {"utf8mb4_general_ci", "utf8mb4_bin"}, {}, "utf8mb4_bin"},
      // The default is tried before the general collation of the set.
      {"utf8mb4_zz_ci",
       {"utf8mb4_general_ci", "utf8mb4_unicode_nopad_ci", "utf8mb4_x"},
       "utf8mb4_x",
       "utf8mb4_x"},
      {"utf8mb4_zz_ci",
       {"utf8mb4_general_ci", "utf8mb4_x"},
       "utf8mb4_absent",
       "utf8mb4_general_ci"},
      {"utf8mb4_zz_ci", {"utf8mb4_q", "utf8mb4_r"}, {}, "utf8mb4_q"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(suggest_collation(c.missing, c.available, c.def), c.want) << c.missing;
}

TEST(CollationIssues, AvailableSortedWithTheSuggestionFirst) {
  const std::vector<DestCollation> catalogue = {
      {"utf8mb4_general_ci", "utf8mb4", true},
      {"utf8mb4_bin", "utf8mb4", false},
      {"UTF8MB4_UNICODE_CI", "utf8mb4", false},
      {"latin1_swedish_ci", "latin1", true},
  };
  // Utf8mb4_Bin differs from the catalogue's utf8mb4_bin in case alone and so raises no issue. The
  // other three are absent and do, even the two that no table is listed for.
  const std::map<std::string, V> demand = {
      {"Utf8mb4_Bin", {"t1"}},
      {"utf8mb4_0900_ai_ci", {"t2", "t1"}},
      {"koi8r_general_ci", {}},
      {"binary", {}},
  };
  const auto issues = collation_issues(demand, catalogue);
  // Stops the test here on a wrong count, because the lines below index up to issues[2].
  ASSERT_EQ(issues.size(), 3u);
  // Byte order of the names: "binary" < "koi8r..." < "utf8mb4_0900_ai_ci".
  EXPECT_EQ(issues[0].collation, "binary");
  // This name has no underscore, and the whole of it serves as the character set.
  EXPECT_EQ(issues[0].charset, "binary");
  // The catalogue has no collation of that set, so there is nothing to offer and nothing to
  // suggest.
  EXPECT_EQ(issues[0].available, V{});
  EXPECT_EQ(issues[0].suggested, std::nullopt);
  EXPECT_EQ(issues[1].collation, "koi8r_general_ci");
  EXPECT_EQ(issues[2].collation, "utf8mb4_0900_ai_ci");
  EXPECT_EQ(issues[2].charset, "utf8mb4");
  // Tables keep the order in which the demand listed them; they are not sorted.
  EXPECT_EQ(issues[2].tables, (V{"t2", "t1"}));
  // The suggestion is spelled as the catalogue spells it, capitals included.
  EXPECT_EQ(issues[2].suggested, "UTF8MB4_UNICODE_CI");
  // Holds the utf8mb4 entries alone; latin1_swedish_ci belongs to another set and is left out.
  EXPECT_EQ(issues[2].available, (V{"UTF8MB4_UNICODE_CI", "utf8mb4_bin", "utf8mb4_general_ci"}));
}

// Uses an address where a connection fails, so an empty answer without an error also shows that no
// read was tried.
TEST(CheckTransferCollations, NothingToReadAnswersAtOnce) {
  records::Connection pg;
  pg.db_type = records::DbType::postgres;
  records::Connection maria;
  maria.db_type = records::DbType::mariadb;
  maria.host = "127.0.0.1";
  maria.port = 1;  // nothing listens: a read would fail
  // PostgreSQL as the destination ends the check at once although a collation is named. The next
  // call has a MariaDB destination but no collation and no flag, and ends just as early.
  EXPECT_EQ(check_transfer_collations(maria, "db", {"t"}, pg, {"utf8mb4_bin"}, true),
            CollationCheck{});
  EXPECT_EQ(check_transfer_collations(maria, "db", {"t"}, maria, {}, false), CollationCheck{});
  // One named collation is enough to make the catalogue read necessary. The failed connection
  // comes back in the second member and is not thrown.
  const auto failed = check_transfer_collations(maria, "db", {"t"}, maria, {"x_ci"}, false);
  EXPECT_TRUE(failed.first.empty());
  EXPECT_TRUE(failed.second.has_value());
}

}  // namespace
}  // namespace quorsql::transfer
