// Trigger information: the triggers of one table (or of the whole database
// when no table is given) with their table, timing and events. SQLite
// keeps only the CREATE TRIGGER text, from which timing and event are read
// by a word scan. PostgreSQL reads the connection's current schema.
//
// Safe from any thread; no state between calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/engine.hpp"
#include "catalog/text_rows.hpp"
#include "records/module_record.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

struct TriggerInfo {
  std::string name;
  std::string table;
  std::string timing;               // "BEFORE", "AFTER" or "INSTEAD OF"
  std::vector<std::string> events;  // "INSERT", "UPDATE", "DELETE"
  bool operator==(const TriggerInfo&) const = default;
};

// {"name":..,"table":..,"timing":..,"events":[..]}, through the records codec.
QUORSQL_MODULE_RECORD_CODEC(TriggerInfo);

// An empty `table` means every table of the database.
std::vector<TriggerInfo> list_trigger_info(const Connection& conn, const std::string& database,
                                           std::optional<std::string> table);
std::vector<TriggerInfo> list_trigger_info(connections::Session& session,
                                           const std::string& database,
                                           std::optional<std::string> table);

std::vector<TriggerInfo> mysql_trigger_rows(const TextRows& rows);
std::vector<TriggerInfo> pg_trigger_rows(const TextRows& rows);
std::vector<TriggerInfo> sqlite_trigger_rows(const TextRows& rows);

}  // namespace quorsql::catalog
