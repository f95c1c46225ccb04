// The signals that end the program as its last window's close does: the
// work still running is stopped in order and what it stored is kept for the
// next start. A terminal closed on the program (SIGHUP) and its quit key
// (SIGQUIT) stop it as an interrupt or a logout does.
#pragma once

#include <signal.h>

namespace quorsql::app::shell {

inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// kStopSignals as a set. They stay blocked in every thread but the one
// that waits for them.
sigset_t stop_signal_set();

}  // namespace quorsql::app::shell
