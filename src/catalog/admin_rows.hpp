// Records of the administrative statements: the server's process list,
// SQL Server objects with their dependencies, and the privilege names a
// change may use. Mappers never fail: a missing, NULL or unreadable cell
// takes a fixed replacement. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/text_rows.hpp"
#include "records/module_record.hpp"

namespace quorsql::catalog {

struct ProcessInfo {
  uint64_t id = 0;
  std::string user;
  std::string host;
  std::optional<std::string> db;
  std::string command;
  uint64_t time = 0;
  std::optional<std::string> state;
  std::optional<std::string> info;
  bool operator==(const ProcessInfo&) const = default;
};

// Wire records through the records codec (records/write.hpp's to_json).
QUORSQL_MODULE_RECORD_CODEC(ProcessInfo);

struct MssqlObjectRow {
  std::string id;
  std::string name;  // [schema].[name]
  std::string type;
  std::optional<std::string> definition;
  bool operator==(const MssqlObjectRow&) const = default;
};

struct MssqlDependencyRow {
  std::string referencing_id;
  std::string referenced_id;
  bool operator==(const MssqlDependencyRow&) const = default;
};

// Rows of SHOW FULL PROCESSLIST (Id, User, Host, db, Command, Time,
// State, Info) read from the pool.
std::vector<ProcessInfo> mysql_process_rows(const std::vector<TextRow>& rows);
// The same statement over the HTTP tunnel.
std::vector<ProcessInfo> tunnel_process_rows(const std::vector<TextRow>& rows);
// SQL Server sessions: session_id, login_name, host_name, db_name, status,
// wait_type, sql_text, duration_secs.
std::vector<ProcessInfo> mssql_process_rows(const std::vector<TextRow>& rows);

// The cell read as a signed decimal; 0 when missing, NULL, not a number or
// below 1.
uint64_t cell_positive_int(const TextRow& cells, size_t position);

std::vector<MssqlObjectRow> mssql_object_rows(const std::vector<TextRow>& rows);
std::vector<MssqlDependencyRow> mssql_dependency_rows(const std::vector<TextRow>& rows);

// The requested names, upper-cased, that are among `allowed`; order and
// duplicates kept, unknown names dropped.
std::vector<std::string> allowed_privilege_names(const std::vector<std::string>& names,
                                                 const std::vector<std::string>& allowed);

// {"id":..,"user":..,"host":..,"db":..,"command":..,"time":..,"state":..,"info":..}
std::string process_list_json(const std::vector<ProcessInfo>& processes);

}  // namespace quorsql::catalog
