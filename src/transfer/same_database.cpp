/*
 * Decides whether a transfer would read and write one and the same database, and turns it away if
 * so. Two profiles are reduced to comparable values: SQLite targets to resolved file paths,
 * servers to a text key for the route that reaches them. same_database() compares these, and
 * refuse_same_database() puts the same values into its error. check_sqlite_destination() stands
 * apart and only tries whether the file opens.
 */
#include "transfer/same_database.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/core.h>

#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/sqlite/sqlite_target.hpp"

namespace quorsql::transfer {

using records::DbType;

namespace {

namespace fs = std::filesystem;

int engine_family(DbType t) { return records::is_mysql_family(t) ? 0 : static_cast<int>(t); }

// Port 0 means the profile leaves it open, so a profile with 0 and one that spells out 5432 give
// the same PostgreSQL key.
uint16_t port_or_default(DbType t, uint16_t port) {
  if (port != 0) return port;
  switch (t) {
    case DbType::postgres:
      return 5432;
    case DbType::mssql:
      return 1433;
    default:
      return 3306;
  }
}

std::string host_key(std::string_view host) {
  std::string h = core::ascii_lower(core::trim_ascii(host));
  // An empty host counts as this machine too. Trimming and lower-casing come first, so " LocalHost
  // " also becomes "loopback".
  if (h == "localhost" || h == "127.0.0.1" || h == "::1" || h == "[::1]" || h.empty())
    return "loopback";
  return h;
}

// The file an SQLite profile opens: the "sqlite:" forms lose their prefix
// and query; the path is made absolute with links and dot parts resolved.
fs::path sqlite_file(std::string_view target) {
  target = engines::sqlite::split_target(target).path;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(fs::path(target), ec), ec);
  // If the path cannot be resolved, it is only tidied as text, and links in it stay as written.
  return ec ? fs::path(target).lexically_normal() : p;
}

bool same_sqlite_file(const std::string& a, const std::string& b) {
  const fs::path pa = sqlite_file(a);
  const fs::path pb = sqlite_file(b);
  std::error_code ec;
  // Hard links name one file under two paths.
  if (fs::exists(pa, ec) && fs::exists(pb, ec)) {
    // The file system's answer is final when it has one; on an error, or when either file is
    // missing, the resolved paths decide.
    const bool one = fs::equivalent(pa, pb, ec);
    if (!ec) return one;
  }
  return pa == pb;
}

// The tunnel is tested first, since its URL alone then tells the route. With SSH the database host
// is seen from the SSH server, so "loopback:3306" names different machines behind different
// servers; the key becomes "ssh bastion:22 -> loopback:3306".
std::string route_key(const records::Connection& c) {
  if (records::uses_http_tunnel(c))
    return "http " + std::string(core::trim_ascii(c.http_tunnel->url));
  std::string key = fmt::format("{}:{}", host_key(c.host), port_or_default(c.db_type, c.port));
  if (c.ssh && c.ssh->enabled)
    key = fmt::format("ssh {}:{} -> {}", host_key(c.ssh->host), c.ssh->port, key);
  return key;
}

}  // namespace

bool same_database(const records::Connection& a, const std::string& a_db,
                   const records::Connection& b, const std::string& b_db) {
  if (engine_family(a.db_type) != engine_family(b.db_type)) return false;
  // For SQLite the file sits in `host`, and the database names play no part.
  if (a.db_type == DbType::sqlite) return same_sqlite_file(a.host, b.host);
  return a_db == b_db && route_key(a) == route_key(b);
}

void refuse_same_database(const records::Connection& source, const std::string& source_db,
                          const records::Connection& destination,
                          const std::string& destination_db) {
  if (!same_database(source, source_db, destination, destination_db)) return;
  const std::string what = source.db_type == DbType::sqlite
                               ? "file " + sqlite_file(source.host).string()
                               : fmt::format("database {} on {}", source_db, route_key(source));
  throw Error::format(
      "Nothing was copied: the source and the destination are the same {}. A transfer onto its "
      "own source would drop each table before reading it. Choose another destination.",
      what);
}

void check_sqlite_destination(const records::Connection& dst) {
  try {
    // Opened and closed again: the copy opens its own.
    connections::Session::open(dst, "");
  } catch (const std::exception& e) {
    std::error_code ec;
    // Looked up only after opening failed, to choose between the two messages.
    if (!std::filesystem::exists(dst.host, ec))
      throw Error::format(
          "Nothing was copied: the destination SQLite file {} does not exist. Create it or "
          "choose an existing file.",
          dst.host);
    throw Error::format("Nothing was copied: the destination SQLite file {} cannot be opened: {}",
                        dst.host, e.what());
  }
}

}  // namespace quorsql::transfer
