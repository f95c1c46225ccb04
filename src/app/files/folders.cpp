#include "app/files/folders.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include "app/files/os_files.hpp"
#include "core/utf8.hpp"

extern char** environ;

namespace quorsql::app::files {
namespace fs = std::filesystem;

namespace {

// A variable's value when it is set, non-empty and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || !core::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" as xdg-user-dirs writes it: a quoted
// value that is absolute or starts with $HOME.
std::optional<std::string> xdg_download_dir(const std::optional<std::string>& home) {
  fs::path config;
  if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && (*xdg)[0] == '/')
    config = *xdg;
  else if (home)
    config = fs::path(*home) / ".config";
  else
    return std::nullopt;
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (!l.starts_with("XDG_DOWNLOAD_DIR=")) continue;
    l.remove_prefix(17);
    if (l.size() < 2 || l.front() != '"') continue;
    auto close = l.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string_view value = l.substr(1, close - 1);
    std::string dir;
    if (value.starts_with("$HOME")) {
      if (!home) continue;
      dir = *home + std::string(value.substr(5));
    } else if (value.starts_with("/")) {
      dir = std::string(value);
    } else {
      continue;
    }
    if (core::is_valid_utf8(dir)) found = dir;  // the last assignment wins, as in a shell
  }
  return found;
}

}  // namespace

std::string get_downloads_dir() {
  std::optional<std::string> home = env_text("HOME");
  if (auto xdg = xdg_download_dir(home)) return *xdg;
  return (fs::path(home ? *home : std::string(".")) / "Downloads").string();
}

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
  // Not waited for by the command; reaped so no zombie stays behind.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    // The opener runs; only its exit status stays unreaped.
    std::fprintf(stderr, "[files] cannot reap xdg-open (pid %d): %s\n", static_cast<int>(pid),
                 e.what());
  }
}

}  // namespace quorsql::app::files
