// The dump text builders: quoting, INSERT and SELECT texts, trigger blocks,
// the sequence qualifier rewrite, the DDL view and script assembly.
#include "dump_text/dump_text.hpp"
#include "core/error.hpp"
#include "engines/quote.hpp"

#include <gtest/gtest.h>

namespace quorsql::dump_text {
namespace {

// Sets nothing but the insert columns, so flags and SQL texts keep their defaults and a test turns
// on just what it checks.
TableDdl ddl_of(std::vector<std::string> cols) {
  TableDdl d;
  d.insert_columns = std::move(cols);
  return d;
}

// Cells are finished SQL literals. The first is the row's index, which lets a test find a batch
// end by number: 499 closes the first batch of 500.
std::vector<dump_text::ValueRow> rows_of(size_t n) {
  std::vector<dump_text::ValueRow> rows;
  for (size_t i = 0; i < n; ++i) rows.push_back({std::to_string(i), "'x'"});
  return rows;
}

// Goes on one character past each hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

TEST(DumpQuote, DoublesTheClosingQuoteAndSplitsOnlySqlServerNames) {
  EXPECT_EQ(engines::quote_ident(DbType::mysql, "a`b"), "`a``b`");
  EXPECT_EQ(engines::quote_ident(DbType::mssql, "a]b"), "[a]]b]");
  EXPECT_EQ(engines::quote_ident(DbType::mssql, "a[b"), "[a[b]");
  EXPECT_EQ(engines::quote_ident(DbType::postgres, "a\"b`"), "\"a\"\"b`\"");
  EXPECT_EQ(dump_text::dump_quote_qualified(DbType::postgres, "public.t"), "\"public.t\"");
  EXPECT_EQ(dump_text::dump_quote_qualified(DbType::mssql, "dbo.t"), "[dbo].[t]");
  // Only the first dot splits schema from name; later dots stay inside the name.
  EXPECT_EQ(dump_text::dump_quote_qualified(DbType::mssql, "a.b.c"), "[a].[b.c]");
  EXPECT_EQ(dump_text::dump_quote_qualified(DbType::mssql, "t"), "[t]");
  // The length is needed because the data starts with a NUL byte, at which a string built from the
  // bare literal would end.
  EXPECT_EQ(dump_text::hex_upper(std::string("\x00\x1f\xab", 3)), "001FAB");
}

TEST(DumpInsert, BatchesOfFiveHundredAndOneStatementPerRowOnSqlite) {
  const TableDdl d = ddl_of({"id", "n"});
  // No rows give no text at all, not even the GO that otherwise ends a SQL Server part.
  EXPECT_EQ(dump_text::dump_insert_sql(DbType::mssql, "t", d, {}), "");
  const std::string pg = dump_text::dump_insert_sql(DbType::postgres, "t", d, rows_of(1001));
  // 1001 rows make batches of 500, 500 and 1, each with its own head.
  EXPECT_EQ(count(pg, "INSERT INTO \"t\" (\"id\", \"n\") VALUES\n"), 3u);
  EXPECT_NE(pg.find("  (499, 'x');\nINSERT"), std::string::npos);
  EXPECT_NE(pg.find("  (0, 'x'),\n  (1, 'x'),\n"), std::string::npos);
  EXPECT_EQ(count(dump_text::dump_insert_sql(DbType::sqlite, "t", d, rows_of(1001)), "INSERT INTO"),
            1001u);
  EXPECT_EQ(dump_text::dump_insert_sql(DbType::sqlite, "t", d, rows_of(1)),
            "INSERT INTO \"t\" (\"id\", \"n\") VALUES (0, 'x');\n");
}

TEST(DumpInsert, FlagsAndTheSqlServerBatchEnd) {
  TableDdl d = ddl_of({"id"});
  d.identity_insert = true;
  EXPECT_EQ(dump_text::dump_insert_sql(DbType::mssql, "dbo.t", d, {{"1"}}),
            "SET IDENTITY_INSERT [dbo].[t] ON;\nINSERT INTO [dbo].[t] ([id]) VALUES\n  (1);\n"
            "SET IDENTITY_INSERT [dbo].[t] OFF;\nGO\n");
  // Cleared so that the next text shows the GO alone, without the SET lines around the INSERT.
  d.identity_insert = false;
  EXPECT_EQ(dump_text::dump_insert_sql(DbType::mssql, "t", d, {{"1"}}),
            "INSERT INTO [t] ([id]) VALUES\n  (1);\nGO\n");
  d.overriding_system_value = true;
  EXPECT_EQ(dump_text::dump_insert_sql(DbType::postgres, "t", d, {{"1"}}),
            "INSERT INTO \"t\" (\"id\") OVERRIDING SYSTEM VALUE VALUES\n  (1);\n");
}

// Statements end at 500 rows or at the byte bound, whichever comes first;
// a row longer than the bound stands alone, and one longer than the packet
// is refused.
TEST(DumpInsert, StatementsAreBoundedByBytes) {
  const TableDdl d = ddl_of({"v"});
  // The bound is half the packet but at most 1 MiB, and a packet of 0 gives that maximum. Half of
  // 16 MiB is cut to 1 MiB, while a packet of 1 MiB gives 512 KiB.
  EXPECT_EQ(dump_text::insert_batch_bytes(0), size_t{1} << 20);
  EXPECT_EQ(dump_text::insert_batch_bytes(16u << 20), size_t{1} << 20);
  EXPECT_EQ(dump_text::insert_batch_bytes(1u << 20), size_t{1} << 19);
  const std::string head = "INSERT INTO `t` (`v`) VALUES\n";
  // The quotes add two bytes, so row(900) is a cell of 902. With head and punctuation two such
  // rows take about 1850 bytes, and a third would bring the statement to about 2750, past the
  // bound of 2000.
  const auto row = [](size_t bytes) {
    return dump_text::ValueRow{"'" + std::string(bytes, 'x') + "'"};
  };
  // A packet of 4000 gives a bound of 2000: two rows of 900 share one
  // statement, a third starts the next one.
  const std::string three =
      dump_text::dump_insert_sql(DbType::mariadb, "t", d, {row(900), row(900), row(900)}, 4000);
  EXPECT_EQ(count(three, head), 2u);
  EXPECT_NE(three.find("'),\n  ('"), std::string::npos);
  EXPECT_NE(three.find("');\n" + head + "  ('x"), std::string::npos);
  // Every statement within the bound.
  size_t from = 0;
  // The cells hold nothing but x, so each ";\n" is a real statement end. The length measured
  // leaves out that terminator.
  for (size_t end = three.find(";\n"); end != std::string::npos; end = three.find(";\n", from)) {
    EXPECT_LE(end - from, 2000u);
    from = end + 2;
  }
  // 2500 bytes alone, then a small row of its own statement.
  const std::string alone =
      dump_text::dump_insert_sql(DbType::mariadb, "t", d, {row(10), row(2500), row(10)}, 4000);
  EXPECT_EQ(count(alone, head), 3u);
  // The second row is longer than the packet itself, not just the bound, so giving it a statement
  // of its own cannot help.
  EXPECT_THROW(dump_text::dump_insert_sql(DbType::mariadb, "t", d, {row(10), row(4100)}, 4000),
               Error);
  // Without a packet the bound is 1 MiB; SQLite keeps one statement per row.
  const std::string pg = dump_text::dump_insert_sql(
      DbType::postgres, "t", d, std::vector<dump_text::ValueRow>(5, row(300000)));
  // Three rows of 300002 bytes stay below 1048576 and a fourth would pass it, so the five split as
  // three and two.
  EXPECT_EQ(count(pg, "INSERT INTO"), 2u);
  EXPECT_EQ(count(dump_text::dump_insert_sql(DbType::sqlite, "t", d,
                                             std::vector<dump_text::ValueRow>(3, row(2u << 20))),
                  "INSERT INTO"),
            3u);
}

// A streaming writer finishes the builder after every part; the text must
// be what dump_insert_sql gives for each part, whatever the part sizes.
TEST(DumpInsert, BuilderPartsEqualTheTextOfEachPart) {
  TableDdl d = ddl_of({"id", "n"});
  for (const bool identity : {false, true}) {
    d.identity_insert = identity;
    for (const DbType engine : {DbType::mariadb, DbType::postgres, DbType::sqlite, DbType::mssql}) {
      const std::vector<dump_text::ValueRow> all = rows_of(1301);
      std::string expected, streamed;
      // One builder serves all four parts, so anything that finish left behind from one part would
      // show in the text of the next.
      dump_text::InsertTextBuilder builder(engine, "dbo.t", d);
      size_t first = 0;
      // The parts add up to the 1301 rows. 1001 stops one row into a third batch, and 0 checks
      // that finishing without rows adds no text.
      for (const size_t part : {1001u, 0u, 1u, 299u}) {
        const std::vector<dump_text::ValueRow> rows(all.begin() + first,
                                                    all.begin() + first + part);
        expected += dump_text::dump_insert_sql(engine, "dbo.t", d, rows);
        for (const dump_text::ValueRow& r : rows) builder.add(r, streamed);
        // Read before finish, the count covers the current part only: it is 0 in the second part,
        // although 1001 rows have gone before.
        EXPECT_EQ(builder.rows(), part);
        builder.finish(streamed);
        first += part;
      }
      EXPECT_EQ(streamed, expected) << static_cast<int>(engine) << " " << identity;
    }
  }
}

// A row of a large value goes to the file in pieces while it is written:
// the text that reaches the file is the text a whole row would give, the
// statements bounded as before, and a row over the packet still refused.
TEST(DumpInsert, ARowHandedOutInPiecesGivesTheTextOfTheWholeRow) {
  const TableDdl d = ddl_of({"id", "v"});
  const auto row = [](size_t bytes) {
    return dump_text::ValueRow{"1", "'" + std::string(bytes, 'x') + "'"};
  };
  // A packet of 4000 bounds statements at 2000 bytes.
  const std::vector<dump_text::ValueRow> rows = {row(10),  row(2500), row(10),   row(900),
                                                 row(900), row(3000), row(3000), row(10)};
  for (const DbType engine : {DbType::mariadb, DbType::postgres, DbType::sqlite}) {
    SCOPED_TRACE(static_cast<int>(engine));
    std::string file, out;
    size_t handed = 0;
    // Emptying the buffer here stands in for writing it to disk, so the builder cannot count on
    // finding earlier text in it. The counter later proves that spilling took place: the eight
    // rows account for eight calls of their own, and more than 58 are expected.
    const auto flush = [&] {
      file += out;
      out.clear();
      ++handed;
    };
    dump_text::InsertTextBuilder builder(engine, "t", d, 4000);
    for (const dump_text::ValueRow& r : rows) {
      // The value's bytes less its quotes: a bound below the row's length.
      builder.add_cells_spilling(
          r.size(), r[1].size() - 2, out,
          [&](std::string& o, size_t k, const auto& spill) {
            // Each cell goes out in steps of 100 bytes with a chance to spill after each one. The
            // append stops at the end of the cell, so the last piece may be shorter.
            for (size_t at = 0; at < r[k].size(); at += 100) {
              o.append(r[k], at, 100);
              spill();
            }
          },
          flush);
      flush();
    }
    builder.finish(out);
    file += out;
    // The whole-row text is the reference, so a spill must not change where statements begin and
    // end.
    EXPECT_EQ(file, dump_text::dump_insert_sql(engine, "t", d, rows, 4000));
    // The rows over the bound went out in pieces, the others whole.
    EXPECT_GT(handed, rows.size() + 50);
    std::string rest;
    dump_text::InsertTextBuilder refusing(engine, "t", d, 4000);
    // The announced 4100 bytes already exceed the packet of 4000. SQLite is left out of this
    // check.
    if (engine != DbType::sqlite)
      EXPECT_THROW(refusing.add_cells_spilling(
                       1, 4100, rest,
                       [&](std::string& o, size_t, const auto& spill) {
                         o.append(4100, 'x');
                         spill();
                       },
                       [&] { rest.clear(); }),
                   Error);
  }
}

TEST(DumpSelect, PagingAndOrderPerEngine) {
  const TableDdl d = ddl_of({"a", "b"});
  struct Case {
    DbType engine;
    std::vector<OrderKey> keys;
    std::optional<uint64_t> limit;
    // Counts only together with a limit: the cases with offsets 5 and 7 have none, and their texts
    // carry no offset.
    uint64_t offset;
    // Becomes a quoted prefix in the MariaDB case, its backtick doubled. The Postgres case passes
    // "db" and its text does not show it.
    std::string database;
    std::string sql;
  };
  // SQL Server allows OFFSET and FETCH only after an ORDER BY, so a later page without keys sorts
  // by (SELECT NULL), while a first page can use TOP. Postgres casts the selected columns to text
  // but sorts by src."b", the column itself, so numbers would still sort as numbers.
  const Case cases[] = {
      {DbType::mssql, {}, 1000, 0, "", "SELECT TOP (1000) src.[a], src.[b] FROM [t] AS src"},
      {DbType::mssql,
       {},
       1000,
       1000,
       "",
       "SELECT src.[a], src.[b] FROM [t] AS src ORDER BY (SELECT NULL) OFFSET 1000 ROWS FETCH "
       "NEXT 1000 ROWS ONLY"},
      {DbType::mssql,
       {{"a", true}},
       std::nullopt,
       5,
       "",
       "SELECT src.[a], src.[b] FROM [t] AS src ORDER BY src.[a] DESC"},
      {DbType::mysql, {}, 500, 0, "", "SELECT src.`a`, src.`b` FROM `t` AS src LIMIT 500 OFFSET 0"},
      {DbType::mysql, {}, std::nullopt, 7, "", "SELECT src.`a`, src.`b` FROM `t` AS src"},
      {DbType::mariadb,
       {{"a", false}},
       2,
       4,
       "s`hop",
       "SELECT src.`a`, src.`b` FROM `s``hop`.`t` AS src ORDER BY src.`a` ASC LIMIT 2 OFFSET 4"},
      {DbType::postgres,
       {{"b", false}},
       std::nullopt,
       0,
       "db",
       "SELECT src.\"a\"::text, src.\"b\"::text FROM \"t\" AS src ORDER BY src.\"b\" ASC"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dump_text::dump_select_sql(c.engine, "t", d, std::nullopt, c.keys, c.limit, c.offset,
                                         c.database),
              c.sql);
  // The condition goes behind WHERE exactly as given, without quoting or parentheses.
  EXPECT_EQ(
      dump_text::dump_select_sql(DbType::sqlite, "t", d, std::string("a > 1"), {}, std::nullopt, 0),
      "SELECT src.\"a\", src.\"b\" FROM \"t\" AS src WHERE a > 1");
}

TEST(DumpTriggers, DropBeforeEachDefinitionQuotedForTheEngine) {
  records::Connection conn;
  conn.db_type = DbType::sqlite;
  EXPECT_EQ(dump_text::drop_and_create_triggers_sql({}, conn), "");
  // The name is quoted for the DROP, with its inner quote doubled. The definition passes through
  // unchanged and gains only the closing semicolon.
  EXPECT_EQ(dump_text::drop_and_create_triggers_sql(
                {{"t\"1", "CREATE TRIGGER x"}, {"b", "CREATE TRIGGER b"}}, conn),
            "DROP TRIGGER IF EXISTS \"t\"\"1\";\nCREATE TRIGGER x;\n"
            "DROP TRIGGER IF EXISTS \"b\";\nCREATE TRIGGER b;\n");
  EXPECT_EQ(dump_text::join_statements_sql({"A", "B"}), "A;\nB;\n");
  EXPECT_EQ(dump_text::join_statements_sql({}), "");
}

TEST(DumpSequenceCalls, RemovesOnlyTheExactQualifier) {
  struct Case {
    std::string schema, in, out;
  };
  // The function name matches in either case, but the schema must match exactly: Shop leaves
  // `shop` alone. The comparison uses the quoted form, so a`b is found as `a``b`.
  const Case cases[] = {
      {"shop", "DEFAULT nextval(`shop`.`s`)", "DEFAULT nextval(`s`)"},
      {"shop", "DEFAULT NEXTVAL(`shop`.`s`), setval(`shop`.`s`, 1)",
       "DEFAULT NEXTVAL(`s`), setval(`s`, 1)"},
      {"Shop", "nextval(`shop`.`s`) lastval(`Shop`.`s`)", "nextval(`shop`.`s`) lastval(`s`)"},
      {"other", "nextval(`shop`.`s`)", "nextval(`shop`.`s`)"},
      {"a`b", "nextval(`a``b`.`s`)", "nextval(`s`)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dump_text::strip_schema_in_sequence_calls(c.in, c.schema), c.out);
}

TEST(DumpDdlView, DropsSetvalLinesAtTheLineStartOnly) {
  TableDdl d;
  d.create_sql = "CREATE TABLE t (a int);\n\n";
  // Only the second line begins with the exact text and is dropped; the indented one and the
  // lower-case one stay. The CRLF after the index comes out as a plain newline.
  d.post_data_sql =
      "CREATE INDEX i ON t (a);\r\nSELECT setval('s', 1, true);\n  SELECT setval('s', 2);\n"
      "select setval('s', 3);";
  d.foreign_keys_sql = "ALTER TABLE t ADD CONSTRAINT f FOREIGN KEY (a) REFERENCES u (a);\n";
  EXPECT_EQ(dump_text::strip_setval_lines(d),
            "CREATE TABLE t (a int);\n\nCREATE INDEX i ON t (a);\n  SELECT setval('s', 2);\n"
            "select setval('s', 3);\n\nALTER TABLE t ADD CONSTRAINT f FOREIGN KEY (a) REFERENCES "
            "u (a);\n");
  // With its only line dropped this section is empty, and the foreign keys are just whitespace.
  // Neither may leave a blank line behind the table.
  d.post_data_sql = "SELECT setval('s', 1, true);\n";
  d.foreign_keys_sql = " \n";
  EXPECT_EQ(dump_text::strip_setval_lines(d), "CREATE TABLE t (a int);\n");
}

TEST(DumpAssemble, SectionsInOrderPerEngine) {
  // The session's own settings are saved first and restored in reverse order at the end.
  // NO_AUTO_VALUE_ON_ZERO keeps a stored 0 in an AUTO_INCREMENT column from turning into a new
  // number, and the fixed time zone makes TIMESTAMP values load as the same instants anywhere.
  EXPECT_EQ(dump_text::assemble_tables_sql(DbType::mysql, "-- h\n", {}, ""),
            "-- h\nSET NAMES utf8mb4;\nSET @quor_old_sql_mode = @@SESSION.sql_mode;\n"
            "SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO';\n"
            "SET @quor_old_time_zone = @@SESSION.time_zone;\nSET SESSION time_zone = '+00:00';\n"
            "SET FOREIGN_KEY_CHECKS=0;\n\n"
            "SET FOREIGN_KEY_CHECKS=1;\nSET SESSION time_zone = @quor_old_time_zone;\n"
            "SET SESSION sql_mode = @quor_old_sql_mode;\n");
  EXPECT_EQ(dump_text::assemble_tables_sql(DbType::postgres, "-- h\n", {}, ""),
            "-- h\nSET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n\n");
  EXPECT_EQ(dump_text::assemble_tables_sql(DbType::sqlite, "-- h\n", {}, ""),
            "-- h\nPRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\n\nCOMMIT;\n");

  // The line break in the name must become a space in the heading. Otherwise the text after it
  // would leave the comment and run as a DROP TABLE statement.
  dump_text::DumpTableItem a{"a\nDROP TABLE b", {}, "INSERT a;\n", ""};
  a.ddl.drop_create_sql = "CREATE a;\n";
  a.ddl.post_data_sql = "INDEX a;\n";
  a.ddl.foreign_keys_sql = "FK a;\n";
  a.ddl.triggers_sql = "TRG a;\n";
  dump_text::DumpTableItem b{"b", {}, "", " (3 rows)"};
  b.ddl.drop_create_sql = "CREATE b;\n";
  b.ddl.triggers_sql = "TRG b;\n";
  // Indexes follow their own table's rows, but foreign keys wait until all tables are created and
  // filled, since a key of a may refer to b. Triggers come last so that loading the rows does not
  // fire them. Table b has no rows text and no indexes, which leaves only blank lines, and the
  // extra text gains the newline it lacked.
  EXPECT_EQ(dump_text::assemble_tables_sql(DbType::mssql, "-- h\n", {a, b}, "-- extra"),
            "-- h\nSET NOCOUNT ON;\nGO\n\n"
            "-- Table: a DROP TABLE b\nCREATE a;\n\nINSERT a;\nINDEX a;\nGO\n\n"
            "-- Table: b (3 rows)\nCREATE b;\n\n\n"
            "-- Foreign keys\nFK a;\nGO\n\n-- extra\n-- Triggers\nTRG a;\nTRG b;\n\n");
}

}  // namespace
}  // namespace quorsql::dump_text
