// An SQLite database connection and its prepared statements, each owning
// one handle. Every failure throws quorsql::Error whose text begins
// "error returned from database: (code: N) ".
//
// A Database and its statements are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/error.hpp"

namespace quorsql::engines::sqlite {

struct DbCloser {
  void operator()(sqlite3* h) const noexcept { sqlite3_close_v2(h); }
};
struct StmtCloser {
  void operator()(sqlite3_stmt* h) const noexcept { sqlite3_finalize(h); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtCloser>;

enum class OpenMode {
  read_write,         // the file must exist
  read_write_create,  // the file is created when missing
  read_only,          // the file must exist; nothing is written
};

// Values bound to a statement's placeholders in order; none binds NULL.
using TextParams = std::vector<std::optional<std::string>>;

class Statement;

class Database {
 public:
  // Opens the file named by `target`: a plain path, or "sqlite://path" /
  // "sqlite:path" with driver options after "?" (mode=ro|rw|rwc|memory,
  // cache=shared|private, vfs=name; any other option is refused).
  // Foreign-key enforcement is switched on, and a statement waits up to
  // five seconds for another connection's lock.
  static std::unique_ptr<Database> open(std::string_view target,
                                        OpenMode mode = OpenMode::read_write);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs SQL text of one or more statements without reading rows.
  void execute(std::string_view sql);
  // The same for text that ends with a NUL already, which is then not
  // copied first (a restore runs a million statements so).
  void execute(const char* sql);
  Statement prepare(std::string_view sql);
  // The same for a statement kept and run many times (SQLite then keeps it
  // out of its lookaside memory).
  Statement prepare_reused(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE that finished.
  int64_t changes() { return sqlite3_changes64(handle_.get()); }
  // Rows changed by every INSERT, UPDATE and DELETE since the database was
  // opened: compare two readings to learn whether a text wrote at all.
  int64_t total_changes() { return sqlite3_total_changes64(handle_.get()); }
  // Stops the statement now running on this database, if any, with
  // SQLITE_INTERRUPT. Safe from any thread while the Database lives; a call
  // that comes before a statement starts stepping is forgotten (see
  // StopGuard in sqlite_interrupt.hpp for a stop that lasts).
  void interrupt() noexcept { sqlite3_interrupt(handle_.get()); }
  // How long a statement waits for another connection's lock before it
  // fails with SQLITE_BUSY.
  void set_busy_timeout(int ms) { sqlite3_busy_timeout(handle_.get(), ms); }
  // The first column of the first row as text; none for no row or NULL.
  std::optional<std::string> query_value(std::string_view sql);
  // True when the database still answers a trivial statement.
  bool ping();
  // Whether a transaction is open, as SQLite itself says (it rolls one back
  // by itself on a full disk, an I/O error or a lock it cannot get).
  bool in_transaction() { return sqlite3_get_autocommit(handle_.get()) == 0; }
  sqlite3* raw() { return handle_.get(); }

 private:
  explicit Database(DbHandle h) : handle_(std::move(h)) {}
  DbHandle handle_;
};

// A prepared statement stepped row by row; the cell accessors read the
// current row. Not copyable.
class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds placeholder `i` (from 1); the statement keeps its own copy of
  // the value. Throws Error for an index the statement lacks.
  void bind_text(int i, std::string_view value);
  // The same without the copy, for rows written in bulk. REQUIRES: `value`
  // stays alive and unchanged until the statement is reset or bound again.
  void bind_text_unowned(int i, std::string_view value);
  void bind_blob(int i, std::string_view bytes);
  void bind_int64(int i, int64_t value);
  void bind_double(int i, double value);
  void bind_null(int i);
  // Binds `values` to placeholders 1..n in order.
  void bind_texts(const TextParams& values);
  // Back to before the first step, bindings kept, so the statement can run
  // again. Never fails: the last step already reported its error.
  void reset() noexcept { sqlite3_reset(handle_.get()); }
  // Every placeholder back to NULL.
  void clear_bindings() noexcept { sqlite3_clear_bindings(handle_.get()); }

  // Advances to the next row: true when there is one, false at the end.
  bool step();
  int column_count() const { return sqlite3_column_count(handle_.get()); }
  std::string column_name(int i) const;
  // Where result column `i` comes from: its database ("main" or an
  // attached one), table and column; empty texts for an expression.
  std::string column_database(int i) const;
  std::string column_table(int i) const;
  std::string column_origin(int i) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int storage_class(int i) const { return sqlite3_column_type(handle_.get(), i); }
  int64_t int64(int i) const { return sqlite3_column_int64(handle_.get(), i); }
  double real(int i) const { return sqlite3_column_double(handle_.get(), i); }
  std::string_view text(int i) const;
  std::string_view blob(int i) const;
  // The declared type of the column the result column reads; nullptr for
  // an expression.
  const char* declared_type(int i) const { return sqlite3_column_decltype(handle_.get(), i); }

 private:
  friend class Database;
  Statement(sqlite3* db, StmtHandle h) : db_(db), handle_(std::move(h)) {}
  sqlite3* db_;
  StmtHandle handle_;
};

// The handle's last failure: ErrorKind::sqlite with the extended result
// code as code(); the text "error returned from database: (code: N) ...".
Error driver_error(sqlite3* db);
// The text of driver_error(db).
std::string error_text(sqlite3* db);

}  // namespace quorsql::engines::sqlite
