// Definitions moved from one database to another, or to none: which names
// follow, under the object's sql_mode, and which stay as written.
#include "dump_text/definition_retarget.hpp"

#include <gtest/gtest.h>

namespace quorsql::dump_text {
namespace {

// The names of database d1 in the cases below: table t1, a table named
// like the database, and their columns.
DatabaseNames d1_names() { return {{"t1", "d1", "f"}, {"name", "id", "n"}}; }

TEST(DefinitionRetarget, QualifiersOfTheDatabaseFollowAndNothingElse) {
  struct Case {
    const char* to;
    const char* kind;
    std::optional<std::string> mode;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // Bare and quoted, with blanks around the dot; three parts and calls.
      {"d2", "PROCEDURE", "",
       "BEGIN SELECT COUNT(*) FROM d1.t; UPDATE d1 . u SET a = `d1`.f(1); END",
       "BEGIN SELECT COUNT(*) FROM `d2`.t; UPDATE `d2` . u SET a = `d2`.f(1); END"},
      {"", "PROCEDURE", "", "SELECT d1.t.a, `d1` . `t`.b FROM d1.t", "SELECT t.a, `t`.b FROM t"},
      // Texts, comments, longer names, other databases' names, a name after
      // another qualifier, another letter case and variables stay.
      {"d2", "FUNCTION", "",
       "RETURN CONCAT('d1.t', \"d1.u\", d10.t, x.d1.c, D1.t, @d1, @@d1) /* d1.x */ -- d1.y\n",
       "RETURN CONCAT('d1.t', \"d1.u\", d10.t, x.d1.c, D1.t, @d1, @@d1) /* d1.x */ -- d1.y\n"},
      {"d2", "FUNCTION", "", "SELECT d1 FROM t", "SELECT d1 FROM t"},
      // Dynamic SQL in a text, and an executable comment, name it in
      // backticks: those follow, bare ones in texts stay.
      {"d2", "PROCEDURE", "", "PREPARE s FROM 'SELECT * FROM `d1`.t, d1.u'; /*!50001 `d1`.x */",
       "PREPARE s FROM 'SELECT * FROM `d2`.t, d1.u'; /*!50001 `d2`.x */"},
      {"", "PROCEDURE", "", "PREPARE s FROM \"SELECT * FROM `d1`.t\"",
       "PREPARE s FROM \"SELECT * FROM t\""},
      // The new name inside a text escaped as that text escapes.
      {"o'k\\\"", "PROCEDURE", "", "SET @a = 'FROM `d1`.t', @b = \"FROM `d1`.t\"",
       "SET @a = 'FROM `o''k\\\\\"`.t', @b = \"FROM `o'k\\\\\"\"`.t\""},
      {"o'k\\", "PROCEDURE", "NO_BACKSLASH_ESCAPES", "SET @a = 'FROM `d1`.t'",
       "SET @a = 'FROM `o''k\\`.t'"},
      // Under ANSI_QUOTES "d1" is a quoted name; otherwise it is a text.
      {"d2", "FUNCTION", "ANSI_QUOTES", "SELECT \"d1\".t, 'd1.t'", "SELECT `d2`.t, 'd1.t'"},
      {"", "FUNCTION", "ANSI,STRICT_TRANS_TABLES", "SELECT \"d1\" . \"t\"", "SELECT \"t\""},
      // Under NO_BACKSLASH_ESCAPES 'C:\' ends where it stands; otherwise
      // the text runs on to the next quote.
      {"d2", "PROCEDURE", "NO_BACKSLASH_ESCAPES", "SET r = CONCAT('C:\\', d1.t1.a, 'd1.x')",
       "SET r = CONCAT('C:\\', `d2`.t1.a, 'd1.x')"},
      {"d2", "PROCEDURE", "", "SET r = CONCAT('C:\\', d1.t1.a, 'd1.x')",
       "SET r = CONCAT('C:\\', d1.t1.a, '`d2`.x')"},
      // A trigger's own name and table, database first.
      {"", "TRIGGER", "",
       "CREATE DEFINER=`u`@`%` TRIGGER d1.tr AFTER INSERT ON `d1`.t FOR EACH ROW INSERT INTO "
       "d1.log VALUES (NEW.a)",
       "CREATE DEFINER=`u`@`%` TRIGGER tr AFTER INSERT ON t FOR EACH ROW INSERT INTO log VALUES "
       "(NEW.a)"},
      // A name quoted with a backtick inside, and bare names MySQL takes.
      {"c", "VIEW", std::nullopt, "select `d1`.`t`.`a` AS `a` from `d1`.`t`",
       "select `c`.`t`.`a` AS `a` from `c`.`t`"},
      // A new name that is a reserved word is always quoted.
      {"select", "FUNCTION", "", "RETURN (SELECT COUNT(*) FROM d1.t)",
       "RETURN (SELECT COUNT(*) FROM `select`.t)"},
  };
  for (const Case& c : cases) {
    DefinitionRetarget move("d1", c.to, [] {
      ADD_FAILURE() << "names read without a column named like the database";
      return DatabaseNames{};
    });
    const RetargetedDefinition out = move(c.in, c.kind, c.mode);
    EXPECT_EQ(out.text, c.out) << c.in;
    EXPECT_EQ(out.kept, std::nullopt) << c.in;
  }
  // Backticks doubled inside a name, and a name with "$" and non-ASCII bytes.
  EXPECT_EQ(DefinitionRetarget("a`b", "", {})("FROM `a``b`.t", "VIEW", std::nullopt).text,
            "FROM t");
  EXPECT_EQ(
      DefinitionRetarget("sales$\xc4\x8d", "x", {})("FROM sales$\xc4\x8d.t, sales.t", "EVENT", "")
          .text,
      "FROM `x`.t, sales.t");
  // Nothing to do: the same name, or no source.
  EXPECT_EQ(DefinitionRetarget("d1", "d1", {})("FROM d1.t", "VIEW", std::nullopt).text,
            "FROM d1.t");
}

// db.x where a table or alias is named like the database: the database's
// names tell an object from a column; what they cannot tell stays.
TEST(DefinitionRetarget, ATableNamedLikeTheDatabase) {
  struct Case {
    const char* kind;
    const char* in;
    const char* out;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"PROCEDURE", "SELECT d1.name, (SELECT COUNT(*) FROM d1.t1) FROM d1",
       "SELECT d1.name, (SELECT COUNT(*) FROM `d2`.t1) FROM d1", "d1.name"},
      // A column of the same name as an object: kept.
      {"PROCEDURE", "SELECT d1.n FROM t AS d1 WHERE d1.id = 1",
       "SELECT d1.n FROM t AS d1 WHERE d1.id = 1", "d1.n"},
      // Three parts and calls name the database.
      {"PROCEDURE", "SELECT d1.d1.name, d1.f(1) FROM `d1`.`d1`",
       "SELECT `d2`.d1.name, `d2`.f(1) FROM `d2`.`d1`", std::nullopt},
      // The view's own name and the trigger's head follow whatever the body.
      {"VIEW", "CREATE VIEW `d1`.`v` AS select `d1`.`name` AS `name` from `d1`",
       "CREATE VIEW `d2`.`v` AS select `d1`.`name` AS `name` from `d1`", "`d1`.`name`"},
      {"TRIGGER",
       "CREATE TRIGGER d1.tr BEFORE UPDATE ON d1.d1 FOR EACH ROW SET NEW.n = (SELECT COUNT(*) "
       "FROM d1 WHERE d1.name = NEW.name)",
       "CREATE TRIGGER `d2`.tr BEFORE UPDATE ON `d2`.d1 FOR EACH ROW SET NEW.n = (SELECT COUNT(*) "
       "FROM d1 WHERE d1.name = NEW.name)",
       "d1.name"},
  };
  for (const Case& c : cases) {
    int reads = 0;
    DefinitionRetarget move("d1", "d2", [&] {
      ++reads;
      return d1_names();
    });
    const RetargetedDefinition out = move(c.in, c.kind, "");
    EXPECT_EQ(out.text, c.out) << c.in;
    EXPECT_EQ(out.kept, c.kept) << c.in;
    // Read once, and only when needed.
    move("FROM d1 WHERE d1.t1 > 0", "VIEW", std::nullopt);
    EXPECT_EQ(reads, 1) << c.in;
  }
}

}  // namespace
}  // namespace quorsql::dump_text
