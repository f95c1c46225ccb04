/*
 * Logs in to SQL Server and runs statements, holding each complete answer in memory before
 * returning it. Both ways of sending, a plain batch and sp_executesql, feed the token stream into
 * a Collector, which gathers result sets, row counts and the first error. The public executors
 * differ in what they take from it: the first set, all sets or the count. A server error surfaces
 * as an exception after the answer has been read, and the rows gathered until then are lost.
 */
#include "engines/mssql/mssql_client.hpp"

#include <atomic>
#include <chrono>

#include <fmt/core.h>

#include "core/error.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "records/sealed_secret.hpp"

namespace quorsql::engines::mssql {

namespace {

// Atomic because a connect on one thread may read a limit while another thread sets it.
std::atomic<int> g_connect_ms{30000};
std::atomic<int> g_login_ms{30000};

// Receives the tokens of one answer. An error is stored, not thrown from the callback, so
// read_answer can go on to the end of the answer; finish must be called afterwards or the error
// goes unnoticed.
class Collector : public TokenSink {
 public:
  void on_columns(std::shared_ptr<const Columns> cols) override {
    if (cols->empty()) return;  // "no metadata" announcement
    sets.push_back(ResultSet{cols, {}});
  }
  void on_row(std::vector<Cell>&& cells) override {
    if (error) return;  // rows after an error are dropped anyway
    // Calling back() on an empty vector would be undefined behaviour.
    if (sets.empty()) throw Error("TDS protocol error: row before column metadata");
    sets.back().rows.push_back(Row{sets.back().columns, std::move(cells)});
  }
  void on_done(const Done& d) override {
    // A count is added only when the status marks it as present and the token is not 0xFE: flagged
    // counts of 3 and 2 add up to 5.
    if (d.token != 0xFE && (d.status & kDoneCount)) row_count += d.row_count;
  }
  void on_error(const ServerMessage& m) override {
    // The first error is the one reported; later ones are dropped.
    if (!error) error = m;
  }
  void finish() {
    if (error) throw server_error(*error);
  }
  std::vector<ResultSet> sets;
  uint64_t row_count = 0;
  std::optional<ServerMessage> error;
};

Collector run_batch(MssqlClient& c, std::string_view sql) {
  Collector col;
  c.connection().send_batch(sql);
  c.connection().read_answer(col);
  col.finish();
  return col;
}

Collector run_params(MssqlClient& c, std::string_view sql, const Params& params) {
  Collector col;
  c.connection().send_execute_sql(sql, params);
  c.connection().read_answer(col);
  col.finish();
  return col;
}

}  // namespace

// Takes effect for later connects; one under way keeps a limit it has already loaded.
void set_mssql_time_limits(int connect_ms, int login_ms) {
  g_connect_ms = connect_ms;
  g_login_ms = login_ms;
}

MssqlEncryption mssql_encryption(const std::optional<records::SslConfig>& ssl) {
  // A profile without SSL settings, or with them switched off, still asks for kEncryptOn but does
  // not check the certificate.
  if (!ssl || !ssl->enabled) return {kEncryptOn, false};
  // accept_invalid_certs is ignored in this mode, whereas "require" and the "prefer" group below
  // let it turn the check off.
  if (ssl->mode == "verify-full") return {kEncryptReq, true};
  if (ssl->mode == "require") return {kEncryptReq, !ssl->accept_invalid_certs};
  if (ssl->mode == "disable") return {kEncryptNotSup, true};
  if (ssl->mode.empty() || ssl->mode == "prefer" || ssl->mode == "allow" ||
      ssl->mode == "verify-ca")
    return {kEncryptOn, !ssl->accept_invalid_certs};
  // A word we do not know must not quietly connect with less checking.
  throw Error::format(
      "Unknown SSL mode \"{}\" for SQL Server: use disable, prefer, require, verify-ca or "
      "verify-full.",
      ssl->mode);
}

MssqlClient mssql_connect(const records::Connection& p, const std::string& database) {
  const bool integrated = p.mssql_auth && *p.mssql_auth == "windows";
  // A password still sealed (a keyring locked at load) is opened now.
  const std::string password =
      integrated ? p.password : records::clear_secret(p.password, "password");
  if (p.pipe_name) throw Error("Named Pipe open: named pipes are not supported on this platform");
  // "." is SQL Server's customary name for the local machine, but a TCP connect needs a host name.
  const std::string host = p.host == "." ? "localhost" : p.host;
  // The connection is opened before integrated authentication is refused, so an unreachable server
  // is reported first.
  auto conn = TdsConnection::open_tcp(host, p.port, g_connect_ms.load());
  if (integrated)
    throw Error("MSSQL login: integrated Windows authentication is not supported on this platform");
  TdsLoginSettings s;
  s.host = host;
  s.user = p.username;
  s.password = password;
  s.database = database;
  const MssqlEncryption enc = mssql_encryption(p.ssl);
  s.encryption = enc.level;
  s.validate_certificate = enc.validate_certificate;
  s.login_timeout_ms = g_login_ms.load();
  try {
    conn->login(s);
  } catch (const Error& e) {
    // Only the text gains a prefix; kind, code and SQL state are passed on for callers that test
    // them.
    throw Error(e.kind(), fmt::format("MSSQL login: {}", e.text()), e.code(), e.sqlstate());
  }
  return MssqlClient(MssqlClient::Kind::tcp, std::move(conn));
}

std::vector<Row> mssql_query_rows(MssqlClient& client, std::string_view sql) {
  Collector c = run_batch(client, sql);
  // A batch of statements that return no columns has no set, and front() needs one.
  if (c.sets.empty()) return {};
  return std::move(c.sets.front().rows);
}

std::vector<ResultSet> mssql_batch_results(MssqlClient& client, std::string_view sql) {
  return std::move(run_batch(client, sql).sets);
}

void mssql_execute(MssqlClient& client, std::string_view sql) { run_batch(client, sql); }

std::vector<ResultSet> mssql_query_params(MssqlClient& client, std::string_view sql,
                                          const Params& params) {
  return std::move(run_params(client, sql, params).sets);
}

uint64_t mssql_execute_params(MssqlClient& client, std::string_view sql, const Params& params) {
  return run_params(client, sql, params).row_count;
}

// The pointer refers into the caller's vector and is valid only while that vector lives unchanged.
// With sets of 0, 3 and 2 rows it is the second.
const ResultSet* mssql_shown_set(const std::vector<ResultSet>& sets) {
  for (const ResultSet& s : sets)
    if (!s.rows.empty()) return &s;
  return sets.empty() ? nullptr : &sets.front();
}

std::vector<std::string> mssql_column_names(const ResultSet& set) {
  std::vector<std::string> out;
  if (set.columns)
    for (const Column& c : *set.columns) out.push_back(c.name);
  return out;
}

records::QueryResult mssql_run_query(const records::Connection& profile,
                                     const std::string& database, const std::string& sql,
                                     const std::vector<std::string>& params, uint64_t max_rows) {
  MssqlClient client = mssql_connect(profile, database);
  return mssql_query_result(client, sql, params, max_rows);
}

records::QueryResult mssql_query_result(MssqlClient& client, const std::string& sql,
                                        const std::vector<std::string>& params, uint64_t max_rows) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<ResultSet> sets;
  // Without parameters the text goes as a plain batch, so temporary tables it creates last beyond
  // the call; those created inside sp_executesql vanish when it ends.
  if (params.empty()) {
    sets = mssql_batch_results(client, sql);
  } else {
    Params bound(params.begin(), params.end());
    sets = mssql_query_params(client, sql, bound);
  }
  // The time covers sending and receiving the whole answer, but neither the login nor the
  // conversion to text below.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  records::QueryResult out;
  out.execution_ms =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  const ResultSet* chosen = mssql_shown_set(sets);
  if (!chosen) return out;
  for (const Column& c : *chosen->columns) {
    out.columns.push_back(c.name);
    out.column_types.push_back(tds_type_name(c.type));
  }
  // With 250 rows and max_rows 100, 100 rows are kept, rows_total is 100 and truncated is true.
  // The limit trims the result only after all rows have arrived.
  const uint64_t keep = std::min<uint64_t>(max_rows, chosen->rows.size());
  out.rows.reserve(keep);
  for (uint64_t i = 0; i < keep; ++i) {
    records::Row row;
    row.reserve(chosen->rows[i].cells.size());
    for (const Cell& cell : chosen->rows[i].cells) row.push_back(mssql_cell_text(cell));
    out.rows.push_back(std::move(row));
  }
  out.rows_total = keep;
  out.truncated = chosen->rows.size() > max_rows;
  return out;
}

}  // namespace quorsql::engines::mssql
