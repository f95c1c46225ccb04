// The copy of one table of a run: created (or emptied) on the destination,
// its rows streamed from the source, then its counters, defaults, indexes
// and triggers, each step reported through the run's progress sink. The
// rows are read by a thread of the copy while the calling thread writes.
#pragma once

#include <string>

#include "transfer/copy_run.hpp"

namespace quorsql::transfer {

// How the copy of `table` ended, with its report, which holds the error of
// the step that failed.
TableResult copy_one_table(const Run& run, const std::string& table);

}  // namespace quorsql::transfer
