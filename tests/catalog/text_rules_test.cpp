/*
 * Exercises pure text rules of the catalog: splitting lists, translating foreign key actions,
 * composing PostgreSQL column types and reading the timing and event out of a SQLite trigger
 * statement. No database is opened, and the inputs imitate cells and statements that an engine's
 * catalog would return. Rules with many variants run through a table of cases, whose input is
 * printed when a check fails.
 */
#include "catalog/text_rules.hpp"

#include <gtest/gtest.h>

namespace quorsql::catalog {
namespace {

using Strings = std::vector<std::string>;

TEST(SplitCommas, KeepsEveryPieceUntrimmed) {
  EXPECT_EQ(split_commas("a,b"), (Strings{"a", "b"}));
  EXPECT_EQ(split_commas("a,,b"), (Strings{"a", "", "b"}));
  EXPECT_EQ(split_commas(" a , b"), (Strings{" a ", " b"}));
  EXPECT_EQ(split_commas("whole"), (Strings{"whole"}));
  // Empty text still yields one empty piece, so the result has one piece more than there are
  // commas.
  EXPECT_EQ(split_commas(""), (Strings{""}));
  EXPECT_EQ(split_commas(","), (Strings{"", ""}));
}

TEST(ForeignKeyRuleWords, PostgresCodes) {
  EXPECT_EQ(pg_fk_action_word("c"), "CASCADE");
  EXPECT_EQ(pg_fk_action_word("d"), "SET DEFAULT");
  EXPECT_EQ(pg_fk_action_word("n"), "SET NULL");
  EXPECT_EQ(pg_fk_action_word("r"), "RESTRICT");
  // The code a stands for NO ACTION, the default, and gives no word, as does an unknown or empty
  // code.
  EXPECT_EQ(pg_fk_action_word("a"), std::nullopt);
  EXPECT_EQ(pg_fk_action_word(""), std::nullopt);
}

TEST(ForeignKeyRuleWords, SqlServerDescriptions) {
  EXPECT_EQ(mssql_fk_action_word("SET_NULL"), "SET NULL");
  // Blanks around the word are cut and letter case is ignored before the match.
  EXPECT_EQ(mssql_fk_action_word(" set_default "), "SET DEFAULT");
  EXPECT_EQ(mssql_fk_action_word("CASCADE"), "CASCADE");
  EXPECT_EQ(mssql_fk_action_word("no_action"), std::nullopt);
  EXPECT_EQ(mssql_fk_action_word("  "), std::nullopt);
  EXPECT_EQ(mssql_fk_action_word(std::nullopt), std::nullopt);
}

TEST(PgColumnTypeText, BuildsTypeFromCatalogCells) {
  struct Case {
    const char* data_type;
    const char* udt;
    std::optional<int32_t> len, prec, scale;
    const char* want;
  };
  // A length is written only when it is present and above 0. A numeric with a precision but no
  // scale gets scale 0, as in numeric(10,0). ARRAY and USER-DEFINED are replaced by the udt name
  // unless that is empty, and an integer ignores its precision of 32.
  const Case cases[] = {
      {"character varying", "varchar", 255, {}, {}, "character varying(255)"},
      {"character varying", "varchar", {}, {}, {}, "character varying"},
      {"character", "bpchar", 0, {}, {}, "character"},
      {"bit", "bit", 8, {}, {}, "bit(8)"},
      {"bit varying", "varbit", {}, {}, {}, "bit varying"},
      {"numeric", "numeric", {}, 10, {}, "numeric(10,0)"},
      {"numeric", "numeric", {}, 10, 2, "numeric(10,2)"},
      {"numeric", "numeric", {}, {}, {}, "numeric"},
      {"ARRAY", "_text", {}, {}, {}, "_text"},
      {"USER-DEFINED", "mood", {}, {}, {}, "mood"},
      {"USER-DEFINED", "", {}, {}, {}, "USER-DEFINED"},
      {" integer ", "int4", {}, 32, 0, "integer"},
      {"", "int4", {}, {}, {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pg_column_type_text(c.data_type, c.udt, c.len, c.prec, c.scale), c.want)
        << c.data_type;
}

TEST(SqliteTriggerTimingEvents, ReadsWordsBeforeOn) {
  struct Case {
    const char* sql;
    const char* timing;
    Strings events;
  };
  // Timing falls back to BEFORE when no word names it. ON must stand as a separate word: in
  // ON"items" it is not recognised, so nothing before it is read and even AFTER is lost. A trigger
  // called insert_log does not count as an INSERT, because whole words are matched.
  const Case cases[] = {
      {"CREATE TRIGGER t AFTER UPDATE OF price ON items BEGIN SELECT 1; END", "AFTER", {"UPDATE"}},
      {"CREATE TRIGGER t INSERT ON items BEGIN SELECT 1; END", "BEFORE", {"INSERT"}},
      {"CREATE TRIGGER t INSTEAD OF DELETE ON v BEGIN SELECT 1; END", "INSTEAD OF", {"DELETE"}},
      {"create trigger t after update of price on items begin select 1; end", "AFTER", {"UPDATE"}},
      {"CREATE TRIGGER t AFTER INSERT ON\"items\" BEGIN SELECT 1; END", "BEFORE", {}},
      {"CREATE TRIGGER insert_log AFTER DELETE ON items BEGIN SELECT 1; END", "AFTER", {"DELETE"}},
      // The order of the searches decides, not the order of the words.
      {"CREATE TRIGGER t BEFORE DELETE\tINSERT ON x BEGIN END", "BEFORE", {"INSERT"}},
      // A no-break space separates words like any other white space.
      {"CREATE TRIGGER t\xC2\xA0"
       "AFTER\xC2\xA0"
       "DELETE ON x BEGIN END",
       "AFTER",
       {"DELETE"}},
  };
  for (const auto& c : cases) {
    auto got = sqlite_trigger_timing_events(c.sql);
    EXPECT_EQ(got.timing, c.timing) << c.sql;
    EXPECT_EQ(got.events, c.events) << c.sql;
  }
}

}  // namespace
}  // namespace quorsql::catalog
