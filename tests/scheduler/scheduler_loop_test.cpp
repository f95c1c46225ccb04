// The scheduler loop with an injected clock: the due rule, interval 0, a
// run still in progress never started again (by the loop or by run-now),
// one event per run, and a store that cannot be written.
#include "scheduler/scheduler_loop.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "command_call.hpp"
#include "records/write.hpp"
#include "scheduler/running_tasks.hpp"
#include "scheduler/task_store.hpp"
#include "scheduler_fixture.hpp"

namespace quorsql::scheduler {
namespace {

using records::ScheduledTask;
using testing::call;

constexpr uint64_t kT0 = 1'700'000'000'000;

TEST(SchedulerDueRule, Cases) {
  auto with = [](bool enabled, uint64_t minutes, std::optional<uint64_t> last) {
    ScheduledTask t;
    t.enabled = enabled;
    t.interval_minutes = minutes;
    t.last_run_at = last;
    return t;
  };
  struct Case {
    ScheduledTask task;
    uint64_t now;
    std::optional<uint64_t> remembered;
    bool due;
  };
  const Case cases[] = {
      {with(true, 5, std::nullopt), 0, std::nullopt, true},
      {with(false, 5, std::nullopt), kT0, std::nullopt, false},
      {with(false, 0, 0), kT0, std::nullopt, false},
      {with(true, 0, kT0), kT0 + 59'999, std::nullopt, false},
      {with(true, 0, kT0), kT0 + 60'000, std::nullopt, true},
      {with(true, 1, kT0), kT0 + 60'000, std::nullopt, true},
      {with(true, 5, kT0), kT0 + 299'999, std::nullopt, false},
      {with(true, 5, kT0), kT0 + 300'000, std::nullopt, true},
      // A start ahead of the clock (set back) waits for it plus a period.
      {with(true, 1, kT0 + 1000), kT0, std::nullopt, false},
      {with(true, 1, kT0 + 1000), kT0 + 61'000, std::nullopt, true},
      // A start the store could not take still counts.
      {with(true, 1, std::nullopt), kT0, kT0 - 1000, false},
      {with(true, 1, kT0 - 120'000), kT0, kT0 - 1000, false},
      {with(true, 1, kT0 - 1000), kT0, kT0 - 120'000, false},
      {with(true, UINT64_MAX, 0), UINT64_MAX, std::nullopt, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(task_is_due(cases[i].task, cases[i].now, cases[i].remembered), cases[i].due)
        << "case " << i;
}

class SchedulerLoop : public testing::SchedulerFixture {
 protected:
  uint64_t now_ = kT0;
  std::vector<std::function<void()>> held_;
  SchedulerHooks hooks() {
    SchedulerHooks h;
    h.now = [this] { return now_; };
    h.start = [this](std::function<void()> run) { held_.push_back(std::move(run)); };
    return h;
  }
  ScheduledTask stored(const std::string& id) {
    for (const auto& t : load_scheduled_tasks())
      if (t.id == id) return t;
    ADD_FAILURE() << id << " is not stored";
    return {};
  }
};

TEST_F(SchedulerLoop, ARunInProgressIsNeverStartedAgain) {
  ScheduledTask t = task("t");
  t.interval_minutes = 0;
  upsert_scheduled_task(t);
  ScheduledTask off = task("off");
  off.enabled = false;
  upsert_scheduled_task(off);
  const auto h = hooks();

  scan_scheduled_tasks(h);
  ASSERT_EQ(held_.size(), 1u);
  EXPECT_TRUE(task_is_running("t"));
  // Ticks while the run goes on start nothing, and run-now is refused
  // without touching the store or telling the windows.
  for (int i = 0; i < 4; ++i) {
    now_ += 30'000;
    scan_scheduled_tasks(h);
  }
  EXPECT_EQ(held_.size(), 1u);
  const std::string before = read_text(store_file());
  EXPECT_EQ(call("run_scheduled_task", "{\"task\":" + records::to_json(t) + "}"),
            (testing::Answer{false, "Zadatak se već izvršava"}));
  EXPECT_EQ(read_text(store_file()), before);
  EXPECT_EQ(events_named("scheduled-tasks-changed"), 0u);

  // The run ends (its connection is gone): one event, the start time kept.
  const uint64_t started_at = now_;
  held_[0]();
  EXPECT_FALSE(task_is_running("t"));
  EXPECT_EQ(events_named("scheduled-tasks-changed"), 1u);
  EXPECT_EQ(stored("t").last_run_at, started_at);
  EXPECT_EQ(stored("t").last_status, "ERR: Connection 'nowhere' not found");
  EXPECT_EQ(stored("off").last_run_at, std::nullopt);

  // Interval 0 acts as one minute from the start of the run.
  now_ = started_at + 59'999;
  scan_scheduled_tasks(h);
  EXPECT_EQ(held_.size(), 1u);
  now_ = started_at + 60'000;
  scan_scheduled_tasks(h);
  EXPECT_EQ(held_.size(), 2u);
  held_.clear();  // an abandoned run lets go of its task as well
  EXPECT_FALSE(task_is_running("t"));
}

// The scan read the list (the task due) before a run-now began; the run-now
// ends before the scan claims the task, which then is no longer due.
TEST_F(SchedulerLoop, ARunNowBetweenTheListAndTheClaimIsNotFollowedByAnother) {
  ScheduledTask t = task("raced");
  upsert_scheduled_task(t);
  auto h = hooks();
  h.on_due = [&](const ScheduledTask& due) {
    ASSERT_EQ(due.id, "raced");
    EXPECT_EQ(call("run_scheduled_task", "{\"task\":" + records::to_json(t) + "}"),
              (testing::Answer{false, "Connection 'nowhere' not found"}));
  };
  scan_scheduled_tasks(h);
  EXPECT_TRUE(held_.empty());
  EXPECT_FALSE(task_is_running("raced"));
  EXPECT_EQ(events_named("scheduled-tasks-changed"), 1u);
  EXPECT_NE(stored("raced").last_run_at, std::nullopt);
}

TEST_F(SchedulerLoop, EveryTickStartsWhatIsDue) {
  ScheduledTask t = task("every-minute");
  t.interval_minutes = 1;
  upsert_scheduled_task(t);
  auto h = hooks();
  h.start = [](std::function<void()> run) { run(); };
  // Ticks at 0, 30, ..., 180 s: runs at 0, 60, 120 and 180 s.
  for (int tick = 0; tick <= 6; ++tick, now_ += 30'000) scan_scheduled_tasks(h);
  EXPECT_EQ(events_named("scheduled-tasks-changed"), 4u);
  EXPECT_EQ(stored("every-minute").last_run_at, kT0 + 180'000);
}

// Files beyond a few bytes cannot be written, also for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
};

TEST_F(SchedulerLoop, AStoreThatCannotBeWrittenIsShownAndDoesNotRestartTheTask) {
  upsert_scheduled_task(task("unstored"));  // every five minutes
  auto h = hooks();
  h.start = [](std::function<void()> run) { run(); };
  {
    FileSizeLimit limit(16);
    scan_scheduled_tasks(h);
    EXPECT_EQ(events_named("scheduled-tasks-changed"), 1u);
    for (int i = 0; i < 9; ++i) {
      now_ += 30'000;
      scan_scheduled_tasks(h);
    }
    EXPECT_EQ(events_named("scheduled-tasks-changed"), 1u);
  }
  EXPECT_EQ(stored("unstored").last_run_at, std::nullopt);
  const auto listed = call("list_scheduled_tasks", "{}");
  ASSERT_TRUE(listed.ok) << listed.text;
  const auto list = records::scheduled_task_list_from_json_text(listed.text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].last_run_at, kT0);
  EXPECT_EQ(list[0].last_status.value_or("").rfind("ERR: The run could not be stored (", 0), 0u)
      << list[0].last_status.value_or("");
  EXPECT_NE(list[0].last_status.value_or("").find("File too large"), std::string::npos);
  EXPECT_NE(list[0].last_status.value_or("").find(". ERR: Connection 'nowhere' not found"),
            std::string::npos);

  // Five minutes after the first start it is due again, and with the store
  // writable again the outcome is stored and no longer overlaid.
  now_ = kT0 + 300'000;
  scan_scheduled_tasks(h);
  EXPECT_EQ(events_named("scheduled-tasks-changed"), 2u);
  EXPECT_EQ(stored("unstored").last_run_at, kT0 + 300'000);
  EXPECT_EQ(stored("unstored").last_status, "ERR: Connection 'nowhere' not found");
  const auto again =
      records::scheduled_task_list_from_json_text(call("list_scheduled_tasks", "{}").text);
  EXPECT_EQ(again[0].last_status, "ERR: Connection 'nowhere' not found");
}

}  // namespace
}  // namespace quorsql::scheduler
