// The run's end on a cancel: the process-wide flag (run.hpp) read between
// statements, and the error a cancelled run answers. Safe from any thread.
#pragma once

#include "core/error.hpp"

namespace quorsql::restore {

// True once a cancel came after the run started.
bool cancel_seen();
// The error of a run that saw a cancel.
Error cancelled();

}  // namespace quorsql::restore
