// The row import against the real servers: MariaDB on the pool and through
// the HTTP tunnel, PostgreSQL and SQLite, each with the same hostile values.
#include "import/row_import.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "catalog/sources.hpp"
#include "connections/pool_registry.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "import/commands.hpp"
#include "import/test_targets.hpp"
#include "support/pg_inheritance_fixture.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::import {
namespace {

using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using Cells = std::vector<catalog::TextCell>;
using namespace std::string_literals;

using testing::make_target;
using testing::Target;

class RowImport : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { t_ = make_target(GetParam()); }
  bool mysql() const { return records::is_mysql_family(t_.profile.db_type); }
  // The import's answer, or its error's text when it throws.
  static std::pair<std::optional<records::ImportRowsResult>, std::string> attempt(
      ImportRowsRequest r) {
    try {
      return {import_rows_run(std::move(r)), ""};
    } catch (const Error& e) {
      return {std::nullopt, e.text()};
    }
  }

  ImportRowsRequest request(const std::string& table, std::vector<std::string> columns,
                            std::vector<ImportRow> rows, const std::string& policy) {
    ImportRowsRequest r;
    r.conn = t_.profile;
    r.database = t_.database;
    r.table = table;
    r.columns = std::move(columns);
    r.rows = std::move(rows);
    r.on_duplicate = policy;
    return r;
  }
  // "id=v" per row ordered by id.
  std::vector<std::string> keyed(const std::string& table = "t") {
    std::vector<std::string> out;
    for (const auto& row : t_.rows("SELECT id, v FROM " + table + " ORDER BY id"))
      out.push_back(catalog::text_at(row, 0) + "=" + catalog::text_at(row, 1));
    return out;
  }
  void keyed_table() {
    t_.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(100))");
    t_.sql("INSERT INTO t (id, v) VALUES (1, 'old')");
  }

  Target t_;
};

TEST_P(RowImport, HostileValuesArriveUnchangedInACreatedTextTable) {
  const std::string long_text(200000, 'x');
  const std::vector<ImportRow> rows{
      {"1", "O'Brien", "it''s"},          {"2", "back\\slash\\", "\\'"},
      {"3", "emoji 😀 čšž", "\"quoted\""}, {"4", "", std::nullopt},
      {"5", long_text + "😀", "? $1 %s"},  {"6", "line\nbreak\ttab", "--"},
  };
  // The quote characters of every engine inside names reach those names.
  auto r = request("odd`\"name", {"id", "a`b", "c\"d"}, rows, "insert");
  r.create_table = true;
  auto result = import_rows_run(r);
  EXPECT_EQ(result.inserted, rows.size());
  EXPECT_EQ(result.skipped, 0u);
  EXPECT_TRUE(result.errors.empty()) << result.errors.front();

  const std::string select = mysql() ? "SELECT `id`, `a``b`, `c\"d` FROM `odd``\"name`"
                                     : "SELECT \"id\", \"a`b\", \"c\"\"d\" FROM \"odd`\"\"name\"";
  auto back = t_.rows(select);
  ASSERT_EQ(back.size(), rows.size());
  for (const auto& got : back) {
    const auto& want = rows.at(std::stoul(catalog::text_at(got, 0)) - 1);
    EXPECT_EQ(got.at(1), want[1]) << catalog::text_at(got, 0);
    EXPECT_EQ(got.at(2), want[2]) << catalog::text_at(got, 0);
  }
}

TEST_P(RowImport, PoliciesOnAnExistingKey) {
  struct Case {
    const char* policy;
    std::uint64_t inserted, skipped;
    std::size_t errors;
    const char* first;
  };
  // MySQL counts a replaced row twice, as the server reports it.
  const Case cases[] = {
      {"insert", 1, 0, 1, "1=old"},
      {"Skip", 1, 0, 1, "1=old"},
      {"skip", 1, 1, 0, "1=old"},
      {"replace", mysql() ? 3u : 2u, 0, 0, "1=new"},
  };
  for (const auto& c : cases) {
    t_.sql("DROP TABLE IF EXISTS t");
    keyed_table();
    auto result =
        import_rows_run(request("t", {"id", "v"}, {{"1", "new"}, {"2", "two"}}, c.policy));
    EXPECT_EQ(result.inserted, c.inserted) << c.policy;
    EXPECT_EQ(result.skipped, c.skipped) << c.policy;
    ASSERT_EQ(result.errors.size(), c.errors) << c.policy;
    if (c.errors) {
      EXPECT_EQ(result.errors[0].rfind("Red 1: ", 0), 0u) << result.errors[0];
    }
    EXPECT_EQ(keyed(), (std::vector<std::string>{c.first, "2=two"})) << c.policy;
  }
}

// "skip" leaves existing keys alone and nothing else: a value the column
// cannot hold is that row's error, never stored cut or zeroed.
TEST_P(RowImport, SkipNeverStoresABadValue) {
  t_.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(3), n INTEGER)");
  auto result = import_rows_run(
      request("t", {"id", "v", "n"}, {{"1", "toolong", "1"}, {"2", "ok", "x"}}, "skip"));
  auto back = t_.rows("SELECT id, v, n FROM t ORDER BY id");
  EXPECT_EQ(result.inserted + result.errors.size(), 2u);
  EXPECT_EQ(result.inserted, back.size());
  for (const auto& row : back) {
    if (catalog::text_at(row, 0) == "1") {
      EXPECT_EQ(row[1], "toolong");
    } else {
      EXPECT_EQ(row[2], "x");
    }
  }
  if (t_.profile.db_type != DbType::sqlite) {
    EXPECT_EQ(result.errors.size(), 2u);
  }
}

TEST_P(RowImport, AFailedRowInsideABatchIsNamedAndTheOthersStay) {
  keyed_table();
  std::vector<ImportRow> rows;
  for (int i = 2; i <= 3000; ++i) rows.push_back({std::to_string(i), "v" + std::to_string(i)});
  rows[1500] = {"1", "clash"};  // row 1501 meets the existing key
  rows[2000] = {"77"};          // too few values
  auto result = import_rows_run(request("t", {"id", "v"}, rows, "insert"));
  EXPECT_EQ(result.inserted, rows.size() - 2);
  ASSERT_EQ(result.errors.size(), 2u);
  EXPECT_EQ(result.errors[0].rfind("Red 1501: ", 0), 0u) << result.errors[0];
  EXPECT_EQ(result.errors[1], "Red 2001: the row has 1 values for 2 columns");
  EXPECT_EQ(keyed().size(), rows.size() - 1);
  EXPECT_EQ(keyed().front(), "1=old");
}

TEST_P(RowImport, StopsAtFiftyFailedRows) {
  keyed_table();
  std::vector<ImportRow> rows(60, ImportRow{"1", "clash"});
  rows.push_back({"9", "never"});
  auto result = import_rows_run(request("t", {"id", "v"}, rows, "insert"));
  ASSERT_EQ(result.errors.size(), 50u);
  EXPECT_EQ(result.errors.back().rfind("Red 50: ", 0), 0u);
  EXPECT_EQ(result.inserted, 0u);
  EXPECT_EQ(result.not_tried, 11u);  // the answer says the rest was never tried
  EXPECT_EQ(keyed(), std::vector<std::string>{"1=old"});
}

TEST_P(RowImport, TableCreation) {
  records::NewColumnDef id;
  id.name = "id";
  id.col_type = mysql() ? "BIGINT" : t_.profile.db_type == DbType::sqlite ? "INTEGER" : "bigserial";
  id.primary_key = true;
  id.auto_increment = true;
  records::NewColumnDef n;
  n.name = "n";
  n.col_type = "INTEGER";
  n.nullable = true;
  const std::vector<records::NewColumnDef> definitions = {id, n};

  // A new table is made only under a name nothing holds: a table or a view
  // of that name refuses the import, with definitions or without, and no
  // row reaches that table or the view's own.
  keyed_table();
  t_.sql("CREATE VIEW tv AS SELECT id, v FROM t");
  const std::string where = t_.profile.db_type == DbType::sqlite     ? "the database file"
                            : t_.profile.db_type == DbType::postgres ? "schema public"
                                                                     : "database " + t_.database;
  for (const char* name : {"t", "tv"})
    for (const bool defined : {false, true}) {
      SCOPED_TRACE(std::string(name) + (defined ? " with definitions" : " as text"));
      auto r = request(name, {"id", "v"}, {{"5", "five"}}, "insert");
      r.create_table = true;
      if (defined) r.new_columns = definitions;
      EXPECT_EQ(attempt(r).second, "Nothing was imported: a table, view or other object named " +
                                       std::string(name) + " is already in " + where +
                                       ", and the import makes a new table. Choose another name, "
                                       "or import into the existing table.");
      EXPECT_EQ(keyed(), (std::vector<std::string>{"1=old"}));
      EXPECT_EQ(t_.rows("SELECT id FROM tv").size(), 1u);
    }

  auto r = request("made", {"n"}, {}, "insert");
  r.create_table = true;
  r.new_columns = definitions;
  r.rows = {{"42"}, {std::nullopt}, {"-7"}};
  auto result = import_rows_run(r);
  EXPECT_EQ(result.inserted, 3u);
  EXPECT_TRUE(result.errors.empty()) << result.errors.front();
  auto back = t_.rows("SELECT n FROM made ORDER BY id");
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0][0], "42");
  EXPECT_EQ(back[1][0], std::nullopt);
  EXPECT_EQ(back[2][0], "-7");

  // No rows: the table alone.
  r.table = "empty_one";
  r.rows.clear();
  auto none = import_rows_run(r);
  EXPECT_EQ(none.inserted + none.skipped + none.errors.size(), 0u);
  EXPECT_TRUE(t_.rows("SELECT n FROM empty_one").empty());
}

// The export writes bytes as "0x" and hex; into a byte column they go back
// as those bytes, and any other text stays as it is.
TEST_P(RowImport, HexValuesBecomeTheirBytesInAByteColumn) {
  const bool pg = t_.profile.db_type == DbType::postgres;
  t_.sql(std::string("CREATE TABLE t (id INTEGER PRIMARY KEY, b ") +
         (pg        ? "bytea"
          : mysql() ? "LONGBLOB"
                    : "BLOB") +
         ", s VARCHAR(20))");
  auto r = request("t", {"id", "b", "s"},
                   {{"1", "0x00ff275c0d0a", "0x41"},
                    {"2", "0x", "0x"},
                    {"3", "0xABcd", std::nullopt},
                    {"4", "0xabc", "x"},
                    {"5", "plain", "y"},
                    {"6", std::nullopt, "z"}},
                   "insert");
  const auto result = import_rows_run(r);
  EXPECT_TRUE(result.errors.empty()) << result.errors.front();
  const std::string hex = std::string("CASE WHEN b IS NULL THEN NULL ELSE ") +
                          (pg ? "encode(b, 'hex')" : "lower(hex(b))") + " END";
  std::vector<std::string> got;
  for (const auto& row : t_.rows("SELECT id, " + hex + ", s FROM t ORDER BY id"))
    got.push_back(catalog::text_at(row, 0) + "=" + (row[1] ? *row[1] : "NULL") + "," +
                  (row[2] ? *row[2] : "NULL"));
  EXPECT_EQ(got, (std::vector<std::string>{"1=00ff275c0d0a,0x41", "2=,0x", "3=abcd,NULL",
                                           "4=3078616263,x", "5=706c61696e,y", "6=NULL,z"}));
}

// Rows that arrive block by block while the import runs are written as they
// come: failed rows are numbered across the blocks, the error cap counts
// them all, and rows that cannot be read to their end fail the import with
// the reading's text, storing nothing where the run is one transaction (a
// tunnel request is a session of its own: there the earlier blocks stay,
// and the text counts them).
TEST_P(RowImport, RowsArrivingInBlocksAreNumberedAcrossThem) {
  keyed_table();
  const auto block = [](int from, int to, int clash) {
    core::TextTable b;
    for (int i = from; i <= to; ++i)
      b.add_row(i == clash ? ImportRow{"1", "clash"}
                           : ImportRow{std::to_string(i), "v" + std::to_string(i)});
    return b;
  };
  const auto run = [&](std::vector<core::TextTable> blocks, const char* fault) {
    auto r = request("t", {"id", "v"}, {}, "insert");
    r.more_rows = std::make_shared<core::TableFeed>();
    std::thread producer([feed = r.more_rows, blocks = std::move(blocks), fault]() mutable {
      for (auto& b : blocks) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        feed->push(std::move(b));
      }
      if (fault)
        feed->fail(fault);
      else
        feed->finish();
    });
    auto answer = attempt(std::move(r));
    producer.join();
    return answer;
  };

  // Rows 2..2001, 2002..4001, 4002..6001 in three blocks; rows 1500 and 4500
  // (numbers 1499 and 4499 of the run) meet the existing key.
  auto [done, none] =
      run({block(2, 2001, 1500), block(2002, 4001, 0), block(4002, 6001, 4500)}, nullptr);
  ASSERT_TRUE(done) << none;
  EXPECT_EQ(done->inserted, 5998u);
  ASSERT_EQ(done->errors.size(), 2u);
  EXPECT_EQ(done->errors[0].rfind("Red 1499: ", 0), 0u) << done->errors[0];
  EXPECT_EQ(done->errors[1].rfind("Red 4499: ", 0), 0u) << done->errors[1];
  EXPECT_EQ(keyed().size(), 5999u);

  t_.sql("DROP TABLE t");
  keyed_table();
  auto [cut, why] = run({block(2, 1001, 0), block(1002, 2001, 0)}, "the rows stopped here");
  EXPECT_FALSE(cut);
  if (GetParam() == "tunnel") {
    EXPECT_EQ(why, "the rows stopped here (2000 rows before it were written)");
    EXPECT_EQ(keyed().size(), 2001u);
  } else {
    EXPECT_EQ(why, "the rows stopped here (no row was stored)");
    EXPECT_EQ(keyed(), std::vector<std::string>{"1=old"});
  }

  // Fifty failed rows over two blocks stop the import; the rest is let go.
  t_.sql("DROP TABLE t");
  keyed_table();
  std::vector<core::TextTable> clashing;
  for (int k = 0; k < 3; ++k)
    clashing.push_back(core::TextTable(std::vector<ImportRow>(30, {"1", "x"})));
  auto [capped, no_error] = run(std::move(clashing), nullptr);
  ASSERT_TRUE(capped) << no_error;
  ASSERT_EQ(capped->errors.size(), 50u);
  EXPECT_EQ(capped->errors.back().rfind("Red 50: ", 0), 0u) << capped->errors.back();
  EXPECT_EQ(capped->not_tried, 40u);  // counted to the end of the request
}

// A block written goes back to its feed, and a reader that reuses blocks
// fills it again with later rows, which are stored as sent: a long import
// allocates its blocks once instead of once per block.
TEST_P(RowImport, WrittenBlocksGoBackToTheirReader) {
  keyed_table();
  constexpr int kBlocks = 8, kRowsPerBlock = 500;
  auto r = request("t", {"id", "v"}, {}, "insert");
  auto feed = std::make_shared<core::TableFeed>();
  feed->reuse_blocks();
  r.more_rows = core::TableFeed::consumer_of(feed);
  int reused = 0;
  std::thread producer([&feed, &reused] {
    for (int b = 0; b < kBlocks; ++b) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      core::TextTable block;
      if (auto spare = feed->spare()) {
        block = std::move(*spare);
        ++reused;
      }
      for (int i = 0; i < kRowsPerBlock; ++i) {
        const int id = 2 + b * kRowsPerBlock + i;
        block.add_row({std::to_string(id), "v" + std::to_string(id)});
      }
      feed->push(std::move(block));
    }
    feed->finish();
  });
  auto [result, error] = attempt(std::move(r));
  producer.join();
  ASSERT_TRUE(result) << error;
  EXPECT_EQ(result->inserted, static_cast<std::uint64_t>(kBlocks * kRowsPerBlock));
  EXPECT_GT(reused, 0) << "no written block came back to be filled again";
  const auto stored = keyed();
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kBlocks * kRowsPerBlock + 1));
  const int last = 1 + kBlocks * kRowsPerBlock;
  EXPECT_EQ(
      std::count(stored.begin(), stored.end(), std::to_string(last) + "=v" + std::to_string(last)),
      1);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "1=old"), 1);
}

// A table the run creates holds every row or is gone: a later row that does
// not fit it, a cancel between blocks, and rows cut short each leave no
// table and say so; a run whose rows all fit keeps it.
TEST_P(RowImport, ATableTheRunMadeHoldsEveryRowOrIsRemoved) {
  struct Case {
    const char* name;
    int clash;          // a row that repeats id 1 (0: none)
    bool cancel;        // cancelled after the first block
    const char* fault;  // the rows stop short with this text
    bool kept;
    const char* answer;  // the start of the error or of the first row error
  };
  const Case cases[] = {
      {"late clash", 1500, false, nullptr, false,
       "No row was stored: a row did not fit the new table"},
      {"cancel", 0, true, nullptr, false,
       "The import was cancelled: no row was stored; the table made_t that the import created was "
       "removed."},
      {"cut short", 0, false, "the rows stopped here", false, "the rows stopped here"},
      {"all fit", 0, false, nullptr, true, ""},
  };
  records::NewColumnDef id;
  id.name = "id";
  id.col_type = "INTEGER";
  id.primary_key = true;
  records::NewColumnDef v;
  v.name = "v";
  v.col_type = "VARCHAR(20)";
  v.nullable = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t_.sql("DROP TABLE IF EXISTS made_t");
    auto r = request("made_t", {"id", "v"}, {}, "insert");
    r.create_table = true;
    r.new_columns = std::vector<records::NewColumnDef>{id, v};
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    r.cancel = cancel;
    r.more_rows = std::make_shared<core::TableFeed>();
    std::thread producer([feed = r.more_rows, c, cancel] {
      for (int from = 1; from <= 2001; from += 1000) {
        core::TextTable b;
        for (int i = from; i < from + 1000; ++i)
          b.add_row(i == c.clash ? ImportRow{"1", "again"} : ImportRow{std::to_string(i), "v"});
        feed->push(std::move(b));
        if (c.cancel && from == 1) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          cancel->store(true);
        }
      }
      if (c.fault)
        feed->fail(c.fault);
      else
        feed->finish();
    });
    auto [done, why] = attempt(std::move(r));
    producer.join();
    const bool there =
        !t_.rows(t_.profile.db_type == DbType::sqlite
                     ? "SELECT 1 FROM sqlite_master WHERE name = 'made_t'"
                 : mysql() ? "SELECT 1 FROM information_schema.TABLES WHERE "
                             "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'made_t'"
                           : "SELECT 1 FROM pg_catalog.pg_tables WHERE "
                             "schemaname = current_schema() AND tablename = 'made_t'")
             .empty();
    EXPECT_EQ(there, c.kept);
    if (c.kept) {
      ASSERT_TRUE(done) << why;
      EXPECT_EQ(done->inserted, 3000u);
      EXPECT_EQ(t_.rows("SELECT id FROM made_t").size(), 3000u);
      continue;
    }
    if (c.clash) {
      ASSERT_TRUE(done) << why;
      EXPECT_EQ(done->inserted, 0u);
      ASSERT_EQ(done->errors.size(), 2u);
      EXPECT_EQ(done->errors[0].rfind(c.answer, 0), 0u) << done->errors[0];
      EXPECT_NE(done->errors[0].find("made_t that the import created was removed"),
                std::string::npos)
          << done->errors[0];
      EXPECT_EQ(done->errors[1].rfind("Red 1500: ", 0), 0u) << done->errors[1];
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(why.rfind(c.answer, 0), 0u) << why;
    EXPECT_NE(why.find("made_t that the import created was removed"), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, RowImport,
                         ::testing::Values("mariadb", "tunnel", "postgres", "sqlite"));

TEST(RowImportPg, ValuesTakeTheirColumnTypes) {
  PgScratch db;
  db.sql("CREATE TABLE typed (id integer PRIMARY KEY, d date, tags integer[], j jsonb)");
  ImportRowsRequest r;
  r.conn = db.profile();
  r.database = db.name();
  r.table = "typed";
  r.columns = {"id", "d", "tags", "j"};
  r.rows = {{"1", "2024-02-29", "{1,2}", "{\"a\": 1}"}, {"2", std::nullopt, "{}", "[]"}};
  r.on_duplicate = "replace";
  EXPECT_EQ(import_rows_run(r).inserted, 2u);
  r.rows = {{"1", "2025-01-01", "{3}", "null"}};
  auto again = import_rows_run(r);
  EXPECT_EQ(again.inserted, 1u);
  EXPECT_TRUE(again.errors.empty()) << again.errors.front();
  auto rows = catalog::pg_rows(db.profile(), db.name(),
                               "SELECT id, d::text, array_length(tags, 1)::text, j::text FROM "
                               "typed ORDER BY id")
                  .rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Cells{"1", "2025-01-01", "1", "null"}));
  EXPECT_EQ(rows[1], (Cells{"2", std::nullopt, std::nullopt, "[]"}));
}

// A table whose INSERT rules send its rows to the tables below it: a plain
// insert counts what the rules stored, on the bulk road and one row at a
// time; skip and replace, which the server refuses there, are refused
// before any row goes.
TEST(RowImportPg, TableWithInsertRulesCountsWhatTheRulesStored) {
  PgScratch db;
  db.sql(test::kPgInheritanceFixture);
  ImportRowsRequest r;
  r.conn = db.profile();
  r.database = db.name();
  r.table = "pay";
  r.columns = {"id", "amount", "at"};
  r.rows = {{"10", "1.00", "2020-01-10"}, {"11", "2.00", "2020-03-01"}};
  const auto stored = import_rows_run(r);
  EXPECT_EQ(stored.inserted, 2u);
  EXPECT_EQ(stored.skipped, 0u);
  r.rows = {{"12", "3.00", "2020-01-11"}, {"13", "x", "2020-01-12"}};
  const auto one_bad = import_rows_run(r);
  EXPECT_EQ(one_bad.inserted, 1u);
  EXPECT_EQ(one_bad.skipped, 0u);
  EXPECT_EQ(one_bad.errors.size(), 1u);
  for (const char* policy : {"skip", "replace"}) {
    r.on_duplicate = policy;
    r.rows = {{"20", "1.00", "2020-01-10"}};
    try {
      import_rows_run(r);
      ADD_FAILURE() << policy << ": no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("rules"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(catalog::pg_rows(db.profile(), db.name(),
                             "SELECT string_agg(tableoid::regclass || ':' || id, ',' ORDER BY id) "
                             "FROM pay WHERE id >= 10")
                .rows,
            (std::vector<Cells>{{"pay_a:10,pay_b:11,pay_a:12"}}));
}

// Sized character and bit columns keep every character and bit, on the bulk
// road (two rows) and one by one, and a longer value is refused, never cut.
TEST(RowImportPg, SizedCharAndBitValuesAreKeptOrRefused) {
  PgScratch db;
  db.sql(
      "CREATE TABLE sized (id integer PRIMARY KEY, code char(2), flags bit(3), v varchar(3), "
      "codes char(2)[])");
  ImportRowsRequest r;
  r.conn = db.profile();
  r.database = db.name();
  r.table = "sized";
  r.columns = {"id", "code", "flags", "v", "codes"};
  r.rows = {{"1", "DE", "101", "abc", "{DE,FR}"}, {"2", "D", "011", "a", "{D}"}};
  auto stored = import_rows_run(r);
  EXPECT_EQ(stored.inserted, 2u);
  EXPECT_TRUE(stored.errors.empty()) << stored.errors.front();
  r.rows = {{"3", "AT", "110", "xyz", "{AT}"}};
  EXPECT_EQ(import_rows_run(r).inserted, 1u);
  r.rows = {{"4", "DEX", "101", "x", "{}"},
            {"5", "DE", "1011", "x", "{}"},
            {"6", "DE", "101", "abcd", "{}"},
            {"7", "DE", "101", "x", "{DEX}"}};
  auto refused = import_rows_run(r);
  EXPECT_EQ(refused.inserted, 0u);
  ASSERT_EQ(refused.errors.size(), 4u);
  EXPECT_NE(refused.errors[0].find("Red 1: "), std::string::npos) << refused.errors[0];
  EXPECT_NE(refused.errors[0].find("too long"), std::string::npos) << refused.errors[0];
  EXPECT_NE(refused.errors[1].find("bit string length 4"), std::string::npos) << refused.errors[1];
  auto rows = catalog::pg_rows(db.profile(), db.name(),
                               "SELECT id::text, code::text, flags::text, v, codes::text FROM "
                               "sized ORDER BY id")
                  .rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Cells{"1", "DE", "101", "abc", "{DE,FR}"}));
  EXPECT_EQ(rows[1], (Cells{"2", "D", "011", "a", "{\"D \"}"}));
  EXPECT_EQ(rows[2], (Cells{"3", "AT", "110", "xyz", "{AT}"}));
}

// A plain insert into a table goes through COPY, any other target through
// INSERT: both store the same rows and answer the same counts and errors.
// The reference database's tables carry a rule, which keeps them on the
// INSERT road; a row trigger logs the road (COPY, else the first word of the
// client's statement) and drops the rows it is told to.
TEST(RowImportPg, CopyAndInsertRoadsStoreAndAnswerAlike) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const char* setup[] = {
      "CREATE TABLE road (q text)",
      "CREATE FUNCTION note() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO road "
      "VALUES (CASE WHEN current_query() ~ '\\mCOPY .* FROM STDIN' THEN 'COPY' ELSE "
      "split_part(ltrim(current_query()), ' ', 1) END); IF NEW.v = 'drop me' THEN RETURN "
      "NULL; END IF; RETURN NEW; END $$",
      "CREATE TABLE t (k integer, n integer CHECK (n >= 0), v text, code char(2), b bytea)",
      "CREATE TABLE ident (id integer GENERATED ALWAYS AS IDENTITY, v text)",
      "CREATE TABLE gen (v text, g text GENERATED ALWAYS AS (upper(v)) STORED)",
      "CREATE VIEW tv AS SELECT k, v FROM t",
      "CREATE TRIGGER note BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION note()",
      "CREATE TRIGGER note BEFORE INSERT ON ident FOR EACH ROW EXECUTE FUNCTION note()",
      "CREATE TRIGGER note BEFORE INSERT ON gen FOR EACH ROW EXECUTE FUNCTION note()",
  };
  PgScratch copy_db, insert_db;
  for (const char* s : setup) {
    copy_db.sql(s);
    insert_db.sql(s);
  }
  for (const char* table : {"t", "ident", "gen"})
    insert_db.sql(fmt::format("CREATE RULE keep AS ON UPDATE TO {} DO ALSO NOTHING", table));

  const std::vector<ImportRow> awkward{
      {"1", "1", "tab\there", "DE", "0x00ff5c09"}, {"2", "2", "cr\r\nlf\n", "A", std::nullopt},
      {"3", "3", "back\\slash\\", "", "0x"},       {"4", "4", "\\N", std::nullopt, "0x5c4e"},
      {"5", std::nullopt, "", "ÖŁ", "0xDEADbeef"}, {"6", "6", std::nullopt, "  ", "\\x41"},
      {"7", "7", "Zürich 😀 \\.", "\\t", "plain"},  {"8", "8", "drop me", "XX", std::nullopt},
  };
  // Rows 7001 and 7002 fail in the middle of the second of three statements.
  std::vector<ImportRow> bad;
  for (int i = 1; i <= 12000; ++i) bad.push_back({std::to_string(i), "1", "v", "ok", std::nullopt});
  bad[7000][1] = "-1";
  bad[7001][3] = "DEF";
  bad[9000][1] = "x";
  struct Case {
    const char* name;
    const char* table;
    std::vector<std::string> columns;
    std::vector<ImportRow> rows;
    const char* select;
    const char* road;  // what the COPY database's trigger saw
  };
  const char* all_t = "SELECT k, n, v, code, b::text FROM t ORDER BY k";
  // A row refused whole, or before any trigger runs, leaves no road.
  const Case cases[] = {
      {"awkward values", "t", {"k", "n", "v", "code", "b"}, awkward, all_t, "COPY"},
      {"bad rows in a batch", "t", {"k", "n", "v", "code", "b"}, bad, all_t, "COPY,INSERT"},
      {"a view", "tv", {"k", "v"}, {{"1", "a"}, {"2", "drop me"}, {"3", "c"}}, all_t, "INSERT"},
      {"a NUL byte",
       "t",
       {"k", "v"},
       {{"1", "a"}, {"2", "nul \0 inside"s}, {"3", "c"}},
       all_t,
       "INSERT"},
      {"an identity column given",
       "ident",
       {"id", "v"},
       {{"1", "a"}, {"2", "b"}},
       "SELECT id, v FROM ident ORDER BY id",
       ""},
      {"beside a generated column",
       "gen",
       {"v"},
       {{"a"}, {"drop me"}, {"b"}},
       "SELECT v, g FROM gen ORDER BY v",
       "COPY"},
      {"a generated column given",
       "gen",
       {"v", "g"},
       {{"a", "A"}, {"b", "B"}},
       "SELECT v, g FROM gen ORDER BY v",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records::ImportRowsResult answer[2];
    std::vector<Cells> stored[2];
    std::optional<std::string> road[2];
    PgScratch* dbs[2] = {&copy_db, &insert_db};
    for (int k = 0; k < 2; ++k) {
      dbs[k]->sql("TRUNCATE road, t, ident, gen");
      ImportRowsRequest r;
      r.conn = dbs[k]->profile();
      r.database = dbs[k]->name();
      r.table = c.table;
      r.columns = c.columns;
      r.rows = c.rows;
      r.on_duplicate = "insert";
      answer[k] = import_rows_run(std::move(r));
      stored[k] = catalog::pg_rows(dbs[k]->profile(), dbs[k]->name(), c.select).rows;
      road[k] = catalog::text_at(
          catalog::pg_rows(dbs[k]->profile(), dbs[k]->name(),
                           "SELECT string_agg(DISTINCT q, ',' ORDER BY q) FROM road")
              .rows.at(0),
          0);
    }
    EXPECT_EQ(road[0], c.road);
    EXPECT_EQ(road[1], *c.road ? "INSERT" : "");
    EXPECT_EQ(answer[0], answer[1]);
    EXPECT_EQ(stored[0], stored[1]);
    EXPECT_EQ(answer[0].inserted, stored[0].size());
    if (c.rows.size() == bad.size()) {
      EXPECT_EQ(answer[0].inserted, bad.size() - 3);
      ASSERT_EQ(answer[0].errors.size(), 3u);
      EXPECT_EQ(answer[0].errors[0].rfind("Red 7001: ", 0), 0u) << answer[0].errors[0];
      EXPECT_NE(answer[0].errors[0].find("t_n_check"), std::string::npos) << answer[0].errors[0];
      EXPECT_EQ(answer[0].errors[1].rfind("Red 7002: ", 0), 0u) << answer[0].errors[1];
      EXPECT_NE(answer[0].errors[1].find("too long"), std::string::npos) << answer[0].errors[1];
      EXPECT_EQ(answer[0].errors[2].rfind("Red 9001: ", 0), 0u) << answer[0].errors[2];
    }
  }
}

// Typed columns take COPY's binary form, written here from each value's
// text; whatever the server's text input reads differently (other
// spellings) makes the block and the rest go as text. Either way each
// value is stored as the server's own text input stores it (the INSERT
// road's, through a rule) and bad values fail their rows alike. A row
// trigger logs the road ("binary", "COPY" or "INSERT").
TEST(RowImportPg, TypedValuesStoreAsTheirTextWouldInEitherCopyForm) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const char* setup[] = {
      "CREATE TABLE road (q text)",
      "CREATE FUNCTION note() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO road "
      "VALUES (CASE WHEN current_query() ~ 'FORMAT binary' THEN 'binary' WHEN current_query() "
      "~ '\\mCOPY ' THEN 'COPY' ELSE split_part(ltrim(current_query()), ' ', 1) END); RETURN "
      "NEW; END $$",
      "CREATE TABLE typed (id integer, s smallint, b bigint, n numeric, m numeric(10,2), d date, "
      "vc varchar(5), c char(3), t text, f double precision, ts timestamp(3))",
      "CREATE TRIGGER note BEFORE INSERT ON typed FOR EACH ROW EXECUTE FUNCTION note()",
  };
  PgScratch copy_db, insert_db;
  for (const char* s : setup) {
    copy_db.sql(s);
    insert_db.sql(s);
  }
  insert_db.sql("CREATE RULE keep AS ON UPDATE TO typed DO ALSO NOTHING");

  using Block = std::vector<ImportRow>;
  const std::optional<std::string> null;
  // Every value in the spelling written in binary.
  const Block exact{
      {"1", "0", "0", "0", "0", "2000-01-01", "", "", "", "0", "2000-01-01 00:00:00"},
      {"2", "-32768", "-999999999999999999", "-0.001", "1.005", "1999-12-31", "abcde", "ab", "x",
       "-1.5e300", "1999-12-31 23:59:59.999999"},
      {"3", "32767", "999999999999999999", "12345678901234567890.123456789", "-12345678.99",
       "0001-01-01", "ÖŁ😀", "é", "tab\there\nand \\ back", "0.1", "0001-01-01 00:00:00.5"},
      {"4", "007", "-0", "0.00001", "0.5", "9999-12-31", "a", "abc", "😀", "-0",
       "9999-12-31 23:59:59"},
      {"5", "10", "1", "100000000", "99999999.994", "2024-02-29", "  ", "  ", "O'Brien",
       "1.7976931348623157e308", "2024-02-29 12:34:56.0005"},
      {"6", null, null, null, null, null, null, null, null, null, null},
      {"7", "-1", "42", "-0", "-0.00", "1900-03-01", "z", "z", "\\N", "2.2250738585072014e-308",
       "1900-03-01 00:00:00.000001"},
      {"8", "00", "0010", "000123.4500", "0.995", "2000-02-29", "12345", "1", "-", "1E+5",
       "2000-02-29 00:00:00"},
      {"9", "1", "2", "0.00000000000000000001", "10.1", "2100-12-31", "", "", " lead",
       "123456789012345678901234567890", "2100-12-31 23:59:59.9995"},
  };
  // Spellings the server's text input reads and this does not write.
  const Block other{
      {"10", "+5", " 7", "1e3", "5.", "2024-1-5", "x", "y", "z", "NaN", "2024-01-05T10:00:00"},
      {"11", "1", "2", "NaN", ".5", "Jan 5 2024", "x", "y", "z", "Infinity", "2024-01-05 10:00"},
      {"12", "1", "2", "-Infinity", "3", "20240105", "x", "y", "z", ".5", "epoch"},
  };
  // In the binary spelling, refused by the column: the rows fail alone.
  const Block bad{
      {"20", "1", "1", "1", "123456789.5", "2024-01-01", "a", "b", "c", "1", "2024-01-01 00:00:00"},
      {"21", "1", "1", "1", "1", "2024-01-01", "abcdef", "b", "c", "1", "2024-01-01 00:00:00"},
      {"22", "1", "1", "1", "1", "2024-01-01", "a", "abcd", "c", "1", "2024-01-01 00:00:00"},
      {"23", "1", "1", "1", "1", "2024-01-01", "a", "b", "c", "1", "2024-01-01 00:00:00"},
  };
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    const char* road;
  };
  const Case cases[] = {
      {"exact spellings", {exact}, "binary"},
      {"other spellings", {other}, "COPY"},
      {"binary, then text from the block with another spelling",
       {exact, other, exact},
       "COPY,binary"},
      {"bad values", {bad}, "INSERT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records::ImportRowsResult answer[2];
    std::vector<Cells> stored[2];
    std::optional<std::string> road[2];
    PgScratch* dbs[2] = {&copy_db, &insert_db};
    for (int k = 0; k < 2; ++k) {
      dbs[k]->sql("TRUNCATE road, typed");
      ImportRowsRequest r;
      r.conn = dbs[k]->profile();
      r.database = dbs[k]->name();
      r.table = "typed";
      r.columns = {"id", "s", "b", "n", "m", "d", "vc", "c", "t", "f", "ts"};
      r.on_duplicate = "insert";
      r.rows = c.blocks.front();
      std::thread producer;
      if (c.blocks.size() > 1) {
        r.more_rows = std::make_shared<core::TableFeed>();
        producer = std::thread([feed = r.more_rows, &c] {
          for (std::size_t b = 1; b < c.blocks.size(); ++b)
            feed->push(core::TextTable(c.blocks[b]));
          feed->finish();
        });
      }
      answer[k] = import_rows_run(std::move(r));
      if (producer.joinable()) producer.join();
      stored[k] =
          catalog::pg_rows(dbs[k]->profile(), dbs[k]->name(),
                           "SELECT id, s, b, n, m, d, vc, c, t, f, ts FROM typed ORDER BY id, n")
              .rows;
      road[k] = catalog::text_at(
          catalog::pg_rows(dbs[k]->profile(), dbs[k]->name(),
                           "SELECT string_agg(DISTINCT q, ',' ORDER BY q) FROM road")
              .rows.at(0),
          0);
    }
    EXPECT_EQ(road[0], c.road);
    EXPECT_EQ(road[1], "INSERT");
    EXPECT_EQ(answer[0], answer[1]);
    EXPECT_EQ(stored[0], stored[1]);
    std::size_t rows = 0;
    for (const auto& b : c.blocks) rows += b.size();
    const std::size_t failed = c.road == std::string("INSERT") ? 3 : 0;
    EXPECT_EQ(answer[0].errors.size(), failed);
    EXPECT_EQ(answer[0].inserted, rows - failed);
    EXPECT_EQ(stored[0].size(), rows - failed);
  }
}

// Whatever stops the work of the import's transaction, an allocation
// failure too, it is rolled back before the connection can serve anyone
// else.
TEST(RowImportPg, AnyFailureInATransactionRollsItBack) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql("CREATE TABLE t (id integer)");
  auto session = connections::Session::open(db.profile(), db.name());
  EXPECT_THROW(session->transaction([&] {
    session->execute("INSERT INTO t VALUES (1)");
    throw std::bad_alloc();
  }),
               std::bad_alloc);
  EXPECT_FALSE(session->in_transaction());
  EXPECT_EQ(session->pg().query_value("SELECT pg_current_xact_id_if_assigned()::text"),
            std::nullopt);
  EXPECT_EQ(session->pg().query_value("SELECT count(*)::text FROM t"), "0");
}

// Two imports make one new table at once, one from definitions and one
// as text. A DROP SCHEMA left open by the test holds both at their CREATE
// until both wait there, after every look either may have taken at the
// catalog; then it is rolled back. One makes the table and keeps its rows,
// the other is refused and removes nothing.
TEST(RowImportPg, TwoImportsMakingOneTableAtOnceLoseNoRows) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  engines::postgres::ConnectOptions o = test::pg_server_options();
  o.database = db.name();
  auto holder = engines::postgres::Connection::connect(o);
  auto watcher = engines::postgres::Connection::connect(o);
  holder->execute("BEGIN; DROP SCHEMA public");
  records::NewColumnDef v;
  v.name = "v";
  v.col_type = "text";
  v.nullable = true;
  const auto request = [&](std::vector<ImportRow> rows, bool defined) {
    ImportRowsRequest r;
    r.conn = db.profile();
    r.database = db.name();
    r.table = "made";
    r.columns = {"v"};
    r.rows = std::move(rows);
    r.on_duplicate = "insert";
    r.create_table = true;
    if (defined) r.new_columns = std::vector<records::NewColumnDef>{v};
    return r;
  };
  struct Outcome {
    std::optional<records::ImportRowsResult> done;
    std::string why;
  };
  Outcome a, b;
  std::atomic<int> ended{0};
  const auto run = [&ended](ImportRowsRequest r, Outcome& out) {
    try {
      out.done = import_rows_run(std::move(r));
    } catch (const Error& e) {
      out.why = e.text();
    }
    ++ended;
  };
  std::thread first(run, request({{"a1"}, {"a2"}}, true), std::ref(a));
  std::thread second(run, request({{"b1"}, {"b2"}}, false), std::ref(b));
  // Both wait for the schema; a run that ended instead stops the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ended == 0 && std::chrono::steady_clock::now() < deadline &&
         watcher->query_value("SELECT count(*)::text FROM pg_locks WHERE NOT granted AND "
                              "classid = 'pg_namespace'::regclass") != "2")
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ended, 0) << "a run ended before the schema was free";
  holder->execute("ROLLBACK");
  first.join();
  second.join();
  ASSERT_NE(a.done.has_value(), b.done.has_value()) << a.why << " / " << b.why;
  const Outcome& won = a.done ? a : b;
  const Outcome& lost = a.done ? b : a;
  EXPECT_EQ(won.done->inserted, 2u);
  EXPECT_TRUE(won.done->errors.empty());
  EXPECT_EQ(lost.why,
            "Nothing was imported: a table, view or other object named made is already in schema "
            "public, and the import makes a new table. Choose another name, or import into the "
            "existing table.");
  EXPECT_EQ(watcher->query_value("SELECT string_agg(v, ',' ORDER BY v) FROM made"),
            a.done ? "a1,a2" : "b1,b2");
}

// "skip" on the MySQL family leaves a row whose key exists untouched: no
// UPDATE trigger runs for it and it counts as skipped, while a value the
// column cannot hold still fails its own row with the server's text.
TEST(RowImportMysql, SkipRunsNoUpdateTrigger) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(5))");
  db.sql("CREATE TABLE runs (n INTEGER)");
  db.sql("INSERT INTO runs VALUES (0)");
  db.sql("INSERT INTO t VALUES (1, 'old'), (5, 'five')");
  db.sql(
      "CREATE TRIGGER t_upd BEFORE UPDATE ON t FOR EACH ROW BEGIN SET NEW.v = 'trig'; "
      "UPDATE runs SET n = n + 1; END");
  ImportRowsRequest r;
  r.conn = db.profile();
  r.database = db.name();
  r.table = "t";
  r.columns = {"id", "v"};
  r.on_duplicate = "skip";
  std::vector<ImportRow> cells;
  for (int i = 1; i <= 40; ++i) cells.push_back({std::to_string(i), "n" + std::to_string(i)});
  cells[20][1] = "too long";  // row 21
  r.rows = cells;
  auto result = import_rows_run(r);
  EXPECT_EQ(result.inserted, 37u);
  EXPECT_EQ(result.skipped, 2u);
  EXPECT_EQ(result.errors,
            std::vector<std::string>{"Red 21: error returned from database: 1406 (22001): Data "
                                     "too long for column 'v' at row 1"});
  auto rows = [&](const std::string& sql) {
    return catalog::mysql_rows(db.profile(), db.name(), sql).rows;
  };
  EXPECT_EQ(rows("SELECT n FROM runs")[0][0], "0");
  EXPECT_EQ(rows("SELECT v FROM t WHERE id IN (1, 5) ORDER BY id"),
            (std::vector<Cells>{{"old"}, {"five"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM t")[0][0], "39");
}

// A server that takes smaller packets than a block of rows: the rows still
// go together, each statement within the server's limit, and all arrive.
TEST(RowImportMysql, StatementsStayWithinTheServersPacketLimit) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(400)) ENGINE=InnoDB");
  // Read on a pool of its own: the import's connection is made after the
  // change, which a connection takes as it connects.
  records::Connection admin = db.profile();
  admin.id += "-admin";
  const std::string before =
      catalog::mysql_rows(admin, db.name(), "SELECT @@GLOBAL.max_allowed_packet")
          .rows[0][0]
          .value_or("");
  connections::close_pools(admin, db.name());
  ASSERT_FALSE(before.empty());
  db.sql("SET GLOBAL max_allowed_packet = 1048576");
  struct PutBack {
    MysqlScratch& db;
    std::string value;
    ~PutBack() { db.sql("SET GLOBAL max_allowed_packet = " + value); }
  } put_back{db, before};
  ImportRowsRequest r;
  r.conn = db.profile();
  r.database = db.name();
  r.table = "t";
  r.columns = {"id", "v"};
  r.on_duplicate = "insert";
  std::vector<ImportRow> cells;
  for (int i = 1; i <= 5000; ++i)
    cells.push_back({std::to_string(i), std::string(300, 'a' + i % 26)});
  r.rows = cells;
  const auto result = import_rows_run(r);
  EXPECT_EQ(result.inserted, 5000u);
  EXPECT_TRUE(result.errors.empty()) << result.errors.front();
  EXPECT_EQ(catalog::mysql_rows(db.profile(), db.name(),
                                "SELECT COUNT(*), SUM(LENGTH(v)), SUM(id) FROM t")
                .rows[0],
            (Cells{"5000", "1500000", "12502500"}));
}

// More rows than one bulk execute takes go as several in one transaction,
// each one's request built while the server runs the one before: every
// value of every type reaches its own row, whichever execute carried it.
TEST(RowImportMysql, ValuesOfEveryTypeArriveWhicheverBulkExecuteCarriesThem) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  // No key: a row sent twice or not at all shows in what is stored.
  db.sql(
      "CREATE TABLE t (id INTEGER, n BIGINT, d DECIMAL(14,3), day DATE, "
      "at DATETIME(6), u VARCHAR(40), txt LONGTEXT, b LONGBLOB) CHARACTER SET utf8mb4");
  const std::vector<std::string> places = {"Zürich", "Łódź", "東京", "O'Brien \"\\", "😀 ok"};
  constexpr int kRows = 10000;  // 1024 + 4096 + 4096 + 784
  std::vector<ImportRow> cells;
  std::vector<std::string> expected;
  const auto shown = [](const ImportCell& c) { return c ? *c : "NULL"; };
  for (int i = 1; i <= kRows; ++i) {
    ImportRow row;
    row.push_back(std::to_string(i));
    row.push_back(i % 7 == 0 ? ImportCell{}
                             : std::to_string(i * 2654435761LL % 10000000000LL - 5000000000LL));
    row.push_back(fmt::format("{}.{:03d}", i - 5000, i % 1000));
    row.push_back(fmt::format("{:04d}-{:02d}-{:02d}", 1900 + i % 200, i % 12 + 1, i % 28 + 1));
    row.push_back(fmt::format("2024-01-{:02d} {:02d}:{:02d}:{:02d}.{:06d}", i % 28 + 1, i % 24,
                              i % 60, i * 7 % 60, i * 37 % 1000000));
    row.push_back(i % 11 == 0 ? ImportCell{} : places[i % places.size()] + std::to_string(i));
    row.push_back(i % 2500 == 1 ? std::string(200000 + i, 'a' + i % 26)
                                : fmt::format("line {}\n\ttab\\ {}", i, places[i % 3]));
    const std::string bytes = fmt::format("{:08x}00ff5c27", i);
    row.push_back(i % 5 == 0 ? ImportCell{} : "0x" + bytes);
    std::string want;
    for (std::size_t c = 0; c + 1 < row.size(); ++c) want += shown(row[c]) + "|";
    want += i % 5 == 0 ? "NULL" : bytes;
    expected.push_back(std::move(want));
    cells.push_back(std::move(row));
  }
  ImportRowsRequest r;
  r.conn = db.profile();
  r.database = db.name();
  r.table = "t";
  r.columns = {"id", "n", "d", "day", "at", "u", "txt", "b"};
  r.on_duplicate = "insert";
  r.rows = cells;
  const auto result = import_rows_run(r);
  EXPECT_EQ(result.inserted, static_cast<std::uint64_t>(kRows));
  EXPECT_TRUE(result.errors.empty()) << result.errors.front();
  const auto back = catalog::mysql_rows(db.profile(), db.name(),
                                        "SELECT id, n, d, day, at, u, txt, LOWER(HEX(b)) FROM t "
                                        "ORDER BY id")
                        .rows;
  ASSERT_EQ(back.size(), expected.size());
  for (std::size_t k = 0; k < back.size(); ++k) {
    std::string got;
    for (std::size_t c = 0; c < back[k].size(); ++c)
      got += (c ? "|" : "") + (back[k][c] ? *back[k][c] : std::string("NULL"));
    ASSERT_EQ(got, expected[k]) << "row " << k + 1;
  }
}

// A row that fails in a later bulk execute of a transaction undoes the
// transaction; the rows go again and only the failing one is left out
// (named, or skipped as a duplicate), whichever execute it was in.
TEST(RowImportMysql, AFailureInALaterBulkExecuteLeavesOutOnlyItsRow) {
  QUORSQL_REQUIRE_SERVER(mysql);
  struct Case {
    const char* policy;
    std::vector<int> clashing;  // rows that meet the existing key
    int too_long;               // a row whose value does not fit, or 0
    std::uint64_t inserted, skipped;
    std::vector<std::string> errors;  // their starts
  };
  const std::vector<Case> cases = {
      {"insert", {9000}, 0, 9999, 0, {"Red 9000: error returned from database: 1062"}},
      {"insert", {}, 6000, 9999, 0, {"Red 6000: error returned from database: 1406"}},
      {"skip", {100, 5000, 9000}, 0, 9997, 3, {}},
      {"skip", {5000}, 9500, 9998, 1, {"Red 9500: error returned from database: 1406"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        fmt::format("{} clashing {} too long {}", c.policy, c.clashing.size(), c.too_long));
    MysqlScratch db;
    db.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(10)) ENGINE=InnoDB");
    db.sql("INSERT INTO t VALUES (1, 'old')");
    std::vector<ImportRow> cells;
    std::uint64_t sum = 1;
    for (int i = 1; i <= 10000; ++i) {
      const bool clash = std::count(c.clashing.begin(), c.clashing.end(), i) > 0;
      const int id = clash ? 1 : i + 1;
      cells.push_back(
          {std::to_string(id), i == c.too_long ? "far too long" : "v" + std::to_string(i)});
      if (!clash && i != c.too_long) sum += id;
    }
    ImportRowsRequest r;
    r.conn = db.profile();
    r.database = db.name();
    r.table = "t";
    r.columns = {"id", "v"};
    r.on_duplicate = c.policy;
    r.rows = cells;
    const auto result = import_rows_run(r);
    EXPECT_EQ(result.inserted, c.inserted);
    EXPECT_EQ(result.skipped, c.skipped);
    ASSERT_EQ(result.errors.size(), c.errors.size());
    for (std::size_t k = 0; k < c.errors.size(); ++k)
      EXPECT_EQ(result.errors[k].rfind(c.errors[k], 0), 0u) << result.errors[k];
    EXPECT_EQ(catalog::mysql_rows(db.profile(), db.name(),
                                  "SELECT COUNT(*), SUM(id), (SELECT v FROM t WHERE id = 1), "
                                  "SUM(v = CONCAT('v', id - 1)) FROM t")
                  .rows[0],
              (Cells{std::to_string(c.inserted + 1), std::to_string(sum), "old",
                     std::to_string(c.inserted)}));
  }
}

// "skip" through the tunnel runs each statement once, as the pool road
// does: the same auto-increment ids are taken, and a trigger that writes to
// a table that cannot roll back (MyISAM) fires once per row stored.
TEST(RowImportMysql, SkipRunsEachStatementOnceOnBothRoads) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  std::map<std::string, std::vector<Cells>> ids, fired;
  for (const std::string road : {"mariadb", "tunnel"}) {
    MysqlScratch db;
    db.sql(
        "CREATE TABLE t (id INTEGER AUTO_INCREMENT PRIMARY KEY, k VARCHAR(5) UNIQUE) "
        "ENGINE=InnoDB");
    db.sql("CREATE TABLE fired (k VARCHAR(5)) ENGINE=MyISAM");
    db.sql("CREATE TRIGGER t_ins AFTER INSERT ON t FOR EACH ROW INSERT INTO fired VALUES (NEW.k)");
    db.sql("INSERT INTO t (k) VALUES ('a')");
    ImportRowsRequest r;
    r.conn = road == "tunnel" ? db.tunnel_profile() : db.profile();
    r.database = db.name();
    r.table = "t";
    r.columns = {"k"};
    r.on_duplicate = "skip";
    r.rows = std::vector<ImportRow>{{"a"}, {"b"}, {"c"}};
    const records::ImportRowsResult result = import_rows_run(r);
    EXPECT_EQ(result.inserted, 2u) << road;
    EXPECT_EQ(result.skipped, 1u) << road;
    EXPECT_TRUE(result.errors.empty()) << road;
    auto rows = [&](const std::string& sql) {
      return catalog::mysql_rows(db.profile(), db.name(), sql).rows;
    };
    ids[road] = rows("SELECT id, k FROM t ORDER BY id");
    fired[road] = rows("SELECT k FROM fired ORDER BY k");
  }
  EXPECT_EQ(fired["mariadb"], (std::vector<Cells>{{"a"}, {"b"}, {"c"}}));
  EXPECT_EQ(ids["tunnel"], ids["mariadb"]);
  EXPECT_EQ(fired["tunnel"], fired["mariadb"]);
}

TEST(RowImportCommand, SqlServerAndNothingToDo) {
  records::Connection mssql;
  mssql.db_type = DbType::mssql;
  mssql.host = "127.0.0.1";
  mssql.port = 1;  // never reached
  ImportRowsRequest r;
  r.conn = mssql;
  r.table = "t";
  auto none = import_rows_run(r);
  EXPECT_EQ(none.inserted + none.skipped + none.errors.size(), 0u);
  r.rows = {{"1"}};
  try {
    import_rows_run(r);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()), "MSSQL not yet implemented");
  }
}

}  // namespace
}  // namespace quorsql::import
