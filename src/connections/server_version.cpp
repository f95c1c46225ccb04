#include "connections/server_version.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "connections/connection_test.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"

namespace quorsql::connections {
namespace {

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

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

const VersionedType* find_type(std::string_view base) {
  for (const auto& t : kVersionedTypes)
    if (iequals(base, t.name)) return &t;
  return nullptr;
}

// Length of a Unicode White_Space character at the start of `s`, or 0.
size_t space_at(std::string_view s) {
  static const char* const kSpaces[] = {"\t",           "\n",           "\v",
                                        "\f",           "\r",           " ",
                                        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
                                        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                        "\xE3\x80\x80"};
  for (const char* sp : kSpaces)
    if (s.starts_with(sp)) return std::string_view(sp).size();
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (size_t n = space_at(s)) s.remove_prefix(n);
  for (;;) {
    bool cut = false;
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      std::string_view tail = s.substr(s.size() - len);
      if (space_at(tail) == len) {
        s.remove_suffix(len);
        cut = true;
        break;
      }
    }
    if (!cut) return s;
  }
}

std::string_view trim_ascii(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint32_t> read_u32(std::string_view s) {
  uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

MysqlVersion parse_mysql_version(std::string_view text) {
  MysqlVersion out;
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  out.is_mariadb = lower.find("mariadb") != std::string::npos;

  std::string_view t = trim_unicode(text);
  if (t.starts_with("5.5.5-") && t.size() > 6 && is_digit(t[6])) t.remove_prefix(6);

  std::vector<uint32_t> numbers;
  int taken = 0;
  size_t pos = 0;
  while (taken < 3) {
    size_t end = pos;
    while (end < t.size() && is_digit(t[end])) ++end;
    std::string_view piece = t.substr(pos, end - pos);
    if (piece.empty()) break;
    ++taken;
    // A piece too large for 32 bits is skipped but still counts.
    if (auto v = read_u32(piece)) numbers.push_back(*v);
    if (end >= t.size()) break;
    pos = end + 1;
  }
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
  if (version == 0) return std::string_view(t->name) == "JSON";
  const uint32_t from = is_mariadb ? t->mariadb : t->mysql;
  return from != 0 && version >= from;
}

std::string server_version_type_text(std::string_view type, uint32_t version, bool is_mariadb) {
  std::string_view t = trim_unicode(type);
  size_t n = 0;
  while (n < t.size() && (is_digit(t[n]) || t[n] == '_' || (t[n] >= 'a' && t[n] <= 'z') ||
                          (t[n] >= 'A' && t[n] <= 'Z')))
    ++n;
  const std::string_view base = t.substr(0, n);
  if (server_supports_type(base, version, is_mariadb)) return std::string(type);
  const VersionedType* row = find_type(base);
  if (std::string_view(row->name) == "VECTOR") {
    if (auto open = t.find('('); open != std::string_view::npos) {
      std::string_view inner = t.substr(open + 1);
      inner = inner.substr(0, inner.find(')'));
      inner = trim_ascii(inner);
      if (inner.starts_with('+')) inner.remove_prefix(1);
      if (auto dim = read_u32(inner)) return fmt::format("VARBINARY({})", uint64_t{*dim} * 4);
    }
    return "LONGBLOB";
  }
  return row->replacement;
}

MysqlVersion detect_server_version(const records::Connection& conn) {
  if (!records::is_mysql_family(conn.db_type)) return {};
  try {
    std::optional<std::string> text;
    if (conn.http_tunnel && conn.http_tunnel->enabled) {
      text = http_tunnel_version(conn, "");
    } else {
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
      auto pool = get_sqlite_pool(conn);
      auto lease = pool->acquire();
      return "SQLite " + lease->query_value("SELECT sqlite_version()").value_or("");
    }
    case records::DbType::mssql:
      return "SQL Server";
    case records::DbType::mysql:
    case records::DbType::mariadb:
      break;
  }
  if (conn.http_tunnel && conn.http_tunnel->enabled)
    return http_tunnel_version(conn, "").value_or("");
  auto pool = get_mysql_pool(conn, "");
  auto lease = pool->acquire();
  return lease->query_value("SELECT VERSION()").value_or("");
}

}  // namespace quorsql::connections
