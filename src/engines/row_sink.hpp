// Where the engines' row streams hand their rows: the column names and type
// names once, then each row cell by cell. The engines call it from the
// thread that runs the statement (or, where the sink allows it, from one
// thread of the engine's while that thread waits); an implementation is
// used by one thread at a time and need not lock.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorsql::engines {

// How a display text shows a value of a column that holds bytes (binary
// strings, BLOB, GEOMETRY, bytea): its bytes when they happen to be UTF-8,
// or always "<binary {n} bytes>", so that one column never shows both ways;
// or, for files that must carry every byte, always "0x" and two lower-case
// hex digits per byte.
enum class BytesText { text_when_utf8, size_only, hex };

// "<binary {n} bytes>", written by hand: a page of byte columns asks for it
// on every row.
inline std::string bytes_size_text(size_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  std::string out;
  out.reserve(sizeof "<binary  bytes>" + sizeof digits);
  out += "<binary ";
  out.append(digits, end);
  out += " bytes>";
  return out;
}

// What a statement answered, as its engine said: a result set, whose rows
// (none, maybe) went to the sink, or no result set and the rows it affected.
struct StatementAnswer {
  bool result_set = false;
  uint64_t affected = 0;
};

// Where a result column's values come from, as the server says: the table
// in its schema (PostgreSQL, SQLite's "main") or database (MySQL family),
// and the table's column.
struct ColumnOrigin {
  std::string schema;
  std::string table;
  std::string column;
  bool operator==(const ColumnOrigin&) const = default;
};

class RowSink {
 public:
  virtual ~RowSink() = default;

  // The column names and type names; ignored once set.
  virtual void set_columns(std::vector<std::string> names, std::vector<std::string> types) = 0;
  virtual bool has_columns() const = 0;
  // Per column its origin, or none for a column the server ties to no
  // table. Called only where the engine tells (never: unknown).
  virtual void set_column_origins(std::vector<std::optional<ColumnOrigin>>) {}
  // Whether set_column_origins is worth an engine's extra catalog read.
  virtual bool wants_column_origins() const { return false; }
  // One row: begin_row, cell per column (none for SQL NULL), end_row.
  virtual void begin_row() = 0;
  virtual void cell(std::optional<std::string_view> text) = 0;
  // A cell whose text is a number's: only digits, signs, a point and an
  // exponent's 'e', so that no form of it needs an escape. A sink that
  // quotes its cells may skip looking for one.
  virtual void plain_cell(std::string_view text) { cell(text); }
  // A value of a byte column shown by its size of `n` bytes. A sink that
  // tells such cells apart from text that reads the same overrides it.
  virtual void bytes_cell(size_t n) { cell(bytes_size_text(n)); }
  // A value of a byte column shown as its text, its bytes being valid
  // UTF-8 (BytesText::text_when_utf8 only). A sink that must still know
  // the cell holds bytes overrides it.
  virtual void bytes_text_cell(std::string_view text) { cell(text); }
  virtual void end_row() = 0;
  // Rows taken so far.
  virtual uint64_t rows_total() const = 0;
  // Whether an engine may hand the rows (begin_row to end_row) from a
  // thread of its own, one call at a time and every one of them before its
  // stream returns, so that reading the server and taking the rows overlap.
  virtual bool takes_rows_on_any_thread() const { return false; }
  // How the cells of byte columns reach cell().
  virtual BytesText bytes_text() const { return BytesText::text_when_utf8; }
};

}  // namespace quorsql::engines
