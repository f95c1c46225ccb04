// Outcomes kept for a window that comes later: answered once, oldest
// first, only the newest kept when nobody asks for a long time, and kept on
// the disk so that a program killed before a window asked still tells them.
#include "core/unheard_outcomes.hpp"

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

#include "core/error.hpp"
#include "core/files.hpp"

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
  EXPECT_EQ(take_unheard_outcomes(),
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

// A file that is not a list of texts is never written over: it goes aside,
// and the window is told where.
TEST_F(UnheardOutcomes, UnreadableFileIsKeptAsideAndSaid) {
  for (const std::string garbage : {"[\"one\", \"tw", "{\"a\":1}", "[\"text\", 7]"}) {
    SCOPED_TRACE(garbage);
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << garbage;
    keep_unheard_outcome("new");
    const std::vector<std::string> told = take_unheard_outcomes();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], "new");
    const auto at = told[0].find(" kept as ");
    ASSERT_NE(at, std::string::npos) << told[0];
    const fs::path aside = told[0].substr(at + 9, told[0].size() - at - 10);
    EXPECT_NE(aside.filename().string().find("unheard_outcomes.json.unreadable-"), std::string::npos);
    EXPECT_EQ(read_file(aside), garbage);
    fs::remove(aside);
  }
}

}  // namespace
}  // namespace quorsql::core
