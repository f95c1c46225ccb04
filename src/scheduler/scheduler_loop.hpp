// The scheduler's scan: it reads the task store and starts each enabled
// task whose period has passed since its last start, unless a run of it
// (from a scan or from run-now) is still in progress. Runs are handed off
// and never waited for. The shell's 30-second timer calls scheduler_tick;
// clock and hand-off are injected into the scan, so tests drive it tick by
// tick without waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "records/scheduled_task.hpp"
#include "scheduler/task_runner.hpp"

namespace quorsql::scheduler {

// Due when enabled and never started, or when at least
// max(1, interval_minutes) minutes have passed since the later of the
// stored and the remembered start (none while the start lies ahead of now).
bool task_is_due(const records::ScheduledTask& task, uint64_t now,
                 std::optional<uint64_t> remembered);

struct SchedulerHooks {
  Clock now = system_now_ms;
  // Starts one run; it must not wait for the run to end.
  std::function<void(std::function<void()>)> start;
  // Called for each due task before its run is claimed; tests put a
  // run-now into that gap.
  std::function<void(const records::ScheduledTask&)> on_due;
};

// One scan: every due task that is not running is started with `start`.
// A store that cannot be read starts nothing (its file is kept aside).
void scan_scheduled_tasks(const SchedulerHooks& hooks);

// One scan with the system clock, run on the worker pool with the runs it
// starts; returns at once, so the shell may call it on its IPC thread.
void scheduler_tick();

}  // namespace quorsql::scheduler
