// The one way a feature reaches a MySQL-family server: a pooled session of
// the profile, or its HTTP tunnel when records::uses_http_tunnel(profile).
// Both roads answer the same calls the same way: rows, execute, batch,
// checked batch, interrupt. The road is chosen here, once, from the
// profile; no module asks again.
//
// Over the tunnel every request is a server session of its own: statements
// that must share a session go as one batch, and the session's `init`
// statements run ahead of every request. The tunnel has no bind values:
// `?` placeholders are written in as MySQL literals (mysql_inline_params).
//
// A session is used by one thread at a time, except interrupt(), which any
// thread may call while a statement runs. Not copyable; movable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "engines/text_rows.hpp"
#include "records/connection.hpp"
#include "tunnels/http/operations.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::connections {

using MysqlParams = std::vector<std::optional<std::string>>;

// `sql` with its `?` placeholders written in, as the tunnel road sends it:
// NULL for none, a text as a MySQL string literal, and bytes that are not
// UTF-8 as an X'..' literal (the request is JSON text, which cannot carry
// them). Pure but for a random marker.
std::string mysql_inline_params(std::string_view sql, const MysqlParams& params);

// A stored object's definition as its own server would read it again:
// "SET SESSION sql_mode = '...'" (when a mode is given, even an empty one)
// and the definition, each one statement (a body is never split). Run them
// as one batch on a session that is reset or closed afterwards.
std::vector<std::string> definition_statements(const std::string& definition,
                                               const std::optional<std::string>& sql_mode);

// One statement's answer.
struct MysqlResult {
  engines::TextRows rows;  // no columns for a statement without a result set
  uint64_t affected = 0;
  uint64_t insert_id = 0;
  // Why the tunnel's endpoint cut the rows short ("rows", "memory" or
  // "time"); never set on the pool road.
  std::optional<std::string> truncated;
};

// Per statement of a batch, in order: its answer or its failure, with the
// failure's kind and code as the road gave them.
struct MysqlBatchReply {
  std::vector<std::variant<MysqlResult, Error>> results;
  bool stopped = false;  // the tunnel ran out of time between two statements
};

class MysqlSession {
 public:
  // A lease on the profile's cached pool of `database` (empty: the pool
  // without a default database), taken at once (throws the pool's text),
  // or the tunnel, which sends nothing before the first statement.
  // REQUIRES: a MySQL-family profile.
  MysqlSession(const records::Connection& conn, std::string database);
  // A session of its own: on the pool road a pool of one connection opened
  // for it, whose connection runs `init` first (failures ignored) and is
  // closed, never pooled, when the session ends (an open transaction is
  // rolled back by the server); over the tunnel `init` runs ahead of every
  // request.
  static MysqlSession dedicated(const records::Connection& conn, std::string database,
                                std::vector<std::string> init);

  MysqlSession(MysqlSession&&) noexcept;
  MysqlSession& operator=(MysqlSession&&) = delete;
  MysqlSession(const MysqlSession&) = delete;
  MysqlSession& operator=(const MysqlSession&) = delete;
  ~MysqlSession();

  bool over_tunnel() const;
  const std::string& database() const;
  const records::Connection& profile() const;

  // Runs one statement, `params` taking its `?` placeholders in order (none
  // for NULL), and reads its rows as text. Throws the driver's, the pool's
  // or the tunnel's text unchanged, and over the tunnel a tunnel_cut Error
  // when the endpoint cut the rows short: these are whole answers.
  MysqlResult rows(std::string_view sql, const MysqlParams& params = {});
  // Runs one statement whose rows, if any, are dropped; answers the
  // affected-row count. Over the tunnel it is never sent twice.
  uint64_t execute(std::string_view sql, const MysqlParams& params = {});
  // The statements in order, in one server session; stops at the first
  // failure (and over the tunnel at a cut-off result or the time limit).
  // Never sent twice. Throws only when the batch could not be run at all.
  MysqlBatchReply batch(const std::vector<std::string>& statements);
  // batch() that throws the first failure's text, a tunnel_cut Error for a
  // result cut short, or "The tunnel stopped the batch before its end (time
  // limit)." when not every statement ran.
  std::vector<MysqlResult> batch_checked(const std::vector<std::string>& statements);

  // Stops the statement this session is running, from another thread: a
  // KILL QUERY on a connection of its own (the pool's may all be busy).
  // Over the tunnel a request cannot be stopped: answers false.
  bool interrupt() const;

  // Pool road: the leased connection is closed, never pooled, and a fresh
  // one leased from the same pool (for a dedicated session: opened again
  // with its `init`); for a connection that could not even roll back.
  // Throws the pool's text. No effect over the tunnel.
  // REQUIRES: no interrupt() may be running.
  void replace_connection();

  // The lease goes back through the pool's session reset: call it after
  // running SQL the program did not write. No effect over the tunnel.
  void reset_on_return();
  // For a connection left in a state no one else may get (a session
  // setting that could not be put back): it is closed when the session
  // ends instead of going back to its pool. No effect over the tunnel.
  void discard();
  // The pool the lease came from, a token for facts kept per pool; null
  // over the tunnel.
  std::shared_ptr<const MysqlPool> pool() const;
  // The statements run ahead of every tunnel request (replacing those
  // given so far). No effect on the pool road.
  void set_tunnel_init(std::vector<std::string> init);

  // The pooled connection, for streaming reads and kept statements.
  // REQUIRES: !over_tunnel().
  engines::mysql::Connection& connection();
  // The raw tunnel reply of one statement (type numbers and the bytes of
  // binary cells), for readers that write values as SQL or files. A cut-off
  // reply comes back as it is (`truncated` set): the caller pages, says so,
  // or fails.
  // REQUIRES: over_tunnel().
  tunnels::http::TunnelResult tunnel_rows(std::string_view sql, const MysqlParams& params = {});
  // The endpoint's limits, asked once per session (one "ping").
  // REQUIRES: over_tunnel().
  const tunnels::http::TunnelLimits& tunnel_limits();

 private:
  struct State;
  explicit MysqlSession(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace quorsql::connections
