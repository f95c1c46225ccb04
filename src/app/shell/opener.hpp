// Hands URLs and folders to the desktop's default programs. The program
// (xdg-open, or QUORSQL_SHELL_OPENER) is started directly with the target as
// its one argument, never through a shell, and reaped in the background.
// Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorsql::app::shell {

// Whether the page may open `url`: "mailto:*", "tel:*", "http://*" or
// "https://*" (the scheme in any case).
bool url_scheme_allowed(std::string_view url);

// "plugin:opener|open_url": opens `url` with the default program. `with`
// must be absent: the page does not choose which program runs. Throws
// quorsql::Error for a refused URL or a failed start.
void open_url(std::string_view url, const std::optional<std::string>& with);

// Starts the opener on `target` (a URL or a path) and returns without
// waiting for it. Throws quorsql::Error "<system message> (os error N)"
// when it cannot be started.
void open_with_system(std::string_view target);

}  // namespace quorsql::app::shell
