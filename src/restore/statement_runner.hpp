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

#include "connections/connection_lost.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/postgres/pg_copy.hpp"
#include "engines/postgres/pg_pipeline.hpp"
#include "records/connection.hpp"
#include "restore/bytea_params.hpp"
#include "restore/run.hpp"
#include "restore/sqlite_inserts.hpp"
#include "script/split.hpp"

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
      const std::function<void(std::size_t)>& /*finished*/) {
    throw Error("statements cannot run together on this session");
  }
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
  explicit PgStatementRunner(const RestoreRequest& r)
      : conn_(r.conn),
        continue_on_error_(r.continue_on_error),
        one_transaction_(r.autocommit.value_or(false)) {
    open(r.database);
  }
  ~PgStatementRunner() override { close(); }

  // `work` as the run's one transaction on the session, or as it stands.
  void run(const std::function<void()>& work) {
    if (one_transaction_)
      job().transaction(work);
    else
      work();
  }

  void execute(const script::Statement& statement) override {
    const std::string& sql = statement.text;
    // A psql \connect line: the rest of the script runs on a session on
    // the database it names, as the stock client runs it.
    if (statement.kind == script::StatementKind::psql_connect) {
      if (one_transaction_)
        throw Error(
            "The script's \\connect line would leave the run's one transaction; nothing was run "
            "on another database. Run the script without one transaction.");
      std::string database = script::psql_connect_database(sql);
      if (database.empty()) database = database_;
      close();
      // Should the connect fail, what follows fails too: it never runs on
      // the database the script left.
      failed_connect_ = sql;
      open(database);
      failed_connect_.clear();
      return;
    }
    // An older pg_dump creates plpgsql, which every server since 9.0 has:
    // a language that exists is done already.
    if (const auto language = created_language(sql)) {
      const auto found =
          job().rows("SELECT 1 FROM pg_catalog.pg_language WHERE lanname = $1", {*language});
      if (!found.rows.empty()) {
        note_ = "The language " + *language + " exists already; nothing to do.";
        return;
      }
    }
    // Going on after a failure inside the one transaction: each statement
    // behind a savepoint, so a failed one is undone alone and the rest run,
    // as the MySQL family's run does.
    if (one_transaction_ && continue_on_error_) {
      job().savepoint([&] { send(statement); });
      return;
    }
    send(statement);
  }
  // A row change alone, as execute() sends it.
  void execute_alone(HeldStatement& held) {
    if (!held.sent) {
      execute({held.sql, script::StatementKind::sql});
      return;
    }
    const auto run = [&] {
      job().pg_statement([&](engines::postgres::Connection& c) {
        try {
          engines::postgres::execute_statement(c, form_of(held));
        } catch (const Error& e) {
          throw without_position(e);
        }
      });
    };
    if (one_transaction_ && continue_on_error_)
      job().savepoint(run);
    else
      run();
  }
  void interrupt() override {
    std::lock_guard lock(mu_);
    if (session_) session_->interrupt();
  }
  std::optional<std::string> take_note() override { return std::exchange(note_, std::nullopt); }
  bool runs_together(const script::Statement& statement) const override {
    return session_ != nullptr && statement.kind == script::StatementKind::sql &&
           changes_rows(statement.text);
  }
  // Each statement stays what it is when sent alone: a transaction of its
  // own, or a part of the run's one transaction (behind a savepoint when
  // the run goes on after failures). In a transaction the script opened
  // itself, they go one at a time, as the script wrote them.
  engines::postgres::PipelineEnd run_together(
      std::span<HeldStatement* const> statements, std::size_t tell_every,
      const std::function<void(std::size_t)>& finished) override {
    bracket_.reset();
    engines::postgres::PipelineEnd end;
    bool reported = false;
    const auto report = [&](std::size_t k) {
      reported = true;
      finished(k);
    };
    try {
      for (HeldStatement* held : statements) take_values(*held);
      // The bracket is the session's: outside a transaction a transaction
      // each, inside the run's one a savepoint each when the run goes on
      // after failures, and none when the first failure ends the run.
      bool together = false;
      if (!one_transaction_) {
        bracket_ = job().pipeline_bracket();
        together = bracket_.has_value();
      } else if (job().in_transaction()) {
        if (continue_on_error_) bracket_ = job().pipeline_bracket();
        together = !continue_on_error_ || bracket_.has_value();
      }
      if (together) {
        const std::string_view before = bracket_ ? std::string_view(bracket_->open) : "";
        const std::string_view after = bracket_ ? std::string_view(bracket_->keep) : "";
        std::vector<engines::postgres::PipelineStatement> sent;
        sent.reserve(statements.size());
        for (const HeldStatement* held : statements) sent.push_back(form_of(*held));
        end = engines::postgres::run_pipeline(job().pg(), sent, before, after, tell_every, report);
        if (end.failure && end.done < statements.size() && statements[end.done]->sent)
          end.failure = without_position(*end.failure);
        return end;
      }
      execute_alone(*statements[0]);
      end.done = 1;
      report(0);
    } catch (const Error& e) {
      // Once statements were reported, the error is no one statement's:
      // it ends the run.
      if (reported) throw;
      // A session that cannot take the group: the first statement fails
      // with why, and the rest try on their own, unless the connection is
      // gone, which ends the run.
      end.failure = e;
    }
    return end;
  }
  bool lost(const Error& e) override {
    if (!session_) return false;
    if (connections::pg_connection_lost(e)) return true;
    try {
      return !session_->pg().connected();
    } catch (const Error&) {
      return true;  // no connection to be had
    }
  }
  bool transaction_ended(const Error& e) override {
    return one_transaction_ && session_ && session_->lost(e);
  }
  void after_failure(const Error& failure) override {
    if (!bracket_ || !session_ || lost(failure)) return;
    if (session_->in_transaction()) session_->execute(bracket_->undo);
  }

 private:
  // Takes the large bytea values of a row change out of its text where
  // the server then reads the same (see take_bytea_literals): the text is
  // let go of before anything is sent, its preview kept in its place.
  void take_values(HeldStatement& held) {
    if (held.sent || held.sql.size() < kLargeHexLiteral || !changes_rows(held.sql)) return;
    // A script may turn the setting off; then '\x..' reads as other bytes.
    if (!job().pg().standard_strings()) return;
    std::string preview = statement_preview(held.sql);
    auto taken = take_bytea_literals(held.sql);
    if (!taken) return;
    held.sql = std::move(preview);
    held.sent = std::move(taken);
    held.values = held.sent->values();
  }
  static engines::postgres::PipelineStatement form_of(const HeldStatement& held) {
    if (!held.sent) return {&held.sql};
    return {&held.sent->sql, held.values};
  }
  // The server's position counts in the text that was sent, which the
  // user never sees: it is left out.
  static Error without_position(const Error& e) {
    return Error(e.kind(), restore::without_position(e.text()), e.code(), e.sqlstate());
  }

  // The session, or the failure of the \connect that left none.
  connections::Session& job() {
    if (!session_)
      throw Error::format("No database session: the script's line \"{}\" could not connect.",
                          failed_connect_);
    return *session_;
  }
  void send(const script::Statement& statement) {
    if (statement.kind != script::StatementKind::copy_from_stdin) {
      job().execute(statement.text);
      return;
    }
    // A COPY from a pg_dump script carries its data lines after ";\n".
    const script::CopyFromStdin copy = script::copy_from_stdin_parts(statement.text);
    engines::postgres::copy_from_stdin(job().pg(), copy.command, {&copy.data, 1},
                                       "the data could not be sent");
  }
  void open(const std::string& database) {
    auto session = connections::Session::open(conn_, database);
    std::lock_guard lock(mu_);
    session_ = std::move(session);
    database_ = database;
  }
  void close() {
    std::unique_ptr<connections::Session> session;
    {
      std::lock_guard lock(mu_);
      session = std::move(session_);
    }
    // What the script set on its session must not reach the pool's next
    // borrower.
    if (session) session->discard();
  }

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
  explicit SqliteStatementRunner(const RestoreRequest& r)
      : session_(connections::Session::open(r.conn, r.database)) {}
  void execute(const script::Statement& statement) override {
    if (statement.kind == script::StatementKind::sql && inserts_.run(*session_, statement.text))
      return;
    session_->execute(statement.text);
  }
  void interrupt() override { session_->interrupt(); }
  bool transaction_ended(const Error& e) override { return session_->lost(e); }
  connections::Session& job() { return *session_; }

 private:
  std::unique_ptr<connections::Session> session_;
  SqliteInserts inserts_;  // after the session: its statements go first
};
}  // namespace quorsql::restore
