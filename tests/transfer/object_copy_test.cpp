// Statement texts of the view and routine copy: drops per engine (SQL
// Server's name and literal slots), routine keys, view texts readied for
// another engine, PostgreSQL routine headers moved to the destination's
// schema.
#include <gtest/gtest.h>

#include "transfer/object_copy.hpp"
#include "transfer/text_builders.hpp"

namespace quorsql::transfer {
namespace {

using records::DbType;

TEST(ObjectCopyTexts, DropStatementsPerEngine) {
  struct Case {
    DbType engine;
    std::string view;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {DbType::mysql, "v`1", "DROP VIEW IF EXISTS `v``1`"},
           {DbType::postgres, "v\"1", "DROP VIEW IF EXISTS \"v\"\"1\""},
           {DbType::sqlite, "v", "DROP VIEW IF EXISTS \"v\""},
           // The literal slot doubles the quote, the name slot the bracket;
           // a dot stays part of the one name.
           {DbType::mssql, "o'k]x.y",
            "IF OBJECT_ID(N'[o''k]]x.y]', N'V') IS NOT NULL DROP VIEW [o'k]]x.y]"},
       })
    EXPECT_EQ(drop_view_statement(c.view, c.engine), c.expected);

  const records::FunctionInfo proc{"p`1", "PROCEDURE"};
  const records::FunctionInfo lower_proc{"p", "procedure"};
  const records::FunctionInfo fn{"f\"1", "FUNCTION"};
  EXPECT_EQ(drop_routine_statement(proc, DbType::mariadb), "DROP PROCEDURE IF EXISTS `p``1`");
  // Only the exact word PROCEDURE makes a procedure.
  EXPECT_EQ(drop_routine_statement(lower_proc, DbType::mysql), "DROP FUNCTION IF EXISTS `p`");
  EXPECT_EQ(drop_routine_statement(fn, DbType::postgres), "DROP FUNCTION IF EXISTS \"f\"\"1\"");
  EXPECT_EQ(drop_routine_statement(fn, DbType::sqlite), "");
  EXPECT_EQ(drop_routine_statement(fn, DbType::mssql), "");

  EXPECT_EQ(routine_key(proc), "p`1 (procedure)");
  // Unicode lower case: dotted capital I becomes i and a combining dot.
  EXPECT_EQ(routine_key({"f", "FUNCT\xc4\xb0ON"}), "f (functi\xcc\x87on)");
}

TEST(ObjectCopyTexts, SqlServerViewBecomesCreateOrAlter) {
  EXPECT_EQ(view_replace_statement("CREATE VIEW [a]]b] AS SELECT 'x''y' AS c", {}, DbType::mssql),
            "CREATE OR ALTER VIEW [a]]b] AS SELECT 'x''y' AS c");
  EXPECT_EQ(view_text_for_engine("CREATE VIEW [v] AS SELECT 1;", DbType::mssql, DbType::postgres),
            "CREATE VIEW [v] AS SELECT 1");
}

TEST(ObjectCopyTexts, ViewTextsAcrossEngines) {
  struct Case {
    std::string text;
    DbType from;
    DbType to;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {"CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`%` SQL SECURITY DEFINER VIEW `v``w` AS "
            "select `t`.`id` AS `i\"d`,'`no\\'t`' AS `s` from `t`",
            DbType::mariadb, DbType::postgres,
            "CREATE VIEW \"v`w\" AS select \"t\".\"id\" AS \"i\"\"d\",'`no\\'t`' AS \"s\" from "
            "\"t\""},
           {"CREATE OR REPLACE VIEW \"v\" AS\n SELECT t.\"a\"\"b\", 'x\"y'::text AS c\n   FROM t;",
            DbType::postgres, DbType::mysql,
            "CREATE OR REPLACE VIEW `v` AS\n SELECT t.`a\"b`, CAST('x\"y' AS CHAR) AS c\n   FROM "
            "t"},
           // Within one family only the trailing ";" goes.
           {"CREATE VIEW `v` AS select 1;", DbType::mysql, DbType::mariadb,
            "CREATE VIEW `v` AS select 1"},
           {"CREATE VIEW \"v\" AS SELECT 1", DbType::sqlite, DbType::postgres,
            "CREATE VIEW \"v\" AS SELECT 1"},
           // SQLite's three quotes; literals and comments keep theirs.
           {"CREATE VIEW [a b] AS SELECT [x], \"y\"\"z\", `w`, 'it''s [n] \"m\"' FROM [t]",
            DbType::sqlite, DbType::mariadb,
            "CREATE VIEW `a b` AS SELECT `x`, `y\"z`, `w`, 'it''s [n] \"m\"' FROM `t`"},
           {"CREATE VIEW [a\"b] AS SELECT [x] FROM [t] -- [c]\n", DbType::sqlite, DbType::postgres,
            "CREATE VIEW \"a\"\"b\" AS SELECT \"x\" FROM \"t\" -- [c]"},
           {"CREATE VIEW `v` AS select `a` from `t` where `b` = 'x`y'", DbType::mariadb,
            DbType::sqlite, "CREATE VIEW \"v\" AS select \"a\" from \"t\" where \"b\" = 'x`y'"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(view_text_for_engine(c.text, c.from, c.to), c.expected);
  }
}

TEST(ObjectCopyTexts, PostgresRoutineHeaderLosesItsSchema) {
  EXPECT_EQ(
      unqualified_pg_routine(
          "CREATE OR REPLACE FUNCTION public.f(a integer)\n RETURNS integer\nAS $$ SELECT "
          "public.g(a) $$",
          "public"),
      "CREATE OR REPLACE FUNCTION f(a integer)\n RETURNS integer\nAS $$ SELECT public.g(a) $$");
  EXPECT_EQ(unqualified_pg_routine("CREATE OR REPLACE PROCEDURE \"My s\".p()\n", "\"My s\""),
            "CREATE OR REPLACE PROCEDURE p()\n");
  // Another schema's prefix is left alone.
  EXPECT_EQ(unqualified_pg_routine("CREATE OR REPLACE FUNCTION publicx.f()", "public"),
            "CREATE OR REPLACE FUNCTION publicx.f()");
}

}  // namespace
}  // namespace quorsql::transfer
