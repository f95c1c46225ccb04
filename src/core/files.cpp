#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace quorsql::core {
namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::strerror(errno); }

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 12; ++i) s.push_back(digits[rng() % 16]);
  return s;
}

}  // namespace

namespace {

// Where a write of `path` goes: the path itself, or the file a link there
// names, so the rename replaces the target and the link stays a link. A
// link to nothing is refused: creating its target would put a file where
// the link's author, not this program, chose.
fs::path write_target(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) {
    const fs::path named = fs::read_symlink(path, ec);
    throw Error::format("Cannot write {}: it is a link to {}, which does not exist", path.string(),
                        named.string());
  }
  return target;
}

}  // namespace

void write_file_atomic(const fs::path& given, std::string_view content, unsigned mode) {
  const fs::path path = write_target(given);
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  fs::path tmp = dir / ("." + path.filename().string() + ".tmp-" + random_suffix());
  static_assert(kAtomicWriteNameRoom == sizeof(".") - 1 + sizeof(".tmp-") - 1 + 12);
  {
    UniqueFd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (f.get() < 0) throw Error::format("Cannot write {}: {}", given.string(), errno_text());
    // The umask may have narrowed the mode; set it exactly.
    ::fchmod(f.get(), mode);
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
      ssize_t n = ::write(f.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::string why = errno_text();
        ::unlink(tmp.c_str());
        throw Error::format("Cannot write {}: {}", given.string(), why);
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    if (::fsync(f.get()) != 0) {
      std::string why = errno_text();
      ::unlink(tmp.c_str());
      throw Error::format("Cannot write {}: {}", given.string(), why);
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string why = errno_text();
    ::unlink(tmp.c_str());
    throw Error::format("Cannot write {}: {}", given.string(), why);
  }
  UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
}

std::string read_file(const fs::path& path) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) throw Error::format("Cannot read {}: {}", path.string(), errno_text());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::format("Cannot read {}: {}", path.string(), errno_text());
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  const bool made = fs::create_directories(dir, ec);
  if (ec) throw Error::format("Cannot create folder {}: {}", dir.string(), ec.message());
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    throw Error::format("Cannot read folder {}: {}", dir.string(), errno_text());
  if (!S_ISDIR(st.st_mode)) throw Error::format("{} is not a folder", dir.string());
  // Others lose their rights to a folder that was there; the owner's stay
  // as the user set them, so one made read-only refuses every save.
  const mode_t want = made ? 0700 : (st.st_mode & 0700);
  if ((st.st_mode & 07777) == want) return;
  if (::chmod(dir.c_str(), want) != 0) {
    // A folder on a read-only mount can be neither tightened nor written:
    // it still reads, and every save says the folder cannot be written.
    if (errno == EROFS) return;
    throw Error::format("Cannot set rights of folder {}: {}", dir.string(), errno_text());
  }
}

namespace {

// True when `inner` lies in `outer` (or is it), by their names.
bool lies_in(const fs::path& inner, const fs::path& outer) {
  const fs::path a = inner.lexically_normal(), b = outer.lexically_normal();
  auto [ai, bi] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return bi == b.end() || (std::next(bi) == b.end() && bi->empty());
}

}  // namespace

fs::path app_data_dir() {
  fs::path base;
  const char* home = std::getenv("HOME");
  const fs::path home_dir = home != nullptr && home[0] == '/' ? fs::path(home) : fs::path();
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    if (home_dir.empty()) throw Error("Cannot find the home folder (HOME is not set)");
    base = home_dir / ".local" / "share";
  }
  fs::path dir = base / "com.quorsql.app";
  // Made only in a home that is there: one that is not (a network home not
  // mounted yet) would get a look-alike, hidden once the real one is.
  const fs::path root =
      !home_dir.empty() && lies_in(base, home_dir) ? home_dir : base.parent_path();
  std::error_code ec;
  if (!fs::is_directory(dir, ec) && !fs::is_directory(root, ec))
    throw Error::format(
        "The folder {} is not there, so the program's data folder {} cannot be made in it (a home "
        "folder on a network not mounted yet?). Nothing is read or saved there; start QuorSQL "
        "again once the folder is there.",
        root.string(), dir.string());
  ensure_private_dir(dir);
  return dir;
}

fs::path private_temp_dir() {
  fs::path dir = fs::temp_directory_path() / ("quorsql-" + std::to_string(::getuid()));
  std::error_code ec;
  fs::create_directory(dir, ec);
  struct stat st {};
  // Refuse a folder planted by someone else: it must be ours and not a link.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    throw Error::format("Temporary folder {} is not a private folder of this user", dir.string());
  if (::chmod(dir.c_str(), 0700) != 0)
    throw Error::format("Cannot set rights of folder {}: {}", dir.string(), errno_text());
  return dir;
}

fs::path keep_aside(const fs::path& path) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  fs::path aside = path;
  aside += ".unreadable-" + std::to_string(now);
  std::error_code ec;
  // Two files kept aside in the same second must not overwrite each other.
  for (int n = 1; fs::exists(aside, ec); ++n) {
    aside = path;
    aside += ".unreadable-" + std::to_string(now) + "-" + std::to_string(n);
  }
  fs::rename(path, aside, ec);
  if (ec) throw Error::format("Cannot move {} aside: {}", path.string(), ec.message());
  return aside;
}

}  // namespace quorsql::core
