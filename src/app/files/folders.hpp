// The user's downloads folder and showing a folder in the file manager.
// Safe from any thread.
#pragma once

#include <string>

namespace quorsql::app::files {

// core::downloads_dir() as text: the folder exists (or is made) so that a
// path proposed in it can be written.
std::string get_downloads_dir();

// Starts the desktop's opener ("xdg-open", or QUORSQL_SHELL_OPENER, found on
// PATH) for `path` and waits up to 3 s for its exit status: a failed opener
// throws Error "The folder could not be opened: {path} ({program} ended with
// status N)"; one still running by then counts as opened and a thread of
// ours reaps it. The path goes as one argument, made absolute so that it can
// never read as an option or a URL. Throws Error with the OS error text when
// the program cannot start. Blocks: call it from a worker.
void open_folder(const std::string& path);

}  // namespace quorsql::app::files
