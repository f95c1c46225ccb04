// Start-up of the program after the purge switch: the application context
// (packed interface files, version) built on its own 8 MiB thread, the
// loopback server, the event sink, the dialog provider, then the desktop
// window or browser mode, and the set-up hook once the event loop runs.
// Called once, from main, on the main thread.
//
// Settings (environment):
//   QUORSQL_SHELL=browser     serve for a browser instead of opening a window
//   QUORSQL_PORT=<n>          listen on this port instead of a free one
//   QUORSQL_SHELL_DEV_URL=<url>  load the page from a loopback dev server
//   QUORSQL_SHELL_DIALOGS=<file> answer file dialogs from a script (tests)
//   QUORSQL_SHELL_TEST_EVENTS=1  offer the "shell:test|emit" command (tests)
//   QUORSQL_SHELL_OPENER=<program>  open URLs with this instead of xdg-open
// The port of the last run is kept in "shell-port" in app data and tried
// first, so the page's origin, and with it its local storage, stays.
#pragma once

#include <functional>

#include "app/shell/ipc_server.hpp"
#include "app/shell/stop_signals.hpp"

namespace quorsql::app::shell {

struct Launch {
  // The command dispatcher; it receives every command the shell does not
  // answer itself.
  Dispatch dispatch;
  // Command arguments the server reads straight into tables.
  TableArgs table_args;
  // Body of the scheduler's 30-second tick; may be empty.
  std::function<void()> scheduler_tick;
};

// The exit status of a program that had to cut work off as it ended.
inline constexpr int kWorkCutStatus = 1;

// Runs the program until its windows close or a stop signal arrives, then
// stops the work still running (core/program_stop.hpp) and ends what did not
// stop in time (core::end_own_running_work). Answers the process's exit
// status: 0, kWorkCutStatus when work was cut off, or 101 when start-up
// fails (the reason is written to standard error first).
int run(Launch launch);

}  // namespace quorsql::app::shell
