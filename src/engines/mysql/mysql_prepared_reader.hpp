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

 private:
  // How a column's binary value becomes its text form.
  enum class Kind { integer, float32, float64, temporal, bytes };
  struct Slot {
    Kind kind = Kind::bytes;
    std::string buffer;  // bytes columns: the value; others: the native value
    MYSQL_TIME time{};   // temporal columns
    std::string text;    // converted text of non-byte columns
    unsigned long length = 0;
    my_bool is_null = 0;
    my_bool error = 0;
  };
  void read_columns();
  void bind_all();
  // Where the bytes of cell `i` of the row just fetched lie in the
  // driver's copy of that row (valid until the next fetch), when they are
  // `length` long there; none where the driver holds them otherwise.
  const char* value_in_row(size_t i, unsigned long length) const;
  [[noreturn]] void fail();

  MYSQL* conn_;
  MysqlStmtHandle owned_;  // a one-off statement; none for a kept one
  MYSQL_STMT* stmt_ = nullptr;
  StatementCache* kept_in_ = nullptr;  // a kept statement's cache
  std::string kept_sql_;
  std::vector<Column> columns_;
  std::vector<Slot> slots_;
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
