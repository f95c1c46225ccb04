// The user's downloads folder, where the program proposes the files it
// writes (exports, backups, tunnel scripts). Safe from any thread.
#pragma once

#include <filesystem>

namespace quorsql::core {

// XDG_DOWNLOAD_DIR of the user's user-dirs.dirs, else $HOME/Downloads, else
// "./Downloads". An absolute folder that is missing is made (with the
// umask's permissions, as the desktop makes it), so a path proposed in it can be written; one that
// cannot be made is still answered and the write says why. Reads the
// environment and the file on every call.
std::filesystem::path downloads_dir();

}  // namespace quorsql::core
