// UTF-8 checks for cell texts: the core helpers, under the engines' names.
#pragma once

#include "core/utf8.hpp"

namespace quorsql::engines {

using core::is_valid_utf8;
using core::utf8_lossy;

}  // namespace quorsql::engines
