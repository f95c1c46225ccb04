/*
 * Creates the target folder, then builds the file name and the text from one reading of the local
 * clock, so the two agree. A folder failure and a write failure throw with the same prefix,
 * leaving callers one kind of message to show.
 */
#include "admin/rename_backup.hpp"

#include <cstdlib>
#include <ctime>
#include <system_error>

#include "core/downloads_dir.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/utf8.hpp"

namespace quorsql::admin {
namespace fs = std::filesystem;

fs::path rename_downloads_dir() { return core::downloads_dir(); }

std::string write_rename_backup(const std::string& old_name, const std::string& new_name,
                                const std::vector<SavedDefinition>& definitions,
                                const std::vector<GrantLine>& grants) {
  const fs::path dir = rename_downloads_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error::format("Could not save the definitions backup: {}", ec.message());
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own struct; plain localtime shares one buffer between threads.
  localtime_r(&now, &local);
  const fs::path path = dir / rename_backup_file_name(old_name, local);
  try {
    // A reader of the Downloads folder is the user; the file holds no secret.
    core::write_file_atomic(
        path, build_rename_backup_text(old_name, new_name, definitions, grants, local), 0644);
  } catch (const Error& e) {
    throw Error::format("Could not save the definitions backup: {}", e.what());
  }
  return core::utf8_lossy(path.string());
}

}  // namespace quorsql::admin
