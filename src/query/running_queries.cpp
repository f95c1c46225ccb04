#include "query/running_queries.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

#include "core/error.hpp"

namespace quorsql::query {
namespace {

// Counts the cancels that have read a run's session and not yet sent their kill.
struct Gate {
  int in_flight = 0;
};

struct RunningQuery {
  records::Connection conn;
  std::string database;
  RunBackend backend;
  std::shared_ptr<Gate> gate;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable kill_sent;
  std::map<std::string, RunningQuery, std::less<>> runs;
};

Registry& registry() {
  static Registry r;
  return r;
}

struct InFlightToken {
  std::shared_ptr<Gate> gate;
  ~InFlightToken() {
    auto& r = registry();
    {
      std::lock_guard lock(r.mutex);
      --gate->in_flight;
    }
    r.kill_sent.notify_all();
  }
};

}  // namespace

RunningQueryGuard::~RunningQueryGuard() {
  if (!run_id_) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.runs.erase(*run_id_);
}

RunningQueryGuard register_running_query(const std::optional<std::string>& run_id,
                                         const records::Connection& conn,
                                         const std::string& database) {
  if (!run_id) return RunningQueryGuard();
  RunningQuery entry{conn, database, Pending{}, std::make_shared<Gate>()};
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.runs.insert_or_assign(*run_id, std::move(entry));
  }
  return RunningQueryGuard(*run_id);
}

void set_running_backend(const std::optional<std::string>& run_id, RunBackend backend) {
  if (!run_id) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.runs.find(*run_id);
  if (it == r.runs.end()) return;
  if (std::holds_alternative<CancelRequested>(it->second.backend))
    throw Error(std::string(kQueryCancelled));
  it->second.backend = backend;
}

void clear_running_backend(const std::optional<std::string>& run_id) {
  if (!run_id) return;
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  auto it = r.runs.find(*run_id);
  if (it == r.runs.end()) return;
  auto& b = it->second.backend;
  if (!std::holds_alternative<Pending>(b) && !std::holds_alternative<CancelRequested>(b))
    b = Pending{};
  // The entry may be replaced while we wait; the gate stays ours.
  std::shared_ptr<Gate> gate = it->second.gate;
  r.kill_sent.wait(lock, [&] { return gate->in_flight == 0; });
}

CancelPlan plan_cancel(const std::string& run_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  CancelPlan plan;
  auto it = r.runs.find(run_id);
  if (it == r.runs.end()) return plan;
  RunningQuery& q = it->second;
  if (std::holds_alternative<Pending>(q.backend)) {
    q.backend = CancelRequested{};
    return plan;
  }
  if (std::holds_alternative<CancelRequested>(q.backend)) return plan;
  plan.conn = q.conn;
  plan.database = q.database;
  if (const auto* m = std::get_if<MySqlConnectionId>(&q.backend)) {
    plan.action = CancelPlan::Action::kill_mysql;
    plan.mysql_id = m->id;
  } else if (const auto* l = std::get_if<LocalStop>(&q.backend)) {
    plan.action = CancelPlan::Action::stop_local;
    plan.stop = l->stop;
  } else {
    plan.action = CancelPlan::Action::cancel_pg;
    plan.pg_pid = std::get<PgBackendPid>(q.backend).pid;
  }
  ++q.gate->in_flight;
  plan.in_flight = std::make_shared<InFlightToken>(q.gate);
  return plan;
}

std::optional<RunBackend> running_backend(const std::string& run_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.runs.find(run_id);
  if (it == r.runs.end()) return std::nullopt;
  return it->second.backend;
}

}  // namespace quorsql::query
