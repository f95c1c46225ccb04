// A PostgreSQL client connection over libpq, used in its blocking form.
// libpq is handed every setting explicitly and reads no service or password
// file, so PG* environment variables and ~/.pgpass never change where or
// how a connection logs in. Every failure throws quorsql::Error whose text
// begins "error returned from database: ".
//
// A Connection is used by one thread at a time; different connections may be
// used from different threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "engines/postgres/pg_handles.hpp"
#include "engines/postgres/pg_statement_cache.hpp"
#include "engines/statement_use.hpp"

namespace quorsql::engines::postgres {

enum class SslMode { disable, allow, prefer, require, verify_ca, verify_full };

const char* ssl_mode_word(SslMode m);

struct ConnectOptions {
  std::string host;
  uint16_t port = 5432;
  std::string user;
  std::optional<std::string> password;  // none: no password is sent
  std::optional<std::string> database;  // none: the database named like the user
  SslMode ssl_mode = SslMode::prefer;
  std::optional<std::string> ca_cert;
  std::optional<std::string> client_cert;
  std::optional<std::string> client_key;
  unsigned connect_timeout = 30;
  // The session's search path from its start (the server's own syntax, as
  // SET search_path takes it); none: the role's and database's own. A
  // session reset keeps it.
  std::optional<std::string> search_path;
};

// Removes libpq's PG* variables from the environment, so none of them
// stands in for a setting of a profile. Connection::connect calls it; the
// program also calls it at start-up, before other threads run.
void forget_pg_client_environment();

// The keywords and values handed to PQconnectdbParams for `opts`, in order.
// Exposed so the explicit settings can be checked without a server.
std::vector<std::pair<std::string, std::string>> connect_params(const ConnectOptions& opts);

struct Column {
  std::string name;
  Oid type = 0;
};

// One row of a result: a view valid until its reader moves on.
class Row {
 public:
  Row(const std::vector<Column>* columns, PGresult* res, int row)
      : columns_(columns), res_(res), row_(row) {}
  size_t size() const { return columns_->size(); }
  const Column& column(size_t i) const { return (*columns_)[i]; }
  // The value in the server's text form; nullopt for NULL.
  std::optional<std::string_view> value(size_t i) const;

 private:
  const std::vector<Column>* columns_;
  PGresult* res_;
  int row_;
};

// Values bound to the $n placeholders in order, each as untyped text; none
// binds NULL.
using TextParams = std::vector<std::optional<std::string>>;

// A whole result held in memory, its rows read by position. Neither
// copyable nor movable: its rows point at its columns.
class Result {
 public:
  explicit Result(PgResultHandle res);
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  const std::vector<Column>& columns() const { return columns_; }
  size_t size() const { return static_cast<size_t>(PQntuples(res_.get())); }
  // REQUIRES: i < size().
  Row row(size_t i) const { return Row(&columns_, res_.get(), static_cast<int>(i)); }
  // The rows the command changed, as the server reports them; 0 for none.
  uint64_t affected() const;

 private:
  PgResultHandle res_;
  std::vector<Column> columns_;
};

class RowReader;

// One statement of a run sent in one round trip (Connection::execute_run).
struct RunStatement {
  std::string_view sql;
  const TextParams* params = nullptr;  // none: no values
  StatementUse use = StatementUse::one_off;
};

// The statements that make a run one transaction block of its own, as a
// job's session answers them (connections::Session's brackets): `open`
// sent before the run, `keep` after it, `undo` to roll back what a failure
// left open.
struct RunBracket {
  std::string_view open, keep, undo;
};

class Connection {
 public:
  static std::unique_ptr<Connection> connect(const ConnectOptions& opts);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs SQL text that answers no rows; answers the affected-row count of
  // the last statement.
  uint64_t execute(std::string_view sql);
  // The same, answering the counts of all its statements added up.
  uint64_t execute_counting_all(std::string_view sql);
  // Runs one statement in single-row mode: rows arrive one at a time, so
  // memory stays flat. REQUIRES: no other reader of this connection is open.
  RowReader query(std::string_view sql);
  // The same through the extended protocol with `params` bound, its rows in
  // the binary format: a bytea as its bytes, a text as its text. A value
  // holding a NUL byte is refused, as execute_params does.
  RowReader query_binary(std::string_view sql, const TextParams& params = {});
  // The first column of the first row; none for no row or NULL.
  std::optional<std::string> query_value(std::string_view sql);
  // Runs one statement through the extended protocol with `params` bound,
  // and reads its whole result. A value holding a NUL byte is refused
  // (libpq would cut it there). A kept statement is prepared under a name
  // of its own on its first run and only executed on the next runs of the
  // same text; either way it costs one round trip.
  Result execute_params(std::string_view sql, const TextParams& params,
                        StatementUse use = StatementUse::one_off);
  // Runs `run` in one round trip, each statement as execute_params would
  // (bound values; a kept one prepared under its name on its first run),
  // and answers their whole results in order. The run is one implicit
  // transaction outside a transaction block: at the first failure that
  // failure throws, the statements after it do not run, and nothing of the
  // run stays. Under READ COMMITTED each statement still reads a snapshot of
  // its own; statements that must agree need a block of their own
  // (Session::read_snapshot_bracket). Inside a transaction
  // block a failure aborts the block, as one statement's would.
  // REQUIRES: no two statements of `run` have the same text; no reader of
  // this connection is open.
  std::vector<std::unique_ptr<Result>> execute_run(std::span<const RunStatement> run);
  // `run` between `bracket.open` and `bracket.keep`, all in one round trip
  // as above; answers the results of `run` alone. After a failure the
  // server's transaction status tells whether a block is still open, and
  // an open one is undone with `bracket.undo`. A kept statement the server
  // no longer knows (26000) or whose result type changed (0A000) is then
  // prepared again, with every other kept one of the run, and the whole
  // bracket sent once more; no other failure is sent again. When the block
  // cannot be undone, or its state cannot be learned, the connection is
  // closed: connected() is false from then on and every later call fails
  // as on a lost connection, so no one inherits what the server holds.
  // Throws the run's failure (a value holding a NUL byte is refused before
  // anything is sent). REQUIRES: as execute_run(run); `bracket` is the
  // session's for the connection's state now.
  std::vector<std::unique_ptr<Result>> execute_run(std::span<const RunStatement> run,
                                                   const RunBracket& bracket);
  // The names of the statements kept on this session (StatementUse::kept).
  StatementCache& statements() { return statements_; }
  // DISCARD ALL: the session's settings, temporary tables and prepared
  // statements go (the kept ones are forgotten too). REQUIRES: no
  // transaction open. Throws Error.
  void reset_session();

  bool ping();
  // True while the connection is up, as the driver last saw it (no round
  // trip): false once the server or the network dropped it.
  bool connected();
  // True when the session is idle and its socket shows nothing pending and
  // no hang-up (no round trip).
  bool socket_quiet();
  int backend_pid() const { return PQbackendPID(handle_.get()); }
  // Idle, in a transaction, in a failed transaction, busy or unknown.
  PGTransactionStatusType transaction_status() const { return PQtransactionStatus(handle_.get()); }
  // The transaction status as libpq read it from the server's last
  // ReadyForQuery (no round trip; what the server sent since, such as the
  // goodbye of a backend it ended, is read first): idle, in a block, in a
  // block a failure aborted, or busy with a statement still running. The
  // one place that decides what the server holds: none when the
  // connection is gone or was closed, since then whether a block is open
  // (or a COMMIT took effect) cannot be known.
  std::optional<PGTransactionStatusType> known_transaction_status() const noexcept;
  // Whether a transaction block is open (also one a failure aborted, which
  // only a ROLLBACK, or a ROLLBACK TO a savepoint, brings back, and one a
  // running statement holds), as known_transaction_status() says. Throws
  // lost_connection() when it cannot be known: unknown is not "none".
  bool in_transaction() const;
  // Whether the server reads '...' literals with backslashes as they stand
  // (standard_conforming_strings, as the server last reported it); false
  // when it has not said.
  bool standard_strings() const;
  // Whether a transaction block is open and no failure has aborted it, so
  // that statements still run in it (no round trip). Throws as
  // in_transaction().
  bool transaction_goes_on() const;
  // True when the connection is up and idle, as libpq last saw it (no
  // round trip): no transaction block open, none a failure aborted, no
  // statement running. The one state in which the connection may serve
  // another borrower: busy or unknown is not idle.
  bool idle() const noexcept { return known_transaction_status() == PQTRANS_IDLE; }
  // The error of a connection whose state cannot be known: libpq's text of
  // why it ended, an Error that connections::pg_connection_lost tells as a
  // lost connection (no SQLSTATE).
  Error lost_connection() const;
  // The verifier the server would store for `password` of `role`, hashed
  // here with the server's password_encryption method (one round trip to
  // read it), so the clear password need never be part of a statement.
  // Throws Error("Could not encrypt the password: " and libpq's message).
  std::string encrypt_password(const std::string& role, const std::string& password);
  PGconn* raw() { return handle_.get(); }

 private:
  explicit Connection(PgConnHandle h) : handle_(std::move(h)) {}
  // `stale_kept`, when given, is set when the failure thrown was a kept
  // statement's that the server no longer knew or whose result type changed.
  std::vector<PgResultHandle> execute_pipelined(std::span<const RunStatement> run,
                                                const std::vector<std::vector<const char*>>& values,
                                                bool* stale_kept = nullptr);
  uint64_t execute_text(std::string_view sql, bool add_up);
  // Rolls back with `undo` what a failed bracketed run left open, as the
  // server's transaction status says. False when the connection is lost or
  // was closed because it could not be brought back.
  bool undo_after_failure(std::string_view undo);
  PgConnHandle handle_;
  StatementCache statements_;
};

class RowReader {
 public:
  RowReader(RowReader&& o) noexcept;
  RowReader& operator=(RowReader&&) = delete;
  RowReader(const RowReader&) = delete;
  ~RowReader();

  const std::vector<Column>& columns() const { return columns_; }
  std::optional<Row> next();

 private:
  friend class Connection;
  explicit RowReader(PGconn* conn);
  void drain() noexcept;
  PGconn* conn_;
  PgResultHandle current_;
  std::vector<Column> columns_;
  bool done_ = false;
  bool started_ = false;
};

// The one error text of libpq failures: "error returned from database: "
// and the primary message of `res` or, without one, the connection's last
// error, trailing new lines and blanks cut. A server error then adds its
// lines "DETAIL: ...", "HINT: ..." and "POSITION: n" (n counts characters of
// the statement from 1), each only when the server sent it.
std::string error_text(PGconn* conn, const PGresult* res = nullptr);

// The Error of that text: ErrorKind::postgres, with the SQLSTATE of `res`
// when the server sent one.
Error driver_error(PGconn* conn, const PGresult* res = nullptr);

}  // namespace quorsql::engines::postgres
