// Rows of one MySQL-family statement read through the prepared-statement
// (binary) protocol, unbuffered: one row is held at a time, however many the
// server sends. Each row is handed out in the server's text form, exactly as
// the text protocol would carry it, so the engine's cell renderers give the
// same texts on both paths.
//
// A reader borrows its connection: one thread at a time, and the connection
// is not used for anything else until the reader is destroyed. A reader of
// a kept statement (StatementUse::kept) leaves it prepared on the connection
// for the next run of the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mysql.h>

#include "engines/mysql/mysql_connection.hpp"
#include "engines/mysql/mysql_handles.hpp"
#include "engines/mysql/mysql_row.hpp"
#include "engines/mysql/mysql_stmt_params.hpp"

namespace quorsql::engines::mysql {

// How a column's binary value becomes its text form.
enum class MysqlValueKind : uint8_t { integer, float32, float64, temporal, bytes };

// Rows of one result in the form the binary protocol gave them (an
// integer's 8 bytes, a float's, a MYSQL_TIME, a value's bytes), laid end to
// end: a reader fills a batch of them and another thread makes their texts
// (MysqlRawTexts), so that the thread reading the server only copies. A
// plain value.
class MysqlRawRows {
 public:
  // Whole rows held.
  size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  size_t bytes() const { return data_.size(); }
  void clear() {
    data_.clear();
    ends_.clear();
    nulls_.clear();
    rows_ = 0;
  }

 private:
  friend class MysqlPreparedReader;
  friend class MysqlRawTexts;
  size_t width_ = 0;
  size_t rows_ = 0;
  std::string data_;
  std::vector<size_t> ends_;    // per cell: the end of its value in data_
  std::vector<uint8_t> nulls_;  // per cell: 1 for SQL NULL
};

// Makes the texts of raw rows exactly as MysqlPreparedReader::next makes
// those of its rows. Made by the reader (raw_texts()) and tied to nothing
// of it, so another thread may use it while the reader goes on; one thread
// at a time.
class MysqlRawTexts {
 public:
  // Row `r` of `rows`, valid until the next call and while `rows` stays as
  // it is. REQUIRES: `rows` came from the reader that made this, r < size().
  Row row(const MysqlRawRows& rows, size_t r);
  const std::vector<Column>& columns() const { return columns_; }

 private:
  friend class MysqlPreparedReader;
  struct Plan {
    MysqlValueKind kind = MysqlValueKind::bytes;
    bool is_unsigned = false;
    unsigned long width = 0;
  };
  struct Text {
    char digits[72];
    std::string text;
  };
  std::vector<Column> columns_;
  std::vector<Plan> plans_;
  std::vector<Text> texts_;
  std::vector<const char*> values_;
  std::vector<unsigned long> lengths_;
};

class MysqlPreparedReader {
 public:
  // Prepares and executes `sql` without parameters. Throws Error with the
  // driver's text ("error returned from database: 1295 (HY000): ...").
  MysqlPreparedReader(Connection& conn, std::string_view sql);
  // The same with `params` bound to the "?" placeholders in order, each as
  // text (none as NULL).
  MysqlPreparedReader(Connection& conn, std::string_view sql, const TextParams& params,
                      StatementUse use = StatementUse::one_off);
  ~MysqlPreparedReader();
  MysqlPreparedReader(const MysqlPreparedReader&) = delete;
  MysqlPreparedReader& operator=(const MysqlPreparedReader&) = delete;

  // Empty for a statement without a result set.
  const std::vector<Column>& columns() const { return columns_; }
  // The rows a statement without a result set affected.
  uint64_t affected() const { return static_cast<uint64_t>(mysql_stmt_affected_rows(stmt_)); }
  // The next row (valid until the next call), or nullopt at the end. Throws
  // Error on a read failure.
  std::optional<Row> next();
  // The next row appended to `rows` in its raw form; false at the end.
  // Throws as next() does. REQUIRES: `rows` holds only rows of this reader.
  bool next_raw(MysqlRawRows& rows);
  // What turns this reader's raw rows into rows.
  MysqlRawTexts raw_texts() const;

 private:
  using Kind = MysqlValueKind;
  struct Slot {
    Kind kind = Kind::bytes;
    std::string buffer;  // bytes columns: the value; others: the native value
    MYSQL_TIME time{};   // temporal columns
    std::string text;    // converted text of floats and temporals
    // An integer's digits, zero-padded to at most 64 as a YEAR or ZEROFILL
    // column shows them: written in place, as a narrow result asks this of
    // every row.
    char digits[72];
    unsigned long width = 0;  // the padding of an integer column, 0 for none
    unsigned long length = 0;
    my_bool is_null = 0;
    my_bool error = 0;
    // A large bytes value of the row just fetched, where the driver holds
    // it; none when it is in `buffer`.
    const char* in_row = nullptr;
    const char* bytes() const { return in_row ? in_row : buffer.data(); }
  };
  void read_columns();
  void bind_all();
  // Where the bytes of cell `i` of the row just fetched lie in the
  // driver's copy of that row (valid until the next fetch), when they are
  // `length` long there; none where the driver holds them otherwise.
  const char* value_in_row(size_t i, unsigned long length) const;
  // Fetches the next row into the slots, a value longer than its buffer
  // read again whole; false at the end.
  bool fetch();
  [[noreturn]] void fail();

  MYSQL* conn_;
  MysqlStmtHandle owned_;  // a one-off statement; none for a kept one
  MYSQL_STMT* stmt_ = nullptr;
  StatementCache* kept_in_ = nullptr;  // a kept statement's cache
  std::string kept_sql_;
  std::vector<Column> columns_;
  std::vector<Slot> slots_;
  std::vector<size_t> byte_slots_;  // the slots of Kind::bytes, which may need room
  std::vector<MYSQL_BIND> binds_;
  std::vector<const char*> values_;
  std::vector<unsigned long> lengths_;
  bool done_ = false;
  bool failed_ = false;
};

// The text the server's text protocol gives for a temporal value of
// `type` with `decimals` fraction digits ("2024-01-31 12:00:00.120",
// "-838:59:59", "0000-00-00").
std::string mysql_temporal_text(const MYSQL_TIME& t, enum_field_types type, unsigned decimals);

}  // namespace quorsql::engines::mysql
