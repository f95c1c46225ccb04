// The journal of running work: work whose process was killed is said at
// the next recovery, with what was kept, and its hidden partial file goes;
// work still running (here, or in another live process) and work that
// ended are left alone.
#include "core/running_work.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/folder_lock.hpp"
#include "core/stored_file.hpp"

namespace quorsql::core {
namespace {

namespace fs = std::filesystem;

class RunningWorkJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("XDG_DATA_HOME")) before_ = v;
    char tmpl[] = "/tmp/quorsql-journal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    fs::create_directories(root_ / "user");
  }
  void TearDown() override {
    if (before_)
      ::setenv("XDG_DATA_HOME", before_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  fs::path journal() const { return root_ / "data" / "com.quorsql.app" / "running_work.json"; }
  fs::path user(const std::string& name) const { return root_ / "user" / name; }

  // A child that starts the work, writes `bytes` into its partial file
  // (none: leaves the file as it is) and is killed while it works.
  void killed_while_writing(const std::string& what, const fs::path& target,
                            const fs::path& partial, std::size_t bytes) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RunningWork work(what, target, partial);
      if (bytes > 0) std::ofstream(partial) << std::string(bytes, 'x');
      ::raise(SIGKILL);
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(partial));
  }

  fs::path root_;
  std::optional<std::string> before_;
};

TEST_F(RunningWorkJournal, WorkOfAKilledProcessIsSaidAndItsPartialFileGoes) {
  struct Case {
    const char* what;
    const char* target;
    bool earlier_file;
    std::size_t bytes;
    std::string kept;  // what the text says of the target
    std::string size;
  };
  const std::vector<Case> cases = {
      {"A dump", "shop.sql", false, 3 * 1024 * 1024 + 512 * 1024, "No file was written at {}",
       "3.5 MB"},
      {"An export", "orders.csv", true, 1000, "The file at {} is as it was before the work began",
       "1000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const fs::path target = user(c.target);
    if (c.earlier_file) std::ofstream(target) << "the earlier file";
    const fs::path partial = user(std::string(".") + c.target + ".part-0123456789abcdef");
    killed_while_writing(c.what, target, partial, c.bytes);

    const std::vector<std::string> told = recover_cut_off_work();
    ASSERT_EQ(told.size(), 1u);
    std::string kept = c.kept;
    kept.replace(kept.find("{}"), 2, target.string());
    EXPECT_EQ(told[0], std::string(c.what) + " to " + target.string() +
                           " was cut off: the program ended before the work was complete. " + kept +
                           "; its partial file " + partial.string() + " (" + c.size +
                           ") was removed.");
    EXPECT_FALSE(fs::exists(partial));
    if (c.earlier_file) {
      EXPECT_EQ(read_file(target), "the earlier file");
    }
    if (!c.earlier_file) {
      EXPECT_FALSE(fs::exists(target));
    }
    // Said once.
    EXPECT_EQ(recover_cut_off_work(), std::vector<std::string>{});
  }
  EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(RunningWorkJournal, RunningAndEndedWorkIsLeftAlone) {
  const fs::path partial = user(".live.sql.part-0123456789abcdef");
  { RunningWork ended("A dump", user("ended.sql"), user(".ended.sql.part-fedcba9876543210")); }
  RunningWork live("A dump", user("live.sql"), partial);
  std::ofstream(partial) << "rows";
  struct stat st {};
  ASSERT_EQ(::stat(journal().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(recover_cut_off_work(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(partial));
  // Another live process's work is not this start's to clear.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(recover_cut_off_work().empty() && fs::exists(partial) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(partial));
}

// Whatever the journal says, only a hidden ".part-" file is removed.
TEST_F(RunningWorkJournal, OnlyPartialFilesGo) {
  struct Case {
    const char* partial;
    bool exists;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"precious.sql", true, "which is not one; it was left alone"},
      {".other.sql.part-0123456789abcdef", true, "which is not one; it was left alone"},
      {".x.sql.part-", true, "which is not one; it was left alone"},
      // Killed after its entry was written, before its file was made.
      {".x.sql.part-0123456789abcdef", false, "it left no partial file ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.partial);
    const fs::path partial = user(c.partial);
    if (c.exists) std::ofstream(partial) << "keep me";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RunningWork work("A dump", user("x.sql"), partial);
      ::raise(SIGKILL);
    }
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::vector<std::string> told = recover_cut_off_work();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(c.said), std::string::npos) << told[0];
    if (c.exists) {
      EXPECT_EQ(read_file(partial), "keep me");
    }
  }
}

// The one kept-aside copy of the journal in its folder.
fs::path aside_of(const fs::path& file) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().starts_with(file.filename().string() + ".unreadable-"))
      found.push_back(e.path());
  return found.size() == 1 ? found.front() : fs::path();
}

// A journal that cannot be read is kept aside and said in the words of every
// stored file, with what it may have left behind; a journal that exists but
// cannot be read at all (a folder in its place) is one too, and the start
// goes on.
TEST_F(RunningWorkJournal, AnUnreadableJournalIsKeptAsideAndSaid) {
  struct Case {
    std::optional<std::string> garbage;  // none: a folder in the journal's place
    std::string reason;                  // how the text's reason begins
  };
  const std::vector<Case> cases = {
      {"[{\"id\": \"1\", \"what\": \"A du", "not JSON: "},
      {"[{\"id\": \"1\"}]", "entry 1 is not a whole record of work"},
      {std::nullopt, "Cannot read " + journal().string() + ": "},
  };
  fs::create_directories(journal().parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    if (c.garbage)
      std::ofstream(journal()) << *c.garbage;
    else
      fs::create_directory(journal());
    const std::vector<std::string> told = recover_cut_off_work();
    ASSERT_EQ(told.size(), 1u);
    const fs::path aside = aside_of(journal());
    ASSERT_FALSE(aside.empty()) << told[0];
    const std::string lead = "The record of running work could not be read (" + c.reason;
    const std::string tail = "). The file was kept as " + aside.string() +
                             "; new entries will be saved to a fresh list. Work cut off before "
                             "this start may have left hidden \".part-\" files beside the files "
                             "it wrote.";
    EXPECT_EQ(told[0].substr(0, lead.size()), lead) << told[0];
    ASSERT_GE(told[0].size(), tail.size());
    EXPECT_EQ(told[0].substr(told[0].size() - tail.size()), tail) << told[0];
    if (c.garbage) {
      EXPECT_EQ(read_file(aside), *c.garbage);
    } else {
      EXPECT_TRUE(fs::is_directory(aside));
    }
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(take_unreadable_notice(journal()), std::nullopt);
    // New work is recorded in a fresh journal.
    {
      RunningWork work("A dump", user("x.sql"), user(".x.sql.part-0123456789abcdef"));
      EXPECT_TRUE(fs::is_regular_file(journal()));
    }
    EXPECT_EQ(recover_cut_off_work(), std::vector<std::string>{});
    fs::remove_all(aside);
  }
}

// Work that begins while another instance holds the journal's lock (the
// lock of every stored file) waits for it, so neither loses the other's entry.
TEST_F(RunningWorkJournal, WaitsForTheStoredFileLock) {
  fs::create_directories(journal().parent_path());
  std::optional<FolderLock> other;
  other.emplace(StoreLock::lock_file_of(journal()));
  std::optional<RunningWork> work;
  auto beginning = std::async(std::launch::async, [&] {
    work.emplace("A dump", user("x.sql"), user(".x.sql.part-0123456789abcdef"));
  });
  EXPECT_EQ(beginning.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(journal()));
  other.reset();
  beginning.get();
  EXPECT_TRUE(fs::is_regular_file(journal()));
  work.reset();
  EXPECT_FALSE(fs::exists(journal()));
}

}  // namespace
}  // namespace quorsql::core
