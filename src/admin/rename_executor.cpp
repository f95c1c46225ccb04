/*
 * Sends the SQL of a MySQL-family rename and turns the answers into plain texts. Statements and
 * queries go through session(), which throws once close() has emptied the optional session.
 * Definitions make a round trip: fetch_definition reads one from a SHOW CREATE row, and
 * execute_definition later replays it under its saved sql_mode. roll_back_rename uses that replay
 * to restore dropped triggers before it removes the new database.
 */
#include "admin/rename_executor.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/quote.hpp"
#include "query/definer_clause.hpp"
#include "query/statement_kind.hpp"

namespace quorsql::admin {
namespace {

// NULL and an empty text become the same value here, so callers cannot tell them apart.
// fetch_definition relies on this: a NULL definition, which MySQL returns when the user may not
// see a routine's body, ends in its blank check.
TextRowList as_text_rows(const catalog::TextRows& rows) {
  TextRowList out;
  out.reserve(rows.rows.size());
  for (const auto& r : rows.rows) {
    std::vector<std::string> row;
    row.reserve(r.size());
    for (const auto& c : r) row.push_back(c.value_or(std::string()));
    out.push_back(std::move(row));
  }
  return out;
}

std::string cell(const std::vector<std::string>& row, size_t i) {
  return i < row.size() ? row[i] : std::string();
}

}  // namespace

RenameExecutor RenameExecutor::open_server(const records::Connection& conn) {
  // Opened now so that a connection failure is the rename's first answer.
  return RenameExecutor("", connections::MysqlSession(conn, ""));
}

// The default database matters for replayed definitions: a trigger text may name its table without
// a schema, and the server then looks it up in this database.
RenameExecutor RenameExecutor::open_database(const records::Connection& conn,
                                             const std::string& database) {
  return RenameExecutor(database, connections::MysqlSession::dedicated(conn, database, {}));
}

RenameExecutor::~RenameExecutor() { close(); }

// Resetting an empty optional does nothing, so the destructor may follow an explicit close().
void RenameExecutor::close() { session_.reset(); }

connections::MysqlSession& RenameExecutor::session() {
  if (!session_) throw Error("The rename's connection is closed.");
  return *session_;
}

void RenameExecutor::execute(std::string_view sql) { session().road_execute(sql); }

void RenameExecutor::execute_all(const std::vector<std::string>& statements) {
  // A saved sql_mode only applies when its SET reaches the session of the
  // CREATE after it; the tunnel gives one session per request, so the list
  // goes as one batch.
  session().batch_checked(statements);
}

TextRowList RenameExecutor::query_rows(std::string_view sql,
                                       const std::vector<std::string>& params) {
  return as_text_rows(
      session().road_rows(sql, connections::MysqlParams(params.begin(), params.end())).rows);
}

std::vector<std::pair<std::string, std::string>> RenameExecutor::query_pairs(
    std::string_view sql, const std::string& param) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : query_rows(sql, {param})) out.emplace_back(cell(row, 0), cell(row, 1));
  return out;
}

// Columns count from 0: a trigger read with 2 and 1 takes its definition from the third cell and
// its sql_mode from the second. Without `extra_column`, `extra` stays nullopt, which differs from
// the "" of a short row.
FetchedDefinition fetch_definition(RenameExecutor& exec, const std::string& sql,
                                   size_t definition_column, std::optional<size_t> extra_column) {
  const TextRowList rows = exec.query_rows(sql);
  if (rows.empty()) throw Error::format("{}: no result", sql);
  FetchedDefinition out;
  out.definition = cell(rows[0], definition_column);
  // Trimming serves the test only; the definition is returned with its whitespace intact.
  if (core::trim_unicode_space(out.definition).empty())
    throw Error::format("{}: the definition is not visible to this user", sql);
  if (extra_column) out.extra = cell(rows[0], *extra_column);
  return out;
}

bool execute_definition(RenameExecutor& exec, const std::string& statement,
                        const std::optional<std::string>& sql_mode) {
  try {
    exec.execute_all(definition_statements(statement, sql_mode));
    return false;
  } catch (const Error& first) {
    if (!query::is_definer_privilege_error(first)) throw;
    const std::string stripped = query::strip_definer_in_create(statement);
    // With no clause removed, a retry would send the same text again, so the first refusal is
    // rethrown.
    if (stripped == statement) throw;
    // The sql_mode goes along again, because the retry's batch may run in another session than the
    // first one.
    exec.execute_all(definition_statements(stripped, sql_mode));
    return true;
  }
}

// Must run only while the new database holds no moved tables, since DROP DATABASE would delete
// them with it.
void roll_back_rename(RenameExecutor& server, RenameExecutor& old_schema,
                      const std::vector<SavedDefinition>& dropped, const std::string& new_name,
                      const std::string& backup_path, RenameSteps& steps) {
  std::vector<std::string> not_back;
  // Each trigger is tried on its own, so one failure does not keep the others from being restored.
  // With three dropped and one failing, the closing text says 1 of 3 is missing and names it.
  for (const auto& d : dropped) {
    try {
      execute_definition(old_schema, d.definition, d.sql_mode);
    } catch (const std::exception& e) {
      push_rename_step(steps, d.kind, d.name, "error", e.what());
      not_back.push_back(d.name);
    }
  }
  bool new_left = false;
  try {
    server.execute("DROP DATABASE " + engines::quote_ident(records::DbType::mysql, new_name));
  } catch (const std::exception& e) {
    push_rename_step(steps, "DATABASE", new_name, "error", e.what());
    new_left = true;
  }
  if (not_back.empty() && !new_left) {
    push_rename_step(steps, "DATABASE", new_name, "warning", "", "rolled_back");
    return;
  }
  // Only what the roll-back did is claimed; the rest is named, with where
  // the definitions to recreate it by hand are.
  std::string text = "The roll-back did not undo everything.";
  if (!not_back.empty())
    text += " The old database is missing " + std::to_string(not_back.size()) + " of its " +
            std::to_string(dropped.size()) + " dropped triggers: " + core::join(not_back, ", ") +
            ".";
  if (new_left) text += " The new database " + new_name + " is left on the server.";
  text += backup_path.empty() ? " No definitions were saved."
                              : " The saved definitions are in " + backup_path + ".";
  push_rename_step(steps, "DATABASE", new_name, "error", text);
}

}  // namespace quorsql::admin
