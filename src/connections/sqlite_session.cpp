// SQLite's Session: the profile's file, opened for the job.
#include "connections/engine_sessions.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "engines/sqlite/sqlite_stream.hpp"
#include "engines/sqlite/sqlite_text_rows.hpp"

namespace quorsql::connections {

namespace {

class SqliteSession final : public Session {
 public:
  explicit SqliteSession(const records::Connection& conn)
      : Session(records::DbType::sqlite), db_(conn) {}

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
  engines::TextRows session_rows(std::string_view sql, const SessionParams& params) override {
    return statement([&] { return engines::sqlite::text_rows(*db_, sql, params); });
  }
  uint64_t session_execute(std::string_view sql, const SessionParams& params) override {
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
  uint64_t session_stream(std::string_view sql, engines::RowSink& sink,
                          const SessionParams& params) override {
    return statement([&] {
      const uint64_t before = sink.rows_total();
      engines::sqlite::stream_sqlite_rows(*db_, sql, params, sink);
      return sink.rows_total() - before;
    });
  }
  // IMMEDIATE: the write lock is taken at the start, so a job never fails
  // half way for a lock another connection took after it began.
  void run_own(const std::string& sql) override { db_->execute(sql); }
  const char* begin_text() const override { return "BEGIN IMMEDIATE"; }
  // The file is the connection: it is never lost.
  bool connection_gone(const Error&) const override { return false; }
  void let_go_of_connection(const Error&) noexcept override {}
  void renew_connection() noexcept override {}

 private:
  ScopedSqliteLease db_;
};

}  // namespace

std::unique_ptr<Session> sqlite_session(const records::Connection& conn) {
  return std::make_unique<SqliteSession>(conn);
}

}  // namespace quorsql::connections
