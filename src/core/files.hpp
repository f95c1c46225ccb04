// Files of the program: atomic writes, the app-data folder and the private
// temporary folder. All functions are safe to call from any thread; the
// folder accessors create their folder on first use.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorsql::core {

// Writes `content` to `path` atomically: a temporary file in the same folder
// is written, fsynced and renamed over `path`; the folder is fsynced too.
// The file gets `mode` (0600 by default). Throws Error on failure, leaving
// any earlier file at `path` untouched.
void write_file_atomic(const std::filesystem::path& path, std::string_view content,
                       unsigned mode = 0600);
// The temporary file of write_file_atomic is named "." + the file name +
// ".tmp-" + 12 characters: a file name must leave this much room below the
// system's limit of 255 bytes.
inline constexpr std::size_t kAtomicWriteNameRoom = 18;
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Reads a whole file. Throws Error naming the path when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The app-data folder: $XDG_DATA_HOME/com.quorsql.app, or
// ~/.local/share/com.quorsql.app. Created 0700 if missing, but only in a
// home folder that is there (for a folder outside the home, in a parent
// that is there): Error says so otherwise. An existing one loses the rights
// of others and keeps its owner's. Reads the environment on every call, so
// tests can point it elsewhere.
std::filesystem::path app_data_dir();

// A private 0700 folder under the system temporary directory, one per user,
// for result caches and export spools. Created on first use.
std::filesystem::path private_temp_dir();

// Creates `dir` (and parents) if missing, with mode 0700; takes the rights
// of others from one that was there, and leaves its owner's as they are.
void ensure_private_dir(const std::filesystem::path& dir);

// Moves an unreadable stored file aside as "<name>.unreadable-<unix time>" and
// returns the new path. Throws Error when the rename fails.
std::filesystem::path keep_aside(const std::filesystem::path& path);

}  // namespace quorsql::core
