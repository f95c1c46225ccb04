// The journal of running work: work whose process was killed is said at
// the next recovery, with what was kept, and its hidden partial file goes;
// work still running (here, or in another live process) and work that
// ended are left alone.
#include "core/running_work.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.hpp"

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
                           " was cut off: the program ended before the work was complete. " +
                           kept + "; its partial file " + partial.string() + " (" + c.size +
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
  {
    RunningWork ended("A dump", user("ended.sql"), user(".ended.sql.part-fedcba9876543210"));
  }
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

// Whatever the journal says, only a hidden ".part-" file is removed; an
// unreadable journal is kept aside and said, never written over.
TEST_F(RunningWorkJournal, OnlyPartialFilesGoAndAnUnreadableJournalIsKept) {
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

  std::ofstream(journal()) << "[{\"id\": \"1\", \"what\": \"A du";
  const std::vector<std::string> told = recover_cut_off_work();
  ASSERT_EQ(told.size(), 1u);
  const auto at = told[0].find(" kept as ");
  ASSERT_NE(at, std::string::npos) << told[0];
  const std::string rest = told[0].substr(at + 9);
  const fs::path aside = rest.substr(0, rest.find(". "));
  EXPECT_EQ(read_file(aside), "[{\"id\": \"1\", \"what\": \"A du");
  EXPECT_FALSE(fs::exists(journal()));
}

}  // namespace
}  // namespace quorsql::core
