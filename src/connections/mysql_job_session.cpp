// The MySQL family's Session: the job's statements go to its MysqlSession.
#include "connections/connection_lost.hpp"
#include "connections/job_sessions.hpp"
#include "connections/mysql_session.hpp"

namespace quorsql::connections {

namespace {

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

}  // namespace

std::unique_ptr<Session> mysql_job_session(MysqlSession session) {
  return std::make_unique<MysqlJobSession>(std::move(session));
}

}  // namespace quorsql::connections
