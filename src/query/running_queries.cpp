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
  std::shared_ptr<RunStop> stop;
};

struct RunningQueryRegistry {
  std::mutex mutex;
  std::condition_variable kill_sent;
  std::map<std::string, RunningQuery, std::less<>> runs;  // by key
  std::map<std::string, std::string, std::less<>> keys;   // run id: the key of its latest run
  uint64_t next = 0;
  // The entry of a run id or key. REQUIRES: `mutex` held.
  std::map<std::string, RunningQuery, std::less<>>::iterator find(const std::string& id) {
    if (auto k = keys.find(id); k != keys.end()) return runs.find(k->second);
    return runs.find(id);
  }
};

RunningQueryRegistry& registry() {
  static RunningQueryRegistry r;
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

void RunStop::request(std::string_view why) {
  {
    std::lock_guard lock(mutex_);
    if (flag_->load()) return;
    why_ = why;
    flag_->store(true);
    stopped_first_ = !finished_;
  }
  changed_.notify_all();
}

std::string RunStop::why() const {
  std::lock_guard lock(mutex_);
  return why_;
}

bool RunStop::finish() {
  bool taken = false;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    taken = !flag_->load();
  }
  changed_.notify_all();
  return taken;
}

bool RunStop::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return finished_ || flag_->load(); });
  // Not whether the reader is done by now: a reader that saw the stop ends
  // with the stop's failure, and may do so before this thread wakes.
  return stopped_first_;
}

void RunStop::wait_finished_for(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, grace, [&] { return finished_; });
}

RunningQueryGuard::~RunningQueryGuard() {
  if (!run_id_) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.runs.erase(key_);
  if (auto k = r.keys.find(*run_id_); k != r.keys.end() && k->second == key_) r.keys.erase(k);
}

RunningQueryGuard register_running_query(const std::optional<std::string>& run_id,
                                         const records::Connection& conn,
                                         const std::string& database) {
  if (!run_id) return RunningQueryGuard();
  auto stop = std::make_shared<RunStop>();
  RunningQuery entry{conn, database, Pending{}, std::make_shared<Gate>(), stop};
  auto& r = registry();
  std::string key;
  {
    std::lock_guard lock(r.mutex);
    // No run id can be a key: keys hold a byte that ids from the window never do.
    key = *run_id + '\x1f' + std::to_string(r.next++);
    r.runs.insert_or_assign(key, std::move(entry));
    r.keys.insert_or_assign(*run_id, key);
  }
  return RunningQueryGuard(*run_id, std::move(key), std::move(stop));
}

void set_running_backend(const std::optional<std::string>& run_id, RunBackend backend) {
  if (!run_id) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.find(*run_id);
  if (it == r.runs.end()) return;
  if (std::holds_alternative<CancelRequested>(it->second.backend))
    throw Error(std::string(kQueryCancelled));
  it->second.backend = backend;
}

void clear_running_backend(const std::optional<std::string>& run_id) {
  if (!run_id) return;
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  auto it = r.find(*run_id);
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
  auto it = r.find(run_id);
  if (it == r.runs.end()) return plan;
  RunningQuery& q = it->second;
  if (std::holds_alternative<Pending>(q.backend) ||
      std::holds_alternative<CancelRequested>(q.backend)) {
    // Nothing was sent yet, and nothing will be.
    q.stop->request(kQueryCancelled);
    q.backend = CancelRequested{};
    return plan;
  }
  if (std::holds_alternative<NoServerSession>(q.backend)) {
    q.stop->request(kQueryStoppedOverTunnel);
    return plan;
  }
  // A stop inside this process ends the run at once by itself, with its
  // engine's own answer.
  if (!std::holds_alternative<LocalStop>(q.backend)) q.stop->request(kQueryStopped);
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

void RunningQueryGuard::forget_run_id() {
  if (!run_id_) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto k = r.keys.find(*run_id_); k != r.keys.end() && k->second == key_) r.keys.erase(k);
}

std::optional<RunBackend> running_backend(const std::string& run_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.find(run_id);
  if (it == r.runs.end()) return std::nullopt;
  return it->second.backend;
}

}  // namespace quorsql::query
