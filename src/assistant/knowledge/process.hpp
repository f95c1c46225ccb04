// Runs the add-on program as a child process for one piece of work.
//
// The child gets an argument vector (no shell is involved), the given
// working folder, /dev/null as standard input, our environment, and its own
// process group. Both output pipes are read at once, so a full error pipe
// can never stall the add-on while we wait on its output. A run that goes
// past its time limit is killed with its whole process group.
// Each call owns its child; calls may run on any number of threads at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quorsql::assistant::knowledge {

// The child could not be started; text() is the system's reason.
class StartError : public Error {
 public:
  using Error::Error;
};

struct ProcessResult {
  int exit_code = 0;  // 128 + signal number when a signal ended the child
  std::string out;    // every standard output line followed by "\n"
  std::string err;    // the same for standard error
};

// Called with each standard output line (no line ending) as it arrives.
using LineObserver = std::function<void(std::string_view line)>;

// Starts `program` with `args` (not counting argv[0]) in `cwd`, collects
// both streams line by line (a line ends at "\n"; a "\r" before it is
// dropped) and waits for the end of the child.
// Throws StartError when it cannot start, which includes an argument longer
// than Linux takes (checked before starting) and an argument holding NUL;
// Error when an output line is not UTF-8 (after the child has ended). The
// child runs as long as it takes: it is never stopped.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const LineObserver& on_stdout_line);

}  // namespace quorsql::assistant::knowledge
