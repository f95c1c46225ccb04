#include "connections/session.hpp"

#include <mutex>

#include "connections/connect_options.hpp"
#include "connections/connection_lost.hpp"
#include "connections/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "engines/postgres/pg_cancel.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/postgres/pg_select_stream.hpp"
#include "engines/postgres/pg_stream.hpp"
#include "engines/postgres/pg_text_rows.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "engines/sqlite/sqlite_stream.hpp"
#include "engines/sqlite/sqlite_text_rows.hpp"

namespace quorsql::connections {

namespace {

// The name of the session's savepoint at depth `n`, and its statements.
std::string savepoint_name(int n) { return "quorsql_work_" + std::to_string(n); }
std::string set_savepoint(const std::string& name) { return "SAVEPOINT " + name; }
std::string release_savepoint(const std::string& name) { return "RELEASE SAVEPOINT " + name; }
std::string roll_back_to(const std::string& name) { return "ROLLBACK TO SAVEPOINT " + name; }
constexpr const char* kCommit = "COMMIT";
constexpr const char* kRollBack = "ROLLBACK";

[[noreturn]] void wrong_engine(const char* wanted) {
  throw Error(std::string("internal error: the session is not a ") + wanted + " session");
}

class MysqlJobSession final : public Session {
 public:
  explicit MysqlJobSession(MysqlSession s) : Session(s.profile().db_type), s_(std::move(s)) {}

  bool holds_across_requests() const override { return s_.holds_across_requests(); }
  bool carries_bytes() const override { return s_.carries_bytes(); }

  engines::TextRows rows(std::string_view sql, const SessionParams& params) override {
    return statement([&] { return s_.rows(sql, params).rows; });
  }
  uint64_t execute(std::string_view sql, const SessionParams& params) override {
    return statement([&] { return s_.execute(sql, params); });
  }
  uint64_t stream(std::string_view sql, engines::RowSink& sink,
                  const SessionParams& params) override {
    return statement([&] { return s_.stream(sql, sink, params).rows; });
  }
  bool in_transaction() override { return s_.in_transaction(); }
  bool start_read_snapshot() override { return s_.start_read_snapshot(); }
  bool interrupt() override { return s_.interrupt(); }
  void discard() override { s_.discard(); }
  MysqlSession& mysql() override {
    refuse_after_end();
    return s_;
  }

 protected:
  void run_own(const std::string& sql) override { s_.execute(sql); }
  const char* begin_text() const override { return "START TRANSACTION"; }
  // The MySQL session keeps its calls inside this transaction (savepoints
  // for its own transactions), so it opens it itself.
  void begin() override { s_.start_transaction(); }
  bool connection_lost(const Error& e) override {
    if (!mysql_connection_lost(e)) return false;
    replace_connection();
    return true;
  }
  void replace_connection() noexcept override {
    try {
      s_.replace_connection();
    } catch (const Error&) {
      // The server is away: the next statement tries again and says so.
    }
  }

 private:
  MysqlSession s_;
};

class PgJobSession final : public Session {
 public:
  PgJobSession(const records::Connection& conn, const std::string& database)
      : Session(records::DbType::postgres), pool_(get_pg_pool(conn, database)) {
    live();
  }
  // The lease goes back through the pool's return test: a connection left
  // in a transaction, lost or of unknown state is closed there.

  engines::TextRows rows(std::string_view sql, const SessionParams& params) override {
    return statement([&] { return engines::postgres::text_rows(*live(), sql, params); });
  }
  uint64_t execute(std::string_view sql, const SessionParams& params) override {
    return statement([&]() -> uint64_t {
      if (params.empty()) return live()->execute(sql);
      return live()->execute_params(sql, params).affected();
    });
  }
  uint64_t stream(std::string_view sql, engines::RowSink& sink,
                  const SessionParams& params) override {
    return statement([&] {
      const uint64_t before = sink.rows_total();
      if (params.empty())
        engines::postgres::stream_pg_rows(*live(), sql, sink);
      else
        engines::postgres::stream_pg_select(*live(), sql, params, sink);
      return sink.rows_total() - before;
    });
  }
  bool in_transaction() override {
    if (lease_) return (*lease_)->in_transaction();
    if (gone_) throw *gone_;
    return false;
  }
  bool start_read_snapshot() override {
    live()->execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    return true;
  }
  bool interrupt() override {
    std::lock_guard lock(cancel_mutex_);
    return cancel_ && cancel_->fire();
  }
  void discard() override {
    if (lease_) lease_->discard();
    forget_lease();
  }
  engines::postgres::Connection& pg() override {
    refuse_after_end();
    return *live();
  }

 protected:
  // A failed statement aborts the transaction block: only ROLLBACK (or a
  // ROLLBACK TO a savepoint) is taken then.
  bool transaction_goes_on() override {
    if (lease_) return (*lease_)->transaction_goes_on();
    if (gone_) throw *gone_;
    return false;
  }
  void take_connection() override { live(); }
  void run_own(const std::string& sql) override { live()->execute(sql); }
  const char* begin_text() const override { return "BEGIN"; }
  bool connection_lost(const Error& e) override {
    if (!lease_) return true;
    const bool up = (*lease_)->connected();
    if (!pg_connection_lost(e) && up) return false;
    let_go(up ? e : (*lease_)->lost_connection());
    return true;
  }
  void replace_connection() noexcept override {
    // Let go of already: why stays as it was.
    if (!lease_) return;
    // One that could not even roll back: what the server holds of it is
    // not known until it has gone.
    Error why(ErrorKind::postgres,
              "error returned from database: the connection was closed, as it could not roll "
              "back");
    if (!(*lease_)->connected()) why = (*lease_)->lost_connection();
    let_go(why);
  }

 private:
  // The held lease, or a new one where a failed connection was let go of:
  // while the server is down this throws the pool's error, so no statement
  // ever runs on an empty lease.
  PgPool::Lease& live() {
    if (!lease_) {
      lease_.emplace(pool_->acquire());
      gone_.reset();
      auto cancel = std::make_unique<engines::postgres::CancelHandle>(**lease_);
      std::lock_guard lock(cancel_mutex_);
      cancel_ = std::move(cancel);
    }
    return *lease_;
  }
  void forget_lease() {
    lease_.reset();
    std::lock_guard lock(cancel_mutex_);
    cancel_.reset();
  }
  // Closes the held connection, which is gone or in a state no one may
  // inherit; `why` is what in_transaction() says until a new one is taken.
  void let_go(const Error& why) noexcept {
    if (lease_) lease_->discard();
    forget_lease();
    gone_ = why;
  }

  std::shared_ptr<PgPool> pool_;
  std::optional<PgPool::Lease> lease_;
  // Why the last connection was let go of, while no new one is held: the
  // state it left on the server cannot be known.
  std::optional<Error> gone_;
  std::mutex cancel_mutex_;
  std::unique_ptr<engines::postgres::CancelHandle> cancel_;
};

class SqliteJobSession final : public Session {
 public:
  explicit SqliteJobSession(const records::Connection& conn)
      : Session(records::DbType::sqlite), db_(conn) {}

  engines::TextRows rows(std::string_view sql, const SessionParams& params) override {
    return statement([&] { return engines::sqlite::text_rows(*db_, sql, params); });
  }
  uint64_t execute(std::string_view sql, const SessionParams& params) override {
    return statement([&] {
      if (params.empty()) {
        const int64_t before = db_->total_changes();
        db_->execute(sql);
        return static_cast<uint64_t>(db_->total_changes() - before);
      }
      auto stmt = db_->prepare(sql);
      stmt.bind_texts(params);
      while (stmt.step()) {
      }
      return static_cast<uint64_t>(db_->changes());
    });
  }
  uint64_t stream(std::string_view sql, engines::RowSink& sink,
                  const SessionParams& params) override {
    return statement([&] {
      const uint64_t before = sink.rows_total();
      engines::sqlite::stream_sqlite_rows(*db_, sql, params, sink);
      return sink.rows_total() - before;
    });
  }
  bool in_transaction() override { return db_->in_transaction(); }
  // DEFERRED: the read lock is taken by the first SELECT and held to the
  // end, so every read sees one state of the file.
  bool start_read_snapshot() override {
    db_->execute("BEGIN DEFERRED");
    return true;
  }
  bool interrupt() override {
    db_->interrupt();
    return true;
  }
  engines::sqlite::Database& sqlite() override {
    refuse_after_end();
    return *db_;
  }

 protected:
  // IMMEDIATE: the write lock is taken at the start, so a job never fails
  // half way for a lock another connection took after it began.
  void run_own(const std::string& sql) override { db_->execute(sql); }
  const char* begin_text() const override { return "BEGIN IMMEDIATE"; }
  // The file is the connection: it is never lost.
  bool connection_lost(const Error&) override { return false; }
  void replace_connection() noexcept override {}

 private:
  ScopedSqliteLease db_;
};

}  // namespace

std::unique_ptr<Session> Session::open(const records::Connection& conn,
                                       const std::string& database) {
  switch (conn.db_type) {
    case records::DbType::postgres:
      return std::make_unique<PgJobSession>(conn, database);
    case records::DbType::sqlite:
      return std::make_unique<SqliteJobSession>(conn);
    case records::DbType::mssql:
      throw Error(kMssqlNotYet);
    default:
      return of(MysqlSession(conn, database));
  }
}

std::unique_ptr<Session> Session::of(MysqlSession session) {
  return std::make_unique<MysqlJobSession>(std::move(session));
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
    replace_connection();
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

bool Session::lost(const Error& e) {
  if (dynamic_cast<const TransactionEnded*>(&e)) return true;
  if (connection_lost(e)) {
    if (depth_ > 0 && !ended_) ended_ = e;
    return true;
  }
  if (depth_ == 0) return false;
  if (ended_) return true;
  // A failure that did not come through this session's statements (a
  // driver handle's own call) may stand behind a savepoint of the caller's:
  // only a transaction the engine no longer holds is gone.
  bool open = false;
  try {
    open = in_transaction();
  } catch (const Error&) {
  }
  if (!open) ended_ = e;
  return !open;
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
