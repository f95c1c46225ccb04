// Shared by the knowledge tests: app data in a fresh folder, fake_kelvo as
// the add-on (through QUORSQL_KELVO_PATH), its call log, the events sent and
// scripted dialog answers. The environment is put back after each test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/knowledge/commands.hpp"
#include "core/dialogs.hpp"
#include "core/events.hpp"
#include "support/build_paths.hpp"
#include "support/command_call.hpp"
#include "support/testenv.hpp"

namespace quorsql::assistant::knowledge::testing {

namespace fs = std::filesystem;

// Runs the knowledge commands against a fake add-on inside a private temp folder and records what
// they leave behind. SetUp points the environment at that folder, installs an event sink and
// registers the commands in table_. A test then calls run, ok or err, and reads back the add-on's
// log, the events and the dialog requests. Each set_env call saves the former value, and TearDown
// puts those values back. A derived fixture that overrides SetUp has to call this one as well, or
// the table stays empty. mutex_ guards the two vectors that the callbacks fill.
class KnowledgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    set_env("XDG_DATA_HOME", (tmp_ / "xdg").string());
    set_env("QUORSQL_KELVO_PATH", FAKE_KELVO_PATH);
    // Programs looked up through PATH can come only from these two system folders, whatever the
    // developer's own shell has added.
    set_env("PATH", "/usr/bin:/bin");
    set_env("FAKE_KELVO_LOG", log_dir().string());
    // Unsets any value inherited from the shell, so each test begins with the fake in its default
    // mode.
    for (const char* name :
         {"FAKE_KELVO_MODE", "FAKE_KELVO_OUT", "FAKE_KELVO_ERR", "FAKE_KELVO_EXIT"})
      set_env(name, std::nullopt);
    // The views are copied into one string, "name payload", because they need not outlive the
    // call. The lock allows the sink to be called from another thread.
    core::set_event_sink([this](std::string_view name, std::string_view payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(name) + " " + std::string(payload));
    });
    register_commands(table_);
  }
  void TearDown() override {
    // Both callbacks capture this, so they are removed before the members they write to are
    // destroyed.
    core::set_event_sink(nullptr);
    core::set_dialog_provider(nullptr);
    // Newest first matters when a variable was set more than once. FAKE_KELVO_MODE, unset in SetUp
    // and then set to "print", has two entries: the first restores "unset", the second the value
    // from before the test. Forward order would leave the wrong one.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

  void set_env(const std::string& name, const std::optional<std::string>& value) {
    // The pointer from getenv may become invalid once the environment changes, so its text is
    // copied before setenv or unsetenv runs.
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

  // The fake prints these bytes and exits with `code`.
  void fake_prints(const std::string& out, const std::string& err, int code) {
    // The bytes go through files and the variables carry only paths. The mode stays in force for
    // later calls in the same test until FAKE_KELVO_MODE is changed.
    write_file(tmp_ / "fake.out", out);
    write_file(tmp_ / "fake.err", err);
    set_env("FAKE_KELVO_MODE", "print");
    set_env("FAKE_KELVO_OUT", (tmp_ / "fake.out").string());
    set_env("FAKE_KELVO_ERR", (tmp_ / "fake.err").string());
    set_env("FAKE_KELVO_EXIT", std::to_string(code));
  }

  fs::path app_dir() const { return tmp_ / "xdg" / "com.quorsql.app"; }
  fs::path models() const { return app_dir() / "knowledge" / "models"; }
  fs::path patches(const std::string& model) const {
    return app_dir() / "knowledge" / "patches" / model;
  }
  fs::path log_dir() const { return tmp_ / "log"; }

  // A prepared model folder: <models>/<name>.vindex/index.json.
  fs::path make_model(const std::string& name) {
    // The suffix is appended as it is, so "twice.vindex" gives the folder twice.vindex.vindex and
    // an empty name gives ".vindex".
    fs::path dir = models() / (name + ".vindex");
    write_file(dir / "index.json", "{}");
    return dir;
  }

  static void write_file(const fs::path& p, const std::string& bytes) {
    // Missing parent folders are created and an existing file is replaced, so a test can overwrite
    // the index.json that make_model wrote.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // What the last add-on call received.
  bool kelvo_ran() const { return fs::exists(log_dir() / "argc"); }
  // Each argument has its own log file, arg1 to argN, so a script with line breaks comes back byte
  // for byte. Empty when no call was logged.
  std::vector<std::string> kelvo_args() const {
    std::vector<std::string> out;
    if (!kelvo_ran()) return out;
    const int n = std::stoi(read_file(log_dir() / "argc"));
    for (int i = 1; i <= n; ++i) out.push_back(read_file(log_dir() / ("arg" + std::to_string(i))));
    return out;
  }
  std::string kelvo_cwd() const { return read_file(log_dir() / "cwd"); }
  std::string kelvo_script() const {
    auto args = kelvo_args();
    // An ASSERT cannot be used in a function that returns a value. The size is therefore tested
    // again below, so a wrong count fails the test without reading past the end.
    EXPECT_EQ(args.size(), 2u);
    return args.size() == 2 ? args[1] : std::string();
  }
  void forget_calls() { fs::remove_all(log_dir()); }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Answers every dialog with `path` and keeps the requests.
  void dialog_answers(std::optional<std::string> path) {
    // path is captured by value because the provider outlives this call. A second call replaces
    // the answer, while dialogs_ keeps growing.
    core::set_dialog_provider([this, path](const core::FileDialogRequest& r) {
      std::lock_guard lock(mutex_);
      dialogs_.push_back(r);
      return path;
    });
  }
  std::vector<core::FileDialogRequest> dialogs() {
    std::lock_guard lock(mutex_);
    return dialogs_;
  }

  test::Outcome run(const std::string& name, const std::string& args) {
    return test::run_command(table_, name, args);
  }
  // The answer text of a command that must succeed.
  std::string ok(const std::string& name, const std::string& args) {
    test::Outcome o = run(name, args);
    EXPECT_TRUE(o.answer.ok) << name << ": " << o.answer.text;
    return o.answer.text;
  }
  // The error text of a command that must fail.
  std::string err(const std::string& name, const std::string& args) {
    test::Outcome o = run(name, args);
    EXPECT_FALSE(o.answer.ok) << name << " answered " << o.answer.text;
    return o.answer.text;
  }

  testenv::TempDir tmp_;
  command::CommandTable table_;

 private:
  // One entry per set_env call, in call order; nullopt means the variable was not set before.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<core::FileDialogRequest> dialogs_;
};

}  // namespace quorsql::assistant::knowledge::testing
