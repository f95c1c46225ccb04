// The text builders behind dump and export scripts: identifier quoting,
// statement joining, trigger re-creation, INSERT and SELECT texts and the
// assembly of a script of tables. Pure functions: no database, no state;
// safe from any thread. Only the INSERT builders fail, on a row too large
// for the server's packet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/statement_pieces.hpp"
#include "engines/table_ddl_record.hpp"
#include "records/connection.hpp"

namespace quorsql::dump_text {

using catalog::OrderKey;
using engines::TableDdl;
using records::DbType;

// One row of a dump: each cell already a complete SQL value text.
using ValueRow = std::vector<std::string>;

// SQL Server splits at the first dot and quotes both parts; every other
// engine quotes the whole name, dots included.
std::string dump_quote_qualified(DbType engine, std::string_view name);

// Upper-case hexadecimal of the bytes, two characters per byte.
std::string hex_upper(std::string_view bytes);
// "  (v1, v2, ...)" per row.
std::vector<std::string> values_tuples_dump(const std::vector<ValueRow>& rows);

// The bytes one multi-row INSERT may hold: 1 MiB, and never more than half
// of `packet_bytes` (the MySQL family's max_allowed_packet; 0 where the
// engine has no such limit), so a dump loads with the server's own
// settings and a stock client.
size_t insert_batch_bytes(size_t packet_bytes);

// The INSERT text of the rows: empty for no rows; SQLite one statement per
// row, the other engines one per 500 rows or insert_batch_bytes(packet_bytes)
// bytes, whichever comes first (a longer row stands alone); the record's two
// flags applied; SQL Server ends with "GO". Throws when one row's statement
// alone is longer than a non-zero `packet_bytes`: the server could not take it.
std::string dump_insert_sql(DbType engine, std::string_view table, const TableDdl& ddl,
                            const std::vector<ValueRow>& rows, size_t packet_bytes = 0);

// dump_insert_sql built one row at a time into the caller's text, for
// writers that stream a table: the rows added between two finish() calls
// give exactly the text dump_insert_sql gives for them. Each input text is
// copied once. One builder per table; not shared between threads.
class InsertTextBuilder {
 public:
  // `packet_bytes` as for dump_insert_sql.
  InsertTextBuilder(DbType engine, std::string_view table, const TableDdl& ddl,
                    size_t packet_bytes = 0);
  // Appends the row (after the opening lines when it is the first).
  void add(const ValueRow& row, std::string& out);
  // The same for a row of `cells` values that `write(out, k)` appends
  // straight into `out`, so a streamed cell is never held apart.
  template <class CellWriter>
  void add_cells(size_t cells, std::string& out, CellWriter&& write) {
    open_row(out);
    for (size_t k = 0; k < cells; ++k) {
      if (k > 0) out.append(", ");
      write(out, k);
    }
    close_row(out);
  }
  // The same for a row at least `least_bytes` long whose cells may hand
  // what `out` holds to `flush` while they are written: `write(out, k,
  // spill)` calls spill() between pieces of a large value. Only a row over
  // the statement bound spills, and it starts a statement of its own, as
  // it would once written whole (on SQLite every row does), so no text of
  // it is rewritten after it went; a shorter row stays whole in `out`.
  template <class CellWriter, class Flush>
  void add_cells_spilling(size_t cells, size_t least_bytes, std::string& out, CellWriter&& write,
                          Flush&& flush) {
    const bool spills = least_bytes > batch_bytes_;
    open_row(out, spills);
    const auto spill = [&] {
      if (!spills) return;
      const size_t held = out.size();
      flush();
      if (out.size() < held) {
        spilled_ += held - row_at_;
        row_at_ = out.size();
      }
    };
    for (size_t k = 0; k < cells; ++k) {
      if (k > 0) out.append(", ");
      write(out, k, spill);
    }
    close_row(out);
  }
  // Appends the closing lines; nothing when no row came since the last
  // finish(). The next add() starts a new text.
  void finish(std::string& out);
  // Rows added since the last finish().
  size_t rows() const { return rows_; }

 private:
  // `alone`: the row starts a statement of its own.
  void open_row(std::string& out, bool alone = false);
  void close_row(std::string& out);

  DbType engine_;
  std::string table_, head_;
  bool identity_insert_;
  size_t packet_bytes_, batch_bytes_;
  size_t rows_ = 0;
  // The open statement: its rows and bytes so far.
  size_t statement_rows_ = 0, statement_bytes_ = 0;
  // Where the current row's text (its separator first) began in `out`.
  size_t row_at_ = 0;
  // The bytes of the current row already handed out of `out`.
  size_t spilled_ = 0;
};
// The SELECT of the record's insert_columns from the table under the alias
// src, with an optional filter, order keys and paging (no semicolon). On the
// MySQL family a non-empty `database` qualifies the table, so the statement
// reads the same table whatever database a pooled session was moved to.
// With `own_rows_only` a PostgreSQL table is read with ONLY: not the rows
// of its partitions and inheriting tables, which a dump writes with their
// own tables. With `all_versions` a MariaDB system-versioned table is read
// FOR SYSTEM_TIME ALL: its history rows too. With `raw_bytes` the
// record's byte_columns are read as they are, for a reader of the binary
// format (pg_binary_rows).
std::string dump_select_sql(DbType engine, std::string_view table, const TableDdl& ddl,
                            const std::optional<std::string>& filter,
                            const std::vector<OrderKey>& keys, std::optional<uint64_t> limit,
                            uint64_t offset, std::string_view database = {},
                            bool own_rows_only = false, bool all_versions = false,
                            bool raw_bytes = false);

// Each statement followed by ";\n".
std::string join_statements_sql(const std::vector<std::string>& statements);
// "DROP TRIGGER IF EXISTS <name>;\n<definition>;\n" per pair, the name
// quoted for the profile's engine.
std::string drop_and_create_triggers_sql(
    const std::vector<std::pair<std::string, std::string>>& triggers,
    const records::Connection& conn);
// Removes the `schema`. qualifier that directly follows nextval(, lastval(
// and setval( (function names in any letter case, the qualifier exactly).
std::string strip_schema_in_sequence_calls(std::string_view text, std::string_view schema);
// The DDL view of one table: create, post-data without its lines that
// begin "SELECT setval(", then the foreign keys.
std::string strip_setval_lines(const TableDdl& ddl);

// One table's part of an assembled script.
struct DumpTableItem {
  std::string name;
  TableDdl ddl;
  std::string data_sql;
  std::string title_suffix;
};

// PostgreSQL: "DROP TABLE IF EXISTS" of every name in one statement and an
// empty line, "" for none. Over an existing database it drops parents with
// their children, and tables with the keys that point at them, when all
// are named, without CASCADE; anything else that depends on them stops it.
std::string pg_drop_tables_sql(const std::vector<std::string>& names);

// The pieces of a script in file order, for writers that stream it:
// the engine prologue (which fixes the loading session's settings), a
// table's "-- Table:" line with its DROP and CREATE, the statements after
// its rows, then the foreign keys, the extra text, the triggers and the
// epilogue that restores the session.
std::string script_prologue(DbType engine);
std::string script_epilogue(DbType engine);
std::string table_section_head(std::string_view name, std::string_view note, const TableDdl& ddl);
std::string table_section_tail(DbType engine, const TableDdl& ddl);
std::string script_tail(DbType engine, std::string_view foreign_keys, std::string_view extra,
                        std::string_view triggers);

// The whole script: header, engine prologue, one section per table, the
// foreign keys, the extra text, the triggers and the engine epilogue. The
// MySQL family's prologue also fixes the character set (utf8mb4), the
// sql_mode (NO_AUTO_VALUE_ON_ZERO) and the time zone (UTC) that its
// epilogue restores; PostgreSQL's fixes the encoding and plain strings;
// SQLite's turns foreign keys off and opens the transaction its epilogue
// commits.
std::string assemble_tables_sql(DbType engine, std::string_view header,
                                const std::vector<DumpTableItem>& items, std::string_view extra);

}  // namespace quorsql::dump_text
