// The published Chinook sample, with a few objects of every kind added on
// top, loaded by the stock client is what every other load must match: the
// program's restore of the sample, the stock client's and the program's
// loads of the program's dump of it, and the program's restore of the stock
// dump tools' output. Compared per table by row count and an MD5 of its
// rows in a fixed order, and by the columns, keys, indexes, views,
// triggers, routines, sequences and counter positions as the program's
// catalog readers (or plain SQL where there is none) see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

#include <fmt/core.h>

#include "backup/database_dump.hpp"
#include "catalog/columns.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/indexes.hpp"
#include "catalog/routines.hpp"
#include "catalog/sequences.hpp"
#include "catalog/sources.hpp"
#include "catalog/tables.hpp"
#include "catalog/triggers.hpp"
#include "connections/session.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "restore/run.hpp"
#include "scripting/script_runner.hpp"
#include "support/build_paths.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::backup {
namespace {

namespace fs = std::filesystem;
using records::Connection;
using records::DbType;
using scripting::testing::run_command;
using scripting::testing::shell_quote;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using Strings = std::vector<std::string>;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sample without the lines that make and enter a database of its own
// name, so that it loads into the scratch database of the test.
std::string chinook(const char* file, const Strings& own_database_lines) {
  std::string script = read_file(fs::path(QUORSQL_CHINOOK_DIR) / file);
  EXPECT_GT(script.size(), 500000u);
  for (const std::string& line : own_database_lines) {
    const size_t at = script.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) script.erase(at, line.size());
  }
  return script;
}

// Restore failures, one line per failed statement.
struct FailedStatements {
  std::mutex mu;
  Strings seen;
  FailedStatements() {
    core::set_event_sink([this](std::string_view name, std::string_view payload) {
      if (name != "restore-stmt-result" || payload.find("\"ok\":false") == std::string::npos)
        return;
      std::lock_guard l(mu);
      seen.emplace_back(payload.substr(0, 600));
    });
  }
  ~FailedStatements() { core::set_event_sink(nullptr); }
};

void program_restore(const Connection& conn, const std::string& database, const fs::path& file) {
  FailedStatements failed;
  restore::RestoreRequest r;
  r.conn = conn;
  r.database = database;
  r.file_path = file.string();
  const records::RestoreResult res = restore::run_restore(r);
  EXPECT_EQ(res.success, res.total) << file << "\n" << core::join(failed.seen, "\n");
  EXPECT_GT(res.total, 10u) << file;
}

void shell(const std::string& command) {
  const auto run = run_command(command);
  ASSERT_EQ(run.status, 0) << command << "\n" << run.output.substr(0, 4000);
}

// 64-bit FNV-1a: SQLite has no MD5 of its own.
std::string fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return fmt::format("{:016x}", h);
}

std::string cell(const catalog::TextRows& rows, size_t r = 0, size_t c = 0) {
  return r < rows.rows.size() ? catalog::text_at(rows.rows[r], c) : "<no row>";
}

// The facts of one database that every load must keep, one line each.
class Fingerprint {
 public:
  Fingerprint(const Connection& conn, std::string database)
      : conn_(conn), database_(std::move(database)) {}

  Strings lines() {
    Strings out;
    std::vector<std::string> tables = catalog::list_tables(conn_, database_);
    std::sort(tables.begin(), tables.end());
    for (const std::string& t : tables) {
      const auto columns = catalog::list_columns(conn_, database_, t);
      Strings names;
      for (const records::ColumnInfo& c : columns) {
        names.push_back(c.name);
        out.push_back(
            fmt::format("column {}.{} {} null={} pk={} default={} ai={} collation={} "
                        "on_update={} extra={}",
                        t, c.name, c.col_type, c.nullable, c.primary_key,
                        c.default_value.value_or("-"), c.auto_increment, c.collation.value_or("-"),
                        c.on_update.value_or("-"), c.extra.value_or("-")));
      }
      out.push_back("rows " + t + " " + rows_digest(t, names));
      for (const records::IndexInfo& i : catalog::list_indexes(conn_, database_, t))
        out.push_back(fmt::format("index {}.{} unique={} type={} ({})", t, i.name, i.unique,
                                  i.index_type, core::join(i.columns, ",")));
    }
    for (const records::ForeignKeyInfo& k : catalog::get_foreign_keys(conn_, database_))
      out.push_back(fmt::format("fk {}.{} {}#{} -> {}.{} delete={} update={}", k.table_name,
                                k.constraint_name, k.column_name, k.ordinal, k.referenced_table,
                                k.referenced_column, k.on_delete.value_or("-"),
                                k.on_update.value_or("-")));
    for (const std::string& v : catalog::list_views(conn_, database_))
      out.push_back("view " + v + " " + catalog::view_definition_any_engine(conn_, database_, v));
    for (const catalog::TriggerInfo& t : catalog::list_trigger_info(conn_, database_, std::nullopt))
      out.push_back(fmt::format("trigger {} on {} {} {}", t.name, t.table, t.timing,
                                core::join(t.events, ",")));
    for (const records::FunctionInfo& f : catalog::list_functions(conn_, database_))
      out.push_back("routine " + f.name + " " + f.kind);
    for (const std::string& s : catalog::list_sequences(conn_, database_))
      out.push_back("sequence " + s);
    for (std::string& line : engine_lines()) out.push_back(std::move(line));
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  catalog::TextRows mysql(const std::string& sql) {
    return catalog::mysql_rows(conn_, database_, sql);
  }
  catalog::TextRows pg(const std::string& sql) { return catalog::pg_rows(conn_, database_, sql); }
  catalog::TextRows sqlite(const std::string& sql) {
    const auto s = catalog::open_session(conn_, "");
    return s->rows(sql);
  }

  // The row count and the MD5 of every row's text, rows in the order of
  // their own digests.
  std::string rows_digest(const std::string& table, const Strings& columns) {
    switch (conn_.db_type) {
      case DbType::postgres: {
        const auto r = pg(
            fmt::format("SELECT count(*)::text, coalesce(md5(string_agg(md5(x::text), '' ORDER BY "
                        "md5(x::text))), '') FROM ONLY \"{}\" x",
                        table));
        return cell(r, 0, 0) + " " + cell(r, 0, 1);
      }
      case DbType::sqlite: {
        Strings quoted;
        for (const std::string& c : columns) quoted.push_back("quote(\"" + c + "\")");
        const auto r = sqlite(fmt::format(
            "SELECT count(*), coalesce(group_concat(r, char(10)), '') FROM (SELECT {} AS r FROM "
            "\"{}\" ORDER BY 1)",
            core::join(quoted, " || ',' || "), table));
        return cell(r, 0, 0) + " " + fnv1a(cell(r, 0, 1));
      }
      default: {
        Strings quoted;
        for (const std::string& c : columns) quoted.push_back("QUOTE(`" + c + "`)");
        const auto r = mysql(fmt::format(
            "SELECT COUNT(*), COALESCE(MD5(GROUP_CONCAT(h ORDER BY h SEPARATOR '')), '') FROM "
            "(SELECT MD5(CONCAT_WS(',', {})) AS h FROM `{}`.`{}`) x",
            core::join(quoted, ", "), database_, table));
        return cell(r, 0, 0) + " " + cell(r, 0, 1);
      }
    }
  }

  // Bodies of triggers and routines, sequences and counters: what the
  // catalog readers list only by name.
  Strings engine_lines() {
    Strings out;
    const auto add = [&](const std::string& what, const catalog::TextRows& rows) {
      for (const auto& row : rows.rows) {
        Strings cells;
        for (const auto& c : row) cells.push_back(c.value_or("NULL"));
        out.push_back(what + " " + core::join(cells, " | "));
      }
    };
    const std::string db = "'" + database_ + "'";
    switch (conn_.db_type) {
      case DbType::postgres:
        add("trigger-def",
            pg("SELECT pg_get_triggerdef(t.oid) FROM pg_trigger t JOIN pg_class c ON c.oid = "
               "t.tgrelid WHERE NOT t.tgisinternal AND c.relnamespace = "
               "current_schema()::regnamespace"));
        add("routine-def",
            pg("SELECT pg_get_functiondef(p.oid) FROM pg_proc p WHERE p.pronamespace = "
               "current_schema()::regnamespace AND p.prokind IN ('f', 'p')"));
        add("constraint",
            pg("SELECT conrelid::regclass::text, conname::text, pg_get_constraintdef(oid) FROM "
               "pg_constraint WHERE connamespace = current_schema()::regnamespace"));
        add("sequence-at",
            pg("SELECT sequencename::text, data_type::text, start_value::text, "
               "increment_by::text, last_value::text FROM pg_sequences WHERE schemaname = "
               "current_schema()"));
        break;
      case DbType::sqlite:
        add("object-sql",
            sqlite("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN ('trigger', "
                   "'view', 'index') AND sql IS NOT NULL"));
        if (cell(sqlite("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'")) ==
            "1")
          add("counter", sqlite("SELECT name, seq FROM sqlite_sequence"));
        break;
      default: {
        add("trigger-def",
            mysql("SELECT TRIGGER_NAME, ACTION_TIMING, EVENT_MANIPULATION, ACTION_STATEMENT, "
                  "SQL_MODE FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = " +
                  db));
        add("routine-def",
            mysql("SELECT ROUTINE_NAME, ROUTINE_TYPE, DTD_IDENTIFIER, IS_DETERMINISTIC, "
                  "SQL_DATA_ACCESS, ROUTINE_DEFINITION, SQL_MODE FROM information_schema.ROUTINES "
                  "WHERE ROUTINE_SCHEMA = " +
                  db));
        add("routine-params",
            mysql("SELECT SPECIFIC_NAME, ORDINAL_POSITION, PARAMETER_MODE, PARAMETER_NAME, "
                  "DTD_IDENTIFIER FROM information_schema.PARAMETERS WHERE SPECIFIC_SCHEMA = " +
                  db));
        add("check", mysql("SELECT TABLE_NAME, CONSTRAINT_NAME, CHECK_CLAUSE FROM "
                           "information_schema.CHECK_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = " +
                           db));
        add("counter", mysql("SELECT TABLE_NAME, AUTO_INCREMENT FROM information_schema.TABLES "
                             "WHERE TABLE_SCHEMA = " +
                             db + " AND AUTO_INCREMENT IS NOT NULL"));
        for (const std::string& s : catalog::list_sequences(conn_, database_)) {
          const auto create = mysql("SHOW CREATE SEQUENCE `" + database_ + "`.`" + s + "`");
          out.push_back("sequence-def " + cell(create, 0, 1));
          out.push_back(
              "sequence-at " + s + " " +
              cell(mysql("SELECT next_not_cached_value FROM `" + database_ + "`.`" + s + "`")));
        }
        break;
      }
    }
    return out;
  }

  Connection conn_;
  std::string database_;
};

Strings fingerprint(const Connection& conn, const std::string& database) {
  return Fingerprint(conn, database).lines();
}

// What the sample lacks, added to it: a counter with a gap, a composite
// unique key, a foreign key with a rule, a view, a trigger, routines with
// comments and a sequence moved on.
constexpr const char* kMariadbExtras = R"sql(
CREATE TABLE `Review` (
  `ReviewId` INT NOT NULL AUTO_INCREMENT,
  `TrackId` INT NOT NULL,
  `Stars` TINYINT NOT NULL DEFAULT 3 CHECK (`Stars` BETWEEN 1 AND 5),
  `Note` TEXT,
  PRIMARY KEY (`ReviewId`),
  UNIQUE KEY `UQ_ReviewTrack` (`TrackId`, `Stars`),
  CONSTRAINT `FK_ReviewTrack` FOREIGN KEY (`TrackId`) REFERENCES `Track` (`TrackId`) ON DELETE CASCADE
);
INSERT INTO `Review` (`TrackId`, `Stars`, `Note`) VALUES (1, 5, 'It''s a \\ backslash'), (2, 4, NULL), (3, 1, 'gone');
DELETE FROM `Review` WHERE `ReviewId` = 3;
CREATE VIEW `AlbumTrackCount` AS SELECT a.`Title`, COUNT(t.`TrackId`) AS `Tracks` FROM `Album` a JOIN `Track` t ON t.`AlbumId` = a.`AlbumId` GROUP BY a.`AlbumId`, a.`Title`;
CREATE TRIGGER `Review_clamp` BEFORE INSERT ON `Review` FOR EACH ROW SET NEW.`Stars` = LEAST(NEW.`Stars`, 5);
DELIMITER ;;
CREATE FUNCTION `TrackMinutes`(ms INT) RETURNS DECIMAL(10,2) DETERMINISTIC
BEGIN
  -- whole minutes, two places
  RETURN ms / 60000;
END;;
CREATE PROCEDURE `CustomerInvoices`(IN cid INT)
BEGIN
  # the customer's invoices, newest first
  SELECT * FROM `Invoice` WHERE `CustomerId` = cid ORDER BY `InvoiceDate` DESC;
END;;
DELIMITER ;
CREATE SEQUENCE `InvoiceNumber` START WITH 1000 INCREMENT BY 1;
DO SETVAL(`InvoiceNumber`, 1041);
)sql";

constexpr const char* kPostgresExtras = R"sql(
CREATE TABLE review (
  review_id int GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  track_id int NOT NULL REFERENCES track (track_id) ON DELETE CASCADE,
  stars smallint NOT NULL DEFAULT 3 CHECK (stars BETWEEN 1 AND 5),
  note text,
  tags text[],
  UNIQUE (track_id, stars)
);
INSERT INTO review (track_id, stars, note, tags) VALUES (1, 5, E'tab\there', '{a,"b c"}'), (2, 4, NULL, NULL), (3, 1, 'gone', '{}');
DELETE FROM review WHERE review_id = 3;
CREATE SEQUENCE invoice_number START 1000;
SELECT setval('invoice_number', 1041);
CREATE VIEW album_track_count AS SELECT a.title, count(t.track_id) AS tracks FROM album a JOIN track t ON t.album_id = a.album_id GROUP BY a.album_id, a.title;
CREATE FUNCTION track_minutes(ms int) RETURNS numeric LANGUAGE sql IMMUTABLE AS $$ SELECT round(ms / 60000.0, 2) $$;
CREATE FUNCTION review_clamp() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  -- at most five stars
  NEW.stars := least(NEW.stars, 5);
  RETURN NEW;
END
$$;
CREATE TRIGGER review_clamp BEFORE INSERT ON review FOR EACH ROW EXECUTE FUNCTION review_clamp();
)sql";

constexpr const char* kSqliteExtras = R"sql(
CREATE TABLE Review (
  ReviewId INTEGER PRIMARY KEY AUTOINCREMENT,
  TrackId INTEGER NOT NULL REFERENCES Track (TrackId) ON DELETE CASCADE,
  Stars INTEGER NOT NULL DEFAULT 3,
  Note TEXT,
  Cover BLOB
);
CREATE UNIQUE INDEX UQ_ReviewTrack ON Review (TrackId, Stars);
INSERT INTO Review (TrackId, Stars, Note, Cover) VALUES (1, 5, 'it''s', x'00ff'), (2, 4, NULL, NULL), (3, 1, 'gone', x'');
DELETE FROM Review WHERE ReviewId = 3;
CREATE VIEW AlbumTrackCount AS SELECT a.Title, COUNT(t.TrackId) AS Tracks FROM Album a JOIN Track t ON t.AlbumId = a.AlbumId GROUP BY a.AlbumId, a.Title;
CREATE TRIGGER Review_clamp AFTER INSERT ON Review BEGIN UPDATE Review SET Stars = 5 WHERE ReviewId = NEW.ReviewId AND Stars > 5; END;
)sql";

// Compares one load with the stock client's load of the sample; names
// the lines that differ.
void expect_same(const Strings& want, const Strings& got, const std::string& what) {
  Strings missing, extra;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                      std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty() && extra.empty())
      << what << "\nmissing:\n  " << core::join(missing, "\n  ") << "\nextra:\n  "
      << core::join(extra, "\n  ");
}

std::string mariadb_client(const std::string& program, const std::string& database) {
  const auto& s = testenv::mysql_server();
  return "MYSQL_PWD=" + shell_quote(s.password) + " " + program + " -h " + s.host + " -P " +
         std::to_string(s.port) + " -u " + shell_quote(s.user) + " " + shell_quote(database);
}

std::string pg_client(const std::string& program, const std::string& database) {
  const auto& s = testenv::postgres_server();
  return "PGPASSWORD=" + shell_quote(s.password) + " " + program + " -h " + s.host + " -p " +
         std::to_string(s.port) + " -U " + shell_quote(s.user) + " " + shell_quote(database);
}

std::string database_of(const SqliteScratch&) { return "main"; }
template <class Scratch>
std::string database_of(const Scratch& db) {
  return db.name();
}

// The stock client's load of `original` is what every load must match: the
// program's restore of it, and the stock client's and the program's loads
// of the program's dump of that (the program's again over its own load).
// `stock_dumps` then gets that fingerprint and the program's restore.
template <class Scratch>
void expect_loads_match(const fs::path& original, const fs::path& dir,
                        const std::function<void(const Scratch&, const fs::path&)>& stock_load,
                        const std::function<void(const Strings&, const Scratch&)>& stock_dumps) {
  Scratch stock;
  stock_load(stock, original);
  const Strings want = fingerprint(stock.profile(), database_of(stock));
  ASSERT_GT(want.size(), 100u);

  Scratch ours;
  program_restore(ours.profile(), database_of(ours), original);
  expect_same(want, fingerprint(ours.profile(), database_of(ours)),
              "restore_database of the sample");

  const fs::path dumped = dir / "dumped.sql";
  EXPECT_EQ(write_database_dump(ours.profile(), database_of(ours), dumped.string(), true), 12u);
  Scratch by_client, by_program;
  stock_load(by_client, dumped);
  expect_same(want, fingerprint(by_client.profile(), database_of(by_client)),
              "the stock client's load of dump_database");
  for (const char* what : {"restore_database of dump_database",
                           "restore_database of dump_database over its own load"}) {
    program_restore(by_program.profile(), database_of(by_program), dumped);
    expect_same(want, fingerprint(by_program.profile(), database_of(by_program)), what);
  }
  stock_dumps(want, ours);
}

TEST(ChinookFingerprint, Mariadb) {
  QUORSQL_REQUIRE_SERVER(mysql);
  testenv::TempDir dir;
  const fs::path original = dir / "original.sql";
  core::write_file_atomic(
      original, chinook("Chinook_MySql.sql", {"DROP DATABASE IF EXISTS `Chinook`;",
                                              "CREATE DATABASE `Chinook`;", "USE `Chinook`;"}) +
                    kMariadbExtras);
  expect_loads_match<MysqlScratch>(
      original, dir.path(),
      [](const MysqlScratch& db, const fs::path& file) {
        // Comments stay in routine bodies, as the program keeps them.
        shell(mariadb_client("mariadb --batch --comments", db.name()) + " < " +
              shell_quote(file.string()));
      },
      [&](const Strings& want, const MysqlScratch& ours) {
        EXPECT_NE(std::find(want.begin(), want.end(), "counter Review | 4"), want.end());
        const fs::path stock_dump = dir / "mariadb-dump.sql";
        shell(mariadb_client("mariadb-dump --routines --triggers", ours.name()) + " > " +
              shell_quote(stock_dump.string()));
        MysqlScratch from_stock;
        program_restore(from_stock.profile(), from_stock.name(), stock_dump);
        expect_same(want, fingerprint(from_stock.profile(), from_stock.name()),
                    "restore_database of mariadb-dump");
      });
}

TEST(ChinookFingerprint, Postgres) {
  QUORSQL_REQUIRE_SERVER(postgres);
  testenv::TempDir dir;
  const fs::path original = dir / "original.sql";
  core::write_file_atomic(
      original, chinook("Chinook_PostgreSql.sql", {"DROP DATABASE IF EXISTS chinook;",
                                                   "CREATE DATABASE chinook;", "\\c chinook;"}) +
                    kPostgresExtras);
  expect_loads_match<PgScratch>(
      original, dir.path(),
      [](const PgScratch& db, const fs::path& file) {
        shell(pg_client("psql -X -q -v ON_ERROR_STOP=1", db.name()) + " -f " +
              shell_quote(file.string()) + " > /dev/null");
      },
      [&](const Strings& want, const PgScratch& ours) {
        for (const char* form : {"", "--inserts"}) {
          const fs::path stock_dump = dir / (std::string("pg_dump") + form + ".sql");
          shell(pg_client(std::string("pg_dump --no-owner ") + form, ours.name()) + " > " +
                shell_quote(stock_dump.string()));
          PgScratch from_stock;
          program_restore(from_stock.profile(), from_stock.name(), stock_dump);
          expect_same(want, fingerprint(from_stock.profile(), from_stock.name()),
                      std::string("restore_database of pg_dump ") + form);
        }
      });
}

TEST(ChinookFingerprint, Sqlite) {
  testenv::TempDir dir;
  const fs::path original = dir / "original.sql";
  core::write_file_atomic(original, chinook("Chinook_Sqlite.sql", {}) + kSqliteExtras);
  expect_loads_match<SqliteScratch>(
      original, dir.path(),
      [](const SqliteScratch& db, const fs::path& file) {
        shell("sqlite3 -bail " + shell_quote(db.profile().host) + " < " +
              shell_quote(file.string()));
      },
      [&](const Strings& want, const SqliteScratch& ours) {
        const fs::path stock_dump = dir / "sqlite3.sql";
        shell("sqlite3 " + shell_quote(ours.profile().host) + " .dump > " +
              shell_quote(stock_dump.string()));
        SqliteScratch from_stock;
        program_restore(from_stock.profile(), "main", stock_dump);
        expect_same(want, fingerprint(from_stock.profile(), "main"),
                    "restore_database of sqlite3 .dump");
      });
}

}  // namespace
}  // namespace quorsql::backup
