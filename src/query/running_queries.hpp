// The running-query registry: every execute_query run given a run id is
// recorded here with a copy of its profile, its database and, once known,
// the server session that executes its statement, so that cancel_query can
// interrupt it from another connection.
//
// Process-wide and internally synchronised: one mutex, held for a single map
// operation and never across network I/O. Any thread may call any function.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
// A run stopped inside this process (SQLite's interrupt, SQL Server's
// attention): `stop` may be called from any thread while it is recorded.
struct LocalStop {
  std::function<void()> stop;
};
using RunBackend =
    std::variant<Pending, CancelRequested, MySqlConnectionId, PgBackendPid, LocalStop>;

inline constexpr std::string_view kQueryCancelled = "Query cancelled by user";

// Removes its run's entry when destroyed (whatever entry holds that key
// then). Empty for a run without run id. Movable, not copyable.
class RunningQueryGuard {
 public:
  RunningQueryGuard() = default;
  explicit RunningQueryGuard(std::string run_id) : run_id_(std::move(run_id)) {}
  RunningQueryGuard(RunningQueryGuard&& other) noexcept : run_id_(std::move(other.run_id_)) {
    other.run_id_.reset();
  }
  RunningQueryGuard& operator=(RunningQueryGuard&&) = delete;
  RunningQueryGuard(const RunningQueryGuard&) = delete;
  ~RunningQueryGuard();

 private:
  std::optional<std::string> run_id_;
};

// Records a run as Pending under `run_id` (replacing an entry of the same
// id). Without a run id nothing is recorded. Never fails.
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

// The registry half of cancel_query: Pending becomes CancelRequested; a known
// session gives a plan to kill or stop it. REQUIRES: the plan's `in_flight` is
// dropped once the kill has been sent (or has failed).
CancelPlan plan_cancel(const std::string& run_id);

// The recorded state of a run, for tests and diagnostics; nullopt when the
// id is not registered.
std::optional<RunBackend> running_backend(const std::string& run_id);

}  // namespace quorsql::query
