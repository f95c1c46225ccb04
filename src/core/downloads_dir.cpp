#include "core/downloads_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/utf8.hpp"

namespace quorsql::core {
namespace fs = std::filesystem;

namespace {

// A variable's value when it is set, non-empty and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || !is_valid_utf8(v)) return std::nullopt;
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
    if (is_valid_utf8(dir)) found = dir;  // the last assignment wins, as in a shell
  }
  return found;
}

}  // namespace

fs::path downloads_dir() {
  std::optional<std::string> home = env_text("HOME");
  fs::path dir;
  if (auto xdg = xdg_download_dir(home))
    dir = *xdg;
  else
    dir = fs::path(home ? *home : std::string(".")) / "Downloads";
  // "./Downloads" is no one's downloads folder: it is not made in the
  // program's working folder.
  if (dir.is_absolute()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
  }
  return dir;
}

}  // namespace quorsql::core
