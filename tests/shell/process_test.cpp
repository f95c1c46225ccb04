// The real program, started as a user would: the purge switch, its
// near-misses, browser mode and start-up failures.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>

#include "ipc_client.hpp"
#include "support/build_paths.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // exit status, or -1 when killed by a signal we did not send
  int signal = 0;   // the signal that ended it, if any
  std::string out, err;
  std::string address;  // the browser address printed, if any
};

// Starts the program with `args` and the environment changed by `env`
// (an empty value removes the variable). When `stop_when_serving`, sends
// SIGTERM as soon as the address is printed.
Outcome run_program(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, bool stop_when_serving,
                    std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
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
  std::vector<char*> envp, argv;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string binary = QUORSQL_BINARY;
  argv.push_back(binary.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  close(err_pipe[1]);

  Outcome o;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool out_open = true, err_open = true, signalled = false;
  const std::regex address(R"(http://127\.0\.0\.1:\d+/#token=[0-9a-f]{64})");
  while ((out_open || err_open) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    poll(fds, 2, 100);
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      (i == 0 ? o.out : o.err).append(buf, static_cast<size_t>(n));
    }
    std::smatch m;
    if (o.address.empty() && std::regex_search(o.out, m, address)) {
      o.address = m.str();
      if (stop_when_serving && !signalled) {
        kill(pid, SIGTERM);
        signalled = true;
      }
    }
  }
  if (out_open || err_open) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out_pipe[0]);
  close(err_pipe[0]);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  return o;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorsql-process-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // A private data folder, no display and no session bus: nothing of the
    // user's is touched and the credential store is out of reach.
    env = {{"XDG_DATA_HOME", (dir / "data").string()},
           {"DISPLAY", ""},
           {"WAYLAND_DISPLAY", ""},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
           {"QUORSQL_SHELL", "browser"}};
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::map<std::string, std::string> env;
};

TEST_F(ProcessTest, PurgeSwitchEndsAtOnceWithoutServing) {
  // A port held here: had the program tried to serve, it would fail with 101.
  const quorsql::ipc_client::HeldPort held;
  env["QUORSQL_PORT"] = std::to_string(held.port());
  const std::vector<std::vector<std::string>> cases = {
      {"--purge-secrets"},
      {"--verbose", "--purge-secrets", "other"},
      {"--purge-secrets", "--purge-secrets"},
  };
  for (const auto& args : cases) {
    const auto o = run_program(args, env, false);
    EXPECT_EQ(o.status, 0) << args.size() << " args; stderr: " << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.find("error while running"), std::string::npos) << o.err;
    // Without a credential store the deletion fails: said once, still status 0.
    EXPECT_EQ(o.err.find("[secrets] cannot delete master key: "), 0u) << o.err;
    EXPECT_EQ(o.err.find("[secrets]", 1), std::string::npos) << "purged more than once: " << o.err;
  }
}

TEST_F(ProcessTest, NearMissesOfThePurgeSwitchStartNormally) {
  for (const std::string arg : {"--Purge-Secrets", "--purge-secrets=1", "--purge-secrets ",
                                "-purge-secrets", " --purge-secrets", "--purge-secret"}) {
    const auto o = run_program({arg}, env, true);
    EXPECT_NE(o.address, "") << "[" << arg << "] did not start; stderr: " << o.err;
    EXPECT_EQ(o.status, 0) << "[" << arg << "] signal " << o.signal << "; " << o.err;
    EXPECT_EQ(o.err.find("[secrets]"), std::string::npos) << o.err;
  }
}

TEST_F(ProcessTest, BrowserModeWithoutDisplayAndTheSamePortNextTime) {
  env.erase("QUORSQL_SHELL");
  env["QUORSQL_SHELL"] = "";
  const auto first = run_program({}, env, true);
  ASSERT_NE(first.address, "") << first.err;
  EXPECT_EQ(first.status, 0) << "signal " << first.signal << "; " << first.err;
  const auto second = run_program({}, env, true);
  ASSERT_NE(second.address, "") << second.err;
  const auto port = [](const std::string& a) { return a.substr(0, a.find("/#")); };
  // Local storage belongs to the origin, port included.
  EXPECT_EQ(port(first.address), port(second.address));
  // A fresh token every launch.
  EXPECT_NE(first.address, second.address);
}

TEST_F(ProcessTest, StartUpFailuresExitWith101) {
  const quorsql::ipc_client::HeldPort held;
  const std::string busy = std::to_string(held.port());
  struct Case {
    std::string port, message;
  };
  for (const auto& c :
       {Case{busy, "error while running QuorSQL: cannot listen on 127.0.0.1:" + busy},
        Case{"http", "error while running QuorSQL: QUORSQL_PORT must be a port number"},
        Case{"70000", "error while running QuorSQL: QUORSQL_PORT must be a port number"}}) {
    env["QUORSQL_PORT"] = c.port;
    const auto o = run_program({}, env, true);
    EXPECT_EQ(o.status, 101) << c.port << ": " << o.err;
    EXPECT_EQ(o.address, "");
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  env["QUORSQL_PORT"] = "";
  env["QUORSQL_SHELL_DEV_URL"] = "http://192.168.1.20:1420";
  const auto dev = run_program({}, env, true);
  EXPECT_EQ(dev.status, 101);
  EXPECT_NE(dev.err.find("the generated application context failed during its creation: "
                         "QUORSQL_SHELL_DEV_URL must be an http address on 127.0.0.1 or localhost"),
            std::string::npos)
      << dev.err;
}

}  // namespace
