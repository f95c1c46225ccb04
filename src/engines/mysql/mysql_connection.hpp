// A MySQL/MariaDB client connection over MariaDB Connector/C, used in its
// blocking form. Every failure throws quorsql::Error whose text begins
// "error returned from database: " and carries the error number and SQL
// state, "error returned from database: 1045 (28000): Access denied ...",
// so callers can test for numbers such as 1227 or 1295.
//
// A Connection is used by one thread at a time; different connections may be
// used from different threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/mysql/mysql_error.hpp"
#include "engines/mysql/mysql_handles.hpp"
#include "engines/mysql/mysql_row.hpp"
#include "engines/mysql/mysql_statement_cache.hpp"
#include "engines/mysql/mysql_stmt_params.hpp"

namespace quorsql::engines::mysql {

enum class SslMode { disabled, preferred, required, verify_ca, verify_identity };

struct ConnectOptions {
  std::string host;
  uint16_t port = 3306;
  std::string user;
  std::optional<std::string> password;  // none: no password is sent
  std::optional<std::string> database;  // none: no default database
  SslMode ssl_mode = SslMode::preferred;
  std::optional<std::string> ca_cert;
  std::optional<std::string> client_cert;
  std::optional<std::string> client_key;
  // Seconds for the TCP connect and the login handshake.
  unsigned connect_timeout = 30;
  // Run right after login; a failure fails the connect.
  std::string session_statement;
};

// The statement every pool session starts with: the server's SQL mode with
// PIPES_AS_CONCAT and NO_ENGINE_SUBSTITUTION added and NO_BACKSLASH_ESCAPES
// taken out (our literals escape with backslashes), UTC, utf8mb4.
extern const char* const kSessionStatement;

class RowReader;

class Connection {
 public:
  // Opens a TCP connection (never a Unix socket, also for "localhost"),
  // logs in with TLS as `opts.ssl_mode` says, then runs the session
  // statement.
  static std::unique_ptr<Connection> connect(const ConnectOptions& opts);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement that answers no rows (a result it does answer is
  // read and dropped). Answers the affected-row count.
  uint64_t execute(std::string_view sql);
  // Runs one statement and reads its rows unbuffered: memory stays flat
  // however many rows come. REQUIRES: no other RowReader of this
  // connection is open; the connection is not used until the reader is done
  // or destroyed.
  RowReader query(std::string_view sql);
  // The first column of the first row as text; none for no row or NULL.
  std::optional<std::string> query_value(std::string_view sql);
  // Runs one statement through the prepared-statement protocol with
  // `params` bound to its "?" placeholders as text (none as NULL); answers
  // the affected-row count. Rows it answers are dropped. A kept statement
  // stays prepared for the next run of the same text.
  uint64_t execute_params(std::string_view sql, const TextParams& params,
                          StatementUse use = StatementUse::one_off);
  // Runs the one-row statement `sql` (kept on this session) once for each
  // row of each span of `rows` (rows [first, second)), one bulk execute per
  // span, every cell bound as text (none as NULL). After each span's answer
  // `answered(k, affected)` runs, with the span's affected rows; it may run
  // other statements here, and the next span is sent only once it returned
  // (none after it threw, which is passed on). Whether a failing span
  // stops at its failing row or rolls back the rows before it is the
  // server's: run it in a transaction that a failure rolls back. Spans
  // answered before a failure stay run. Throws Error.
  // `opener`: a statement of no rows run first, in the first span's round
  // trip (see StatementCache::execute_bulk).
  // REQUIRES: takes_bulk_execute(), every row as wide as the placeholders.
  using BulkSpan = StatementCache::Span;
  using BulkOpener = StatementCache::Opener;
  void execute_bulk(std::string_view sql, const core::TextTable& rows,
                    const std::vector<BulkSpan>& spans,
                    const std::function<void(std::size_t, uint64_t)>& answered,
                    const BulkOpener* opener = nullptr);
  // Whether the server runs bulk executes (MariaDB does, MySQL does not).
  bool takes_bulk_execute();
  // The statements kept on this session (StatementUse::kept).
  StatementCache& statements() { return statements_; }

  // True when the server answers a ping.
  bool ping();
  // True when the socket shows nothing pending and no hang-up (no round trip).
  bool socket_quiet();
  // COM_RESET_CONNECTION: rolls back an open transaction, drops temporary
  // tables and prepared statements (the kept ones are forgotten first), and
  // puts session variables back to the server's defaults (the caller
  // re-applies its own). Throws Error.
  void reset_session();
  // The server's id of this session (KILL QUERY target).
  unsigned long thread_id();
  // Whether a transaction is open on the server, from the protocol's
  // in-transaction status flag. An error packet carries no status, so after
  // a failure the flag would still say what it said before (a deadlock's
  // rollback would not show): a no-op statement is sent first, one round
  // trip, and its OK packet read. The one place that decides what the
  // server holds: when the connection is gone this throws the driver's
  // error (its number kept, ends_connection() tells it), since then whether
  // a transaction is open, or a COMMIT took effect, cannot be known from
  // here: unknown is not "none". Where the last statement was answered in a
  // transaction and nothing was sent since, the text adds that the
  // transaction was not committed (the server rolls it back as the
  // connection ends); after a statement that found the connection gone,
  // that statement's error is thrown, with no round trip.
  bool in_transaction();
  // Whether the last statement's answer left a transaction open, from that
  // answer's own status (no round trip); false after a failed statement.
  // A statement sent inside a transaction whose answer says none is open
  // ran by itself: the server had ended the transaction before it.
  bool answered_in_transaction() noexcept;
  // True when the connection may serve another borrower: up, no result
  // left unread and no transaction open. After an answered statement the
  // protocol's status flag says so (no round trip); after a server error,
  // whose packet carries no status, the server is asked (one round trip);
  // after a reply lost mid statement (a client error) the state is unknown,
  // and unknown is not idle. Never throws.
  bool idle() noexcept;
  // The warnings the last statement raised, as the server counted them
  // (SHOW WARNINGS lists them). No round trip.
  unsigned warning_count();
  MYSQL* raw() { return handle_.get(); }

 private:
  explicit Connection(MysqlHandle h) : handle_(std::move(h)) {}
  MysqlHandle handle_;
  // Declared after the handle: its statements close before the connection.
  StatementCache statements_;
};

// Lets one call run text of several statements: turns the session's
// multi-statement option on for as long as the guard lives and back off on
// destruction, so a pooled session goes back to one statement per call.
// Used on the connection's own thread. Not copyable.
class MultiStatementGuard {
 public:
  // Throws Error with the driver's message when the server refuses.
  explicit MultiStatementGuard(Connection& conn);
  ~MultiStatementGuard();
  MultiStatementGuard(const MultiStatementGuard&) = delete;
  MultiStatementGuard& operator=(const MultiStatementGuard&) = delete;

 private:
  Connection& conn_;
};

// Rows of one result read as they arrive. Not copyable.
class RowReader {
 public:
  RowReader(RowReader&& o) noexcept;
  RowReader& operator=(RowReader&& o) noexcept;
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;
  ~RowReader();

  const std::vector<Column>& columns() const { return columns_; }
  // The next row, or nullopt at the end; throws on a read error.
  std::optional<Row> next();

 private:
  friend class Connection;
  RowReader(MYSQL* conn, MysqlResHandle res);
  MYSQL* conn_ = nullptr;
  MysqlResHandle res_;
  std::vector<Column> columns_;
  bool done_ = false;
};

}  // namespace quorsql::engines::mysql
