// A test program must end cleanly while a thread it left behind is still
// inside OpenSSL, as a cancel's own connection can be when the last test
// returns. This program runs itself with no test and such a thread.
#include <fcntl.h>
#include <openssl/x509_vfy.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

constexpr const char* kChurnVariable = "QUORSQL_TEST_TLS_CHURN";

// Loads the system's certificate store over and over, as every TLS
// connection the drivers open does.
[[noreturn]] void churn(std::atomic<bool>* ready) {
  for (;;) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_set_default_paths(store);
    X509_STORE_free(store);
    ready->store(true);
  }
}

// In the child run only: the thread starts before main, and main goes on
// once it has been through OpenSSL once (so OpenSSL's exit handler is set).
const bool churn_started = [] {
  if (!std::getenv(kChurnVariable)) return false;
  static std::atomic<bool> ready{false};
  std::thread(churn, &ready).detach();
  while (!ready.load()) std::this_thread::yield();
  return true;
}();

TEST(TestMain, EndsWhileAThreadIsInsideOpenSsl) {
  ASSERT_FALSE(churn_started);
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  ASSERT_GT(n, 0);
  self.resize(static_cast<size_t>(n));
  std::vector<std::string> env_text(1, kChurnVariable);
  env_text[0] += "=1";
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=-*";
  std::vector<char*> argv{self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  // The race is lost in one end of a few: thirty make it show.
  for (int round = 0; round < 30; ++round) {
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": ended by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
  }
  posix_spawn_file_actions_destroy(&quiet);
}

}  // namespace
