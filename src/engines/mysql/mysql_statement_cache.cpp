#include "engines/mysql/mysql_statement_cache.hpp"

#include <errmsg.h>
#include <mysqld_error.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "engines/mysql/mysql_answer.hpp"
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

namespace {

struct FreeRequest {
  void operator()(unsigned char* bytes) const { std::free(bytes); }
};
using Request = std::unique_ptr<unsigned char, FreeRequest>;

// The request of an execute with the statement's binds as they stand, built
// by the driver as mysql_stmt_execute would, but not sent.
Request build_request(MYSQL_STMT* stmt, std::size_t* size) {
  // 0: the request is ours to send and free, not kept on the statement.
  unsigned char* bytes = stmt->mysql->methods->db_execute_generate_request(stmt, size, 0);
  if (!bytes) throw driver_error(stmt->mysql, stmt);
  return Request(bytes);
}

// A failure of the driver or the server during a bulk run, with its code.
struct DriverFailure {
  Error error;
  unsigned code;
};

DriverFailure driver_failure(MYSQL* conn, MYSQL_STMT* stmt) {
  const unsigned code = mysql_stmt_errno(stmt) != 0 ? mysql_stmt_errno(stmt) : mysql_errno(conn);
  return {driver_error(conn, stmt), code};
}

}  // namespace

void StatementCache::execute_bulk(MYSQL* conn, std::string_view sql, const core::TextTable& rows,
                                  const std::vector<Span>& spans,
                                  const std::function<void(std::size_t, MYSQL_STMT*)>& answered,
                                  const Opener* opener) {
  if (spans.empty()) return;
  for (int attempt = 0;; ++attempt) {
    bool prepared = false;
    // Prepared first where it is not kept: its round trip must not fall
    // between the opener and its answer.
    MYSQL_STMT* stmt = statement(conn, sql, &prepared);
    std::size_t done = 0;  // spans answered
    bool answering = false;
    std::optional<DriverFailure> failed;
    try {
      StmtBulkBinds binds(stmt, rows, spans[0].first, spans[0].second);
      std::size_t size = 0;
      Request next;
      if (opener && attempt == 0) {
        if (mysql_send_query(conn, opener->sql.data(), opener->sql.size()) != 0)
          throw driver_error(conn);
        // Its answer comes first whatever the build does, or the
        // connection would be left with an answer nobody reads.
        std::optional<Error> unbuilt;
        try {
          next = build_request(stmt, &size);
        } catch (const Error& e) {
          unbuilt = e;
        }
        if (mysql_read_query_result(conn) != 0) throw driver_error(conn);
        drain_answer(conn);
        if (opener->opened) opener->opened();
        if (unbuilt) throw *unbuilt;
      } else {
        next = build_request(stmt, &size);
      }
      for (;;) {
        if (conn->methods->db_command(conn, COM_STMT_BULK_EXECUTE,
                                      reinterpret_cast<const char*>(next.get()), size, 1,
                                      stmt) != 0) {
          failed = driver_failure(conn, stmt);
          break;
        }
        next.reset();
        // Built while the server runs the span just sent; a failed build
        // waits for that span's answer, which must be read first.
        std::optional<Error> unbuilt;
        if (done + 1 < spans.size()) {
          try {
            binds.bind(rows, spans[done + 1].first, spans[done + 1].second);
            next = build_request(stmt, &size);
          } catch (const Error& e) {
            unbuilt = e;
          }
        }
        if (conn->methods->db_read_execute_response(stmt) != 0) {
          failed = driver_failure(conn, stmt);
          break;
        }
        if (unbuilt) throw *unbuilt;
        answering = true;
        answered(done, stmt);
        answering = false;
        if (++done == spans.size()) break;
      }
    } catch (const Error&) {
      // The binds are gone by now; a statement whose binds or build failed
      // may be unusable, one whose answer the caller refused is not.
      if (!answering) forget(sql);
      throw;
    }
    if (!failed) {
      // Drops rows it answered, so the connection is ready for the next statement.
      mysql_stmt_free_result(stmt);
      return;
    }
    forget(sql);
    // As in execute_with: a kept statement the server lost, before anything ran.
    const bool lost = failed->code == ER_UNKNOWN_STMT_HANDLER ||
                      failed->code == ER_NEED_REPREPARE || failed->code == CR_NEW_STMT_METADATA;
    if (prepared || attempt > 0 || done > 0 || !lost) throw failed->error;
  }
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
