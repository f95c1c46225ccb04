/*
 * Checks the file helpers on a real file system: atomic replacement, writing through links, folder
 * rights and setting a broken file aside. The fixture gives each test an empty folder under the
 * system temp directory and deletes it afterwards. One test points XDG_DATA_HOME into that folder,
 * which affects the whole process until the variable is unset.
 */
#include "core/files.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace quorsql::core {
namespace {
namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs apart and the test name keeps the tests of one run
    // apart. A reused id can still meet an old folder, so it is removed before it is created.
    dir_ = fs::temp_directory_path() /
           ("quorsql-files-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static unsigned mode_of(const fs::path& p) {
    // stat follows links, so the mode is that of the target. The mask drops the file type bits.
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  fs::path dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesContentAndLeavesNoTemporaryFile) {
  fs::path p = dir_ / "connections.json";
  write_file_atomic(p, "first");
  write_file_atomic(p, "second, longer");
  EXPECT_EQ(read_file(p), "second, longer");
  EXPECT_EQ(mode_of(p), 0600u);
  // A single entry shows that neither write left its temporary file beside the target.
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(FilesTest, FailedWriteKeepsTheOldFile) {
  fs::path p = dir_ / "a.json";
  write_file_atomic(p, "old");
  ::chmod(dir_.c_str(), 0500);
  // In a 0500 folder no entry can be created or renamed, while the old file itself could still be
  // opened for writing. The throw therefore depends on the write going by way of a new file.
  if (::geteuid() != 0) {  // root writes regardless of folder rights
    EXPECT_THROW(write_file_atomic(p, "new"), Error);
    EXPECT_EQ(read_file(p), "old");
  }
  ::chmod(dir_.c_str(), 0700);
  EXPECT_THROW(write_file_atomic(dir_ / "missing" / "x", "new"), Error);
}

// A stored file that is a link (to a synced folder, say) keeps being one:
// the write goes to its target. A link to nothing creates nothing.
TEST_F(FilesTest, AWriteGoesThroughALinkAndNeverCreatesWhatADanglingOneNames) {
  fs::create_directories(dir_ / "elsewhere");
  const fs::path target = dir_ / "elsewhere" / "real.json";
  write_file_atomic(target, "old");
  const fs::path link = dir_ / "connections.json";
  fs::create_symlink("elsewhere/real.json", link);
  write_file_atomic(link, "new");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), "new");

  const fs::path dangling = dir_ / "scheduled_tasks.json";
  const fs::path nowhere = dir_ / "elsewhere" / "missing.json";
  fs::create_symlink(nowhere, dangling);
  try {
    write_file_atomic(dangling, "x");
    ADD_FAILURE() << "a dangling link was written";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Cannot write " + dangling.string() + ": it is a link to " +
                            nowhere.string() + ", which does not exist");
  }
  EXPECT_FALSE(fs::exists(nowhere));
  EXPECT_TRUE(fs::is_symlink(dangling));
}

TEST_F(FilesTest, AppDataFolderFollowsXdgAndIsPrivate) {
  ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  fs::path d = app_data_dir();
  EXPECT_EQ(d, dir_ / "com.quorsql.app");
  EXPECT_EQ(mode_of(d), 0700u);
  ::chmod(d.c_str(), 0755);
  // Called for its effect alone: the folder exists with 0755 by now and must be tightened again.
  app_data_dir();
  EXPECT_EQ(mode_of(d), 0700u);
  ::unsetenv("XDG_DATA_HOME");
}

TEST_F(FilesTest, PrivateTempFolderIsOwnedAnd0700) {
  fs::path d = private_temp_dir();
  EXPECT_TRUE(fs::is_directory(d));
  EXPECT_EQ(mode_of(d), 0700u);
}

TEST_F(FilesTest, KeepAsideRenamesWithUnixTime) {
  fs::path p = dir_ / "connections.json";
  write_file_atomic(p, "{broken");
  fs::path aside = keep_aside(p);
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(read_file(aside), "{broken");
  EXPECT_EQ(aside.filename().string().rfind("connections.json.unreadable-", 0), 0u);

  write_file_atomic(p, "{broken again");
  fs::path second = keep_aside(p);
  // Both calls usually fall in the same second, so a name made of the time alone would repeat and
  // the rename would replace the first copy.
  EXPECT_NE(second, aside);
  EXPECT_EQ(read_file(aside), "{broken");
  EXPECT_EQ(read_file(second), "{broken again");
}

}  // namespace
}  // namespace quorsql::core
