// The running-query registry: every execute_query run given a run id is
// recorded here with a copy of its profile, its database, the run's own
// stop and, once known, the server session that executes its statement,
// so that cancel_query can stop the run at once and interrupt its
// statement from another connection. Each run is recorded under a key of
// its own, which its run id names until a later run takes the same id: a
// run still reading after its cancel never touches the entry of the next.
//
// Process-wide and internally synchronised: one mutex, held for a single map
// operation and never across network I/O. Any thread may call any function.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "records/connection.hpp"

namespace quorsql::query {

struct Pending {};
struct CancelRequested {};
struct MySqlConnectionId {
  uint64_t id = 0;
};
struct PgBackendPid {
  int32_t pid = 0;
};
// A run whose session has no server session to reach (the HTTP tunnel's).
struct NoServerSession {};
// A run stopped inside this process (SQLite's interrupt, SQL Server's
// attention): `stop` may be called from any thread while it is recorded.
struct LocalStop {
  std::function<void()> stop;
};
using RunBackend = std::variant<Pending, CancelRequested, MySqlConnectionId, PgBackendPid,
                                LocalStop, NoServerSession>;

inline constexpr std::string_view kQueryCancelled = "Query cancelled by user";
// The answers of a run that cancel_query stopped while it waited on its
// server, and on a road with no server session to reach.
inline constexpr std::string_view kQueryStopped =
    "Query cancelled by user: the run stopped waiting for the server at once, and the server was "
    "asked to stop the statement.";
inline constexpr std::string_view kQueryStoppedOverTunnel =
    "Query cancelled by user: the run stopped waiting for the host at once. Over the HTTP tunnel "
    "the statement cannot be stopped on the server, and runs on to its end there.";

// A run's own stop. The thread that answers for the run waits for either
// the run's end or the stop, whatever its server does; the run's reader
// sees the stop at its next rows. Any thread may call any member.
class RunStop {
 public:
  RunStop() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  // `why`: the answer of the stopped run (the first request's stands).
  void request(std::string_view why);
  std::string why() const;
  std::shared_ptr<const std::atomic<bool>> flag() const { return flag_; }
  // The reader is done. False when the stop came first: nobody takes what
  // it answered, and it must put that away itself.
  bool finish();
  // Waits for finish() or request(); true when the stop came first.
  bool wait();
  // After a stop: waits at most `grace` for finish(), which a server that
  // takes its cancel soon gives, so that the reader has put its rows away
  // by the time the run answers.
  void wait_finished_for(std::chrono::milliseconds grace);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<std::atomic<bool>> flag_;
  std::string why_;
  bool finished_ = false;
  bool stopped_first_ = false;  // request() came before finish()
};

// Removes its run's entry when destroyed (whatever entry holds that key
// then). Empty for a run without run id. Movable, not copyable.
class RunningQueryGuard {
 public:
  RunningQueryGuard() = default;
  RunningQueryGuard(std::string run_id, std::string key, std::shared_ptr<RunStop> stop)
      : run_id_(std::move(run_id)), key_(std::move(key)), stop_(std::move(stop)) {}
  RunningQueryGuard(RunningQueryGuard&& other) noexcept
      : run_id_(std::move(other.run_id_)),
        key_(std::move(other.key_)),
        stop_(std::move(other.stop_)) {
    other.run_id_.reset();
  }
  RunningQueryGuard& operator=(RunningQueryGuard&&) = delete;
  RunningQueryGuard(const RunningQueryGuard&) = delete;
  ~RunningQueryGuard();

  // The run's own key, which the functions below take in place of its run
  // id; none without a run id.
  std::optional<std::string> key() const {
    return run_id_ ? std::optional<std::string>(key_) : std::nullopt;
  }
  const std::shared_ptr<RunStop>& stop() const { return stop_; }
  // The run id no longer names this run (its answer was given), though its
  // entry stays under its key until the guard goes.
  void forget_run_id();

 private:
  std::optional<std::string> run_id_;
  std::string key_;
  std::shared_ptr<RunStop> stop_;
};

// Records a run as Pending under a key of its own, which `run_id` then
// names (in place of an earlier run of the same id). Without a run id
// nothing is recorded. Never fails. The functions below take the run id or
// the run's key.
RunningQueryGuard register_running_query(const std::optional<std::string>& run_id,
                                         const records::Connection& conn,
                                         const std::string& database);

// Stores the session of a run. Throws Error("Query cancelled by user") when
// a cancel came first; succeeds without storing when the id is unknown or
// absent.
void set_running_backend(const std::optional<std::string>& run_id, RunBackend backend);

// Forgets the session of a run before its connection goes back to the pool,
// and waits until every cancel that already read that session has sent its
// kill, so no late cancel can reach a statement of another run.
void clear_running_backend(const std::optional<std::string>& run_id);

// Clears a run's session on destruction (clear_running_backend). Declare it
// after the pooled connection it protects, so it runs first.
class RunSessionGuard {
 public:
  explicit RunSessionGuard(std::optional<std::string> run_id) : run_id_(std::move(run_id)) {}
  RunSessionGuard(RunSessionGuard&& other) noexcept : run_id_(std::move(other.run_id_)) {
    other.run_id_.reset();
  }
  RunSessionGuard(const RunSessionGuard&) = delete;
  RunSessionGuard& operator=(const RunSessionGuard&) = delete;
  RunSessionGuard& operator=(RunSessionGuard&&) = delete;
  ~RunSessionGuard() {
    if (run_id_) clear_running_backend(run_id_);
  }

 private:
  std::optional<std::string> run_id_;
};

// What cancel_query found for a run id, decided under the registry lock.
struct CancelPlan {
  enum class Action { nothing, kill_mysql, cancel_pg, stop_local } action = Action::nothing;
  records::Connection conn;
  std::string database;
  uint64_t mysql_id = 0;
  int32_t pg_pid = 0;
  std::function<void()> stop;
  // Held while the kill is sent; the run's clear_running_backend waits for it.
  std::shared_ptr<void> in_flight;
};

// The registry half of cancel_query: the run's own stop is set; Pending
// becomes CancelRequested; a known session gives a plan to kill or stop it. REQUIRES: the plan's
// `in_flight` is dropped once the kill has been sent (or has failed).
CancelPlan plan_cancel(const std::string& run_id);

// The recorded state of a run, for tests and diagnostics; nullopt when the
// id is not registered.
std::optional<RunBackend> running_backend(const std::string& run_id);

}  // namespace quorsql::query
