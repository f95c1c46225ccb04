// Prepared statements kept on one MySQL-family connection, keyed by their
// text, so a statement that runs again costs an execute instead of a
// prepare, an execute and a close. At most `capacity` are kept; the least
// recently used one is closed (on the server too) to make room.
//
// The statements belong to the server session: whoever resets, changes or
// reconnects the session clears the cache first (Connection::reset_session
// does). A session moved to another default database meanwhile (USE) finds
// the cache cleared too, since unqualified names in a kept statement would
// still resolve in the old one. A cache belongs to one Connection and is
// used by its thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <mysql.h>

#include "engines/mysql/mysql_handles.hpp"
#include "engines/mysql/mysql_stmt_params.hpp"
#include "engines/statement_use.hpp"

namespace quorsql::engines::mysql {

using engines::StatementUse;

class StatementCache {
 public:
  static constexpr size_t kDefaultCapacity = 32;

  explicit StatementCache(size_t capacity = kDefaultCapacity);
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The kept statement of `sql`, made the most recently used; prepared on
  // `conn` first when missing (`prepared` then says so). Throws Error with
  // the driver's text when the server refuses it; nothing is kept then.
  // The statement stays owned by the cache: valid until it is forgotten,
  // evicted or the cache cleared.
  MYSQL_STMT* statement(MYSQL* conn, std::string_view sql, bool* prepared = nullptr);
  // Executes the kept statement of `sql` with `params` bound as text and
  // answers it, its result (if any) waiting to be read. A kept statement
  // that the server no longer knows, or could not prepare again after its
  // tables changed, is prepared afresh once (nothing ran then); any other
  // failure forgets the statement and throws Error with the driver's text.
  MYSQL_STMT* execute(MYSQL* conn, std::string_view sql, const TextParams& params);
  // Rows [first, second) of a table.
  using Span = std::pair<std::size_t, std::size_t>;
  // Runs `answered(k, statement)` after the kept statement of `sql` ran as
  // one bulk execute of span k of `rows` (see StmtBulkBinds), span after
  // span: the next is sent once `answered` returned, and none once it
  // throws (which is passed on). `answered` may run other statements on
  // `conn`. While the server runs a span the driver builds the next one's
  // request, so only the first one's build keeps the server waiting.
  // Failures are handled as in execute(): a kept statement that the server
  // lost is prepared afresh once when the first span's answer says so
  // (nothing ran then); any other failure of the driver or the server
  // forgets the statement and throws Error with the driver's text.
  // `opener`, when given, is a statement of no rows that must hold before
  // the first span runs (a transaction's start): it is sent before the
  // first span's request is built, so the server runs it while the driver
  // builds, and its answer is read before that span goes; `opened` runs on
  // that answer. A failure of it throws its Error before any span went, and
  // `opened` does not run then.
  // REQUIRES: takes_bulk_execute(conn).
  struct Opener {
    std::string_view sql;
    std::function<void()> opened;
  };
  void execute_bulk(MYSQL* conn, std::string_view sql, const core::TextTable& rows,
                    const std::vector<Span>& spans,
                    const std::function<void(std::size_t, MYSQL_STMT*)>& answered,
                    const Opener* opener = nullptr);
  // Closes the statement of `sql`, if kept: after a failure that may have
  // left it unusable.
  void forget(std::string_view sql);
  // Closes every kept statement.
  void clear();
  // Clears the cache when `generation` differs from the one its statements
  // were prepared under, then remembers it. Callers pass a count that moves
  // whenever table definitions may have changed.
  void renew(uint64_t generation);

  size_t size() const { return order_.size(); }
  size_t capacity() const { return capacity_; }

 private:
  struct Kept {
    std::string sql;
    MysqlStmtHandle stmt;
  };
  using Order = std::list<Kept>;  // most recently used first
  // `run` binds the values to the statement and executes it, answering the
  // driver's result (0 when it ran).
  MYSQL_STMT* execute_with(MYSQL* conn, std::string_view sql,
                           const std::function<int(MYSQL_STMT*)>& run);

  const size_t capacity_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator> index_;  // views into order_
  std::string database_;  // the session's default database when they were prepared
  uint64_t generation_ = 0;
};

}  // namespace quorsql::engines::mysql
