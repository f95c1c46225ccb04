// The program's icon as PNG images of 32, 128 and 256 pixels (the files of
// ui/desktop/icons, built into the program), for the desktop windows.
#pragma once

#include <span>
#include <vector>

namespace quorsql::app::shell {

std::vector<std::span<const unsigned char>> window_icon_pngs();

}  // namespace quorsql::app::shell
