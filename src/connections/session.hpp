// The one session of a job (a grid save, an import, a restore, a table
// copy, a schema change) on any engine but SQL Server: for the MySQL family
// a connections::MysqlSession (a pooled lease or the profile's HTTP tunnel,
// chosen once from the profile), for PostgreSQL a lease of the profile's
// pool, for SQLite the file opened for the job. Every implementation answers
// the same calls with the same meaning, and owns every transaction
// statement: feature code sends no BEGIN, COMMIT, ROLLBACK or SAVEPOINT of
// its own, and never asks which road it is on; what a road cannot do is a
// capability the session answers (holds_across_requests, carries_bytes).
//
// Whether a transaction is open is read from the engine after any failure
// (the MySQL protocol's in-transaction status flag, libpq's
// PQtransactionStatus, sqlite3_get_autocommit), never from a flag of ours.
// A transaction the server ended by itself (a deadlock, a cluster's abort,
// a full disk) ends the work as one: the session throws TransactionEnded
// with the server's error, and refuses every statement after it until the
// transaction() that opened it has returned, so nothing runs after it
// outside the transaction the user asked for.
//
// A session belongs to one job on one thread, except interrupt(), which
// any thread may call while a statement runs. Not copyable. For the MySQL
// family the session is the MysqlSession itself (mysql_session.hpp), which
// a feature may also hold by value.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "engines/row_sink.hpp"
#include "engines/text_rows.hpp"
#include "records/connection.hpp"

namespace quorsql::engines::postgres {
class Connection;
class Result;
struct RunStatement;
}  // namespace quorsql::engines::postgres
namespace quorsql::engines::sqlite {
class Database;
}

namespace quorsql::connections {

class MysqlSession;

// Values for a statement's placeholders in order (`?` for the MySQL family
// and SQLite, `$n` for PostgreSQL), each bound as text; none binds NULL.
using SessionParams = std::vector<std::optional<std::string>>;

// The server ended the job's transaction by itself: `text()` is the
// server's failure (its kind and code kept), and nothing of the
// transaction was kept. An Error, so the command boundary answers it;
// per-item catches must ask Session::lost() before they go on (of a failure
// of their own, after Session::record_failure()).
class TransactionEnded : public Error {
 public:
  explicit TransactionEnded(const Error& cause) : Error(cause) {}
};

// The connection was lost with the transaction's COMMIT sent and no answer
// to it: the server may have committed it or not, and which cannot be known
// here. `text()` is the driver's failure, its kind and code kept, so
// connection_lost() tells it as a lost connection; the caller says what
// that leaves unknown of its work.
class CommitUnanswered : public Error {
 public:
  explicit CommitUnanswered(const Error& cause) : Error(cause) {}
};

class Session {
 public:
  // Opens the job's session on `database` (MySQL family: the database, or
  // empty for the pool without one; PostgreSQL: the pool of that database;
  // SQLite: the profile's file, `database` unused). Throws the pool's, the
  // driver's or the tunnel's text; SQL Server is refused ("MSSQL not yet
  // implemented"): its jobs have their own client.
  static std::unique_ptr<Session> open(const records::Connection& conn,
                                       const std::string& database);
  // A MySQL-family session the caller already holds, taken over whole.
  static std::unique_ptr<Session> of(MysqlSession session);

  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  records::DbType engine() const { return engine_; }

  // ---- What the road can do

  // False where every request is a server session of its own (the HTTP
  // tunnel): no transaction() and no setting spans two calls; a job then
  // sends what must share a session as one call of the MySQL session
  // (MysqlSession::road_transaction, batch).
  virtual bool holds_across_requests() const { return true; }
  // False where a statement can carry only UTF-8 text: bytes that are not
  // UTF-8 cannot be sent as written. (The tunnel sends them as Base64.)
  virtual bool carries_bytes() const { return true; }

  // ---- Statements

  // One statement's rows, every cell as text. Throws the driver's, the
  // pool's or the tunnel's text.
  engines::TextRows rows(std::string_view sql, const SessionParams& params = {}) {
    return session_rows(sql, params);
  }
  // One statement; its rows, if any, are dropped. Answers the affected-row
  // count the engine reports.
  uint64_t execute(std::string_view sql, const SessionParams& params = {}) {
    return session_execute(sql, params);
  }
  // The rows of one statement handed to `sink` as they arrive, in the
  // engine's display texts. Answers the rows handed on.
  uint64_t stream(std::string_view sql, engines::RowSink& sink, const SessionParams& params = {}) {
    return session_stream(sql, sink, params);
  }

  // ---- Transactions

  // `work` as one transaction of this session: begun, committed when
  // `work` returns. When `work` or the COMMIT throws, the engine is asked
  // whether the transaction can go on: if so it is rolled back (a
  // connection that cannot roll back is replaced) and the failure
  // rethrown, with nothing of `work` kept; if the server ended it itself
  // (on PostgreSQL also a block a failure aborted), TransactionEnded is
  // thrown with the server's error. So is it when `work` returns after
  // swallowing such a failure: nothing is committed then. A COMMIT whose
  // connection is lost before its answer throws CommitUnanswered. Inside a
  // transaction already open it is savepoint(work).
  // REQUIRES: holds_across_requests().
  void transaction(const std::function<void()>& work);
  // `work`, undone alone when it fails, inside the transaction open on
  // this session (outside one it is transaction(work)): between a savepoint
  // and its release, rolled back to it and the failure rethrown when it
  // fails. When the server has ended the whole transaction instead,
  // TransactionEnded is thrown: no savepoint is sent outside it (on SQLite
  // or MySQL it would open and commit a transaction nobody asked for).
  void savepoint(const std::function<void()>& work);
  // Whether a transaction is open on the server, asked of the engine.
  // Throws the lost connection's error where the engine cannot say: a
  // connection that is gone, or one the session let go of for that, until
  // a statement takes a new one. Unknown is not "none": after such a throw
  // nothing may be rolled back, and nothing said stored or undone, on its
  // word.
  virtual bool in_transaction() = 0;
  // Takes in what `e`, a failure of this job, says of the session: a
  // connection it says is gone is let go of (outside a transaction() the
  // next statement takes a new one, inside one every statement is refused
  // until it returns), and inside a transaction() a loss, or an end the
  // engine now reports (no transaction open), is recorded as the
  // transaction's end; so a failure that did not come through this
  // session's statements (a driver handle's own call, which may stand
  // behind a savepoint of the caller's, or one statement of a batch) ends
  // the transaction as theirs do. Never throws.
  void record_failure(const Error& e);
  // True when `e` leaves this job unable to go on: `e` is a
  // TransactionEnded or says the connection is gone, or a transaction() of
  // this session is running and the server has ended it (see
  // transaction()). Asks nothing of the server and records nothing: a
  // failure that did not come through this session's statements is
  // answered as the engine says only once record_failure(e) took it in.
  bool lost(const Error& e) const;

  // Makes the reads that follow one consistent, read-only snapshot of the
  // database, held until the session ends (a dump's rows). MySQL family:
  // MysqlSession::start_read_snapshot (REQUIRES a dedicated session);
  // PostgreSQL: a REPEATABLE READ, READ ONLY transaction; SQLite: a read
  // transaction whose lock the first read takes. Answers false where no
  // snapshot spans two reads (the tunnel). Throws the driver's text.
  // REQUIRES: no transaction() running.
  virtual bool start_read_snapshot() = 0;

  // Stops the statement this session is running, from another thread.
  // Answers false where a statement cannot be stopped (a tunnel request).
  virtual bool interrupt() = 0;
  // For a connection left in a state no one else may get: it is closed when
  // the session ends instead of going back to its pool.
  virtual void discard() {}
  // The pool this session's connections come from, a token for facts kept
  // per pool; null where nothing outlives the job (SQLite, the HTTP tunnel).
  virtual std::shared_ptr<const void> pool_token() const { return nullptr; }
  // PostgreSQL: the schema the pool's search path names first, empty when
  // it names none. Empty on every other engine.
  virtual std::string pg_home() const { return {}; }

  // ---- The engine's own handles, for what only that engine does (COPY,
  // bulk executes, a typed read). REQUIRES: engine() is of that engine;
  // throws a logic Error otherwise.
  virtual MysqlSession& mysql();
  virtual engines::postgres::Connection& pg();
  virtual engines::sqlite::Database& sqlite();
  // `work(sqlite())` as one statement of the job: refused after the
  // transaction ended, a failure read as any statement's. For statements
  // run through a prepared statement of the caller's.
  template <typename F>
  auto sqlite_statement(F&& work) -> decltype(work(sqlite())) {
    return statement([&] { return work(sqlite()); });
  }
  // `work(pg())` as one statement of the job, in the same way: for a
  // statement sent in a form the session's own calls do not take.
  template <typename F>
  auto pg_statement(F&& work) -> decltype(work(pg())) {
    return statement([&] { return work(pg()); });
  }
  // `work(mysql())` as one statement of the job, in the same way: for the
  // MySQL session's own calls (a bulk execute, a typed read, a batch).
  template <typename F>
  auto mysql_statement(F&& work) -> decltype(work(mysql())) {
    return statement([&] { return work(mysql()); });
  }

  // ---- For a pipeline that sends its statements itself (libpq's pipeline
  // mode), around each one

  // The texts that keep each statement of such a pipeline what it is when
  // sent alone, answered for the engine's state now: outside a transaction
  // the engine's begin, COMMIT and ROLLBACK (a transaction each); inside a
  // transaction() of this session a savepoint of the session's naming, its
  // RELEASE and ROLLBACK TO it (each undone alone). Nothing inside a
  // transaction this session did not open (the script's own): statements
  // then go one at a time. After a failure the caller takes it in
  // (record_failure()) and sends `undo` only while in_transaction() says
  // one is open (never when it throws) and lost() says the session lives.
  // Outside a transaction() a connection let go of after a loss is
  // replaced first. Throws the TransactionEnded of a transaction the server
  // ended, or the engine's error when it cannot say. REQUIRES:
  // holds_across_requests(); no savepoint(work) starts while the texts are
  // in use.
  struct PipelineBracket {
    std::string open, keep, undo;
  };
  std::optional<PipelineBracket> pipeline_bracket();
  // The texts that make the statements of one pipeline read one snapshot
  // (PostgreSQL: a REPEATABLE READ, READ ONLY transaction; its COMMIT and
  // ROLLBACK), so a count and a page sent together agree. None inside a
  // transaction (its own isolation holds) or on another engine. The same
  // rules as pipeline_bracket() for `undo`.
  std::optional<PipelineBracket> read_snapshot_bracket();
  // `run` in one round trip on this session's PostgreSQL connection inside
  // `bracket` (one of the two above, asked for just before), answering the
  // results of `run`; without a bracket, as it stands. The connection owns
  // the recovery (engines::postgres::Connection::execute_run): it undoes
  // what a failure left open and sends a stale kept statement again once.
  // A connection the failure left lost, or closed for want of an undo, is
  // let go of here, never given back to its pool; the next statement takes
  // a new one. Throws the run's failure, as any statement's (inside a
  // transaction() a lost connection ends it). REQUIRES: engine() is
  // PostgreSQL.
  std::vector<std::unique_ptr<engines::postgres::Result>> run_in_bracket(
      const std::optional<PipelineBracket>& bracket,
      std::span<const engines::postgres::RunStatement> run);

 protected:
  explicit Session(records::DbType engine) : engine_(engine) {}
  // For the MySQL session, which its callers move by value.
  Session(Session&&) = default;

  // What each engine runs for rows(), execute() and stream(), each as
  // statement() runs one.
  virtual engines::TextRows session_rows(std::string_view sql, const SessionParams& params) = 0;
  virtual uint64_t session_execute(std::string_view sql, const SessionParams& params) = 0;
  virtual uint64_t session_stream(std::string_view sql, engines::RowSink& sink,
                                  const SessionParams& params) = 0;

  // Runs one of the session's own transaction statements on its
  // connection (the texts below and the engine's begin_text()).
  virtual void run_own(const std::string& sql) = 0;
  // The engine's statement that opens a job's transaction.
  virtual const char* begin_text() const = 0;
  // Opens the job's transaction: begin_text(), unless the engine's session
  // must know it opened one itself.
  virtual void begin() { run_own(begin_text()); }
  // True when `e` says the connection is gone, or none is held since one
  // was let go of. Records nothing.
  virtual bool connection_gone(const Error& e) const = 0;
  // Lets go of the connection `e` said is gone (connection_gone(e)), so the
  // next statement takes a new one. Never throws.
  virtual void let_go_of_connection(const Error& e) noexcept = 0;
  // connection_gone(e), and the connection let go of when it is.
  bool connection_lost(const Error& e);
  // Closes the connection and takes a new one (for one that cannot even
  // roll back). Never throws: a failure shows at the next statement.
  virtual void renew_connection() noexcept = 0;
  // Throws the TransactionEnded of the running transaction() while the
  // server has ended it; each statement calls it first.
  void refuse_after_end() const;
  // Runs one statement of the job: refused after the server ended the
  // transaction; a failure inside a transaction asks the engine whether the
  // transaction goes on, and where it does not, the failure is thrown as a
  // TransactionEnded and every statement after it is refused.
  template <typename F>
  auto statement(F&& run) -> decltype(run()) {
    refuse_after_end();
    try {
      return run();
    } catch (const Error& e) {
      if (depth_ > 0) end_if_gone(e);
      throw;
    }
  }
  // Whether the transaction can still do work, asked of the engine: on
  // PostgreSQL a transaction a failure aborted is open on the server but
  // can only be rolled back, so the server has ended it for the job.
  // Throws as in_transaction().
  virtual bool transaction_goes_on() { return in_transaction(); }
  // Makes sure a connection is held, for the texts of a pipeline outside a
  // transaction(), which are answered for the connection the run goes on:
  // one let go of after a loss is replaced first. Throws the pool's error.
  virtual void take_connection() {}

 private:
  // Throws TransactionEnded(e) when the transaction can no longer go on
  // after `e` (inside a savepoint: when not even the savepoint is left).
  void end_if_gone(const Error& e);
  // Rolls back what the server still holds open of the transaction; a
  // connection that cannot even roll back is replaced.
  void close_transaction() noexcept;

  records::DbType engine_;
  int depth_ = 0;               // transaction() calls running
  int savepoints_ = 0;          // savepoints open, for their names
  std::optional<Error> ended_;  // the server's error that ended the transaction
};

}  // namespace quorsql::connections
