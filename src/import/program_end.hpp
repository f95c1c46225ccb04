// An import while the program ends: its entry in the record of running
// work, and its stop. Its rows' feed ends as a closing window ends it, so
// the run stops at its next block and rolls back what it can; what became
// of it is kept for the next window.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/program_stop.hpp"
#include "core/running_work.hpp"
#include "import/row_import.hpp"

namespace quorsql::import {

class ImportAtProgramEnd {
 public:
  // REQUIRES: `r` outlives this.
  explicit ImportAtProgramEnd(const ImportRowsRequest& r);

  // The run ended with `e`: while the program stops, its outcome waits for
  // the next start and the window is told only that (this throws it).
  void ended(const Error& e) const;

 private:
  const ImportRowsRequest& r_;
  std::string target_;
  // The entry goes before the stop's end lets the program end what is left.
  core::StopHandle stop_;
  core::RunningWork journal_;
};

}  // namespace quorsql::import
