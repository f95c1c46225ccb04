#include "catalog/indexes.hpp"
#include "engines/mssql/mssql_catalog.hpp"

#include <map>

#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"

namespace quorsql::catalog {
namespace {

// Unnesting indkey WITH ORDINALITY gives one row per index column, and ordering by ord keeps the
// columns in index order. The LEFT JOIN matters for expression columns: their attnum is 0, which
// matches no attribute, so they arrive as '' instead of dropping out. pg_session_indexes reads the
// result by position, so the select list and its cell numbers must change together.
constexpr std::string_view kPgIndexes =
    "SELECT i.relname AS index_name, ix.indisunique AS is_unique,\n"
    "                am.amname AS index_type, COALESCE(a.attname, '') AS col_name,\n"
    "                ix.indisprimary AS is_primary\n"
    "         FROM pg_index ix\n"
    "         JOIN pg_class t  ON t.oid  = ix.indrelid\n"
    "         JOIN pg_class i  ON i.oid  = ix.indexrelid\n"
    "         JOIN pg_am    am ON am.oid = i.relam\n"
    "         JOIN pg_namespace n ON n.oid = t.relnamespace\n"
    "         JOIN LATERAL unnest(ix.indkey) WITH ORDINALITY AS k(attnum, ord) ON true\n"
    "         LEFT JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum\n"
    "         WHERE t.relname = $1 AND t.relkind IN ('r', 'p') AND n.nspname = current_schema()\n"
    "         ORDER BY i.relname, k.ord";

// Groups one row per indexed column into one record per index; the first
// row of an index decides its unique flag and type. std::map orders the
// names by their bytes.
class IndexGroups {
 public:
  // Finds or creates the record of one index. The returned reference stays valid while further
  // indexes are added, because std::map does not move its nodes; callers append the row's column
  // through it.
  IndexInfo& at(const std::string& name, bool unique, const std::string& type, bool primary) {
    auto [it, fresh] = groups_.try_emplace(name);
    if (fresh) {
      it->second.name = name;
      it->second.unique = unique;
      it->second.index_type = type;
      it->second.primary = primary;
    }
    return it->second;
  }
  // Moves the records out in key order, so the group is spent afterwards; call it once, after the
  // last row.
  std::vector<IndexInfo> take() {
    std::vector<IndexInfo> out;
    out.reserve(groups_.size());
    for (auto& [_, info] : groups_) out.push_back(std::move(info));
    return out;
  }

 private:
  std::map<std::string, IndexInfo> groups_;
};

std::string sqlite_literal(std::string_view s) { return "'" + core::doubled(s, '\'') + "'"; }

}  // namespace

std::vector<std::string> collect_name_column(const TextRows& rows) {
  std::vector<std::string> out;
  // A result without a "name" column gives an empty list. Rows whose name is NULL are skipped, as
  // SQLite reports for an expression in an index, so the list can be shorter than the index.
  auto pos = rows.find("name");
  if (!pos) return out;
  for (const auto& r : rows.rows)
    if (cell_at(r, *pos)) out.push_back(*cell_at(r, *pos));
  return out;
}

std::vector<IndexInfo> mysql_index_rows(const TextRows& rows) {
  IndexGroups groups;
  for (const auto& r : rows.rows) {
    std::string type = text_named(rows, r, "Index_type");
    // Only a missing cell falls back to BTREE; a type that is present but empty is kept.
    if (!cell_named(rows, r, "Index_type")) type = "BTREE";
    // The server reports the negated flag: "0" means unique and "1" not unique. A missing or
    // unparsable value counts as not unique.
    const TextCell non_unique = cell_named(rows, r, "Non_unique");
    auto flag =
        non_unique ? core::parse_integer<int64_t>(core::trim_ascii(*non_unique)) : std::nullopt;
    const std::string name = text_named(rows, r, "Key_name");
    // The server names the primary key so, and no other index may be.
    IndexInfo& info = groups.at(name, flag && *flag == 0, type, name == "PRIMARY");
    // One entry goes into columns and one into sub_parts for each row, so the two lists stay
    // parallel and share an index.
    info.columns.push_back(text_named(rows, r, "Column_name"));
    // The prefix length: "10" gives 10, while NULL, meaning the whole column is indexed, gives
    // none.
    const TextCell sub = cell_named(rows, r, "Sub_part");
    info.sub_parts.push_back(sub ? core::parse_integer<uint32_t>(core::trim_ascii(*sub))
                                 : std::nullopt);
  }
  return groups.take();
}

namespace {

// Without a database name the FROM clause is left out, and the server resolves the table in the
// session's current database.
std::vector<IndexInfo> mysql_session_indexes(connections::Session& session,
                                             const std::string& database,
                                             const std::string& table) {
  return mysql_index_rows(session.rows(
      "SHOW INDEX FROM " + engines::quote_ident(DbType::mysql, table) +
      (database.empty() ? "" : " FROM " + engines::quote_ident(DbType::mysql, database))));
}

std::vector<IndexInfo> pg_session_indexes(connections::Session& session, const std::string& table) {
  IndexGroups groups;
  for (const auto& r : session.rows(kPgIndexes, {table}).rows) {
    // PostgreSQL names its access methods in lower case; "gin" becomes "GIN", in line with the
    // upper-case types of the other engines.
    const std::string type = core::ascii_upper(cell_at(r, 2).value_or("btree"));
    IndexInfo& info = groups.at(text_at(r, 0), text_at(r, 1) == "t", type, text_at(r, 4) == "t");
    info.columns.push_back(text_at(r, 3));
  }
  return groups.take();
}

std::vector<IndexInfo> sqlite_session_indexes(connections::Session& db, const std::string& table) {
  // The whole list is held in memory before the loop, since each pass runs another statement on
  // the same session.
  const TextRows list = db.rows("PRAGMA index_list(" + sqlite_literal(table) + ")");
  std::vector<IndexInfo> out;
  out.reserve(list.rows.size());
  for (const auto& r : list.rows) {
    IndexInfo info;
    info.name = text_named(list, r, "name");
    const TextCell unique = cell_named(list, r, "unique");
    auto u = unique ? core::parse_integer<int64_t>(*unique) : std::nullopt;
    info.unique = u && *u != 0;
    info.index_type = "BTREE";
    // SQLite marks the index behind a PRIMARY KEY with origin "pk". An INTEGER PRIMARY KEY that
    // aliases the rowid has no index, so no record appears for it.
    info.primary = text_named(list, r, "origin") == "pk";
    info.columns =
        collect_name_column(db.rows("PRAGMA index_info(" + sqlite_literal(info.name) + ")"));
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace

std::vector<IndexInfo> mysql_list_indexes(const Connection& conn, const std::string& database,
                                          const std::string& table) {
  // The temporary returned by open_session lives until the end of this full expression, so the
  // dereferenced session is usable throughout the call.
  return mysql_session_indexes(*open_session(conn, database), database, table);
}

std::vector<IndexInfo> pg_list_indexes(const Connection& conn, const std::string& database,
                                       const std::string& table) {
  return pg_session_indexes(*open_session(conn, database), table);
}

std::vector<IndexInfo> sqlite_list_indexes(const Connection& conn, const std::string& table) {
  return sqlite_session_indexes(*open_session(conn, ""), table);
}

std::vector<IndexInfo> list_indexes(connections::Session& session, const std::string& database,
                                    const std::string& table) {
  switch (session.engine()) {
    case DbType::postgres:
      return pg_session_indexes(session, table);
    case DbType::sqlite:
      return sqlite_session_indexes(session, table);
    // The remaining engines are treated as the MySQL family, so a SQL Server session must not
    // reach this switch.
    default:
      return mysql_session_indexes(session, database, table);
  }
}

std::vector<IndexInfo> list_indexes(const Connection& conn, const std::string& database,
                                    const std::string& table) {
  if (conn.db_type == DbType::mssql)
    return engines::mssql::mssql_list_indexes(conn, database, table);
  return list_indexes(*open_session(conn, database), database, table);
}

}  // namespace quorsql::catalog
