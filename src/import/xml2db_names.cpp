/*
 * Turns names from a file into identifiers a database accepts. sanitize_identifier reduces text to
 * ASCII letters, digits and "_"; unique_identifier then fits the result to the length limit and
 * records it in a NameRegistry. Since the registry remembers its answers, the order of calls
 * decides which of two equal names keeps its plain form.
 */
#include "import/xml2db_names.hpp"

#include <openssl/sha.h>

#include <fmt/core.h>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace quorsql::import {

namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string digest_suffix(std::string_view name) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), md);
  return fmt::format("_{:02x}{:02x}{:02x}", md[0], md[1], md[2]);
}

}  // namespace

std::string sanitize_identifier(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (ascii_alnum(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    // One "_" per code point, so "Größe" gives "Gr__e". Bytes that decode to nothing are skipped
    // by their invalid length, which keeps the loop moving.
    out.push_back('_');
    const auto ch = core::decode_utf8(name, i);
    i += ch.length ? ch.length : core::utf8_invalid_length(name, i);
  }
  if (out.empty()) return "x";
  if (out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
  return out;
}

std::string normalize_table_prefix(std::string_view prefix) {
  std::string_view p = core::trim_unicode_space(prefix);
  if (p.empty()) return {};
  while (!p.empty() && p.back() == '_') p.remove_suffix(1);
  return sanitize_identifier(p) + "_";
}

std::size_t identifier_limit(records::DbType engine) {
  switch (engine) {
    case records::DbType::postgres:
      return 63;
    case records::DbType::sqlite:
    case records::DbType::mssql:
      return 128;
    default:
      return 64;
  }
}

std::string unique_identifier(NameRegistry& registry, std::string_view scope,
                              std::string_view name) {
  const std::size_t limit = registry.limit_;
  std::string base(name);
  // The 7 characters cut are the room for the suffix. It is hashed from the full name, so long
  // names with the same beginning still differ.
  if (base.size() > limit) base = base.substr(0, limit - 7) + digest_suffix(name);
  const std::string scope_key = core::ascii_lower(scope) + kPathSep;
  std::string candidate = base;
  for (std::uint64_t counter = 2;; ++counter) {
    if (registry.taken_.insert(scope_key + core::ascii_lower(candidate)).second) return candidate;
    const std::string suffix = "_" + std::to_string(counter);
    // Built from base each time, so suffixes do not pile up, and base is shortened when the number
    // would pass the limit.
    candidate = base.substr(0, limit - suffix.size()) + suffix;
  }
}

std::string path_key(const std::vector<std::string>& names) {
  return core::join(names, std::string_view(&kPathSep, 1));
}

}  // namespace quorsql::import
