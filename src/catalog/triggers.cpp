/*
 * Lists triggers by sending each engine its own query and turning the text rows into TriggerInfo.
 * The Connection overload sends SQL Server to its own reader and opens a session for the other
 * engines, then hands over to the Session overload. That one picks the query by engine and passes
 * the rows to the matching *_trigger_rows function. These functions read cells by position, so the
 * column order of a query and its reader must change together.
 */
#include "catalog/triggers.hpp"

#include "catalog/mssql_readers.hpp"
#include "catalog/sources.hpp"
#include "catalog/text_rules.hpp"
#include "connections/session.hpp"
#include "records/codec.hpp"
#include "records/module_record.hpp"
#include "records/write.hpp"

namespace quorsql::records {

template <>
struct RecordDesc<catalog::TriggerInfo> {
  using Self = catalog::TriggerInfo;
  static constexpr std::string_view name = "TriggerInfo";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(table),
                                                 QUORSQL_FIELD(timing), QUORSQL_FIELD(events));
};

}  // namespace quorsql::records

namespace quorsql::catalog {
QUORSQL_DEFINE_MODULE_RECORD(TriggerInfo)
}  // namespace quorsql::catalog

namespace quorsql::catalog {
namespace {

// The view has one row per event, so grouping folds a trigger's rows into one: a trigger on insert
// and update arrives as "INSERT,UPDATE", which pg_trigger_rows splits again. A NULL $1 turns the
// table filter off.
constexpr std::string_view kPgTriggers =
    "SELECT trigger_name::text, event_object_table::text, action_timing::text, "
    "string_agg(event_manipulation::text, ',' ORDER BY event_manipulation) FROM "
    "information_schema.triggers WHERE trigger_schema = current_schema() AND ($1::text IS NULL "
    "OR event_object_table::text = $1::text) GROUP BY 1, 2, 3 ORDER BY 2, 1";

// Both uses of ?1 take the single bound value. The third column is the CREATE TRIGGER text that
// the word scan needs.
constexpr std::string_view kSqliteTriggers =
    "SELECT name, tbl_name, sql FROM sqlite_master WHERE type='trigger' AND (?1 IS NULL OR "
    "tbl_name = ?1) ORDER BY tbl_name, name";

}  // namespace

std::vector<TriggerInfo> mysql_trigger_rows(const TextRows& rows) {
  std::vector<TriggerInfo> out;
  out.reserve(rows.rows.size());
  // The event column holds a single event here, so it becomes a list of one without splitting.
  for (const auto& r : rows.rows)
    out.push_back({text_at(r, 0), text_at(r, 1), text_at(r, 2), {text_at(r, 3)}});
  return out;
}

std::vector<TriggerInfo> pg_trigger_rows(const TextRows& rows) {
  std::vector<TriggerInfo> out;
  out.reserve(rows.rows.size());
  for (const auto& r : rows.rows)
    out.push_back({text_at(r, 0), text_at(r, 1), text_at(r, 2), split_commas(text_at(r, 3))});
  return out;
}

std::vector<TriggerInfo> sqlite_trigger_rows(const TextRows& rows) {
  std::vector<TriggerInfo> out;
  out.reserve(rows.rows.size());
  for (const auto& r : rows.rows) {
    auto te = sqlite_trigger_timing_events(text_at(r, 2));
    out.push_back({text_at(r, 0), text_at(r, 1), std::move(te.timing), std::move(te.events)});
  }
  return out;
}

std::vector<TriggerInfo> list_trigger_info(connections::Session& session,
                                           const std::string& database,
                                           std::optional<std::string> table) {
  // An empty name would be compared literally and match no table; as nullopt it leaves the filter
  // out.
  if (table && table->empty()) table.reset();
  switch (session.engine()) {
    case DbType::postgres:
      return pg_trigger_rows(session.rows(kPgTriggers, {table}));
    case DbType::sqlite:
      return sqlite_trigger_rows(session.rows(kSqliteTriggers, {table}));
    default: {
      std::string sql =
          "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION FROM "
          "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = ?";
      // Values follow the order of the question marks: the database first, then the table, which
      // is added together with its condition so that text and parameters stay in step.
      Params params{database};
      if (table) {
        sql += " AND EVENT_OBJECT_TABLE = ?";
        params.push_back(*table);
      }
      sql += " ORDER BY EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER";
      return mysql_trigger_rows(session.rows(sql, params));
    }
  }
}

std::vector<TriggerInfo> list_trigger_info(const Connection& conn, const std::string& database,
                                           std::optional<std::string> table) {
  if (conn.db_type == DbType::mssql) {
    // Repeated here because this branch never reaches the Session overload, which does the same
    // for the other engines.
    if (table && table->empty()) table.reset();
    return mssql_trigger_info(conn, database, table);
  }
  // What open_session returns is a temporary that lives until this full expression ends, so it
  // covers the whole call; the result is returned by value and does not depend on it.
  return list_trigger_info(*open_session(conn, database), database, std::move(table));
}

}  // namespace quorsql::catalog
