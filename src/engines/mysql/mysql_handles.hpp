// One owner per MariaDB Connector/C handle, so no error path leaks a
// connection, a statement or a result. Not copyable; movable.
// A handle is used by one thread at a time.
#pragma once

#include <memory>

#include <mysql.h>

namespace quorsql::engines::mysql {

struct MysqlCloser {
  void operator()(MYSQL* h) const noexcept { mysql_close(h); }
};
struct MysqlStmtCloser {
  void operator()(MYSQL_STMT* h) const noexcept { mysql_stmt_close(h); }
};
struct MysqlResCloser {
  void operator()(MYSQL_RES* h) const noexcept { mysql_free_result(h); }
};

using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;
using MysqlStmtHandle = std::unique_ptr<MYSQL_STMT, MysqlStmtCloser>;
using MysqlResHandle = std::unique_ptr<MYSQL_RES, MysqlResCloser>;

}  // namespace quorsql::engines::mysql
