#include "query/query_run.hpp"

#include <fmt/core.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "connections/connect_options.hpp"
#include "connections/galera_rows.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "connections/session.hpp"
#include "connections/statement_cancel.hpp"
#include "core/error.hpp"
#include "core/worker_pool.hpp"
#include "engines/mssql/mssql_stream.hpp"
#include "engines/postgres/pg_select_stream.hpp"
#include "engines/postgres/pg_stream.hpp"
#include "engines/sqlite/sqlite_interrupt.hpp"
#include "engines/sqlite/sqlite_stream.hpp"
#include "query/catalog_epoch.hpp"
#include "query/definer_clause.hpp"
#include "query/result_cache.hpp"
#include "query/spooler.hpp"
#include "query/statement_kind.hpp"

namespace quorsql::query {
namespace {

using engines::mssql::mssql_connect;
using engines::mssql::mssql_exec_count;
using engines::mssql::mssql_query_result;
using engines::mssql::stream_mssql_rows;
using engines::postgres::pg_execute_prepared;
using engines::postgres::stream_pg_statement;
using engines::sqlite::stream_sqlite_rows;

using Clock = std::chrono::steady_clock;

constexpr uint64_t kFirstPageRows = 200;
// How long a stopped run waits for its reader to end before it answers.
constexpr std::chrono::milliseconds kStopGrace{1000};

uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

template <typename T>
T parse_session_id(const std::optional<std::string>& text) {
  T v{};
  if (!text) throw Error("error returned from database: no session id returned");
  auto r = std::from_chars(text->data(), text->data() + text->size(), v);
  if (r.ec != std::errc() || r.ptr != text->data() + text->size())
    throw Error("error returned from database: unreadable session id " + *text);
  return v;
}

// Records how a SQLite or SQL Server run is stopped, for as long as it
// lives; declare it after the connection it stops. Throws Error("Query
// cancelled by user") when a cancel came first.
class LocalStopRecord {
 public:
  LocalStopRecord(const std::optional<std::string>& run_id, std::function<void()> stop) {
    if (!run_id) return;
    set_running_backend(run_id, LocalStop{std::move(stop)});
    session_.emplace(run_id);
  }

 private:
  std::optional<RunSessionGuard> session_;
};

// SQLite forgets an interrupt that comes before its statement starts
// stepping, so the stop lasts for the whole run (StopGuard).
class SqliteStop {
 public:
  SqliteStop(engines::sqlite::Database& db, const std::optional<std::string>& run_id) {
    if (!run_id) return;
    guard_.emplace(db);
    record_.emplace(run_id, guard_->stopper());
  }
  SqliteStop(const SqliteStop&) = delete;
  SqliteStop& operator=(const SqliteStop&) = delete;

 private:
  std::optional<engines::sqlite::StopGuard> guard_;
  // Declared after the guard: it goes first, so no stop reaches the
  // database once the guard is removed.
  std::optional<LocalStopRecord> record_;
};

LocalStopRecord mssql_stop_record(engines::mssql::MssqlClient& client,
                                  const std::optional<std::string>& run_id) {
  return LocalStopRecord(run_id,
                         [signal = client.connection().attention_signal()] { signal->raise(); });
}

// Marks the catalog as changed when a statement of the user or of a schema
// command ends, whatever its outcome: a failed statement may have changed
// part of the schema before failing.
struct CatalogChangeNote {
  CatalogChangeNote() = default;
  CatalogChangeNote(const CatalogChangeNote&) = delete;
  CatalogChangeNote& operator=(const CatalogChangeNote&) = delete;
  ~CatalogChangeNote() { note_catalog_change(); }
};

// Removes the cache files unless the run got as far as registering them.
struct CacheFileOwner {
  std::filesystem::path path;
  bool kept = false;
  ~CacheFileOwner() {
    if (!kept) remove_cache_files(path);
  }
};

records::QueryResult affected_result(uint64_t affected, bool definer_removed, uint64_t ms,
                                     const std::optional<std::string>& node_notice = std::nullopt) {
  records::QueryResult r;
  r.columns = {"rows_affected"};
  r.column_types = {"INT"};
  records::Row row{std::to_string(affected)};
  if (definer_removed || node_notice) {
    r.columns.push_back("notice");
    r.column_types.push_back("TEXT");
    std::string notice = definer_removed ? std::string(kDefinerNotice) : std::string();
    if (node_notice) notice += (notice.empty() ? "" : " ") + *node_notice;
    row.push_back(std::move(notice));
  }
  r.rows.push_back(std::move(row));
  r.rows_total = 1;
  r.execution_ms = ms;
  return r;
}

// On a Galera node, a write into a table the cluster does not replicate
// says that its rows stay on this node.
std::optional<std::string> rows_stay_notice(const records::Connection& conn,
                                            const std::string& database, const std::string& sql) {
  const auto target = connections::mysql_write_target(sql);
  if (!target) return std::nullopt;
  try {
    return connections::rows_stay_on_this_node(*connections::Session::open(conn, database),
                                               target->first, target->second);
  } catch (const std::exception& e) {
    return std::string("Whether the rows reach the cluster's other nodes could not be read: ") +
           e.what();
  }
}

// Runs `sql`; on a DEFINER refusal once more without the clause. Answers the
// affected count and whether the retry ran; a failed retry reports the
// first error.
template <typename Execute>
std::pair<uint64_t, bool> execute_with_definer_retry(const std::string& sql, Execute&& execute) {
  try {
    return {execute(sql), false};
  } catch (const Error& first) {
    const std::string stripped = strip_definer_in_create(sql);
    if (stripped == sql || !is_definer_privilege_error(first)) throw;
    try {
      return {execute(stripped), true};
    } catch (const Error&) {
      throw first;
    }
  }
}

// When the window goes, the run's rows have no reader left: the spooler
// stops at its next batch, and a run with a run id is cancelled on the
// server as the user's cancel does (from a worker: the hook runs on the
// shell's thread, and a cancel connects to the server).
core::WindowHook stop_with_window(core::WindowSession& window, Spooler& spool,
                                  const std::optional<std::string>& run_id) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  spool.stop_when(stop);
  return window.on_end([stop, run_id] {
    stop->store(true);
    if (!run_id) return;
    try {
      core::worker_pool().post([id = *run_id] {
        try {
          cancel_query(id);
        } catch (const Error& e) {
          std::fprintf(stderr, "[query] the cancel of a closed window's run failed: %s\n",
                       e.text());
        }
      });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[query] the cancel of a closed window's run failed: %s\n", e.what());
    }
  });
}

// Sends the server's cancel of a plan that kills a MySQL-family statement or
// cancels a PostgreSQL one, over a connection of its own: the pool's may
// all be held by the very runs that are being stopped.
void send_server_cancel(const CancelPlan& plan) {
  if (plan.action == CancelPlan::Action::kill_mysql)
    connections::kill_mysql_statement(plan.conn, plan.database, plan.mysql_id);
  else if (plan.action == CancelPlan::Action::cancel_pg)
    connections::cancel_pg_statement(plan.conn, plan.database, plan.pg_pid);
}

}  // namespace

MysqlRunConnection acquire_mysql_run_connection(const records::Connection& conn,
                                                const std::string& database,
                                                const std::optional<std::string>& run_id) {
  MysqlRunConnection rc{connections::MysqlSession(conn, database), RunSessionGuard(std::nullopt)};
  // The user's SQL may USE another database, change session settings or
  // leave a transaction open; none of that may reach the next borrower.
  rc.lease.reset_on_return();
  if (!run_id) return rc;
  // A statement never runs without its session id once a run id was given.
  // A session that has none to reach records nothing, and a cancel lets its
  // statement run to its end.
  const std::optional<uint64_t> id = rc.lease.server_session_id();
  if (!id) {
    set_running_backend(run_id, NoServerSession{});
    return MysqlRunConnection{std::move(rc.lease), RunSessionGuard(run_id)};
  }
  set_running_backend(run_id, MySqlConnectionId{*id});
  return MysqlRunConnection{std::move(rc.lease), RunSessionGuard(run_id)};
}

PgRunConnection acquire_pg_run_connection(const records::Connection& conn,
                                          const std::string& database,
                                          const std::optional<std::string>& run_id) {
  auto pool = connections::get_pg_pool(conn, database);
  PgRunConnection rc{pool->acquire(), RunSessionGuard(std::nullopt)};
  rc.lease.reset_on_return();
  if (!run_id) return rc;
  const auto pid = parse_session_id<int32_t>(rc.lease->query_value("SELECT pg_backend_pid()"));
  set_running_backend(run_id, PgBackendPid{pid});
  return PgRunConnection{std::move(rc.lease), RunSessionGuard(run_id)};
}

records::QueryResult stream_query_to_cache(const records::Connection& conn,
                                           const std::string& database, const std::string& sql,
                                           const std::optional<std::string>& run_id,
                                           const std::shared_ptr<core::WindowSession>& window,
                                           const std::shared_ptr<RunStop>& stop) {
  const auto start = Clock::now();
  const std::string cache_id = new_cache_id();
  CacheFileOwner file{cache_file_path(cache_id)};
  auto cache = result_cache_open(file.path);
  Spooler spool(cache_id, *cache);
  if (stop) spool.stop_when(stop->flag(), kQueryStopped);
  // Declared after the spooler: the hook is dropped before the rows stop.
  core::WindowHook window_hook;
  if (window) window_hook = stop_with_window(*window, spool, run_id);
  bool truncated = false;

  switch (conn.db_type) {
    case records::DbType::postgres: {
      auto rc = acquire_pg_run_connection(conn, database, run_id);
      try {
        stream_pg_statement(*rc.lease, sql, spool);
      } catch (...) {
        // A stream stopped halfway cancels its own backend; that cancel may
        // land late, so this connection never serves another statement.
        rc.lease.discard();
        throw;
      }
      spool.finish();
      break;
    }
    case records::DbType::sqlite: {
      {
        connections::ScopedSqliteLease db(conn);
        SqliteStop stop(*db, run_id);
        stream_sqlite_rows(*db, sql, spool);
      }
      spool.finish();
      break;
    }
    case records::DbType::mssql: {
      auto client = mssql_connect(conn, database);
      auto stop = mssql_stop_record(client, run_id);
      stream_mssql_rows(client, sql, spool);
      spool.finish();
      break;
    }
    default: {
      auto rc = acquire_mysql_run_connection(conn, database, run_id);
      // A result cut short keeps the rows that came and says so.
      const connections::MysqlReadEnd end =
          rc.lease.stream(sql, spool, {}, connections::MysqlCutOff::report);
      if (auto notice = connections::mysql_cut_off_notice(end)) {
        fmt::print(stderr, "[tunnel] {}\n", *notice);
        truncated = true;
      }
      // A FLOAT column says that its texts lost digits, where they did.
      std::vector<std::string>& types = spool.column_types();
      for (const size_t i : end.float_digits_cut)
        if (i < types.size()) types[i] += kFloatDigitsCut;
      spool.finish();
      break;
    }
  }
  const uint64_t ms = elapsed_ms(start);

  records::QueryResult r;
  r.columns = std::move(spool.columns());
  r.column_types = std::move(spool.column_types());
  r.rows_total = spool.rows_total();
  r.execution_ms = ms;
  r.truncated = truncated;
  if (r.rows_total == 0) {
    r.truncated = false;  // nothing was cut from an answer without rows
    cache.reset();
    return r;  // the owner removes the empty file
  }
  CachePage first = read_marked_cache_page(*cache, 0, kFirstPageRows);
  r.rows = std::move(first.rows);
  if (!first.binary_cells.empty()) r.binary_cells = std::move(first.binary_cells);
  if (!register_cached_result(
          cache_id, CachedResult{file.path, r.columns, r.column_types, r.rows_total}, window))
    throw Error(kWindowGone);
  file.kept = true;
  cache.reset();
  r.query_id = cache_id;
  return r;
}

namespace {

bool writes_with_rows(records::DbType type, std::string_view sql) {
  switch (type) {
    case records::DbType::postgres:
      return is_write_returning_rows(sql, script::ScriptDialect::postgres);
    case records::DbType::sqlite:
      return is_write_returning_rows(sql, script::ScriptDialect::sqlite);
    case records::DbType::mssql:
      return false;  // its statements answer their first rows already
    default:
      return is_write_returning_rows(sql, script::ScriptDialect::mysql_family);
  }
}

// The statement of one run, on the calling thread; `run_key` and `stop`
// are the run's own when it has a run id.
records::QueryResult run_statement(const records::Connection& conn, const std::string& database,
                                   const std::string& sql,
                                   const std::optional<std::string>& run_id,
                                   const std::shared_ptr<core::WindowSession>& window,
                                   const std::shared_ptr<RunStop>& stop) {
  // Even a SELECT may call a function that changes the schema.
  CatalogChangeNote note;
  // A write that answers rows is streamed like a read: each road runs it
  // once, as the write it is, and its rows are the answer.
  if (is_row_returning_sql(sql) || writes_with_rows(conn.db_type, sql))
    return stream_query_to_cache(conn, database, sql, run_id, window, stop);

  switch (conn.db_type) {
    case records::DbType::postgres: {
      auto rc = acquire_pg_run_connection(conn, database, run_id);
      const auto start = Clock::now();
      const uint64_t affected = rc.lease->execute(sql);
      return affected_result(affected, false, elapsed_ms(start));
    }
    case records::DbType::sqlite: {
      uint64_t affected = 0;
      uint64_t ms = 0;
      {
        connections::ScopedSqliteLease db(conn);
        SqliteStop stop(*db, run_id);
        const auto start = Clock::now();
        db->execute(sql);
        affected = static_cast<uint64_t>(db->changes());
        ms = elapsed_ms(start);
      }
      return affected_result(affected, false, ms);
    }
    case records::DbType::mssql: {
      // An EXEC may answer rows: the first result set that has some.
      auto client = mssql_connect(conn, database);
      auto stop = mssql_stop_record(client, run_id);
      return mssql_query_result(client, sql, {});
    }
    default: {
      auto rc = acquire_mysql_run_connection(conn, database, run_id);
      const auto start = Clock::now();
      auto [affected, removed] = execute_with_definer_retry(
          sql, [&](const std::string& text) { return rc.lease.execute(text); });
      const uint64_t ms = elapsed_ms(start);
      return affected_result(affected, removed, ms,
                             affected > 0 ? rows_stay_notice(conn, database, sql) : std::nullopt);
    }
  }
}

// The readers of cancellable runs still going, counted so that a test can
// wait for them before the process ends (the program itself _exits).
struct LiveReaders {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};
LiveReaders& live_readers() {
  static auto* readers = new LiveReaders();  // never destroyed: a reader may outlive main
  return *readers;
}

// What a run's reader hands to the thread that answers for it.
struct RunAnswer {
  std::optional<records::QueryResult> result;
  std::exception_ptr failure;
};

}  // namespace

records::QueryResult execute_query(const records::Connection& conn, const std::string& database,
                                   const std::string& sql, std::optional<uint32_t> max_rows,
                                   const std::optional<std::string>& run_id,
                                   const std::shared_ptr<core::WindowSession>& window) {
  (void)max_rows;  // accepted for the callers' sake; every row is cached anyway
  if (!run_id) return run_statement(conn, database, sql, std::nullopt, window, nullptr);
  // A run that can be cancelled reads on a thread of its own, so that its
  // cancel answers at once however long its server takes to answer: the
  // reader goes on until its statement ends (or is stopped on the server)
  // and then puts its rows away, as nobody takes them.
  auto guard = std::make_shared<RunningQueryGuard>(register_running_query(run_id, conn, database));
  const std::shared_ptr<RunStop> stop = guard->stop();
  auto answer = std::make_shared<RunAnswer>();
  {
    std::lock_guard lock(live_readers().mutex);
    ++live_readers().count;
  }
  try {
    std::thread([conn, database, sql, window, guard, stop, answer]() mutable {
      try {
        answer->result = run_statement(conn, database, sql, guard->key(), window, stop);
      } catch (...) {
        answer->failure = std::current_exception();
      }
      // The entry goes with the caller's answer, not after it.
      guard.reset();
      if (!stop->finish() && answer->result && answer->result->query_id) {
        close_query(*answer->result->query_id);
        answer->result.reset();
      }
      std::lock_guard lock(live_readers().mutex);
      if (--live_readers().count == 0) live_readers().ended.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(live_readers().mutex);
    --live_readers().count;
    throw Error(fmt::format("Could not start the query: {}", e.what()));
  }
  if (stop->wait()) {
    guard->forget_run_id();
    // Over the tunnel the host runs the statement to its end: no reason to wait.
    if (stop->why() != kQueryStoppedOverTunnel) stop->wait_finished_for(kStopGrace);
    throw Error(stop->why());
  }
  if (answer->failure) std::rethrow_exception(answer->failure);
  return std::move(*answer->result);
}

bool wait_for_stopped_readers(std::chrono::milliseconds limit) {
  std::unique_lock lock(live_readers().mutex);
  return live_readers().ended.wait_for(lock, limit, [] { return live_readers().count == 0; });
}

bool cancel_query(const std::string& run_id) {
  CancelPlan plan = plan_cancel(run_id);
  switch (plan.action) {
    case CancelPlan::Action::nothing:
      return true;
    case CancelPlan::Action::stop_local:
      plan.stop();
      return true;
    case CancelPlan::Action::kill_mysql:
    case CancelPlan::Action::cancel_pg:
      break;
  }
  // The run stopped waiting already; its server's cancel goes beside it,
  // on a worker, so that a server that does not answer holds nobody up.
  auto send = [plan = std::move(plan)] {
    try {
      send_server_cancel(plan);
    } catch (const Error& e) {
      std::fprintf(stderr, "[query] the server did not take the cancel of a run: %s\n",
                   e.text());
    }
  };
  try {
    core::worker_pool().post(std::move(send));
  } catch (const std::exception& e) {
    throw Error(fmt::format("The run was stopped, but its server's cancel could not be sent: {}",
                            e.what()));
  }
  return true;
}

void mysql_exec(const records::Connection& conn, const std::string& database,
                const std::string& sql) {
  CatalogChangeNote note;
  connections::MysqlSession(conn, database).execute(sql);
}

void execute_any_engine(const records::Connection& conn, const std::string& database,
                        const std::string& sql) {
  CatalogChangeNote note;
  switch (conn.db_type) {
    case records::DbType::postgres: {
      auto pool = connections::get_pg_pool(conn, database);
      auto lease = pool->acquire();
      pg_execute_prepared(*lease, sql);
      return;
    }
    case records::DbType::sqlite: {
      connections::ScopedSqliteLease db(conn);
      auto st = db->prepare(sql);
      while (st.step()) {
      }
      return;
    }
    case records::DbType::mssql:
      mssql_exec_count(conn, database, sql);
      return;
    default:
      mysql_exec(conn, database, sql);
  }
}

}  // namespace quorsql::query
