// Outcomes of work whose window went away before it could hear them (an
// import cut off with rows stored, work cut off by a kill or a crash): kept
// in the app-data folder (unheard_outcomes.json, 0600, written atomically)
// until a window asks, so they outlive the program, and answered once. The
// newest kMaxKept are kept. Instances of the program that share the folder
// share the outcomes: the file keeps the rule of every stored file of app
// data (core/stored_file.hpp: its StoreLock, an unreadable file kept aside).
//
// Internally synchronised: callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorsql::core {

inline constexpr std::size_t kMaxKept = 20;

// Keeps `text` (the user's words for what became of the work) for the next
// window that asks. Never throws: an outcome that cannot reach the disk is
// kept in memory for this run, with a diagnostic line on standard error.
void keep_unheard_outcome(std::string text);

// Every outcome kept, oldest first; they are forgotten as they are answered.
// A file of outcomes that cannot be read is renamed aside
// ("<name>.unreadable-<unix time>") and the answer says so, first, in the
// stored-file text. When the file
// cannot be read or forgotten, its outcomes wait for the next ask: the
// answer holds those this run kept in memory, and with none, Error is thrown.
std::vector<std::string> take_unheard_outcomes();

}  // namespace quorsql::core
