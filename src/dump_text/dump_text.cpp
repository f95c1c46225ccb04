/*
 * Builds the SQL text of a dump: the SELECT that reads a table, the INSERT statements that carry
 * its rows, and the prologue, table sections and tail around them. InsertTextBuilder is the
 * stateful part: rows are appended one at a time between open_row and close_row, and finish ends
 * the last statement, so it must be called after the last row. The remaining functions return text
 * from their arguments alone. assemble_tables_sql shows the order of a whole script: header,
 * prologue, each table's head, data and tail, then foreign keys, extra text, triggers and
 * epilogue.
 */
#include "dump_text/dump_text.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"

namespace quorsql::dump_text {
namespace {

constexpr size_t kRowsPerInsert = 500;
constexpr size_t kInsertBytes = size_t{1} << 20;
// The old settings are kept in user variables, which live only as long as the session, so prologue
// and epilogue must run on one connection. Assigning this single mode also switches off
// ANSI_QUOTES and NO_BACKSLASH_ESCAPES for the load.
constexpr const char* kMysqlPrologue =
    "SET NAMES utf8mb4;\nSET @quor_old_sql_mode = @@SESSION.sql_mode;\n"
    "SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO';\n"
    "SET @quor_old_time_zone = @@SESSION.time_zone;\nSET SESSION time_zone = '+00:00';\n"
    "SET FOREIGN_KEY_CHECKS=0;\n\n";
constexpr const char* kMysqlEpilogue =
    "SET FOREIGN_KEY_CHECKS=1;\nSET SESSION time_zone = @quor_old_time_zone;\n"
    "SET SESSION sql_mode = @quor_old_sql_mode;\n";
// Values are written as plain quoted text: backslashes in them must stay
// backslashes whatever the loading session's settings.
constexpr const char* kPgPrologue =
    "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n\n";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string rtrim(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && core::is_ascii_space(s[end - 1])) --end;
  return std::string(s.substr(0, end));
}

bool blank(std::string_view s) { return core::trim_ascii(s).empty(); }

}  // namespace

// Only SQL Server names are split, and only at the first dot: "sales.q1.x" becomes the quoted
// "sales", a dot and the quoted "q1.x". For other engines a dot is part of the one identifier.
std::string dump_quote_qualified(DbType engine, std::string_view name) {
  const size_t dot = name.find('.');
  if (engine != DbType::mssql || dot == std::string_view::npos)
    return engines::quote_ident(engine, name);
  return engines::quote_ident(engine, name.substr(0, dot)) + "." +
         engines::quote_ident(engine, name.substr(dot + 1));
}

std::string hex_upper(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a plain char of 0x80 or more could be negative, and its shifted
  // value would index outside kDigits. Byte 0x2f gives "2F".
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

std::vector<std::string> values_tuples_dump(const std::vector<ValueRow>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const ValueRow& r : rows) out.push_back("  (" + core::join(r, ", ") + ")");
  return out;
}

// The size at which a statement is cut, at most 1 MiB; 0 for packet_bytes means no known packet
// limit. A limit of 1000000 gives 500000, while 64 MiB still gives 1 MiB. Staying at half the
// packet means that only a single large row can exceed the limit.
size_t insert_batch_bytes(size_t packet_bytes) {
  return packet_bytes == 0 ? kInsertBytes : std::min(kInsertBytes, packet_bytes / 2);
}

InsertTextBuilder::InsertTextBuilder(DbType engine, std::string_view table, const TableDdl& ddl,
                                     size_t packet_bytes)
    : engine_(engine),
      table_(dump_quote_qualified(engine, table)),
      identity_insert_(ddl.identity_insert),
      packet_bytes_(packet_bytes),
      batch_bytes_(insert_batch_bytes(packet_bytes)) {
  // The head is built once because it is repeated for every statement, and for SQLite for every
  // row.
  std::vector<std::string> cols;
  for (const std::string& c : ddl.insert_columns) cols.push_back(engines::quote_ident(engine, c));
  head_ = "INSERT INTO " + table_ + " (" + core::join(cols, ", ") + ")" +
          (ddl.overriding_system_value ? " OVERRIDING SYSTEM VALUE" : "") + " VALUES";
}

// Writes whatever must precede a row's cells. Apart from SQLite, where each row is a complete
// statement, the text in `out` ends without a terminator after a row; the next open_row or finish
// supplies it. Since row_at_ is taken afresh here, `out` may be emptied between rows, but not
// between open_row and its close_row.
void InsertTextBuilder::open_row(std::string& out, bool alone) {
  if (rows_ == 0 && identity_insert_)
    out.append("SET IDENTITY_INSERT ").append(table_).append(" ON;\n");
  row_at_ = out.size();
  if (engine_ == DbType::sqlite) {
    out.append(head_).append(" (");
    return;
  }
  // The separator of the row before is known only now: a comma, or the
  // end of a full statement.
  if (statement_rows_ == kRowsPerInsert || (alone && statement_rows_ > 0)) {
    out.append(";\n");
    // Moved past the terminator, which belongs to the statement before and must not count towards
    // this one's size.
    row_at_ = out.size();
    statement_rows_ = statement_bytes_ = 0;
  }
  if (statement_rows_ == 0)
    out.append(head_).append("\n");
  else
    out.append(",\n");
  out.append("  (");
}

// Ends the row and decides, now that its length is known, whether it stays in the open statement.
void InsertTextBuilder::close_row(std::string& out) {
  out.append(engine_ == DbType::sqlite ? ");\n" : ")");
  ++rows_;
  if (engine_ == DbType::sqlite) return;
  // A row's length is known only once it is written; one that would carry
  // the statement past the bound starts the next statement instead.
  const size_t row_bytes = spilled_ + (out.size() - row_at_);
  spilled_ = 0;
  // The first row of a statement is exempt, since moving it to a new statement would not make it
  // smaller.
  if (statement_rows_ > 0 && statement_bytes_ + row_bytes > batch_bytes_) {
    // With rows already in the statement, open_row began this one with the two bytes ",\n"; they
    // are replaced by a terminator and a new head. With a bound of 100, 90 bytes so far and a row
    // of 22, the total of 112 forces the cut; with a head of 30 bytes the new statement then
    // counts 30 + 1 + 20 = 51.
    out.replace(row_at_, 2, ";\n" + head_ + "\n");
    row_at_ += 2;
    statement_rows_ = statement_bytes_ = 0;
    statement_bytes_ += out.size() - row_at_;
  } else {
    statement_bytes_ += row_bytes;
  }
  ++statement_rows_;
  // Only a statement of one row can get here, because further rows are held to batch_bytes_, at
  // most half the packet. The row is already in `out` when this throws.
  if (packet_bytes_ != 0 && statement_bytes_ > packet_bytes_)
    throw Error("Table " + table_ + ": a row's INSERT statement is " +
                std::to_string(statement_bytes_) +
                " bytes, more than the server's max_allowed_packet of " +
                std::to_string(packet_bytes_) + " bytes, so it could not be loaded back");
}

// The cells are copied as they are, so they must already be SQL literals.
void InsertTextBuilder::add(const ValueRow& row, std::string& out) {
  add_cells(row.size(), out, [&](std::string& o, size_t k) { o.append(row[k]); });
}

// A table without rows gets no text at all, not even the identity lines. The counters return to
// zero, so rows added later start with a fresh head.
void InsertTextBuilder::finish(std::string& out) {
  if (rows_ == 0) return;
  statement_rows_ = statement_bytes_ = 0;
  if (engine_ != DbType::sqlite) out.append(";\n");
  // SQL Server allows IDENTITY_INSERT to be on for one table at a time in a session, so it has to
  // go off before the next table's rows.
  if (identity_insert_) out.append("SET IDENTITY_INSERT ").append(table_).append(" OFF;\n");
  if (engine_ == DbType::mssql) out.append("GO\n");
  rows_ = 0;
}

std::string dump_insert_sql(DbType engine, std::string_view table, const TableDdl& ddl,
                            const std::vector<ValueRow>& rows, size_t packet_bytes) {
  std::string out;
  if (rows.empty()) return out;
  InsertTextBuilder builder(engine, table, ddl, packet_bytes);
  for (const ValueRow& r : rows) builder.add(r, out);
  builder.finish(out);
  return out;
}

// Each option takes effect only on the engine that has it: `database` and `all_versions` in the
// MySQL family, `own_rows_only` on PostgreSQL. `filter` is a condition without its WHERE. `offset`
// is used only together with `limit`.
std::string dump_select_sql(DbType engine, std::string_view table, const TableDdl& ddl,
                            const std::optional<std::string>& filter,
                            const std::vector<OrderKey>& keys, std::optional<uint64_t> limit,
                            uint64_t offset, std::string_view database, bool own_rows_only,
                            bool all_versions, bool raw_bytes) {
  const std::string list = core::join(
      catalog::dump_select_columns(ddl.insert_columns, engine, ddl.exact_float_columns,
                                   raw_bytes ? ddl.byte_columns : std::vector<std::string>{}),
      ", ");
  const std::string qualifier = records::is_mysql_family(engine) && !database.empty()
                                    ? engines::quote_ident(engine, database) + "."
                                    : "";
  // ONLY leaves out the rows of tables that inherit from this one.
  const std::string only = own_rows_only && engine == DbType::postgres ? "ONLY " : "";
  const std::string versions =
      all_versions && records::is_mysql_family(engine) ? " FOR SYSTEM_TIME ALL" : "";
  const std::string from =
      only + qualifier + dump_quote_qualified(engine, table) + versions + " AS src";
  const std::string where = filter ? " WHERE " + *filter : "";
  const std::string order =
      keys.empty() ? "" : " ORDER BY " + core::join(catalog::dump_order_keys(keys, engine), ", ");
  // SQL Server has no LIMIT. TOP serves the first page; later pages need OFFSET ... FETCH, which
  // is valid only after an ORDER BY, so a constant one stands in when there are no keys. A limit
  // of 100 at offset 200 gives "OFFSET 200 ROWS FETCH NEXT 100 ROWS ONLY" here and "LIMIT 100
  // OFFSET 200" elsewhere.
  if (engine == DbType::mssql) {
    if (limit && offset == 0)
      return "SELECT TOP (" + std::to_string(*limit) + ") " + list + " FROM " + from + where +
             order;
    if (limit)
      return "SELECT " + list + " FROM " + from + where +
             (keys.empty() ? " ORDER BY (SELECT NULL)" : order) + " OFFSET " +
             std::to_string(offset) + " ROWS FETCH NEXT " + std::to_string(*limit) + " ROWS ONLY";
    return "SELECT " + list + " FROM " + from + where + order;
  }
  std::string out = "SELECT " + list + " FROM " + from + where + order;
  if (limit) out += " LIMIT " + std::to_string(*limit) + " OFFSET " + std::to_string(offset);
  return out;
}

std::string join_statements_sql(const std::vector<std::string>& statements) {
  std::string out;
  for (const std::string& s : statements) out += s + ";\n";
  return out;
}

std::string drop_and_create_triggers_sql(
    const std::vector<std::pair<std::string, std::string>>& triggers,
    const records::Connection& conn) {
  std::string out;
  for (const auto& [name, definition] : triggers)
    out += "DROP TRIGGER IF EXISTS " + engines::quote_ident(conn.db_type, name) + ";\n" +
           definition + ";\n";
  return out;
}

// Makes one pass per function name, each over the result of the last. The function name matches in
// any letter case and keeps its spelling; the backtick-quoted schema must match exactly and follow
// the parenthesis directly. With schema shop, "NEXTVAL(`shop`.`s1`)" becomes "NEXTVAL(`s1`)".
std::string strip_schema_in_sequence_calls(std::string_view text, std::string_view schema) {
  const std::string qualifier = "`" + core::doubled(schema, '`') + "`.";
  std::string current(text);
  for (std::string_view fn : {"nextval(", "lastval(", "setval("}) {
    std::string out;
    size_t i = 0;
    while (i < current.size()) {
      if (current.size() - i >= fn.size() &&
          core::iequals_ascii(std::string_view(current).substr(i, fn.size()), fn)) {
        out.append(current, i, fn.size());
        i += fn.size();
        // i may equal the length here; substr then gives an empty view instead of throwing.
        if (std::string_view(current).substr(i, qualifier.size()) == qualifier)
          i += qualifier.size();
        continue;
      }
      out += current[i++];
    }
    current = std::move(out);
  }
  return current;
}

// Joins the CREATE text, the post-data lines other than setval calls, and the foreign keys, with
// an empty line between parts and blank parts left out. A setval line is recognised only by its
// exact start, so an indented or lower-case "select" stays.
std::string strip_setval_lines(const TableDdl& ddl) {
  std::string out = rtrim(ddl.create_sql) + "\n";
  std::string after;
  std::string_view rest = ddl.post_data_sql;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // CRLF line ends become LF, as each kept line is written back with a plain "\n".
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (nl == std::string_view::npos && line.empty()) break;
    if (!starts_with(line, "SELECT setval(")) after += std::string(line) + "\n";
  }
  // The cast gives both pointers the same const type, without which the braced list's element type
  // cannot be deduced.
  for (const std::string* part : {static_cast<const std::string*>(&after), &ddl.foreign_keys_sql})
    if (!blank(*part)) out += "\n" + rtrim(*part) + "\n";
  return out;
}

std::string script_prologue(DbType engine) {
  // The script parses as written whatever the loading session's character
  // set, mode and time zone: UTF-8 throughout, explicit zeros kept in
  // AUTO_INCREMENT columns, TIMESTAMP text read as the UTC it was written
  // in; the session's own settings come back at the end.
  if (records::is_mysql_family(engine)) return kMysqlPrologue;
  if (engine == DbType::mssql) return "SET NOCOUNT ON;\nGO\n\n";
  if (engine == DbType::postgres) return kPgPrologue;
  // Tables come in name order, children before their parents: keys are
  // checked by no session while the script loads (the pragma does nothing
  // inside a transaction, so it comes first), and one transaction makes
  // the load all or nothing.
  if (engine == DbType::sqlite) return "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\n\n";
  return "";
}

// Counterpart of script_prologue: whatever that opened or saved must be closed or restored here,
// such as the transaction of a SQLite script.
std::string script_epilogue(DbType engine) {
  if (records::is_mysql_family(engine)) return kMysqlEpilogue;
  if (engine == DbType::sqlite) return "COMMIT;\n";
  return "";
}

// One statement names all the tables, so PostgreSQL accepts foreign keys among them in any order;
// separate drops would fail on a table that another still references.
std::string pg_drop_tables_sql(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::vector<std::string> quoted;
  for (const std::string& n : names) quoted.push_back(engines::quote_ident(DbType::postgres, n));
  return "DROP TABLE IF EXISTS " + core::join(quoted, ", ") + ";\n\n";
}

std::string table_section_head(std::string_view name, std::string_view note, const TableDdl& ddl) {
  return "-- Table: " + engines::comment_text(name) + engines::comment_text(note) + "\n" +
         ddl.drop_create_sql + "\n";
}

// Follows the table's rows. SQL Server gets a batch separator only when there is post-data text to
// end.
std::string table_section_tail(DbType engine, const TableDdl& ddl) {
  std::string out = ddl.post_data_sql;
  if (!out.empty() && engine == DbType::mssql) out += "GO\n";
  return out + "\n";
}

// Foreign keys wait until every table exists and is filled, so tables may refer to each other in
// any order. Triggers come after all data, since otherwise the script's own INSERTs would fire
// them.
std::string script_tail(DbType engine, std::string_view foreign_keys, std::string_view extra,
                        std::string_view triggers) {
  std::string out;
  if (!foreign_keys.empty())
    out += "-- Foreign keys\n" + std::string(foreign_keys) +
           (engine == DbType::mssql ? "GO\n" : "") + "\n";
  if (!extra.empty()) out += std::string(extra) + "\n";
  if (!triggers.empty()) out += "-- Triggers\n" + std::string(triggers) + "\n";
  return out + script_epilogue(engine);
}

std::string assemble_tables_sql(DbType engine, std::string_view header,
                                const std::vector<DumpTableItem>& items, std::string_view extra) {
  std::string out(header);
  out += script_prologue(engine);
  // Gathered over all tables while their sections are written, and put out once in the tail.
  std::string fks, triggers;
  for (const DumpTableItem& item : items) {
    out += table_section_head(item.name, item.title_suffix, item.ddl);
    out += item.data_sql;
    out += table_section_tail(engine, item.ddl);
    fks += item.ddl.foreign_keys_sql;
    triggers += item.ddl.triggers_sql;
  }
  out += script_tail(engine, fks, extra, triggers);
  return out;
}

}  // namespace quorsql::dump_text
