/*
 * Finds the add-on program by trying an environment override, the folder of the running
 * executable, the plugins folder in app data and then PATH, and builds the paths of the knowledge
 * data. Names of models and patches are checked for separators before they are joined, so a name
 * adds one component below its parent. The text helpers make paths fit for scripts and messages. A
 * missing program stays a nullopt until require_kelvo turns it into an Error.
 */
#include "assistant/knowledge/kelvo.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/utf8.hpp"

namespace quorsql::assistant::knowledge {
namespace {

// The error_code overload answers false for a missing or unreadable path instead of throwing. It
// follows links, so a link to a regular file passes.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_executable_file(const fs::path& p) {
  return is_regular(p) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<fs::path> in_folder(const fs::path& dir) {
  for (const char* name : {"kelvo", "kelvo.exe"})
    if (is_regular(dir / name)) return dir / name;
  return std::nullopt;
}

fs::path app_data() {
  try {
    return core::app_data_dir();
  } catch (const Error& e) {
    throw Error::format("app_data_dir: {}", e.text());
  }
}

// Walks the entries left to right and stops at the first hit: with "/usr/bin::bin:/opt/x" only
// /usr/bin and /opt/x are tried.
std::optional<fs::path> on_path() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // A relative entry would make the program depend on the working folder.
    if (!dir.empty() && dir.front() == '/') {
      for (const char* name : {"kelvo", "kelvo.exe"}) {
        fs::path candidate = fs::path(std::string(dir)) / name;
        if (is_executable_file(candidate)) return candidate;
      }
    }
    // The last entry has no colon and was handled above. This test must come before the step
    // below, because npos + 1 wraps to 0 and the loop would never end.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_kelvo_in(const std::optional<fs::path>& exe_dir) {
  if (const char* env = std::getenv("QUORSQL_KELVO_PATH")) {
    // An override that fails either test is passed over, and the search goes on with the other
    // places.
    if (core::is_valid_utf8(env) && is_regular(env)) return fs::path(env);
  }
  if (exe_dir) {
    if (auto found = in_folder(*exe_dir)) return found;
  }
  // Held back rather than thrown at once, so that PATH still gets its turn when app data cannot be
  // resolved.
  std::optional<std::string> app_data_error;
  try {
    if (auto found = in_folder(app_data() / "plugins" / "kelvo")) return found;
  } catch (const Error& e) {
    app_data_error = e.text();
  }
  if (auto found = on_path()) return found;
  if (app_data_error) throw Error(*app_data_error);
  return std::nullopt;
}

std::optional<fs::path> find_kelvo() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::optional<fs::path> dir;
  // When the link cannot be read, dir stays nullopt and the search skips that folder.
  if (!ec && exe.has_parent_path()) dir = exe.parent_path();
  return find_kelvo_in(dir);
}

fs::path require_kelvo() {
  std::optional<fs::path> found = find_kelvo();
  if (!found) throw Error(std::string(kNotInstalled));
  return *found;
}

fs::path knowledge_root() { return app_data() / "knowledge"; }

fs::path models_dir() { return knowledge_root() / "models"; }

bool is_plain_name(std::string_view name) {
  if (name == "." || name == "..") return false;
  // The length 4 keeps the NUL in the set; without it the literal would end after the colon. An
  // empty name passes this test.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string model_not_found_text(std::string_view model) {
  return fmt::format("Model '{}' was not found or has not been prepared", model);
}

fs::path model_dir(std::string_view model) {
  // "." and ".." are fine here: "..vindex" is still a name inside the folder.
  if (model.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos)
    throw Error(model_not_found_text(model));
  fs::path dir = models_dir() / (std::string(model) + ".vindex");
  if (!is_regular(dir / "index.json")) throw Error(model_not_found_text(model));
  return dir;
}

fs::path patches_dir(std::string_view model) {
  // Stricter than model_dir, because no suffix is added here: ".." would lead out of "patches" to
  // the knowledge root.
  if (!is_plain_name(model)) throw Error(model_not_found_text(model));
  return knowledge_root() / "patches" / std::string(model);
}

std::string kvq_text(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\\')
      c = '/';
    else if (c == '"')
      c = '\'';
  }
  return out;
}

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }

std::string kvq_path(const fs::path& p) {
  std::string text = kvq_text(path_text(p));
  // Comparing with the native bytes catches both kinds of change at once: a file named "a\b" would
  // turn into "a/b", which is another path.
  if (text != p.native())
    throw Error::format(
        "The path {} cannot be handed to the KELVO add-on: it holds a backslash, a double quote "
        "or bytes that are not UTF-8",
        path_text(p));
  return text;
}

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

}  // namespace quorsql::assistant::knowledge
