// Where the statements of a MySQL-family rename and its plan go: one
// MySQL-family session (the pool or the HTTP tunnel, see
// connections/mysql/mysql_session.hpp), at server level or on one database, with the
// runners the rename needs (statements, rows with text parameters, one
// SHOW CREATE definition, a definition under its saved sql_mode with the
// DEFINER retry) and the rollback used while no table has moved.
//
// A server executor holds a lease on the registry's cached pool without a
// default database; over the tunnel each of its requests is a session of
// its own, so nothing that depends on session state is sent to it. A
// database executor is one connection of a pool of its own (or the tunnel
// carrying the database name), so on the pool a setting made by one
// statement holds for the next; execute_all() is one session on both roads.
// An executor is used by one thread at a time. Failures throw Error with
// the pool's, driver's or tunnel's text unchanged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admin/rename_records.hpp"
#include "admin/rename_text.hpp"
#include "catalog/text_rows.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "records/connection.hpp"

namespace quorsql::admin {

using TextRowList = std::vector<std::vector<std::string>>;

class RenameExecutor {
 public:
  // The profile's server without a default database.
  static RenameExecutor open_server(const records::Connection& conn);
  // One session whose default database is `database`; a new pool of one
  // connection on every call (not cached, no statements after connecting).
  static RenameExecutor open_database(const records::Connection& conn, const std::string& database);

  RenameExecutor(RenameExecutor&&) noexcept = default;
  RenameExecutor(const RenameExecutor&) = delete;
  RenameExecutor& operator=(const RenameExecutor&) = delete;
  ~RenameExecutor();

  const std::string& database() const { return database_; }

  // One statement as plain text; its rows, if any, are dropped.
  void execute(std::string_view sql);
  // In order, in one session (through the tunnel as one batch); the first
  // failure is thrown and the rest is not sent.
  void execute_all(const std::vector<std::string>& statements);
  // Every row as texts (NULL as ""). With parameters the statement is
  // prepared and each bound as text; without, it is sent as plain text.
  TextRowList query_rows(std::string_view sql, const std::vector<std::string>& params = {});
  // Rows as (cell 0, cell 1), a missing cell as "".
  std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view sql,
                                                               const std::string& param);
  // Closes a database executor's own pool (waiting for it); a server
  // executor's lease goes back to its pool. Safe to call twice.
  void close();
  // The session itself, for the readers that take one. Throws once closed.
  connections::MysqlSession& session();

 private:
  RenameExecutor(std::string database, connections::MysqlSession session)
      : database_(std::move(database)), session_(std::move(session)) {}

  std::string database_;
  std::optional<connections::MysqlSession> session_;
};

struct FetchedDefinition {
  std::string definition;
  std::optional<std::string> extra;
};

// The first row of `sql` (no parameters): its cell at `definition_column`
// and, when asked, at `extra_column` ("" beyond the row). Throws
// "{sql}: no result" without a row and "{sql}: the definition is not
// visible to this user" when the definition is blank.
FetchedDefinition fetch_definition(RenameExecutor& exec, const std::string& sql,
                                   size_t definition_column,
                                   std::optional<size_t> extra_column = std::nullopt);

using connections::definition_statements;

// Creates the object. A refusal of its DEFINER (error 1227, or "access
// denied" with "super") is retried once without the DEFINER clause; answers
// true when that retry created it. Throws the error text otherwise (the
// retry's when the retry failed).
// REQUIRES: `exec` is a database executor (one session).
bool execute_definition(RenameExecutor& exec, const std::string& statement,
                        const std::optional<std::string>& sql_mode);

// Undoes a rename before any table moved: recreates the dropped triggers
// (saved, unretargeted definitions) on the old-schema executor and drops the
// new database on the server executor. Ends with the "rolled_back" step
// when all of that worked; otherwise every failure is an "error" step and
// the last one says which triggers the old database lacks, whether the new
// database is left, and where the saved definitions are (`backup_path`,
// empty when none were saved). Never throws.
void roll_back_rename(RenameExecutor& server, RenameExecutor& old_schema,
                      const std::vector<SavedDefinition>& dropped, const std::string& new_name,
                      const std::string& backup_path, RenameSteps& steps);

}  // namespace quorsql::admin
