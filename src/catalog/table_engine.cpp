#include "catalog/table_engine.hpp"

#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"

namespace quorsql::catalog {

bool mysql_table_rolls_back(connections::Session& session, const std::string& database,
                            const std::string& table) {
  const auto rows = session.rows(
      "SELECT ENGINE FROM information_schema.TABLES WHERE "
      "TABLE_SCHEMA = COALESCE(NULLIF(?, ''), DATABASE()) AND TABLE_NAME = ?",
      {database, table});
  return !rows.rows.empty() && core::iequals_ascii(text_at(rows.rows[0], 0), "InnoDB");
}

std::optional<std::string> galera_mode(connections::Session& session) {
  const auto wsrep = session.rows(
      "SELECT VARIABLE_NAME, VARIABLE_VALUE FROM information_schema.GLOBAL_VARIABLES WHERE "
      "VARIABLE_NAME IN ('WSREP_ON', 'WSREP_MODE')");
  bool on = false;
  std::string mode;
  for (const auto& r : wsrep.rows) {
    if (core::iequals_ascii(text_at(r, 0), "WSREP_ON")) on = core::iequals_ascii(text_at(r, 1), "ON");
    if (core::iequals_ascii(text_at(r, 0), "WSREP_MODE")) mode = core::ascii_upper(text_at(r, 1));
  }
  if (!on) return std::nullopt;
  return mode;
}

bool engine_replicates(std::string_view engine, std::string_view mode) {
  const std::string upper = core::ascii_upper(engine);
  const std::string m = core::ascii_upper(mode);
  return upper == "INNODB" || (upper == "MYISAM" && m.find("REPLICATE_MYISAM") != std::string::npos) ||
         (upper == "ARIA" && m.find("REPLICATE_ARIA") != std::string::npos);
}

std::string rows_stay_text(std::string_view table, std::string_view engine) {
  return std::string(table) + " is a " + std::string(engine) +
         " table on a Galera node: its rows stay on this node, the cluster's other nodes do not "
         "receive them";
}

std::optional<std::string> rows_stay_on_this_node(connections::Session& session,
                                                  const std::string& database,
                                                  const std::string& table) {
  const auto mode = galera_mode(session);
  if (!mode) return std::nullopt;
  const auto rows = session.rows(
      "SELECT ENGINE FROM information_schema.TABLES WHERE "
      "TABLE_SCHEMA = COALESCE(NULLIF(?, ''), DATABASE()) AND TABLE_NAME = ?",
      {database, table});
  if (rows.rows.empty() || !cell_at(rows.rows[0], 0)) return std::nullopt;
  const std::string engine = text_at(rows.rows[0], 0);
  if (engine_replicates(engine, *mode)) return std::nullopt;
  return rows_stay_text(table, engine);
}

std::optional<std::string> rows_stay_on_this_node(const records::Connection& conn,
                                                  const std::string& database,
                                                  const std::string& table) {
  return rows_stay_on_this_node(*open_session(conn, database), database, table);
}

bool mysql_table_rolls_back(const records::Connection& conn, const std::string& database,
                            const std::string& table) {
  return mysql_table_rolls_back(*open_session(conn, database), database, table);
}

}  // namespace quorsql::catalog
