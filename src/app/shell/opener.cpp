#include "app/shell/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"

extern char** environ;

namespace quorsql::app::shell {

bool url_scheme_allowed(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = core::ascii_lower(url.substr(0, colon));
  if (scheme == "mailto" || scheme == "tel") return true;
  // Web addresses only with their host part ("http://*"), never "http:path".
  return (scheme == "http" || scheme == "https") && url.substr(colon + 1).starts_with("//");
}

void open_url(std::string_view url, const std::optional<std::string>& with) {
  if (with) throw Error("Opening a URL with a chosen program is not allowed");
  if (!url_scheme_allowed(url))
    throw Error::format("Not allowed to open url {}: only http, https, mailto and tel links open",
                        url);
  open_with_system(url);
}

void open_with_system(std::string_view target) {
  const char* env = std::getenv("QUORSQL_SHELL_OPENER");
  const std::string program = env && *env ? env : "xdg-open";
  std::string arg(target);
  // A relative path that looks like an option must not be read as one.
  if (arg.starts_with("-")) arg = "./" + arg;
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener must not inherit our sockets and files.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw Error::format("{} (os error {})", std::strerror(rc), rc);
  // Reaped off the caller's thread: the opener may live as long as it likes.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace quorsql::app::shell
