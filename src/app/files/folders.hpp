// The user's downloads folder and showing a folder in the file manager.
// Safe from any thread.
#pragma once

#include <string>

namespace quorsql::app::files {

// XDG_DOWNLOAD_DIR of the user's user-dirs.dirs, else $HOME/Downloads, else
// "./Downloads". Never looked for or created. Reads the environment and the
// file on every call.
std::string get_downloads_dir();

// Starts the desktop's opener ("xdg-open", found on PATH) for `path` and
// returns once it has started; a thread of ours reaps it. The path goes as
// one argument, made absolute so that it can never read as an option or a
// URL. Throws Error with the OS error text when the program cannot start.
void open_folder(const std::string& path);

}  // namespace quorsql::app::files
