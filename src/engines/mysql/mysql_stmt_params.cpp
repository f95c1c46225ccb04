/*
 * Points the driver at text values held elsewhere, for a single execute or a bulk execute over
 * many rows. Both binding classes fill MYSQL_BIND arrays with addresses into their own vectors and
 * the caller's values, so neither may go away before the driver has read them. prepare_and_execute
 * asks takes_bulk_execute whether one combined request will do or prepare and execute must go
 * separately.
 */
#include "engines/mysql/mysql_stmt_params.hpp"

#include "core/error.hpp"
#include "engines/mysql/mysql_error.hpp"

namespace quorsql::engines::mysql {

StmtTextBinds::StmtTextBinds(MYSQL_STMT* stmt, const TextParams& values)
    : binds_(values.size(), MYSQL_BIND{}), lengths_(values.size(), 0), nulls_(values.size(), 0) {
  // The driver gets the bind array without its length, so the sizes must agree first: 2 values for
  // 3 placeholders would have it read a third bind past the end.
  if (mysql_stmt_param_count(stmt) != values.size())
    throw Error("error returned from database: wrong number of bind values");
  bind(stmt, values);
}

StmtTextBinds::StmtTextBinds(MYSQL_STMT* stmt, const TextParams& values, BeforePrepare)
    : binds_(values.size(), MYSQL_BIND{}), lengths_(values.size(), 0), nulls_(values.size(), 0) {
  unsigned int count = static_cast<unsigned int>(values.size());
  // An unprepared statement has no placeholder count yet, so the driver must learn the number of
  // binds before it can take them.
  if (mysql_stmt_attr_set(stmt, STMT_ATTR_PREBIND_PARAMS, &count) != 0)
    throw driver_error(nullptr, stmt);
  bind(stmt, values);
}

void StmtTextBinds::bind(MYSQL_STMT* stmt, const TextParams& values) {
  if (values.empty()) return;
  for (size_t i = 0; i < values.size(); ++i) {
    MYSQL_BIND& b = binds_[i];
    b.buffer_type = MYSQL_TYPE_STRING;
    nulls_[i] = values[i] ? 0 : 1;
    b.is_null = &nulls_[i];
    if (values[i]) {
      b.buffer = const_cast<char*>(values[i]->data());
      lengths_[i] = values[i]->size();
      b.buffer_length = lengths_[i];
      b.length = &lengths_[i];
    }
  }
  if (mysql_stmt_bind_param(stmt, binds_.data()) != 0) throw driver_error(nullptr, stmt);
}

StmtBulkBinds::StmtBulkBinds(MYSQL_STMT* stmt, const core::TextTable& rows, std::size_t begin,
                             std::size_t end)
    : stmt_(stmt) {
  bind(rows, begin, end);
}

void StmtBulkBinds::bind(const core::TextTable& rows, std::size_t begin, std::size_t end) {
  const std::size_t width = mysql_stmt_param_count(stmt_);
  const std::size_t n = end - begin;
  binds_.assign(width, MYSQL_BIND{});
  // Every array gets its final size before the binds take addresses into it, since a later resize
  // could move the storage.
  cells_.resize(width);
  lengths_.resize(width);
  marks_.resize(width);
  for (std::size_t c = 0; c < width; ++c) {
    cells_[c].resize(n);
    lengths_[c].resize(n);
    marks_[c].resize(n);
  }
  for (std::size_t r = 0; r < n; ++r) {
    if (rows.width(begin + r) != width)
      throw Error("error returned from database: wrong number of bind values");
    for (std::size_t c = 0; c < width; ++c) {
      // Slots count from 0 within the span: for rows [100, 150), table row 102 fills slot 2 of
      // each column's arrays.
      const auto v = rows.cell(begin + r, c);
      cells_[c][r] = v ? v->data() : "";
      lengths_[c][r] = v ? static_cast<unsigned long>(v->size()) : 0;
      marks_[c][r] = v ? STMT_INDICATOR_NONE : STMT_INDICATOR_NULL;
    }
  }
  for (std::size_t c = 0; c < width; ++c) {
    MYSQL_BIND& b = binds_[c];
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = cells_[c].data();
    b.length = lengths_[c].data();
    b.u.indicator = marks_[c].data();
  }
  // Column-wise arrays: the row size stays at its default of none.
  unsigned int count = static_cast<unsigned int>(n);
  if (mysql_stmt_attr_set(stmt_, STMT_ATTR_ARRAY_SIZE, &count) != 0)
    throw driver_error(nullptr, stmt_);
  if (width > 0 && mysql_stmt_bind_param(stmt_, binds_.data()) != 0) {
    // When this throws out of the constructor the destructor does not run, so the array size is
    // put back here. The error is copied first, before another driver call touches the statement.
    const Error e = driver_error(nullptr, stmt_);
    unsigned int none = 0;
    mysql_stmt_attr_set(stmt_, STMT_ATTR_ARRAY_SIZE, &none);
    throw e;
  }
}

StmtBulkBinds::~StmtBulkBinds() {
  unsigned int none = 0;
  mysql_stmt_attr_set(stmt_, STMT_ATTR_ARRAY_SIZE, &none);
}

bool takes_bulk_execute(MYSQL* conn) {
  unsigned long caps = 0, extended = 0;
  if (!conn || mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_CAPABILITIES, &caps) != 0 ||
      mariadb_get_infov(conn, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended) != 0)
    return false;
  // The extended word holds the capability bits from 32 up, hence the shift. MariaDB servers leave
  // CLIENT_MYSQL unset.
  return !(caps & CLIENT_MYSQL) && (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32));
}

int prepare_and_execute(MYSQL_STMT* stmt, std::string_view sql, const TextParams& values) {
  if (takes_bulk_execute(stmt->mysql)) {
    StmtTextBinds binds(stmt, values, StmtTextBinds::BeforePrepare{});
    return mariadb_stmt_execute_direct(stmt, sql.data(), sql.size());
  }
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) return 1;
  StmtTextBinds binds(stmt, values);
  return mysql_stmt_execute(stmt);
}

}  // namespace quorsql::engines::mysql
