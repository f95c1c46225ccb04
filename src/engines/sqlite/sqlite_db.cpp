/*
 * Opens SQLite connections, then compiles, binds and steps statements on them, turning driver
 * failures into thrown Errors. Opening splits the target into path, flags and VFS name, and sets
 * the connection up before handing it out. A Statement owns its compiled handle but only borrows
 * the connection, from which it reads error details, so the Database must outlive its use. Values
 * are bound before the first step or after a reset, and cells are read after a step that returned
 * true.
 */
#include "engines/sqlite/sqlite_db.hpp"

#include <fmt/core.h>

#include "core/error.hpp"
#include "engines/sqlite/sqlite_target.hpp"

namespace quorsql::engines::sqlite {
namespace {

// Reads the connection's last error, so it must run before any other call on the same connection
// replaces it.
[[noreturn]] void fail(sqlite3* db) { throw driver_error(db); }

struct Target {
  std::string path;
  int flags = 0;
  std::string vfs;
};

// Starts from the caller's mode, then lets the query entries adjust it. For
// "sqlite:a.db?mode=ro&cache=shared" the path is "a.db" and the flags end as READONLY |
// SHAREDCACHE.
Target parse_target(std::string_view t, OpenMode mode) {
  Target out;
  switch (mode) {
    case OpenMode::read_write:
      out.flags = SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::read_write_create:
      out.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::read_only:
      out.flags = SQLITE_OPEN_READONLY;
      break;
  }
  auto [path, query] = split_target(t);
  out.path = std::string(path);
  // Cache flags are gathered apart because each mode entry assigns out.flags outright; otherwise
  // "cache=shared&mode=ro" would lose its cache flag.
  int extra = 0;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view kv = query.substr(0, amp);
    // Without a further '&' the rest becomes empty, which ends the loop after this entry.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // A mode entry replaces the mode passed by the caller, and the last one wins:
    // "mode=ro&mode=rw" opens for reading and writing.
    if (kv == "mode=ro") {
      out.flags = SQLITE_OPEN_READONLY;
    } else if (kv == "mode=rw") {
      out.flags = SQLITE_OPEN_READWRITE;
    } else if (kv == "mode=rwc") {
      out.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else if (kv == "mode=memory") {
      out.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY;
    } else if (kv == "cache=shared") {
      extra |= SQLITE_OPEN_SHAREDCACHE;
    } else if (kv == "cache=private") {
      extra |= SQLITE_OPEN_PRIVATECACHE;
    } else if (kv.starts_with("vfs=") && kv.size() > 4) {
      // A bare "vfs=" fails the size test and is refused below as unknown.
      out.vfs = std::string(kv.substr(4));
    } else if (!kv.empty()) {
      // Empty entries, as in "mode=ro&&cache=shared", are skipped; anything else unrecognised
      // stops the open before SQLite is called.
      throw Error::format("error returned from database: unknown SQLite option `{}`", kv);
    }
  }
  out.flags |= extra;
  return out;
}

}  // namespace

namespace {

// Code 1 with "no such table: t" gives "error returned from database: (code: 1) no such table: t".
Error error_with(int code, const char* message) {
  return Error(ErrorKind::sqlite,
               fmt::format("error returned from database: (code: {}) {}", code, message), code);
}

}  // namespace

Error driver_error(sqlite3* db) {
  return error_with(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

std::string error_text(sqlite3* db) { return driver_error(db).text(); }

std::unique_ptr<Database> Database::open(std::string_view target, OpenMode mode) {
  Target t = parse_target(target, mode);
  sqlite3* raw = nullptr;
  // No URI parsing: the path is a file name, whatever characters it holds.
  int rc = sqlite3_open_v2(t.path.c_str(), &raw, t.flags | SQLITE_OPEN_NOMUTEX,
                           t.vfs.empty() ? nullptr : t.vfs.c_str());
  // Owned before rc is checked: SQLite usually returns a handle even when opening fails, and it
  // must still be closed.
  DbHandle h(raw);
  if (rc != SQLITE_OK) {
    // A null handle means SQLite could not allocate the connection, so there is nothing to ask for
    // a message.
    if (!h) throw Error("error returned from database: out of memory");
    fail(h.get());
  }
  sqlite3_extended_result_codes(h.get(), 1);
  // Another session of the program (a grid saving, a running script) may hold
  // the file's lock for a moment; wait for it rather than fail at once.
  sqlite3_busy_timeout(h.get(), 5000);
  std::unique_ptr<Database> db(new Database(std::move(h)));
  // SQLite keeps this setting per connection, so it is made on every open. If it throws, db closes
  // the connection on the way out.
  db->execute("PRAGMA foreign_keys = ON");
  return db;
}

// A string_view need not end with a NUL, which sqlite3_exec requires, hence the copy.
void Database::execute(std::string_view sql) { execute(std::string(sql).c_str()); }

void Database::execute(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(handle_.get(), sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The Error is built before err is freed, since its text is formatted from that buffer. When
    // SQLite left no message, the connection's own is used.
    Error e = error_with(sqlite3_extended_errcode(handle_.get()),
                         err ? err : sqlite3_errmsg(handle_.get()));
    sqlite3_free(err);
    throw e;
  }
}

namespace {

// Compiles only the first statement of the text, as no tail pointer is asked for. Blank or
// comment-only text succeeds with a null handle, which Statement::step treats as having no rows.
StmtHandle prepare_with(sqlite3* db, std::string_view sql, unsigned flags) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &raw, nullptr) !=
      SQLITE_OK) {
    fail(db);
  }
  return StmtHandle(raw);
}

}  // namespace

Statement Database::prepare(std::string_view sql) {
  return Statement(handle_.get(), prepare_with(handle_.get(), sql, 0));
}

Statement Database::prepare_reused(std::string_view sql) {
  return Statement(handle_.get(), prepare_with(handle_.get(), sql, SQLITE_PREPARE_PERSISTENT));
}

std::optional<std::string> Database::query_value(std::string_view sql) {
  Statement st = prepare(sql);
  // The step must come first, because the storage class is only defined on a row.
  if (!st.step() || st.column_count() == 0 || st.storage_class(0) == SQLITE_NULL)
    return std::nullopt;
  // Copied because the view points into memory that goes when st is finalized on return.
  return std::string(st.text(0));
}

bool Database::ping() {
  try {
    return query_value("SELECT 1").has_value();
  } catch (const Error&) {
    return false;
  }
}

void Statement::bind_text(int i, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller may free them at
  // once.
  if (sqlite3_bind_text(handle_.get(), i, value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_);
}

void Statement::bind_text_unowned(int i, std::string_view value) {
  // SQLITE_STATIC makes SQLite keep the pointer itself, so the buffer is still read during later
  // steps.
  if (sqlite3_bind_text(handle_.get(), i, value.data(), static_cast<int>(value.size()),
                        SQLITE_STATIC) != SQLITE_OK)
    fail(db_);
}

void Statement::bind_blob(int i, std::string_view bytes) {
  if (sqlite3_bind_blob(handle_.get(), i, bytes.data(), static_cast<int>(bytes.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_);
}

void Statement::bind_int64(int i, int64_t value) {
  if (sqlite3_bind_int64(handle_.get(), i, value) != SQLITE_OK) fail(db_);
}

void Statement::bind_double(int i, double value) {
  if (sqlite3_bind_double(handle_.get(), i, value) != SQLITE_OK) fail(db_);
}

void Statement::bind_null(int i) {
  if (sqlite3_bind_null(handle_.get(), i) != SQLITE_OK) fail(db_);
}

void Statement::bind_texts(const TextParams& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    // Placeholders count from 1, so values[0] goes to placeholder 1.
    const int at = static_cast<int>(i + 1);
    if (values[i])
      bind_text(at, *values[i]);
    else
      bind_null(at);
  }
}

bool Statement::step() {
  // A null handle comes from text without a statement; it ends at once.
  if (!handle_) return false;
  int rc = sqlite3_step(handle_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_);
}

std::string Statement::column_database(int i) const {
  // SQLite returns null for an expression, which becomes an empty text; the table and origin
  // lookups do the same.
  const char* n = sqlite3_column_database_name(handle_.get(), i);
  return n ? n : "";
}

std::string Statement::column_table(int i) const {
  const char* n = sqlite3_column_table_name(handle_.get(), i);
  return n ? n : "";
}

std::string Statement::column_origin(int i) const {
  const char* n = sqlite3_column_origin_name(handle_.get(), i);
  return n ? n : "";
}

std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(handle_.get(), i);
  return n ? n : "";
}

std::string_view Statement::text(int i) const {
  // The text is fetched before its length, since fetching may convert the cell and the byte count
  // must describe the converted form. The view lasts until the next step, reset, finalize or
  // conversion of the cell.
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(handle_.get(), i));
  return p ? std::string_view(p, sqlite3_column_bytes(handle_.get(), i)) : std::string_view();
}

std::string_view Statement::blob(int i) const {
  // SQLite gives a null pointer for a zero-length blob as well as for NULL; both become an empty
  // view, so callers tell them apart by storage_class.
  auto p = static_cast<const char*>(sqlite3_column_blob(handle_.get(), i));
  return p ? std::string_view(p, sqlite3_column_bytes(handle_.get(), i)) : std::string_view();
}

}  // namespace quorsql::engines::sqlite
