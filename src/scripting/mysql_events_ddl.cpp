// The events of a MariaDB database in a dump: each as the server shows it
// but for its database's qualifiers, DEFINER kept as for the routines,
// under the sql_mode, character set and time zone it was created with (its
// STARTS, ENDS and AT times are written in that zone).
#include "core/error.hpp"
#include "core/text.hpp"
#include "dump_text/rows.hpp"
#include "engines/quote.hpp"
#include "scripting/mode_literal.hpp"
#include "scripting/objects_ddl.hpp"

namespace quorsql::scripting {
namespace {

constexpr const char* kEventsSql =
    "SELECT EVENT_NAME FROM information_schema.EVENTS WHERE EVENT_SCHEMA = ? ORDER BY EVENT_NAME";

const std::string& cell(const std::vector<std::string>& row, size_t i) {
  static const std::string kEmpty;
  return i < row.size() ? row[i] : kEmpty;
}

}  // namespace

std::string mysql_events_ddl(const records::Connection& conn, const std::string& database,
                             dump_text::DefinitionRetarget& loose) {
  const auto engine = conn.db_type;
  auto rows = [&](const std::string& sql, const std::vector<std::string>& binds) {
    return dump_text::mysql_query_rows(conn, database, sql, binds);
  };
  const std::string db = engines::quote_ident(engine, database) + ".";
  std::string out;
  for (const auto& r : rows(kEventsSql, {database})) {
    const std::string& name = cell(r, 0);
    const std::string q = engines::quote_ident(engine, name);
    std::optional<dump_text::TextRows> shown;
    try {
      shown = rows("SHOW CREATE EVENT " + db + q, {});
    } catch (const Error&) {
      // Listed but not readable for this user: said in the script below.
    }
    // Event|sql_mode|time_zone|Create Event|character_set_client|collation_connection|...
    if (!shown || shown->empty() || core::trim_ascii(cell(shown->front(), 3)).empty()) {
      out += "-- EVENT " + engines::comment_text(name) +
             ": the definition is not visible to this user\n";
      continue;
    }
    const auto& row = shown->front();
    const auto retargeted = loose(cell(row, 3), "EVENT", cell(row, 1));
    const std::string& create = retargeted.text;
    out += kept_reference_comment("EVENT", name, retargeted, database) + "DROP EVENT IF EXISTS " +
           q + ";\n" +
           "SET @quor_event_time_zone = @@SESSION.time_zone;\nSET SESSION time_zone = " +
           engines::mysql_quote_literal(cell(row, 2)) + ";\n" +
           names_wrapped(cell(row, 4), cell(row, 5), create, mode_wrapped(cell(row, 1), create)) +
           "SET SESSION time_zone = @quor_event_time_zone;\n";
  }
  return out;
}

}  // namespace quorsql::scripting
