/*
 * Connects the task commands to the store and the runner: each handler reads its arguments, calls
 * one of them and returns JSON text or throws. The list handler also delivers the store's pending
 * notice, which the others discard when their own error is thrown.
 */
#include "scheduler/commands.hpp"

#include "command/args.hpp"
#include "core/error.hpp"
#include "core/json_writer.hpp"
#include "records/write.hpp"
#include "scheduler/running_tasks.hpp"
#include "scheduler/task_runner.hpp"
#include "scheduler/task_store.hpp"

namespace quorsql::scheduler {

void register_commands(command::CommandTable& table) {
  table.add("list_scheduled_tasks", command::Mode::task, [](command::Args&) {
    // A file kept aside since the last look (by the loop, a run or a save)
    // is shown once, in place of the list.
    if (auto notice = take_store_notice()) throw Error(*notice);
    std::vector<records::ScheduledTask> tasks;
    try {
      tasks = load_scheduled_tasks();
    } catch (const Error&) {
      // The error thrown here already tells the user; a notice left pending would be shown again
      // by the next list.
      take_store_notice();
      throw;
    }
    // Runs whose outcome could not be stored are known only in memory, so they are laid over the
    // loaded list.
    apply_unsaved_runs(tasks);
    return records::to_json(tasks);
  });
  table.add("save_scheduled_task", command::Mode::task, [](command::Args& args) {
    auto task = args.required<records::ScheduledTask>("task");
    try {
      upsert_scheduled_task(task);
    } catch (const Error&) {
      take_store_notice();
      throw;
    }
    return std::string("null");
  });
  table.add("delete_scheduled_task", command::Mode::task, [](command::Args& args) {
    auto id = args.required<std::string>("id");
    try {
      remove_scheduled_task(id);
    } catch (const Error&) {
      take_store_notice();
      throw;
    }
    return std::string("null");
  });
  table.add("run_scheduled_task", command::Mode::task, [](command::Args& args) {
    auto task = args.required<records::ScheduledTask>("task");
    auto guard = try_mark_task_running(task.id);
    if (!guard) throw Error("Zadatak se već izvršava");
    // The guard moves into the run, which gives the id back after the status is recorded and the
    // change event sent.
    const RunOutcome outcome = run_task(task, std::move(*guard));
    if (!outcome.ok) throw Error(outcome.text);
    core::JsonWriter w;
    w.value(status_text(outcome));
    return w.take();
  });
}

}  // namespace quorsql::scheduler
