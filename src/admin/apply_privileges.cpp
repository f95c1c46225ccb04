/*
 * Turns privilege changes into statements and runs them in order, stopping at the first that
 * fails. Each goes through run_one, which adds the statement, its position and those already
 * applied to the error, since nothing is rolled back. The answer counts statements, not changes.
 */
#include "admin/apply_privileges.hpp"

#include <fmt/core.h>

#include "admin/accounts.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"

namespace quorsql::admin {
namespace {

// Runs statement i with `run`, turning its failure into the apply error.
template <typename Run>
void run_one(const std::vector<PrivilegeStatement>& statements, size_t i, Run&& run) {
  // Only Error is reworded; any other exception passes through unchanged.
  try {
    run(statements[i]);
  } catch (const Error& e) {
    throw Error(apply_failure_text(e.what(), statements, i));
  }
}

}  // namespace

std::string apply_failure_text(const std::string& error,
                               const std::vector<PrivilegeStatement>& statements, size_t failed) {
  // With failed = 2 of 5 statements the text says (3 / 5) and then lists the two that ran.
  std::string text = fmt::format("{}\n\n{}\n\n({} / {})", error, statements[failed].sql, failed + 1,
                                 statements.size());
  if (failed > 0) {
    text += fmt::format("\n\nAlready applied and still in force ({}):", failed);
    for (size_t i = 0; i < failed; ++i) text += "\n" + statements[i].sql + ";";
  }
  return text;
}

size_t apply_privilege_changes(const records::Connection& conn,
                               const std::vector<PrivilegeChange>& changes) {
  require_account_engine(conn);
  const bool pg = conn.db_type == records::DbType::postgres;
  const auto statements = privilege_statements(pg ? "postgres" : "mysql", changes);
  // With nothing to run, no pool is opened and no flush is sent.
  if (statements.empty()) return 0;

  if (pg) {
    for (size_t i = 0; i < statements.size(); ++i)
      run_one(statements, i, [&](const PrivilegeStatement& s) {
        // The pool is chosen per statement because a PostgreSQL connection reaches the objects of
        // its own database only.
        auto pool = connections::get_pg_pool(conn, s.database);
        pool->acquire()->execute(s.sql);
      });
    return statements.size();
  }

  for (size_t i = 0; i < statements.size(); ++i)
    run_one(statements, i, [&](const PrivilegeStatement& s) {
      connections::MysqlSession(conn, "mysql").road_execute(s.sql);
    });
  try {
    connections::MysqlSession(conn, "mysql").road_execute("FLUSH PRIVILEGES");
  } catch (const Error&) {
    // The statements have taken effect already; the flush only matters
    // after hand edits of the grant tables.
  }
  return statements.size();
}

}  // namespace quorsql::admin
