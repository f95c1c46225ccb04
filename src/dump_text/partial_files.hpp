// The temporary files that dumps and exports write beside their targets,
// ".<name>.part-<hex>", renamed over the target only when complete. Each
// name held is an entry of the journal of running work (core/running_work),
// so a write that never ended (the program was killed, the machine went
// down) is said at the next start and its file removed then; the next write
// of the same target removes such files too. A name is held by its write from creation to the end,
// and a held name or a file held by a write of another process is never removed, so writes of one
// target may run side by side, also from two instances. Process-wide; callable from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/running_work.hpp"

namespace quorsql::dump_text {

class PartialName {
 public:
  // Picks ".<target file name>.part-<16 hex digits>" in the target's folder
  // (the current folder for a bare name) and holds it; creates nothing.
  // `what` names the work for the journal, as a sentence starts ("A dump").
  PartialName(const std::filesystem::path& target, std::string what);
  // Releases the name; the file itself is the writer's to remove.
  ~PartialName();
  PartialName(const PartialName&) = delete;
  PartialName& operator=(const PartialName&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::unique_ptr<core::RunningWork> journal_;
};

// Marks the open partial file `fd` as a write in progress for every
// process (a shared advisory lock, held until `fd` is closed), so no
// clean-up removes it. Call right after creating the file.
void hold_partial_file(int fd);

// Removes the files beside `target` named ".<target file name>.part-"
// and 12 or 16 lower-case hex digits, last changed before `started`, whose
// name no PartialName of this process holds and that no process holds
// with hold_partial_file. A file that cannot be read or removed stays;
// nothing is thrown.
void remove_stale_partials(const std::filesystem::path& target,
                           std::filesystem::file_time_type started);

}  // namespace quorsql::dump_text
