// The texts of a database rename that need no server: name checks,
// retargeting, revokes, file names, the backup file and the JSON answers.
#include <gtest/gtest.h>

#include "admin/rename_executor.hpp"
#include "admin/rename_plan.hpp"
#include "admin/rename_records.hpp"
#include "admin/rename_text.hpp"
#include "engines/quote.hpp"

namespace quorsql::admin {
namespace {

using Strings = std::vector<std::string>;

// Converts calendar values to tm's own scale: years count from 1900 and months from 0, so at(2025,
// 1, 31, ...) stores 125 and 0. Weekday, day of year and the daylight flag stay zero, so the
// expected texts may rest on the six given fields alone.
std::tm at(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

// A blank name is answered as empty before the edge-space rule is applied: three spaces also start
// and end with a space. Blank covers the non-breaking space U+00A0 and line breaks. The comparison
// with the old name respects case, so shop to Shop is a real rename.
TEST(RenameText, NewNameRulesInOrder) {
  const std::string bad = "The new name contains a character that is not allowed (` \" ] / \\).";
  // In the finished text each escaped quote or backslash counts as one character. A length of 66
  // shows that the escapes in this literal added and lost nothing.
  EXPECT_EQ(bad.size(), 66u);
  const struct {
    const char* old_name;
    const char* new_name;
    std::optional<std::string> answer;
  } cases[] = {
      {"a", "   ", "The new name is empty."},
      {"a", "", "The new name is empty."},
      {"a", "\u00a0\n", "The new name is empty."},
      {"a", "b\t", "The new name must not start or end with a space."},
      {"a", " b", "The new name must not start or end with a space."},
      {"shop", "shop", "The new name is the same as the old one."},
      {"shop", "Shop", std::nullopt},
      {"a", "x/y", bad},
      {"a", "x`y", bad},
      {"a", "x\\y", bad},
      {"a", "x]y", bad},
      {"a", "x\"y", bad},
      {"a", "sales 2024 (old)", std::nullopt},
      {"a", "..", std::nullopt},  // a valid schema name; the folder move checks it
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed name tells which row it
  // was.
  for (const auto& c : cases)
    EXPECT_EQ(validate_new_database_name(c.old_name, c.new_name), c.answer) << c.new_name;
}

// The old name is matched as a whole backtick-quoted name. That is why `app_dbx` and a bare t stay
// as they are while `app_db` is replaced wherever it stands.
TEST(RenameText, RetargetsBothWrittenFormsOfTheSchema) {
  EXPECT_EQ(retarget_schema_references(
                "select `app_db`.`t`.`a` from `app_db`.`t` join `app_dbx`.`u` join t", "app_db",
                "new_db"),
            "select `new_db`.`t`.`a` from `new_db`.`t` join `app_dbx`.`u` join t");
  // In a grant on a whole database the name is a pattern in which _ matches any one character, so
  // the server writes app_db as app\_db. A reference found in that form is replaced in that form:
  // n_1 goes in as n\_1.
  EXPECT_EQ(retarget_schema_references("GRANT SELECT ON `app\\_db`.* TO `u`@`%`", "app_db", "n_1"),
            "GRANT SELECT ON `n\\_1`.* TO `u`@`%`");
  // A backtick inside a name is written doubled, as SHOW CREATE writes it.
  EXPECT_EQ(retarget_schema_references("from `a``b`.`t`", "a`b", "c"), "from `c`.`t`");
  // The same doubling that the search above has to recognise in a text.
  EXPECT_EQ(engines::quote_ident(records::DbType::mysql, "a`b"), "`a``b`");
  // Only _ and % gain a backslash. The trailing \_ becomes \\_ with two backslashes, not three,
  // because the one already there is not doubled. Escaping a name twice therefore changes it
  // again.
  EXPECT_EQ(escape_like_wildcards("a_b%c\\_"), "a\\_b\\%c\\\\_");
}

// Definitions follow the new name by dump_text's rule; what a text holds
// it leaves, and the rename says so.
TEST(RenameText, TextsThatStillNameTheOldDatabase) {
  // The name counts when it stands inside a string literal, in single quotes here and in double
  // quotes with backticks below. Such text is built into a statement at run time.
  EXPECT_TRUE(literal_names_schema("PREPARE s FROM 'SELECT * FROM app_db.t'", "app_db"));
  EXPECT_TRUE(literal_names_schema("SET @q = \"DELETE FROM `app_db`.t\"", "app_db"));
  // Two near misses in one line: my_app_db only ends in the name, and the real reference stands
  // outside the quotes, where it does not count as literal text.
  EXPECT_FALSE(literal_names_schema("SELECT 'my_app_db.t' FROM app_db.t", "app_db"));
}

// The old name is passed plain, yet found both as `old` and as the escaped `o\_d`. The new name
// app_db gains its backslash only in the rows that end in .*; for a table or a procedure the name
// is taken literally, and a backslash would become part of it.
TEST(RenameText, DatabaseGrantsNameTheNewDatabaseEscaped) {
  struct Case {
    const char* old_name;
    const char* line;
    const char* want;
  };
  const Case cases[] = {
      {"old", "GRANT SELECT ON `old`.* TO `u`@`%`", "GRANT SELECT ON `app\\_db`.* TO `u`@`%`"},
      {"o_d", "GRANT SELECT ON `o\\_d`.* TO `u`@`%` WITH GRANT OPTION",
       "GRANT SELECT ON `app\\_db`.* TO `u`@`%` WITH GRANT OPTION"},
      // Grants on objects inside the database are no patterns.
      {"old", "GRANT UPDATE ON `old`.`t_1` TO `u`@`%`",
       "GRANT UPDATE ON `app_db`.`t_1` TO `u`@`%`"},
      {"old", "GRANT EXECUTE ON PROCEDURE `old`.`p` TO `u`@`%`",
       "GRANT EXECUTE ON PROCEDURE `app_db`.`p` TO `u`@`%`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(retarget_grant_line(c.line, c.old_name, "app_db"), c.want) << c.line;
  // The percent sign is a wildcard too. Unescaped, a grant on `50%`.* would cover each database
  // whose name starts with 50.
  EXPECT_EQ(retarget_grant_line("GRANT ALL PRIVILEGES ON `a`.* TO `u`@`%`", "a", "50%"),
            "GRANT ALL PRIVILEGES ON `50\\%`.* TO `u`@`%`");
}

// Plain and escaped spellings both count, for the whole database as well as for a routine in it.
// The global *.* names no schema, and `app_dbx` fails because the closing backtick has to follow
// the name.
TEST(RenameText, GrantLinesThatNameTheSchema) {
  EXPECT_TRUE(grant_line_names_schema("GRANT SELECT ON `app_db`.* TO `u`@`%`", "app_db"));
  EXPECT_TRUE(grant_line_names_schema("GRANT ALL PRIVILEGES ON `app\\_db`.* TO `u`@`%`", "app_db"));
  EXPECT_TRUE(
      grant_line_names_schema("GRANT EXECUTE ON PROCEDURE `app_db`.`p` TO `u`@`%`", "app_db"));
  EXPECT_TRUE(
      grant_line_names_schema("GRANT EXECUTE ON FUNCTION `app_db`.`f` TO `u`@`%`", "app_db"));
  EXPECT_FALSE(grant_line_names_schema("GRANT USAGE ON *.* TO `u`@`%`", "app_db"));
  EXPECT_FALSE(grant_line_names_schema("GRANT SELECT ON `app_dbx`.* TO `u`@`%`", "app_db"));
}

TEST(RenameText, RevokesOfAGrantLine) {
  // The final semicolon is dropped and TO turns into FROM; the privilege list and the object are
  // carried over unchanged.
  EXPECT_EQ(revoke_statements_for_grant("GRANT SELECT, INSERT ON `old`.* TO `u`@`%`;"),
            (Strings{"REVOKE SELECT, INSERT ON `old`.* FROM `u`@`%`"}));
  // The grant option needs a REVOKE of its own, since revoking all privileges on one database
  // leaves it in place. Leading blanks, doubled semicolons and the line break around the grant are
  // trimmed.
  EXPECT_EQ(revoke_statements_for_grant(
                "  GRANT ALL PRIVILEGES ON `a\\_b`.* TO 'u'@'h' WITH GRANT OPTION;;\n"),
            (Strings{"REVOKE ALL PRIVILEGES ON `a\\_b`.* FROM 'u'@'h'",
                     "REVOKE GRANT OPTION ON `a\\_b`.* FROM 'u'@'h'"}));
  // The grantee starts at the last " TO ", so a column named TO stays in.
  EXPECT_EQ(revoke_statements_for_grant("GRANT SELECT (` TO `) ON `o`.`t` TO `u`@`%`"),
            (Strings{"REVOKE SELECT (` TO `) ON `o`.`t` FROM `u`@`%`"}));
  // Lines that cannot be turned round give an empty list, not an error: one that is no GRANT, one
  // without ON, and the bare word.
  EXPECT_EQ(revoke_statements_for_grant("REVOKE SELECT ON `o`.* FROM x"), Strings{});
  EXPECT_EQ(revoke_statements_for_grant("GRANT SELECT TO x"), Strings{});
  EXPECT_EQ(revoke_statements_for_grant("GRANT"), Strings{});
}

// A role in MariaDB has no host, so an empty host drops the @ part. MySQL keeps roles as accounts
// with a host, so there the empty host is written out as ''. Quotes and backslashes are doubled in
// both parts.
TEST(RenameText, AccountTextsOfThePlan) {
  EXPECT_EQ(grant_account_literal(records::DbType::mysql, "app", "%"), "'app'@'%'");
  EXPECT_EQ(grant_account_literal(records::DbType::mariadb, "editors", ""), "'editors'");
  EXPECT_EQ(grant_account_literal(records::DbType::mysql, "editors", ""), "'editors'@''");
  EXPECT_EQ(grant_account_literal(records::DbType::mariadb, "o'k\\", "h'"), "'o''k\\\\'@'h'''");
}

TEST(RenameText, NativeStatements) {
  EXPECT_EQ(pg_rename_statement("a\"b", "c"), "ALTER DATABASE \"a\"\"b\" RENAME TO \"c\"");
  // No mode and an empty mode differ: nullopt leaves the session as it is, while the empty string
  // sets an empty sql_mode. The SET has to come first, because the server stores the mode in force
  // at creation with a routine or trigger.
  EXPECT_EQ(definition_statements("CREATE VIEW v AS SELECT 1", std::nullopt),
            (Strings{"CREATE VIEW v AS SELECT 1"}));
  EXPECT_EQ(definition_statements("CREATE x", std::string("")),
            (Strings{"SET SESSION sql_mode = ''", "CREATE x"}));
  EXPECT_EQ(definition_statements("CREATE x", std::string("A'B\\")),
            (Strings{"SET SESSION sql_mode = 'A''B\\\\'", "CREATE x"}));
}

TEST(RenameText, BackupFileNames) {
  const std::tm t = at(2025, 1, 31, 14, 5, 9);
  // The dot, the space and both brackets each become one underscore. The closing bracket's
  // underscore is followed by the one that separates the time, hence the pair before 2025.
  EXPECT_EQ(rename_backup_file_name("sales.2024 (old)", t),
            "quorsql_rename_sales_2024__old__20250131_140509.sql");
  // Letters and digits outside ASCII are kept, here two accented letters, an Arabic digit and a
  // Roman numeral, and so is the hyphen.
  EXPECT_EQ(rename_backup_file_name("prodaja_\u010d\u017e-\u0663\u2167", t),
            "quorsql_rename_prodaja_\u010d\u017e-\u0663\u2167_20250131_140509.sql");
  // Both dots and each slash are replaced, so no part of a database name can act as a path.
  EXPECT_EQ(file_name_form("../a/b"), "___a_b");
  // Bytes that are not valid UTF-8 become one underscore each.
  EXPECT_EQ(file_name_form("x\xff\xfey"), "x__y");
}

TEST(RenameText, BackupTextHoldsDefinitionsThenGrants) {
  const std::tm t = at(2025, 1, 31, 14, 5, 9);
  // One row for each state of the mode: a value that needs escaping, none, and empty. The
  // trigger's name also holds a line break.
  const std::vector<SavedDefinition> defs = {
      {"PROCEDURE", "p", "CREATE PROCEDURE `p`() SELECT 1", std::string("STRICT'\\")},
      {"VIEW", "v", "CREATE VIEW `v` AS select 1", std::nullopt},
      {"TRIGGER", "tr\nx", "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET @a = 1",
       std::string("")},
  };
  const std::vector<GrantLine> grants = {{"'u'@'%'", "GRANT SELECT ON `old`.* TO `u`@`%`"}};
  // The ;; delimiter lets a body contain single semicolons; it is set back before the grants,
  // which end in one. The line break in the trigger's name becomes a space, as otherwise the rest
  // of the name would leave the comment and be read as SQL.
  EXPECT_EQ(build_rename_backup_text("old", "new", defs, grants, t),
            "-- QuorSQL: rename database `old` -> `new`, 2025-01-31 14:05:09\n"
            "-- Definitions as they were before the rename. Tables are moved, not copied,\n"
            "-- so they are not in this file.\n"
            "\n"
            "DELIMITER ;;\n"
            "\n"
            "-- PROCEDURE p\n"
            "SET SESSION sql_mode = 'STRICT''\\\\';;\n"
            "CREATE PROCEDURE `p`() SELECT 1;;\n"
            "\n"
            "-- VIEW v\n"
            "CREATE VIEW `v` AS select 1;;\n"
            "\n"
            "-- TRIGGER tr x\n"
            "SET SESSION sql_mode = '';;\n"
            "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET @a = 1;;\n"
            "\n"
            "DELIMITER ;\n"
            "\n"
            "-- Grants\n"
            "GRANT SELECT ON `old`.* TO `u`@`%`;\n");
  // With no definitions the two DELIMITER lines still stand, with nothing between them. The
  // database name in the heading is flattened to one line as well.
  EXPECT_EQ(build_rename_backup_text("o\nld", "new", {}, grants, t),
            "-- QuorSQL: rename database `o ld` -> `new`, 2025-01-31 14:05:09\n"
            "-- Definitions as they were before the rename. Tables are moved, not copied,\n"
            "-- so they are not in this file.\n"
            "\n"
            "DELIMITER ;;\n"
            "\n"
            "DELIMITER ;\n"
            "\n"
            "-- Grants\n"
            "GRANT SELECT ON `old`.* TO `u`@`%`;\n");
}

TEST(RenameText, JsonForms) {
  RenameDatabasePlan plan;
  plan.supported = true;
  plan.tables = {"a", "b"};
  plan.routines = {"FUNCTION f"};
  // An unset session count is written as null, and empty lists are written out, so each key is
  // present.
  EXPECT_EQ(rename_plan_json(plan),
            R"({"supported":true,"native":false,"tables":["a","b"],"views":[],"triggers":[],)"
            R"("routines":["FUNCTION f"],"events":[],"grant_accounts":[],)"
            R"("grants_unreadable":false,"active_sessions":null})");
  // A negative count is passed on as it is and does not turn into null.
  plan.active_sessions = -1;
  EXPECT_NE(rename_plan_json(plan).find(R"("active_sessions":-1})"), std::string::npos);

  RenameDatabaseResult r;
  push_rename_step(r.steps, "DATABASE", "n", "ok", "ALTER DATABASE \u2026 RENAME TO");
  push_rename_step(r.steps, "DATABASE", "n", "warning", "", "rolled_back");
  r.tasks_updated = 2;
  EXPECT_EQ(rename_result_json(r),
            R"({"steps":[{"kind":"DATABASE","name":"n","status":"ok","message":"ALTER DATABASE )"
            "\u2026"
            R"( RENAME TO"},{"kind":"DATABASE","name":"n","status":"warning","message":"",)"
            R"("code":"rolled_back"}],"renamed":false,"old_dropped":false,"backup_path":null,)"
            R"("tasks_updated":2,"connection_updated":false,"queries_folder_moved":false})");
  // One ok step and one warning are in the list so far, and neither counts as a failure; the error
  // pushed next does.
  EXPECT_FALSE(has_failed_step(r.steps));
  push_rename_step(r.steps, "VIEW", "v", "error", "x");
  EXPECT_TRUE(has_failed_step(r.steps));
  EXPECT_EQ(rename_progress_json({2, 5, "VIEW v"}), R"({"done":2,"total":5,"step":"VIEW v"})");
}

}  // namespace
}  // namespace quorsql::admin
