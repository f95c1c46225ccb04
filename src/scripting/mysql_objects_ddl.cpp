// Objects and sequences of the MySQL family. Every statement names the
// database, since a pooled session may have been moved by the user's USE,
// and goes through backup's row reader, which takes the pool or the HTTP
// tunnel.
#include <map>

#include "core/error.hpp"
#include "core/text.hpp"
#include "dump_text/dependency_order.hpp"
#include "dump_text/rows.hpp"
#include "engines/quote.hpp"
#include "scripting/mode_literal.hpp"
#include "scripting/objects_ddl.hpp"

namespace quorsql::scripting {
namespace {

constexpr const char* kRoutinesSql =
    "SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = ? "
    "ORDER BY CASE ROUTINE_TYPE WHEN 'FUNCTION' THEN 0 ELSE 1 END, ROUTINE_NAME";
constexpr const char* kViewsSql =
    "SELECT TABLE_NAME FROM information_schema.VIEWS WHERE TABLE_SCHEMA = ? ORDER BY TABLE_NAME";

// A short row reads as empty cells, so callers can index by column position without a check. The
// static string keeps the returned reference valid in that case.
const std::string& cell(const std::vector<std::string>& row, size_t i) {
  static const std::string kEmpty;
  return i < row.size() ? row[i] : kEmpty;
}

// A line feed in a server message would end the "--" comment and leave the rest to run as SQL.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch == '\n') ch = ' ';
  return engines::comment_text(out);
}

}  // namespace

// Routines are written as they are read. Views are collected first, since their order can be
// settled only when all their texts are known. One retargeter serves routines, views and events
// alike.
std::string mysql_objects_ddl(const records::Connection& conn, const std::string& database) {
  const auto engine = conn.db_type;
  auto rows = [&](const std::string& sql, const std::vector<std::string>& binds) {
    return dump_text::mysql_query_rows(conn, database, sql, binds);
  };
  const std::string db = engines::quote_ident(engine, database) + ".";
  std::string out;
  // Bodies keep the qualifiers they were typed with, and views name the
  // database when they read another one too: written bare, each reads and
  // writes the database the script is loaded into.
  dump_text::DefinitionRetarget loose(
      database, "", [&] { return dump_text::mysql_database_names(conn, database); });

  for (const auto& r : rows(kRoutinesSql, {database})) {
    const std::string& type = cell(r, 0);
    const std::string& name = cell(r, 1);
    const std::string q = engines::quote_ident(engine, name);
    std::optional<dump_text::TextRows> shown;
    try {
      shown = rows("SHOW CREATE " + type + " " + db + q, {});
    } catch (const Error&) {
      // Listed but not readable for this user: said in the script below.
    }
    // A failed statement, an empty result and a blank definition column are treated alike: the
    // routine is named in a comment, and no DROP is written for it.
    if (!shown || shown->empty() || core::trim_ascii(cell(shown->front(), 2)).empty()) {
      out += "-- " + engines::comment_text(type) + " " + engines::comment_text(name) +
             ": the definition is not visible to this user\n";
      continue;
    }
    // Procedure|sql_mode|Create|character_set_client|collation_connection|...
    const auto& row = shown->front();
    // The last argument is the sql_mode shown with the text. Views pass nullopt there, as SHOW
    // CREATE VIEW has no such column.
    const auto create = loose(cell(row, 2), type, cell(row, 1));
    out += kept_reference_comment(type, name, create, database) + "DROP " + type + " IF EXISTS " +
           q + ";\n" +
           names_wrapped(cell(row, 3), cell(row, 4), create.text,
                         mode_wrapped(cell(row, 1), create.text));
  }

  std::vector<std::string> names;
  // View|Create View|character_set_client|collation_connection
  std::map<std::string, std::vector<std::string>> definitions;
  std::map<std::string, dump_text::RetargetedDefinition> created;
  for (const auto& r : rows(kViewsSql, {database})) {
    const std::string& name = cell(r, 0);
    try {
      const auto shown = rows("SHOW CREATE VIEW " + db + engines::quote_ident(engine, name), {});
      if (shown.empty()) continue;
      definitions[name] = shown.front();
      created[name] = loose(cell(shown.front(), 1), "VIEW", std::nullopt);
      // Pushed last, once both maps hold the view. If a call above throws, the view stays out of
      // the list, and the loops below find an entry for each name they look up.
      names.push_back(name);
    } catch (const Error& e) {
      out += "-- VIEW " + engines::comment_text(name) + ": " + one_line(e.text()) + "\n";
    }
  }
  std::vector<dump_text::DependencyPair> pairs;
  // The test is on text: a view counts as reading another when its definition holds that view's
  // quoted name. The quotes belong to the search, so `a` is not found inside `ab`.
  for (const std::string& view : names)
    for (const std::string& other : names)
      if (other != view &&
          created[view].text.find(engines::quote_ident(engine, other)) != std::string::npos)
        pairs.emplace_back(view, other);
  for (const std::string& name : dump_text::order_by_dependencies(names, pairs)) {
    const auto& row = definitions[name];
    const auto& create = created[name];
    // A view gets the character set block alone, without the sql_mode and delimiter lines that
    // routines have.
    out += kept_reference_comment("VIEW", name, create, database) + "DROP VIEW IF EXISTS " +
           engines::quote_ident(engine, name) + ";\n" +
           names_wrapped(cell(row, 2), cell(row, 3), create.text, create.text + ";\n");
  }
  // Events come last: their bodies may call the routines and read the views.
  return out + mysql_events_ddl(conn, database, loose);
}

// Writes a DROP and the server's own CREATE for each sequence and, with include_values, a
// statement that sets its position. The result is empty, without even the heading, when the
// database has no sequence.
std::string mariadb_sequences_sql(const records::Connection& conn, const std::string& database,
                                  bool include_values) {
  const auto engine = conn.db_type;
  auto rows = [&](const std::string& sql) {
    return dump_text::mysql_query_rows(conn, database, sql, {});
  };
  const std::string db = engines::quote_ident(engine, database);
  std::string out;
  for (const auto& r : rows("SHOW FULL TABLES FROM " + db + " WHERE Table_type = 'SEQUENCE'")) {
    if (cell(r, 0).empty()) continue;
    const std::string q = engines::quote_ident(engine, cell(r, 0));
    const auto shown = rows("SHOW CREATE SEQUENCE " + db + "." + q);
    if (shown.empty()) continue;
    out += "DROP SEQUENCE IF EXISTS " + q + ";\n" + cell(shown.front(), 1) + ";\n";
    if (!include_values) continue;
    // next_not_cached_value is the first number the server has not yet reserved. SETVAL's last
    // argument, 0, marks it as unused, so the next call returns it. With a cache of 1000, a
    // sequence started at 1 that has given out 1 to 5 shows 1001, and the copy goes on from 1001:
    // numbers may be skipped, but none is given twice.
    const auto value = rows("SELECT CAST(next_not_cached_value AS CHAR) FROM " + db + "." + q);
    if (!value.empty() && !cell(value.front(), 0).empty())
      out += "DO SETVAL(" + q + ", " + cell(value.front(), 0) + ", 0);\n";
  }
  return out.empty() ? "" : "-- Sequences\n" + out + "\n";
}

}  // namespace quorsql::scripting
