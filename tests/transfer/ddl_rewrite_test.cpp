// DEFINER clauses, database qualifiers and collation names in definition
// texts.
#include "transfer/ddl_rewrite.hpp"

#include <gtest/gtest.h>

namespace quorsql::transfer {
namespace {

// Checks the rewriting of MySQL definition texts: taking out, replacing or adding a DEFINER
// clause, and exchanging collation names in free text and in table options. The three constants
// are the modes adjust_definer is run with: strip the clause, leave the text alone, or set a given
// account. The functions work on plain strings, so the tests compare input and output text
// directly.
const TargetDefiner kStrip{TargetDefiner::Kind::no_account, ""};
const TargetDefiner kKeep{TargetDefiner::Kind::off, ""};
// The account is already quoted for SQL and goes into the clause exactly as written here.
const TargetDefiner kSetApp{TargetDefiner::Kind::account, "'app'@'%'"};

TEST(StripDefiner, RemovesEveryFormOfTheClause) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The clause is recognised by DEFINER with an equals sign, in any letter case and with blanks
  // around the sign. SQL SECURITY DEFINER has no such sign and must survive. Account parts may be
  // bare, quoted or backquoted with blanks inside, and one blank stays between the neighbouring
  // words.
  const Case cases[] = {
      {"CREATE DEFINER='u'@'h' TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET NEW.a=1",
       "CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET NEW.a=1"},
      {"DEFINER='u'@'h' PROCEDURE p() BEGIN END", "PROCEDURE p() BEGIN END"},
      {"CREATE ALGORITHM=UNDEFINED DEFINER='u'@'h' SQL SECURITY DEFINER VIEW v AS SELECT 1",
       "CREATE ALGORITHM=UNDEFINED SQL SECURITY DEFINER VIEW v AS SELECT 1"},
      {"create definer = 'u'@'%' view v as select 1", "create view v as select 1"},
      {"CREATE DEFINER=CURRENT_USER FUNCTION f() RETURNS INT RETURN 1",
       "CREATE FUNCTION f() RETURNS INT RETURN 1"},
      {"CREATE DEFINER=root@localhost VIEW v AS SELECT 1", "CREATE VIEW v AS SELECT 1"},
      {"CREATE DEFINER=`ro ot`@`local host` VIEW v AS SELECT 1", "CREATE VIEW v AS SELECT 1"},
      {"CREATE SQL SECURITY DEFINER VIEW v AS SELECT 1",
       "CREATE SQL SECURITY DEFINER VIEW v AS SELECT 1"},
      {"CREATE VIEW v AS SELECT 1", "CREATE VIEW v AS SELECT 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_definer(c.in), c.want) << c.in;
  const std::string text = "CREATE DEFINER = 'u'@'h' VIEW v";
  // The pair is a start and an end just past the clause: DEFINER begins at offset 7 and the
  // closing quote of 'h' is at 23, so the end is 24. The blank after it is not included.
  EXPECT_EQ(find_definer_clause(text), (std::pair<size_t, size_t>{7, 24}));
}

TEST(AdjustDefiner, KeepStripAndSet) {
  EXPECT_EQ(adjust_definer(kSetApp, "CREATE VIEW v AS SELECT 1"),
            "CREATE DEFINER='app'@'%' VIEW v AS SELECT 1");
  EXPECT_EQ(adjust_definer(kStrip, "CREATE VIEW v AS SELECT 1"), "CREATE VIEW v AS SELECT 1");
  EXPECT_EQ(adjust_definer(kKeep, "CREATE DEFINER=a@b VIEW v"), "CREATE DEFINER=a@b VIEW v");
  EXPECT_EQ(adjust_definer(kSetApp, "CREATE DEFINER = a@b VIEW v"),
            "CREATE DEFINER='app'@'%' VIEW v");
  // A missing clause is inserted before SQL SECURITY, not directly before VIEW, because MySQL's
  // grammar expects DEFINER ahead of it.
  EXPECT_EQ(
      adjust_definer(kSetApp, "CREATE ALGORITHM=UNDEFINED SQL SECURITY DEFINER VIEW v AS SELECT 1"),
      "CREATE ALGORITHM=UNDEFINED DEFINER='app'@'%' SQL SECURITY DEFINER VIEW v AS SELECT 1");
  EXPECT_EQ(adjust_definer(kSetApp, "CREATE PROCEDURE p() BEGIN END"),
            "CREATE DEFINER='app'@'%' PROCEDURE p() BEGIN END");
  // An event without a clause is left unchanged even when an account is set.
  EXPECT_EQ(adjust_definer(kSetApp, "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO SELECT 1"),
            "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO SELECT 1");
}

TEST(ReplaceWordCi, WholeWordsOnly) {
  // Letters and underscores next to a match make it part of a longer word, so only the first of
  // the three names changes. The search ignores case.
  EXPECT_EQ(
      replace_word_ci("a COLLATE utf8mb4_general_ci, xutf8mb4_general_ci, utf8mb4_general_ci_x",
                      "UTF8MB4_GENERAL_CI", "utf8mb4_0900_ai_ci"),
      "a COLLATE utf8mb4_0900_ai_ci, xutf8mb4_general_ci, utf8mb4_general_ci_x");
  EXPECT_EQ(replace_word_ci("aa aaa", "aa", "b"), "b aaa");
  // An empty search word returns the text untouched; it would otherwise match at every position.
  EXPECT_EQ(replace_word_ci("text", "", "b"), "text");
  EXPECT_EQ(apply_collation_map_to_text("COLLATE latin1_swedish_ci",
                                        {{"latin1_swedish_ci", "utf8mb4_bin"}, {"x", "  "}}),
            "COLLATE utf8mb4_bin");
}

TEST(CollationMapOnTableOptions, MapsCollationAndCharset) {
  const TableOptions in{"InnoDB", "latin1", "latin1_swedish_ci"};
  // The map key is found regardless of case. The charset follows from the new collation, as the
  // part before the first underscore: utf8mb4_unicode_ci gives utf8mb4.
  EXPECT_EQ(apply_collation_map_to_table_options(in, {{"LATIN1_SWEDISH_CI", "utf8mb4_unicode_ci"}}),
            (TableOptions{"InnoDB", "utf8mb4", "utf8mb4_unicode_ci"}));
  // A blank target means no mapping, so the options stay equal to the input.
  EXPECT_EQ(apply_collation_map_to_table_options(in, {{"latin1_swedish_ci", " "}}), in);
  // The name binary has no underscore, so the whole name serves as the charset too.
  EXPECT_EQ(apply_collation_map_to_table_options(in, {{"latin1_swedish_ci", "binary"}}),
            (TableOptions{"InnoDB", "binary", "binary"}));
  const TableOptions none{"InnoDB", std::nullopt, std::nullopt};
  EXPECT_EQ(apply_collation_map_to_table_options(none, {{"a", "b_c"}}), none);
}

}  // namespace
}  // namespace quorsql::transfer
