#include "engines/mysql/mysql_statement_cache.hpp"

#include <errmsg.h>
#include <mysqld_error.h>

#include <optional>

#include "core/error.hpp"
#include "engines/mysql/mysql_error.hpp"

namespace quorsql::engines::mysql {

StatementCache::StatementCache(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

MYSQL_STMT* StatementCache::statement(MYSQL* conn, std::string_view sql, bool* prepared) {
  if (prepared) *prepared = false;
  // Connector/C follows the server's report of a changed default database.
  const std::string_view database = conn->db ? conn->db : "";
  if (database != database_) {
    clear();
    database_ = database;
  }
  if (auto it = index_.find(sql); it != index_.end()) {
    // A reset that bypassed the cache leaves Connector/C's handle detached
    // from the connection; it can only be prepared again.
    if (it->second->stmt->mysql == conn) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->stmt.get();
    }
    forget(sql);
  }
  MysqlStmtHandle stmt(mysql_stmt_init(conn));
  if (!stmt) throw Error("error returned from database: out of memory");
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0)
    throw driver_error(conn, stmt.get());
  if (order_.size() >= capacity_) {
    // Closing sends COM_STMT_CLOSE, which the server does not answer.
    index_.erase(order_.back().sql);
    order_.pop_back();
  }
  order_.push_front(Kept{std::string(sql), std::move(stmt)});
  index_.emplace(order_.front().sql, order_.begin());
  if (prepared) *prepared = true;
  return order_.front().stmt.get();
}

MYSQL_STMT* StatementCache::execute(MYSQL* conn, std::string_view sql, const TextParams& params) {
  return execute_with(conn, sql, [&](MYSQL_STMT* stmt) {
    // The values travel with the execute; the binds need not outlive it.
    StmtTextBinds binds(stmt, params);
    return mysql_stmt_execute(stmt);
  });
}

MYSQL_STMT* StatementCache::execute_bulk(MYSQL* conn, std::string_view sql,
                                         const core::TextTable& rows, std::size_t begin,
                                         std::size_t end) {
  return execute_with(conn, sql, [&](MYSQL_STMT* stmt) {
    StmtBulkBinds binds(stmt, rows, begin, end);
    return mysql_stmt_execute(stmt);
  });
}

MYSQL_STMT* StatementCache::execute_with(MYSQL* conn, std::string_view sql,
                                         const std::function<int(MYSQL_STMT*)>& run) {
  for (int attempt = 0;; ++attempt) {
    bool prepared = false;
    MYSQL_STMT* stmt = statement(conn, sql, &prepared);
    unsigned code = 0;
    std::optional<Error> error;
    try {
      if (run(stmt) == 0) return stmt;
      code = mysql_stmt_errno(stmt);
      error = driver_error(conn, stmt);
    } catch (const Error&) {
      forget(sql);
      throw;
    }
    forget(sql);
    // The server lost the statement or gave up preparing it again itself
    // (then it never ran), or its result gained or lost columns since it was
    // prepared (a query whose rows the closing drops): a fresh prepare runs
    // it as written now.
    const bool lost = code == ER_UNKNOWN_STMT_HANDLER || code == ER_NEED_REPREPARE ||
                      code == CR_NEW_STMT_METADATA;
    if (prepared || attempt > 0 || !lost) throw *error;
  }
}

void StatementCache::forget(std::string_view sql) {
  auto it = index_.find(sql);
  if (it == index_.end()) return;
  const auto where = it->second;
  index_.erase(it);
  order_.erase(where);
}

void StatementCache::clear() {
  index_.clear();
  order_.clear();
}

void StatementCache::renew(uint64_t generation) {
  if (generation == generation_) return;
  clear();
  generation_ = generation;
}

}  // namespace quorsql::engines::mysql
