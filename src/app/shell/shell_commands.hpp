// The shell's own commands: version, detached tab windows and the four file
// and folder dialogs. Each answers the JSON text of its value or throws
// quorsql::Error with the user's text. The dialog commands block their
// calling worker until the user answers; call them on a worker, never on
// the GTK thread.
#pragma once

#include <string>
#include <string_view>

#include "app/shell/windows.hpp"

namespace quorsql::app::shell {

// {"build":"113","version":"1.0.113"}; answered at once.
std::string get_app_version();

// Opens the detached tab window through the installed window host; "null".
std::string open_detached_window(std::string_view key, std::string_view title);
// Gives the window host the close question's texts in the page's language.
std::string set_close_question(CloseQuestion question);

// The chosen path as a JSON string, or null when cancelled.
std::string select_folder();
std::string pick_db_file();
// {"path": ..., "filename": ...} or null.
std::string pick_sql_file();
std::string pick_save_sql_file(std::string_view default_name);

// A path as text: bytes that are not UTF-8 become U+FFFD.
std::string path_text(std::string_view path_bytes);

}  // namespace quorsql::app::shell
