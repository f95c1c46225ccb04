// Table maintenance: check, optimize, repair or analyze a list of tables of
// one database on any engine, one result record per finding, with
// maintenance_progress events while it runs. SQLite checks and optimizes
// the whole database at once; the other combinations go table by table, and
// a failing table becomes that table's "error" record without stopping the
// run.
//
// Safe from any thread; a run keeps nothing afterwards. Tables are done
// strictly one after another.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/text_rows.hpp"
#include "connections/pool_registry.hpp"
#include "records/connection.hpp"
#include "records/record.hpp"

namespace quorsql::admin {

enum class MaintenanceOp { check, optimize, repair, analyze };

// ASCII letters lower-cased, then one of the four names exactly; else
// Error "Unknown maintenance operation: {lower-cased word}".
MaintenanceOp parse_maintenance_op(std::string_view word);
std::string_view maintenance_op_name(MaintenanceOp op);

struct MaintenanceResult {
  std::string table;  // empty for the database-wide SQLite operations
  std::string op;
  std::string status;  // "ok", "error", "skipped", "info" or the server's message type
  std::string message;
  std::optional<std::string> code;  // "no_check_pg" or "no_repair_mssql" on skipped records
  bool operator==(const MaintenanceResult&) const = default;
};

struct MaintenanceProgress {
  uint64_t done = 0;
  uint64_t total = 0;
  std::string table;
  bool operator==(const MaintenanceProgress&) const = default;
};
using ProgressSink = std::function<void(const MaintenanceProgress&)>;

// Written through the records codec; `code` is left out when absent.
using records::Tag;
using records::TextSource;
using records::ValueSource;
QUORSQL_RECORD_CODEC(MaintenanceResult);
QUORSQL_RECORD_CODEC(MaintenanceProgress);

// The statement one table gets, or none where nothing is sent (PostgreSQL
// check, SQL Server repair, and SQLite check and optimize, which are
// database-wide). Names are quoted by doubling the quote character.
std::optional<std::string> maintenance_statement(records::DbType engine, MaintenanceOp op,
                                                 std::string_view table);

// Rows of CHECK/OPTIMIZE/REPAIR/ANALYZE TABLE (Table, Op, Msg_type,
// Msg_text): message type "note" reads "info", "status" reads "ok".
std::vector<MaintenanceResult> maintenance_result_rows(const std::vector<catalog::TextRow>& rows);

// Appends the records of the run to `results`. `sqlite` is the command's
// connection for an SQLite profile (nullptr otherwise). Throws Error only for a
// failure of the database-wide SQLite road; the records of that run are
// then not appended.
void run_table_maintenance(const ProgressSink& progress, const records::Connection& conn,
                           MaintenanceOp op, engines::sqlite::Database* sqlite,
                           std::vector<MaintenanceResult>& results,
                           const std::vector<std::string>& tables, const std::string& database);

// The command: parses `op` before anything is opened, owns the SQLite pool
// of an SQLite profile (closed before it answers, also after a failure) and
// sends the progress as maintenance_progress events.
std::vector<MaintenanceResult> table_maintenance(const records::Connection& conn,
                                                 const std::string& database,
                                                 const std::vector<std::string>& tables,
                                                 const std::string& op);

std::string maintenance_results_json(const std::vector<MaintenanceResult>& results);
std::string maintenance_progress_json(const MaintenanceProgress& p);

}  // namespace quorsql::admin
