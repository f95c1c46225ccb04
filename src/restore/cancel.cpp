/*
 * Keeps a process-wide, mutex-guarded table of running restores: constructing a RunCancel enters a
 * shared flag, destroying it removes the entry, and a cancel by window sets the matching flags in
 * between.
 */
#include "restore/cancel.hpp"

#include <map>
#include <mutex>
#include <string>

#include "restore/run.hpp"
#include "restore/texts.hpp"

namespace quorsql::restore {
namespace {

struct Run {
  std::uint64_t window;
  std::shared_ptr<std::atomic<bool>> flag;
};

// The runs going on, by a number of their own.
struct Runs {
  std::mutex mutex;
  // Keyed by run, not window, so if window 7 has runs 1 and 2, ending run 1 leaves run 2
  // cancellable.
  std::map<std::uint64_t, Run> runs;
  std::uint64_t next = 1;
};

Runs& runs() {
  static Runs* r = new Runs();  // never destroyed: a run may outlive main
  return *r;
}

}  // namespace

RunCancel::RunCancel(std::uint64_t window) : flag_(std::make_shared<std::atomic<bool>>(false)) {
  Runs& r = runs();
  std::lock_guard held(r.mutex);
  id_ = r.next++;
  r.runs.emplace(id_, Run{window, flag_});
}

RunCancel::~RunCancel() {
  Runs& r = runs();
  std::lock_guard held(r.mutex);
  r.runs.erase(id_);
}

Error cancelled() { return Error(std::string(texts::kCancelled)); }

// Only raises flags, without waiting for runs to stop; a run registered afterwards starts
// uncancelled.
void cancel_restore_database(std::uint64_t window) {
  Runs& r = runs();
  std::lock_guard held(r.mutex);
  for (auto& [id, run] : r.runs)
    if (run.window == window) run.flag->store(true, std::memory_order_relaxed);
}

}  // namespace quorsql::restore
