/*
 * Turns a MySQL-family version text into a comparable number, and uses that number to replace
 * column types the server would not know. detect_server_version fetches the text through the
 * tunnel or a pool and parses it; its number and flavour are the arguments the type functions
 * expect. One constant table drives both the support check and the replacement. Failures part ways
 * here: detection turns an Error into version 0, while get_server_version lets it through to the
 * caller.
 */
#include "connections/server_version.hpp"

#include <optional>
#include <vector>

#include <fmt/core.h>

#include "connections/connection_test.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace quorsql::connections {
namespace {

// One gated type. The two thresholds use the MysqlVersion encoding and are inclusive: 50708 means
// 5.7.8 and later.
struct VersionedType {
  const char* name;
  uint32_t mysql;    // 0: never
  uint32_t mariadb;  // 0: never
  const char* replacement;
};

constexpr VersionedType kVersionedTypes[] = {
    {"JSON", 50708, 100207, "LONGTEXT"},   {"INET6", 0, 100500, "VARCHAR(45)"},
    {"UUID", 0, 100700, "CHAR(36)"},       {"INET4", 0, 101000, "VARCHAR(15)"},
    {"VECTOR", 90000, 110700, "LONGBLOB"}, {"XMLTYPE", 0, 120300, "LONGTEXT"},
};

// Matches without regard to ASCII case. Null means the name is not gated, which
// server_supports_type reads as supported.
const VersionedType* find_type(std::string_view base) {
  for (const auto& t : kVersionedTypes)
    if (core::iequals_ascii(base, t.name)) return &t;
  return nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

MysqlVersion parse_mysql_version(std::string_view text) {
  MysqlVersion out;
  out.is_mariadb = core::icontains_ascii(text, "mariadb");

  std::string_view t = core::trim_unicode_space(text);
  // MariaDB may put "5.5.5-" before its real version. "5.5.5-10.6.12-MariaDB" must give 100612,
  // not 50505. The digit test leaves a text such as "5.5.5-log" whole, and the size test guards
  // t[6].
  if (t.starts_with("5.5.5-") && t.size() > 6 && is_digit(t[6])) t.remove_prefix(6);

  std::vector<uint32_t> numbers;
  int taken = 0;
  size_t pos = 0;
  // Reads up to three digit runs, each parted from the next by exactly one character of whatever
  // kind. "8.0.36-log" stops after three; "8.0-x" stops at the empty run before "x" and gives
  // 80000.
  while (taken < 3) {
    size_t end = pos;
    while (end < t.size() && is_digit(t[end])) ++end;
    std::string_view piece = t.substr(pos, end - pos);
    if (piece.empty()) break;
    ++taken;
    // A piece too large for 32 bits is skipped but still counts.
    if (auto v = core::parse_digits<uint32_t>(piece)) numbers.push_back(*v);
    if (end >= t.size()) break;
    pos = end + 1;
  }
  // Fewer than two numbers leave 0, so a bare "8" counts as unknown.
  uint64_t n = 0;
  if (numbers.size() == 3)
    n = uint64_t{numbers[0]} * 10000 + uint64_t{numbers[1]} * 100 + numbers[2];
  else if (numbers.size() == 2)
    n = uint64_t{numbers[0]} * 10000 + uint64_t{numbers[1]} * 100;
  out.number = static_cast<uint32_t>(n);
  return out;
}

bool server_supports_type(std::string_view base, uint32_t version, bool is_mariadb) {
  const VersionedType* t = find_type(base);
  if (!t) return true;
  // With the version unknown, JSON is kept as written and the other gated types are replaced.
  if (version == 0) return std::string_view(t->name) == "JSON";
  const uint32_t from = is_mariadb ? t->mariadb : t->mysql;
  return from != 0 && version >= from;
}

std::string server_version_type_text(std::string_view type, uint32_t version, bool is_mariadb) {
  std::string_view t = core::trim_unicode_space(type);
  size_t n = 0;
  while (n < t.size() && (is_digit(t[n]) || t[n] == '_' || (t[n] >= 'a' && t[n] <= 'z') ||
                          (t[n] >= 'A' && t[n] <= 'Z')))
    ++n;
  // The base is the leading run of ASCII letters, digits and underscores, so "vector(3)" is looked
  // up as "vector".
  const std::string_view base = t.substr(0, n);
  if (server_supports_type(base, version, is_mariadb)) return std::string(type);
  // Cannot be null: server_supports_type answers false only for a name found in the table.
  const VersionedType* row = find_type(base);
  // Four bytes per dimension: "VECTOR( +3 )" becomes VARBINARY(12). The product is taken in 64
  // bits, so a large dimension cannot wrap. Without a readable dimension the answer is LONGBLOB.
  if (std::string_view(row->name) == "VECTOR") {
    if (auto open = t.find('('); open != std::string_view::npos) {
      std::string_view inner = t.substr(open + 1);
      inner = inner.substr(0, inner.find(')'));
      inner = core::trim_ascii(inner);
      if (inner.starts_with('+')) inner.remove_prefix(1);
      if (auto dim = core::parse_digits<uint32_t>(inner))
        return fmt::format("VARBINARY({})", uint64_t{*dim} * 4);
    }
    return "LONGBLOB";
  }
  return row->replacement;
}

MysqlVersion detect_server_version(const records::Connection& conn) {
  if (!records::is_mysql_family(conn.db_type)) return {};
  try {
    std::optional<std::string> text;
    if (records::uses_http_tunnel(conn)) {
      text = http_tunnel_version(conn, "");
    } else {
      // The lease is declared after the pool pointer and so is given up first, also when the query
      // throws.
      auto pool = get_mysql_pool(conn, "");
      auto lease = pool->acquire();
      text = lease->query_value("SELECT VERSION()");
    }
    if (!text) return {};
    return parse_mysql_version(*text);
  } catch (const Error&) {
    // The caller treats an unknown version as 0 and carries on.
    return {};
  }
}

std::string get_server_version(const records::Connection& conn) {
  switch (conn.db_type) {
    case records::DbType::postgres: {
      auto pool = get_pg_pool(conn, "postgres");
      auto lease = pool->acquire();
      return lease->query_value("SELECT version()").value_or("");
    }
    case records::DbType::sqlite: {
      ScopedSqliteLease lease(conn);
      return "SQLite " + lease->query_value("SELECT sqlite_version()").value_or("");
    }
    case records::DbType::mssql:
      // A fixed text: no connection is made for this engine.
      return "SQL Server";
    case records::DbType::mysql:
    case records::DbType::mariadb:
      break;
  }
  if (records::uses_http_tunnel(conn)) return http_tunnel_version(conn, "").value_or("");
  auto pool = get_mysql_pool(conn, "");
  auto lease = pool->acquire();
  return lease->query_value("SELECT VERSION()").value_or("");
}

}  // namespace quorsql::connections
