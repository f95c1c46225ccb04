// Names of the tables and columns the XML/JSON import creates, and the
// element paths it finds its way by. Element names are joined with U+001F
// (the unit separator) into element paths; a field key adds U+001F and
// "@attr" or "#text". Pure functions; a NameRegistry belongs to the one
// analysis that builds a model and is used from its thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "records/connection.hpp"

namespace quorsql::import {

inline constexpr char kPathSep = '\x1f';

// Only ASCII letters, digits and "_": every other character (one per code
// point, not per byte) becomes "_"; empty gives "x"; a leading digit gets
// "_" in front.
std::string sanitize_identifier(std::string_view name);

// The prefix put before every table name: trimmed, trailing "_" removed,
// sanitised, then "_" appended; empty when only white space was given.
std::string normalize_table_prefix(std::string_view prefix);

// Identifier length limit in characters: MySQL family 64, PostgreSQL 63,
// SQLite and SQL Server 128.
std::size_t identifier_limit(records::DbType engine);

// The names taken in one import, per scope, without regard to ASCII case.
class NameRegistry {
 public:
  explicit NameRegistry(std::size_t limit) : limit_(limit) {}
  std::size_t limit() const { return limit_; }

 private:
  friend std::string unique_identifier(NameRegistry&, std::string_view, std::string_view);
  std::size_t limit_;
  std::unordered_set<std::string> taken_;
};

// `name` fitted to the limit (an over-long name is cut and ends in "_" and
// six hex digits of its SHA-256) and made unique in `scope` with "_2",
// "_3", ...; the answer is recorded as taken. REQUIRES: the name is ASCII
// (as sanitised names are).
std::string unique_identifier(NameRegistry& registry, std::string_view scope,
                              std::string_view name);

// The element path of the names, root first.
std::string path_key(const std::vector<std::string>& names);

}  // namespace quorsql::import
