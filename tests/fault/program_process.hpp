// The real program as a process of its own, in browser mode, driven by a
// test through its IPC channel as a window would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ipc_client.hpp"
#include "support/build_paths.hpp"

extern char** environ;

namespace quorsql::fault {

// The system user scripts/testenv creates: the program runs as it where
// file rights must bind (the tests run as root, whom rights do not stop).
inline constexpr const char* kTestUser = "quorsqltest";

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One running program in browser mode, its output in files of the scratch
// folder. Ended by a signal in stop() (SIGTERM in the destructor).
class ProgramProcess {
 public:
  // `prefix` runs before the program (a command that execs its arguments).
  // The program's working folder is `scratch`, its HOME in these cases, as a
  // launcher starts it.
  ProgramProcess(const std::filesystem::path& scratch, const std::string& name,
                 const std::map<std::string, std::string>& env, bool as_test_user,
                 const std::vector<std::string>& prefix = {})
      : out_(scratch / (name + ".out")), err_(scratch / (name + ".err")) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v.empty())
        vars.erase(k);
      else
        vars[k] = v;
    }
    std::vector<std::string> env_text;
    for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    std::vector<std::string> args = prefix;
    if (as_test_user)
      args = {"/usr/bin/setpriv", std::string("--reuid=") + kTestUser,
              std::string("--regid=") + kTestUser, "--clear-groups", "--"};
    args.push_back(QUORSQL_BINARY);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, scratch.c_str());
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");

    const std::regex printed(R"(http://127\.0\.0\.1:\d+/#token=[0-9a-f]{64})");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (address_.empty() && std::chrono::steady_clock::now() < deadline) {
      std::smatch m;
      const std::string out = read_text(out_);
      if (std::regex_search(out, m, printed)) {
        address_ = m.str();
        break;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~ProgramProcess() { stop(); }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Empty when the program did not start serving.
  const std::string& address() const { return address_; }
  std::string errors() const { return read_text(err_); }

  // A window's channel to this program.
  std::unique_ptr<ipc_client::Channel> window() const {
    return std::make_unique<ipc_client::Channel>(address_);
  }

  // Ends the program as the desktop does (or with `sig`: a terminal closed
  // on it sends SIGHUP); answers its exit status (-1 when it had to be
  // killed or ended by a signal).
  int stop(int sig = SIGTERM) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace quorsql::fault
