// What arrives is what the source holds, on every road a table takes out of
// the program: a dump and the SQL exports loaded by the stock client, the
// program's restore of a dump, the transfer, the table copy, the row import
// and the create-table statement. One table of cases, each a small fixture
// on the real servers, each road it applies to; the values (read as the
// driver gives them), keys and constraints that arrive are compared with
// the source's one by one. A transfer may change only what its plan names
// before the run, and each change it names must happen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include <fmt/core.h>

#include "backup/database_dump.hpp"
#include "backup/sample_dump.hpp"
#include "catalog/columns.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/indexes.hpp"
#include "connections/pool_registry.hpp"
#include "connections/session.hpp"
#include "core/codec.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "export/export_commands.hpp"
#include "import/row_import.hpp"
#include "restore/run.hpp"
#include "schema/copies.hpp"
#include "schema/creates.hpp"
#include "scripting/script_runner.hpp"
#include "scripting/sql_export.hpp"
#include "support/scratch_db.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/index_statements.hpp"
#include "transfer/plan.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

namespace fs = std::filesystem;
using records::Connection;
using records::DbType;
using scripting::testing::run_command;
using scripting::testing::shell_quote;
using Lines = std::vector<std::string>;

// ---- places and what they hold ----

// A table's home: a profile and its database ("" for SQLite).
struct Place {
  Connection conn;
  std::string db;
};

// A scratch database of any engine, made for one road.
class Scratch {
 public:
  explicit Scratch(DbType engine) {
    switch (engine) {
      case DbType::postgres:
        pg_.emplace();
        place_ = {pg_->profile(), pg_->name()};
        break;
      case DbType::sqlite:
        lite_.emplace();
        place_ = {lite_->profile(), ""};
        break;
      default:
        my_.emplace();
        place_ = {my_->profile(), my_->name()};
    }
  }
  const Place& place() const { return place_; }
  // The same database through the HTTP tunnel (the MySQL family only).
  Place tunnel() const { return my_ ? Place{my_->tunnel_profile(), my_->name()} : place_; }
  void sql(const std::string& statement) {
    if (my_) return my_->sql(statement);
    if (pg_) return pg_->sql(statement);
    lite_->sql(statement);
  }

 private:
  std::optional<test::MysqlScratch> my_;
  std::optional<test::PgScratch> pg_;
  std::optional<test::SqliteScratch> lite_;
  Place place_;
};

std::string joined_row(const std::vector<std::string>& cells) { return core::join(cells, " | "); }

// Each row of `sql` as the driver gives its cells: SQLite by storage class
// (a double as the shortest text that reads back to its bits), the servers
// as their text. NULL as "NULL".
Lines values(const Place& p, const std::string& sql) {
  Lines out;
  if (p.conn.db_type == DbType::sqlite) {
    auto db = engines::sqlite::Database::open(p.conn.host, engines::sqlite::OpenMode::read_only);
    auto st = db->prepare(sql);
    while (st.step()) {
      std::vector<std::string> cells;
      for (int i = 0; i < st.column_count(); ++i) switch (st.storage_class(i)) {
          case SQLITE_NULL:
            cells.push_back("NULL");
            break;
          case SQLITE_INTEGER:
            cells.push_back(std::to_string(st.int64(i)));
            break;
          case SQLITE_FLOAT:
            cells.push_back(fmt::format("{}", st.real(i)));
            break;
          case SQLITE_BLOB:
            cells.push_back("x" + core::hex_encode_upper(st.blob(i)));
            break;
          default:
            cells.emplace_back(st.text(i));
        }
      out.push_back(joined_row(cells));
    }
    return out;
  }
  const auto rows = connections::Session::open(p.conn, p.db)->rows(sql);
  for (const auto& r : rows.rows) {
    std::vector<std::string> cells;
    for (const auto& c : r) cells.push_back(c ? *c : "NULL");
    out.push_back(joined_row(cells));
  }
  return out;
}

// The table's keys as the program's catalog reads them on any engine: its
// primary key, its unique indexes and, with `all_indexes`, the others.
Lines keys(const Place& p, const std::string& table, bool all_indexes) {
  Lines out;
  std::vector<std::string> key;
  for (const auto& c : catalog::table_columns(p.conn, p.db, table))
    if (c.primary_key) key.push_back(c.name);
  out.push_back(table + " key (" + core::join(key, ", ") + ")");
  for (const auto& index : catalog::list_indexes(p.conn, p.db, table)) {
    if (is_primary_key_index(index) || index.columns == key) continue;
    if (index.unique || all_indexes)
      out.push_back(fmt::format("{} {} ({})", table, index.unique ? "unique" : "index",
                                core::join(index.columns, ", ")));
  }
  return out;
}

Lines foreign_keys(const Place& p) {
  Lines out;
  for (const auto& k : group_foreign_keys(catalog::get_foreign_keys(p.conn, p.db)))
    out.push_back(fmt::format("{} ({}) references {} ({})", k.table, core::join(k.columns, ", "),
                              k.referenced_table, core::join(k.referenced_columns, ", ")));
  return out;
}

struct Undone {};

// Whether each statement is stored or refused, every one undone after.
Lines probes(const Place& p, const Lines& statements) {
  Lines out;
  const auto session = connections::Session::open(p.conn, p.db);
  for (const auto& sql : statements) {
    std::string outcome = "stored";
    try {
      session->transaction([&] {
        session->execute(sql);
        throw Undone{};
      });
    } catch (const Undone&) {
    } catch (const Error&) {
      outcome = "refused";
    }
    out.push_back(sql + ": " + outcome);
  }
  return out;
}

// The cells at `columns` of each line, read as doubles, written as their
// bits: a text form may differ where the value does not.
Lines as_bits(const Lines& lines, const std::vector<size_t>& columns) {
  Lines out;
  for (const auto& line : lines) {
    std::vector<std::string> cells;
    for (size_t at = 0, next; at <= line.size(); at = next + 3) {
      next = std::min(line.find(" | ", at), line.size());
      cells.push_back(line.substr(at, next - at));
    }
    for (size_t c : columns)
      if (c < cells.size()) cells[c] = fmt::format("{:a}", std::strtod(cells[c].c_str(), nullptr));
    out.push_back(joined_row(cells));
  }
  return out;
}

// ---- the roads ----

enum class Road {
  stock_dump,         // dump_database, loaded by the stock client
  stock_export,       // export_tables_sql, loaded by the stock client
  stock_view_export,  // the table view's SQL export, loaded by the stock client
  stock_sample,       // a sample dump, loaded by the stock client
  restore,            // dump_database, loaded by restore_database
  transfer,           // transfer_tables into a new database
  copy,               // copy_table_to_db into another database of the server
  import,             // import_rows of the source's rows into the trip's tables
  create,             // create_table from the trip's column definitions
};

const char* road_name(Road r) {
  switch (r) {
    case Road::stock_dump:
      return "dump, stock client";
    case Road::stock_export:
      return "SQL export, stock client";
    case Road::stock_view_export:
      return "view SQL export, stock client";
    case Road::stock_sample:
      return "sample dump, stock client";
    case Road::restore:
      return "dump, restore_database";
    case Road::transfer:
      return "transfer";
    case Road::copy:
      return "copy_table_to_db";
    case Road::import:
      return "import_rows";
    case Road::create:
      return "create_table";
  }
  return "?";
}

// A fact the trip may change, with the plan note that names it.
struct Change {
  std::string note;
  std::string want, got;  // the source's line and the destination's
};

struct Trip {
  Road road;
  DbType to;
  bool tunnel = false;  // the MySQL-family ends go through the HTTP tunnel
  // The destination's tables for an import, or the column type of a
  // create_table.
  Lines ddl = {};
  bool counters_after_rows = false;  // a transfer with restore_auto_increment
  // Notes the plan must hold, each with the facts it lets differ.
  std::vector<Change> told = {};
};

struct Case {
  const char* name;
  DbType source;
  Lines fixture;
  Lines tables;
  // What must arrive, read on any engine.
  std::function<Lines(const Place&)> facts;
  std::vector<Trip> trips;
};

std::string mariadb_client(const std::string& database) {
  const auto& s = testenv::mysql_server();
  return "MYSQL_PWD=" + shell_quote(s.password) + " mariadb --batch -h " + s.host + " -P " +
         std::to_string(s.port) + " -u " + shell_quote(s.user) + " " + shell_quote(database);
}

// Loads `file` with the engine's stock client, as a user would.
void stock_load(const Place& to, const fs::path& file) {
  std::string command;
  switch (to.conn.db_type) {
    case DbType::sqlite:
      command = "sqlite3 -bail " + shell_quote(to.conn.host) + " < " + shell_quote(file.string());
      break;
    case DbType::postgres: {
      const auto& s = testenv::postgres_server();
      command = "PGPASSWORD=" + shell_quote(s.password) + " psql -X -q -v ON_ERROR_STOP=1 -h " +
                s.host + " -p " + std::to_string(s.port) + " -U " + shell_quote(s.user) + " " +
                shell_quote(to.db) + " -f " + shell_quote(file.string());
      break;
    }
    default:
      command = mariadb_client(to.db) + " < " + shell_quote(file.string());
  }
  const auto run = run_command(command);
  if (run.status != 0)
    throw Error("the stock client refused the file: " + run.output.substr(0, 2000));
}

// The rows of `table` as a file holds them: every cell as text, none for
// NULL, with the column names.
quorsql::import::ImportRowsRequest import_request(const Place& from, const std::string& table,
                                                  const Place& to) {
  quorsql::import::ImportRowsRequest r;
  r.conn = to.conn;
  r.database = to.db;
  r.table = table;
  for (const auto& c : catalog::table_columns(from.conn, from.db, table))
    r.columns.push_back(c.name);
  const auto rows = connections::Session::open(from.conn, from.db)
                        ->rows("SELECT * FROM " + engines::quote_ident(from.conn.db_type, table));
  std::vector<core::TextTable::Row> cells(rows.rows.begin(), rows.rows.end());
  r.rows = core::TextTable(cells);
  return r;
}

// The notes of every table of the plan.
Lines plan_notes(const records::TransferPlan& plan) {
  Lines out;
  for (const auto& t : plan.tables) {
    EXPECT_FALSE(t.error) << t.table << ": " << *t.error;
    out.insert(out.end(), t.notes.begin(), t.notes.end());
  }
  return out;
}

bool holds(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Takes the trip's road from `from` to `to`.
void travel(const Case& c, const Trip& trip, const Place& from, const Place& to,
            const fs::path& dir) {
  const auto file = dir / "out.sql";
  switch (trip.road) {
    case Road::stock_dump:
      backup::write_database_dump(from.conn, from.db, file.string(), true);
      return stock_load(to, file);
    case Road::stock_export:
      scripting::export_tables_sql(from.conn, from.db, c.tables, file.string(), true);
      return stock_load(to, file);
    case Road::stock_view_export:
      for (const auto& table : c.tables) {
        records::ExportOptions o;
        o.format = "sql";
        o.include_ddl = true;
        exports::export_table_view({from.conn, from.db, table, {}, {}, {}}, file, o);
        stock_load(to, file);
      }
      return;
    case Road::stock_sample: {
      backup::SampleDumpRequest r;
      r.database = from.db;
      r.tables = c.tables;
      r.path = file.string();
      r.limit = 1000;
      backup::sample_dump_sql(from.conn, r);
      return stock_load(to, file);
    }
    case Road::restore: {
      backup::write_database_dump(from.conn, from.db, file.string(), true);
      restore::RestoreRequest r;
      r.conn = to.conn;
      r.database = to.db;
      r.file_path = file.string();
      const auto done = restore::run_restore(r);
      EXPECT_EQ(done.success, done.total);
      return;
    }
    case Road::transfer: {
      auto o = testing::full_copy(100);
      o.restore_auto_increment = trip.counters_after_rows;
      const Lines notes =
          plan_notes(build_transfer_plan(from.conn, from.db, c.tables, to.conn, o, {}, to.db));
      for (const auto& t : trip.told)
        EXPECT_TRUE(holds(notes, t.note)) << "not in the plan: " << t.note;
      testing::Events events;
      for (const auto& r :
           transfer_tables(from.conn, from.db, c.tables, to.conn, to.db, o, events.sink())) {
        EXPECT_FALSE(r.error) << r.table << ": " << *r.error;
        // Nothing the run says that the plan did not.
        for (const auto& w : r.warnings) EXPECT_TRUE(holds(notes, w)) << r.table << ": " << w;
      }
      return;
    }
    case Road::copy:
      for (const auto& table : c.tables)
        schema::copy_table(from.conn, from.db, table, to.db, table);
      return;
    case Road::import:
      for (const auto& table : c.tables) {
        const auto result = quorsql::import::import_rows_run(import_request(from, table, to));
        for (const auto& e : result.errors) ADD_FAILURE() << table << ": " << e;
      }
      return;
    case Road::create: {
      records::NewColumnDef id;
      id.name = "id";
      id.col_type = trip.ddl.at(0);
      id.primary_key = true;
      id.auto_increment = true;
      schema::create_table(to.conn, to.db, c.tables.at(0), {id}, std::nullopt, std::nullopt);
      return;
    }
  }
}

// Every difference between what the source holds and what arrived is one
// the trip's plan named, and every one it named happens.
void expect_arrived(const Lines& want, const Lines& got, const Trip& trip) {
  Lines missing, extra;
  for (const auto& w : want)
    if (!holds(got, w)) missing.push_back(w);
  for (const auto& g : got)
    if (!holds(want, g)) extra.push_back(g);
  for (const auto& t : trip.told) {
    if (t.want.empty()) continue;
    EXPECT_TRUE(holds(missing, t.want) && holds(extra, t.got))
        << "told and not so: " << t.want << " -> " << t.got;
    std::erase(missing, t.want);
    std::erase(extra, t.got);
  }
  EXPECT_TRUE(missing.empty() && extra.empty())
      << "missing:\n  " << core::join(missing, "\n  ") << "\narrived instead:\n  "
      << core::join(extra, "\n  ");
}

// ---- the cases ----

// One query per engine, in its own words.
std::string per_engine(DbType engine, const std::string& mariadb, const std::string& postgres,
                       const std::string& sqlite) {
  return engine == DbType::postgres ? postgres : engine == DbType::sqlite ? sqlite : mariadb;
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Texts and bytes with carriage returns, as their bytes.
Lines cr_facts(const Place& p) {
  return values(
      p,
      per_engine(p.conn.db_type, "SELECT id, HEX(v), HEX(b) FROM t ORDER BY id", "",
                 "SELECT id, hex(v), CASE WHEN b IS NOT NULL THEN hex(b) END FROM t ORDER BY id"));
}

// An address 0 and the customers that live there.
Lines address_facts(const Place& p) {
  return concat({values(p, "SELECT address_id, city FROM address ORDER BY address_id"),
                 values(p, "SELECT customer_id, address_id, name FROM customer ORDER BY 1"),
                 values(p,
                        "SELECT COUNT(*) FROM customer c JOIN address a ON a.address_id = "
                        "c.address_id")});
}

constexpr const char* kDoubles[] = {"0.2899569274345212",      "990.393992185738",
                                    "288.352780347785",        "442.2441226648493",
                                    "9.391670189485865e-301",  "-1.7976931348623157e308",
                                    "4.9406564584124654e-324", "0.30000000000000004"};

std::string doubles_rows() {
  std::string values;
  for (size_t i = 0; i < std::size(kDoubles); ++i)
    values += fmt::format("{}({}, {}, {})", i ? ", " : "", i, kDoubles[i], kDoubles[i]);
  return "INSERT INTO d VALUES " + values;
}

const Lines kUniqueProbes = {
    "INSERT INTO u (id, email, a, b) VALUES (10, 'x@example.org', 9, 9)",
    "INSERT INTO u (id, email, a, b) VALUES (11, 'm@example.org', 1, 2)",
    "INSERT INTO u (id, email, a, b) VALUES (12, 'n@example.org', 9, 9)",
    "INSERT INTO pair (x, y) VALUES ('a', 1)",
};

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"CarriageReturnsAndNulsInMariadbTextsAndBytes",
       DbType::mariadb,
       {"CREATE TABLE t (id INT PRIMARY KEY, v TEXT, b BLOB)",
        "INSERT INTO t VALUES (1, 'a\\r\\nb\\r\\n', X'610D0A620D0A'), (2, '\\r', X'0D'), "
        "(3, 'x\\r\\r\\ny', NULL), (4, 'nul\\0end', X'00'), (5, 'plain', X'')"},
       {"t"},
       cr_facts,
       {{Road::stock_dump, DbType::mariadb},
        {Road::stock_dump, DbType::mariadb, true},
        {Road::stock_export, DbType::mariadb},
        {Road::stock_view_export, DbType::mariadb},
        {Road::stock_sample, DbType::mariadb},
        {Road::restore, DbType::mariadb},
        {Road::transfer, DbType::sqlite, true}}},
      {"CarriageReturnsInSqliteTextsAndBytes",
       DbType::sqlite,
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, b BLOB)",
        "INSERT INTO t VALUES (1, 'a' || char(13, 10) || 'b' || char(13, 10), x'610D0A620D0A'), "
        "(2, char(13), x'0D'), (3, 'x' || char(13, 13, 10) || 'y', NULL), (4, 'plain', x'')",
        // A text in a BLOB column stays a text there, written as one.
        "INSERT INTO t VALUES (5, 'in a blob', 'one' || char(13, 10) || 'two' || char(13))"},
       {"t"},
       cr_facts,
       {{Road::stock_dump, DbType::sqlite},
        {Road::stock_export, DbType::sqlite},
        {Road::stock_view_export, DbType::sqlite},
        {Road::stock_sample, DbType::sqlite},
        {Road::restore, DbType::sqlite},
        {Road::transfer, DbType::mariadb, true}}},
      {"KeyZeroFromPostgresToMariadb",
       DbType::postgres,
       {"CREATE TABLE address (address_id serial PRIMARY KEY, city text NOT NULL)",
        "CREATE TABLE customer (customer_id serial PRIMARY KEY, address_id int NOT NULL "
        "REFERENCES address (address_id), name text)",
        "INSERT INTO address VALUES (0, 'nowhere'), (1, 'here'), (2, 'there')",
        "INSERT INTO customer VALUES (0, 1, 'first'), (1, 0, 'nobody'), (2, 2, 'x')"},
       {"address", "customer"},
       [](const Place& p) {
         return concat({address_facts(p), foreign_keys(p)});
       },
       {{Road::transfer, DbType::mariadb},
        {Road::transfer, DbType::mariadb, true},
        {Road::transfer, DbType::mariadb, false, {}, true}}},
      {"KeyZeroWithinMariadb",
       DbType::mariadb,
       {"SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO')",
        "CREATE TABLE address (address_id INT AUTO_INCREMENT PRIMARY KEY, city TEXT NOT NULL)",
        "CREATE TABLE customer (customer_id INT AUTO_INCREMENT PRIMARY KEY, address_id INT NOT "
        "NULL, name TEXT, FOREIGN KEY (address_id) REFERENCES address (address_id))",
        "INSERT INTO address VALUES (0, 'nowhere'), (1, 'here'), (2, 'there')",
        "INSERT INTO customer VALUES (0, 1, 'first'), (1, 0, 'nobody'), (2, 2, 'x')"},
       {"address", "customer"},
       address_facts,
       {{Road::copy, DbType::mariadb},
        {Road::copy, DbType::mariadb, true},
        {Road::transfer, DbType::mariadb, true},
        {Road::import,
         DbType::mariadb,
         false,
         {"CREATE TABLE address (address_id INT AUTO_INCREMENT PRIMARY KEY, city TEXT NOT NULL)",
          "CREATE TABLE customer (customer_id INT AUTO_INCREMENT PRIMARY KEY, address_id INT NOT "
          "NULL, name TEXT, FOREIGN KEY (address_id) REFERENCES address (address_id))"}},
        {Road::import,
         DbType::mariadb,
         true,
         {"CREATE TABLE address (address_id INT AUTO_INCREMENT PRIMARY KEY, city TEXT NOT NULL)",
          "CREATE TABLE customer (customer_id INT AUTO_INCREMENT PRIMARY KEY, address_id INT NOT "
          "NULL, name TEXT, FOREIGN KEY (address_id) REFERENCES address (address_id))"}}}},
      {"SeventeenDigitDoublesIntoSqlite",
       DbType::mariadb,
       {"CREATE TABLE d (id INT PRIMARY KEY, v DOUBLE, w DOUBLE)", doubles_rows()},
       {"d"},
       [](const Place& p) {
         // SQLite's text of a double keeps 15 digits: the bits are compared.
         return as_bits(
             values(p, per_engine(p.conn.db_type,
                                  "SELECT id, v, 'real', w, 'real' FROM d ORDER BY id", "",
                                  "SELECT id, v, typeof(v), w, typeof(w) FROM d "
                                  "ORDER BY id")),
             {1, 3});
       },
       {{Road::import,
         DbType::sqlite,
         false,
         {"CREATE TABLE d (id INTEGER PRIMARY KEY, v REAL, w NUMERIC)"}},
        {Road::transfer, DbType::sqlite}}},
      {"EightByteCountersOnPostgres",
       DbType::postgres,
       {"CREATE TABLE c (id bigserial PRIMARY KEY)"},
       {"c"},
       [](const Place& p) {
         return values(p,
                       "SELECT a.data_type, format_type(q.seqtypid, NULL), q.seqmax FROM "
                       "information_schema.columns a JOIN pg_sequence q ON q.seqrelid = "
                       "pg_get_serial_sequence('c', 'id')::regclass WHERE a.table_schema = "
                       "current_schema() AND a.table_name = 'c' AND a.column_name = 'id'");
       },
       {{Road::create, DbType::postgres, false, {"int8"}},
        {Road::create, DbType::postgres, false, {"bigserial"}},
        {Road::create, DbType::postgres, false, {"SERIAL8"}},
        {Road::create, DbType::postgres, false, {"bigint"}}}},
      {"SqliteUniqueConstraints",
       DbType::sqlite,
       {"CREATE TABLE u (id INTEGER PRIMARY KEY, email TEXT UNIQUE, a INTEGER, b INTEGER, "
        "UNIQUE (a, b))",
        "INSERT INTO u VALUES (1, 'x@example.org', 1, 2), (2, 'y@example.org', 1, 3)",
        // The automatic index of a key that is no rowid is the key's.
        "CREATE TABLE pair (x TEXT, y INTEGER, PRIMARY KEY (x, y))",
        "INSERT INTO pair VALUES ('a', 1), ('a', 2)"},
       {"u", "pair"},
       [](const Place& p) {
         return concat({values(p, "SELECT id, email, a, b FROM u ORDER BY id"),
                        values(p, "SELECT x, y FROM pair ORDER BY x, y"), keys(p, "u", false),
                        keys(p, "pair", false), probes(p, kUniqueProbes)});
       },
       {{Road::transfer, DbType::mariadb},
        {Road::transfer, DbType::mariadb, true},
        {Road::transfer, DbType::postgres},
        {Road::transfer, DbType::sqlite}}},
      {"CompositeIndexesOverSqliteBlobKeys",
       DbType::sqlite,
       {"CREATE TABLE k (k BLOB, n INTEGER, v TEXT, PRIMARY KEY (k, n))",
        "CREATE INDEX k_kv ON k (k, v)",
        "INSERT INTO k VALUES (x'0102', 1, 'a'), (x'010203', 2, 'b')",
        "CREATE TABLE kb (k BLOB PRIMARY KEY, n INTEGER)", "CREATE INDEX kb_nk ON kb (n, k)",
        "INSERT INTO kb VALUES (x'0102', 1), (x'010203', 2)"},
       {"k", "kb"},
       [](const Place& p) {
         const std::string hex = p.conn.db_type == DbType::sqlite ? "hex" : "HEX";
         return concat({values(p, "SELECT " + hex + "(k), n, v FROM k ORDER BY n"),
                        values(p, "SELECT " + hex + "(k), n FROM kb ORDER BY n"),
                        keys(p, "k", true), keys(p, "kb", true)});
       },
       {{Road::transfer, DbType::mariadb}, {Road::transfer, DbType::mariadb, true}}},
      {"NumericCheckOfAColumnThatArrivesAsText",
       DbType::postgres,
       {"CREATE TABLE rate (id int PRIMARY KEY, rate numeric NOT NULL CHECK (rate >= 6.50 AND "
        "rate <= 200.00), note text)",
        "INSERT INTO rate VALUES (1, 6.50, 'low'), (2, 199.99, 'high'), (3, 12.5, NULL)"},
       {"rate"},
       [](const Place& p) {
         return concat({values(p, "SELECT id, rate, note FROM rate ORDER BY id"),
                        probes(p, {"INSERT INTO rate VALUES (10, 5, 'under')",
                                   "INSERT INTO rate VALUES (11, 7, 'in')"})});
       },
       {{Road::transfer,
         DbType::sqlite,
         false,
         {},
         false,
         {{"typeChanged: rate: numeric → TEXT"},
          {"checkDropped: rate_rate_check: CHECK (((rate >= 6.50) AND (rate <= 200.00)))",
           "INSERT INTO rate VALUES (10, 5, 'under'): refused",
           "INSERT INTO rate VALUES (10, 5, 'under'): stored"}}}}},
      {"NumberCheckOfASqliteTextColumn",
       DbType::sqlite,
       {"CREATE TABLE item (id INTEGER PRIMARY KEY, price TEXT CHECK (price >= 0), qty INTEGER "
        "CHECK (qty > 0))",
        "INSERT INTO item VALUES (1, '12.50', 3), (2, '0.99', 1)"},
       {"item"},
       [](const Place& p) {
         return concat({values(p, "SELECT id, price, qty FROM item ORDER BY id"),
                        probes(p, {"INSERT INTO item VALUES (10, '5', 0)",
                                   "INSERT INTO item VALUES (11, '-1', 1)"})});
       },
       {{Road::transfer,
         DbType::postgres,
         false,
         {},
         false,
         {{"checkDropped: item_check1: CHECK (price >= 0)",
           "INSERT INTO item VALUES (11, '-1', 1): refused",
           "INSERT INTO item VALUES (11, '-1', 1): stored"}}},
        {Road::transfer,
         DbType::mariadb,
         true,
         {},
         false,
         {{"checkDropped: item_check1: CHECK (price >= 0)",
           "INSERT INTO item VALUES (11, '-1', 1): refused",
           "INSERT INTO item VALUES (11, '-1', 1): stored"}}}}},
      {"CounterSecondInItsKey",
       DbType::postgres,
       {"CREATE TABLE pod (purchaseorderid int NOT NULL, purchaseorderdetailid serial NOT NULL, "
        "qty int, PRIMARY KEY (purchaseorderid, purchaseorderdetailid))",
        "INSERT INTO pod (purchaseorderid, qty) VALUES (1, 5), (1, 6), (2, 7)"},
       {"pod"},
       [](const Place& p) {
         return concat(
             {values(p, "SELECT purchaseorderid, purchaseorderdetailid, qty FROM pod ORDER BY 2"),
              keys(p, "pod", false),
              probes(p, {"INSERT INTO pod (purchaseorderid, qty) VALUES (3, 1)"})});
       },
       {{Road::transfer,
         DbType::mariadb,
         false,
         {},
         false,
         {{"counterIndexAdded: purchaseorderdetailid"}}},
        {Road::transfer,
         DbType::mariadb,
         true,
         {},
         false,
         {{"counterIndexAdded: purchaseorderdetailid"}}}}},
  };
  return kCases;
}

// ---- the run ----

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ArrivesAsHeld : public ::testing::TestWithParam<Case> {};

bool needs(const Case& c, DbType engine) {
  if (c.source == engine) return true;
  return std::any_of(c.trips.begin(), c.trips.end(), [&](const Trip& t) { return t.to == engine; });
}

TEST_P(ArrivesAsHeld, OnEveryRoad) {
  const Case& c = GetParam();
  if (needs(c, DbType::mariadb)) QUORSQL_REQUIRE_SERVER(mysql);
  if (needs(c, DbType::postgres)) QUORSQL_REQUIRE_SERVER(postgres);
  if (std::any_of(c.trips.begin(), c.trips.end(), [](const Trip& t) { return t.tunnel; }))
    QUORSQL_REQUIRE_SERVER(tunnel);
  Scratch source(c.source);
  for (const auto& statement : c.fixture) source.sql(statement);
  const Lines want = c.facts(source.place());
  ASSERT_FALSE(want.empty());
  for (const auto& trip : c.trips) {
    SCOPED_TRACE(fmt::format("{} to {}{}{}", road_name(trip.road), engine_display_name(trip.to),
                             trip.tunnel ? " through the tunnel" : "",
                             trip.ddl.empty() ? "" : " (" + core::join(trip.ddl, "; ") + ")"));
    Scratch dest(trip.to);
    const Place from = trip.tunnel && trip.road != Road::import ? source.tunnel() : source.place();
    const Place to = trip.tunnel && trip.road != Road::copy ? dest.tunnel() : dest.place();
    testenv::TempDir dir;
    try {
      if (trip.road == Road::import)
        for (const auto& statement : trip.ddl) dest.sql(statement);
      // A copy stays on the source's server, in the destination's database.
      travel(c, trip, from, trip.road == Road::copy ? Place{from.conn, dest.place().db} : to,
             dir.path());
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    expect_arrived(want, c.facts(dest.place()), trip);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrivesAsHeld, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorsql::transfer
