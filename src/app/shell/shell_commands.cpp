/*
 * Implements the shell's commands as functions that return JSON text. The window commands fetch
 * the current host on each call and throw when there is none. The dialog commands fill in a
 * request, block in `core::run_file_dialog` and encode the path it answers, with an absent path
 * becoming null.
 */
#include "app/shell/shell_commands.hpp"

#include "app/shell/windows.hpp"
#include "core/dialogs.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "records/shell_commands.hpp"
#include "records/write.hpp"

#ifndef QUORSQL_VERSION_MAJOR
#error "the build passes the version numbers"
#endif

namespace quorsql::app::shell {
namespace {

// The path goes through `path_text` because JSON text must be UTF-8 while a Linux file name may
// hold other bytes. A path altered that way no longer names the file on disk.
std::string string_or_null(const std::optional<std::string>& path) {
  if (!path) return "null";
  return records::to_json(path_text(*path));
}

}  // namespace

std::string path_text(std::string_view s) { return core::utf8_lossy(s); }

std::string get_app_version() {
  const std::string patch = std::to_string(QUORSQL_VERSION_PATCH);
  // Filled by position: the build, which is the patch number alone, comes before the full version.
  return records::to_json(records::AppVersion{patch, std::to_string(QUORSQL_VERSION_MAJOR) + "." +
                                                         std::to_string(QUORSQL_VERSION_MINOR) +
                                                         "." + patch});
}

// The host is looked up afresh because it changes during a run: it is set before the server starts
// and cleared when the program ends. In browser mode the host's own `open_window` throws, and that
// error passes through to the caller.
std::string open_detached_window(std::string_view key, std::string_view title) {
  WindowHost* host = window_host();
  if (!host) throw Error("No window host is running");
  host->open_window(detached_window_spec(key, title));
  return "null";
}

// The texts live in the host, so they have to be sent again if another host is installed.
std::string set_close_question(CloseQuestion question) {
  WindowHost* host = window_host();
  if (!host) throw Error("No window host is running");
  host->set_close_question(std::move(question));
  return "null";
}

std::string select_folder() {
  core::FileDialogRequest req;
  req.kind = core::FileDialogRequest::Kind::pick_folder;
  return string_or_null(core::run_file_dialog(req));
}

std::string pick_db_file() {
  core::FileDialogRequest req;
  req.kind = core::FileDialogRequest::Kind::open_file;
  req.title = "Select an SQLite database";
  // The filters read in English, as the dialogs' titles do.
  req.filters = {{"SQLite databases", {"db", "sqlite", "sqlite3"}}};
  return string_or_null(core::run_file_dialog(req));
}

std::string pick_sql_file() {
  core::FileDialogRequest req;
  req.kind = core::FileDialogRequest::Kind::open_file;
  req.title = "Select an SQL file to run";
  req.filters = {{"SQL files", {"sql", "sql.gz", "txt"}}};
  const auto path = core::run_file_dialog(req);
  if (!path) return "null";
  std::string_view name = *path;
  // "/home/a/x.sql" gives "x.sql", and a path without a slash is kept whole. `name` is a view into
  // `path`, which must stay unchanged until the record is built.
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  // A name that is not exact text is answered empty rather than altered.
  return records::to_json(records::PickedSqlFile{
      path_text(*path), core::is_valid_utf8(name) ? std::string(name) : std::string()});
}

std::string pick_save_sql_file(std::string_view default_name) {
  core::FileDialogRequest req;
  req.kind = core::FileDialogRequest::Kind::save_file;
  req.title = "Save SQL dump";
  req.filters = {{"SQL files", {"sql"}}};
  // The proposed name also matters to scripted dialogs, which match their titled answers against
  // it as well as the title.
  req.default_name = std::string(default_name);
  return string_or_null(core::run_file_dialog(req));
}

}  // namespace quorsql::app::shell
