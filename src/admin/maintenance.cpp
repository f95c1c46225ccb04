/*
 * Checks, optimizes, repairs or analyzes tables on the supported engines and gathers the findings
 * in one flat list. table_maintenance parses the operation, takes a lease for SQLite and hands
 * over to run_table_maintenance, which goes through the tables one by one, reports progress and
 * turns a failing table into an error row. The step for each engine gets its SQL from
 * maintenance_statement, where nullopt means there is no statement for a single table. SQLite's
 * check and optimize cover the whole file, so they bypass the loop and ignore the table list.
 */
#include "admin/maintenance.hpp"

#include <fmt/core.h>

#include "catalog/sources.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_text_rows.hpp"
#include "records/codec.hpp"
#include "records/write.hpp"

namespace quorsql::records {

template <>
struct RecordDesc<admin::MaintenanceResult> {
  using Self = admin::MaintenanceResult;
  static constexpr std::string_view name = "MaintenanceResult";
  // The code is left out of the JSON when unset; of the results built here, only skipped ones
  // carry it.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(table), QUORSQL_FIELD(op), QUORSQL_FIELD(status), QUORSQL_FIELD(message),
      QUORSQL_FIELD(code, Presence::defaulted).omitted_when_absent());
};

template <>
struct RecordDesc<admin::MaintenanceProgress> {
  using Self = admin::MaintenanceProgress;
  static constexpr std::string_view name = "MaintenanceProgress";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(done), QUORSQL_FIELD(total), QUORSQL_FIELD(table));
};

}  // namespace quorsql::records

namespace quorsql::admin {

using records::read_record;
using records::write_record;

QUORSQL_DEFINE_RECORD(MaintenanceResult)
QUORSQL_DEFINE_RECORD(MaintenanceProgress)

namespace {

using records::DbType;
using Results = std::vector<MaintenanceResult>;

constexpr const char* kNoSqlitePool = "SQLite pool was not opened";

MaintenanceResult result_new(std::string table, MaintenanceOp op, std::string status,
                             std::string message) {
  return {std::move(table), std::string(maintenance_op_name(op)), std::move(status),
          std::move(message), std::nullopt};
}

// For an operation the engine does not offer. It is a status of its own, not an error, and the
// code lets a reader recognise the reason without comparing message text.
MaintenanceResult result_skipped(std::string table, MaintenanceOp op, std::string message,
                                 std::string code) {
  return {std::move(table), std::string(maintenance_op_name(op)), "skipped", std::move(message),
          std::move(code)};
}

Results mysql_step(const records::Connection& conn, const std::string& database,
                   const std::string& table, MaintenanceOp op) {
  // Dereferenced without a check because the MySQL branch of maintenance_statement has text for
  // all four operations.
  const std::string sql = *maintenance_statement(conn.db_type, op, table);
  Results out = maintenance_result_rows(catalog::mysql_rows(conn, database, sql).rows);
  // One table may give several rows, such as a note followed by a status when InnoDB optimizes by
  // rebuilding. An answer with no rows counts as success, with the statement as its message, so
  // the table still shows up in the results.
  if (out.empty()) out.push_back(result_new(table, op, "ok", sql));
  return out;
}

Results pg_step(const records::Connection& conn, const std::string& database,
                const std::string& table, MaintenanceOp op) {
  // The pool comes first, so an unreachable server is an error even for the
  // check that sends nothing.
  auto pool = connections::get_pg_pool(conn, database);
  const auto sql = maintenance_statement(DbType::postgres, op, table);
  if (!sql)
    return {result_skipped(table, op, "PostgreSQL has no CHECK TABLE equivalent in core",
                           "no_check_pg")};
  // VACUUM is refused inside a transaction block, so the statement has to run on its own and not
  // be wrapped in one.
  pool->acquire()->execute(*sql);
  return {result_new(table, op, "ok", *sql)};
}

// Must be called for repair and analyze only. For the other two maintenance_statement gives
// nullopt, which is dereferenced below; run_table_maintenance sends those to database_wide_sqlite
// instead.
Results sqlite_step(engines::sqlite::Database* sqlite, const std::string& table, MaintenanceOp op) {
  if (sqlite == nullptr) throw Error(kNoSqlitePool);
  const std::string sql = *maintenance_statement(DbType::sqlite, op, table);
  sqlite->execute(sql);
  return {result_new(table, op, "ok", sql)};
}

// Findings of DBCC CHECKTABLE: the MessageText cells of the first result
// set that has any.
Results mssql_check_findings(const std::vector<engines::mssql::ResultSet>& sets,
                             const std::string& table) {
  Results out;
  for (const auto& set : sets) {
    const auto names = engines::mssql::mssql_column_names(set);
    // The number of columns stands for "not found", since no real index reaches it; such a set is
    // passed over.
    size_t col = names.size();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == "MessageText") {
        col = i;
        break;
      }
    if (col == names.size()) continue;
    // The statement asks for no informational messages, so whatever text remains is recorded as an
    // error. Rows too short to have the column and NULL cells are skipped, and a set that yields
    // no text lets the search go on to the next.
    for (const auto& row : set.rows)
      if (col < row.cells.size())
        if (auto text = engines::mssql::mssql_cell_text(row.cells[col]))
          out.push_back(result_new(table, MaintenanceOp::check, "error", *text));
    if (!out.empty()) return out;
  }
  out.push_back(
      result_new(table, MaintenanceOp::check, "ok", "DBCC CHECKTABLE: no errors reported"));
  return out;
}

Results mssql_step(const records::Connection& conn, const std::string& database,
                   const std::string& table, MaintenanceOp op) {
  // The statement comes before the connection, so a repair is answered as skipped without reaching
  // the server. pg_step does it the other way round.
  const auto sql = maintenance_statement(DbType::mssql, op, table);
  if (!sql)
    return {result_skipped(
        table, op,
        "SQL Server repair requires DBCC CHECKDB with a repair option in single-user mode",
        "no_repair_mssql")};
  auto client = engines::mssql::mssql_connect(conn, database);
  if (op == MaintenanceOp::check)
    return mssql_check_findings(engines::mssql::mssql_batch_results(client, *sql), table);
  engines::mssql::mssql_execute(client, *sql);
  return {result_new(table, op, "ok", *sql)};
}

// Whichever engine runs, a step that does not throw returns at least one row, so no table goes
// missing from the results. Engines without a case of their own are taken as MySQL family.
Results table_step(const records::Connection& conn, const std::string& database,
                   const std::string& table, MaintenanceOp op, engines::sqlite::Database* sqlite) {
  switch (conn.db_type) {
    case DbType::postgres:
      return pg_step(conn, database, table, op);
    case DbType::sqlite:
      return sqlite_step(sqlite, table, op);
    case DbType::mssql:
      return mssql_step(conn, database, table, op);
    default:
      return mysql_step(conn, database, table, op);
  }
}

// Findings are collected apart and appended once the work is done. Unlike a failure in the table
// loop, one here is not turned into a row but ends the call. Progress goes from 0 of 1 to 1 of 1
// with an empty table name, as the file counts as one unit.
void database_wide_sqlite(const ProgressSink& progress, MaintenanceOp op,
                          engines::sqlite::Database* sqlite, Results& results) {
  if (sqlite == nullptr) throw Error(kNoSqlitePool);
  progress({0, 1, ""});
  Results found;
  {
    engines::sqlite::Database& db = *sqlite;
    if (op == MaintenanceOp::check) {
      const auto rows = engines::sqlite::text_rows(db, "PRAGMA integrity_check");
      std::vector<std::string> lines;
      for (const auto& r : rows.rows) lines.push_back(catalog::text_at(r, 0));
      // A sound file answers with the single row "ok"; otherwise there is a row per problem. Two
      // problems therefore give two error results, both with an empty table name.
      if (lines.size() == 1 && core::iequals_ascii(lines[0], "ok")) {
        found.push_back(result_new("", op, "ok", "PRAGMA integrity_check: ok"));
      } else {
        for (auto& l : lines) found.push_back(result_new("", op, "error", std::move(l)));
      }
    } else {
      // Reached for optimize only, as the caller sends no operation but check and optimize here.
      db.execute("VACUUM");
      found.push_back(result_new("", op, "ok", "VACUUM"));
    }
  }
  results.insert(results.end(), found.begin(), found.end());
  progress({1, 1, ""});
}

}  // namespace

// Compares with the names maintenance_op_name gives, so the words are spelled in one place:
// "Check" is lowered to "check" and matches. A new operation must be added to the list below or
// its word is refused.
MaintenanceOp parse_maintenance_op(std::string_view word) {
  const std::string lower = core::ascii_lower(word);
  for (auto op : {MaintenanceOp::check, MaintenanceOp::optimize, MaintenanceOp::repair,
                  MaintenanceOp::analyze})
    if (lower == maintenance_op_name(op)) return op;
  throw Error(fmt::format("Unknown maintenance operation: {}", lower));
}

std::string_view maintenance_op_name(MaintenanceOp op) {
  switch (op) {
    case MaintenanceOp::check:
      return "check";
    case MaintenanceOp::optimize:
      return "optimize";
    case MaintenanceOp::repair:
      return "repair";
    case MaintenanceOp::analyze:
      return "analyze";
  }
  // Reached only by a value outside the four enumerators; the function must return something on
  // that path too.
  return "check";
}

// What nullopt means depends on the engine: for PostgreSQL and SQL Server the step reports the
// table as skipped, while for SQLite the operation is done on the whole file elsewhere. The MySQL
// family never gets it.
std::optional<std::string> maintenance_statement(DbType engine, MaintenanceOp op,
                                                 std::string_view table) {
  switch (engine) {
    case DbType::postgres: {
      const std::string name = engines::quote_ident(DbType::postgres, table);
      switch (op) {
        case MaintenanceOp::check:
          return std::nullopt;
        case MaintenanceOp::optimize:
          // FULL rewrites the table under an exclusive lock, so readers and writers wait until it
          // is done; ANALYZE then refreshes the planner's statistics.
          return "VACUUM (FULL, ANALYZE) " + name;
        case MaintenanceOp::repair:
          return "REINDEX TABLE " + name;
        case MaintenanceOp::analyze:
          return "ANALYZE " + name;
      }
      return std::nullopt;
    }
    case DbType::sqlite: {
      const std::string name = engines::quote_ident(DbType::sqlite, table);
      if (op == MaintenanceOp::repair) return "REINDEX " + name;
      if (op == MaintenanceOp::analyze) return "ANALYZE " + name;
      return std::nullopt;
    }
    case DbType::mssql: {
      const std::string name = engines::mssql::mssql_quote_name(table);
      switch (op) {
        // The name is quoted twice, first as an identifier and then as text: a quoted name [o'k]
        // ends up as N'[o''k]'. TABLERESULTS makes the findings arrive as rows, which
        // mssql_check_findings reads.
        case MaintenanceOp::check:
          // N'' keeps a name outside the database's code page intact.
          return fmt::format("DBCC CHECKTABLE(N'{}') WITH TABLERESULTS, NO_INFOMSGS",
                             core::doubled(name, '\''));
        case MaintenanceOp::optimize:
          return "ALTER INDEX ALL ON " + name + " REBUILD";
        case MaintenanceOp::repair:
          return std::nullopt;
        case MaintenanceOp::analyze:
          return "UPDATE STATISTICS " + name;
      }
      return std::nullopt;
    }
    default: {
      // Indexed by the enumerator's value, so the order has to follow the enum: check, optimize,
      // repair, analyze. Reordering either one alone would run the wrong statement without an
      // error.
      static constexpr const char* kKeywords[] = {"CHECK TABLE", "OPTIMIZE TABLE", "REPAIR TABLE",
                                                  "ANALYZE TABLE"};
      return fmt::format("{} {}", kKeywords[static_cast<int>(op)],
                         engines::quote_ident(DbType::mysql, table));
    }
  }
}

// Reads the server's columns by position: table, operation, message type, message text. A row
// shop.orders, check, status, OK becomes status "ok" with the message "OK"; types such as error
// and warning are only lowered. Table and operation are the server's own words, so the name may
// carry its database, unlike in the rows built by result_new.
std::vector<MaintenanceResult> maintenance_result_rows(const std::vector<catalog::TextRow>& rows) {
  Results out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    std::string status = core::ascii_lower(catalog::text_at(r, 2));
    if (status == "note")
      status = "info";
    else if (status == "status")
      status = "ok";
    out.push_back({catalog::text_at(r, 0), catalog::text_at(r, 1), std::move(status),
                   catalog::text_at(r, 3), std::nullopt});
  }
  return out;
}

void run_table_maintenance(const ProgressSink& progress, const records::Connection& conn,
                           MaintenanceOp op, engines::sqlite::Database* sqlite, Results& results,
                           const std::vector<std::string>& tables, const std::string& database) {
  if (conn.db_type == DbType::sqlite &&
      (op == MaintenanceOp::check || op == MaintenanceOp::optimize)) {
    database_wide_sqlite(progress, op, sqlite, results);
    return;
  }
  const uint64_t total = tables.size();
  // For three tables the reports are 0, 1 and 2 of 3, each before its table starts, then 3 of 3
  // with an empty name. An empty list gives just the closing report, 0 of 0.
  for (uint64_t i = 0; i < total; ++i) {
    const std::string& table = tables[i];
    progress({i, total, table});
    try {
      // Findings are added after the step has returned, so a table that fails part way leaves a
      // single error row and no half result. Rows of earlier tables stay.
      Results found = table_step(conn, database, table, op, sqlite);
      results.insert(results.end(), found.begin(), found.end());
    } catch (const std::exception& e) {
      // One failing table is that table's finding; the run goes on.
      results.push_back(result_new(table, op, "error", e.what()));
    }
  }
  progress({total, total, ""});
}

std::vector<MaintenanceResult> table_maintenance(const records::Connection& conn,
                                                 const std::string& database,
                                                 const std::vector<std::string>& tables,
                                                 const std::string& op_word) {
  // Parsed first, so an unknown word fails before the SQLite file is opened.
  const MaintenanceOp op = parse_maintenance_op(op_word);
  // Released before the answer, so the file is free when the user sees it.
  std::optional<connections::ScopedSqliteLease> sqlite;
  if (conn.db_type == DbType::sqlite) sqlite.emplace(conn);
  const ProgressSink emit = [](const MaintenanceProgress& p) {
    core::emit_event("maintenance_progress", maintenance_progress_json(p));
  };
  Results results;
  // The pointer is borrowed from the lease, which outlives the call, and one lease serves all the
  // tables. Other engines get null and connect in their own steps.
  run_table_maintenance(emit, conn, op, sqlite ? &**sqlite : nullptr, results, tables, database);
  return results;
}

std::string maintenance_results_json(const std::vector<MaintenanceResult>& results) {
  return records::to_json(results);
}

std::string maintenance_progress_json(const MaintenanceProgress& p) { return records::to_json(p); }

}  // namespace quorsql::admin
