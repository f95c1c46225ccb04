// An import while the program ends: its entry in the record of running
// work, and its stop. Its rows' feed ends as a closing window ends it, so
// the run stops at its next block and rolls back what it can; what became
// of it is kept for the next window.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/program_stop.hpp"
#include "core/running_work.hpp"
#include "import/row_request.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::import {

// The program's end stops the statement the import's session waits in
// (a lock held elsewhere), as the query's Stop does. The interrupt runs
// under the registry's lock, which the handle's or the hook's end waits
// for, so the session outlives it; it costs one round trip.
std::function<void()> interrupt_at_program_end(connections::Session& session);

// The import's statements and the program's end, while it lives: on a
// table that undoes a stopped statement whole (`undoes`) the statement is
// stopped at once, so that what is counted stored is; on any other only
// when it is still running as the program ends (core::CutOffHook), so it
// writes nothing after the program said what was stored.
// REQUIRES: `session` outlives this.
class StatementAtProgramEnd {
 public:
  StatementAtProgramEnd(connections::Session& session, bool undoes);

 private:
  std::optional<core::StopHandle> stop_;
  std::optional<core::CutOffHook> cut_;
};

class ImportAtProgramEnd {
 public:
  // REQUIRES: `r` outlives this.
  explicit ImportAtProgramEnd(const ImportRowsRequest& r);

  // The run ended with `e`: while the program stops, its outcome waits for
  // the next start and the window is told only that (this throws it).
  void ended(const Error& e) const;
  // The run's own outcome, known before it ends: kept for the next window,
  // and the run leaves the record of running work with it.
  void told(std::string outcome) { journal_.told(std::move(outcome)); }

 private:
  const ImportRowsRequest& r_;
  std::string target_;
  // The entry goes before the stop's end lets the program end what is left.
  core::StopHandle stop_;
  core::RunningWork journal_;
};

}  // namespace quorsql::import
