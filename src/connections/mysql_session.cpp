/*
 * Sends the SQL of a MySQL session down one of two roads, chosen from the connection record when
 * the session is built: a leased pool connection, or the HTTP tunnel. MysqlSession holds the road
 * in `s_` and passes its calls on to it; the helpers at the top turn either road's reply into the
 * same MysqlResult or row form. On the pool road, session state lives in the one lease, so its
 * calls depend on what ran before them. On the tunnel road nothing outlives a request, so `init`
 * goes along with each batch and a transaction must fit in one request.
 */
#include "connections/mysql_session.hpp"

#include <fmt/format.h>

#include "connections/connect_options.hpp"
#include "connections/mysql_script_run.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "engines/mysql/mysql_prepared_reader.hpp"
#include "engines/mysql/mysql_stream.hpp"
#include "engines/mysql/mysql_text_statement.hpp"
#include "engines/mysql/mysql_types.hpp"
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

// The tunnel's type, flag, charset and length lists run beside the column names but may be
// shorter: with three columns and two types, the third column gets type 0 instead of a read past
// the end.
template <typename T>
T at_or_zero(const std::vector<T>& list, size_t i) {
  return i < list.size() ? list[i] : T{0};
}

// The columns of a tunnel reply as the pool's reader describes them, named
// by the one MySQL type table.
std::vector<engines::mysql::Column> tunnel_columns(const http::TunnelResult& r) {
  // The names alone fix the number of columns; the other lists only fill in what they have.
  std::vector<engines::mysql::Column> out(r.columns.size());
  for (size_t i = 0; i < out.size(); ++i) {
    engines::mysql::Column& c = out[i];
    c.name = r.columns[i];
    c.type = static_cast<enum_field_types>(at_or_zero(r.types, i));
    c.flags = at_or_zero(r.flags, i);
    c.charsetnr = at_or_zero(r.charsets, i);
    c.length = static_cast<unsigned long>(at_or_zero(r.lengths, i));
    c.type_name = engines::mysql::mysql_field_type_name(at_or_zero(r.types, i), c.flags,
                                                        c.charsetnr, c.length);
  }
  return out;
}

// Hands each row of a tunnel reply on as the pool's reader gives it: the
// text of each cell, and the bytes of each cell the endpoint sent as bytes
// (byte columns and BIT), never the text put in their place.
void hand_rows(const http::TunnelResult& r, std::span<const engines::mysql::Column> columns,
               const std::function<void(const engines::mysql::Row&)>& fn) {
  // The two arrays are reused for each row, and the pointers in them lead into `r`. A Row is
  // therefore good only during the call of `fn`, which must copy what it wants to keep.
  const size_t n = columns.size();
  std::vector<const char*> values(n);
  std::vector<unsigned long> lengths(n);
  for (size_t ri = 0; ri < r.rows.size(); ++ri) {
    const http::TunnelRow& cells = r.rows[ri];
    for (size_t ci = 0; ci < n; ++ci) {
      // A null pointer stands for SQL NULL. An empty string keeps a non-null pointer with length
      // 0, so the two stay apart. A row with fewer cells than there are columns is filled up with
      // NULL.
      const std::string* v = nullptr;
      if (auto it = r.binary_cells.find({ri, ci}); it != r.binary_cells.end()) v = &it->second;
      else if (ci < cells.size() && cells[ci]) v = &*cells[ci];
      values[ci] = v ? v->data() : nullptr;
      lengths[ci] = v ? static_cast<unsigned long>(v->size()) : 0;
    }
    fn(engines::mysql::Row(columns, values.data(), lengths.data()));
  }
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
  // The mode goes first because the server parses the definition under the sql_mode in force at
  // that moment. Both statements must therefore run in the same session, in this order.
  if (!sql_mode) return {definition};
  return {"SET SESSION sql_mode = " + engines::mysql_quote_literal(*sql_mode), definition};
}

std::string mysql_inline_params(std::string_view sql, const MysqlParams& params) {
  bool bytes = false;
  // One value that is not valid UTF-8 is enough to take the longer way below. A NULL parameter
  // does not count as bytes.
  for (const auto& v : params) bytes = bytes || (v && !core::is_valid_utf8(*v));
  if (!bytes) return http::tunnel_inline_params(sql, params);
  // Each byte value first goes in as a marker literal that no other value
  // can hold (a fresh random part per call), which is then replaced by the
  // value's X'..' literal: the placeholders are found by the tunnel's own
  // scanner only.
  const std::string nonce = http::new_tunnel_key();
  // Works on a copy: the positions stay the same, and only the byte values are exchanged for
  // markers.
  MysqlParams marked = params;
  std::vector<std::pair<std::string, std::string>> swaps;
  for (size_t i = 0; i < marked.size(); ++i) {
    if (!marked[i] || core::is_valid_utf8(*marked[i])) continue;
    // A result of one row and one column, made only so that tunnel_cell_literal() can write the
    // value as it writes a byte cell of a real reply.
    http::TunnelResult cell;
    cell.columns = {"v"};
    cell.types = {252};
    cell.rows = {{marked[i]}};
    cell.binary_cells[{0, 0}] = *marked[i];
    std::string marker = fmt::format("quorsql-bytes-{}-{}", nonce, i);
    // The marker is kept in its quoted form, so the swap removes the quotes too. For the
    // parameters "a" and the byte FF, index 0 is skipped and index 1 gives
    // 'quorsql-bytes-<nonce>-1', which becomes a bare hex literal.
    swaps.emplace_back(engines::mysql_quote_literal(marker), http::tunnel_cell_literal(cell, 0, 0));
    marked[i] = std::move(marker);
  }
  std::string out = http::tunnel_inline_params(sql, marked);
  // The closing quote is part of what is searched for, so the marker ending in -1' cannot match
  // inside the one ending in -10'. Each marker is replaced once, at its first place.
  for (const auto& [marker, literal] : swaps)
    if (const size_t at = out.find(marker); at != std::string::npos)
      out.replace(at, marker.size(), literal);
  return out;
}

// What a road does; the session's calls go to one of the two below.
struct MysqlSession::State {
  // Both fields are filled in after the road is made and before its first call; the roads read
  // them again whenever they open a connection or send a request.
  records::Connection conn;
  std::string database;

  virtual ~State() = default;
  virtual bool tunnel() const = 0;
  virtual MysqlResult rows(std::string_view sql, const MysqlParams& params) = 0;
  virtual uint64_t execute(std::string_view sql, const MysqlParams& params) = 0;
  virtual uint64_t execute_script(std::string_view sql) = 0;
  virtual MysqlBatchReply batch(const std::vector<std::string>& statements) = 0;
  virtual MysqlBatchReply batch(const std::vector<MysqlStatement>& statements) = 0;
  virtual std::vector<MysqlResult> transaction(const std::vector<MysqlStatement>& statements,
                                               const MysqlTransactionCheck& check) = 0;
  // The defaults from here on are the tunnel's answers wherever it has no override: no bulk
  // execute, no pool, no connection, and nothing to replace, reset or discard, since its server
  // session ends with each request.
  virtual bool takes_bulk_execute() { return false; }
  virtual std::optional<uint64_t> request_bytes() { return std::nullopt; }
  // `cut` says what to do with a reply that the endpoint cut short: fail, or hand on the part that
  // came. It matters to the tunnel only; the pool road ignores it.
  virtual MysqlReadEnd read(std::string_view sql, const MysqlParams& params,
                            const MysqlTypedSink& sink, MysqlCutOff cut) = 0;
  virtual MysqlReadEnd stream(std::string_view sql, engines::RowSink& sink,
                              const MysqlParams& params, MysqlCutOff cut) = 0;
  // Takes the same read in two forms: the pool road runs `whole_sql` once, the tunnel asks
  // `page_sql` for one page after another.
  virtual uint64_t read_table(std::string_view whole_sql, const MysqlPageSql& page_sql,
                              const MysqlTypedSink& sink) = 0;
  virtual bool interrupt() const = 0;
  virtual void replace_connection() {}
  virtual void reset_on_return() {}
  virtual void discard() {}
  virtual std::shared_ptr<const MysqlPool> pool() const { return nullptr; }
  virtual engines::mysql::Connection* connection() { return nullptr; }
  // ---- script runs
  virtual std::unique_ptr<MysqlScriptRun::Road> script_run(MysqlScriptSink sink,
                                                           const MysqlScriptOptions& options) = 0;
};

namespace {

constexpr uint64_t kFirstTunnelPage = 5000;
constexpr const char* kTunnelRowTooLarge =
    "A single row is too large for one request over the HTTP tunnel (raise the script's "
    "memory_limit).";
constexpr const char* kTunnelStoppedBatch =
    "The tunnel stopped the batch before its end (time limit).";

// A lease on a pool: every call runs on the one leased connection.
struct PoolRoad final : MysqlSession::State {
  // The dedicated pool (none for the cached one) and the lease.
  std::shared_ptr<MysqlPool> own_pool;
  std::shared_ptr<MysqlPool> from;  // the one the lease came from
  std::optional<MysqlPool::Lease> lease;
  // Noted when the lease is taken, so that interrupt() can name the connection's thread without
  // using the connection, which is busy with the statement to be stopped.
  unsigned long thread_id = 0;
  bool warnings_listed = false;  // max_error_count raised on this lease

  ~PoolRoad() override {
    // With a cached pool there is nothing to close: the members go in reverse order, so the lease
    // ends before the pool pointers do. A dedicated pool is closed here, after its lease is gone.
    if (!own_pool) return;
    // A dedicated connection is closed, never pooled.
    if (lease) lease->discard();
    lease.reset();
    own_pool->close();
  }
  void take(std::shared_ptr<MysqlPool> p) {
    from = std::move(p);
    lease.emplace(from->acquire());
    // Read anew for every lease; an old id would make interrupt() aim at another connection.
    thread_id = (*lease)->thread_id();
  }

  bool tunnel() const override { return false; }
  MysqlResult rows(std::string_view sql, const MysqlParams& params) override {
    return from_pool(engines::mysql::run_text_statement(**lease, sql, params));
  }
  uint64_t execute(std::string_view sql, const MysqlParams& params) override {
    if (params.empty()) return (*lease)->execute(sql);
    return (*lease)->execute_params(sql, params);
  }
  uint64_t execute_script(std::string_view sql) override {
    // The option holds for this call only; the pooled session goes back to
    // one statement per call.
    engines::mysql::MultiStatementGuard multi(**lease);
    return (*lease)->execute(sql);
  }
  MysqlBatchReply batch(const std::vector<std::string>& statements) override {
    // Stops at the first failure, which becomes the last entry: if the second of three statements
    // fails, the reply has two entries. What ran before it is not undone here.
    MysqlBatchReply out;
    for (const std::string& sql : statements) {
      try {
        out.results.emplace_back(from_pool(engines::mysql::run_text_statement(**lease, sql)));
      } catch (const Error& e) {
        out.results.emplace_back(e);
        break;
      }
    }
    return out;
  }
  MysqlResult run(const MysqlStatement& s) {
    // Three ways to run: plain text, a bulk execute over a range of rows, or one execute with
    // parameters. `bulk_rows` wins over `params`. The last two fill in `affected` only; rows and
    // insert_id keep their defaults.
    if (!s.bulk_rows && s.params.empty())
      return from_pool(engines::mysql::run_text_statement(**lease, s.sql));
    MysqlResult r;
    r.affected = s.bulk_rows
                     ? (*lease)->execute_bulk(s.sql, *s.bulk_rows, s.bulk_begin, s.bulk_end)
                     : (*lease)->execute_params(s.sql, s.params);
    return r;
  }
  MysqlBatchReply batch(const std::vector<MysqlStatement>& statements) override {
    MysqlBatchReply out;
    for (const MysqlStatement& s : statements) {
      try {
        out.results.emplace_back(run(s));
      } catch (const Error& e) {
        out.results.emplace_back(e);
        break;
      }
    }
    return out;
  }
  std::vector<MysqlResult> transaction(const std::vector<MysqlStatement>& statements,
                                       const MysqlTransactionCheck& check) override {
    // Done once per lease and only when there is a check. It comes before START TRANSACTION, so
    // the session setting is in place for every statement's warnings.
    if (check && !warnings_listed) {
      // Every warning of a statement must be listed for the check; the
      // lease's reset puts the limit back.
      (*lease)->execute("SET SESSION max_error_count = 65535");
      lease->reset_on_return();
      warnings_listed = true;
    }
    std::vector<MysqlResult> out;
    (*lease)->execute("START TRANSACTION");
    // START TRANSACTION stands outside the try: if it fails, there is no transaction to roll back.
    try {
      for (const MysqlStatement& s : statements) {
        out.push_back(run(s));
        if (!check) continue;
        engines::TextRows warnings;
        // SHOW WARNINGS costs a round trip, so it is sent only when the statement left warnings;
        // otherwise the check gets an empty list.
        if ((*lease)->warning_count() > 0)
          warnings = from_pool(engines::mysql::run_text_statement(**lease, "SHOW WARNINGS")).rows;
        // Runs before the COMMIT, so a check that throws has the whole transaction rolled back.
        // The index is the statement's place in the list: after the first push_back the size is 1
        // and the index 0.
        check(out.size() - 1, out.back(), warnings);
      }
      (*lease)->execute("COMMIT");
    } catch (...) {
      try {
        (*lease)->execute("ROLLBACK");
      } catch (const Error&) {
        // A connection that cannot even roll back must not hold the next one.
        replace_connection();
      }
      // The inner handler has ended by now, so this passes on the failure that stopped the
      // transaction, not that of the ROLLBACK.
      throw;
    }
    return out;
  }
  bool takes_bulk_execute() override { return (*lease)->takes_bulk_execute(); }
  MysqlReadEnd read(std::string_view sql, const MysqlParams& params, const MysqlTypedSink& sink,
                    MysqlCutOff) override {
    MysqlReadEnd end;
    // Generic because the text reader and the prepared reader are different types that share
    // columns() and next(). The columns are handed on before the first row, so a sink learns them
    // even when no row follows.
    auto hand_on = [&](auto& reader) {
      sink.columns(reader.columns());
      while (auto row = reader.next()) {
        sink.row(*row);
        ++end.rows;
      }
    };
    if (params.empty()) {
      engines::mysql::RowReader reader = (*lease)->query(sql);
      hand_on(reader);
    } else {
      engines::mysql::MysqlPreparedReader reader(**lease, sql, params);
      hand_on(reader);
    }
    return end;
  }
  MysqlReadEnd stream(std::string_view sql, engines::RowSink& sink, const MysqlParams& params,
                      MysqlCutOff) override {
    // The sink counts over its whole life and may already hold rows from earlier reads: 40 before
    // and 100 after means this call gave 60.
    const uint64_t before = sink.rows_total();
    engines::mysql::stream_mysql_rows(**lease, sql, params, sink);
    return MysqlReadEnd{sink.rows_total() - before, std::nullopt};
  }
  uint64_t read_table(std::string_view whole_sql, const MysqlPageSql&,
                      const MysqlTypedSink& sink) override {
    return read(whole_sql, {}, sink, MysqlCutOff::fail).rows;
  }
  bool interrupt() const override {
    // Opens a connection of its own, since the leased one is occupied. KILL QUERY ends the running
    // statement but leaves that connection open. Throws when the second connection cannot be made.
    auto killer = engines::mysql::Connection::connect(mysql_connect_options(conn, database));
    killer->execute("KILL QUERY " + std::to_string(thread_id));
    return true;
  }
  void replace_connection() override {
    if (!lease) return;
    // Discarded before it is released, so that the old connection does not go back to the pool for
    // the next user.
    lease->discard();
    lease.reset();
    // The raised max_error_count belonged to the old connection; the next checked transaction must
    // set it again.
    warnings_listed = false;
    // A dedicated session draws from its own pool, the one opened with its `init` statements, and
    // not from the cached one.
    take(own_pool ? own_pool : get_mysql_pool(conn, database));
  }
  void reset_on_return() override {
    if (lease) lease->reset_on_return();
  }
  void discard() override {
    if (lease) lease->discard();
  }
  std::shared_ptr<const MysqlPool> pool() const override { return from; }
  engines::mysql::Connection* connection() override { return &**lease; }
  // ---- script runs
  std::unique_ptr<MysqlScriptRun::Road> script_run(MysqlScriptSink sink,
                                                   const MysqlScriptOptions& options) override {
    // The callbacks hold `this`. The road keeps its address when the MysqlSession is moved,
    // because it sits behind a pointer, but the run must not outlive the session.
    return pool_script_run([this](std::string_view sql) { (*lease)->execute(sql); },
                           [this] { interrupt(); }, std::move(sink), options);
  }
};

}  // namespace

// The HTTP tunnel: every request is a server session of its own, opened by
// the `init` statements; the endpoint's limits are asked once.
struct MysqlTunnelRoad final : MysqlSession::State {
  // Outside a script run these are the session's own statements; script_run() swaps in others for
  // the length of one request.
  std::vector<std::string> init;
  std::optional<http::TunnelLimits> limits;

  std::string text(std::string_view sql, const MysqlParams& params) const {
    // Without parameters the text goes as it stands, so it is not scanned for placeholders at all.
    return params.empty() ? std::string(sql) : mysql_inline_params(sql, params);
  }
  const http::TunnelLimits& endpoint_limits() {
    // Asked on first use and then kept for the life of the road, so the reference returned stays
    // good just as long.
    if (!limits) limits = http::tunnel_limits(conn);
    return *limits;
  }
  http::TunnelResult query(std::string_view sql) {
    if (init.empty()) return http::tunnel_query(conn, database, sql);
    // `init` is carried by batch requests; a one-statement batch answers
    // as the query would.
    http::TunnelBatchReply raw = http::tunnel_batch(conn, database, {std::string(sql)}, init);
    if (raw.results.empty()) throw Error("The HTTP tunnel returned no result for the batch.");
    // A string in place of a result is the endpoint's error text for that statement; it becomes a
    // thrown Error here.
    if (std::holds_alternative<std::string>(raw.results[0])) throw failure_of(raw, 0);
    return std::move(std::get<http::TunnelResult>(raw.results[0]));
  }
  MysqlBatchReply send(const std::vector<std::string>& statements) {
    http::TunnelBatchReply reply = http::tunnel_batch(conn, database, statements, init);
    MysqlBatchReply out;
    out.stopped = reply.stopped;
    // Entries keep the order of the statements, but there may be fewer of them than were sent.
    // Callers that need them all compare the counts, as checked() does.
    for (size_t i = 0; i < reply.results.size(); ++i) {
      auto& entry = reply.results[i];
      if (std::holds_alternative<std::string>(entry)) out.results.emplace_back(failure_of(reply, i));
      else out.results.emplace_back(from_tunnel(std::move(std::get<http::TunnelResult>(entry))));
    }
    return out;
  }
  // The failed entry's Error with the server's code and SQLSTATE, as the
  // pool road gives it; only the text when the endpoint sent no code.
  static Error failure_of(const http::TunnelBatchReply& reply, size_t i) {
    // `errors` runs beside `results` and may be shorter or hold gaps. The entry at `i` must be a
    // failed one, since the fallback reads it as a string.
    if (i < reply.errors.size() && reply.errors[i]) return *reply.errors[i];
    return Error(std::get<std::string>(reply.results[i]));
  }

  bool tunnel() const override { return true; }
  MysqlResult rows(std::string_view sql, const MysqlParams& params) override {
    http::TunnelResult r = query(text(sql, params));
    // Readers take these rows as the whole list; a reader that can use a
    // part reads through tunnel_rows().
    http::require_complete(r);
    return from_tunnel(std::move(r));
  }
  uint64_t execute(std::string_view sql, const MysqlParams& params) override {
    const std::string one = text(sql, params);
    // Only a batch carries `init`, so a plain exec is used just when there is none. checked()
    // turns a failed entry into a throw.
    if (init.empty()) return http::tunnel_exec(conn, database, one).affected;
    return checked(batch({one})).at(0).affected;
  }
  uint64_t execute_script(std::string_view) override { throw Error(kHttpTunnelRefused); }
  MysqlBatchReply batch(const std::vector<std::string>& statements) override {
    return send(statements);
  }
  std::vector<std::string> texts(const std::vector<MysqlStatement>& statements) const {
    std::vector<std::string> out;
    out.reserve(statements.size());
    for (const MysqlStatement& s : statements) {
      // The texts are built in full before anything is sent, so this refusal comes before any
      // statement has run.
      if (s.bulk_rows) throw Error("A bulk execute cannot go through the HTTP tunnel.");
      out.push_back(text(s.sql, s.params));
    }
    return out;
  }
  MysqlBatchReply batch(const std::vector<MysqlStatement>& statements) override {
    return send(texts(statements));
  }
  // The whole transaction in one request: its session ends with the
  // request, so one that did not reach its COMMIT left nothing behind.
  std::vector<MysqlResult> transaction(const std::vector<MysqlStatement>& statements,
                                       const MysqlTransactionCheck& check) override {
    const std::vector<std::string> sql = texts(statements);
    // The reserved places are START TRANSACTION and COMMIT, or three for a probe, which also
    // doubles each statement. With a limit of 100, for instance, a checked transaction may have
    // (100 - 3) / 2 = 48 statements, giving a probe of 99.
    const http::TunnelLimits& l = endpoint_limits();
    // The probe of a check carries each statement's SHOW WARNINGS and three
    // statements around them.
    http::BatchPacker packer(l.batch_bytes,
                             check ? (http::kBatchStatements - 3) / 2 : http::kBatchStatements - 2);
    for (const std::string& one : sql)
      if (!packer.add(one.size()) || (l.statement_bytes && one.size() > *l.statement_bytes))
        throw Error(
            "This transaction is too large for one request through the HTTP tunnel, and a "
            "transaction goes whole or not at all; nothing of it was run.");
    if (check) {
      // Tries the whole transaction and rolls it back, so that the check sees results and warnings
      // before anything is committed. With a check each statement thus runs twice, and the results
      // returned come from the second run.
      std::vector<std::string> probe{"SET SESSION max_error_count = 65535", "START TRANSACTION"};
      for (const std::string& one : sql) {
        probe.push_back(one);
        probe.push_back("SHOW WARNINGS");
      }
      probe.push_back("ROLLBACK");
      const std::vector<MysqlResult> seen = checked(send(probe), probe.size());
      // The first two entries belong to SET and START TRANSACTION, then each statement is followed
      // by its warnings: statement 0 is at 2 and 3, statement 1 at 4 and 5.
      for (size_t i = 0; i < sql.size(); ++i) check(i, seen[2 + 2 * i], seen[3 + 2 * i].rows);
    }
    std::vector<std::string> all{"START TRANSACTION"};
    all.insert(all.end(), sql.begin(), sql.end());
    all.push_back("COMMIT");
    // The expected count includes the COMMIT, so a reply that ends before it throws instead of
    // passing for success.
    std::vector<MysqlResult> out = checked(send(all), all.size());
    // Drops the answers of START TRANSACTION and COMMIT, so that entry i belongs to statement i
    // again.
    out.erase(out.begin());
    out.pop_back();
    return out;
  }
  std::optional<uint64_t> request_bytes() override { return endpoint_limits().batch_bytes; }
  MysqlReadEnd read(std::string_view sql, const MysqlParams& params, const MysqlTypedSink& sink,
                    MysqlCutOff cut) override {
    http::TunnelResult r = query(text(sql, params));
    // Stands before the first call of the sink: with `fail`, a cut reply throws and the sink sees
    // none of it. Otherwise the rows that came are handed on and the caller learns of the cut from
    // the returned end.
    if (cut == MysqlCutOff::fail) http::require_complete(r);
    const std::vector<engines::mysql::Column> columns = tunnel_columns(r);
    sink.columns(columns);
    hand_rows(r, columns, sink.row);
    return MysqlReadEnd{r.rows.size(), std::move(r.truncated)};
  }
  MysqlReadEnd stream(std::string_view sql, engines::RowSink& sink, const MysqlParams& params,
                      MysqlCutOff cut) override {
    http::TunnelResult r = query(text(sql, params));
    if (cut == MysqlCutOff::fail) http::require_complete(r);
    const std::vector<engines::mysql::Column> columns = tunnel_columns(r);
    hand_rows(r, columns, [&](const engines::mysql::Row& row) {
      engines::mysql::spool_mysql_row(row, sink);
    });
    return MysqlReadEnd{r.rows.size(), std::move(r.truncated)};
  }
  uint64_t read_table(std::string_view, const MysqlPageSql& page_sql,
                      const MysqlTypedSink& sink) override {
    // `offset` counts rows already handed on. Each page is a request of its own, so `page_sql`
    // must give the rows in the same order every time for the offsets to fit together.
    uint64_t page = kFirstTunnelPage, offset = 0;
    bool named = false;
    for (;;) {
      http::TunnelResult r = query(page_sql(page, offset));
      // A cut page is thrown away whole and asked for again at the same offset with half the size,
      // so no row is handed on twice. The size goes 5000, 2500, 1250, 625, 312 and so on down to
      // 1, and does not grow again.
      if (r.truncated) {
        if (page == 1) throw Error(kTunnelRowTooLarge);
        page /= 2;
        continue;
      }
      const std::vector<engines::mysql::Column> columns = tunnel_columns(r);
      // The columns are handed on once, with the first page that came whole, even if it has no
      // rows.
      if (!named) sink.columns(columns);
      named = true;
      hand_rows(r, columns, sink.row);
      const uint64_t n = r.rows.size();
      offset += n;
      // A page that is not full is the last one. A table of exactly 5000 rows takes a second
      // request, which returns 0 rows and ends the loop with 5000.
      if (n < page) return offset;
    }
  }
  // False tells the caller that nothing was stopped on the server.
  bool interrupt() const override { return false; }
  // ---- script runs
  std::unique_ptr<MysqlScriptRun::Road> script_run(MysqlScriptSink sink,
                                                   const MysqlScriptOptions& options) override {
    // Each request of the run goes with its own `init`: the session's, then
    // what the script set so far.
    auto send_with = [this](const std::vector<std::string>& statements,
                            std::vector<std::string> with) {
      // After the swap `init` holds the run's statements and `with` the session's. Both ways out
      // put the session's back; otherwise later calls on this session would carry the script's
      // settings.
      std::swap(init, with);
      try {
        MysqlBatchReply reply = send(statements);
        init = std::move(with);
        return reply;
      } catch (...) {
        init = std::move(with);
        throw;
      }
    };
    return tunnel_script_run(endpoint_limits(), init, send_with, std::move(sink), options);
  }

  // Gives plain results or throws. A failed entry is met before the count is compared, so the
  // server's own error is reported rather than a stopped batch. With `expected` left at 0, a short
  // reply passes.
  static std::vector<MysqlResult> checked(MysqlBatchReply reply, size_t expected = 0) {
    std::vector<MysqlResult> out;
    out.reserve(reply.results.size());
    for (auto& entry : reply.results) {
      if (auto* failure = std::get_if<Error>(&entry)) throw *failure;
      MysqlResult& one = std::get<MysqlResult>(entry);
      // Rows that were cut short count as a failure too, since callers take these results as whole
      // lists.
      if (one.truncated) throw http::tunnel_cut_error(one.rows.rows.size(), *one.truncated);
      out.push_back(std::move(one));
    }
    if (out.size() < expected) throw Error(kTunnelStoppedBatch);
    return out;
  }
};

MysqlSession::MysqlSession(std::unique_ptr<State> state) : s_(std::move(state)) {}

MysqlSession::MysqlSession(const records::Connection& conn, std::string database) {
  if (records::uses_http_tunnel(conn)) {
    s_ = std::make_unique<MysqlTunnelRoad>();
  } else {
    s_ = std::make_unique<PoolRoad>();
  }
  s_->conn = conn;
  s_->database = std::move(database);
  // Comes last because the lease needs the pool for this connection and database. `own_pool` stays
  // empty, so the destructor leaves the cached pool open.
  if (auto* pool = dynamic_cast<PoolRoad*>(s_.get())) pool->take(get_mysql_pool(conn, s_->database));
}

MysqlSession MysqlSession::dedicated(const records::Connection& conn, std::string database,
                                     std::vector<std::string> init) {
  if (records::uses_http_tunnel(conn)) {
    auto s = std::make_unique<MysqlTunnelRoad>();
    s->conn = conn;
    s->database = std::move(database);
    s->init = std::move(init);
    return MysqlSession(std::move(s));
  }
  auto s = std::make_unique<PoolRoad>();
  s->conn = conn;
  s->database = std::move(database);
  s->own_pool = open_mysql_pool_with_init(conn, s->database, std::move(init));
  // When no connection can be had, the new pool is closed here and the pointer cleared, so that
  // the road's destructor finds nothing left to close.
  try {
    s->take(s->own_pool);
  } catch (...) {
    s->own_pool->close();
    s->own_pool.reset();
    throw;
  }
  return MysqlSession(std::move(s));
}

// Defined here, where State is a complete type, as the unique_ptr member needs for destroying it.
// A session that was moved from has no road and must not be called.
MysqlSession::MysqlSession(MysqlSession&&) noexcept = default;
MysqlSession::~MysqlSession() = default;

bool MysqlSession::over_tunnel() const { return s_->tunnel(); }
const std::string& MysqlSession::database() const { return s_->database; }
const records::Connection& MysqlSession::profile() const { return s_->conn; }

MysqlResult MysqlSession::rows(std::string_view sql, const MysqlParams& params) {
  return s_->rows(sql, params);
}

uint64_t MysqlSession::execute(std::string_view sql, const MysqlParams& params) {
  return s_->execute(sql, params);
}

uint64_t MysqlSession::execute_script(std::string_view sql) { return s_->execute_script(sql); }

MysqlBatchReply MysqlSession::batch(const std::vector<std::string>& statements) {
  // An empty list is answered at once, without a request or a use of the connection.
  if (statements.empty()) return {};
  return s_->batch(statements);
}

std::vector<MysqlResult> MysqlSession::batch_checked(const std::vector<std::string>& statements) {
  // A pool batch comes up short only after a failure, which is thrown first; the count catches a
  // tunnel reply that stopped early.
  return MysqlTunnelRoad::checked(batch(statements), statements.size());
}

std::vector<MysqlResult> MysqlSession::transaction(const std::vector<MysqlStatement>& statements,
                                                   const MysqlTransactionCheck& check) {
  return s_->transaction(statements, check);
}

std::vector<MysqlResult> MysqlSession::transaction(const std::vector<std::string>& statements) {
  std::vector<MysqlStatement> plain;
  plain.reserve(statements.size());
  for (const std::string& sql : statements) plain.push_back({sql, {}});
  return s_->transaction(plain, nullptr);
}

MysqlBatchReply MysqlSession::batch(const std::vector<MysqlStatement>& statements) {
  if (statements.empty()) return {};
  return s_->batch(statements);
}

bool MysqlSession::takes_bulk_execute() { return s_->takes_bulk_execute(); }
std::optional<uint64_t> MysqlSession::request_bytes() { return s_->request_bytes(); }

MysqlReadEnd MysqlSession::read(std::string_view sql, const MysqlParams& params,
                                const MysqlTypedSink& sink, MysqlCutOff cut) {
  return s_->read(sql, params, sink, cut);
}

MysqlReadEnd MysqlSession::stream(std::string_view sql, engines::RowSink& sink,
                                  const MysqlParams& params, MysqlCutOff cut) {
  return s_->stream(sql, sink, params, cut);
}

uint64_t MysqlSession::read_table(std::string_view whole_sql, const MysqlPageSql& page_sql,
                                  const MysqlTypedSink& sink) {
  return s_->read_table(whole_sql, page_sql, sink);
}

bool MysqlSession::interrupt() const { return s_->interrupt(); }
void MysqlSession::reset_on_return() { s_->reset_on_return(); }
void MysqlSession::discard() { s_->discard(); }
std::shared_ptr<const MysqlPool> MysqlSession::pool() const { return s_->pool(); }
void MysqlSession::replace_connection() { s_->replace_connection(); }

engines::mysql::Connection& MysqlSession::connection() {
  engines::mysql::Connection* c = s_->connection();
  if (!c) throw Error("This session goes through the HTTP tunnel.");
  return *c;
}

tunnels::http::TunnelResult MysqlSession::tunnel_rows(std::string_view sql,
                                                      const MysqlParams& params) {
  auto* t = dynamic_cast<MysqlTunnelRoad*>(s_.get());
  if (!t) throw Error("This session does not go through the HTTP tunnel.");
  // Returns the reply as it came, without the completeness test that rows() makes: the caller must
  // look at `truncated` itself.
  return t->query(t->text(sql, params));
}

const tunnels::http::TunnelLimits& MysqlSession::tunnel_limits() {
  auto* t = dynamic_cast<MysqlTunnelRoad*>(s_.get());
  if (!t) throw Error("This session does not go through the HTTP tunnel.");
  return t->endpoint_limits();
}

MysqlScriptRun MysqlSession::script_run(MysqlScriptSink sink, const MysqlScriptOptions& options) {
  return MysqlScriptRun(s_->script_run(std::move(sink), options));
}

}  // namespace quorsql::connections
