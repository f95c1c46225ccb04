// SQLite: the table script from the stored statements, views in the order
// their texts ask for, the export commands' file handling, and a round trip
// into an empty file.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "scripting/objects_ddl.hpp"
#include "scripting/script_runner.hpp"
#include "scripting/sql_export.hpp"
#include "scripting/table_ddl.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::scripting {
namespace {

using test::SqliteScratch;
using Strings = std::vector<std::string>;

// The key order (b, a) differs from the column order, and twice is a generated column. SQLite does
// not resolve the names in a view until it is used, so report1 can be created before report_base.
// The triggers are created in reverse name order, and one has a semicolon inside a literal, which
// splitting the text at semicolons would break.
constexpr const char* kFixture = R"sql(
CREATE TABLE "we""ird" (a INTEGER NOT NULL, b TEXT NOT NULL, total REAL,
  twice REAL GENERATED ALWAYS AS (total * 2) VIRTUAL,
  PRIMARY KEY (b, a));
CREATE INDEX "we""ird_total" ON "we""ird" (total) WHERE total > 0;
CREATE TABLE plain (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE, w_a INTEGER,
  w_b TEXT, FOREIGN KEY (w_b, w_a) REFERENCES "we""ird" (b, a) ON DELETE CASCADE);
CREATE TABLE log (msg TEXT);
CREATE TRIGGER z_after AFTER INSERT ON plain BEGIN INSERT INTO log VALUES ('z;'); END;
CREATE TRIGGER a_before BEFORE DELETE ON plain BEGIN INSERT INTO log VALUES (old.name); END;
CREATE VIEW report1 AS SELECT * FROM report_base;
CREATE VIEW report10 AS SELECT 1 AS x;
CREATE VIEW report_base AS SELECT name FROM plain;
CREATE VIEW a_top AS SELECT * FROM REPORT1;
INSERT INTO "we""ird" (a, b, total) VALUES (1, 'it''s', 2.5), (2, 'x', NULL);
INSERT INTO plain (name, w_a, w_b) VALUES ('n1', 1, 'it''s'), (NULL, NULL, NULL);
)sql";

TEST(SqliteTableScript, RecordFromTheStoredStatements) {
  SqliteScratch db;
  db.sql(kFixture);
  const TableDdl w = table_ddl(db.profile(), "ignored", "we\"ird");
  // The first 31 characters are the whole DROP statement, with the quote in the name doubled.
  EXPECT_EQ(w.drop_create_sql.substr(0, 31), "DROP TABLE IF EXISTS \"we\"\"ird\";");
  EXPECT_NE(w.create_sql.find("twice REAL GENERATED ALWAYS"), std::string::npos);
  // SQLite refuses an INSERT that names a generated column, so twice must not be listed.
  EXPECT_EQ(w.insert_columns, (Strings{"a", "b", "total"}));
  EXPECT_EQ(w.pk_columns, (Strings{"b", "a"}));
  // SQLite stores the statement without its semicolon, so the script has to add one.
  EXPECT_EQ(w.post_data_sql,
            "CREATE INDEX \"we\"\"ird_total\" ON \"we\"\"ird\" (total) WHERE total > 0;\n");
  EXPECT_EQ(w.triggers_sql, "");

  const TableDdl p = table_ddl(db.profile(), "", "plain");
  EXPECT_EQ(p.post_data_sql, "");  // automatic indexes only
  EXPECT_EQ(p.pk_columns, (Strings{"id"}));
  // Triggers come out by name, a_before first, not in the order of their creation.
  EXPECT_EQ(p.triggers_sql,
            "DROP TRIGGER IF EXISTS \"a_before\";\nCREATE TRIGGER a_before BEFORE DELETE ON plain "
            "BEGIN INSERT INTO log VALUES (old.name); END;\n"
            "DROP TRIGGER IF EXISTS \"z_after\";\nCREATE TRIGGER z_after AFTER INSERT ON plain "
            "BEGIN INSERT INTO log VALUES ('z;'); END;\n");
  EXPECT_TRUE(table_ddl(db.profile(), "", "log").pk_columns.empty());

  // A view and an index are in the catalog too, but they get the same error as a name that is not
  // there.
  for (const char* missing : {"report1", "we\"ird_total", "nope"}) {
    try {
      table_ddl(db.profile(), "", missing);
      ADD_FAILURE() << missing;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()), "Table '" + std::string(missing) + "' not found");
    }
  }
}

TEST(SqliteObjectScript, ViewsAfterTheViewsTheyMention) {
  SqliteScratch db;
  EXPECT_EQ(dump_objects_ddl(db.profile(), ""), "");
  db.sql(kFixture);
  const std::string s = dump_objects_ddl(db.profile(), "");
  // The closing quote belongs to the search text; without it report1 would also be found in
  // report10.
  auto at = [&](const char* v) { return s.find("DROP VIEW IF EXISTS \"" + std::string(v) + "\""); };
  ASSERT_EQ(s.rfind("-- Routines and views\n", 0), 0u);
  // report_base before report1 before a_top; report10 does not wait on report1.
  EXPECT_LT(at("report_base"), at("report1"));
  // a_top writes REPORT1 in capitals, so the mention has to be matched without regard to case.
  EXPECT_LT(at("report1"), at("a_top"));
  // The name report10 contains report1. A plain substring search would take that for a mention and
  // put report10 after report_base, while by name it comes first.
  EXPECT_LT(at("report10"), at("report_base"));
  // Triggers belong to the table script, and repeating them here would create them twice.
  EXPECT_EQ(s.find("TRIGGER"), std::string::npos);
}

TEST(SqliteExport, FileWrittenOnlyWhenEveryTableScripted) {
  SqliteScratch db;
  db.sql(kFixture);
  testenv::TempDir dir;
  const std::string path = (dir / "out.sql").string();
  core::write_file_atomic(path, "keep me");
  try {
    // The missing table comes third, after two that can be scripted, so the error arises with part
    // of the work done. The old file must still be whole.
    export_tables_sql(db.profile(), "main", {"plain", "log", "missing", "we\"ird"}, path, true);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(), "Table 'missing' not found");
  }
  EXPECT_EQ(core::read_file(path), "keep me");

  export_tables_sql(db.profile(), "main", {}, path, true);
  const std::string empty = core::read_file(path);
  EXPECT_EQ(empty.rfind("-- QuorSQL export\n-- Tabele: \n-- Baza: main\n-- Generated: ", 0), 0u);
  EXPECT_EQ(empty.find("SET"), std::string::npos);

  // The line break in the database name has to become a blank. Otherwise DROP would start a line
  // of its own outside the comment and run as SQL.
  export_table_sql(db.profile(), "main\nDROP", "we\"ird", path, false);
  const std::string one = core::read_file(path);
  EXPECT_EQ(one.rfind("-- QuorSQL export\n-- Tabela: we\"ird\n-- Baza: main DROP\n\n"
                      "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\n\n-- Table: "
                      "we\"ird\nDROP TABLE IF EXISTS",
                      0),
            0u);
  EXPECT_TRUE(one.ends_with("COMMIT;\n")) << one;
  EXPECT_EQ(one.find("INSERT"), std::string::npos);

  // A table listed twice is scripted twice, so the first and last places of its heading differ.
  export_tables_sql(db.profile(), "main", {"log", "log"}, path, true);
  const std::string twice = core::read_file(path);
  EXPECT_NE(twice.find("-- Table: log\n"), twice.rfind("-- Table: log\n"));
}

// The export of every table plus the object script, run into an empty
// file, gives the same schema and the same rows.
TEST(SqliteRoundTrip, CatalogAndRowsComeBackEqual) {
  SqliteScratch src;
  src.sql(kFixture);
  const Strings tables = {"we\"ird", "plain", "log"};
  const std::string script = build_tables_script(src.profile(), "", tables, "-- test\n", true) +
                             dump_objects_ddl(src.profile(), "");
  EXPECT_NE(
      script.find("INSERT INTO \"we\"\"ird\" (\"a\", \"b\", \"total\") VALUES (1, 'it''s', 2.5);"),
      std::string::npos);
  SqliteScratch dst;
  dst.sql(script);

  // Names starting with sqlite_ are skipped because SQLite makes those entries itself, such as the
  // automatic index behind UNIQUE.
  auto catalog = [](const records::Connection& conn) {
    auto pool = connections::get_sqlite_pool(conn);
    auto lease = pool->acquire();
    auto st = lease->prepare(
        "SELECT type || '|' || name || '|' || tbl_name || '|' || coalesce(sql, '') FROM "
        "sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
    Strings out;
    while (st.step()) out.emplace_back(st.text(0));
    auto rows = lease->prepare(
        "SELECT a || b || coalesce(total, 'null') || coalesce(twice, 'null') FROM \"we\"\"ird\" "
        "UNION ALL SELECT id || coalesce(name, '-') FROM plain UNION ALL SELECT msg FROM log");
    // Joining text with NULL gives NULL in SQL, so a NULL result gets a fixed text before it is
    // compared.
    while (rows.step())
      out.emplace_back(rows.storage_class(0) == SQLITE_NULL ? "NULL" : std::string(rows.text(0)));
    return out;
  };
  const Strings before = catalog(src.profile());
  // The two inserts into plain fired z_after, so log holds two rows in the source. Were the
  // trigger to fire again during the load, the target would hold more.
  EXPECT_EQ(catalog(dst.profile()), before);
  // The fixture gives 10 catalog entries and 6 rows, 16 in all. A bound of 12 fails if the rows
  // are absent, which equality alone would not show.
  EXPECT_GT(before.size(), 12u);
}

}  // namespace
}  // namespace quorsql::scripting
