/*
 * Chooses index and sequence names that do not clash on destinations where these share a namespace
 * with tables. destination_relations reads what already exists, the IndexNames constructor adds
 * the transfer's own tables, and unique_name tries candidates against both and against the names
 * handed out so far. Answers are remembered, so asking again gives the same name, while the order
 * of first requests decides who gets the plain name and who gets a suffix.
 */
#include "transfer/index_names.hpp"

#include <fmt/core.h>

#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace quorsql::transfer {

using records::DbType;

namespace {

// PostgreSQL cuts longer names; SQLite keeps them, but one rule serves both.
constexpr size_t kMaxName = 63;

bool shares_namespace(DbType t) { return t == DbType::postgres || t == DbType::sqlite; }

}  // namespace

std::vector<DestinationRelation> destination_relations(const records::Connection& destination,
                                                       const std::string& database) {
  std::vector<DestinationRelation> out;
  catalog::TextRows rows;
  if (destination.db_type == DbType::postgres) {
    // The three columns are the relation's name, the table of an index, and the table owning a
    // sequence. Dependency type 'a' stands for a serial's sequence and 'i' for an identity's.
    rows = catalog::pg_rows(
        destination, database,
        "SELECT c.relname, COALESCE(t.relname, ''), COALESCE((SELECT o.relname FROM pg_depend d "
        "JOIN pg_class o ON o.oid = d.refobjid WHERE c.relkind = 'S' AND d.classid = "
        "'pg_class'::regclass AND d.objid = c.oid AND d.refclassid = 'pg_class'::regclass AND "
        "d.deptype IN ('a', 'i') LIMIT 1), '') FROM pg_class c JOIN pg_namespace n ON n.oid = "
        "c.relnamespace LEFT JOIN pg_index i ON i.indexrelid = c.oid LEFT JOIN pg_class t ON "
        "t.oid = i.indrelid WHERE n.nspname = current_schema()");
  } else if (destination.db_type == DbType::sqlite) {
    const auto session = catalog::open_session(destination, "");
    rows = session->rows(
        "SELECT name, CASE WHEN type = 'index' THEN tbl_name ELSE '' END FROM sqlite_master");
  } else {
    return out;
  }
  // The SQLite query yields two columns only, so sequence_of stays empty there.
  for (const auto& r : rows.rows)
    out.push_back({catalog::text_at(r, 0), catalog::text_at(r, 1),
                   r.size() > 2 ? catalog::text_at(r, 2) : std::string()});
  return out;
}

IndexNames::IndexNames(DbType source, DbType destination, const std::vector<std::string>& tables,
                       std::vector<DestinationRelation> relations)
    : source_(source),
      destination_(destination),
      shared_namespace_(shares_namespace(destination)),
      relations_(std::move(relations)) {
  for (const auto& t : tables) {
    tables_.insert(core::ascii_lower(t));
    // The primary key the copy writes into CREATE TABLE takes this name.
    if (destination == DbType::postgres)
      tables_.insert(core::ascii_lower(core::utf8_cut(t + "_pkey", kMaxName)));
  }
}

// Expects lower_name already folded. An existing index of the same table does not block the name,
// and for a sequence neither does one that table owns; names of transfer tables and names already
// given block it regardless.
bool IndexNames::taken(const std::string& lower_name, std::string_view table, bool sequence) const {
  if (tables_.count(lower_name) || given_lower_.count(lower_name)) return true;
  for (const auto& r : relations_)
    if (core::ascii_lower(r.name) == lower_name &&
        !(!r.index_of.empty() && core::iequals_ascii(r.index_of, table)) &&
        !(sequence && !r.sequence_of.empty() && core::iequals_ascii(r.sequence_of, table)))
      return true;
  return false;
}

std::string IndexNames::unique_name(const std::string& base, std::string_view table,
                                    bool sequence) {
  std::string candidate = base;
  // Each try cuts the base afresh so that the suffix fits within 63 bytes: a 63-byte base is cut
  // to at most 61 bytes before "_2" is added.
  for (unsigned n = 2; taken(core::ascii_lower(candidate), table, sequence); ++n) {
    const std::string suffix = fmt::format("_{}", n);
    candidate = std::string(core::utf8_cut(base, kMaxName - suffix.size())) + suffix;
  }
  // Recorded in the set that indexes and sequences share, so neither can later receive the other's
  // name.
  given_lower_.insert(core::ascii_lower(candidate));
  return candidate;
}

std::string IndexNames::name(std::string_view index, std::string_view table) {
  std::string base = transfer_index_name(index, table, source_, destination_);
  if (!shared_namespace_) return base;
  // The zero byte keeps table and index apart: "a" with "b_c" and "a_b" with "c" stay different
  // keys. The table is folded, the index keeps its case.
  const std::string key = core::ascii_lower(table) + '\0' + std::string(index);
  if (auto it = given_.find(key); it != given_.end()) return it->second;
  return given_[key] = unique_name(base, table, false);
}

std::string IndexNames::sequence_name(std::string_view source_sequence, std::string_view wanted,
                                      std::string_view table) {
  // The key is the source sequence alone, so later calls get the first answer even with another
  // table or wanted name.
  const std::string key(source_sequence);
  if (auto it = sequences_.find(key); it != sequences_.end()) return it->second;
  return sequences_[key] = unique_name(std::string(core::utf8_cut(wanted, kMaxName)), table, true);
}

// Indexes of tables outside the transfer are passed over, since nothing here would remove them.
std::optional<DestinationRelation> IndexNames::index_in_the_way(std::string_view table) const {
  for (const auto& r : relations_)
    if (!r.index_of.empty() && core::iequals_ascii(r.name, table) &&
        tables_.count(core::ascii_lower(r.index_of)))
      return r;
  return std::nullopt;
}

std::string transfer_index_name(std::string_view index, std::string_view table, DbType source,
                                DbType destination) {
  const bool per_table_source = records::is_mysql_family(source) || source == DbType::mssql;
  const bool per_schema_dest = destination == DbType::postgres || destination == DbType::sqlite;
  if (!per_table_source || !per_schema_dest) return std::string(index);
  // Index email of table users becomes users_email, while users_email_idx already holds the
  // table's name and stays as it is.
  if (core::ascii_lower(index).find(core::ascii_lower(table)) != std::string::npos)
    return std::string(index);
  std::string name = fmt::format("{}_{}", table, index);
  if (name.size() >= 64) name = std::string(core::utf8_cut(name, 63));
  return name;
}

}  // namespace quorsql::transfer
