#include "transfer/prepare_table.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>

#include <fmt/core.h>

#include "catalog/columns.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/indexes.hpp"
#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/quote.hpp"
#include "transfer/ddl_rewrite.hpp"
#include "transfer/destination_defaults.hpp"
#include "transfer/index_statements.hpp"
#include "transfer/text_keys.hpp"

namespace quorsql::transfer {

using records::DbType;

namespace {

struct History {
  uint64_t older = 0;  // earlier row versions
  std::string engine;
};

// A MariaDB table's earlier row versions, when it is system-versioned: a
// copy that holds only its current rows says how many stay behind. None
// for any other table.
std::optional<History> history_left_behind(const records::Connection& source, const std::string& db,
                                           const std::string& table) {
  if (source.db_type != DbType::mariadb) return std::nullopt;
  const auto kind = catalog::mysql_rows(
      source, db,
      fmt::format("SELECT TABLE_TYPE, ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                  "{} AND TABLE_NAME = {}",
                  engines::mysql_quote_literal(db), engines::mysql_quote_literal(table)));
  if (kind.rows.empty() || catalog::text_at(kind.rows[0], 0) != "SYSTEM VERSIONED")
    return std::nullopt;
  const std::string name = engines::quote_ident(DbType::mariadb, db) + "." +
                           engines::quote_ident(DbType::mariadb, table);
  const auto n = catalog::mysql_rows(
      source, db,
      fmt::format(
          "SELECT (SELECT COUNT(*) FROM {0} FOR SYSTEM_TIME ALL) - (SELECT COUNT(*) FROM {0})",
          name));
  return History{std::stoull(catalog::text_at(n.rows.at(0), 0)), catalog::text_at(kind.rows[0], 1)};
}

// Text key columns get the width of their longest value (text_keys.hpp).
// A failed read of the foreign keys leaves only the table's own keys; a
// failed read of the values leaves the columns as they are, and the
// server's refusal says why.
void narrow_key_texts(PreparedTable& p, const records::Connection& source,
                      const std::string& source_db, const std::string& table, DbType destination,
                      const records::TransferOptions& o, const std::vector<std::string>& tables,
                      connections::Session* source_session) {
  if (!records::is_mysql_family(destination) || records::is_mysql_family(source.db_type)) return;
  std::vector<ForeignKeyGroup> keys;
  if (o.include_foreign_keys) {
    try {
      keys = group_foreign_keys(catalog::get_foreign_keys(source, source_db));
    } catch (const std::exception&) {
      keys.clear();
    }
  }
  const auto key_names = key_column_names(table, p.arriving.columns, p.indexes, keys, tables);
  const auto texts = text_key_columns(p.arriving.columns, key_names, source.db_type, destination);
  const auto blobs = binary_key_columns(p.arriving.columns, key_names, source.db_type, destination);
  const auto fit_composites = [&] {
    for (auto& n : fit_composite_keys(p.arriving.columns, p.indexes, source.db_type, destination))
      p.arriving.changes.push_back(std::move(n));
  };
  if (texts.empty() && blobs.empty()) return fit_composites();
  std::vector<std::optional<uint64_t>> longest, longest_bytes;
  try {
    std::unique_ptr<connections::Session> own;
    connections::Session& session =
        source_session ? *source_session : *(own = catalog::open_session(source, source_db));
    longest = text_key_longest(session, table, texts);
    longest_bytes = binary_key_longest(session, table, blobs);
  } catch (const std::exception& e) {
    p.arriving.losses.push_back(std::string("keyWidthReadFailed: ") + e.what());
    return;
  }
  const auto whole_only = key_column_names(table, p.arriving.columns, {}, keys, tables);
  for (auto& n : narrow_text_keys(p.arriving.columns, p.indexes, texts, longest, whole_only,
                                  source.db_type, destination))
    p.arriving.changes.push_back(std::move(n));
  for (auto& n : narrow_binary_keys(p.arriving.columns, p.indexes, blobs, longest_bytes, whole_only,
                                    source.db_type, destination))
    p.arriving.changes.push_back(std::move(n));
  fit_composites();
}

// PostgreSQL keeps an index entry of at most 2704 bytes, after compressing
// it; a MySQL prefix index arrives there whole. An index whose longest
// entry the source holds is past that may be refused: the plan says so.
constexpr uint64_t kPgIndexEntryBytes = 2704;

void note_whole_prefix_indexes(PreparedTable& p, const records::Connection& source,
                               const std::string& source_db, const std::string& table,
                               DbType destination) {
  if (destination != DbType::postgres || !records::is_mysql_family(source.db_type)) return;
  std::vector<const records::IndexInfo*> prefixed;
  std::vector<std::string> columns;
  for (const auto& index : p.indexes) {
    if (std::none_of(index.sub_parts.begin(), index.sub_parts.end(),
                     [](const auto& s) { return s.has_value(); }))
      continue;
    prefixed.push_back(&index);
    for (const auto& c : index.columns)
      if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
  }
  if (prefixed.empty()) return;
  std::vector<std::string> parts;
  for (const auto& c : columns)
    parts.push_back("COALESCE(MAX(OCTET_LENGTH(" + engines::quote_ident(DbType::mysql, c) +
                    ")), 0)");
  try {
    const auto r = catalog::mysql_rows(source, source_db,
                                       "SELECT " + core::join(parts, ", ") + " FROM " +
                                           engines::quote_ident(DbType::mysql, source_db) + "." +
                                           engines::quote_ident(DbType::mysql, table));
    if (r.rows.empty()) return;
    for (const auto* index : prefixed) {
      uint64_t entry = 0;
      for (const auto& c : index->columns) {
        const size_t at =
            static_cast<size_t>(std::find(columns.begin(), columns.end(), c) - columns.begin());
        entry += core::parse_integer<uint64_t>(catalog::text_at(r.rows[0], at)).value_or(0);
      }
      if (entry > kPgIndexEntryBytes)
        p.arriving.losses.push_back(fmt::format(
            "indexMayBeRefused: {}: its prefix is dropped and its longest entry is {} bytes, "
            "past the {} a PostgreSQL index entry holds",
            index->name, entry, kPgIndexEntryBytes));
    }
  } catch (const std::exception& e) {
    p.arriving.losses.push_back(std::string("indexWidthReadFailed: ") + e.what());
  }
}

// SQLite names the index of a UNIQUE constraint sqlite_autoindex_<table>_<n>,
// a name it keeps for itself: the copy's index takes the name PostgreSQL
// gives such a key, <table>_<columns>_key, unique within the table.
void name_unique_constraint_indexes(std::vector<records::IndexInfo>& indexes,
                                    const std::string& table) {
  constexpr size_t kMaxName = 63;
  std::vector<std::string> taken;
  for (const auto& index : indexes) taken.push_back(core::ascii_lower(index.name));
  for (auto& index : indexes) {
    if (index.primary || !core::ascii_lower(index.name).starts_with("sqlite_autoindex")) continue;
    const std::string base(
        core::utf8_cut(table + "_" + core::join(index.columns, "_") + "_key", kMaxName));
    std::string name = base;
    for (unsigned n = 2;
         std::find(taken.begin(), taken.end(), core::ascii_lower(name)) != taken.end(); ++n) {
      const std::string suffix = fmt::format("_{}", n);
      name = std::string(core::utf8_cut(base, kMaxName - suffix.size())) + suffix;
    }
    taken.push_back(core::ascii_lower(name));
    index.name = std::move(name);
  }
}

}  // namespace

PreparedTable prepare_table(const records::Connection& source, const std::string& source_db,
                            const std::string& table, DbType destination,
                            const connections::MysqlVersion& version,
                            const records::TransferOptions& o,
                            const std::vector<std::string>& tables, IndexNames& names,
                            bool takes_history, connections::Session* source_session) {
  const DbType src = source.db_type;
  PreparedTable p;
  try {
    p.source_columns = source_session ? catalog::table_columns(*source_session, source_db, table)
                                      : catalog::table_columns(source, source_db, table);
  } catch (const std::exception& e) {
    p.error = e.what();
    return p;
  }
  // Copying a table that is not there would create an empty one and
  // report success.
  if (p.source_columns.empty()) {
    p.error = fmt::format("Table {} not found in {}", table, source_db);
    return p;
  }
  mark_counter_columns(p.source_columns, src);
  if (src == DbType::postgres) mark_pg_identity_columns(source, source_db, table, p.source_columns);
  p.arriving = destination_columns(source, source_db, table, p.source_columns, destination, version,
                                   o, tables);
  try {
    if (auto history = history_left_behind(source, source_db, table)) {
      // Explicit period columns arrive as plain ones, which the implicit
      // row_start and row_end of WITH SYSTEM VERSIONING would meet by name.
      p.keeps_versioning =
          destination == DbType::mariadb && o.create_table &&
          std::none_of(p.source_columns.begin(), p.source_columns.end(), [](const auto& c) {
            return core::iequals_ascii(c.name, "row_start") ||
                   core::iequals_ascii(c.name, "row_end") ||
                   (c.extra && core::icontains_ascii(*c.extra, "GENERATED"));
          });
      // The writer counts a table that keeps refused rows by its current
      // rows only, so history goes into a table that rolls back (the copy
      // makes InnoDB unless it takes the source's engine).
      const bool rolls_back = !o.include_engine || core::iequals_ascii(history->engine, "InnoDB");
      p.carries_history = p.keeps_versioning && takes_history && o.create_records && rolls_back;
      if (!p.carries_history)
        p.arriving.losses.push_back(fmt::format("historyNotCopied: {}", history->older));
    }
  } catch (const std::exception& e) {
    p.arriving.losses.push_back(std::string("historyReadFailed: ") + e.what());
  }
  // Column collations travel within the family, through the user's map.
  if (records::is_mysql_family(src) && records::is_mysql_family(destination))
    for (auto& c : p.arriving.columns)
      if (c.collation) c.collation = mapped_collation(*c.collation, o.collation_map);
  if (o.include_indexes) {
    try {
      p.indexes = source_session ? catalog::list_indexes(*source_session, source_db, table)
                                 : catalog::list_indexes(source, source_db, table);
    } catch (const std::exception& e) {
      p.indexes.clear();
      p.index_read_error = e.what();
    }
    if (src == DbType::sqlite) name_unique_constraint_indexes(p.indexes, table);
  }
  if (o.create_table)
    narrow_key_texts(p, source, source_db, table, destination, o, tables, source_session);
  if (o.include_indexes && !p.index_read_error)
    note_whole_prefix_indexes(p, source, source_db, table, destination);
  if (o.include_indexes && !p.index_read_error)
    p.index_sql = transfer_index_statements(table, p.indexes, src, destination, &names);
  if (src != destination && o.create_table && o.include_defaults)
    p.default_sql = transfer_default_statements(table, p.arriving.columns, destination, src);
  return p;
}

bool destination_takes_history(const records::Connection& source,
                               const records::Connection& destination) {
  if (source.db_type != DbType::mariadb || destination.db_type != DbType::mariadb ||
      records::uses_http_tunnel(source) || records::uses_http_tunnel(destination))
    return false;
  try {
    // Server settings, read without the database: the copy may create it.
    // An older server knows neither variable and refuses the read.
    const auto r = catalog::mysql_rows(destination, "",
                                       "SELECT @@secure_timestamp, "
                                       "@@system_versioning_insert_history");
    return !r.rows.empty() && core::iequals_ascii(catalog::text_at(r.rows[0], 0), "NO");
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quorsql::transfer
