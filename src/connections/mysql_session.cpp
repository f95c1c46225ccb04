#include "connections/mysql_session.hpp"

#include <fmt/format.h>

#include "connections/connect_options.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "engines/mysql/mysql_text_statement.hpp"
#include "engines/quote.hpp"
#include "tunnels/http/envelope.hpp"

namespace quorsql::connections {
namespace {

namespace http = tunnels::http;

MysqlResult from_tunnel(http::TunnelResult&& r) {
  MysqlResult out;
  out.rows.columns = std::move(r.columns);
  out.rows.rows = std::move(r.rows);
  out.affected = r.affected;
  out.insert_id = r.insert_id;
  out.truncated = std::move(r.truncated);
  return out;
}

MysqlResult from_pool(engines::mysql::StatementResult&& r) {
  MysqlResult out;
  out.rows = std::move(r.rows);
  out.affected = r.affected;
  out.insert_id = r.insert_id;
  return out;
}

}  // namespace

std::vector<std::string> definition_statements(const std::string& definition,
                                               const std::optional<std::string>& sql_mode) {
  if (!sql_mode) return {definition};
  return {"SET SESSION sql_mode = " + engines::mysql_quote_literal(*sql_mode), definition};
}

std::string mysql_inline_params(std::string_view sql, const MysqlParams& params) {
  bool bytes = false;
  for (const auto& v : params) bytes = bytes || (v && !core::is_valid_utf8(*v));
  if (!bytes) return http::tunnel_inline_params(sql, params);
  // Each byte value first goes in as a marker literal that no other value
  // can hold (a fresh random part per call), which is then replaced by the
  // value's X'..' literal: the placeholders are found by the tunnel's own
  // scanner only.
  const std::string nonce = http::new_tunnel_key();
  MysqlParams marked = params;
  std::vector<std::pair<std::string, std::string>> swaps;
  for (size_t i = 0; i < marked.size(); ++i) {
    if (!marked[i] || core::is_valid_utf8(*marked[i])) continue;
    http::TunnelResult cell;
    cell.columns = {"v"};
    cell.types = {252};
    cell.rows = {{marked[i]}};
    cell.binary_cells[{0, 0}] = *marked[i];
    std::string marker = fmt::format("quorsql-bytes-{}-{}", nonce, i);
    swaps.emplace_back(engines::mysql_quote_literal(marker), http::tunnel_cell_literal(cell, 0, 0));
    marked[i] = std::move(marker);
  }
  std::string out = http::tunnel_inline_params(sql, marked);
  for (const auto& [marker, literal] : swaps)
    if (const size_t at = out.find(marker); at != std::string::npos)
      out.replace(at, marker.size(), literal);
  return out;
}

struct MysqlSession::State {
  records::Connection conn;
  std::string database;
  bool tunnel = false;
  // Pool road: the dedicated pool (none for the cached one) and the lease.
  std::shared_ptr<MysqlPool> own_pool;
  std::shared_ptr<MysqlPool> pool;  // the one the lease came from
  std::optional<MysqlPool::Lease> lease;
  unsigned long thread_id = 0;
  // Tunnel road.
  std::vector<std::string> init;
  std::optional<http::TunnelLimits> limits;

  std::string tunnel_text(std::string_view sql, const MysqlParams& params) const {
    return params.empty() ? std::string(sql) : mysql_inline_params(sql, params);
  }
  http::TunnelResult tunnel_query(std::string_view sql) {
    if (init.empty()) return http::tunnel_query(conn, database, sql);
    // `init` is carried by batch requests; a one-statement batch answers
    // as the query would.
    http::TunnelBatchReply reply = http::tunnel_batch(conn, database, {std::string(sql)}, init);
    if (reply.results.empty()) throw Error("The HTTP tunnel returned no result for the batch.");
    if (auto* failure = std::get_if<std::string>(&reply.results[0])) throw Error(*failure);
    return std::move(std::get<http::TunnelResult>(reply.results[0]));
  }
};

MysqlSession::MysqlSession(std::unique_ptr<State> state) : s_(std::move(state)) {}

MysqlSession::MysqlSession(const records::Connection& conn, std::string database)
    : s_(std::make_unique<State>()) {
  s_->conn = conn;
  s_->database = std::move(database);
  s_->tunnel = records::uses_http_tunnel(conn);
  if (s_->tunnel) return;
  s_->pool = get_mysql_pool(conn, s_->database);
  s_->lease.emplace(s_->pool->acquire());
  s_->thread_id = (*s_->lease)->thread_id();
}

MysqlSession MysqlSession::dedicated(const records::Connection& conn, std::string database,
                                     std::vector<std::string> init) {
  auto s = std::make_unique<State>();
  s->conn = conn;
  s->database = std::move(database);
  s->tunnel = records::uses_http_tunnel(conn);
  if (s->tunnel) {
    s->init = std::move(init);
    return MysqlSession(std::move(s));
  }
  s->own_pool = open_mysql_pool_with_init(conn, s->database, std::move(init));
  s->pool = s->own_pool;
  try {
    s->lease.emplace(s->own_pool->acquire());
  } catch (...) {
    s->own_pool->close();
    throw;
  }
  s->thread_id = (*s->lease)->thread_id();
  return MysqlSession(std::move(s));
}

MysqlSession::MysqlSession(MysqlSession&&) noexcept = default;

MysqlSession::~MysqlSession() {
  if (!s_ || !s_->own_pool) return;
  // A dedicated connection is closed, never pooled.
  if (s_->lease) s_->lease->discard();
  s_->lease.reset();
  s_->own_pool->close();
}

bool MysqlSession::over_tunnel() const { return s_->tunnel; }
const std::string& MysqlSession::database() const { return s_->database; }
const records::Connection& MysqlSession::profile() const { return s_->conn; }

MysqlResult MysqlSession::rows(std::string_view sql, const MysqlParams& params) {
  if (s_->tunnel) {
    http::TunnelResult r = s_->tunnel_query(s_->tunnel_text(sql, params));
    // Readers take these rows as the whole list; a reader that can use a
    // part reads through tunnel_rows().
    http::require_complete(r);
    return from_tunnel(std::move(r));
  }
  return from_pool(engines::mysql::run_text_statement(**s_->lease, sql, params));
}

uint64_t MysqlSession::execute(std::string_view sql, const MysqlParams& params) {
  if (s_->tunnel) {
    const std::string text = s_->tunnel_text(sql, params);
    if (s_->init.empty()) return http::tunnel_exec(s_->conn, s_->database, text).affected;
    return batch_checked({text}).at(0).affected;
  }
  if (params.empty()) return (*s_->lease)->execute(sql);
  return (*s_->lease)->execute_params(sql, params);
}

MysqlBatchReply MysqlSession::batch(const std::vector<std::string>& statements) {
  MysqlBatchReply out;
  if (statements.empty()) return out;
  if (s_->tunnel) {
    http::TunnelBatchReply reply = http::tunnel_batch(s_->conn, s_->database, statements, s_->init);
    out.stopped = reply.stopped;
    for (auto& entry : reply.results) {
      if (auto* failure = std::get_if<std::string>(&entry)) out.results.emplace_back(Error(*failure));
      else out.results.emplace_back(from_tunnel(std::move(std::get<http::TunnelResult>(entry))));
    }
    return out;
  }
  for (const std::string& sql : statements) {
    try {
      out.results.emplace_back(from_pool(engines::mysql::run_text_statement(**s_->lease, sql)));
    } catch (const Error& e) {
      out.results.emplace_back(e);
      break;
    }
  }
  return out;
}

std::vector<MysqlResult> MysqlSession::batch_checked(const std::vector<std::string>& statements) {
  MysqlBatchReply reply = batch(statements);
  std::vector<MysqlResult> out;
  out.reserve(reply.results.size());
  for (auto& entry : reply.results) {
    if (auto* failure = std::get_if<Error>(&entry)) throw *failure;
    MysqlResult& one = std::get<MysqlResult>(entry);
    if (one.truncated) throw http::tunnel_cut_error(one.rows.rows.size(), *one.truncated);
    out.push_back(std::move(one));
  }
  if (out.size() < statements.size())
    throw Error("The tunnel stopped the batch before its end (time limit).");
  return out;
}

bool MysqlSession::interrupt() const {
  if (s_->tunnel) return false;
  auto killer = engines::mysql::Connection::connect(mysql_connect_options(s_->conn, s_->database));
  killer->execute("KILL QUERY " + std::to_string(s_->thread_id));
  return true;
}

void MysqlSession::reset_on_return() {
  if (s_->lease) s_->lease->reset_on_return();
}

void MysqlSession::discard() {
  if (s_->lease) s_->lease->discard();
}

std::shared_ptr<const MysqlPool> MysqlSession::pool() const { return s_->pool; }

void MysqlSession::replace_connection() {
  if (!s_->lease) return;
  s_->lease->discard();
  s_->lease.reset();
  const auto pool = s_->own_pool ? s_->own_pool : get_mysql_pool(s_->conn, s_->database);
  s_->lease.emplace(pool->acquire());
  s_->thread_id = (*s_->lease)->thread_id();
}

void MysqlSession::set_tunnel_init(std::vector<std::string> init) {
  if (s_->tunnel) s_->init = std::move(init);
}

engines::mysql::Connection& MysqlSession::connection() {
  if (!s_->lease) throw Error("This session goes through the HTTP tunnel.");
  return **s_->lease;
}

tunnels::http::TunnelResult MysqlSession::tunnel_rows(std::string_view sql,
                                                      const MysqlParams& params) {
  if (!s_->tunnel) throw Error("This session does not go through the HTTP tunnel.");
  return s_->tunnel_query(s_->tunnel_text(sql, params));
}

const tunnels::http::TunnelLimits& MysqlSession::tunnel_limits() {
  if (!s_->limits) s_->limits = http::tunnel_limits(s_->conn);
  return *s_->limits;
}

}  // namespace quorsql::connections
