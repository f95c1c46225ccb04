// A dialog provider that answers from a file instead of asking the user,
// chosen by QUORSQL_SHELL_DIALOGS=<file> for tests. The file holds one JSON
// value per line, taken in order: a text is the chosen path, null is a
// cancel. A line {"title": T, "answer": text or null} answers only the first
// dialog whose title (or proposed file name) holds T, so a test's answer does
// not depend on how many dialogs other tests opened before it. When the
// queue is empty every further dialog is cancelled. Each request is appended
// as one JSON line to "<file>.asked" so a test can see which dialog was
// shown. The provider is safe from any thread.
#pragma once

#include <filesystem>

#include "core/dialogs.hpp"

namespace quorsql::app::shell {

// Reads the whole queue now. Throws quorsql::Error when the file cannot be
// read or a line is neither a JSON text nor null.
core::DialogProvider scripted_dialog_provider(const std::filesystem::path& file);

}  // namespace quorsql::app::shell
