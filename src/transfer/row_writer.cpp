#include "transfer/row_writer.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "catalog/table_engine.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/postgres/pg_copy.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_bind.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/zero_dates.hpp"

namespace quorsql::transfer {

using records::DbType;

namespace {

constexpr size_t kMaxMessages = 3;
constexpr size_t kMaxFailures = 20;

void add_message(WriteTally& t, std::string message) {
  if (t.messages.size() < kMaxMessages &&
      std::find(t.messages.begin(), t.messages.end(), message) == t.messages.end())
    t.messages.push_back(std::move(message));
}

// The rows as lines of COPY's text format.
void append_copy_rows(std::string& out, const std::vector<TransferRow>& rows) {
  for (const auto& r : rows) {
    for (size_t i = 0; i < r.size(); ++i) {
      if (i != 0) out += '\t';
      append_copy_cell(out, r[i]);
    }
    out += '\n';
  }
}

std::optional<std::string> bound_text(const TransferCell& c) {
  if (c.kind == TransferCell::Kind::null) return std::nullopt;
  return c.data;
}

}  // namespace

void append_copy_cell(std::string& out, const TransferCell& cell) {
  switch (cell.kind) {
    case TransferCell::Kind::null:
      out += "\\N";
      return;
    case TransferCell::Kind::bytes:
      // bytea's hex input, its backslash escaped for COPY.
      out += "\\\\x";
      core::append_hex_encode(out, cell.data);
      return;
    case TransferCell::Kind::text:
      break;
  }
  engines::postgres::append_copy_text(out, cell.data);
}

size_t transfer_chunk_rows(DbType destination, const records::TransferOptions& options,
                           size_t column_count) {
  if (!options.use_extended_insert) return 1;
  const size_t b = std::max<size_t>(1, options.batch_size);
  const size_t c = std::max<size_t>(1, column_count);
  switch (destination) {
    case DbType::mssql:
      return std::min<size_t>(b, 200);
    case DbType::sqlite:
      return std::max<size_t>(1, std::min(b, c <= 900 ? 900 / c : 1));
    default:
      return std::max<size_t>(1, std::min(b, c <= 65535 ? 65535 / c : 0));
  }
}

bool refuses_row_values(const Error& e) {
  const std::string_view state = e.sqlstate();
  const bool data_or_constraint = state.starts_with("22") || state.starts_with("23");
  switch (e.kind()) {
    case ErrorKind::mysql:
      // Incorrect value, wrong value for the field, no default: HY000.
      return data_or_constraint || e.code() == 1366 || e.code() == 1367 || e.code() == 1411 ||
             e.code() == 1364;
    case ErrorKind::postgres:
      return data_or_constraint;
    case ErrorKind::sqlite:
      // SQLITE_CONSTRAINT and SQLITE_MISMATCH, with their extended codes.
      return (e.code() & 0xff) == 19 || (e.code() & 0xff) == 20;
    default:
      return false;
  }
}

std::optional<std::string> failed_rows_error(const WriteTally& t) {
  if (t.failed == 0) return std::nullopt;
  std::string text = fmt::format("{} of {} rows were not copied: the destination refused them",
                                 t.failed, t.failed + t.sent);
  if (!t.failures.empty()) text += " (first: " + t.failures.front() + ")";
  return text;
}

std::vector<std::string> write_tally_warnings(const WriteTally& t) {
  std::vector<std::string> out;
  for (const auto& f : t.failures) out.push_back(f);
  if (t.failed > t.failures.size())
    out.push_back(fmt::format("{} more rows were refused", t.failed - t.failures.size()));
  if (t.skipped > 0)
    out.push_back(
        fmt::format("{} of {} rows were not stored by the destination (skipped as "
                    "duplicates or invalid)",
                    t.skipped, t.sent));
  if (t.warnings > 0) {
    std::string text = fmt::format("{} warnings while writing rows", t.warnings);
    if (!t.messages.empty()) text += ": " + core::join(t.messages, "; ");
    out.push_back(std::move(text));
  }
  return out;
}

class TargetRowWriter::Way {
 public:
  virtual ~Way() = default;
  virtual void encode(RowChunk&) const {}
  virtual void write(std::vector<TransferRow>& rows) = 0;
  virtual void flush() {}
  // Every chunk `next` hands on, then flush().
  virtual void write_all(const NextChunk& next) {
    while (RowChunk* c = next()) write(c->rows);
    flush();
  }
  virtual void finish() { flush(); }
  WriteTally tally;
};

namespace {

struct Common {
  std::string table;
  std::vector<records::ColumnInfo> columns;
  std::vector<std::string> types;
  bool transaction = false;  // SQL Server's client opens its own
  bool extended = true;
};

// Runs `send` inside a savepoint of the job's transaction, so that a
// refused statement undoes itself alone; outside a transaction a refused
// statement undoes itself already. Whether one is open is the engine's word.
template <typename F>
void undone_alone(connections::Session& session, F&& send) {
  if (session.in_transaction())
    session.savepoint(send);
  else
    send();
}

std::string cell_text(const TransferCell& c) {
  switch (c.kind) {
    case TransferCell::Kind::null:
      return "NULL";
    case TransferCell::Kind::bytes:
      return "0x" + core::hex_encode(c.data);
    case TransferCell::Kind::text:
      break;
  }
  return c.data;
}

// Counts rows as they are handed to the writer, to name a refused one by
// its place in the source (from 1) and by its key.
class RowFailures {
 public:
  // Called once per chunk, before its rows are sent; answers the place of
  // its first row.
  uint64_t next_chunk(size_t rows) {
    const uint64_t first = seen_ + 1;
    seen_ += rows;
    return first;
  }
  static void refused_row(const Common& c, WriteTally& t, uint64_t number, const TransferRow& row,
                          const std::string& error) {
    ++t.failed;
    if (t.failures.size() >= kMaxFailures) return;
    std::vector<std::string> key;
    for (size_t k = 0; k < c.columns.size() && k < row.size(); ++k)
      if (c.columns[k].primary_key) key.push_back(c.columns[k].name + " = " + cell_text(row[k]));
    std::string name = fmt::format("row {}", number);
    if (!key.empty()) name += " (" + core::join(key, ", ") + ")";
    t.failures.push_back(name + ": " + error);
  }

 private:
  uint64_t seen_ = 0;
};

// Sends each row of a refused chunk alone, the first being row `first` of
// the source; a row the destination refuses for its values is counted and
// named, any other failure ends the write. `send` (row) must leave nothing
// of a refused row behind.
template <typename Send>
void each_row(const Common& c, WriteTally& tally, const TransferRow* rows, size_t n, uint64_t first,
              Send&& send) {
  for (size_t i = 0; i < n; ++i) try {
      send(&rows[i]);
    } catch (const Error& row_error) {
      if (!refuses_row_values(row_error)) throw;
      RowFailures::refused_row(c, tally, first + i, rows[i], row_error.what());
    }
}

// Sends the chunk; when the destination refuses a row's values, sends each
// row alone and counts the refused ones. `send` (rows, count) must leave
// nothing of a refused statement behind.
template <typename Send>
void send_or_each_row(const Common& c, const std::vector<TransferRow>& rows, RowFailures& failures,
                      WriteTally& tally, Send&& send) {
  const uint64_t first = failures.next_chunk(rows.size());
  try {
    send(rows.data(), rows.size());
  } catch (const Error& e) {
    if (!refuses_row_values(e)) throw;
    each_row(c, tally, rows.data(), rows.size(), first,
             [&](const TransferRow* row) { send(row, 1); });
  }
}

// Multi-row INSERTs with their values, through the destination's session.
// Where a call of the session carries a bounded number of bytes (a request
// of the HTTP tunnel) the chunks wait until the next one would not fit, so
// that one call carries several; otherwise each goes when it comes. A call
// stops at a refused INSERT: that chunk goes again row by row, then the
// chunks after it.
class MysqlWay final : public TargetRowWriter::Way {
 public:
  MysqlWay(connections::Session& session, Common c, bool rolls_back)
      : c_(std::move(c)),
        session_(session),
        call_bytes_(session_.mysql_statement(
            [](connections::MysqlSession& mysql) { return mysql.request_bytes(); })) {
    // A key of 0 is the source's, which rows of other tables point at.
    session_.mysql_statement([](connections::MysqlSession& mysql) { mysql.hold_keys_as_given(); });
    // Where a refused INSERT keeps its first rows, the table's row count
    // tells how many: counted once here, then kept up with every write.
    if (!rolls_back) stored_ = table_rows();
  }
  void write(std::vector<TransferRow>& rows) override {
    if (rows.empty()) return;
    const uint64_t first = failures_.next_chunk(rows.size());
    connections::MysqlStatement statement = insert(rows.data(), rows.size());
    uint64_t bytes = statement.sql.size();
    for (const auto& p : statement.params) bytes += p ? p->size() + 2 : 4;
    if (held_count_ > 0 &&
        (!call_bytes_ || held_bytes_ + bytes > *call_bytes_ || held_count_ >= kHeldChunks))
      send_held();
    if (held_count_ == held_.size()) held_.emplace_back();
    Held& h = held_[held_count_++];
    // The caller fills the storage of a chunk that went before.
    h.rows.swap(rows);
    h.first_row = first;
    statements_.push_back(std::move(statement));
    held_bytes_ += bytes;
    if (!call_bytes_) send_held();
  }
  void flush() override { send_held(); }
  void finish() override {
    send_held();
    session_.mysql_statement([](connections::MysqlSession& mysql) { mysql.put_back_settings(); });
  }

 private:
  // The most chunks held for one call, so that the tally (and the copy's
  // progress) moves on at least this often, however small the chunks.
  static constexpr size_t kHeldChunks = 256;

  struct Held {
    std::vector<TransferRow> rows;
    uint64_t first_row = 0;  // its first row's place in the source, from 1
  };

  connections::MysqlStatement insert(const TransferRow* rows, size_t n) {
    connections::MysqlStatement s;
    s.params.reserve(n * c_.columns.size());
    for (size_t r = 0; r < n; ++r)
      for (const auto& cell : rows[r]) s.params.push_back(bound_text(cell));
    if (n != sql_rows_) {
      sql_ = insert_rows_sql(c_.table, c_.columns, DbType::mysql, n);
      sql_rows_ = n;
    }
    s.sql = sql_;
    return s;
  }

  // The texts of the first few warnings, until the tally has its few.
  size_t messages_wanted() const { return tally.messages.size() < kMaxMessages ? kMaxMessages : 0; }

  uint64_t table_rows() {
    const auto r =
        session_.rows("SELECT COUNT(*) FROM " + engines::quote_ident(DbType::mysql, c_.table));
    const auto& rows = r.rows;
    return rows.empty() || rows[0].empty() || !rows[0][0]
               ? 0
               : core::parse_integer<uint64_t>(*rows[0][0]).value_or(0);
  }

  // How many of a refused statement's first rows the table kept (none
  // where the statement was undone), counted as sent.
  size_t kept_of_refused(size_t rows) {
    if (!stored_) return 0;
    const uint64_t now = table_rows();
    const uint64_t kept = std::min<uint64_t>(now > *stored_ ? now - *stored_ : 0, rows);
    stored_ = now;
    tally.sent += kept;
    return static_cast<size_t>(kept);
  }

  void count(size_t rows, const connections::MysqlWrite& w) {
    if (stored_) *stored_ += w.affected;
    tally.sent += rows;
    if (w.affected < rows) tally.skipped += rows - w.affected;
    tally.warnings += w.warnings;
    for (const auto& m : w.messages) add_message(tally, m);
  }

  // Sends the held chunks; a refused one goes again row by row. A refused
  // statement is undone and a transaction goes on. Whatever happens, no
  // chunk is held afterwards: none is ever sent twice.
  void send_held() {
    try {
      size_t from = 0;  // the chunk statements_[0] belongs to
      while (!statements_.empty()) {
        // A failed write comes back in the reply, never thrown: the catches
        // below read it as they always have.
        const connections::MysqlWriteReply reply = write_batch(statements_);
        for (size_t k = 0; k < reply.done.size(); ++k)
          count(held_[from + k].rows.size(), reply.done[k]);
        if (!reply.failure) break;
        const size_t refused = from + reply.done.size();
        if (refused >= held_count_) throw *reply.failure;
        const Held& h = held_[refused];
        const size_t kept = kept_of_refused(h.rows.size());
        if (!refuses_row_values(*reply.failure)) throw *reply.failure;
        each_row(c_, tally, h.rows.data() + kept, h.rows.size() - kept, h.first_row + kept,
                 [&](const TransferRow* row) {
                   const connections::MysqlWriteReply one = write_batch({insert(row, 1)});
                   if (one.failure) throw *one.failure;
                   count(1, one.done.at(0));
                 });
        statements_.erase(statements_.begin(),
                          statements_.begin() + static_cast<std::ptrdiff_t>(refused + 1 - from));
        from = refused + 1;
      }
    } catch (...) {
      drop_held();
      throw;
    }
    drop_held();
  }

  connections::MysqlWriteReply write_batch(const std::vector<connections::MysqlStatement>& s) {
    return session_.mysql_statement(
        [&](connections::MysqlSession& mysql) { return mysql.write_batch(s, messages_wanted()); });
  }

  void drop_held() {
    held_count_ = 0;
    held_bytes_ = 0;
    statements_.clear();
  }

  Common c_;
  connections::Session& session_;
  std::optional<uint64_t> call_bytes_;
  std::optional<uint64_t> stored_;  // the table's rows, where a refused INSERT keeps some
  RowFailures failures_;
  std::vector<Held> held_;
  size_t held_count_ = 0;
  uint64_t held_bytes_ = 0;
  std::vector<connections::MysqlStatement> statements_;  // one per held chunk
  std::string sql_;
  size_t sql_rows_ = 0;
};

// Extended inserts travel as COPY: the same rows without the server
// parsing a VALUES list each time. One COPY carries the chunks that come
// while it is open, up to kGroupBytes of them held (the server never waits
// for a statement between two chunks), inside a savepoint of the job's
// transaction; the chunks are kept until it ends, so that when the COPY
// is refused for a row's values each chunk goes again on its own, and each
// row of a refused chunk on its own: the rows that arrive and the errors
// are those of one COPY per chunk. Where the server rolled the group back
// for its own reasons (a deadlock) or the connection is gone, the write
// ends there: the work is not tried again behind the user's back.
//
// Where every column's type has a binary form (pg_copy.hpp; bytea too, for
// the cells that arrive as bytes) the chunks are made in COPY's binary
// form, which spares the server reading each value's text, most of its
// work; from the first value in another spelling, that chunk and the ones
// after it are made as text. One COPY carries chunks of one form.
class PgWay final : public TargetRowWriter::Way {
 public:
  PgWay(connections::Session& session, Common c) : c_(std::move(c)), session_(session) {
    for (const auto& t : c_.types) casts_.push_back(pg_insert_cast(t));
    copy_sql_ = "COPY " + engines::quote_ident(DbType::postgres, c_.table) + " (" +
                quoted_column_list(c_.columns, DbType::postgres) + ") FROM STDIN";
    if (c_.extended) binary_fields();
  }
  void encode(RowChunk& chunk) const override {
    chunk.is_encoded = false;
    chunk.binary = false;
    if (!c_.extended) return;
    std::string& out = chunk.encoded;
    out.clear();
    try {
      if (binary_ok_.load(std::memory_order_relaxed)) {
        if (append_binary_rows(out, chunk.rows)) {
          chunk.is_encoded = chunk.binary = true;
          return;
        }
        binary_ok_.store(false, std::memory_order_relaxed);
        out.clear();
      }
      append_copy_rows(out, chunk.rows);
    } catch (const Error&) {
      // A value COPY cannot hold: the writer meets it again and fails there.
      out.clear();
      return;
    }
    chunk.is_encoded = true;
  }
  void write(std::vector<TransferRow>& rows) override {
    std::vector<TransferRow>* given = &rows;
    RowChunk one;
    one.rows.swap(rows);
    write_all([&]() -> RowChunk* {
      if (!given) return nullptr;
      given = nullptr;
      return &one;
    });
    rows.swap(one.rows);
  }
  void write_all(const NextChunk& next) override {
    if (!c_.extended) {
      while (RowChunk* c = next()) {
        if (c->rows.empty()) continue;
        send_or_each_row(c->rows, failures_.next_chunk(c->rows.size()));
      }
      return;
    }
    RowChunk* first = next();
    while (first) first = write_group(first, next);
  }

 private:
  // The chunks one COPY holds, counted as their text twice (the cells hold
  // as much again) and their cells.
  static constexpr size_t kGroupBytes = 16 << 20;

  struct Held {
    std::vector<TransferRow> rows;
    std::string text;  // COPY's data, binary rows without header when `binary`
    bool binary = false;
    uint64_t first_row = 0;  // its first row's place in the source, from 1
  };

  // A column's binary field: bytes or one of COPY's typed fields.
  struct Field {
    bool bytea = false;
    engines::postgres::BinaryField kind = engines::postgres::BinaryField::text;
  };

  // The destination columns' own types, read from the catalog so that a
  // domain or a type of another schema never passes for a built-in one.
  void binary_fields() {
    const auto types = session_.rows(
        "SELECT a.attname, CASE WHEN t.typnamespace = 'pg_catalog'::regnamespace THEN "
        "pg_catalog.format_type(a.atttypid, -1) ELSE '' END FROM pg_catalog.pg_attribute a "
        "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid WHERE a.attrelid = $1::regclass AND "
        "a.attnum > 0 AND NOT a.attisdropped",
        {engines::quote_ident(DbType::postgres, c_.table)});
    std::vector<Field> fields;
    for (const auto& column : c_.columns) {
      std::string type;
      for (const auto& r : types.rows)
        if (r.size() >= 2 && r[0] && *r[0] == column.name && r[1]) type = *r[1];
      if (type == "bytea") {
        fields.push_back({true});
      } else if (const auto f = engines::postgres::binary_field_for(type)) {
        fields.push_back({false, *f});
      } else {
        return;
      }
    }
    fields_ = std::move(fields);
    binary_ok_ = !fields_.empty();
  }

  // The rows in COPY's binary form; false, with part of them in `out`, at
  // the first value that has none: bytes for a column but bytea, text for
  // bytea, a spelling append_binary_field does not write.
  bool append_binary_rows(std::string& out, const std::vector<TransferRow>& rows) const {
    namespace pg = engines::postgres;
    for (const auto& r : rows) {
      if (r.size() != fields_.size()) return false;
      pg::append_binary_row(out, r.size());
      for (size_t i = 0; i < r.size(); ++i) {
        const TransferCell& cell = r[i];
        const Field& f = fields_[i];
        if (cell.kind == TransferCell::Kind::null) {
          pg::append_binary_null(out);
        } else if ((cell.kind == TransferCell::Kind::bytes) != f.bytea) {
          return false;
        } else if (f.bytea) {
          pg::append_binary_bytes(out, cell.data);
        } else if (!pg::append_binary_field(out, f.kind, cell.data)) {
          return false;
        }
      }
    }
    return true;
  }

  // Takes `c` into the next slot of the group; a slot of an ended group
  // keeps its storage for the caller's next chunk.
  Held& hold(RowChunk& c) {
    if (held_count_ == held_.size()) held_.emplace_back();
    Held& h = held_[held_count_];
    if (c.is_encoded) {
      h.text.swap(c.encoded);
      h.binary = c.binary;
    } else {
      h.text.clear();
      h.binary = false;
      append_copy_rows(h.text, c.rows);
    }
    h.first_row = failures_.next_chunk(c.rows.size());
    h.rows.swap(c.rows);
    ++held_count_;
    held_bytes_ += 2 * h.text.size() +
                   h.rows.size() * (sizeof(TransferRow) + c_.columns.size() * sizeof(TransferCell));
    return h;
  }

  // One COPY of `first` and the chunks after it until the group is full;
  // answers the chunk that begins the next group, null when none is left.
  RowChunk* write_group(RowChunk* first, const NextChunk& next) {
    held_count_ = 0;
    held_bytes_ = 0;
    RowChunk* after = nullptr;
    // A chunk COPY cannot hold ends the group before it: the chunks
    // before it arrive as they would have alone, then it fails.
    std::optional<Error> unsendable;
    const bool binary = first->is_encoded && first->binary;
    try {
      undone_alone(session_, [&] {
        // The COPY stays open on the connection while the chunks come.
        session_.pg_statement([&](engines::postgres::Connection& pg) {
          engines::postgres::CopyIn copy(pg, binary ? copy_sql_ + kBinary : copy_sql_,
                                         "the rows could not be sent");
          if (binary) copy.put(binary_header());
          for (RowChunk* c = first; c; c = next()) {
            if (held_bytes_ >= kGroupBytes || (c->is_encoded && c->binary) != binary) {
              after = c;
              break;
            }
            if (c->rows.empty()) continue;
            const Held* h = nullptr;
            try {
              h = &hold(*c);
            } catch (const Error& e) {
              unsendable = e;
              break;
            }
            copy.put(h->text);
          }
          if (binary) copy.put(binary_trailer());
          copy.end();
        });
      });
    } catch (const connections::TransactionEnded&) {
      throw;
    } catch (const Error& e) {
      // The server undid the group. A group refused for a row's values, or
      // for one chunk's sake, goes again chunk by chunk; not where the
      // server rolled back the work for its own reasons (a deadlock, a
      // serialization failure) or the connection is gone.
      if (!refuses_row_values(e) && (held_count_ < 2 || rolled_back_by_server(e) || !connected()))
        throw;
      group_again();
      if (unsendable) throw *unsendable;
      return after;
    }
    for (size_t k = 0; k < held_count_; ++k) tally.sent += held_[k].rows.size();
    if (unsendable) throw *unsendable;
    return after;
  }

  bool connected() {
    return session_.pg_statement([](engines::postgres::Connection& pg) { return pg.connected(); });
  }

  // The server's own word that it rolled the work back (SQLSTATE class 40).
  static bool rolled_back_by_server(const Error& e) {
    return e.kind() == ErrorKind::postgres && e.sqlstate().starts_with("40");
  }

  // The group's COPY failed and was undone whole: a group of one chunk goes
  // row by row, a longer one chunk by chunk, each chunk refused for a row's
  // values then row by row; any other failure of a chunk ends the write,
  // the chunks before it stored as they would have alone.
  void group_again() {
    for (size_t k = 0; k < held_count_; ++k) {
      const Held& h = held_[k];
      std::string error;
      if (held_count_ > 1 && attempt([&] { copy_chunk(h); }, &error)) {
        tally.sent += h.rows.size();
        continue;
      }
      for (size_t i = 0; i < h.rows.size(); ++i)
        if (!attempt([&] { send_rows(&h.rows[i], 1); }, &error))
          RowFailures::refused_row(c_, tally, h.first_row + i, h.rows[i], error);
    }
  }

  // Without extended inserts: the chunk's INSERT, then its rows alone.
  void send_or_each_row(const std::vector<TransferRow>& rows, uint64_t first) {
    if (attempt([&] { send_rows(rows.data(), rows.size()); })) return;
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string error;
      if (!attempt([&] { send_rows(&rows[i], 1); }, &error))
        RowFailures::refused_row(c_, tally, first + i, rows[i], error);
    }
  }

  // Runs `send`; false when the destination refused a row's values (the
  // refusal text in `error`), which leaves the session as it was before.
  template <typename F>
  bool attempt(F&& send, std::string* error = nullptr) {
    try {
      undone_alone(session_, send);
    } catch (const connections::TransactionEnded&) {
      throw;
    } catch (const Error& e) {
      if (!refuses_row_values(e)) throw;
      if (error) *error = e.what();
      return false;
    }
    return true;
  }

  void send_rows(const TransferRow* rows, size_t n) {
    connections::SessionParams params;
    params.reserve(n * c_.columns.size());
    for (size_t r = 0; r < n; ++r)
      for (const auto& cell : rows[r]) {
        if (cell.kind == TransferCell::Kind::bytes)
          params.push_back("\\x" + core::hex_encode(cell.data));
        else
          params.push_back(bound_text(cell));
      }
    if (n != sql_rows_) {
      sql_ = pg_insert_sql(c_.table, c_.columns, casts_, n);
      sql_rows_ = n;
    }
    session_.execute(sql_, params);
    tally.sent += n;
  }

  void copy_chunk(const Held& h) {
    const std::string header = binary_header(), trailer = binary_trailer();
    const std::string_view text = h.text;
    const std::string_view pieces[] = {header, h.text, trailer};
    session_.pg_statement([&](engines::postgres::Connection& pg) {
      if (!h.binary)
        engines::postgres::copy_from_stdin(pg, copy_sql_, {&text, 1}, "the rows could not be sent");
      else
        engines::postgres::copy_from_stdin(pg, copy_sql_ + kBinary, pieces,
                                           "the rows could not be sent");
    });
  }

  static constexpr const char* kBinary = " WITH (FORMAT binary)";
  static std::string binary_header() {
    std::string out;
    engines::postgres::append_binary_copy_header(out);
    return out;
  }
  static std::string binary_trailer() {
    std::string out;
    engines::postgres::append_binary_copy_trailer(out);
    return out;
  }

  Common c_;
  connections::Session& session_;
  // One per column where every column has a binary form, else none.
  std::vector<Field> fields_;
  // Cleared for good by the first value without a binary spelling.
  mutable std::atomic<bool> binary_ok_{false};
  RowFailures failures_;
  std::vector<std::string> casts_;
  std::string copy_sql_;
  std::vector<Held> held_;
  size_t held_count_ = 0;
  size_t held_bytes_ = 0;
  std::string sql_;
  size_t sql_rows_ = 0;
};

class SqliteWay final : public TargetRowWriter::Way {
 public:
  SqliteWay(connections::Session& session, Common c) : c_(std::move(c)), session_(session) {
    // The keys of a copied table are in its CREATE TABLE while the tables
    // they name may come later in the run; the rows are the source's own.
    session_.execute("PRAGMA foreign_keys = OFF");
    // SQLite's own reading of a number's text may miss it by a unit in the
    // last place: numbers are bound as numbers where the column takes them.
    for (size_t i = 0; i < c_.columns.size(); ++i)
      affinity_.push_back(engines::sqlite::column_affinity(
          i < c_.types.size() ? c_.types[i] : c_.columns[i].col_type));
  }
  void write(std::vector<TransferRow>& rows) override {
    if (rows.empty()) return;
    // A refused row undoes its statement only.
    send_or_each_row(c_, rows, failures_, tally,
                     [&](const TransferRow* r, size_t n) { send(r, n); });
  }

 private:
  void bind(engines::sqlite::Statement& stmt, int at, const TransferCell& cell, size_t column) {
    if (cell.kind == TransferCell::Kind::null) return stmt.bind_null(at);
    engines::sqlite::bind_for_column(
        stmt, at, cell.data,
        column < affinity_.size() ? affinity_[column] : engines::sqlite::Affinity::text);
  }

  void send(const TransferRow* rows, size_t n) {
    // Bytes go in as X'..' literals so that they stay BLOBs; every other
    // value is bound.
    std::string sql = "INSERT INTO " + engines::quote_ident(DbType::sqlite, c_.table) + " (" +
                      quoted_column_list(c_.columns, DbType::sqlite) + ") VALUES ";
    for (size_t r = 0; r < n; ++r) {
      sql += r ? ", (" : "(";
      for (size_t i = 0; i < rows[r].size(); ++i) {
        if (i) sql += ", ";
        const auto& cell = rows[r][i];
        if (cell.kind == TransferCell::Kind::bytes)
          sql += "X'" + core::hex_encode_upper(cell.data) + "'";
        else
          sql += "?";
      }
      sql += ")";
    }
    const auto stored = session_.sqlite_statement([&](engines::sqlite::Database& db) {
      auto stmt = db.prepare(sql);
      int at = 0;
      for (size_t r = 0; r < n; ++r)
        for (size_t i = 0; i < rows[r].size(); ++i)
          if (rows[r][i].kind != TransferCell::Kind::bytes) bind(stmt, ++at, rows[r][i], i);
      while (stmt.step()) {
      }
      return static_cast<uint64_t>(db.changes());
    });
    tally.sent += n;
    if (stored < n) tally.skipped += n - stored;
  }

  Common c_;
  RowFailures failures_;
  connections::Session& session_;
  std::vector<engines::sqlite::Affinity> affinity_;
};

class MssqlWay final : public TargetRowWriter::Way {
 public:
  MssqlWay(const records::Connection& dst, const std::string& db, Common c)
      : c_(std::move(c)), client_(engines::mssql::mssql_connect(dst, db)) {
    prefix_ = "INSERT INTO " + engines::quote_ident(DbType::mssql, c_.table) + " (" +
              quoted_column_list(c_.columns, DbType::mssql) + ") VALUES ";
    if (c_.transaction) run("SET XACT_ABORT ON; BEGIN TRANSACTION");
    open_ = c_.transaction;
  }
  ~MssqlWay() override {
    if (open_) try {
        run("IF @@TRANCOUNT > 0 ROLLBACK");
      } catch (const std::exception&) {
        // The client closes with this object, which ends the transaction.
      }
  }
  void write(std::vector<TransferRow>& rows) override {
    if (rows.empty()) return;
    std::string batch;
    for (const auto& r : rows) {
      std::vector<std::string> lits;
      for (const auto& cell : r) lits.push_back(mssql_cell_literal(cell));
      batch += prefix_ + "(" + core::join(lits, ", ") + ");\n";
    }
    run(batch);
    tally.sent += rows.size();
  }
  // SQL Server's client is its own: its transaction is its own too.
  void finish() override {
    if (open_) run("COMMIT");
    open_ = false;
  }

 private:
  void run(const std::string& sql) { engines::mssql::mssql_query_result(client_, sql, {}); }
  Common c_;
  engines::mssql::MssqlClient client_;
  std::string prefix_;
  bool open_ = false;
};

}  // namespace

TargetRowWriter::TargetRowWriter(connections::Session* session,
                                 const records::Connection& destination,
                                 const std::string& database, const std::string& table,
                                 const std::vector<records::ColumnInfo>& columns,
                                 const std::vector<std::string>& destination_types,
                                 const records::TransferOptions& options) {
  Common c{table, columns, destination_types,
           options.use_transaction && destination.db_type == DbType::mssql,
           options.use_extended_insert};
  if (destination.db_type == DbType::mssql) {
    way_ = std::make_unique<MssqlWay>(destination, database, std::move(c));
    return;
  }
  if (!session) throw Error("internal error: the row writer has no destination session");
  switch (destination.db_type) {
    case DbType::mysql:
    case DbType::mariadb: {
      bool rolls_back = false;
      try {
        rolls_back = catalog::mysql_table_rolls_back(*session, database, table);
      } catch (const std::exception&) {
        // Counting rows is right for every engine, only slower.
      }
      way_ = std::make_unique<MysqlWay>(*session, std::move(c), rolls_back);
      break;
    }
    case DbType::postgres:
      way_ = std::make_unique<PgWay>(*session, std::move(c));
      break;
    case DbType::sqlite:
      way_ = std::make_unique<SqliteWay>(*session, std::move(c));
      break;
    case DbType::mssql:
      break;
  }
}

TargetRowWriter::~TargetRowWriter() = default;

void TargetRowWriter::encode(RowChunk& chunk) const { way_->encode(chunk); }
void TargetRowWriter::write(std::vector<TransferRow>& rows) { way_->write(rows); }
void TargetRowWriter::flush() { way_->flush(); }
void TargetRowWriter::write_all(const NextChunk& next) { way_->write_all(next); }
void TargetRowWriter::finish() { way_->finish(); }
const WriteTally& TargetRowWriter::tally() const { return way_->tally; }

}  // namespace quorsql::transfer
