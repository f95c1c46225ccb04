/*
 * Runs get_downloads_dir and open_folder through the application's command table and compares
 * their answers as text. Env changes the process environment for one test and puts it back, and
 * FakeOpener uses it to place a shell script named xdg-open first on PATH, so that no desktop is
 * needed and the passed arguments can be read back. The environment belongs to the whole process,
 * so these tests must not run at the same time on several threads of it.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/all_commands.hpp"
#include "app/files/folders.hpp"
#include "support/command_call.hpp"
#include "support/testenv.hpp"

namespace quorsql::app::files {
namespace {

namespace fs = std::filesystem;
using test::run_command;

// Sets or clears environment variables for one test and restores them.
class Env {
 public:
  void set(const char* name, const char* value) {
    // Only the first change of a name is remembered. The downloads test sets HOME several times
    // and must get back the value from before the test, not the one in between.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // Copied at once, because the memory getenv points to may change with the next setenv.
      // nullopt records that the variable was not set.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // A variable that was unset before is unset again, which is not the same as being set to an
  // empty text.
  ~Env() {
    for (auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DownloadsDir, FromUserDirsThenHomeAndMadeWhenMissing) {
  testenv::TempDir dir;
  Env env;
  fs::path config = dir / "config";
  fs::create_directories(config);
  env.set("XDG_CONFIG_HOME", config.c_str());
  // Not created here, so the first answer has to make both ana and Downloads.
  const fs::path home = dir / "ana";
  env.set("HOME", home.c_str());
  auto answer = [] {
    return run_command(app_command_table(), "get_downloads_dir", "{}").answer.text;
  };
  // Enough as JSON as long as the path holds no quote or backslash.
  auto quoted = [](const fs::path& p) { return "\"" + p.string() + "\""; };
  // Proposed paths go into this folder: it exists once answered.
  EXPECT_EQ(answer(), quoted(home / "Downloads")) << "no user-dirs.dirs";
  EXPECT_TRUE(fs::is_directory(home / "Downloads"));

  // The unnamed stream closes at the end of the statement, so the whole text is on disk before the
  // command reads it.
  std::ofstream(config / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                           << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                           << "XDG_DOWNLOAD_DIR=\"$HOME/Preuzimanja\"\n";
  EXPECT_EQ(answer(), quoted(home / "Preuzimanja"));
  EXPECT_TRUE(fs::is_directory(home / "Preuzimanja"));
  std::ofstream(config / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << (dir / "data/dl").string() << "\"\n";
  EXPECT_EQ(answer(), quoted(dir / "data/dl"));
  EXPECT_TRUE(fs::is_directory(dir / "data/dl"));
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"relative/dl\"\n";
  EXPECT_EQ(answer(), quoted(home / "Downloads"))
      << "a value that is neither absolute nor $HOME-based is ignored";

  // A folder that cannot be made is still answered; the write says why.
  std::ofstream(dir / "plain-file") << "x";
  // HOME now names a regular file, so no folder can be made beneath it.
  env.set("HOME", (dir / "plain-file").c_str());
  fs::remove(config / "user-dirs.dirs");
  EXPECT_EQ(answer(), quoted(dir / "plain-file" / "Downloads"));

  env.set("HOME", "/home/an\xFF");
  EXPECT_EQ(answer(), R"("./Downloads")") << "a HOME that is not UTF-8 is not used";
  env.set("HOME", nullptr);
  EXPECT_EQ(answer(), R"("./Downloads")");
  // The relative fallback is answered but not created, unlike the absolute folders above.
  EXPECT_FALSE(fs::exists("Downloads")) << "no folder made in the working folder";
}

// An xdg-open stand-in that records its arguments, one per line.
class FakeOpener {
 public:
  // The script writes the argument count and then the arguments to a .tmp file and renames it at
  // the end. The log therefore appears complete, and lines() cannot read half of it.
  FakeOpener(testenv::TempDir& dir, Env& env) : log_(dir / "opened.txt") {
    fs::path bin = dir / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\necho \"$#\" > '" << log_.string() << ".tmp'\n"
        << "for a in \"$@\"; do echo \"$a\" >> '" << log_.string() << ".tmp'; done\n"
        << "mv '" << log_.string() << ".tmp' '" << log_.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The system folders stay on PATH because the script itself calls mv.
    env.set("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  }
  // The recorded lines, waiting for the opener to finish.
  std::vector<std::string> lines() {
    // Waits up to 500 times 10 ms, about five seconds. If the log never appears, the list is empty
    // and the caller's comparison fails.
    for (int i = 0; i < 500 && !fs::exists(log_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log_);
    std::vector<std::string> out;
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    // Removed so that the next call waits for a new log and does not read this one again.
    fs::remove(log_);
    return out;
  }

 private:
  fs::path log_;
};

TEST(OpenFolder, PassesThePathAsOneAbsoluteArgument) {
  testenv::TempDir dir;
  Env env;
  FakeOpener opener(dir, env);
  fs::path spaced = dir / "my queries" / "shop db";
  fs::create_directories(spaced);
  auto open = [](const std::string& path) {
    return run_command(app_command_table(), "open_folder", "{\"path\":\"" + path + "\"}")
        .answer.text;
  };
  EXPECT_EQ(open(spaced.string()), "null");
  // The leading 1 is the argument count: a path with spaces arrives in one piece.
  EXPECT_EQ(opener.lines(), (std::vector<std::string>{"1", spaced.string()}));
  EXPECT_EQ(open((dir / "does not exist").string()), "null") << "the folder is not looked at";
  EXPECT_EQ(opener.lines(), (std::vector<std::string>{"1", (dir / "does not exist").string()}));
  // Neither an option nor a URL can come through.
  for (const char* tricky : {"--version", "https://example.com/"}) {
    // Both are taken as relative paths and joined to the working folder, so the argument begins
    // with a slash and xdg-open sees a file path.
    EXPECT_EQ(open(tricky), "null");
    EXPECT_EQ(opener.lines(),
              (std::vector<std::string>{"1", (fs::current_path() / tricky).string()}))
        << tricky;
  }
}

TEST(OpenFolder, AnOpenerThatFailsIsAnsweredAsAFailure) {
  testenv::TempDir dir;
  Env env;
  fs::path bin = dir / "bin";
  fs::create_directories(bin);
  // xdg-open without a desktop: it finds nothing to show the folder with.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 3\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  env.set("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  const fs::path folder = dir / "queries";
  // The status 3 in the answer shows that the command waits for the opener to end and does not
  // merely start it.
  auto out =
      run_command(app_command_table(), "open_folder", "{\"path\":\"" + folder.string() + "\"}");
  EXPECT_FALSE(out.answer.ok);
  EXPECT_EQ(out.answer.text, "The folder could not be opened: " + folder.string() +
                                 " (xdg-open ended with status 3)");
}

TEST(OpenFolder, MissingOpenerAndBadArguments) {
  testenv::TempDir dir;
  Env env;
  // A folder that was never made, so the search for xdg-open finds nothing and ends in error 2.
  env.set("PATH", (dir / "empty").c_str());
  auto out = run_command(app_command_table(), "open_folder", R"({"path":"/tmp"})");
  EXPECT_FALSE(out.answer.ok);
  EXPECT_EQ(out.answer.text, "No such file or directory (os error 2)");
  // PATH still has no opener, yet the answer is about the missing key: arguments are checked
  // before anything is started.
  out = run_command(app_command_table(), "open_folder", R"({"folder":"/tmp"})");
  EXPECT_EQ(out.answer.text,
            "invalid args `path` for command `open_folder`: command open_folder missing required "
            "key path");
}

}  // namespace
}  // namespace quorsql::app::files
