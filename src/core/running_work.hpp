// The journal of running work: every write that keeps a hidden partial file
// in the user's folder (a dump, an export) has an entry in
// running_work.json in the app-data folder while it runs, so that work cut
// off by a kill or a crash is found at the next start, said, and its
// partial file removed. The journal is a stored file of app data and keeps
// their rule (core/stored_file.hpp: its StoreLock, which other instances
// respect, an atomic 0600 write, an unreadable file kept aside); an entry
// names its
// process (id and start time, and the boot), so the start of one instance
// never takes the running work of another for cut off.
//
// Internally synchronised: callable from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorsql::core {

// One entry of the journal, from construction to destruction. Never throws:
// a journal that cannot be written costs only the next start's notice, said
// in a diagnostic line.
class RunningWork {
 public:
  // `what`: the work's kind as the start of a sentence ("A dump");
  // `target`: the file the user asked for; `partial`: the hidden file the
  // work writes first.
  RunningWork(std::string what, const std::filesystem::path& target,
              const std::filesystem::path& partial);
  // Work that keeps no file of its own (an import, a restore, a transfer):
  // `target` names where it writes ("table t of shop"), as the user reads it.
  RunningWork(std::string what, std::string target);
  ~RunningWork();
  RunningWork(const RunningWork&) = delete;
  RunningWork& operator=(const RunningWork&) = delete;

  // The work's outcome is known before the work has wound down (its
  // window went): kept for the next window (core/unheard_outcomes), and
  // the entry leaves the journal at once, so a cut from here on tells
  // that outcome alone, not also that the work was cut off.
  void told(std::string outcome);

 private:
  // Takes the entry out of the journal; the destructor's end of it.
  void leave();
  RunningWork(std::string what, std::string target, std::string partial, int);
  std::string id_;  // empty when the entry could not be written
};

// Reads the journal at start: each entry whose process is gone is removed,
// with its partial file (unless a process still holds that file), and
// answered as a text for the user that says what was cut off, where, and
// what was kept. An unreadable journal is renamed aside
// ("<name>.unreadable-<unix time>") and said with the stored-file text.
// Throws Error when the journal cannot be locked, moved aside or rewritten.
std::vector<std::string> recover_cut_off_work();

// At the program's own end, once its work was asked to stop: each entry of
// this process still in the journal is work that did not stop in time. Its
// partial file is removed as at the next start, and what became of it is
// kept for the next window (core/unheard_outcomes) and written as a
// "[work]" line. Answers how many works were ended so. Never throws.
std::size_t end_own_running_work();

}  // namespace quorsql::core
