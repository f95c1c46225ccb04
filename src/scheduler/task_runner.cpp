#include "scheduler/task_runner.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "backup/database_dump.hpp"
#include "connections/connection_store.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "connections/statement_cancel.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/program_stop.hpp"
#include "core/running_work.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "scheduler/task_store.hpp"

namespace quorsql::scheduler {
namespace fs = std::filesystem;
using records::Connection;
using records::DbType;
using records::ScheduledTask;

namespace {

struct UnsavedRun {
  uint64_t at = 0;
  std::string status;
};

// What this process knows of runs beyond the store: the latest start of
// every task, and the runs whose outcome could not be stored.
struct RunMemory {
  std::mutex mu;
  std::map<std::string, uint64_t> starts;
  std::map<std::string, UnsavedRun> unsaved;
  std::function<std::string()> output_folder;
};

RunMemory& memory() {
  static RunMemory* m = new RunMemory();  // outlives detached runs at exit
  return *m;
}

// The stop of a query task when the program ends: the server is asked to
// stop the statement running, as the query's Stop does. The request goes
// from a thread of its own, since a stop must never wait; it carries its
// own copy of what it needs, so it may outlive the run.
using ServerCancel = std::function<void(const Connection&, const std::string&)>;

void stop_with_program(std::optional<core::StopHandle>& stop, const Connection& conn,
                       const std::string& database, ServerCancel cancel) {
  stop.emplace([conn, database, cancel = std::move(cancel)] {
    std::thread([conn, database, cancel] {
      try {
        cancel(conn, database);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[scheduler] the running task's statement could not be stopped: %s\n",
                     e.what());
      }
    }).detach();
  });
}

std::string run_query(const Connection& conn, const ScheduledTask& task,
                      std::optional<core::StopHandle>& stop) {
  const std::string sql = task.sql.value_or("SELECT 1");
  switch (conn.db_type) {
    case DbType::postgres: {
      auto pool = connections::get_pg_pool(conn, task.database);
      auto lease = pool->acquire();
      // The task's SQL may leave a transaction open or change settings;
      // none of that may reach the next borrower of the pooled connection.
      lease.reset_on_return();
      stop_with_program(stop, conn, task.database,
                        [pid = lease->backend_pid()](const Connection& c, const std::string& db) {
                          connections::cancel_pg_statement(c, db, pid);
                        });
      return fmt::format("{} rows affected", lease->execute_counting_all(sql));
    }
    case DbType::sqlite: {
      uint64_t affected = 0;
      {
        connections::ScopedSqliteLease lease(conn);
        const int64_t before = lease->total_changes();
        lease->execute(sql);
        // changes() keeps the count of an earlier write when the text ends
        // in a read; a text that wrote nothing affected nothing.
        if (lease->total_changes() != before) affected = lease->changes();
      }
      return fmt::format("{} rows affected", affected);
    }
    case DbType::mssql:
      return fmt::format("{} rows returned",
                         engines::mssql::mssql_run_query(conn, task.database, sql, {}).rows_total);
    case DbType::mysql:
    case DbType::mariadb:
      break;
  }
  connections::MysqlSession session(conn, task.database);
  session.reset_on_return();  // as above: the task's session state stays with it
  // Over the HTTP tunnel no request can be stopped: the run is waited for.
  if (const auto id = session.server_session_id())
    stop_with_program(stop, conn, task.database,
                      [id = *id](const Connection& c, const std::string& db) {
                        connections::kill_mysql_statement(c, db, id);
                      });
  return fmt::format("{} rows affected", session.execute_script(sql));
}

// What a query task stopped with the program did, for its status and the
// next start.
std::string stopped_text(const ScheduledTask& task, const std::string& target,
                         const std::string& error) {
  std::string said = error;
  while (!said.empty() && said.back() == '.') said.pop_back();
  return fmt::format(
      "The scheduled task \"{}\" on {} was stopped with the program: {}. What its statements "
      "wrote before the one that was stopped stays where the database cannot undo it; read {} "
      "again before you run the task again.",
      task.name, target, said, target);
}

// The status of a run that the program's end cut off before it could
// record its own.
std::string cut_off_status(const ScheduledTask& task) {
  if (task.action == "backup")
    return fmt::format(
        "ERR: Cut off: the program ended before the backup to {} was complete. Its partial file "
        "was removed; run the task again.",
        backup_output_path(task.output_path));
  return "ERR: Cut off: the program ended before the task's statements were all run. What they "
         "wrote before it ended stays where the database cannot undo it; read the database again "
         "before you run the task again.";
}

RunOutcome perform(const ScheduledTask& task, std::optional<core::StopHandle>& stop) {
  try {
    const std::vector<Connection> list = connections::load_connections();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Connection& c) { return c.id == task.conn_id; });
    // The profile is looked up before the action is examined.
    if (it == list.end()) return {false, fmt::format("Connection '{}' not found", task.conn_id)};
    if (task.action == "query") {
      // A backup has the dump's own entry, with its partial file.
      const std::string target = fmt::format("database {} of {}", task.database, it->name);
      const core::RunningWork journal(fmt::format("The scheduled task \"{}\"", task.name), target);
      try {
        return {true, run_query(*it, task, stop)};
      } catch (const std::exception& e) {
        if (!stop || !core::program_stopping()) throw;
        return {false, stopped_text(task, target, e.what()), true};
      }
    }
    if (task.action == "backup") {
      const std::string path = backup_output_path(task.output_path);
      backup::write_database_dump(*it, task.database, path, true);
      return {true, "Backup saved to " + path};
    }
    return {false, "Nepoznata akcija: " + task.action};
  } catch (const Error& e) {
    return {false, e.text()};
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

void emit_changed() {
  try {
    core::emit_event("scheduled-tasks-changed", "null");
  } catch (...) {
    // A window that cannot take the event changes nothing of the run.
  }
}

}  // namespace

uint64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void set_relative_output_folder(std::function<std::string()> folder) {
  std::lock_guard l(memory().mu);
  memory().output_folder = std::move(folder);
}

std::string backup_output_path(const std::optional<std::string>& output_path) {
  const std::string given = output_path.value_or("backup.sql");
  if (given.empty() || fs::path(given).is_absolute()) return given;
  std::function<std::string()> folder;
  {
    std::lock_guard l(memory().mu);
    folder = memory().output_folder;
  }
  if (!folder) return given;
  const fs::path dir = folder();
  std::error_code ec;
  fs::create_directories(dir, ec);  // a failure shows as the dump's own error
  return (dir / given).string();
}

std::string status_text(const RunOutcome& outcome) {
  return (outcome.ok ? "OK: " : "ERR: ") + outcome.text;
}

RunOutcome run_task(const ScheduledTask& task, TaskRunGuard guard, const Clock& clock) {
  const uint64_t at = clock();
  {
    std::lock_guard l(memory().mu);
    memory().starts[task.id] = at;
  }
  std::optional<std::string> store_error;
  try {
    record_task_start(task.id, at);
  } catch (const Error& e) {
    store_error = e.text();
  }
  // Held until the run's status is stored: the program's end waits for it.
  std::optional<core::StopHandle> stop;
  // A run the program's end did not stop (a backup's dump reads on; a
  // statement that did not stop in time) is recorded as cut off, once:
  // whichever of the two comes first records the run.
  std::atomic<bool> recorded{false};
  const core::CutOffHook cut([&] {
    if (recorded.exchange(true)) return;
    try {
      record_task_result(task.id, at, cut_off_status(task));
    } catch (const Error& e) {
      std::fprintf(stderr, "[scheduler] the cut-off run of task %s could not be stored: %s\n",
                   task.id.c_str(), e.text());
    }
  });
  RunOutcome outcome = perform(task, stop);
  // The program ended meanwhile, and the run is recorded as cut off.
  if (recorded.exchange(true)) return outcome;
  const std::string status = status_text(outcome);
  try {
    record_task_result(task.id, at, status);
    store_error.reset();
  } catch (const Error& e) {
    store_error = e.text();
  }
  {
    std::lock_guard l(memory().mu);
    if (store_error)
      memory().unsaved[task.id] = {
          at, fmt::format("ERR: The run could not be stored ({}). {}", *store_error, status)};
    else
      memory().unsaved.erase(task.id);
  }
  if (store_error)
    std::fprintf(stderr, "[scheduler] the run of task %s could not be stored: %s\n",
                 task.id.c_str(), store_error->c_str());
  emit_changed();
  // The id leaves the running set only after the status and the event.
  { TaskRunGuard done = std::move(guard); }
  // Told once: at the next start, and a window still connected hears
  // where to find it.
  if (outcome.stopped) outcome.text = core::kept_for_next_start(outcome.text).text();
  return outcome;
}

std::optional<uint64_t> remembered_start(const std::string& id) {
  std::lock_guard l(memory().mu);
  auto it = memory().starts.find(id);
  if (it == memory().starts.end()) return std::nullopt;
  return it->second;
}

void apply_unsaved_runs(std::vector<ScheduledTask>& tasks) {
  std::lock_guard l(memory().mu);
  for (auto& t : tasks) {
    auto it = memory().unsaved.find(t.id);
    if (it == memory().unsaved.end()) continue;
    if (t.last_run_at && *t.last_run_at >= it->second.at) continue;
    t.last_run_at = it->second.at;
    t.last_status = it->second.status;
  }
}

}  // namespace quorsql::scheduler
