/*
 * Answers two questions that together tell whether a MySQL-family write stays on one Galera node.
 * The first is read from the SQL text alone: mysql_write_target() lexes the head of a statement
 * and picks out the written table. The second needs the server: rows_stay_on_this_node() asks for
 * the cluster mode, then the table's engine, and words a warning only when that engine does not
 * replicate in that mode. An empty database in the first answer is what the second takes as the
 * session's own, so the pair can be handed on unchanged.
 */
#include "connections/mysql/galera_rows.hpp"

#include <vector>

#include "connections/session.hpp"
#include "core/text.hpp"
#include "script/sql_lexer.hpp"

namespace quorsql::connections {
namespace {

// A NULL cell and a missing column both give an empty string.
std::string cell_text(const engines::TextRow& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}

// A quoted name's characters, its quotes off and a doubled one single.
std::string unquoted(std::string_view b) {
  if (b.size() < 2 || b.front() != '`') return std::string(b);
  std::string out;
  // The bounds leave out both outer quotes, and `j + 2` keeps the closing one from being taken as
  // half of a pair: `a``b` gives a`b.
  for (size_t j = 1; j + 1 < b.size(); ++j) {
    out += b[j];
    if (b[j] == '`' && j + 2 < b.size() && b[j + 1] == '`') ++j;
  }
  return out;
}

}  // namespace

std::optional<std::string> galera_mode(Session& session) {
  // SHOW, not information_schema.GLOBAL_VARIABLES, which MySQL 8 no longer has.
  const auto wsrep =
      session.rows("SHOW GLOBAL VARIABLES WHERE Variable_name IN ('wsrep_on', 'wsrep_mode')");
  bool on = false;
  std::string mode;
  for (const auto& r : wsrep.rows) {
    if (core::iequals_ascii(cell_text(r, 0), "WSREP_ON"))
      on = core::iequals_ascii(cell_text(r, 1), "ON");
    if (core::iequals_ascii(cell_text(r, 0), "WSREP_MODE"))
      mode = core::ascii_upper(cell_text(r, 1));
  }
  // An empty mode still means a Galera node; only none means there is no cluster.
  if (!on) return std::nullopt;
  return mode;
}

bool engine_replicates(std::string_view engine, std::string_view mode) {
  const std::string upper = core::ascii_upper(engine);
  const std::string m = core::ascii_upper(mode);
  return upper == "INNODB" ||
         (upper == "MYISAM" && m.find("REPLICATE_MYISAM") != std::string::npos) ||
         (upper == "ARIA" && m.find("REPLICATE_ARIA") != std::string::npos);
}

std::string rows_stay_text(std::string_view table, std::string_view engine) {
  return std::string(table) + " is a " + std::string(engine) +
         " table on a Galera node: its rows stay on this node, the cluster's other nodes do not "
         "receive them";
}

std::optional<std::string> rows_stay_on_this_node(Session& session, const std::string& database,
                                                  const std::string& table) {
  const auto mode = galera_mode(session);
  if (!mode) return std::nullopt;
  const auto rows = session.rows(
      "SELECT ENGINE FROM information_schema.TABLES WHERE "
      "TABLE_SCHEMA = COALESCE(NULLIF(?, ''), DATABASE()) AND TABLE_NAME = ?",
      {database, table});
  // A view has a row whose ENGINE is NULL; without this test it would be reported as a table of an
  // engine with no name.
  if (rows.rows.empty() || !engines::cell_at(rows.rows[0], 0)) return std::nullopt;
  const std::string engine = cell_text(rows.rows[0], 0);
  if (engine_replicates(engine, *mode)) return std::nullopt;
  return rows_stay_text(table, engine);
}

std::optional<std::pair<std::string, std::string>> mysql_write_target(std::string_view sql) {
  script::SqlLexer lexer(script::ScriptDialect::mysql_family);
  // The words and names of the statement's head, comments and spaces left out.
  std::vector<script::Span> head;
  // Twelve spans bound the work on a long statement, and the first semicolon ends the head.
  for (size_t pos = 0; pos < sql.size() && head.size() < 12;) {
    const auto span = lexer.next(sql, pos);
    if (span.kind == script::SpanKind::semicolon) break;
    if (span.kind == script::SpanKind::line_comment || span.kind == script::SpanKind::block_comment)
      continue;
    if (span.kind == script::SpanKind::other && core::trim_ascii(span.bytes).empty()) continue;
    head.push_back(span);
  }
  // Empty for a quoted name or past the end, so a table named `ignore` is not skipped as a
  // modifier and the loop below ends.
  const auto word = [&](size_t i) {
    return i < head.size() && head[i].kind == script::SpanKind::word
               ? core::ascii_upper(head[i].bytes)
               : std::string();
  };
  const std::string verb = word(0);
  if (verb != "INSERT" && verb != "REPLACE" && verb != "UPDATE" && verb != "DELETE")
    return std::nullopt;
  size_t i = 1;
  for (;; ++i) {
    const std::string w = word(i);
    if (w != "LOW_PRIORITY" && w != "DELAYED" && w != "HIGH_PRIORITY" && w != "IGNORE" &&
        w != "QUICK" && w != "INTO" && w != "FROM")
      break;
  }
  const auto name = [&](size_t k) -> std::optional<std::string> {
    if (k >= head.size()) return std::nullopt;
    if (head[k].kind == script::SpanKind::name) return unquoted(head[k].bytes);
    if (head[k].kind == script::SpanKind::word) return std::string(head[k].bytes);
    return std::nullopt;
  };
  const auto first = name(i);
  if (!first) return std::nullopt;
  // INSERT INTO shop.orders has i = 2 at shop, the dot at 3 and orders at 4, giving (shop,
  // orders).
  if (i + 2 < head.size() && core::trim_ascii(head[i + 1].bytes) == ".")
    if (const auto second = name(i + 2)) return std::pair(*first, *second);
  return std::pair(std::string(), *first);
}

}  // namespace quorsql::connections
