/*
 * Cuts SQL scripts into statements and checks the cuts under growing strain: a whole string in one
 * call, the same string in small pieces, reused buffers, lines of several MiB, a skimming pass,
 * and plain or gzip files. The cases in kSplitCases serve several of these tests: CaseTable holds
 * them against the expected texts, and the tests that feed pieces compare with split_sql_script,
 * so the two ways of reading cannot drift apart. A splitter is driven in a fixed order: skim if
 * wanted, feed until the input ends, then finish once, because the last statement may have no
 * separator. Smaller tables cover the client's own lines, GO batches, executable comments and the
 * effect of sql_mode on quotes.
 */
#include "script/statement_splitter.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/error.hpp"
#include "script/client_lines.hpp"
#include "script/go_batches.hpp"
#include "script/script_file_reader.hpp"
#include "script/sql_lexer.hpp"

namespace quorsql::script {
namespace {

using Strings = std::vector<std::string>;
using Statements = std::vector<Statement>;
using K = StatementKind;

// The texts of the statements, DELIMITER lines left out: the case table
// states how a script is cut; the kinds, those lines among them, are stated
// apart (KindOfEachStatement).
Strings texts(const Statements& statements) {
  Strings out;
  for (const Statement& s : statements)
    if (s.kind != K::delimiter) out.push_back(s.text);
  return out;
}

// The expected statements are what texts() returns: no DELIMITER lines, no ending separator and no
// blanks around the text. A case that needs to state the kind of a statement belongs in
// KindOfEachStatement.
struct SplitCase {
  const char* name;
  script::ScriptDialect dialect;
  std::string script;
  Strings statements;
};

constexpr auto kMy = ScriptDialect::mysql_family;
constexpr auto kPg = ScriptDialect::postgres;
constexpr auto kLite = ScriptDialect::sqlite;

// Some rules the cases pin down. A line comment outside a routine body goes, but the blank before
// it and its line end stay, so "'a;b') -- c;" leaves "'a;b') " and a newline. A block comment
// stays. MySQL needs a blank after "--", so 5--3 stays whole there, while PostgreSQL keeps just
// the 5. CRLF becomes LF, except inside quotes and in COPY rows, which are data. A ";" inside a
// BEGIN body does not cut, so END must be matched with what it closes: CASE, IF, LOOP, FOR or the
// body.
const SplitCase kSplitCases[] = {
    {"two statements", kMy, "SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
    {"only separators", kMy, " ; ;;\n ; ", {}},
    {"semicolons in texts",
     kMy,
     "INSERT INTO t VALUES ('a;b', \"c;d\");",
     {"INSERT INTO t VALUES ('a;b', \"c;d\")"}},
    // A row statement is cut past its first words by its quotes, comments
    // and ";" alone.
    {"row statement with comments and quotes",
     kMy,
     "INSERT INTO t VALUES (1, 5--3, 'a;b') -- c;\n# d;\n, (2 /* ; */, \"x\\\";\", `n;`);\r\n"
     "INSERT INTO t VALUES ('a\r\nb;', x'0A', $q$;$q$, a$b, 'c\\\\');\r\nSELECT 2",
     {"INSERT INTO t VALUES (1, 5--3, 'a;b') \n\n, (2 /* ; */, \"x\\\";\", `n;`)",
      "INSERT INTO t VALUES ('a\r\nb;', x'0A', $q$;$q$, a$b, 'c\\\\')", "SELECT 2"}},
    {"sqlite: row statement with names and comments",
     kLite,
     "INSERT INTO [t;] VALUES ('a;b', $x, \"c;\" -- e;\n);\r\nSELECT 3",
     {"INSERT INTO [t;] VALUES ('a;b', $x, \"c;\" \n)", "SELECT 3"}},
    {"doubled quote", kMy, "SELECT 'It''s; fine';", {"SELECT 'It''s; fine'"}},
    {"backslash quote",
     kMy,
     "SELECT 'It\\'s; fine'; SELECT 2",
     {"SELECT 'It\\'s; fine'", "SELECT 2"}},
    {"backslash at end of text", kMy, "SELECT 'C:\\\\'; SELECT 2", {"SELECT 'C:\\\\'", "SELECT 2"}},
    {"pg: backslash does not escape",
     kPg,
     "SELECT 'C:\\'; SELECT 2",
     {"SELECT 'C:\\'", "SELECT 2"}},
    {"sqlite: backslash does not escape",
     kLite,
     "SELECT 'C:\\'; SELECT 2",
     {"SELECT 'C:\\'", "SELECT 2"}},
    {"pg: E string escapes", kPg, "SELECT E'a\\'; b'; SELECT 2", {"SELECT E'a\\'; b'", "SELECT 2"}},
    {"line comment dropped", kMy, "-- note; here\nSELECT 1;", {"SELECT 1"}},
    {"pg: -- without blank", kPg, "SELECT 5--3;\n", {"SELECT 5"}},
    {"mysql: -- without blank is minus minus", kMy, "SELECT 5--3;", {"SELECT 5--3"}},
    {"mysql: hash comment", kMy, "# note;\nSELECT 1;", {"SELECT 1"}},
    {"pg: hash is text", kPg, "# note;\nSELECT 1;", {"# note", "SELECT 1"}},
    {"block comment kept", kMy, "/* a; b */ SELECT 1;", {"/* a; b */ SELECT 1"}},
    {"executable comment", kMy, "/*!40101 SET NAMES utf8 */;", {"/*!40101 SET NAMES utf8 */"}},
    {"pg: nested block comment",
     kPg,
     "/* a /* b; */ c; */ SELECT 1;",
     {"/* a /* b; */ c; */ SELECT 1"}},
    {"delimiter block",
     kMy,
     "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END$$\nDELIMITER ;\nCALL p();",
     {"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", "CALL p()"}},
    {"delimiter with blank before it",
     kMy,
     "DELIMITER //\nSELECT 1 //\nSELECT 2//\n",
     {"SELECT 1", "SELECT 2"}},
    {"column named like the command",
     kMy,
     "CREATE TABLE t (\ndelimiter_pos integer,\nb int);",
     {"CREATE TABLE t (\ndelimiter_pos integer,\nb int)"}},
    {"pg: no delimiter command",
     kPg,
     "CREATE TABLE t (\ndelimiter text,\nb int);",
     {"CREATE TABLE t (\ndelimiter text,\nb int)"}},
    {"trigger block without delimiter",
     kMy,
     "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN IF NEW.a > 1 THEN SET NEW.b = 1; END "
     "IF; END;",
     {"CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN IF NEW.a > 1 THEN SET NEW.b = 1; "
      "END IF; END"}},
    {"transaction begin",
     kMy,
     "BEGIN; INSERT INTO t VALUES (1); COMMIT;",
     {"BEGIN", "INSERT INTO t VALUES (1)", "COMMIT"}},
    {"case expression outside a block",
     kMy,
     "SELECT CASE WHEN a THEN 1 END AS c FROM t; SELECT 2",
     {"SELECT CASE WHEN a THEN 1 END AS c FROM t", "SELECT 2"}},
    {"case expression never closes the body",
     kMy,
     "CREATE PROCEDURE p() BEGIN SELECT CASE WHEN a THEN 1 END AS c FROM t; SELECT 2; END; CALL "
     "p()",
     {"CREATE PROCEDURE p() BEGIN SELECT CASE WHEN a THEN 1 END AS c FROM t; SELECT 2; END",
      "CALL p()"}},
    {"case statement in a body",
     kMy,
     "CREATE PROCEDURE p(x int) BEGIN CASE x WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE; SELECT "
     "3; END; CALL p(1)",
     {"CREATE PROCEDURE p(x int) BEGIN CASE x WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE; "
      "SELECT 3; END",
      "CALL p(1)"}},
    {"nested blocks and loops",
     kMy,
     "CREATE PROCEDURE p() BEGIN l: LOOP BEGIN SELECT 1; END; LEAVE l; END LOOP l; WHILE 0 DO "
     "SELECT 2; END WHILE; END;"
     "SELECT 9",
     {"CREATE PROCEDURE p() BEGIN l: LOOP BEGIN SELECT 1; END; LEAVE l; END LOOP l; WHILE 0 DO "
      "SELECT 2; END WHILE; "
      "END",
      "SELECT 9"}},
    {"case end before end",
     kMy,
     "CREATE FUNCTION f() RETURNS int BEGIN RETURN CASE WHEN 1 THEN 2 END END; SELECT 1",
     {"CREATE FUNCTION f() RETURNS int BEGIN RETURN CASE WHEN 1 THEN 2 END END", "SELECT 1"}},
    {"mariadb anonymous block",
     kMy,
     "BEGIN NOT ATOMIC SELECT 1; SELECT 2; END; SELECT 3",
     {"BEGIN NOT ATOMIC SELECT 1; SELECT 2; END", "SELECT 3"}},
    {"pg: dollar quoted body",
     kPg,
     "CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ LANGUAGE plpgsql;",
     {"CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ LANGUAGE plpgsql"}},
    {"pg: tagged dollar quote",
     kPg,
     "DO $body$ BEGIN PERFORM '$$;'; END $body$; SELECT 2",
     {"DO $body$ BEGIN PERFORM '$$;'; END $body$", "SELECT 2"}},
    {"pg: dollar parameter", kPg, "SELECT $1; SELECT 2", {"SELECT $1", "SELECT 2"}},
    {"pg: dollar inside a name", kPg, "SELECT a$b$c; SELECT 2", {"SELECT a$b$c", "SELECT 2"}},
    {"pg: begin atomic body",
     kPg,
     "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END;\nSELECT 2",
     {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END", "SELECT 2"}},
    {"sqlite: bracket names",
     kLite,
     "SELECT [a;b] FROM t; SELECT 2",
     {"SELECT [a;b] FROM t", "SELECT 2"}},
    {"sqlite: trigger body",
     kLite,
     "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; END;\nSELECT 2",
     {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; END", "SELECT 2"}},
    {"crlf becomes lf outside texts",
     kMy,
     "SELECT\r\n1;\r\nSELECT 'a\r\nb';\r\n",
     {"SELECT\n1", "SELECT 'a\r\nb'"}},
    {"unterminated quote runs to the end",
     kMy,
     "SELECT 'abc; SELECT 2; SELECT 3",
     {"SELECT 'abc; SELECT 2; SELECT 3"}},
    {"byte-order mark skipped", kMy, "\xEF\xBB\xBFSELECT 1;", {"SELECT 1"}},
    {"backtick names",
     kMy,
     "SELECT `a;b` FROM `t``;`; SELECT 2",
     {"SELECT `a;b` FROM `t``;`", "SELECT 2"}},
    {"pg: copy data lines kept as written",
     kPg,
     "SET x = 1;\nCOPY public.t (a, b) FROM stdin;\n1\t;it's\n2\t\\N  \n\\.\nSELECT 2;",
     {"SET x = 1", "COPY public.t (a, b) FROM stdin;\n1\t;it's\n2\t\\N  \n", "SELECT 2"}},
    {"pg: psql meta-commands skipped",
     kPg,
     "\\restrict abc\nSELECT 1;\n\\unrestrict abc\n",
     {"SELECT 1"}},
    {"mysql: no copy data mode",
     kMy,
     "COPY t FROM stdin;\nSELECT 2;",
     {"COPY t FROM stdin", "SELECT 2"}},
    {"unicode spaces trimmed", kMy, "\xC2\xA0SELECT 1\xE3\x80\x80;", {"SELECT 1"}},
    // A column named begin is a name: only a stored program's body (or
    // PostgreSQL's BEGIN ATOMIC) opens a block.
    {"mysql: column named begin",
     kMy,
     "CREATE TABLE t (begin integer);\nINSERT INTO t (begin) VALUES (1);",
     {"CREATE TABLE t (begin integer)", "INSERT INTO t (begin) VALUES (1)"}},
    {"pg: column named begin",
     kPg,
     "CREATE TABLE t (begin integer, b int);\nCREATE TABLE u (a int);",
     {"CREATE TABLE t (begin integer, b int)", "CREATE TABLE u (a int)"}},
    {"sqlite: column named begin",
     kLite,
     "CREATE TABLE t (begin integer);\nSELECT begin FROM t;",
     {"CREATE TABLE t (begin integer)", "SELECT begin FROM t"}},
    {"pg: transaction begin and end",
     kPg,
     "BEGIN; INSERT INTO t VALUES (1); END; SELECT 2",
     {"BEGIN", "INSERT INTO t VALUES (1)", "END", "SELECT 2"}},
    {"mariadb: end for closes the loop, not the body",
     kMy,
     "CREATE PROCEDURE p() BEGIN FOR i IN 1..3 DO SELECT i; END FOR; DELETE FROM t; END; SELECT 9",
     {"CREATE PROCEDURE p() BEGIN FOR i IN 1..3 DO SELECT i; END FOR; DELETE FROM t; END",
      "SELECT 9"}},
    {"only the custom delimiter ends a statement",
     kMy,
     "DELIMITER $$\nCREATE PROCEDURE p()\nBEGIN\n  FOR i IN 1..2 DO\n    SELECT i;\n  END FOR;\n  "
     "DELETE FROM t;\nEND$$\nSELECT 1; SELECT 2 $$\nDELIMITER ;\nSELECT 3;",
     {"CREATE PROCEDURE p()\nBEGIN\n  FOR i IN 1..2 DO\n    SELECT i;\n  END FOR;\n  DELETE FROM "
      "t;\nEND",
      "SELECT 1; SELECT 2", "SELECT 3"}},
    {"comments stay in a routine body",
     kMy,
     "-- before\nDELIMITER //\nCREATE PROCEDURE p()\nBEGIN\n  # hash note\r\n  SELECT 1; -- dash "
     "note\nEND //\nDELIMITER ;\nCREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN\n-- in "
     "trigger\nSET NEW.a = 1;\nEND;\nSELECT 1 -- outside\n;",
     {"CREATE PROCEDURE p()\nBEGIN\n  # hash note\n  SELECT 1; -- dash note\nEND",
      "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN\n-- in trigger\nSET NEW.a = 1;\nEND",
      "SELECT 1"}},
    {"pg: connect lines are statements, other meta-commands go",
     kPg,
     "\\set ON_ERROR_STOP on\n\\c shop;\nSELECT 1;\n\\connect \"Other\"\n\\cd /tmp\nSELECT 2;",
     {"\\c shop;", "SELECT 1", "\\connect \"Other\"", "SELECT 2"}},
    {"lines that read other files are statements of their own",
     kMy,
     "SOURCE world data.sql;\n\\. b.sql\nSELECT 1;\nINSERT INTO t VALUES (1,\nsource x);\n"
     "CREATE TABLE t (\nsource int);\nsourced;",
     {"SOURCE world data.sql;", "\\. b.sql", "SELECT 1", "INSERT INTO t VALUES (1,\nsource x)",
      "CREATE TABLE t (\nsource int)", "sourced"}},
    {"pg: include lines are statements, \\if stays out",
     kPg,
     "\\i a.sql\n\\ir 'b c.sql'\n\\if true\n\\include_relative d.sql\nSELECT 1;",
     {"\\i a.sql", "\\ir 'b c.sql'", "\\include_relative d.sql", "SELECT 1"}},
    {"pg: copy blocks keep blanks, empty fields and crlf",
     kPg,
     "COPY t (a, b) FROM stdin;\r\n1\tx  \r\n2\t\r\n\\.\r\nCOPY u (a) FROM stdin;\n\\.\nSELECT 1;",
     {"COPY t (a, b) FROM stdin;\n1\tx  \r\n2\t\r\n", "COPY u (a) FROM stdin;\n", "SELECT 1"}},
};

TEST(SplitSqlScript, CaseTable) {
  for (const SplitCase& c : kSplitCases) {
    // The name is printed with a failure, and the loop goes on, so one run shows all the cases
    // that broke.
    EXPECT_EQ(texts(script::split_sql_script(c.script, c.dialect)), c.statements) << c.name;
  }
}

// Each statement comes with what it is, so no reader finds a COPY, a
// \\connect or an include by reading its text again: a text that only looks
// like one is an ordinary statement.
TEST(SplitSqlScript, KindOfEachStatement) {
  // Unlike SplitCase, the lists here hold the DELIMITER lines too. The same words change kind with
  // the dialect: "DELIMITER ;" is a client command for MySQL, but for PostgreSQL the word alone is
  // a statement, cut at the ";". COPY ... FROM stdin takes its rows along in PostgreSQL only,
  // without the closing \. line, and it also ends where the script ends, as the last case shows.
  // In SQLite a \c line is no command and runs on into the next statement.
  struct Case {
    const char* name;
    ScriptDialect dialect;
    std::string script;
    Statements statements;
  } cases[] = {
      {"mysql family",
       kMy,
       "SELECT 1;\nsource a.sql\nDELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 2; END$$\n"
       "DELIMITER ;\n\\. b.sql\nSELECT 'COPY t FROM stdin;\nsource x';\nCOPY t FROM stdin;",
       {{"SELECT 1", K::sql},
        {"source a.sql", K::include},
        {"DELIMITER $$", K::delimiter},
        {"CREATE PROCEDURE p() BEGIN SELECT 2; END", K::sql},
        {"DELIMITER ;", K::delimiter},
        {"\\. b.sql", K::include},
        {"SELECT 'COPY t FROM stdin;\nsource x'", K::sql},
        {"COPY t FROM stdin", K::sql}}},
      {"postgres",
       kPg,
       "\\connect shop\nCOPY t (a) FROM stdin;\n1\n\\.\n\\i more.sql\n"
       "SELECT 'COPY u FROM stdin;\n\\c x';\nDELIMITER ;\nCOPY u FROM stdin;\n2\n",
       {{"\\connect shop", K::psql_connect},
        {"COPY t (a) FROM stdin;\n1\n", K::copy_from_stdin},
        {"\\i more.sql", K::include},
        {"SELECT 'COPY u FROM stdin;\n\\c x'", K::sql},
        {"DELIMITER", K::sql},
        {"COPY u FROM stdin;\n2\n", K::copy_from_stdin}}},
      {"sqlite",
       kLite,
       "\\c db\nSELECT 1;\nCOPY t FROM stdin;",
       {{"\\c db\nSELECT 1", K::sql}, {"COPY t FROM stdin", K::sql}}},
  };
  for (const Case& c : cases) {
    const Statements got = script::split_sql_script(c.script, c.dialect);
    // This has to be ASSERT: the loop below indexes both lists by the size of the first, and would
    // read past the end of a shorter second one.
    ASSERT_EQ(got.size(), c.statements.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.statements[i].text) << c.name << " #" << i;
      EXPECT_EQ(got[i].kind, c.statements[i].kind) << c.name << " #" << i << ": " << got[i].text;
    }
  }
}

// For MySQL the rest of the line is the name, blanks inside it included, with trailing blanks and
// semicolons taken off: "SOURCE /tmp/a.sql ; ;" gives /tmp/a.sql. For psql the name is the first
// argument, so 'it''s here.sql' loses its outer quotes, the doubled one becomes single, and
// "extra" is dropped.
TEST(IncludedFile, NamesTheFileAsTheClientReadsIt) {
  struct Case {
    ScriptDialect dialect;
    std::string line;
    // Two kinds of nothing: nullopt means the line is no include at all, while an empty string
    // means an include command that names no file. Callers have to tell them apart.
    std::optional<std::string> file;
  } cases[] = {
      {kMy, "source world data.sql;", "world data.sql"},
      {kMy, "SOURCE /tmp/a.sql ; ;", "/tmp/a.sql"},
      {kMy, "\\. b.sql", "b.sql"},
      {kMy, "source", ""},
      {kMy, "sourced", std::nullopt},
      {kMy, "SELECT 1", std::nullopt},
      {kMy, "\\i a.sql", std::nullopt},
      {kPg, "\\i a.sql", "a.sql"},
      {kPg, "\\ir 'it''s here.sql' extra", "it's here.sql"},
      {kPg, "\\include_relative  d.sql", "d.sql"},
      {kPg, "\\if true", std::nullopt},
      {kPg, "source a.sql", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(included_file(c.line, c.dialect), c.file) << c.line;
}

TEST(SplitSqlScript, OneArgumentFormReadsTheMysqlFamily) {
  // The script splits into these two statements under MySQL rules alone. There \' does not end the
  // text, so the first ";" is inside it, and "#" starts a comment that hides the second. Without
  // backslash escapes the text would end after the backslash and the first ";" would cut.
  EXPECT_EQ(texts(script::split_sql_script("SELECT 'a\\';'; # x;\nSELECT 2")),
            (Strings{"SELECT 'a\\';'", "SELECT 2"}));
}

// Feeding a script in pieces of every size gives what one piece gives: no
// token, line or byte-order mark may depend on where a piece ends.
TEST(SplitSqlScript, PiecesOfAnySizeSplitAlike) {
  for (const SplitCase& c : kSplitCases) {
    // Size 1 parts every pair of bytes, such as \r from \n, $ from $ and the bytes of the
    // byte-order mark. Size 3 lets the mark through whole, and 7 makes the cuts fall at shifting
    // places in longer tokens.
    for (std::size_t size : {1u, 2u, 3u, 7u}) {
      script::StatementSplitter splitter(c.dialect);
      Statements got;
      for (std::size_t i = 0; i < c.script.size(); i += size)
        splitter.feed(std::string_view(c.script).substr(i, size), got);
      // Without finish the last statement would be missing wherever the script does not end in a
      // separator, as in "SELECT 1; SELECT 2".
      splitter.finish(got);
      EXPECT_EQ(got, script::split_sql_script(c.script, c.dialect))
          << c.name << " in pieces of " << size;
    }
  }
}

// Buffers used again, as a file reader uses them, give what a list gives,
// whatever the earlier, longer statements left in them; a statement long
// enough to change places with a buffer too.
TEST(SplitSqlScript, BuffersUsedAgainHoldWhatAListHolds) {
  // The shared cases are copied into a vector so that one more can be added, whose long value is
  // built at run time.
  std::vector<SplitCase> cases(std::begin(kSplitCases), std::end(kSplitCases));
  const std::string long_value(100000, 'v');
  // Short statements follow a long one, so a buffer that held 100,000 bytes may next hold "SELECT
  // 1"; bytes left over from before would show at its end.
  cases.push_back({"long and short statements by turns",
                   kMy,
                   "INSERT INTO t VALUES ('" + long_value +
                       "');\nSELECT 1;\nSELECT 22;\n"
                       "INSERT INTO t VALUES ('" +
                       long_value + "');\nSELECT 3;",
                   {"INSERT INTO t VALUES ('" + long_value + "')", "SELECT 1", "SELECT 22",
                    "INSERT INTO t VALUES ('" + long_value + "')", "SELECT 3"}});
  for (const SplitCase& c : cases) {
    // The largest size, 1 MiB, exceeds every script here, so a whole script goes in with one feed
    // and several statements come out at once. With size 1 most feeds yield none.
    for (std::size_t size : {1u, 7u, 1u << 20}) {
      script::StatementSplitter splitter(c.dialect);
      script::StatementBuffers buffers;
      Statements got;
      // Only the first count items are valid; those after them may be left from earlier feeds, so
      // the size of items must not be used. Setting count to 0 marks the statements as taken while
      // their strings stay in place for the next feed.
      auto take = [&] {
        for (std::size_t i = 0; i < buffers.count; ++i) got.push_back(buffers.items[i]);
        buffers.count = 0;
      };
      for (std::size_t i = 0; i < c.script.size(); i += size) {
        splitter.feed(std::string_view(c.script).substr(i, size), buffers);
        take();
      }
      splitter.finish(buffers);
      take();
      // Checked twice on purpose: against the texts written in the table, and against the list
      // form for the whole statements.
      EXPECT_EQ(texts(got), c.statements) << c.name << " in pieces of " << size;
      EXPECT_EQ(got, script::split_sql_script(c.script, c.dialect))
          << c.name << " in pieces of " << size;
    }
  }
}

// Lines longer than a file block (a row of large values) are held in
// pieces until they end: joined in order, whatever the pieces, and cut as
// a short line is.
TEST(SplitSqlScript, LinesLongerThanABlockSplitAsAShortLineDoes) {
  // 3 MiB inside quotes, and 2.5 MiB of digits outside them, so that both a long text and a long
  // bare word are cut by the pieces.
  const std::string big(3u << 20, 'a');
  const std::string hex = "0x" + std::string(5u << 19, '4');
  // These lists do hold the DELIMITER lines, because the loop below collects the texts as they
  // come and does not pass them through texts().
  const SplitCase cases[] = {
      {"two statements on one long line, crlf",
       kMy,
       "INSERT INTO t VALUES ('" + big + "'); INSERT INTO t VALUES (" + hex + ");\r\nSELECT 1;",
       {"INSERT INTO t VALUES ('" + big + "')", "INSERT INTO t VALUES (" + hex + ")", "SELECT 1"}},
      {"a text over long lines",
       kMy,
       "SELECT '" + big + "\n" + big + ";';\nSELECT 2;",
       {"SELECT '" + big + "\n" + big + ";'", "SELECT 2"}},
      {"a long line in a body of its own delimiter",
       kMy,
       "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT '" + big + "'; END$$\nDELIMITER ;\n",
       {"DELIMITER $$", "CREATE PROCEDURE p() BEGIN SELECT '" + big + "'; END", "DELIMITER ;"}},
      {"pg: a long copy row",
       kPg,
       "COPY t (a) FROM stdin;\n" + big + "\n\\.\nSELECT 3;",
       {"COPY t (a) FROM stdin;\n" + big + "\n", "SELECT 3"}},
      // A long PostgreSQL line goes in pieces cut only inside a quote: not
      // inside a dollar tag, a word, nor an E'' text's escape.
      {"pg: a large value, then a dollar body and a long word on the line",
       kPg,
       "INSERT INTO t VALUES ('\\x" + big + "'::bytea, $b$; " + big + " $b$, " + big +
           "); SELECT 5;\r\nSELECT 6;",
       {"INSERT INTO t VALUES ('\\x" + big + "'::bytea, $b$; " + big + " $b$, " + big + ")",
        "SELECT 5", "SELECT 6"}},
      {"pg: an escape text of backslashes",
       kPg,
       "SELECT E'" + std::string(3u << 20, '\\') + "', ';';\nSELECT 7;",
       {"SELECT E'" + std::string(3u << 20, '\\') + "', ';'", "SELECT 7"}},
      {"no line end after the long line", kMy, "SELECT '" + big + "'", {"SELECT '" + big + "'"}},
      {"a long comment holding a quote and a semicolon",
       kMy,
       "SELECT 1; # " + big + " ' ;\nSELECT 2;",
       {"SELECT 1", "SELECT 2"}},
      {"sqlite: a long text then a name",
       kLite,
       "INSERT INTO [t] VALUES ('" + big + "', " + hex + ");\nSELECT 4;",
       {"INSERT INTO [t] VALUES ('" + big + "', " + hex + ")", "SELECT 4"}},
  };
  for (const SplitCase& c : cases) {
    // 4096 makes hundreds of pieces of one line. With 1 MiB and one byte more the cuts fall at
    // different places, since the second size moves each later cut on by another byte. The last
    // size feeds the script whole.
    for (std::size_t size :
         {std::size_t{4096}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1, c.script.size()}) {
      script::StatementSplitter splitter(c.dialect);
      script::StatementBuffers buffers;
      Strings got;
      auto take = [&] {
        for (std::size_t i = 0; i < buffers.count; ++i) got.push_back(buffers.items[i].text);
        buffers.count = 0;
      };
      for (std::size_t i = 0; i < c.script.size(); i += size) {
        splitter.feed(std::string_view(c.script).substr(i, size), buffers);
        take();
      }
      splitter.finish(buffers);
      take();
      // The sizes must agree before the loop below may index both lists.
      ASSERT_EQ(got.size(), c.statements.size()) << c.name << " in pieces of " << size;
      // The comparison is made with == inside EXPECT_TRUE because EXPECT_EQ would print both
      // values, several MiB each; the first 80 bytes are enough to tell which statement it was.
      for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == c.statements[i])
            << c.name << " in pieces of " << size << " #" << i << ": " << got[i].substr(0, 80);
    }
  }
}

// A skimming splitter, as the restore's count reads a script: the same
// statements, each the start of its text alone, with a mark of whether all
// its bytes were UTF-8; a row of large values is never held whole. The
// long PostgreSQL lines, which wait whole for their end, are held as they
// would be.
TEST(SplitSqlScript, ASkimmingSplitterKeepsTheStartOfEachStatement) {
  const std::string big(3u << 20, 'a');
  const std::string e_acute = "\xC3\xA9";
  // The starts are the first 32 bytes of each statement: "INSERT INTO t VALUES ('" has 23, which
  // leaves room for nine of the a's. The utf8 marks, however, speak for the whole statement: the
  // \xFF comes 3 MiB after the kept start, so bytes must be checked even when they are then thrown
  // away.
  struct Case {
    const char* name;
    script::ScriptDialect dialect;
    std::string script;
    Strings starts;
    std::vector<bool> utf8;
    bool bounded;  // no statement is held whole
  };
  const Case cases[] = {
      {"a long row, then a short one",
       kMy,
       "INSERT INTO t VALUES ('" + big + "');\nSELECT 1;",
       {"INSERT INTO t VALUES ('aaaaaaaaa", "SELECT 1"},
       {true, true},
       true},
      {"a byte that is no UTF-8 far past the start",
       kMy,
       "INSERT INTO t VALUES ('" + big + "\xFF');\nSELECT 'caf" + e_acute + "';",
       {"INSERT INTO t VALUES ('aaaaaaaaa", "SELECT 'caf" + e_acute + "'"},
       {false, true},
       true},
      {"a character cut by every piece size",
       kLite,
       "INSERT INTO t VALUES ('" + big + e_acute + big + "');",
       {"INSERT INTO t VALUES ('aaaaaaaaa"},
       {true},
       true},
      {"pg: a long copy row",
       kPg,
       "COPY t (a) FROM stdin;\n" + big + "\n\\.\nSELECT 3;",
       {"COPY t (a) FROM stdin;\naaaaaaaaa", "SELECT 3"},
       {true, true},
       false},
  };
  // The expected starts above are written for this length, so a change here means changing them
  // too.
  constexpr std::size_t kKept = 32;
  for (const Case& c : cases) {
    for (std::size_t size : {std::size_t{4095}, std::size_t{1} << 20, c.script.size()}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(size));
      script::StatementSplitter splitter(c.dialect);
      // Skimming is set before the first feed, so no statement is taken in whole first.
      splitter.skim(kKept);
      script::StatementBuffers buffers;
      Strings got;
      std::vector<bool> utf8;
      std::size_t held = 0;
      // The held bytes are read after each feed and the highest figure is kept; a reading at the
      // end alone would miss a long row that was held for a while and then let go.
      auto take = [&] {
        held = std::max(held, splitter.held_bytes());
        for (std::size_t i = 0; i < buffers.count; ++i) {
          got.push_back(buffers.items[i].text);
          utf8.push_back(buffers.items[i].all_utf8);
        }
        buffers.count = 0;
      };
      for (std::size_t i = 0; i < c.script.size(); i += size) {
        splitter.feed(std::string_view(c.script).substr(i, size), buffers);
        take();
      }
      splitter.finish(buffers);
      take();
      EXPECT_EQ(got, c.starts);
      EXPECT_EQ(utf8, c.utf8);
      // The limit is the larger of the piece size and 1 MiB, plus the kept start and 64 bytes of
      // slack. For pieces of 4095 that is 1,048,672 bytes, about a third of the long row, so a
      // splitter that held the row whole would fail.
      if (c.bounded) EXPECT_LT(held, std::max(size, std::size_t{1} << 20) + kKept + 64);
    }
  }
}

// GO parts batches when it stands on a line of its own, in either case, with blanks before it and
// a count or comment after it; "GO;" and "GOTO x" are ordinary text. The count does not repeat the
// batch: "GO 5" gives SELECT 1 once. A batch of blank lines is dropped, and the last batch gets a
// line end if the script has none. Indentation inside a batch stays, as "  x" shows.
TEST(MssqlSplitGoBatches, CaseTable) {
  struct Case {
    std::string script;
    Strings batches;
  } cases[] = {
      {"CREATE TABLE t (a int)\nGO\nINSERT INTO t VALUES (1)\ngo\n\n",
       {"CREATE TABLE t (a int)\n", "INSERT INTO t VALUES (1)\n"}},
      {"SELECT 1\nSELECT 2", {"SELECT 1\nSELECT 2\n"}},
      {"GO\nGO\n", {}},
      {"SELECT 1\n  GO 5\nSELECT 2\ngo -- next\nSELECT 3\n",
       {"SELECT 1\n", "SELECT 2\n", "SELECT 3\n"}},
      {"SELECT 1\nGO;\nGOTO x\n", {"SELECT 1\nGO;\nGOTO x\n"}},
      {"\n  \nGO\n  x\n", {"  x\n"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(script::mssql_split_go_batches(c.script), c.batches) << c.script;
}

// Gives each test one temporary file under a fixed path. A test may call write several times,
// since each call replaces the earlier content, and a reader opened after that sees the new bytes.
// TearDown removes the file even when an ASSERT has ended the test early.
class ScriptFileReaderTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& bytes) {
    path_ = std::filesystem::temp_directory_path() /
            ("quorsql_split_test_" +
             std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".sql");
    // Binary mode keeps line ends and odd bytes as given. The stream is a temporary, so it is
    // flushed and closed by the end of this statement, before a reader opens the file.
    std::ofstream(path_, std::ios::binary) << bytes;
    return path_;
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_;
};

TEST_F(ScriptFileReaderTest, ReadsStatementsAcrossBlocks) {
  // Several blocks of 1 MiB, a multi-byte character on each block edge.
  std::string script = "\xEF\xBB\xBF";
  std::size_t rows = 0;
  // 3 MiB of short rows, each with a ";" inside its quotes. The row number makes each text
  // different, so a row lost, doubled or out of place is noticed at once.
  while (script.size() < 3 * (1u << 20)) {
    script +=
        "INSERT INTO t VALUES (" + std::to_string(rows++) + ", 'caf\xC3\xA9; \xE2\x82\xAC');\n";
  }
  write(script);
  script::ScriptFileReader reader(path_.string(), kMy);
  Statement statement;
  std::size_t n = 0;
  while (reader.next(statement)) {
    // ASSERT stops at the first wrong row; once one is lost, all the following ones would fail as
    // well, in their tens of thousands.
    ASSERT_EQ(statement.text,
              "INSERT INTO t VALUES (" + std::to_string(n) + ", 'caf\xC3\xA9; \xE2\x82\xAC')");
    ++n;
  }
  // The loop alone would accept a reader that stops too soon, so the count is checked as well.
  EXPECT_EQ(n, rows);
  // The count covers the bytes of the file, with the byte-order mark and the separators that
  // appear in no statement.
  EXPECT_EQ(reader.bytes_read(), script.size());
}

// Raw bytes of binary values and text of other character sets go on as
// they stand.
TEST_F(ScriptFileReaderTest, KeepsBytesThatAreNotUtf8) {
  using namespace std::string_literals;
  // The s suffix is needed because the value holds a zero byte, at which a plain C string would
  // end. The lone \xC3 would open a two-byte character in UTF-8: a reader that took the next byte
  // along with it would swallow the closing quote. The ";" lies inside the quotes and must not
  // cut.
  const std::string row = "INSERT INTO t VALUES ('\xFF\x00\xE9;\xC3')"s;
  write("SELECT 1;\n" + row + ";\n");
  script::ScriptFileReader reader(path_.string(), kMy);
  Strings got;
  for (Statement statement; reader.next(statement);) got.push_back(statement.text);
  EXPECT_EQ(got, (Strings{"SELECT 1", row}));
}

// A gzip'd script reads as its plain bytes do: across blocks of both the
// compressed and the plain side, and over the members of concatenated
// gzip output.
TEST_F(ScriptFileReaderTest, ReadsGzipData) {
  std::string plain;
  for (int i = 0; plain.size() < 3 * (1u << 20); ++i)
    plain += "INSERT INTO t VALUES (" + std::to_string(i) + ", '\xFF caf\xC3\xA9');\n";
  // The cut is made by bytes, without regard to rows, so a statement may begin in one gzip member
  // and end in the next.
  const std::size_t half = plain.size() / 2;
  // Packs the bytes into one complete gzip member. Adding 16 to MAX_WBITS asks zlib for the gzip
  // wrapper instead of its own. The output is sized by deflateBound, which is why a single deflate
  // call with Z_FINISH is enough, and total_out then cuts it to the real length.
  auto gzip = [](std::string_view bytes) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  };
  const std::string packed =
      gzip(std::string_view(plain).substr(0, half)) + gzip(std::string_view(plain).substr(half));
  // Reads whatever write last stored at path_, so the same code serves for the plain file, the
  // packed one and the damaged ones.
  auto read_all = [&](ScriptDialect dialect) {
    script::ScriptFileReader reader(path_.string(), dialect);
    Strings got;
    for (Statement statement; reader.next(statement);) got.push_back(statement.text);
    return got;
  };
  write(plain);
  const Strings want = read_all(kMy);
  // Guards the comparison below: two empty lists would be equal too. A row takes some 40 bytes, so
  // 3 MiB give well over 50,000 of them.
  ASSERT_GT(want.size(), 50000u);
  write(packed);
  EXPECT_EQ(read_all(kMy), want);

  // Cut short or damaged: an error, never a shorter script taken as whole.
  for (const std::string& bad :
       {packed.substr(0, packed.size() / 3), packed.substr(0, 20) + std::string(200, 'x')}) {
    // The first input stops inside the first gzip member. The second keeps the ten-byte gzip
    // header and a little of the data before the x's, so it is still taken for gzip and fails
    // while unpacking, instead of being read as a plain script.
    write(bad);
    try {
      read_all(kMy);
      FAIL() << "no error for " << bad.size() << " bytes";
    } catch (const Error& e) {
      // Only the beginning is compared, because the end of the message may differ between a cut
      // file and a damaged one.
      EXPECT_TRUE(std::string(e.text()).starts_with("Cannot read the SQL file: the gzip data "))
          << e.text();
    }
  }
}

TEST(ScriptFileReader, MissingFile) {
  try {
    // The error comes from the constructor, before any call of next, so a caller learns of a
    // missing file at once.
    script::ScriptFileReader reader("/nonexistent/dir/x.sql", kMy);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()), "Cannot read the SQL file: No such file or directory");
  }
}

// An empty result means that the line names no database, which is the case for a bare \c and for
// "-", psql's sign for keeping the current value. Double quotes keep blanks, and a doubled one
// inside them stands for one: "my ""db""" gives my "db". Upper case is kept without quotes too, so
// Shop stays Shop. A leading -reuse-previous option is passed over.
TEST(PsqlConnectDatabase, ArgumentsAsPsqlReadsThem) {
  struct Case {
    const char* line;
    const char* database;
  } cases[] = {
      {"\\c chinook;", "chinook"},
      {"\\connect Shop", "Shop"},
      {"\\c \"my \"\"db\"\"\"", "my \"db\""},
      {"\\c 'x y';", "x y"},
      {"\\c", ""},
      {"\\c - -", ""},
      {"\\c -reuse-previous=on db - -", "db"},
  };
  for (const Case& c : cases) EXPECT_EQ(psql_connect_database(c.line), c.database) << c.line;
  // Each of these lines names more than a database: a user, a host, or a connection string or URI
  // that could hold either. They are refused because following just the database part would run
  // the rest of the script somewhere the script did not mean.
  for (const char* refused :
       {"\\c db bob", "\\c db - otherhost", "\\c dbname=x host=y", "\\c postgresql://u@h/db"}) {
    try {
      psql_connect_database(refused);
      ADD_FAILURE() << "no error for " << refused;
    } catch (const Error& e) {
      // The message quotes the line as it was written, so the user can find it in the script.
      EXPECT_EQ(std::string(e.text()),
                std::string("Cannot follow the script's line \"") + refused +
                    "\": a restore switches only to another database with the profile's own "
                    "server and user.");
    }
  }
}

TEST(ExecutableCommentOpener, CodeStartsAfterTheVersion) {
  const struct {
    const char* statement;
    const char* code;
  } cases[] = {
      {"  /*!40101 SET NAMES utf8 */", "SET NAMES utf8 */"},
      {"/*!40101SET NAMES utf8*/", "SET NAMES utf8*/"},
      {"/*! CREATE TABLE t (a int) */", "CREATE TABLE t (a int) */"},
      {"/* plain */ SELECT 1", "/* plain */ SELECT 1"},
      {"\n SELECT 1", "SELECT 1"},
      {"/*!", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(past_executable_comment_opener(c.statement), c.code) << c.statement;
}

}  // namespace
}  // namespace quorsql::script

namespace quorsql::script {
namespace {

// The texts a MySQL-family lexer finds, each with its quotes.
Strings lexed_texts(std::string_view sql, MysqlQuoting quoting) {
  // A new lexer for each call, so a text left open in one case cannot carry over into the next.
  SqlLexer lexer(ScriptDialect::mysql_family, quoting);
  Strings out;
  for (size_t pos = 0; pos < sql.size();) {
    // next moves pos forward itself, which is why the loop has no step of its own. A text that is
    // not closed comes back as one span up to the end.
    const Span span = lexer.next(sql, pos);
    if (span.kind == SpanKind::text) out.emplace_back(span.bytes);
  }
  return out;
}

// A session's sql_mode decides where a text ends: NO_BACKSLASH_ESCAPES
// makes 'C:\' whole, ANSI_QUOTES (also by ANSI) makes "..." a name.
TEST(SqlLexerQuoting, TextsEndWhereTheSqlModeSays) {
  // A raw string, so the backslashes are those the server would see. By default \' is an escape,
  // and the first text runs on to the quote before db.t1; the quote after it then opens a text
  // that lasts to the end. With no_backslash_escapes 'C:\' ends at once and 'db.t1' is found
  // whole. ANSI_QUOTES alone changes nothing here, since the double quotes already lie inside that
  // open text.
  const std::string_view sql = R"(SELECT 'C:\', 'db.t1', "q\"x" FROM db.t)";
  struct Case {
    // Mode names are matched in either case, and others in the list, such as STRICT_TRANS_TABLES,
    // have no effect on quoting.
    const char* sql_mode;
    Strings texts;
  } cases[] = {
      {"", {R"('C:\', ')", R"(', "q\"x" FROM db.t)"}},
      {"STRICT_TRANS_TABLES,no_backslash_escapes",
       {R"('C:\')", "'db.t1'", R"("q\")", R"(" FROM db.t)"}},
      {"NO_BACKSLASH_ESCAPES,ANSI", {R"('C:\')", "'db.t1'"}},
      {"ANSI_QUOTES", {R"('C:\', ')", R"(', "q\"x" FROM db.t)"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lexed_texts(sql, mysql_quoting(c.sql_mode)), c.texts) << c.sql_mode;
}

}  // namespace
}  // namespace quorsql::script
