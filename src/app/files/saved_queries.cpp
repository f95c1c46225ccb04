/*
 * Keeps saved queries as .sql files, with a folder for the database under the queries folder.
 * Loading and saving both get that folder from database_folder, so they agree on where the files
 * lie. Saving turns the query name into a file name and replaces the file whole. Loading takes the
 * name back from the file name, so characters replaced on saving do not return. Nothing is cached:
 * each load reads the files again.
 */
#include "app/files/saved_queries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "app/files/os_files.hpp"
#include "core/error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "records/write.hpp"

namespace quorsql::app::files {
namespace fs = std::filesystem;

namespace {

// The database name is one folder inside the queries folder and must stay
// there: "/" and NUL (the two bytes a Linux name cannot hold) become "_",
// and the names "." and ".." are refused.
fs::path database_folder(const std::string& queries_path, const std::string& database) {
  if (database == "." || database == "..")
    throw Error::format("The database name `{}` cannot be used as a saved-query folder", database);
  std::string part = database;
  std::replace(part.begin(), part.end(), '/', '_');
  std::replace(part.begin(), part.end(), '\0', '_');
  // A NUL would end the path early in the system calls and point them at another folder.
  if (queries_path.find('\0') != std::string::npos) throw os_error(EINVAL);
  return fs::path(queries_path) / part;
}

// Closes the listing on every way out of the load, including a throw while a file is read. A copy
// would close the same handle twice, so copying is off.
struct Dir {
  DIR* d;
  explicit Dir(DIR* p) : d(p) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (d != nullptr) ::closedir(d);
  }
};

// Reads until read() returns 0, in pieces of up to 64 KiB, so neither a short read nor a signal
// (EINTR) ends it early.
std::string read_whole(const fs::path& path) {
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw os_error(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

// Going byte by byte is sound for UTF-8: the bytes of a multi-byte character are 0x80 or above and
// match none of the cases. The name a/b? gives a_b_.sql.
std::string saved_query_file_name(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
      case '\0':  // cannot stand in a file name; it would cut the name short
        c = '_';
        break;
      default:
        break;
    }
  }
  return out + ".sql";
}

std::vector<SavedQueryFile> load_saved_queries(const std::string& queries_path,
                                               const std::string& database) {
  fs::path dir = database_folder(queries_path, database);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {};  // no folder yet: no saved queries
  Dir listing(::opendir(dir.c_str()));
  if (listing.d == nullptr) throw os_error(errno);

  std::vector<SavedQueryFile> out;
  for (;;) {
    // readdir returns null both at the end and on failure and sets errno only on failure, so errno
    // must be cleared before each call.
    errno = 0;
    dirent* e = ::readdir(listing.d);
    if (e == nullptr) {
      if (errno != 0) throw os_error(errno);
      break;
    }
    std::string file = e->d_name;
    if (file == "." || file == "..") continue;
    // The last dot decides: a.b.sql is listed as a.b.
    auto dot = file.rfind('.');
    // ".sql" alone is a hidden file without an extension.
    if (dot == std::string::npos || dot == 0 ||
        file.compare(dot + 1, std::string::npos, "sql") != 0)
      continue;
    std::string text = read_whole(dir / file);
    // One file with invalid text fails the whole load, while an invalid file name is only
    // converted by utf8_lossy.
    if (!core::is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    out.push_back(SavedQueryFile{core::utf8_lossy(file.substr(0, dot)),
                                 std::string(core::trim_unicode_space(text)),
                                 core::utf8_lossy(file)});
  }
  // readdir promises no order. The comparison is by bytes, so B comes before a.
  std::stable_sort(out.begin(), out.end(), [](const SavedQueryFile& a, const SavedQueryFile& b) {
    return a.name < b.name;
  });
  return out;
}

void save_query_file(const std::string& queries_path, const std::string& database,
                     const std::string& name, const std::string& sql) {
  fs::path dir = database_folder(queries_path, database);
  std::error_code ec;
  // replace_file creates no folder, so the first save for a database makes it here; a folder that
  // already exists is no error.
  fs::create_directories(dir, ec);
  if (ec) throw os_error(ec.value());
  replace_file(dir / saved_query_file_name(name), sql);
}

std::string saved_queries_json(const std::vector<SavedQueryFile>& list) {
  return records::to_json(list);
}

}  // namespace quorsql::app::files
