// Shared by the secret, store and export tests: a credential store held in
// memory whose state each test sets, an app-data folder of its own
// (XDG_DATA_HOME points at a fresh temporary folder), and a runner for the
// small Python scripts that check our cryptography independently.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "connections/secrets.hpp"
#include "support/testenv.hpp"

namespace quorsql::connections::testing {

class FakeCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> entry;
  bool available = true;
  bool locked = false;  // the entry is there, in a locked collection
  bool write_fails = false;
  int reads = 0;
  int writes = 0;

  Result read() override {
    std::lock_guard lock(mutex_);
    ++reads;
    if (!available) return {Status::unavailable, "", "bus is down"};
    if (!entry) return {Status::missing, "", ""};
    if (locked) return {Status::locked, "", "collection is locked"};
    return {Status::ok, *entry, ""};
  }
  Result write(std::string_view secret) override {
    std::lock_guard lock(mutex_);
    ++writes;
    if (!available || locked || write_fails) return {Status::unavailable, "", "write refused"};
    entry = std::string(secret);
    return {};
  }
  Result remove() override {
    std::lock_guard lock(mutex_);
    if (!available) return {Status::unavailable, "", "bus is down"};
    if (!entry) return {Status::missing, "", ""};
    entry.reset();
    return {};
  }

 private:
  std::mutex mutex_;
};

// Points app data at a fresh folder and installs a fresh fake store.
class SecretsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old != nullptr) old_xdg_ = old;
    ::setenv("XDG_DATA_HOME", tmp_.path().c_str(), 1);
    store_ = std::make_shared<FakeCredentialStore>();
    set_credential_store(store_);
  }
  void TearDown() override {
    set_credential_store(std::make_shared<FakeCredentialStore>());
    if (old_xdg_)
      ::setenv("XDG_DATA_HOME", old_xdg_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

  std::filesystem::path app_dir() const { return tmp_.path() / "com.quorsql.app"; }

  static void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testenv::TempDir tmp_;
  std::shared_ptr<FakeCredentialStore> store_;
  std::optional<std::string> old_xdg_;
};

// Runs a shell command; answers its exit status and standard output.
inline std::pair<int, std::string> run_command(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Debian's interpreter, which carries python3-cryptography.
inline std::string python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Writes `script` into `dir` and runs it with the given arguments (each
// passed in single quotes; REQUIRES: no single quote inside them).
inline std::pair<int, std::string> run_python(const std::filesystem::path& dir,
                                              const std::string& script, const std::string& args) {
  auto path = dir / "check.py";
  std::ofstream(path) << script;
  return run_command(python() + " " + path.string() + " " + args + " 2>&1");
}

}  // namespace quorsql::connections::testing
