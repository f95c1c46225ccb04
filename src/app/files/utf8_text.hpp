// UTF-8 steps of the file commands: the core helpers.
#pragma once

#include "core/utf8.hpp"

namespace quorsql::app::files {

using core::is_valid_utf8;
using core::trim_unicode_space;
using core::utf8_lossy;
using core::utf8_sequence_length;

}  // namespace quorsql::app::files
