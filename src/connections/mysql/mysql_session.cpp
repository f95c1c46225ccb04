// The face of MysqlSession: the road is picked here, once, from the
// profile; what both roads answer alike is answered here, and the rest goes
// to the road (mysql_road.hpp).
#include "connections/mysql/mysql_session.hpp"

#include "connections/connection_lost.hpp"
#include "connections/mysql/mysql_road.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "tunnels/http/envelope.hpp"
#include "tunnels/http/streamed_query.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::connections {

namespace http = tunnels::http;

// The mode comes first because the server parses the definition under the sql_mode in force at
// that moment. The answer has one element or two, and the definition is the last of them in either
// case. A mode of "" is still a mode: it yields SET SESSION sql_mode = '' ahead of the definition,
// while nullopt leaves the session's own mode alone.
std::vector<std::string> definition_statements(const std::string& definition,
                                               const std::optional<std::string>& sql_mode) {
  if (!sql_mode) return {definition};
  return {"SET SESSION sql_mode = " + engines::mysql_quote_literal(*sql_mode), definition};
}

std::string warnings_sql(size_t n) { return "SHOW WARNINGS LIMIT " + std::to_string(n); }

// SHOW WARNINGS answers Level, Code and Message, so index 2 is the message. A row that is too
// short or has a NULL message is passed over, which means the list can be shorter than the rows
// and must not be matched to them by position.
std::vector<std::string> warning_messages(const engines::TextRows& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows.rows)
    if (row.size() > 2 && row[2]) out.push_back(*row[2]);
  return out;
}

// Returns quietly when statement `i` passes and throws otherwise, leaving the undoing to the
// caller. A statement past the end of `check.rows` is not checked. Codes are looked at before the
// count, so an unexpected warning is reported with its own code and message rather than as a wrong
// count.
void check_warnings(const MysqlTransactionCheck& check, size_t i, const MysqlResult& result,
                    const engines::TextRows& warnings) {
  if (!check || i >= check.rows.size()) return;
  for (const auto& w : warnings.rows) {
    // A missing or NULL code becomes an empty text, which atoi reads as 0, so such a row passes
    // only if `codes` lists 0.
    const std::string code = w.size() > 1 && w[1] ? *w[1] : std::string();
    if (std::find(check.codes.begin(), check.codes.end(), std::atoi(code.c_str())) ==
        check.codes.end())
      throw Error(fmt::format("{} {}", code, w.size() > 2 && w[2] ? *w[2] : std::string()));
  }
  // With 10 rows given and 7 affected, exactly 3 warnings must have been read. The comparison
  // before the subtraction keeps the unsigned difference from wrapping: MySQL can count more
  // affected rows than were given (an ON DUPLICATE KEY UPDATE counts 2 for a changed row), and
  // then 0 warnings are expected. `warnings` must hold every warning, since a list cut by a LIMIT
  // gives a smaller count and throws.
  const uint64_t given = check.rows[i];
  if (warnings.rows.size() != (result.affected < given ? given - result.affected : 0))
    throw Error(kWarningsUnread);
}

// Takes the reply by value so that the rows are moved out, not copied. Entries are walked in
// order, so the first failure or cut-off result is the one thrown, and the answers before it are
// dropped with the reply.
std::vector<MysqlResult> checked_results(MysqlBatchReply reply, size_t expected) {
  std::vector<MysqlResult> out;
  out.reserve(reply.results.size());
  for (auto& entry : reply.results) {
    if (auto* failure = std::get_if<Error>(&entry)) throw *failure;
    MysqlResult& one = std::get<MysqlResult>(entry);
    if (one.truncated) throw http::tunnel_cut_error(one.rows.rows.size(), *one.truncated);
    out.push_back(std::move(one));
  }
  // Reached only when no entry failed or was cut. The count decides, not `reply.stopped`: 2
  // answers for 3 expected statements throw here.
  if (out.size() < expected) throw Error(http::kTunnelStoppedBatch);
  return out;
}

namespace {

// The empty second member means no values; `bulk_rows` keeps its null default, so each statement
// runs once as written.
std::vector<MysqlStatement> plain(const std::vector<std::string>& statements) {
  std::vector<MysqlStatement> out;
  out.reserve(statements.size());
  for (const std::string& sql : statements) out.push_back({sql, {}});
  return out;
}

}  // namespace

// The base class is initialized before `s_`, so `state` still owns its object when `db_type` is
// read from it. `state` must not be null.
MysqlSession::MysqlSession(std::unique_ptr<State> state)
    : Session(state->conn.db_type), s_(std::move(state)) {}

MysqlSession::MysqlSession(const records::Connection& conn, std::string database)
    : Session(conn.db_type),
      s_(records::uses_http_tunnel(conn) ? open_tunnel_road(conn, std::move(database))
                                         : open_pool_road(conn, std::move(database))) {}

MysqlSession MysqlSession::dedicated(const records::Connection& conn, std::string database,
                                     std::vector<std::string> init) {
  if (records::uses_http_tunnel(conn))
    return MysqlSession(open_tunnel_road(conn, std::move(database), std::move(init)));
  return MysqlSession(open_pool_road(conn, std::move(database), std::move(init)));
}

// Move constructor and destructor are defaulted here because unique_ptr needs the complete State
// to destroy it, and the header only declares that type. A moved-from session holds no State, and
// the calls below use `s_` unchecked.
MysqlSession::MysqlSession(MysqlSession&&) noexcept = default;
MysqlSession::~MysqlSession() = default;

bool MysqlSession::over_tunnel() const { return s_->tunnel(); }
bool MysqlSession::holds_across_requests() const { return !s_->tunnel(); }
bool MysqlSession::floats_in_full() const { return !s_->tunnel(); }
// The tunnel sends a statement whose bytes are not UTF-8 as their Base64.
bool MysqlSession::carries_bytes() const { return true; }
// The reference points into the heap-held State, so moving the session does not invalidate it;
// ending the session does.
const std::string& MysqlSession::database() const { return s_->database; }
const records::Connection& MysqlSession::profile() const { return s_->conn; }

MysqlResult MysqlSession::road_rows(std::string_view sql, const MysqlParams& params) {
  return s_->rows(sql, params);
}

uint64_t MysqlSession::road_execute(std::string_view sql, const MysqlParams& params) {
  return s_->execute(sql, params);
}

uint64_t MysqlSession::execute_script(std::string_view sql) { return s_->execute_script(sql); }

// An empty list is answered here without reaching the road, so batch_checked() of nothing gives an
// empty vector.
MysqlBatchReply MysqlSession::batch(const std::vector<std::string>& statements) {
  if (statements.empty()) return {};
  return s_->batch(plain(statements));
}

MysqlBatchReply MysqlSession::batch(const std::vector<MysqlStatement>& statements) {
  if (statements.empty()) return {};
  return s_->batch(statements);
}

std::vector<MysqlResult> MysqlSession::batch_checked(const std::vector<std::string>& statements) {
  return checked_results(batch(statements), statements.size());
}

std::vector<MysqlResult> MysqlSession::road_transaction(
    const std::vector<MysqlStatement>& statements, const MysqlTransactionCheck& check) {
  return s_->transaction(statements, check);
}

std::vector<MysqlResult> MysqlSession::road_transaction(
    const std::vector<std::string>& statements) {
  // The empty check has no `rows`, so it tests false and no warnings are compared.
  return s_->transaction(plain(statements), {});
}

bool MysqlSession::takes_bulk_execute() { return s_->takes_bulk_execute(); }
std::optional<uint64_t> MysqlSession::request_bytes() { return s_->request_bytes(); }

MysqlReadEnd MysqlSession::read(std::string_view sql, const MysqlParams& params,
                                const MysqlTypedSink& sink, MysqlCutOff cut) {
  return s_->read(sql, params, sink, cut);
}

MysqlReadEnd MysqlSession::road_stream(std::string_view sql, engines::RowSink& sink,
                                       const MysqlParams& params, MysqlCutOff cut) {
  return s_->stream(sql, sink, params, cut);
}

uint64_t MysqlSession::read_table(std::string_view whole_sql, const MysqlPageSql& page_sql,
                                  const MysqlTypedSink& sink) {
  return s_->read_table(whole_sql, page_sql, {}, sink);
}

uint64_t MysqlSession::read_table(std::string_view whole_sql, const MysqlPageSql& page_sql,
                                  const MysqlParams& params, const MysqlTypedSink& sink) {
  return s_->read_table(whole_sql, page_sql, params, sink);
}

uint64_t MysqlSession::stream_table(std::string_view whole_sql, const MysqlTablePageSql& page,
                                    engines::RowSink& sink, const MysqlParams& params) {
  return s_->stream_table(whole_sql, page, sink, params);
}

std::optional<uint64_t> MysqlSession::server_session_id() { return s_->server_session_id(); }

// Reads `s_` without a lock, so the session must not be moved or destroyed while another thread
// may be calling this.
bool MysqlSession::interrupt() { return s_->interrupt(); }
void MysqlSession::reset_on_return() { s_->reset_on_return(); }
void MysqlSession::discard() { s_->discard(); }
std::shared_ptr<const MysqlPool> MysqlSession::pool() const { return s_->pool(); }
void MysqlSession::replace_connection() { s_->replace_connection(); }
bool MysqlSession::start_read_snapshot() { return s_->start_read_snapshot(); }

MysqlCountedRun MysqlSession::counted_transaction(
    const std::vector<MysqlCountedStatement>& statements) {
  return s_->counted_transaction(statements);
}
void MysqlSession::keep_statements(uint64_t catalog_epoch) { s_->keep_statements(catalog_epoch); }
// The `true` has the setting tried at once, so that a refusal is thrown from this call;
// hold_keys_as_given() passes false.
void MysqlSession::hold_setting(std::string set_sql, std::string put_back_sql) {
  s_->hold_setting(std::move(set_sql), std::move(put_back_sql), true);
}
// The old mode is saved in a user variable of the same server session, which the put-back
// statement reads. CONCAT_WS skips NULL, so NULLIF keeps an empty mode from leaving a leading
// comma: '' becomes 'NO_AUTO_VALUE_ON_ZERO', and 'ANSI_QUOTES' becomes
// 'ANSI_QUOTES,NO_AUTO_VALUE_ON_ZERO'.
void MysqlSession::hold_keys_as_given() {
  // Every server of the family takes this mode: over the tunnel it costs no
  // request of its own, and the first write's request carries it.
  s_->hold_setting(
      "SET @quor_keys_sql_mode = @@SESSION.sql_mode, SESSION sql_mode = CONCAT_WS(',', "
      "NULLIF(@@SESSION.sql_mode, ''), 'NO_AUTO_VALUE_ON_ZERO')",
      "SET SESSION sql_mode = @quor_keys_sql_mode", false);
}
void MysqlSession::put_back_settings() { s_->put_back_settings(); }

MysqlWriteReply MysqlSession::write_batch(const std::vector<MysqlStatement>& statements,
                                          size_t messages) {
  if (statements.empty()) return {};
  return s_->write_batch(statements, messages);
}

void MysqlSession::start_transaction() { s_->start_transaction(); }
bool MysqlSession::transaction_open() const { return s_->transaction_open(); }
bool MysqlSession::in_transaction() { return s_->in_transaction(); }

MysqlScriptRun MysqlSession::script_run(MysqlScriptSink sink, const MysqlScriptOptions& options) {
  return MysqlScriptRun(s_->script_run(std::move(sink), options));
}

// As the job's Session.

MysqlSession& MysqlSession::mysql() {
  // The check is made once, when the reference is handed out; road calls made on it later do not
  // repeat it.
  refuse_after_end();
  return *this;
}

// Goes through statement(), unlike road_rows(), so it counts as one of the job's statements and is
// refused once the server has ended the job's transaction.
engines::TextRows MysqlSession::session_rows(std::string_view sql, const SessionParams& params) {
  return statement([&] { return s_->rows(sql, params).rows; });
}

uint64_t MysqlSession::session_execute(std::string_view sql, const SessionParams& params) {
  return statement([&] { return s_->execute(sql, params); });
}

uint64_t MysqlSession::session_stream(std::string_view sql, engines::RowSink& sink,
                                      const SessionParams& params) {
  // The caller gets only a row count, with no place for a truncation reason, so a cut-off result
  // has to fail instead of being reported.
  return statement([&] { return s_->stream(sql, sink, params, MysqlCutOff::fail).rows; });
}

// Sent straight to the road, outside statement(), so the refusal that applies to the job's
// statements is not applied here.
void MysqlSession::run_own(const std::string& sql) { s_->execute(sql, {}); }
const char* MysqlSession::begin_text() const { return "START TRANSACTION"; }
void MysqlSession::begin() { s_->start_transaction(); }

bool MysqlSession::connection_gone(const Error& e) const { return mysql_connection_lost(e); }
void MysqlSession::let_go_of_connection(const Error&) noexcept { renew_connection(); }

void MysqlSession::renew_connection() noexcept {
  try {
    // Leasing a fresh connection can throw the pool's error, which must not leave this noexcept
    // function.
    s_->replace_connection();
  } catch (const Error&) {
    // The server is away: the next statement tries again and says so.
  }
}

// Table reads in display texts, cut-off notices and the server session id.

bool mysql_needs_exact_float(std::string_view column_type) {
  // " FLOAT unsigned " is trimmed and lowered to "float unsigned" and answers true; "float(7,2)"
  // and "double" answer false. The length test comes first, so index 5 is read only when there is
  // a character after "float".
  const std::string t = core::ascii_lower(core::trim_ascii(column_type));
  // FLOAT(M,D) is written with its D places, which the pool road writes too.
  return t.starts_with("float") && t.find('(') == std::string::npos &&
         (t.size() == 5 || t[5] == ' ');
}

std::string mysql_exact_float_select(std::string_view column) {
  // 0E0 is a floating-point literal, so the sum is computed as a DOUBLE and the server writes it
  // with a DOUBLE's digits. The alias keeps the column's name, which would otherwise be the
  // expression's text.
  const std::string q = engines::quote_ident(records::DbType::mysql, column);
  return "(" + q + " + 0E0) AS " + q;
}

std::optional<std::string> mysql_cut_off_notice(const MysqlReadEnd& end) {
  // A notice arises only from reads made with MysqlCutOff::report, as `fail` throws on a cut
  // result. The number in it is the rows handed on, not the table's size.
  if (!end.truncated) return std::nullopt;
  return http::tunnel_truncation_notice(end.rows, *end.truncated);
}

}  // namespace quorsql::connections
