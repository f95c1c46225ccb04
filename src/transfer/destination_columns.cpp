#include "transfer/destination_columns.hpp"

#include <algorithm>
#include <map>

#include <fmt/core.h>

#include "catalog/columns.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/sources.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/create_table.hpp"
#include "transfer/index_statements.hpp"
#include "transfer/type_mapping.hpp"

namespace quorsql::transfer {

using records::DbType;

void mark_counter_columns(std::vector<records::ColumnInfo>& columns, DbType source) {
  if (source == DbType::postgres) {
    for (auto& c : columns)
      if (c.default_value &&
          core::ascii_lower(core::trim_ascii(*c.default_value)).rfind("nextval(", 0) == 0)
        c.auto_increment = true;
  } else if (source == DbType::sqlite) {
    size_t keys = 0;
    for (const auto& c : columns) keys += c.primary_key ? 1 : 0;
    for (auto& c : columns)
      if (keys == 1 && c.primary_key &&
          core::iequals_ascii(core::trim_ascii(c.col_type), "INTEGER"))
        c.auto_increment = true;
  }
}

void mark_pg_identity_columns(const records::Connection& source, const std::string& database,
                              const std::string& table, std::vector<records::ColumnInfo>& columns) {
  try {
    const auto rows = catalog::pg_rows(
        source, database,
        "SELECT a.attname FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN "
        "pg_namespace n ON n.oid = c.relnamespace WHERE c.relname = $1 AND n.nspname = "
        "current_schema() AND a.attnum > 0 AND a.attidentity IN ('a', 'd')",
        {table});
    for (const auto& row : rows.rows)
      for (auto& c : columns)
        if (!row.empty() && row[0] == c.name) c.auto_increment = true;
  } catch (const std::exception&) {
    // Without the list the columns copy without their counter.
  }
}

namespace {

// Integer widths of foreign keys matter only to the MySQL family.
std::vector<std::string> widen_for_keys(const records::Connection& source,
                                        const std::string& source_db, const std::string& table,
                                        std::vector<records::ColumnInfo>& columns,
                                        DbType destination,
                                        const std::vector<std::string>& tables) {
  std::vector<ForeignKeyGroup> keys;
  try {
    keys = group_foreign_keys(catalog::get_foreign_keys(source, source_db));
  } catch (const std::exception&) {
    // The foreign-key step reads them again and reports the failure.
    return {};
  }
  std::map<std::string, std::vector<records::ColumnInfo>> read;
  const auto reader = [&](const std::string& name) -> const std::vector<records::ColumnInfo>& {
    auto it = read.find(name);
    if (it != read.end()) return it->second;
    std::vector<records::ColumnInfo> found;
    try {
      found = catalog::table_columns(source, source_db, name);
    } catch (const std::exception&) {
      // A table that cannot be read widens nothing.
    }
    return read.emplace(name, std::move(found)).first->second;
  };
  return widen_foreign_key_columns(table, columns, keys, tables, reader, source.db_type,
                                   destination);
}

// MariaDB's JSON column is a text checked by json_valid(), kept as
// written, as PostgreSQL's json keeps it; json also refuses what is no
// JSON, so such a column takes the type and leaves its check behind.
void take_json_checks(std::vector<CheckConstraint>& checks,
                      std::vector<records::ColumnInfo>& columns, DbType source) {
  std::erase_if(checks, [&](const CheckConstraint& k) {
    const auto checked = json_valid_column(k.expression, source);
    if (!checked) return false;
    for (auto& c : columns)
      if (core::iequals_ascii(c.name, *checked) &&
          std::holds_alternative<type_class::Text>(
              classify_mysql_type(normalize_type_text(c.col_type)))) {
        c.col_type = "json";
        return true;
      }
    return false;
  });
}

// TINYINT(1) maps to a boolean, which refuses the 127 or -128 such a column
// may hold as well: a column with any value but 0 and 1 arrives as the
// integer it is. A failed read leaves the boolean, and says so.
void widen_flag_columns(const records::Connection& source, const std::string& source_db,
                        const std::string& table, std::vector<records::ColumnInfo>& columns,
                        DbType destination, std::vector<std::string>& losses) {
  if (!records::is_mysql_family(source.db_type) || records::is_mysql_family(destination)) return;
  std::vector<size_t> flags;
  std::vector<std::string> sums;
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string normalized = normalize_type_text(columns[i].col_type);
    if (normalized.substr(0, normalized.find('(')) != "TINYINT") continue;
    const std::string mapped = transfer_map_type(source.db_type, destination, columns[i].col_type);
    if (mapped != "BOOLEAN" && mapped != "BIT") continue;
    flags.push_back(i);
    sums.push_back("COALESCE(SUM(" + engines::quote_ident(DbType::mysql, columns[i].name) +
                   " NOT IN (0, 1)), 0)");
  }
  if (flags.empty()) return;
  try {
    const auto r = catalog::mysql_rows(source, source_db,
                                       "SELECT " + core::join(sums, ", ") + " FROM " +
                                           engines::quote_ident(DbType::mysql, source_db) + "." +
                                           engines::quote_ident(DbType::mysql, table));
    for (size_t k = 0; k < flags.size(); ++k) {
      if (r.rows.empty() || catalog::text_at(r.rows[0], k) == "0") continue;
      auto& type = columns[flags[k]].col_type;
      if (const size_t at = type.find("(1)"); at != std::string::npos) type.erase(at, 3);
    }
  } catch (const std::exception& e) {
    losses.push_back(std::string("flagValuesReadFailed: ") + e.what());
  }
}

bool is_unsigned_bigint(const records::ColumnInfo& c) {
  const std::string normalized = normalize_type_text(c.col_type);
  return normalized.substr(0, normalized.find('(')) == "BIGINT" &&
         core::icontains_ascii(c.col_type, "unsigned");
}

// Whether every value of an unsigned BIGINT counter, and the value it
// gives next, fits a signed 64-bit integer.
bool unsigned_counter_fits(const records::Connection& source, const std::string& db,
                           const std::string& table, const std::string& column) {
  const auto r = catalog::mysql_rows(
      source, db,
      "SELECT COALESCE(MAX(" + engines::quote_ident(DbType::mysql, column) +
          ") <= 9223372036854775807, 1), COALESCE((SELECT AUTO_INCREMENT <= "
          "9223372036854775807 FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
          engines::mysql_quote_literal(db) +
          " AND TABLE_NAME = " + engines::mysql_quote_literal(table) + "), 1) FROM " +
          engines::quote_ident(DbType::mysql, db) + "." +
          engines::quote_ident(DbType::mysql, table));
  return !r.rows.empty() && catalog::text_at(r.rows[0], 0) == "1" &&
         catalog::text_at(r.rows[0], 1) == "1";
}

void drop_unsigned(records::ColumnInfo& c) {
  std::string& t = c.col_type;
  for (size_t at = core::ascii_lower(t).find(" unsigned"); at != std::string::npos;
       at = core::ascii_lower(t).find(" unsigned"))
    t.erase(at, 9);
}

// An unsigned BIGINT counter would arrive on PostgreSQL as NUMERIC(20,0),
// which cannot count: where its values fit it becomes a bigint identity
// (the form the applications' own PostgreSQL schemas give it), and so do
// the copied columns whose foreign keys point at it, since a key needs
// both ends of one type. Where they do not fit, or cannot be read, it
// stays NUMERIC and its counter is noted as dropped.
void narrow_unsigned_counters(const records::Connection& source, const std::string& source_db,
                              const std::string& table, std::vector<records::ColumnInfo>& columns,
                              DbType destination, const records::TransferOptions& o,
                              const std::vector<std::string>& tables,
                              std::vector<std::string>& losses) {
  if (!records::is_mysql_family(source.db_type) || destination != DbType::postgres) return;
  const auto fits = [&](const std::string& t, const std::string& c) {
    try {
      return unsigned_counter_fits(source, source_db, t, c);
    } catch (const std::exception& e) {
      losses.push_back(fmt::format("counterRangeReadFailed: {}.{}: {}", t, c, e.what()));
      return false;
    }
  };
  for (auto& c : columns)
    if (c.auto_increment && is_unsigned_bigint(c) && fits(table, c.name)) drop_unsigned(c);
  if (!o.include_foreign_keys) return;
  std::vector<ForeignKeyGroup> keys;
  try {
    keys = group_foreign_keys(catalog::get_foreign_keys(source, source_db));
  } catch (const std::exception&) {
    // The foreign-key step reads them again and reports the failure.
    return;
  }
  for (const auto& k : keys) {
    if (!core::iequals_ascii(k.table, table) || !references_transferred(k, tables) ||
        k.columns.size() != k.referenced_columns.size())
      continue;
    std::vector<records::ColumnInfo> referenced;
    try {
      referenced = catalog::table_columns(source, source_db, k.referenced_table);
    } catch (const std::exception&) {
      continue;
    }
    for (size_t j = 0; j < k.columns.size(); ++j) {
      const auto mine = std::find_if(columns.begin(), columns.end(), [&](const auto& c) {
        return core::iequals_ascii(c.name, k.columns[j]);
      });
      const auto theirs = std::find_if(referenced.begin(), referenced.end(), [&](const auto& c) {
        return core::iequals_ascii(c.name, k.referenced_columns[j]);
      });
      if (mine == columns.end() || theirs == referenced.end() || !is_unsigned_bigint(*mine) ||
          !theirs->auto_increment || !is_unsigned_bigint(*theirs))
        continue;
      if (fits(k.referenced_table, theirs->name)) drop_unsigned(*mine);
    }
  }
}

}  // namespace

DestinationColumns destination_columns(const records::Connection& source,
                                       const std::string& source_db, const std::string& table,
                                       const std::vector<records::ColumnInfo>& source_columns,
                                       DbType destination, const connections::MysqlVersion& version,
                                       const records::TransferOptions& o,
                                       const std::vector<std::string>& tables) {
  const DbType src = source.db_type;
  DestinationColumns out;
  out.columns = adapt_columns_for_target(source_columns, src, destination, version.number,
                                         version.is_mariadb);
  if (!o.create_table) return out;
  widen_flag_columns(source, source_db, table, out.columns, destination, out.losses);
  narrow_unsigned_counters(source, source_db, table, out.columns, destination, o, tables,
                           out.losses);
  if (o.include_foreign_keys && records::is_mysql_family(destination) && src != destination)
    out.changes = widen_for_keys(source, source_db, table, out.columns, destination, tables);
  for (auto& n :
       transfer_column_notes(source_columns, out.columns, destination, src, o.include_defaults,
                             o.include_auto_increment || o.restore_auto_increment)) {
    const bool lost = n.starts_with("defaultDropped:") || n.starts_with("counterDropped:");
    (lost ? out.losses : out.changes).push_back(std::move(n));
  }
  // One counter per table: the others copy as plain columns.
  if (records::is_mysql_family(destination)) {
    const auto kept = mysql_kept_counter(out.columns);
    for (size_t i = 0; i < out.columns.size(); ++i)
      if (!kept || i != *kept) out.columns[i].auto_increment = false;
  }
  try {
    auto read = table_check_constraints(source, source_db, table);
    if (records::is_mysql_family(src) && destination == DbType::postgres)
      take_json_checks(read, out.columns, src);
    // Without its domain a column keeps the domain's rules as its own.
    if (src == DbType::postgres && destination != DbType::postgres)
      for (size_t i = 0; i < out.columns.size(); ++i) {
        auto rules = pg_domain_rules(source, source_db, out.columns[i]);
        if (rules.not_null) out.columns[i].nullable = false;
        for (auto& k : rules.checks) read.push_back(std::move(k));
      }
    auto checks = checks_for_destination(read, src, destination, source_columns);
    out.checks = std::move(checks.kept);
    for (auto& n : checks.notes) out.losses.push_back(std::move(n));
  } catch (const std::exception& e) {
    out.losses.push_back(std::string("checkReadFailed: ") + e.what());
  }
  return out;
}

}  // namespace quorsql::transfer
