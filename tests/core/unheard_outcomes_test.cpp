// Outcomes kept for a window that comes later: answered once, oldest
// first, only the newest kept when nobody asks for a long time, and kept on
// the disk so that a program killed before a window asked still tells them.
#include "core/unheard_outcomes.hpp"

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

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/folder_lock.hpp"
#include "core/stored_file.hpp"

namespace quorsql::core {
namespace {

namespace fs = std::filesystem;

class UnheardOutcomes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("XDG_DATA_HOME")) before_ = v;
    char tmpl[] = "/tmp/quorsql-outcomes-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("XDG_DATA_HOME", tmpl, 1);
  }
  void TearDown() override {
    if (before_)
      ::setenv("XDG_DATA_HOME", before_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  fs::path file() const { return root_ / "com.quorsql.app" / "unheard_outcomes.json"; }

  fs::path root_;
  std::optional<std::string> before_;
};

TEST_F(UnheardOutcomes, AnsweredOnceOldestFirstNewestKept) {
  keep_unheard_outcome("one");
  keep_unheard_outcome("two");
  EXPECT_EQ(take_unheard_outcomes(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(take_unheard_outcomes(), std::vector<std::string>{});

  for (std::size_t i = 0; i < kMaxKept + 5; ++i) keep_unheard_outcome(std::to_string(i));
  const std::vector<std::string> kept = take_unheard_outcomes();
  ASSERT_EQ(kept.size(), kMaxKept);
  EXPECT_EQ(kept.front(), "5");
  EXPECT_EQ(kept.back(), std::to_string(kMaxKept + 4));
}

// A process that keeps an outcome and is killed at once: the next process
// is told, once, and the file holding it was private.
TEST_F(UnheardOutcomes, OutliveTheProcessThatKeptThem) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    keep_unheard_outcome("The import into t stored 12 rows \"of\" 40.\nThe rest did not arrive.");
    keep_unheard_outcome("second");
    ::raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0) << "nothing was kept on the disk";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(
      take_unheard_outcomes(),
      (std::vector<std::string>{
          "The import into t stored 12 rows \"of\" 40.\nThe rest did not arrive.", "second"}));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(take_unheard_outcomes(), std::vector<std::string>{});
}

// Without a folder to keep them in, outcomes are still told in this run.
TEST_F(UnheardOutcomes, WithoutTheirFolderTheyAreToldInThisRun) {
  std::ofstream(root_ / "not-a-folder") << "x";
  ::setenv("XDG_DATA_HOME", (root_ / "not-a-folder").c_str(), 1);
  keep_unheard_outcome("kept in memory");
  EXPECT_EQ(take_unheard_outcomes(), std::vector<std::string>{"kept in memory"});
  EXPECT_THROW(take_unheard_outcomes(), Error);
}

// The one kept-aside copy of this file in its folder.
fs::path aside_of(const fs::path& file) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().starts_with(file.filename().string() + ".unreadable-"))
      found.push_back(e.path());
  return found.size() == 1 ? found.front() : fs::path();
}

// A file that cannot be read as a list of texts is never written over: it
// goes aside, and the window is told where, in the words of every stored
// file; a file that exists but cannot be read at all (a folder in its
// place) is one too, not a fault of every later ask.
TEST_F(UnheardOutcomes, UnreadableFileIsKeptAsideAndSaid) {
  struct Case {
    std::optional<std::string> garbage;  // none: a folder in the file's place
    std::string reason;                  // how the text's reason begins
  };
  const std::vector<Case> cases = {
      {"[\"one\", \"tw", "not JSON: "},
      {"{\"a\":1}", "not a JSON array"},
      {"[\"text\", 7]", "entry 2 is not a text"},
      {std::nullopt, "Cannot read " + file().string() + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    fs::create_directories(file().parent_path());
    if (c.garbage)
      std::ofstream(file()) << *c.garbage;
    else
      fs::create_directory(file());
    keep_unheard_outcome("new");
    const std::vector<std::string> told = take_unheard_outcomes();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], "new");
    const fs::path aside = aside_of(file());
    ASSERT_FALSE(aside.empty()) << told[0];
    const std::string lead = "The outcomes of earlier work could not be read (" + c.reason;
    const std::string tail = "). The file was kept as " + aside.string() +
                             "; new outcomes will be saved to a fresh list.";
    EXPECT_EQ(told[0].substr(0, lead.size()), lead) << told[0];
    ASSERT_GE(told[0].size(), tail.size());
    EXPECT_EQ(told[0].substr(told[0].size() - tail.size()), tail) << told[0];
    if (c.garbage) {
      EXPECT_EQ(read_file(aside), *c.garbage);
    } else {
      EXPECT_TRUE(fs::is_directory(aside));
    }
    // Said once: neither the next ask nor the stored-file notice repeats it.
    EXPECT_EQ(take_unheard_outcomes(), std::vector<std::string>{});
    EXPECT_EQ(take_unreadable_notice(file()), std::nullopt);
    fs::remove_all(aside);
  }
}

// The file is changed under the lock every stored file of app data takes,
// so another instance that holds it is waited for.
TEST_F(UnheardOutcomes, WaitForTheStoredFileLock) {
  fs::create_directories(file().parent_path());
  std::optional<FolderLock> other;
  other.emplace(StoreLock::lock_file_of(file()));
  auto keeping = std::async(std::launch::async, [] { keep_unheard_outcome("after the lock"); });
  EXPECT_EQ(keeping.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(file()));
  other.reset();
  keeping.get();
  EXPECT_EQ(take_unheard_outcomes(), std::vector<std::string>{"after the lock"});
}

}  // namespace
}  // namespace quorsql::core
