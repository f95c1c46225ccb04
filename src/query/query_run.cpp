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
#include "connections/mysql/galera_rows.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "connections/session.hpp"
#include "connections/statement_cancel.hpp"
#include "core/error.hpp"
#include "core/program_stop.hpp"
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

// A run that nobody waits for any more (its window closed, the program
// ends) is cancelled on the server as the user's cancel does, when it has
// a run id: from a worker, since a cancel connects to the server and the
// caller must not wait.
void cancel_unheard_run(const std::optional<std::string>& run_id, const char* why) {
  if (!run_id) return;
  try {
    core::worker_pool().post([id = *run_id, why] {
      try {
        cancel_query(id);
      } catch (const Error& e) {
        std::fprintf(stderr, "[query] the cancel of %s run failed: %s\n", why, e.text());
      }
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[query] the cancel of %s run failed: %s\n", why, e.what());
  }
}

// When the window goes, the run's rows have no reader left: the spooler
// stops at its next batch, and the run is cancelled on the server.
template <typename Rows>
core::WindowHook stop_with_window(core::WindowSession& window, Rows& spool,
                                  const std::optional<std::string>& run_id) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  spool.stop_when(stop);
  return window.on_end([stop, run_id] {
    stop->store(true);
    cancel_unheard_run(run_id, "a closed window's");
  });
}

constexpr const char* kStoppedWithProgram =
    "The program is stopping: the query was stopped and its rows removed.";

// The program's end stops a run as its window's end does, and waits for
// it, so that the cache it was writing is removed before the program ends.
// The flag is the run's rows' to read; `stop`, when the run has one, answers
// for it at once with why.
core::StopHandle stop_with_program(const std::shared_ptr<std::atomic<bool>>& flag,
                                   const std::shared_ptr<RunStop>& stop,
                                   const std::optional<std::string>& run_id) {
  return core::StopHandle([flag, stop, run_id] {
    flag->store(true);
    if (stop) stop->request(kStoppedWithProgram);
    cancel_unheard_run(run_id, "a stopped program's");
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

// Where a run's rows go: a result cache, opened at the first row, or at
// once for a text sure to answer rows, so that a cache that cannot be made
// stops such a statement before it runs. A statement that answers no rows
// makes no file. One thread, as its Spooler.
class RunRows final : public engines::RowSink {
 public:
  explicit RunRows(bool open_now) : cache_id_(new_cache_id()), file_{cache_file_path(cache_id_)} {
    if (open_now) open();
  }
  RunRows(const RunRows&) = delete;
  RunRows& operator=(const RunRows&) = delete;

  void stop_when(std::shared_ptr<const std::atomic<bool>> stop,
                 std::string_view why = kWindowGone) {
    if (spool_) spool_->stop_when(stop, why);
    stops_.emplace_back(std::move(stop), std::string(why));
  }
  void set_columns(std::vector<std::string> names, std::vector<std::string> types) override {
    if (spool_) return spool_->set_columns(std::move(names), std::move(types));
    if (named_) return;
    names_ = std::move(names);
    types_ = std::move(types);
    named_ = true;
  }
  bool has_columns() const override { return spool_ ? spool_->has_columns() : named_; }
  void begin_row() override {
    if (!spool_) open();
    spool_->begin_row();
  }
  void cell(std::optional<std::string_view> text) override { spool_->cell(text); }
  void plain_cell(std::string_view text) override { spool_->plain_cell(text); }
  void bytes_cell(size_t n) override { spool_->bytes_cell(n); }
  void end_row() override { spool_->end_row(); }
  uint64_t rows_total() const override { return spool_ ? spool_->rows_total() : 0; }
  engines::BytesText bytes_text() const override { return engines::BytesText::size_only; }
  // The spool hands whole batches to its own writer and keeps no state of
  // the calling thread's.
  bool takes_rows_on_any_thread() const override { return true; }
  void set_column_origins(std::vector<std::optional<engines::ColumnOrigin>> origins) override {
    origins_ = std::move(origins);
  }
  bool wants_column_origins() const override { return true; }
  // Where the engine said the columns come from; none where it did not say.
  const std::optional<std::vector<std::optional<engines::ColumnOrigin>>>& origins() const {
    return origins_;
  }

  // After the last row: every batch written. Throws the writer's Error.
  void finish() {
    if (spool_) spool_->finish();
  }
  std::vector<std::string>& columns() { return spool_ ? spool_->columns() : names_; }
  std::vector<std::string>& column_types() { return spool_ ? spool_->column_types() : types_; }
  const std::string& cache_id() const { return cache_id_; }
  const std::filesystem::path& path() const { return file_.path; }
  CacheFile* cache() { return cache_.get(); }
  // The file stays: the cache is registered.
  void keep() { file_.kept = true; }
  // Closes the cache and its writer; the file goes unless kept.
  void close() {
    spool_.reset();
    cache_.reset();
  }

 private:
  void open() {
    cache_ = result_cache_open(file_.path);
    spool_.emplace(cache_id_, *cache_);
    for (const auto& [stop, why] : stops_) spool_->stop_when(stop, why);
    if (named_) spool_->set_columns(std::move(names_), std::move(types_));
  }

  std::string cache_id_;
  // Declared in this order: the writer goes before its cache, the cache
  // before its file.
  CacheFileOwner file_;
  std::unique_ptr<CacheFile> cache_;
  std::optional<Spooler> spool_;
  std::vector<std::pair<std::shared_ptr<const std::atomic<bool>>, std::string>> stops_;
  bool named_ = false;
  std::vector<std::string> names_;
  std::vector<std::string> types_;
  std::optional<std::vector<std::optional<engines::ColumnOrigin>>> origins_;
};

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

namespace {

// The whole run of a SQL Server text that is sure to answer rows; its other
// statements answer the first result set that has rows (mssql_query_result).
void stream_mssql(const records::Connection& conn, const std::string& database,
                  const std::string& sql, const std::optional<std::string>& run_id, RunRows& rows) {
  auto client = mssql_connect(conn, database);
  auto stop = mssql_stop_record(client, run_id);
  stream_mssql_rows(client, sql, rows);
  rows.finish();
}

// The answer of a run whose statement the engine said returns rows: the
// first page, with the cache registered under `query_id` (none, and no
// file, for no rows).
records::QueryResult rows_answer(RunRows& rows, bool truncated, uint64_t ms,
                                 const std::shared_ptr<core::WindowSession>& window) {
  records::QueryResult r;
  r.columns = std::move(rows.columns());
  r.column_types = std::move(rows.column_types());
  r.rows_total = rows.rows_total();
  r.execution_ms = ms;
  r.truncated = truncated;
  if (r.rows_total == 0 || !rows.cache()) {
    r.truncated = false;  // nothing was cut from an answer without rows
    rows.close();
    return r;  // the owner removes the empty file
  }
  CachePage first = read_marked_cache_page(*rows.cache(), 0, kFirstPageRows);
  r.rows = std::move(first.rows);
  if (!first.binary_cells.empty()) r.binary_cells = std::move(first.binary_cells);
  if (rows.origins() && rows.origins()->size() == r.columns.size()) {
    auto& tables = r.column_tables.emplace();
    for (const auto& o : *rows.origins()) {
      if (o)
        tables.push_back(std::vector<std::string>{o->schema, o->table, o->column});
      else
        tables.emplace_back();
    }
  }
  if (!register_cached_result(rows.cache_id(),
                              CachedResult{rows.path(), r.columns, r.column_types, r.rows_total},
                              window))
    throw Error(kWindowGone);
  rows.keep();
  rows.close();
  r.query_id = rows.cache_id();
  return r;
}

// A run that its engine failed after rows had come keeps none of them:
// the answer says so beside the engine's text (a statement killed at the
// server answers only that the connection was lost). The program's own
// stops say it themselves.
Error rows_not_kept(const Error& e, uint64_t rows_came) {
  if (rows_came == 0 || e.kind() == ErrorKind::general) return e;
  return Error(e.kind(),
               fmt::format("{} The query's result was not kept: the {} rows that came before it "
                           "failed were removed.",
                           e.text(), rows_came),
               e.code(), e.sqlstate());
}

// Runs `sql` on the profile's engine with its rows into a cache, and
// answers what the engine said of it: the rows of a result set, or the
// affected count of a statement that has none. `sure_of_rows`: the text
// cannot but answer rows, so its cache is made before it runs.
records::QueryResult run_and_answer(const records::Connection& conn, const std::string& database,
                                    const std::string& sql,
                                    const std::optional<std::string>& run_id,
                                    const std::shared_ptr<core::WindowSession>& window,
                                    const std::shared_ptr<RunStop>& stop, bool sure_of_rows) {
  auto start = Clock::now();
  // A statement answered by its count is timed from its first execution, after
  // its connection was obtained; one sure of rows from the cache's creation.
  const auto connected = [&] {
    if (!sure_of_rows) start = Clock::now();
  };
  // Declared before the rows: the program's end waits until their cache
  // file is gone.
  const auto program_end = std::make_shared<std::atomic<bool>>(false);
  const core::StopHandle at_end = stop_with_program(program_end, stop, run_id);
  RunRows rows(sure_of_rows);
  rows.stop_when(program_end, kStoppedWithProgram);
  if (stop) rows.stop_when(stop->flag(), kQueryStopped);
  // Declared after the rows: the hook is dropped before the rows stop.
  core::WindowHook window_hook;
  if (window) window_hook = stop_with_window(*window, rows, run_id);
  bool truncated = false;

  try {
    switch (conn.db_type) {
      case records::DbType::postgres: {
        auto rc = acquire_pg_run_connection(conn, database, run_id);
        connected();
        // What the server cannot describe (a text of several statements) runs
        // as one request of the simple protocol, as a statement without rows.
        if (!sure_of_rows && engines::postgres::pg_describes_rows(*rc.lease, sql) != true) {
          const uint64_t affected = rc.lease->execute(sql);
          return affected_result(affected, false, elapsed_ms(start));
        }
        engines::StatementAnswer answer;
        try {
          answer = stream_pg_statement(*rc.lease, sql, rows);
        } catch (...) {
          // A stream stopped halfway cancels its own backend; that cancel may
          // land late, so this connection never serves another statement.
          rc.lease.discard();
          throw;
        }
        rows.finish();
        if (!answer.result_set) return affected_result(answer.affected, false, elapsed_ms(start));
        break;
      }
      case records::DbType::sqlite: {
        engines::StatementAnswer answer;
        {
          connections::ScopedSqliteLease db(conn);
          SqliteStop stop_record(*db, run_id);
          connected();
          // The prepared statement's column count says whether rows come; a
          // text without them runs whole, every statement of it.
          if (sure_of_rows || db->prepare(sql).column_count() > 0) {
            answer = stream_sqlite_rows(*db, sql, rows);
          } else {
            db->execute(sql);
            answer.affected = static_cast<uint64_t>(db->changes());
          }
        }
        rows.finish();
        if (!answer.result_set) return affected_result(answer.affected, false, elapsed_ms(start));
        break;
      }
      case records::DbType::mssql:
        stream_mssql(conn, database, sql, run_id, rows);
        break;
      default: {
        auto rc = acquire_mysql_run_connection(conn, database, run_id);
        connected();
        // Every statement goes one road: the server's column count tells a
        // result set from a count. A refused DEFINER is tried once without it.
        connections::MysqlReadEnd end;
        bool definer_removed = false;
        try {
          end = rc.lease.road_stream(sql, rows, {}, connections::MysqlCutOff::report);
        } catch (const Error& first) {
          const std::string stripped = strip_definer_in_create(sql);
          if (stripped == sql || rows.rows_total() != 0 || !is_definer_privilege_error(first))
            throw;
          try {
            end = rc.lease.road_stream(stripped, rows, {}, connections::MysqlCutOff::report);
            definer_removed = true;
          } catch (const Error&) {
            throw first;
          }
        }
        if (end.affected) {
          const uint64_t ms = elapsed_ms(start);
          return affected_result(
              *end.affected, definer_removed, ms,
              *end.affected > 0 ? rows_stay_notice(conn, database, sql) : std::nullopt);
        }
        // A result cut short keeps the rows that came and says so.
        if (auto notice = connections::mysql_cut_off_notice(end)) {
          fmt::print(stderr, "[tunnel] {}\n", *notice);
          truncated = true;
        }
        // A FLOAT column says that its texts lost digits, where they did.
        std::vector<std::string>& types = rows.column_types();
        for (const size_t i : end.float_digits_cut)
          if (i < types.size()) types[i] += kFloatDigitsCut;
        rows.finish();
        break;
      }
    }
  } catch (const Error& e) {
    throw rows_not_kept(e, rows.rows_total());
  }
  const uint64_t ms = elapsed_ms(start);
  return rows_answer(rows, truncated, ms, window);
}

}  // namespace

records::QueryResult stream_query_to_cache(const records::Connection& conn,
                                           const std::string& database, const std::string& sql,
                                           const std::optional<std::string>& run_id,
                                           const std::shared_ptr<core::WindowSession>& window,
                                           const std::shared_ptr<RunStop>& stop) {
  return run_and_answer(conn, database, sql, run_id, window, stop, true);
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
                                   const std::string& sql, const std::optional<std::string>& run_id,
                                   const std::shared_ptr<core::WindowSession>& window,
                                   const std::shared_ptr<RunStop>& stop) {
  // Even a SELECT may call a function that changes the schema.
  CatalogChangeNote note;
  // The text's first word only guesses; whether rows come is the engine's
  // word, once the statement is prepared or has run.
  const bool sure_of_rows = is_row_returning_sql(sql) || writes_with_rows(conn.db_type, sql);
  if (conn.db_type == records::DbType::mssql && !sure_of_rows) {
    // An EXEC may answer rows: the first result set that has some.
    auto client = mssql_connect(conn, database);
    auto stop_record = mssql_stop_record(client, run_id);
    return mssql_query_result(client, sql, {});
  }
  return run_and_answer(conn, database, sql, run_id, window, stop, sure_of_rows);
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
      std::fprintf(stderr, "[query] the server did not take the cancel of a run: %s\n", e.text());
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
  connections::MysqlSession(conn, database).road_execute(sql);
}

void execute_any_engine(const records::Connection& conn, const std::string& database,
                        const std::string& sql) {
  CatalogChangeNote note;
  // The statement is a job of its own, on the job session; PostgreSQL and
  // SQLite take it alone, as one prepared statement.
  switch (conn.db_type) {
    case records::DbType::postgres:
      connections::Session::open(conn, database)
          ->pg_statement([&](engines::postgres::Connection& c) { pg_execute_prepared(c, sql); });
      return;
    case records::DbType::sqlite:
      connections::Session::open(conn, database)
          ->sqlite_statement([&](engines::sqlite::Database& db) {
            auto st = db.prepare(sql);
            while (st.step()) {
            }
          });
      return;
    case records::DbType::mssql:
      mssql_exec_count(conn, database, sql);
      return;
    default:
      mysql_exec(conn, database, sql);
  }
}

}  // namespace quorsql::query
