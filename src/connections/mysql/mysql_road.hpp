// The road interface behind MysqlSession: what the pool road
// (mysql_pool_road.cpp) and the tunnel road (mysql_tunnel_road.cpp) each
// do. Private to connections/: feature code reaches a road only through
// MysqlSession, which picks one from the profile and answers the calls that
// are the same on both. Used by one thread at a time, as the session is,
// except interrupt().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connections/mysql/mysql_script_run.hpp"
#include "connections/mysql/mysql_session.hpp"

namespace quorsql::connections {

struct MysqlSession::State {
  records::Connection conn;
  std::string database;

  virtual ~State() = default;
  virtual bool tunnel() const = 0;
  virtual MysqlResult rows(std::string_view sql, const MysqlParams& params) = 0;
  virtual uint64_t execute(std::string_view sql, const MysqlParams& params) = 0;
  virtual uint64_t execute_script(std::string_view sql) = 0;
  // REQUIRES: statements is not empty (the face answers an empty batch).
  virtual MysqlBatchReply batch(const std::vector<MysqlStatement>& statements) = 0;
  virtual std::vector<MysqlResult> transaction(const std::vector<MysqlStatement>& statements,
                                               const MysqlTransactionCheck& check) = 0;
  virtual bool takes_bulk_execute() { return false; }
  virtual std::optional<uint64_t> request_bytes() { return std::nullopt; }
  virtual MysqlReadEnd read(std::string_view sql, const MysqlParams& params,
                            const MysqlTypedSink& sink, MysqlCutOff cut) = 0;
  virtual MysqlReadEnd stream(std::string_view sql, engines::RowSink& sink,
                              const MysqlParams& params, MysqlCutOff cut) = 0;
  virtual uint64_t read_table(std::string_view whole_sql, const MysqlPageSql& page_sql,
                              const MysqlParams& params, const MysqlTypedSink& sink) = 0;
  virtual uint64_t stream_table(std::string_view whole_sql, const MysqlTablePageSql& page,
                                engines::RowSink& sink, const MysqlParams& params) = 0;
  virtual std::optional<uint64_t> server_session_id() = 0;
  virtual bool interrupt() const = 0;

  // What only a leased connection has: no effect (or none) over the tunnel.
  virtual void replace_connection() {}
  virtual void reset_on_return() {}
  virtual void discard() {}
  virtual std::shared_ptr<const MysqlPool> pool() const { return nullptr; }
  virtual bool start_read_snapshot() { return false; }
  virtual void keep_statements(uint64_t) {}
  virtual bool transaction_open() const { return false; }
  virtual bool in_transaction() { return false; }

  virtual MysqlCountedRun counted_transaction(
      const std::vector<MysqlCountedStatement>& statements) = 0;
  // `check_now`: over the tunnel, run `set_sql` once at once (see
  // MysqlSession::hold_setting); else the first request that carries it is
  // its check.
  virtual void hold_setting(std::string set_sql, std::string put_back_sql, bool check_now) = 0;
  virtual void put_back_settings() = 0;
  // REQUIRES: statements is not empty.
  virtual MysqlWriteReply write_batch(const std::vector<MysqlStatement>& statements,
                                      size_t messages) = 0;
  virtual void start_transaction() = 0;

  virtual std::unique_ptr<MysqlScriptRun::Road> script_run(MysqlScriptSink sink,
                                                           const MysqlScriptOptions& options) = 0;
};

// A lease on the profile's cached pool of `database`, taken at once; with
// `init`, a pool of one connection opened for this session alone, whose
// connection runs `init` first. Throws the pool's text.
std::unique_ptr<MysqlSession::State> open_pool_road(
    const records::Connection& conn, std::string database,
    std::optional<std::vector<std::string>> init = std::nullopt);
// The profile's HTTP tunnel, with `init` ahead of every request. Sends
// nothing.
std::unique_ptr<MysqlSession::State> open_tunnel_road(const records::Connection& conn,
                                                      std::string database,
                                                      std::vector<std::string> init = {});

// ---- What both roads share

// The look at a write's warnings: SHOW WARNINGS, first `n` of them.
std::string warnings_sql(size_t n);
// The Message column of SHOW WARNINGS rows.
std::vector<std::string> warning_messages(const engines::TextRows& rows);
// Throws unless statement `i`'s `warnings` (the rows of SHOW WARNINGS after
// it) are what `check` allows: a warning of another code is thrown as
// "<code> <message>", a count that does not match as kWarningsUnread.
inline constexpr const char* kWarningsUnread = "the statement's warnings could not all be read";
void check_warnings(const MysqlTransactionCheck& check, size_t i, const MysqlResult& result,
                    const engines::TextRows& warnings);
// The answers of a batch, or the first failure thrown; a tunnel_cut Error
// for a result cut short, and "The tunnel stopped the batch before its
// end" when fewer than `expected` statements ran.
std::vector<MysqlResult> checked_results(MysqlBatchReply reply, size_t expected = 0);

}  // namespace quorsql::connections
