// A restore while the program ends: its entry in the record of running
// work, and its stop. The run stops after the statement it is in, as its
// Stop stops it, and what became of the statements is kept for the next
// start.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "core/program_stop.hpp"
#include "core/running_work.hpp"
#include "records/connection.hpp"
#include "restore/cancel.hpp"

namespace quorsql::restore {

// How far a run came, kept up by its report.
struct RunProgress {
  std::uint64_t total = 0;
  std::uint64_t reported = 0;  // statements with an outcome, from the first
  std::uint64_t done = 0;      // of those, the ones that ran
  bool one_transaction = false;
};

class RestoreAtProgramEnd {
 public:
  RestoreAtProgramEnd(const records::Connection& conn, const std::string& database,
                      std::uint64_t window);

  RunProgress& progress() { return progress_; }
  // The run's own cancel, which the program's end sends too.
  const RunCancel& cancel() const { return cancel_; }

  // The run ended with `e`: while the program stops, its outcome waits for
  // the next start and the window is told only that (this throws it).
  void ended(const Error& e) const;

 private:
  std::string target_;
  RunProgress progress_;
  RunCancel cancel_;
  // The entry goes before the stop's end lets the program end what is left.
  core::StopHandle stop_;
  core::RunningWork journal_;
};

}  // namespace quorsql::restore
