// The lock of a stored file holds across processes and threads alike: a
// counter changed by several processes, each with several threads, through
// change_stored_file loses no increment.
#include "core/stored_file.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/files.hpp"

namespace quorsql::core {
namespace {
namespace fs = std::filesystem;

TEST(StoredFileTest, ProcessesAndThreadsChangingOneFileLoseNoChange) {
  const fs::path dir =
      fs::temp_directory_path() / ("quorsql-stored-file-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path counter = dir / "counter.json";
  constexpr int kProcesses = 4;
  constexpr int kThreads = 2;
  constexpr int kChanges = 25;

  std::vector<pid_t> children;
  // The parent starts no threads of its own here: fork copies only the calling thread, so the
  // workers are created inside each child.
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Made after the fork, so each process has its own lock object while its two threads share
      // one. This tests exclusion at both levels.
      StoreLock lock([&] { return counter; });
      auto work = [&] {
        // Reading, adding and writing must happen under one hold of the lock. If two workers both
        // read 7, both would write 8 and one change would be lost.
        for (int i = 0; i < kChanges; ++i)
          change_stored_file(
              lock,
              [&] {
                // The first worker finds no file yet, and the missing value counts as 0.
                return read_stored_file(counter, {"counter", "counts"},
                                        [](const std::string& t) { return std::stoi(t); })
                    .value_or(0);
              },
              [](int& n) { ++n; }, [&](int n) { write_file_atomic(counter, std::to_string(n)); });
      };
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) threads.emplace_back(work);
      // _exit ends the process at once, so the threads must be done before it. It also keeps the
      // child from going on as a second test runner.
      for (auto& t : threads) t.join();
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // An exception escaping a worker thread terminates its child by a signal, which shows up here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 4 processes with 2 threads of 25 changes each make 200.
  EXPECT_EQ(read_file(counter), std::to_string(kProcesses * kThreads * kChanges));
  // The lock file stays beside the file; nothing else is left.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
  // Directory iteration has no fixed order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"counter.json", "counter.json.lock"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorsql::core

namespace quorsql::core {
namespace {

TEST(StoredFileTest, ALockFileLinkIsFollowedOnlyToAFileThatExists) {
  const fs::path dir =
      fs::temp_directory_path() / ("quorsql-stored-link-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "other");
  const fs::path stored = dir / "connections.json";
  const fs::path lock_file = StoreLock::lock_file_of(stored);
  StoreLock lock([&] { return stored; });

  const fs::path nowhere = dir / "other" / "planted";
  fs::create_symlink(nowhere, lock_file);
  try {
    // The guard's constructor throws, so it never owns the lock and no unlock follows.
    std::lock_guard held(lock);
    ADD_FAILURE() << "locked through a dangling link";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(),
              "Cannot open " + lock_file.string() + ": it is a link to a file that does not exist");
  }
  // An open that creates missing files would have followed the link and made this one.
  EXPECT_FALSE(fs::exists(nowhere));

  // A link to a file that is there locks that file, and the lock works.
  write_file_atomic(nowhere, "");
  { std::lock_guard held(lock); }
  EXPECT_TRUE(fs::is_symlink(lock_file));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorsql::core
