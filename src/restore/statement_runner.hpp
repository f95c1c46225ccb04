// What runs the statements of a PostgreSQL or SQLite run, on the job's
// connections::Session, which owns every transaction statement: one
// statement at a time, row changes sent together where the engine can, a
// failure read as the engine left it. Internal to the run; one run's
// thread, except interrupt(), which the watchdog's thread calls.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connections/session.hpp"
#include "core/error.hpp"
#include "engines/postgres/pg_pipeline.hpp"
#include "records/connection.hpp"
#include "restore/bytea_params.hpp"
#include "restore/run.hpp"
#include "restore/sqlite_inserts.hpp"
#include "script/statement.hpp"

namespace quorsql::restore {

// A row change as the run holds it until it ran: its text, or, once the
// runner took its large bytea values out (PgStatementRunner), the preview the run
// reports of it, beside what is sent in its place.
struct HeldStatement {
  std::string sql;
  std::optional<ByteaParams> sent;
  std::vector<std::string_view> values;  // sent's values
};

// Runs the statements of a run on its database session. interrupt() is
// called from the watchdog's thread while execute() runs.
class StatementRunner {
 public:
  virtual ~StatementRunner() = default;
  virtual void execute(const script::Statement& statement) = 0;
  virtual void interrupt() = 0;
  // Why the last statement executed needed no work, once; none mostly.
  virtual std::optional<std::string> take_note() { return std::nullopt; }
  // Whether `statement` may go to the server together with the statements
  // around it, without waiting for each one's answer.
  virtual bool runs_together(const script::Statement& /*statement*/) const { return false; }
  // Runs statements that run together, the first at least: `finished(i)`
  // as each one ran, in order (seen for every `tell_every` of them at
  // once); the end says where a failure stopped them (those after it did
  // not run, or, with no answer, may have). The session may send a
  // statement in another form that does the same, leaving only its
  // preview in `sql` (HeldStatement); a statement is sent in that form
  // again should it be sent again. REQUIRES: each passed runs_together
  // (statements of kind sql).
  virtual engines::postgres::PipelineEnd run_together(
      std::span<HeldStatement* const> /*statements*/, std::size_t /*tell_every*/,
      const std::function<void(std::size_t)>& /*finished*/);
  // After `failure` of run_together has been reported: ends what the
  // failure left open, so the next statements run as they would alone.
  virtual void after_failure(const Error& /*failure*/) {}
  // True when `e` left the session without its connection.
  virtual bool lost(const Error& /*e*/) { return false; }
  // True when, after `e`, the engine says the run's one transaction is
  // gone though the connection lives (a deadlock, a full disk).
  virtual bool transaction_ended(const Error& /*e*/) { return false; }
};

// Row changes (INSERT, UPDATE, DELETE) run together: one command each,
// allowed in any transaction, and what a dump holds by the thousand.
// Everything else keeps its own round trip (transaction control, COPY,
// the client's lines, statements that refuse a transaction block).
bool changes_rows(std::string_view sql);
// The language a CREATE [OR REPLACE] [TRUSTED] [PROCEDURAL] LANGUAGE
// statement names, as the server folds it; none for any other statement.
std::optional<std::string> created_language(const std::string& sql);

// PostgreSQL on the job's session, one database at a time: a psql
// \connect line moves the rest of the script to a session on the database
// it names. interrupt() comes from the watchdog's thread, also while a
// \connect changes the session.
class PgStatementRunner : public StatementRunner {
 public:
  explicit PgStatementRunner(const RestoreRequest& r);
  ~PgStatementRunner() override;

  // `work` as the run's one transaction on the session, or as it stands.
  void run_script(const std::function<void()>& work);

  void execute(const script::Statement& statement) override;
  // A row change alone, as execute() sends it.
  void execute_alone(HeldStatement& held);
  void interrupt() override;
  std::optional<std::string> take_note() override { return std::exchange(note_, std::nullopt); }
  bool runs_together(const script::Statement& statement) const override;
  // Each statement stays what it is when sent alone: a transaction of its
  // own, or a part of the run's one transaction (behind a savepoint when
  // the run goes on after failures). In a transaction the script opened
  // itself, they go one at a time, as the script wrote them.
  engines::postgres::PipelineEnd run_together(
      std::span<HeldStatement* const> statements, std::size_t tell_every,
      const std::function<void(std::size_t)>& finished) override;
  bool lost(const Error& e) override;
  bool transaction_ended(const Error& e) override;
  void after_failure(const Error& failure) override;

 private:
  // Takes the large bytea values of a row change out of its text where
  // the server then reads the same (see take_bytea_literals): the text is
  // let go of before anything is sent, its preview kept in its place.
  void take_values(HeldStatement& held);
  static engines::postgres::PipelineStatement form_of(const HeldStatement& held);
  // The server's position counts in the text that was sent, which the
  // user never sees: it is left out.
  static Error without_position(const Error& e);

  // The session, or the failure of the \connect that left none.
  connections::Session& job();
  void send(const script::Statement& statement);
  void open(const std::string& database);
  void close();

  records::Connection conn_;
  std::string database_;
  std::string failed_connect_;
  bool continue_on_error_;
  bool one_transaction_;
  std::optional<std::string> note_;
  // The session's bracket of the statements run together, whose undo ends
  // a failure of theirs; none when they went without one.
  std::optional<connections::Session::PipelineBracket> bracket_;
  std::mutex mu_;  // the watchdog's thread interrupts the session
  std::unique_ptr<connections::Session> session_;
};

// SQLite on the job's session: the profile's file. INSERTs of literal
// values run through statements kept by shape.
class SqliteStatementRunner : public StatementRunner {
 public:
  explicit SqliteStatementRunner(const RestoreRequest& r);
  void execute(const script::Statement& statement) override;
  void interrupt() override;
  bool transaction_ended(const Error& e) override;
  connections::Session& job() { return *session_; }

 private:
  std::unique_ptr<connections::Session> session_;
  SqliteInserts inserts_;  // after the session: its statements go first
};
}  // namespace quorsql::restore
