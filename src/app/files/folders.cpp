#include "app/files/folders.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "app/files/os_files.hpp"
#include "core/downloads_dir.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"

extern char** environ;

namespace quorsql::app::files {
namespace fs = std::filesystem;

namespace {

constexpr auto kOpenerAnswerTime = std::chrono::seconds(3);

}  // namespace

std::string get_downloads_dir() { return core::downloads_dir().string(); }

void open_folder(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw os_error(EINVAL);
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) throw os_error(ec.value());
  std::string arg = absolute.string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener must not inherit our sockets and files.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The same opener as for URLs (QUORSQL_SHELL_OPENER), as the README says.
  const char* chosen = std::getenv("QUORSQL_SHELL_OPENER");
  std::string program = chosen && *chosen ? chosen : "xdg-open";
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw os_error(rc);
  // xdg-open hands the folder on and ends at once; its status says whether
  // anything could show it (without a desktop it cannot). An opener that
  // is still running after a while has shown the folder itself.
  const auto until = std::chrono::steady_clock::now() + kOpenerAnswerTime;
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == pid) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    const std::string how = WIFEXITED(status)
                                ? fmt::format("ended with status {}", WEXITSTATUS(status))
                                : fmt::format("was stopped by signal {}", WTERMSIG(status));
    throw Error::format("The folder could not be opened: {} ({} {})", arg, program, how);
  }
  if (done < 0) return;  // reaped elsewhere: nothing more to learn
  // Reaped off the caller's thread, so no zombie stays behind.
  try {
    std::thread([pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    // The opener runs; only its exit status stays unreaped.
    std::fprintf(stderr, "[files] cannot reap the opener (pid %d): %s\n", static_cast<int>(pid),
                 e.what());
  }
}

}  // namespace quorsql::app::files
