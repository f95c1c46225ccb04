// The MySQL-family table script: the server's own CREATE TABLE text and,
// per trigger, a block that re-creates it under its own sql_mode and
// character set. The same
// statements run over the pool and over the HTTP tunnel (backup's row
// reader picks the road); every statement names the database, since a
// pooled session may have been moved by the user's own USE.
#include <algorithm>

#include "connections/mysql/mysql_session.hpp"
#include "core/text.hpp"
#include "dump_text/rows.hpp"
#include "engines/quote.hpp"
#include "scripting/mode_literal.hpp"
#include "scripting/table_ddl.hpp"

namespace quorsql::scripting {

namespace {

constexpr const char* kColumnsSql =
    "SELECT COLUMN_NAME, EXTRA, COLUMN_KEY, COLUMN_TYPE FROM information_schema.COLUMNS WHERE "
    "TABLE_SCHEMA = "
    "? AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION";
constexpr const char* kPrimaryKeySql =
    "SELECT COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = ? AND "
    "TABLE_NAME = ? AND CONSTRAINT_NAME = 'PRIMARY' ORDER BY ORDINAL_POSITION";
constexpr const char* kTriggersSql =
    "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = ? AND "
    "EVENT_OBJECT_TABLE = ? ORDER BY ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER";

const std::string& cell(const std::vector<std::string>& row, size_t i) {
  static const std::string kEmpty;
  return i < row.size() ? row[i] : kEmpty;
}

bool generated(const std::string& extra) {
  const std::string up = core::ascii_upper(extra);
  for (const char* word : {"VIRTUAL GENERATED", "STORED GENERATED", "PERSISTENT GENERATED"})
    if (up.find(word) != std::string::npos) return true;
  return false;
}

// The backtick-quoted sequence names that nextval( calls in the CREATE
// TABLE text; calls naming another database keep their qualifier and are
// left to that database.
std::vector<std::string> called_sequences(std::string_view text) {
  std::vector<std::string> out;
  for (size_t at = 0; (at = text.find("nextval(`", at)) != std::string_view::npos;) {
    std::string name;
    size_t i = at + 9;
    for (; i < text.size(); ++i) {
      if (text[i] == '`') {
        if (i + 1 < text.size() && text[i + 1] == '`') {
          name += '`';
          ++i;
          continue;
        }
        break;
      }
      name += text[i];
    }
    at = i;
    if (i + 1 < text.size() && text[i + 1] == ')' &&
        std::find(out.begin(), out.end(), name) == out.end())
      out.push_back(name);
  }
  return out;
}

}  // namespace

TableDdl mysql_table_ddl(const records::Connection& conn, const std::string& database,
                         const std::string& table) {
  const auto engine = conn.db_type;
  const std::string q = dump_text::dump_quote_qualified(engine, table);
  const std::string db = engines::quote_ident(engine, database) + ".";
  auto rows = [&](const std::string& sql, const std::vector<std::string>& binds) {
    return dump_text::mysql_query_rows(conn, database, sql, binds);
  };

  const auto created = rows("SHOW CREATE TABLE " + db + q, {});
  const std::string definition = dump_text::strip_schema_in_sequence_calls(
      created.empty() ? "" : cell(created.front(), 1), database);

  TableDdl d;
  for (const auto& r : rows(kColumnsSql, {database, table})) {
    if (generated(cell(r, 1))) continue;
    d.insert_columns.push_back(cell(r, 0));
    if (connections::mysql_needs_exact_float(cell(r, 3)))
      d.exact_float_columns.push_back(cell(r, 0));
  }
  for (const auto& r : rows(kPrimaryKeySql, {database, table})) d.pk_columns.push_back(cell(r, 0));

  // The text keeps the qualifiers it was typed with: without them, the
  // trigger lands beside the DROP before it, in the loading database, and
  // its body works on that database's tables.
  dump_text::DefinitionRetarget loose(
      database, "", [&] { return dump_text::mysql_database_names(conn, database); });
  for (const auto& r : rows(kTriggersSql, {database, table})) {
    const std::string qt = engines::quote_ident(engine, cell(r, 0));
    const auto shown = rows("SHOW CREATE TRIGGER " + db + qt, {});
    if (shown.empty()) continue;
    // Trigger|sql_mode|SQL Original Statement|character_set_client|collation_connection|...
    const auto& row = shown.front();
    const auto create = loose(cell(row, 2), "TRIGGER", cell(row, 1));
    d.triggers_sql += kept_reference_comment("TRIGGER", cell(r, 0), create, database) +
                      "DROP TRIGGER IF EXISTS " + qt + ";\n" +
                      names_wrapped(cell(row, 3), cell(row, 4), create.text,
                                    mode_wrapped(cell(row, 1), create.text));
  }

  // A table script must run into an empty database: the sequences its
  // defaults call come first, unless a dump has made them already.
  std::string sequences;
  for (const std::string& name : called_sequences(definition)) {
    const auto seq = rows("SHOW CREATE SEQUENCE " + db + engines::quote_ident(engine, name), {});
    const std::string text = seq.empty() ? "" : cell(seq.front(), 1);
    constexpr std::string_view kCreate = "CREATE SEQUENCE ";
    if (text.compare(0, kCreate.size(), kCreate) == 0)
      sequences += "CREATE SEQUENCE IF NOT EXISTS " + text.substr(kCreate.size()) + ";\n";
  }
  d.drop_create_sql = "DROP TABLE IF EXISTS " + q + ";\n\n" + sequences + definition + ";\n";
  d.create_sql = definition + ";\n";
  return d;
}

}  // namespace quorsql::scripting
