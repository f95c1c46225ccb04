// PostgreSQL's Session: a lease of the profile's pool, taken again after a
// connection was let go of.
#include <mutex>

#include "connections/connection_lost.hpp"
#include "connections/engine_sessions.hpp"
#include "connections/pool_registry.hpp"
#include "engines/postgres/pg_cancel.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/postgres/pg_select_stream.hpp"
#include "engines/postgres/pg_stream.hpp"
#include "engines/postgres/pg_text_rows.hpp"

namespace quorsql::connections {

namespace {

class PgSession final : public Session {
 public:
  PgSession(const records::Connection& conn, const std::string& database)
      : Session(records::DbType::postgres), pool_(get_pg_pool(conn, database)) {
    live();
  }
  // The lease goes back through the pool's return test: a connection left
  // in a transaction, lost or of unknown state is closed there.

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
  std::shared_ptr<const void> pool_token() const override { return pool_; }
  std::string pg_home() const override { return pool_->home(); }
  engines::postgres::Connection& pg() override {
    refuse_after_end();
    return *live();
  }

 protected:
  engines::TextRows session_rows(std::string_view sql, const SessionParams& params) override {
    return statement([&] { return engines::postgres::text_rows(*live(), sql, params); });
  }
  uint64_t session_execute(std::string_view sql, const SessionParams& params) override {
    return statement([&]() -> uint64_t {
      if (params.empty()) return live()->execute(sql);
      return live()->execute_params(sql, params).affected();
    });
  }
  uint64_t session_stream(std::string_view sql, engines::RowSink& sink,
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
  bool connection_gone(const Error& e) const override {
    return !lease_ || pg_connection_lost(e) || !(*lease_)->connected();
  }
  void let_go_of_connection(const Error& e) noexcept override {
    if (!lease_) return;
    let_go((*lease_)->connected() ? e : (*lease_)->lost_connection());
  }
  void renew_connection() noexcept override {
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

}  // namespace

std::unique_ptr<Session> pg_session(const records::Connection& conn, const std::string& database) {
  return std::make_unique<PgSession>(conn, database);
}

}  // namespace quorsql::connections
