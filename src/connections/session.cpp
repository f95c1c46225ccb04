#include "connections/session.hpp"

#include "connections/connect_options.hpp"
#include "connections/engine_sessions.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/savepoints.hpp"
#include "engines/postgres/pg_connection.hpp"

namespace quorsql::connections {

namespace {

constexpr const char* kCommit = "COMMIT";
constexpr const char* kRollBack = "ROLLBACK";

[[noreturn]] void wrong_engine(const char* wanted) {
  throw Error(std::string("internal error: the session is not a ") + wanted + " session");
}

}  // namespace

std::unique_ptr<Session> Session::open(const records::Connection& conn,
                                       const std::string& database) {
  switch (conn.db_type) {
    case records::DbType::postgres:
      return pg_session(conn, database);
    case records::DbType::sqlite:
      return sqlite_session(conn);
    case records::DbType::mssql:
      throw Error(kMssqlNotYet);
    default:
      return of(MysqlSession(conn, database));
  }
}

std::unique_ptr<Session> Session::of(MysqlSession session) {
  return std::make_unique<MysqlSession>(std::move(session));
}

Session::~Session() = default;

MysqlSession& Session::mysql() { wrong_engine("MySQL-family"); }
engines::postgres::Connection& Session::pg() { wrong_engine("PostgreSQL"); }
engines::sqlite::Database& Session::sqlite() { wrong_engine("SQLite"); }

void Session::refuse_after_end() const {
  if (ended_) throw TransactionEnded(*ended_);
}

void Session::end_if_gone(const Error& e) {
  if (ended_) throw TransactionEnded(*ended_);
  bool open = false;
  try {
    open = !connection_lost(e) && (savepoints_ > 0 ? in_transaction() : transaction_goes_on());
  } catch (const Error&) {
    // Unknown is not open: the job cannot go on in it.
  }
  if (open) return;
  ended_ = e;
  throw TransactionEnded(e);
}

void Session::close_transaction() noexcept {
  try {
    if (in_transaction()) run_own(kRollBack);
  } catch (const Error&) {
    // A connection that cannot even roll back must not hold the next job.
    renew_connection();
  }
}

void Session::transaction(const std::function<void()>& work) {
  if (depth_ > 0) return savepoint(work);
  begin();
  ++depth_;
  struct Leave {
    Session& s;
    ~Leave() {
      if (--s.depth_ == 0) {
        s.ended_.reset();
        s.savepoints_ = 0;
      }
    }
  } leave{*this};
  bool committing = false;
  try {
    work();
    // A failure `work` swallowed may have ended the transaction: a COMMIT
    // now would report what the server threw away as stored.
    refuse_after_end();
    committing = true;
    run_own(kCommit);
  } catch (const TransactionEnded&) {
    // What the server left of it: a block a failure aborted (PostgreSQL).
    close_transaction();
    throw;
  } catch (const Error& e) {
    // `work` may say more of the end than the server's error did (what
    // was stored): its own failure is what goes up.
    bool ended = ended_.has_value();
    if (!ended) {
      if (connection_lost(e)) {
        // Lost before the COMMIT went, the server can only roll it back;
        // lost after, it may have committed.
        if (committing) throw CommitUnanswered(e);
        throw;
      }
      try {
        ended = !transaction_goes_on();
      } catch (const Error&) {
        ended = true;
      }
    }
    close_transaction();
    if (ended) throw TransactionEnded(e);
    throw;
  } catch (...) {
    close_transaction();
    throw;
  }
}

void Session::savepoint(const std::function<void()>& work) {
  refuse_after_end();
  if (depth_ == 0) return transaction(work);
  const std::string name = savepoint_name(++savepoints_);
  struct Leave {
    int& n;
    ~Leave() { --n; }
  } leave{savepoints_};
  try {
    run_own(set_savepoint(name));
    work();
    refuse_after_end();
    run_own(release_savepoint(name));
  } catch (const TransactionEnded&) {
    throw;
  } catch (const Error& e) {
    // `work`'s own failure is what goes up, also after the end.
    if (ended_) throw TransactionEnded(e);
    end_if_gone(e);
    try {
      run_own(roll_back_to(name));
      run_own(release_savepoint(name));
    } catch (const Error&) {
      // The savepoint went with a transaction the server ended meanwhile.
      ended_ = e;
      throw TransactionEnded(e);
    }
    throw;
  }
}

void Session::record_failure(const Error& e) {
  if (dynamic_cast<const TransactionEnded*>(&e)) return;
  if (connection_lost(e)) {
    if (depth_ > 0 && !ended_) ended_ = e;
    return;
  }
  if (depth_ == 0 || ended_) return;
  // A failure that did not come through this session's statements (a
  // driver handle's own call) may stand behind a savepoint of the caller's:
  // only a transaction the engine no longer holds is gone.
  bool open = false;
  try {
    open = in_transaction();
  } catch (const Error&) {
  }
  if (!open) ended_ = e;
}

bool Session::lost(const Error& e) const {
  if (dynamic_cast<const TransactionEnded*>(&e)) return true;
  if (connection_gone(e)) return true;
  return depth_ > 0 && ended_;
}

bool Session::connection_lost(const Error& e) {
  if (!connection_gone(e)) return false;
  let_go_of_connection(e);
  return true;
}

std::optional<Session::PipelineBracket> Session::pipeline_bracket() {
  refuse_after_end();
  if (depth_ == 0) take_connection();
  if (!in_transaction()) return PipelineBracket{begin_text(), kCommit, kRollBack};
  if (depth_ == 0) return std::nullopt;
  // The name the next savepoint(work) would take: none open has it.
  const std::string name = savepoint_name(savepoints_ + 1);
  return PipelineBracket{set_savepoint(name), release_savepoint(name), roll_back_to(name)};
}

std::optional<Session::PipelineBracket> Session::read_snapshot_bracket() {
  refuse_after_end();
  if (engine_ != records::DbType::postgres) return std::nullopt;
  if (depth_ == 0) take_connection();
  if (in_transaction()) return std::nullopt;
  return PipelineBracket{"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", kCommit, kRollBack};
}

std::vector<std::unique_ptr<engines::postgres::Result>> Session::run_in_bracket(
    const std::optional<PipelineBracket>& bracket,
    std::span<const engines::postgres::RunStatement> run) {
  return statement([&] {
    engines::postgres::Connection& c = pg();
    try {
      if (!bracket) return c.execute_run(run);
      return c.execute_run(run, {bracket->open, bracket->keep, bracket->undo});
    } catch (const Error& e) {
      // Outside a transaction() nothing else asks: a lost connection would
      // go back to the pool when the session ends.
      connection_lost(e);
      throw;
    }
  });
}

}  // namespace quorsql::connections
