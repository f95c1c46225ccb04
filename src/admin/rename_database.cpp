/*
 * Renames a database on its server, then moves what the application itself keeps under the old
 * name. rename_database checks the names, runs the road of the engine, and goes on only if the
 * result says renamed. The PostgreSQL and SQL Server roads throw when the rename fails, while
 * retarget_after_rename records its failures as "warning" steps, because by then the server has
 * changed. The installed task retargeter is the only state shared between calls and is guarded by
 * its own mutex.
 */
#include "admin/rename_database.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "admin/rename_text.hpp"
#include "catalog/sources.hpp"
#include "connections/connection_store.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/quote.hpp"
#include "query/catalog_epoch.hpp"

namespace quorsql::admin {
namespace fs = std::filesystem;
namespace {

// The mutex and the callback below are function-local statics, built on first use, so a retargeter
// can be installed even during static initialization.
std::mutex& retargeter_lock() {
  static std::mutex m;
  return m;
}
TaskRetargeter& retargeter() {
  static TaskRetargeter r;
  return r;
}

RenameDatabaseResult native_result(const std::string& new_name, const char* message) {
  RenameDatabaseResult r;
  r.renamed = true;
  push_rename_step(r.steps, "DATABASE", new_name, "ok", message);
  return r;
}

RenameDatabaseResult rename_postgres(const records::Connection& conn, const std::string& old_name,
                                     const std::string& new_name, bool force) {
  // PostgreSQL refuses to rename the database a session is connected to, so the work is done from
  // another one: "postgres", or "template1" when "postgres" itself is being renamed.
  const std::string maintenance = old_name == "postgres" ? "template1" : "postgres";
  auto pool = connections::get_pg_pool(conn, maintenance);
  auto lease = pool->acquire();
  // Gives a clear message for the usual case. A database created under that name after this query
  // still makes the ALTER fail.
  if (lease->execute_params("SELECT 1 FROM pg_database WHERE datname = $1", {new_name}).size() > 0)
    throw Error::format("Database '{}' already exists.", new_name);
  // The tool's own idle sessions on the database would block the rename.
  connections::close_pools(conn, old_name);
  const std::string alter = pg_rename_statement(old_name, new_name);
  // Without `force` the ALTER is tried once. With it, sessions are terminated again before each
  // try, since clients may have reconnected during the pause, and only the busy state leads to
  // another round; other errors leave at once.
  for (int attempt = 1;; ++attempt) {
    if (force)
      lease->execute_params(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND pid <> "
          "pg_backend_pid()",
          {old_name});
    try {
      lease->execute(alter);
      break;
    } catch (const Error& e) {
      // A terminated session can take a moment to leave (55006: the
      // database is being accessed by other users).
      const bool busy = is_postgres_state(e, "55006");
      if (!force || !busy || attempt >= kPgForcedAttempts) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPgRetryPauseMs));
  }
  return native_result(new_name, "ALTER DATABASE \u2026 RENAME TO");
}

// The steps after the existence check share one client on master, which therefore does not itself
// occupy the database being renamed.
RenameDatabaseResult rename_mssql(const records::Connection& conn, const std::string& old_name,
                                  const std::string& new_name, bool force) {
  {
    auto client = engines::mssql::mssql_connect(conn, "master");
    auto sets = engines::mssql::mssql_query_params(
        client, "SELECT 1 FROM sys.databases WHERE name = @P1", {new_name});
    if (!sets.empty() && !sets[0].rows.empty())
      throw Error::format("Database '{}' already exists.", new_name);
  }
  auto client = engines::mssql::mssql_connect(conn, "master");
  if (force) engines::mssql::mssql_execute(client, mssql_single_user_sql(old_name));
  // Held back instead of thrown, because multi-user mode must be restored whether or not the
  // rename worked.
  std::optional<std::string> failure;
  try {
    engines::mssql::mssql_execute(client, mssql_modify_name_sql(old_name, new_name));
  } catch (const Error& e) {
    failure = e.what();
  }
  std::optional<std::string> still_single;
  if (force) {
    // The database answers to its new name only if the rename succeeded: for sales to orders, the
    // reset goes to orders after success and to sales after a failure.
    const std::string& name = failure ? old_name : new_name;
    try {
      engines::mssql::mssql_execute(client, mssql_multi_user_sql(name));
    } catch (const Error& e) {
      still_single = e.what();
    }
  }
  // A database left in single-user mode locks everyone else out: say so.
  if (failure) {
    if (still_single)
      throw Error::format("{} (the database '{}' stays in single-user mode: {})", *failure,
                          old_name, *still_single);
    throw Error(*failure);
  }
  RenameDatabaseResult r = native_result(new_name, "ALTER DATABASE \u2026 MODIFY NAME");
  // The rename stands, so a failed reset is reported as a step; throwing here would hide the
  // success and skip the follow-up work in rename_database.
  if (still_single)
    push_rename_step(r.steps, "DATABASE", new_name, "warning",
                     fmt::format("The database stays in single-user mode: {}", *still_single));
  return r;
}

// The saved-query folder of a database, as the saved-query files name it:
// "/" and NUL become "_", and "." or ".." (or an empty name) is no folder,
// so no server-supplied name can reach outside the queries folder.
std::optional<fs::path> saved_query_folder(const std::string& queries_path,
                                           const std::string& database) {
  // Only the exact names "." and ".." need refusing. With the slash replaced, anything else is a
  // single path component: "../x" becomes ".._x" inside the queries folder.
  if (database.empty() || database == "." || database == "..") return std::nullopt;
  std::string part = database;
  for (char& c : part)
    if (c == '/' || c == '\0') c = '_';
  return fs::path(queries_path) / part;
}

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.string()); }

void retarget_queries_folder(const records::Connection& conn, const std::string& old_name,
                             const std::string& new_name, RenameDatabaseResult& result) {
  // A profile without a queries folder has nothing to move, which is not worth a warning.
  if (!conn.queries_path || conn.queries_path->empty()) return;
  if (conn.queries_path->find('\0') != std::string::npos) return;
  const auto from = saved_query_folder(*conn.queries_path, old_name);
  const auto to = saved_query_folder(*conn.queries_path, new_name);
  if (!from || !to) {
    // Both names are checked before any folder is looked at.
    push_rename_step(result.steps, "APP", from ? new_name : old_name, "warning",
                     fmt::format("The database name `{}` cannot be used as a saved-query folder",
                                 from ? new_name : old_name));
    return;
  }
  std::error_code ec;
  // A folder linked in under the old name is the one the saved queries are
  // listed from: the link itself moves. Anything at the new path, a broken
  // link included, stays where it is.
  if (!fs::is_directory(fs::status(*from, ec))) return;
  // The target has to be looked at first, because a POSIX rename silently replaces an empty
  // directory. If the lookup fails for another reason, the rename below is still tried and reports
  // its own error.
  const fs::file_status there = fs::symlink_status(*to, ec);
  if (!ec && fs::exists(there)) {
    push_rename_step(result.steps, "APP", path_text(*to), "warning", "", "folder_exists");
    return;
  }
  ec.clear();
  fs::rename(*from, *to, ec);
  if (ec) {
    push_rename_step(result.steps, "APP", path_text(*from), "warning", ec.message());
    return;
  }
  result.queries_folder_moved = true;
}

}  // namespace

void set_task_retargeter(TaskRetargeter r) {
  std::lock_guard<std::mutex> l(retargeter_lock());
  retargeter() = std::move(r);
}

// Without ROLLBACK IMMEDIATE the statement would wait for the open transactions of other sessions;
// with it, their unfinished work is rolled back and they are disconnected.
std::string mssql_single_user_sql(const std::string& database) {
  return "ALTER DATABASE " + engines::quote_ident(records::DbType::mssql, database) +
         " SET SINGLE_USER WITH ROLLBACK IMMEDIATE";
}
std::string mssql_modify_name_sql(const std::string& old_name, const std::string& new_name) {
  return "ALTER DATABASE " + engines::quote_ident(records::DbType::mssql, old_name) +
         " MODIFY NAME = " + engines::quote_ident(records::DbType::mssql, new_name);
}
std::string mssql_multi_user_sql(const std::string& database) {
  return "ALTER DATABASE " + engines::quote_ident(records::DbType::mssql, database) +
         " SET MULTI_USER";
}

// Three independent follow-ups: scheduled tasks, the stored connection, the saved-query folder. A
// failure in one adds a warning and the next still runs, so call this only once the server has the
// new name.
void retarget_after_rename(const records::Connection& conn, const std::string& old_name,
                           const std::string& new_name, RenameDatabaseResult& result) {
  TaskRetargeter tasks;
  {
    // The callback is copied under the lock and called after its release, so a slow one does not
    // block set_task_retargeter, and one that calls it does not deadlock.
    std::lock_guard<std::mutex> l(retargeter_lock());
    tasks = retargeter();
  }
  if (!tasks) {
    push_rename_step(result.steps, "APP", "Task Scheduler", "warning",
                     "The scheduled tasks were not updated: the task scheduler is not available.");
  } else {
    try {
      result.tasks_updated = tasks(conn, old_name, new_name);
    } catch (const std::exception& e) {
      push_rename_step(result.steps, "APP", "Task Scheduler", "warning", e.what());
    }
  }

  try {
    // Held across load, change and save, so that another holder of this lock cannot write in
    // between and have its change overwritten.
    std::lock_guard l(connections::connection_store_lock());
    auto list = connections::load_connections_file();
    for (auto& stored : list) {
      // Only this profile's entry is touched, and only while it still names the old database; one
      // that has been pointed elsewhere keeps its setting.
      if (stored.id == conn.id && stored.database && *stored.database == old_name) {
        stored.database = new_name;
        connections::save_connections(list);
        result.connection_updated = true;
        break;
      }
    }
  } catch (const std::exception& e) {
    push_rename_step(result.steps, "APP", conn.name, "warning", e.what());
  }

  retarget_queries_folder(conn, old_name, new_name, result);
}

RenameDatabaseResult rename_database(const RenameProgressSink& progress,
                                     const records::Connection& conn, const std::string& old_name,
                                     const std::string& new_name, bool force) {
  if (auto problem = validate_new_database_name(old_name, new_name)) throw Error(*problem);
  RenameDatabaseResult result;
  switch (conn.db_type) {
    case records::DbType::mysql:
    case records::DbType::mariadb:
      // This road takes no `force`, and it alone receives the progress sink.
      result = rename_mysql_database(progress, conn, old_name, new_name);
      break;
    case records::DbType::postgres:
      result = rename_postgres(conn, old_name, new_name, force);
      break;
    case records::DbType::mssql:
      result = rename_mssql(conn, old_name, new_name, force);
      break;
    case records::DbType::sqlite:
      throw Error("A SQLite database is a file; rename it by editing the connection.");
  }
  if (result.renamed) {
    // Facts kept about the tables name the old database.
    query::note_catalog_change();
    // Pooled connections are kept per database name, and the old name no longer exists. The
    // PostgreSQL road closed them before its ALTER, but others may have been opened since.
    connections::close_pools(conn, old_name);
    retarget_after_rename(conn, old_name, new_name, result);
  }
  return result;
}

}  // namespace quorsql::admin
