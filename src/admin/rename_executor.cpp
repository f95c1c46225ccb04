#include "admin/rename_executor.hpp"

#include "admin/mysql_road.hpp"
#include "catalog/sources.hpp"
#include "catalog/sources_drivers.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "engines/quote.hpp"
#include "query/definer_clause.hpp"
#include "query/statement_kind.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::admin {
namespace {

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
  if (catalog::uses_tunnel(conn)) return RenameExecutor(conn, "", true);
  // Opened now so that a connection failure is the rename's first answer.
  connections::get_mysql_pool(conn, "");
  return RenameExecutor(conn, "", false);
}

RenameExecutor RenameExecutor::open_database(const records::Connection& conn,
                                             const std::string& database) {
  if (catalog::uses_tunnel(conn)) return RenameExecutor(conn, database, true);
  RenameExecutor exec(conn, database, false);
  exec.own_pool_ = connections::open_mysql_pool_with_init(conn, database, {});
  try {
    exec.session_.emplace(exec.own_pool_->acquire());
  } catch (...) {
    exec.own_pool_->close();
    throw;
  }
  return exec;
}

RenameExecutor::~RenameExecutor() { close(); }

void RenameExecutor::close() {
  session_.reset();
  if (own_pool_) {
    own_pool_->close();
    own_pool_.reset();
  }
}

void RenameExecutor::execute(std::string_view sql) {
  if (session_) {
    (*session_)->execute(sql);
    return;
  }
  mysql_statement(conn_, database_, std::string(sql));
}

void RenameExecutor::execute_all(const std::vector<std::string>& statements) {
  if (tunnel_ && statements.size() > 1) {
    // A saved sql_mode only applies when its SET reaches the session of the
    // CREATE after it; the tunnel gives one session per request, so the
    // list goes as one batch.
    tunnels::http::tunnel_batch_checked(conn_, database_, statements);
    return;
  }
  for (const auto& s : statements) execute(s);
}

TextRowList RenameExecutor::query_rows(std::string_view sql,
                                       const std::vector<std::string>& params) {
  catalog::Params bound(params.begin(), params.end());
  if (session_) return as_text_rows(catalog::mysql_text_rows(**session_, sql, bound));
  return as_text_rows(mysql_statement_rows(conn_, database_, std::string(sql), bound));
}

std::vector<std::pair<std::string, std::string>> RenameExecutor::query_pairs(
    std::string_view sql, const std::string& param) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : query_rows(sql, {param})) out.emplace_back(cell(row, 0), cell(row, 1));
  return out;
}

FetchedDefinition fetch_definition(RenameExecutor& exec, const std::string& sql,
                                   size_t definition_column, std::optional<size_t> extra_column) {
  const TextRowList rows = exec.query_rows(sql);
  if (rows.empty()) throw Error::format("{}: no result", sql);
  FetchedDefinition out;
  out.definition = cell(rows[0], definition_column);
  if (core::trim_unicode_space(out.definition).empty())
    throw Error::format("{}: the definition is not visible to this user", sql);
  if (extra_column) out.extra = cell(rows[0], *extra_column);
  return out;
}

std::vector<std::string> definition_statements(const std::string& statement,
                                               const std::optional<std::string>& sql_mode) {
  if (!sql_mode) return {statement};
  return {"SET SESSION sql_mode = " + engines::mysql_quote_literal(*sql_mode), statement};
}

bool execute_definition(RenameExecutor& exec, const std::string& statement,
                        const std::optional<std::string>& sql_mode) {
  try {
    exec.execute_all(definition_statements(statement, sql_mode));
    return false;
  } catch (const Error& first) {
    if (!query::is_definer_privilege_error(first)) throw;
    const std::string stripped = query::strip_definer_in_create(statement);
    if (stripped == statement) throw;
    exec.execute_all(definition_statements(stripped, sql_mode));
    return true;
  }
}

void roll_back_rename(RenameExecutor& server, RenameExecutor& old_schema,
                      const std::vector<SavedDefinition>& dropped, const std::string& new_name,
                      RenameSteps& steps) {
  for (const auto& d : dropped) {
    try {
      execute_definition(old_schema, d.definition, d.sql_mode);
    } catch (const std::exception& e) {
      push_rename_step(steps, d.kind, d.name, "error", e.what());
    }
  }
  try {
    server.execute("DROP DATABASE " + engines::quote_ident(records::DbType::mysql, new_name));
  } catch (const std::exception& e) {
    push_rename_step(steps, "DATABASE", new_name, "error", e.what());
  }
  push_rename_step(steps, "DATABASE", new_name, "warning", "", "rolled_back");
}

}  // namespace quorsql::admin
