// The pool road of MysqlSession: a lease on a pool, every call run on the
// one leased connection.
#include <functional>
#include <span>
#include <vector>

#include <fmt/core.h>

#include "connections/connect_options.hpp"
#include "connections/connection_lost.hpp"
#include "connections/mysql/mysql_road.hpp"
#include "connections/savepoints.hpp"
#include "connections/session.hpp"
#include "connections/statement_cancel.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mysql/mysql_prepared_reader.hpp"
#include "engines/mysql/mysql_stream.hpp"
#include "engines/mysql/mysql_text_statement.hpp"

namespace quorsql::connections {
namespace {

MysqlResult from_pool(engines::mysql::StatementResult&& r) {
  MysqlResult out;
  out.rows = std::move(r.rows);
  out.affected = r.affected;
  out.insert_id = r.insert_id;
  return out;
}

// A lease on a pool: every call runs on the one leased connection.
struct PoolRoad final : MysqlSession::State {
  // The dedicated pool (none for the cached one) and the lease.
  std::shared_ptr<MysqlPool> own_pool;
  std::shared_ptr<MysqlPool> from;  // the one the lease came from
  std::optional<MysqlPool::Lease> lease;
  unsigned long thread_id = 0;
  bool warnings_listed = false;  // max_error_count raised on this lease
  // keep_statements(): the catalog epoch the kept statements belong to.
  std::optional<uint64_t> kept_epoch;
  std::vector<std::string> put_backs;  // of the held settings, in order
  // start_transaction()'s transaction holds on the leased connection; it
  // stays set when that connection is lost, so nothing of the transaction
  // runs on another until replace_connection() or discard() ends it.
  bool spanning = false;
  // Why the last connection was let go of, while no new one is held: the
  // state it left on the server cannot be known.
  std::optional<Error> gone;
  engines::StatementUse use() const {
    return kept_epoch ? engines::StatementUse::kept : engines::StatementUse::one_off;
  }

  ~PoolRoad() override {
    // A setting never put back must not reach the pool's next borrower.
    if (lease && !put_backs.empty()) lease->discard();
    if (!own_pool) return;
    // A dedicated connection is closed, never pooled.
    if (lease) lease->discard();
    lease.reset();
    own_pool->close();
  }
  void take(std::shared_ptr<MysqlPool> p) {
    from = std::move(p);
    lease.emplace(from->acquire());
    gone.reset();
    thread_id = (*lease)->thread_id();
  }
  // Closes a connection that is gone, or whose state could not be read;
  // `why` is what in_transaction() says until a new one is taken.
  void let_go(const Error& why) {
    if (lease) {
      lease->discard();
      lease.reset();
    }
    // Held settings went with the connection: there is nothing to put back,
    // and a new connection would be taken only to do it.
    put_backs.clear();
    warnings_listed = false;
    gone = why;
  }
  // The held lease, or a new one where a failed connection was let go of:
  // while the server is down this throws the pool's error, so no statement
  // ever runs on an empty lease. Inside start_transaction()'s transaction
  // a lost connection is not replaced: the statement would run outside it.
  MysqlPool::Lease& live() {
    if (!lease) {
      if (spanning && gone) throw *gone;
      take(own_pool ? own_pool : get_mysql_pool(conn, database));
      if (kept_epoch) (*lease)->statements().renew(*kept_epoch);
    }
    return *lease;
  }

  // After a failure the connection it lost is let go of, so the next
  // statement takes a new one; inside start_transaction()'s transaction the
  // server says whether it still holds: a deadlock or a cluster's abort
  // ended it. The failure itself is what the caller then throws.
  void after_failure(const Error& e) {
    if (mysql_connection_lost(e)) {
      let_go(e);
      return;
    }
    if (!spanning || !lease) return;
    try {
      in_transaction();
    } catch (const Error&) {
      // Let go of with why: in_transaction() says it from now on.
    }
  }
  // `run` as one call of the session: a failure is followed by the server.
  template <typename F>
  auto on_server(F&& run) -> decltype(run()) {
    try {
      return run();
    } catch (const Error& e) {
      after_failure(e);
      throw;
    }
  }

  bool tunnel() const override { return false; }
  MysqlResult rows(std::string_view sql, const MysqlParams& params) override {
    return on_server([&] { return rows_now(sql, params); });
  }
  uint64_t execute(std::string_view sql, const MysqlParams& params) override {
    return on_server([&] { return execute_now(sql, params); });
  }
  uint64_t execute_script(std::string_view sql) override {
    return on_server([&] {
      // The option holds for this call only; the pooled session goes back
      // to one statement per call.
      engines::mysql::MultiStatementGuard multi(*live());
      return live()->execute(sql);
    });
  }
  MysqlResult rows_now(std::string_view sql, const MysqlParams& params) {
    return from_pool(engines::mysql::run_text_statement(*live(), sql, params, use()));
  }
  uint64_t execute_now(std::string_view sql, const MysqlParams& params) {
    const bool ends = spanning && params.empty() &&
                      (core::iequals_ascii(sql, "COMMIT") || core::iequals_ascii(sql, "ROLLBACK"));
    const uint64_t n = params.empty() && !kept_epoch ? live()->execute(sql)
                                                     : live()->execute_params(sql, params, use());
    if (ends) spanning = false;
    return n;
  }
  MysqlResult run(const MysqlStatement& s) {
    if (s.bulk_rows) {
      MysqlResult r;
      run_bulk(std::span(&s, 1), [&](std::size_t, uint64_t affected) { r.affected = affected; });
      return r;
    }
    if (s.params.empty()) return from_pool(engines::mysql::run_text_statement(*live(), s.sql));
    MysqlResult r;
    r.affected = live()->execute_params(s.sql, s.params);
    return r;
  }
  // Bulk statements of one text over one table, as one run of the
  // connection, which builds each one's request while the server runs the
  // one before; `answered(k, affected)` after each.
  // `opener` goes in the first one's round trip.
  void run_bulk(std::span<const MysqlStatement> run,
                const std::function<void(std::size_t, uint64_t)>& answered,
                const engines::mysql::Connection::BulkOpener* opener = nullptr) {
    std::vector<engines::mysql::Connection::BulkSpan> spans;
    spans.reserve(run.size());
    for (const MysqlStatement& s : run) spans.emplace_back(s.bulk_begin, s.bulk_end);
    live()->execute_bulk(run.front().sql, *run.front().bulk_rows, spans, answered, opener);
  }
  // The length of the run of bulk statements that can go as one from `i`.
  static std::size_t bulk_run(const std::vector<MysqlStatement>& statements, std::size_t i) {
    std::size_t j = i + 1;
    while (j < statements.size() && statements[j].bulk_rows == statements[i].bulk_rows &&
           statements[j].sql == statements[i].sql)
      ++j;
    return j - i;
  }
  MysqlBatchReply batch(const std::vector<MysqlStatement>& statements) override {
    MysqlBatchReply out;
    for (const MysqlStatement& s : statements) {
      try {
        out.results.emplace_back(run(s));
      } catch (const Error& e) {
        out.results.emplace_back(e);
        after_failure(e);
        break;
      }
      // A write with values inside start_transaction()'s transaction, as in
      // road_transaction() (a statement without them may be DDL, which ends the
      // transaction itself).
      if (spanning && (!s.params.empty() || s.bulk_rows) && !live()->answered_in_transaction()) {
        const RanAfterTransactionEnded alone(out.results.size() - 1,
                                             std::get<MysqlResult>(out.results.back()).affected);
        out.results.back() = alone;
        after_failure(alone);
        break;
      }
    }
    return out;
  }
  std::vector<MysqlResult> transaction(const std::vector<MysqlStatement>& statements,
                                       const MysqlTransactionCheck& check) override {
    if (check && !warnings_listed) {
      // Every warning of a statement must be listed for the check; the
      // lease's reset puts the limit back.
      live()->execute("SET SESSION max_error_count = 65535");
      lease->reset_on_return();
      warnings_listed = true;
    }
    std::vector<MysqlResult> out;
    // A first bulk run opens the transaction in its own first round trip.
    OwnTransaction own(*this, !statements.empty() && statements.front().bulk_rows);
    const auto checked = [&] {
      if (!check) return;
      engines::TextRows warnings;
      if (live()->warning_count() > 0)
        warnings = from_pool(engines::mysql::run_text_statement(*live(), "SHOW WARNINGS")).rows;
      check_warnings(check, out.size() - 1, out.back(), warnings);
    };
    // A transaction the server ended does not always fail the statement
    // that meets its end: its answer shows no transaction open.
    // Writes with values only: a statement without them may be DDL, which
    // ends the transaction itself.
    const auto ran_inside = [&](const MysqlStatement& s) {
      if (own.open && (!s.params.empty() || s.bulk_rows) && !live()->answered_in_transaction())
        throw RanAfterTransactionEnded(out.size() - 1, out.back().affected);
    };
    own.within([&] {
      for (std::size_t i = 0; i < statements.size();) {
        if (!statements[i].bulk_rows) {
          out.push_back(run(statements[i]));
          ran_inside(statements[i++]);
          checked();
          continue;
        }
        // Each is checked before the next goes.
        const std::size_t n = bulk_run(statements, i);
        const auto opener = own.opener();
        run_bulk(
            std::span(statements).subspan(i, n),
            [&](std::size_t, uint64_t affected) {
              MysqlResult r;
              r.affected = affected;
              out.push_back(std::move(r));
              ran_inside(statements[i]);
              checked();
            },
            opener ? &*opener : nullptr);
        i += n;
      }
      own.keep();
    });
    return out;
  }
  bool takes_bulk_execute() override { return live()->takes_bulk_execute(); }
  MysqlReadEnd read(std::string_view sql, const MysqlParams& params, const MysqlTypedSink& sink,
                    MysqlCutOff) override {
    return typed_read(sql, params, sink, !params.empty());
  }
  // `binary`: through the prepared-statement protocol, whose reader hands
  // on the text protocol's texts.
  MysqlReadEnd typed_read(std::string_view sql, const MysqlParams& params,
                          const MysqlTypedSink& sink, bool binary) {
    MysqlReadEnd end;
    auto hand_on = [&](auto& reader) {
      sink.columns(reader.columns());
      while (auto row = reader.next()) {
        sink.row(*row);
        ++end.rows;
      }
    };
    on_server([&] {
      if (!binary) {
        engines::mysql::RowReader reader = live()->query(sql);
        hand_on(reader);
      } else {
        engines::mysql::MysqlPreparedReader reader(*live(), sql, params);
        hand_on(reader);
      }
    });
    return end;
  }
  MysqlReadEnd stream(std::string_view sql, engines::RowSink& sink, const MysqlParams& params,
                      MysqlCutOff) override {
    const uint64_t before = sink.rows_total();
    const engines::StatementAnswer answer =
        on_server([&] { return engines::mysql::stream_mysql_rows(*live(), sql, params, sink); });
    MysqlReadEnd end{sink.rows_total() - before, std::nullopt};
    if (!answer.result_set) end.affected = answer.affected;
    return end;
  }
  bool interrupt() const override {
    kill_mysql_statement(conn, database, thread_id);
    return true;
  }
  void replace_connection() override {
    spanning = false;
    // Let go of already: the next statement takes a new one.
    if (!lease) return;
    lease->discard();
    lease.reset();
    warnings_listed = false;
    take(own_pool ? own_pool : get_mysql_pool(conn, database));
    if (kept_epoch) live()->statements().renew(*kept_epoch);
  }
  void reset_on_return() override {
    if (lease) lease->reset_on_return();
  }
  void discard() override {
    // A discarded connection takes no more statements, so no transaction
    // of it can be ended either.
    spanning = false;
    if (lease) lease->discard();
  }
  std::shared_ptr<const MysqlPool> pool() const override { return from; }
  bool start_read_snapshot() override {
    // The pool's session statement already fixes UTC, utf8mb4 and a mode
    // without NO_BACKSLASH_ESCAPES; the writer of the rows may be slow.
    live()->execute("SET SESSION net_write_timeout = 3600");
    live()->execute("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    live()->execute("START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY");
    return true;
  }

  // Counted transactions, kept statements, held settings.
  MysqlCountedRun counted_transaction(
      const std::vector<MysqlCountedStatement>& statements) override {
    MysqlCountedRun out;
    OwnTransaction own(*this);
    own.within([&] {
      for (const MysqlCountedStatement& c : statements) {
        const MysqlStatement& s = c.statement;
        if (s.bulk_rows) throw Error("A bulk execute cannot be counted.");
        out.counts.push_back(c.count == MysqlCountedStatement::Count::returned_rows
                                 ? rows_now(s.sql, s.params).rows.rows.size()
                                 : execute_now(s.sql, s.params));
        if (c.expected && out.counts.back() != *c.expected) {
          out.stopped_at = out.counts.size() - 1;
          return;
        }
      }
      own.keep();
    });
    if (out.stopped_at) own.undo();
    return out;
  }
  void keep_statements(uint64_t catalog_epoch) override {
    kept_epoch = catalog_epoch;
    live()->statements().renew(catalog_epoch);
  }
  void hold_setting(std::string set_sql, std::string put_back_sql, bool) override {
    live()->execute(set_sql);
    put_backs.push_back(std::move(put_back_sql));
  }
  void put_back_settings() override {
    while (!put_backs.empty()) {
      try {
        live()->execute(put_backs.back());
      } catch (const Error&) {
        put_backs.clear();
        discard();
        throw;
      }
      put_backs.pop_back();
    }
  }

  // Writes with their warnings, and a transaction across calls.
  MysqlWriteReply write_batch(const std::vector<MysqlStatement>& statements,
                              size_t messages) override {
    MysqlWriteReply out;
    try {
      for (const MysqlStatement& s : statements) {
        MysqlWrite w;
        w.affected = run(s).affected;
        w.warnings = live()->warning_count();
        // Asked only when there are some: a clean write costs no round trip.
        if (w.warnings > 0 && messages > 0)
          w.messages = warning_messages(
              engines::mysql::run_text_statement(*live(), warnings_sql(messages)).rows);
        out.done.push_back(std::move(w));
      }
    } catch (const Error& e) {
      out.failure = e;
      after_failure(e);
    }
    return out;
  }
  void start_transaction() override {
    live()->execute("START TRANSACTION");
    spanning = true;
  }
  bool transaction_open() const override { return spanning && lease; }
  bool in_transaction() override {
    if (!lease) {
      if (gone) throw *gone;
      return false;
    }
    try {
      // A transaction the server ended (a deadlock) holds no more.
      const bool open = (*lease)->in_transaction();
      if (!open) spanning = false;
      return open;
    } catch (const Error& e) {
      // A connection whose state cannot be read cannot hold the next work.
      let_go(e);
      throw;
    }
  }

  // The statements of one call as a transaction of their own, or inside
  // start_transaction()'s transaction between a savepoint and its release,
  // so that undo() takes back these statements alone.
  struct OwnTransaction {
    PoolRoad& road;
    const bool nested = road.spanning;
    // The savepoint or transaction was answered: there is something to undo.
    bool open = false;
    // Opened at once, or, `by_first_bulk`, by the first bulk run of the
    // body, which sends opener() before its first request is built.
    explicit OwnTransaction(PoolRoad& r, bool by_first_bulk = false) : road(r) {
      if (by_first_bulk) return;
      road.on_server([&] { road.live()->execute(open_sql()); });
      open = true;
    }
    std::string_view open_sql() const {
      static const std::string savepoint = set_savepoint(kStatementsSavepoint);
      return nested ? std::string_view(savepoint) : "START TRANSACTION";
    }
    // The opener for the body's first bulk run; none once opened.
    std::optional<engines::mysql::Connection::BulkOpener> opener() {
      if (open) return std::nullopt;
      return engines::mysql::Connection::BulkOpener{
          open_sql(), [this] {
            // A savepoint outside a transaction is no error, and the rows
            // would then go by themselves, committed one statement at a time.
            if (!road.live()->answered_in_transaction())
              throw Error(
                  "The server ended the transaction before its next statements ran (a cluster node "
                  "does so to apply another node's change of the table)");
            open = true;
          }};
    }
    // Runs `body`, which ends with keep(); on a failure the statements are
    // undone and the failure rethrown. An opener that failed opened
    // nothing, so nothing is undone.
    template <typename F>
    void within(F&& body) {
      try {
        body();
      } catch (const Error& e) {
        road.after_failure(e);
        if (open) undo();
        throw;
      } catch (...) {
        if (open) undo();
        throw;
      }
    }
    // A COMMIT whose connection is lost before its answer throws
    // CommitUnanswered: the server may have committed it. A savepoint is
    // left as it is, which costs the server nothing and spares a round
    // trip: the next one of its name replaces it, and the transaction's
    // end drops it; a transaction the server ended meanwhile is found by
    // the next statement all the same.
    void keep() {
      if (nested) return;
      try {
        road.on_server([&] { road.live()->execute("COMMIT"); });
      } catch (const Error& e) {
        if (mysql_connection_lost(e)) throw CommitUnanswered(e);
        throw;
      }
    }
    // REQUIRES: after_failure() ran for a failure of the server. Where the
    // server ended start_transaction()'s transaction the savepoint went
    // with it: nothing is sent, and transaction_open() says so.
    void undo() {
      if (nested && !road.spanning) return;
      // A connection let go of took its statements with it.
      if (!road.lease) return;
      try {
        road.on_server([&] {
          road.live()->execute(nested ? roll_back_to(kStatementsSavepoint) : "ROLLBACK");
        });
      } catch (const Error&) {
        if (nested && !road.spanning) return;
        // A connection that cannot even roll back must not hold the next one.
        road.replace_connection();
      }
    }
  };

  // Table reads with values and in display texts, and the server session id.
  // A whole table comes through the binary protocol: writing the text of
  // every number and date is most of what the server spends on a large
  // table, and with it the server, not this reader, sets the pace.
  uint64_t read_table(std::string_view whole_sql, const MysqlPageSql&, const MysqlParams& params,
                      const MysqlTypedSink& sink) override {
    return typed_read(whole_sql, params, sink, true).rows;
  }
  uint64_t stream_table(std::string_view whole_sql, const MysqlTablePageSql&,
                        engines::RowSink& sink, const MysqlParams& params) override {
    const uint64_t before = sink.rows_total();
    on_server([&] {
      engines::mysql::stream_mysql_rows(*live(), whole_sql, params, sink,
                                        engines::mysql::EmptyResult::columns);
    });
    return sink.rows_total() - before;
  }
  std::optional<uint64_t> server_session_id() override {
    const std::optional<std::string> text =
        on_server([&] { return live()->query_value("SELECT CAST(CONNECTION_ID() AS UNSIGNED)"); });
    if (!text) throw Error("error returned from database: no session id returned");
    const std::optional<uint64_t> id = core::parse_integer<uint64_t>(*text);
    if (!id) throw Error("error returned from database: unreadable session id " + *text);
    return id;
  }

  // ---- script runs
  std::unique_ptr<MysqlScriptRun::Road> script_run(MysqlScriptSink sink,
                                                   const MysqlScriptOptions& options) override {
    return pool_script_run(
        [this](std::string_view sql) { on_server([&] { live()->execute(sql); }); },
        [this] { interrupt(); }, [this] { return in_transaction(); }, std::move(sink), options);
  }
};

}  // namespace

std::unique_ptr<MysqlSession::State> open_pool_road(const records::Connection& conn,
                                                    std::string database,
                                                    std::optional<std::vector<std::string>> init) {
  auto s = std::make_unique<PoolRoad>();
  s->conn = conn;
  s->database = std::move(database);
  if (!init) {
    s->take(get_mysql_pool(conn, s->database));
    return s;
  }
  s->own_pool = open_mysql_pool_with_init(conn, s->database, std::move(*init));
  try {
    s->take(s->own_pool);
  } catch (...) {
    s->own_pool->close();
    s->own_pool.reset();
    throw;
  }
  return s;
}

}  // namespace quorsql::connections
