#include "engines/mysql/mysql_stmt_params.hpp"

#include "core/error.hpp"
#include "engines/mysql/mysql_error.hpp"

namespace quorsql::engines::mysql {

StmtTextBinds::StmtTextBinds(MYSQL_STMT* stmt, const TextParams& values)
    : binds_(values.size(), MYSQL_BIND{}), lengths_(values.size(), 0), nulls_(values.size(), 0) {
  if (mysql_stmt_param_count(stmt) != values.size())
    throw Error("error returned from database: wrong number of bind values");
  bind(stmt, values);
}

StmtTextBinds::StmtTextBinds(MYSQL_STMT* stmt, const TextParams& values, BeforePrepare)
    : binds_(values.size(), MYSQL_BIND{}), lengths_(values.size(), 0), nulls_(values.size(), 0) {
  unsigned int count = static_cast<unsigned int>(values.size());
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

namespace {

// MariaDB servers take a prepare and its execute in one request.
bool direct_execute(MYSQL* conn) {
  unsigned long caps = 0, extended = 0;
  if (!conn || mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_CAPABILITIES, &caps) != 0 ||
      mariadb_get_infov(conn, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended) != 0)
    return false;
  return !(caps & CLIENT_MYSQL) && (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32));
}

}  // namespace

int prepare_and_execute(MYSQL_STMT* stmt, std::string_view sql, const TextParams& values) {
  if (direct_execute(stmt->mysql)) {
    StmtTextBinds binds(stmt, values, StmtTextBinds::BeforePrepare{});
    return mariadb_stmt_execute_direct(stmt, sql.data(), sql.size());
  }
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) return 1;
  StmtTextBinds binds(stmt, values);
  return mysql_stmt_execute(stmt);
}

}  // namespace quorsql::engines::mysql
