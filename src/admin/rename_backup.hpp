// The definitions backup of a MySQL-family rename: every routine, view,
// trigger and event definition and every grant line of the old schema,
// saved as one SQL file in the user's Downloads folder before the server
// is changed. Safe from any worker thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "admin/rename_text.hpp"

namespace quorsql::admin {

// The user's downloads folder (core::downloads_dir), made when missing.
std::filesystem::path rename_downloads_dir();

// Creates the folder (with its parents) and writes the file atomically, so
// a failed write never leaves a half file under the answered name.
// Answers the path; throws "Could not save the definitions backup: {}".
std::string write_rename_backup(const std::string& old_name, const std::string& new_name,
                                const std::vector<SavedDefinition>& definitions,
                                const std::vector<GrantLine>& grants);

}  // namespace quorsql::admin
