// Dropping views, tables, triggers, sequences, indexes and databases. Every
// statement names exactly the object given (quote characters doubled, the
// MySQL database or PostgreSQL schema named). Safe from any worker thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/connection.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::schema {

void drop_view(const records::Connection& conn, const std::string& database,
               const std::string& view);
// One DROP per table, in order, foreign-key checks off around them where
// the engine has the switch. Answers the number dropped when all
// succeeded; otherwise throws one text that names every table that failed
// with its error, and how many were dropped. The checks never reach
// another command: a MySQL connection goes back with them as they were,
// or is closed. On PostgreSQL nothing is dropped when objects outside the
// listed tables depend on them (catalog::pg_dependents): the error names
// them.
uint64_t drop_tables(const records::Connection& conn, const std::string& database,
                     const std::vector<std::string>& tables);
// The same on a job's `session` of `database` (SQLite: its file), for a job
// that removes tables on the session it made them on. On the MySQL family
// the session's held settings are put back after the drops
// (MysqlSession::put_back_settings). REQUIRES: no transaction() running.
uint64_t drop_tables(connections::Session& session, const std::string& database,
                     const std::vector<std::string>& tables);
void drop_trigger(const records::Connection& conn, const std::string& database,
                  const std::string& trigger);
void drop_sequence(const records::Connection& conn, const std::string& database,
                   const std::string& sequence);
// `table` is used on the MySQL family and SQL Server only.
void drop_index(const records::Connection& conn, const std::string& database,
                const std::string& table, const std::string& name);
void drop_database(const records::Connection& conn, const std::string& name);

// The text drop_tables throws when some drops failed.
struct DropFailure {
  std::string table;
  std::string error;
};
std::string drop_tables_failure_text(uint64_t dropped, uint64_t asked,
                                     const std::vector<DropFailure>& failures);

}  // namespace quorsql::schema
