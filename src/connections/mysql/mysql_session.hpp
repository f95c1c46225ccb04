// The one way a feature reaches a MySQL-family server: a pooled session of
// the profile, or its HTTP tunnel when records::uses_http_tunnel(profile).
// Both roads are implementations of one face and answer the same calls the
// same way: rows, execute, batch, checked batch, a streamed read, a
// transaction, interrupt. The road is chosen here, once, from the profile;
// the tunnel's batching, reply mapping and limits live in its
// implementation, and what it cannot do is one error from here.
//
// Over the tunnel every request is a server session of its own: statements
// that must share a session go as one batch, and the session's `init`
// statements run ahead of every request. The tunnel has no bind values:
// `?` placeholders are written in as MySQL literals (mysql_inline_params).
//
// A session is used by one thread at a time, except interrupt(), which any
// thread may call while a statement runs. Not copyable; movable.
//
// It is the MySQL family's connections::Session too: through that face
// (rows(), execute(), stream(), transaction(work), savepoint(work)) a
// statement is one of the job's, refused after the server ended the job's
// transaction. The calls declared here answer the road's whole reply and
// are no statement of the job: a job sends them through
// Session::mysql_statement. Where Session has a call of that kind, the
// road's is road_rows(), road_execute(), road_stream() or
// road_transaction(); no member here takes a name of Session's but to
// override it (scripts/check_driver_calls fails otherwise).
//
// A job's transactions on this session, and what each leaves:
//
//   call                 takes           pool  tunnel       a failure leaves
//   -------------------  --------------  ----  -----------  ---------------------------------------
//   Session's            `work`: any     yes   no           nothing of `work`: rolled back, the
//   transaction(work)    calls of the                       failure rethrown; TransactionEnded when
//                        session                            the server ended it, CommitUnanswered
//                                                           when the COMMIT's answer was lost.
//                                                           Inside one it is savepoint(work).
//   Session's            `work`, inside  yes   no           `work` alone undone (rolled back to its
//   savepoint(work)      transaction()                      savepoint), the failure rethrown, the
//                                                           transaction going on; TransactionEnded
//                                                           when the server ended the whole
//                                                           transaction.
//   road_transaction()   statements      yes   in one       nothing of the statements: the first
//                        with values, a        request, or  failure thrown; inside
//                        warnings check        refused      transaction(work) they alone are undone
//                                              before any   (a savepoint of their own).
//                                              runs         CommitUnanswered and
//                                                           RanAfterTransactionEnded as its
//                                                           contract says.
//   counted_             statements      yes   in one       as road_transaction(); a count that
//   transaction()        with the              request, or  missed is an answer (stopped_at), with
//                        counts they           refused      nothing kept.
//                        must reach            before any
//                                              runs
//   start_               nothing: the    yes   refused      the transaction as the server holds it,
//   transaction()        calls after it        before       asked after each failure: a deadlock or
//                        share it, up          anything is  an abort ended it (transaction_open()
//                        to an execute         sent         false); a lost connection is not
//                        of COMMIT or                       replaced until replace_connection() or
//                        ROLLBACK                           discard(). transaction(work) opens with
//                                                           it here.
//   script_run() with    a script's      yes   in one       each statement's outcome to the sink;
//   one_transaction      statements            request, or  an end the server made ends the run
//                                              not run      (TransactionEnded); what the run left
//                                                           open the server rolls back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "connections/pool_registry.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/text_table.hpp"
#include "engines/mysql/mysql_row.hpp"
#include "engines/row_sink.hpp"
#include "engines/text_rows.hpp"
#include "records/connection.hpp"

namespace quorsql::connections {

using MysqlParams = std::vector<std::optional<std::string>>;

inline constexpr const char* kTunnelSpanningTransaction =
    "A transaction cannot span several requests through the HTTP tunnel; nothing was run.";

// `sql` with its `?` placeholders written in, as the tunnel road sends it:
// NULL for none, a text as a MySQL string literal, and bytes that are not
// UTF-8 as an X'..' literal (the request is JSON text, which cannot carry
// them). Pure but for a random marker.
std::string mysql_inline_params(std::string_view sql, const MysqlParams& params);

// A stored object's definition as its own server would read it again:
// "SET SESSION sql_mode = '...'" (when a mode is given, even an empty one)
// and the definition, each one statement (a body is never split). Run them
// as one batch on a session that is reset or closed afterwards.
std::vector<std::string> definition_statements(const std::string& definition,
                                               const std::optional<std::string>& sql_mode);

// A statement of road_transaction() sent inside the open transaction and
// answered outside any: the server ended the transaction (a Galera node
// does so to apply another node's DDL) while it ran or before, so it was
// undone with it or ran by itself, committed, which its answer does not
// tell. What the transaction wrote before it is gone. `statement` is its
// place in the call, `affected` what its answer said.
inline constexpr int kRanAfterTransactionEndedCode = 1;
class RanAfterTransactionEnded : public Error {
 public:
  RanAfterTransactionEnded(std::size_t statement, uint64_t affected)
      : Error(ErrorKind::general,
              "The server ended the transaction before one of its statements ran (a cluster "
              "node does so to apply another node's change of the table)",
              kRanAfterTransactionEndedCode),
        statement_(statement),
        affected_(affected) {}
  std::size_t statement() const { return statement_; }
  uint64_t affected() const { return affected_; }

 private:
  std::size_t statement_;
  uint64_t affected_;
};

// Whether `e` is a RanAfterTransactionEnded, also once copied as an Error
// (a batch's failure).
inline bool ran_after_transaction_ended(const Error& e) {
  return e.kind() == ErrorKind::general && e.code() == kRanAfterTransactionEndedCode;
}

// One statement's answer.
struct MysqlResult {
  engines::TextRows rows;  // no columns for a statement without a result set
  uint64_t affected = 0;
  uint64_t insert_id = 0;
  // Why the tunnel's endpoint cut the rows short ("rows", "memory" or
  // "time"); never set on the pool road.
  std::optional<std::string> truncated;
};

// Per statement of a batch, in order: its answer or its failure, with the
// failure's kind and code as the road gave them.
struct MysqlBatchReply {
  std::vector<std::variant<MysqlResult, Error>> results;
  bool stopped = false;  // the tunnel ran out of time between two statements
};

// One statement with its values: `sql` with `params` taking its `?`
// placeholders in order. With `bulk_rows` set, `sql` is instead a one-row
// statement run for each of the rows [bulk_begin, bulk_end) of that table,
// as one bulk execute; only a session whose takes_bulk_execute() is true
// takes that form. The table must outlive the call. A statement with values
// or rows is a write: its answer is its affected-row count, without rows.
struct MysqlStatement {
  std::string sql;
  MysqlParams params;
  const core::TextTable* bulk_rows = nullptr;
  std::size_t bulk_begin = 0, bulk_end = 0;
};

// What each statement of a transaction must leave before it is committed:
// every warning of statement i one of `codes`, and as many of them as the
// rows it left out of the `rows[i]` it was given (those less the rows it
// stored). A statement that leaves other warnings undoes the whole
// transaction. Said as data, so that over the tunnel the endpoint looks
// where the statements run, in the one request that runs them once. No
// rows: no check.
struct MysqlTransactionCheck {
  std::vector<int> codes;
  std::vector<std::uint64_t> rows;
  explicit operator bool() const { return !rows.empty(); }
};

// Takes a typed read: the result's columns once, before any row (also for
// a result without rows), then each row as the pool's reader gives it on
// both roads: the server's text form of each cell, and the bytes of the
// cells of byte and BIT columns. Columns and rows are valid for the call.
struct MysqlTypedSink {
  std::function<void(std::span<const engines::mysql::Column> columns)> columns;
  std::function<void(const engines::mysql::Row& row)> row;
};

// What a read does with a result the tunnel's endpoint cut short.
enum class MysqlCutOff {
  fail,    // a tunnel_cut Error before any row is handed on
  report,  // the rows that came are handed on and MysqlReadEnd says why
};

// How a read ended.
struct MysqlReadEnd {
  uint64_t rows = 0;                     // rows handed on
  std::optional<std::string> truncated;  // why the endpoint cut the rows short
  // The columns, by position, whose texts kept only the server's six
  // significant digits of a FLOAT (over the tunnel, a FLOAT without a
  // fixed scale); none on the pool road.
  std::vector<size_t> float_digits_cut = {};
  // Set by road_stream() when the server answered no result set (a column count
  // of 0): the rows the statement affected.
  std::optional<uint64_t> affected = std::nullopt;
};

// One page of a table read in pages: `limit` rows from `offset` on, in an
// order that does not change between pages (a key).
using MysqlPageSql = std::function<std::string(uint64_t limit, uint64_t offset)>;

// A statement of a counted transaction and the count it must reach for the
// transaction to go on: the rows it returns (a SELECT) or the rows it
// affects (a write). Without `expected` its count is answered, not checked.
struct MysqlCountedStatement {
  enum class Count { returned_rows, affected_rows };
  MysqlStatement statement;  // no bulk rows
  Count count = Count::affected_rows;
  std::optional<uint64_t> expected;
};

// How a counted transaction ended.
struct MysqlCountedRun {
  // One count per statement that ran, in order.
  std::vector<uint64_t> counts;
  // The statement whose count missed its expectation (the last of
  // `counts`); nothing of the transaction was kept then.
  std::optional<size_t> stopped_at;
};

// One write and the warnings the server raised for it.
struct MysqlWrite {
  uint64_t affected = 0;
  uint64_t warnings = 0;              // how many the server raised
  std::vector<std::string> messages;  // the Message of the first of them, in order
};

// The writes of write_batch() that ran, in order, and what stopped the rest.
struct MysqlWriteReply {
  std::vector<MysqlWrite> done;
  // Of the statement after `done` (its code and SQLSTATE as the road gave
  // them), or of the look at its warnings or the request that carried it;
  // none when every statement ran.
  std::optional<Error> failure;
};

// Table reads in display texts, cut-off notices and the server session id
// (the query run and the exports).

// One page of MysqlSession::stream_table: its SQL (LIMIT and OFFSET
// included) and, per result column, whether the page reads it as
// mysql_exact_float_select writes it.
struct MysqlTablePage {
  std::string sql;
  std::vector<bool> exact_floats;
};
using MysqlTablePageSql = std::function<MysqlTablePage(uint64_t limit, uint64_t offset)>;

// Whether a column of this COLUMN_TYPE ("float", "float unsigned", ...) is
// a FLOAT without a fixed scale, whose text the server writes with six
// digits only, so a page must read it as mysql_exact_float_select. Pure.
bool mysql_needs_exact_float(std::string_view column_type);
// `column` as a select item that carries every digit of its FLOAT value:
// (`c` + 0E0) AS `c`, a DOUBLE of the same name. Pure.
std::string mysql_exact_float_select(std::string_view column);

// The user's notice of a read that `end` says was cut short ("Result cut
// off at N rows over the HTTP tunnel (...). Add a LIMIT or a narrower
// WHERE."); none for a whole answer.
std::optional<std::string> mysql_cut_off_notice(const MysqlReadEnd& end);

// ---- Script runs: a script's statements one at a time, as on one server
// session (MysqlSession::script_run).

// What became of one statement of a script run.
struct MysqlScriptOutcome {
  uint64_t index = 0;          // in the order given to add() and skip()
  std::string_view statement;  // valid for the call
  // None: the statement ran (inside a transaction still open, what it did
  // stays when that commits). Else why not: the server's failure with its
  // kind and code, as the pool road gives it, or the road's own text.
  const Error* failure = nullptr;
  bool skipped = false;    // given to skip(): not run, and no failure
  bool timed_out = false;  // stopped at the run's time limit (pool road)
  // The failure is that of a later statement of the same transaction,
  // handed on after this one (or thrown by the run): the server undid this
  // statement with it.
  bool cause_follows = false;
  // In a one-transaction run on the pool road: the server ended the whole
  // transaction with this failure (a deadlock, a cluster's abort), as it
  // said when asked after it. Nothing of the run stays, and the run ends:
  // add() throws TransactionEnded once the sink has taken this.
  bool transaction_ended = false;
  // The request that carried this statement and those in `unanswered` got
  // no reply (tunnel road; `failure` is the transport's): whether any of
  // them ran cannot be known, nothing of them is sent again, and the run
  // ends. `commit_unanswered`: the run's own COMMIT went with them.
  bool reply_lost = false;
  struct Sent {
    uint64_t index;
    std::string_view statement;
  };
  std::span<const Sent> unanswered;
  bool commit_unanswered = false;
};

// Takes each outcome of a run, once and in order. What it throws ends the
// run: the call it came from throws it, and nothing more is sent.
using MysqlScriptSink = std::function<void(const MysqlScriptOutcome&)>;

struct MysqlScriptOptions {
  // How long one statement may run before interrupt() stops it; none: no
  // limit. A tunnel request cannot be stopped: its endpoint's own time
  // limit holds there.
  std::optional<std::chrono::milliseconds> time_limit;
  // The whole run is one transaction (autocommit off from the start),
  // committed by finish(); what a run that ends otherwise left open is
  // rolled back by the server. Over the tunnel it then goes in one request
  // up to its end, or is not run (see MysqlScriptRun).
  bool one_transaction = false;
};

// A script run on a session: statements in, outcomes out, with the same
// outcome per statement, the same session settings and the same errors on
// both roads. Not copyable; one thread. REQUIRES: the session outlives it.
//
// The pool road runs each statement at once on the leased connection (an
// outcome per add() or skip()). Over the tunnel, where each request is a
// server session of its own, statements are held and packed into batch
// requests from the endpoint's limits, and their outcomes come when their
// request has run:
// - a request ends only where none of the script's transactions is open
//   (START TRANSACTION or BEGIN to COMMIT or ROLLBACK, autocommit off to
//   COMMIT; the server undoes what a request leaves open), so a
//   transaction goes whole in one request or is not run: each of its
//   statements then fails with a text saying why, as does each statement
//   the server undid when its request ended (a failure or the endpoint's
//   time limit inside it);
// - the script's USE and session SET statements that ran, and SET
//   autocommit = 0 while it holds, run ahead of every later request;
// - a statement larger than a request can carry fails by itself;
// - a skip()ped statement ends the request being packed;
// - a request that was sent is never sent again; statements the endpoint
//   did not reach (it stops at a failure) go in the next one.
class MysqlScriptRun {
 public:
  // A road's implementation, inside mysql_script_run.cpp.
  struct Road;
  explicit MysqlScriptRun(std::unique_ptr<Road> road);
  MysqlScriptRun(MysqlScriptRun&&) noexcept;
  MysqlScriptRun& operator=(MysqlScriptRun&&) = delete;
  MysqlScriptRun(const MysqlScriptRun&) = delete;
  MysqlScriptRun& operator=(const MysqlScriptRun&) = delete;
  ~MysqlScriptRun();

  // The next statement, to run; a failure goes to the sink, not up.
  // Throws what the sink threw, or only when the road could not run
  // statements at all (the tunnel's request failed as a whole); in a
  // one-transaction run on the pool road, TransactionEnded once the
  // connection is lost, after the sink took the outcome: nothing may run
  // on a new connection outside the transaction.
  void add(std::string statement);
  // The next statement, not to run: answered in its place as skipped.
  void skip(std::string statement);
  // Runs what is held and hands on the rest of the outcomes; commits a
  // one-transaction run (throws when that COMMIT fails; on the pool road
  // CommitUnanswered when the connection was lost before its answer).
  void finish();

 private:
  std::unique_ptr<Road> road_;
};

class MysqlSession final : public Session {
 public:
  // A road's implementation (pool or tunnel), see mysql_road.hpp.
  struct State;

  // A lease on the profile's cached pool of `database` (empty: the pool
  // without a default database), taken at once (throws the pool's text),
  // or the tunnel, which sends nothing before the first statement.
  // REQUIRES: a MySQL-family profile.
  MysqlSession(const records::Connection& conn, std::string database);
  // A session of its own: on the pool road a pool of one connection opened
  // for it, whose connection runs `init` first (failures ignored) and is
  // closed, never pooled, when the session ends (an open transaction is
  // rolled back by the server); over the tunnel `init` runs ahead of every
  // request.
  static MysqlSession dedicated(const records::Connection& conn, std::string database,
                                std::vector<std::string> init);

  MysqlSession(MysqlSession&&) noexcept;
  MysqlSession& operator=(MysqlSession&&) = delete;
  MysqlSession(const MysqlSession&) = delete;
  MysqlSession& operator=(const MysqlSession&) = delete;
  ~MysqlSession();

  // Which road this is, for connections/ alone: other code asks the
  // capabilities below.
  bool over_tunnel() const;
  // False where every request is a server session of its own (the HTTP
  // tunnel): no transaction, savepoint or session setting spans two calls,
  // so what must share a session goes as one call (road_transaction(),
  // batch(), counted_transaction()). start_transaction() is then refused.
  bool holds_across_requests() const override;
  // False where the text of a FLOAT value keeps only the server's six
  // significant digits (the HTTP tunnel), unless the select reads it as
  // mysql_exact_float_select.
  bool floats_in_full() const;
  // True on both roads: the tunnel's requests carry a statement whose bytes
  // are not UTF-8 as their Base64 (a value of bytes still goes in as an
  // X'..' literal, mysql_inline_params; a bulk execute is refused there).
  bool carries_bytes() const override;
  const std::string& database() const;
  const records::Connection& profile() const;

  // Runs one statement, `params` taking its `?` placeholders in order (none
  // for NULL), and reads its rows as text. Throws the driver's, the pool's
  // or the tunnel's text unchanged, and over the tunnel a tunnel_cut Error
  // when the endpoint cut the rows short: these are whole answers.
  MysqlResult road_rows(std::string_view sql, const MysqlParams& params = {});
  // Runs one statement whose rows, if any, are dropped; answers the
  // affected-row count. Over the tunnel it is never sent twice.
  uint64_t road_execute(std::string_view sql, const MysqlParams& params = {});
  // The user's text, which may hold several statements, run in one call
  // without parameters; answers the rows affected over all of them. The
  // tunnel's endpoint runs one statement per call: it refuses with
  // kHttpTunnelRefused before anything is sent.
  uint64_t execute_script(std::string_view sql);
  // The statements in order, in one server session; stops at the first
  // failure (and over the tunnel at a cut-off result or the time limit).
  // Never sent twice. Throws only when the batch could not be run at all.
  MysqlBatchReply batch(const std::vector<std::string>& statements);
  // batch() that throws the first failure's text, a tunnel_cut Error for a
  // result cut short, or "The tunnel stopped the batch before its end (time
  // limit)." when not every statement ran.
  std::vector<MysqlResult> batch_checked(const std::vector<std::string>& statements);

  // The statements as one transaction, committed when all of them
  // succeeded and `check` (when given) passed each; throws the first
  // failure with nothing of them kept. On the pool road they run one by one
  // between START TRANSACTION and COMMIT (ROLLBACK on a failure, and a
  // connection that cannot roll back is replaced); over the tunnel the
  // whole transaction goes in one request, and one that cannot go whole
  // (more statements or bytes than a request carries) is refused before
  // anything runs. A `check` over the tunnel looks at a first request that
  // is rolled back, and the transaction then goes again to commit. Inside
  // start_transaction()'s transaction see transaction_open(). On the pool
  // road a COMMIT whose connection is lost before its answer throws
  // CommitUnanswered; lost before it, the server rolled it all back. A
  // statement that the server answered outside the transaction it went in
  // throws RanAfterTransactionEnded, and no statement goes after it.
  std::vector<MysqlResult> road_transaction(const std::vector<MysqlStatement>& statements,
                                            const MysqlTransactionCheck& check = {});
  // The same for statements without values, unchecked.
  std::vector<MysqlResult> road_transaction(const std::vector<std::string>& statements);
  // batch() of statements with their values.
  MysqlBatchReply batch(const std::vector<MysqlStatement>& statements);
  // Whether statements may take their bulk form (MariaDB on the pool road).
  bool takes_bulk_execute();
  // The most statement bytes one call should carry (a request of the
  // tunnel); none where there is no such limit.
  std::optional<uint64_t> request_bytes();

  // Reads the rows of `sql`, `params` taking its `?` placeholders (bound on
  // the pool road, where the rows arrive unbuffered; written in over the
  // tunnel, whose rows come in one request). Throws the driver's or the
  // tunnel's text, or what `sink` throws.
  MysqlReadEnd read(std::string_view sql, const MysqlParams& params, const MysqlTypedSink& sink,
                    MysqlCutOff cut = MysqlCutOff::fail);
  // The same rows as display texts (engines::mysql::mysql_cell_text with
  // the sink's BytesText), with the column names and type names, as the
  // pool's row streams hand them: the prepared protocol first, the text
  // protocol for a statement without a prepared form.
  // Any statement may come here: one the server answers without a result
  // set answers MysqlReadEnd::affected. Over the tunnel a statement that
  // may write goes the write road, never sent twice.
  MysqlReadEnd road_stream(std::string_view sql, engines::RowSink& sink,
                           const MysqlParams& params = {}, MysqlCutOff cut = MysqlCutOff::fail);
  // A whole table's rows: on the pool road `whole_sql` in one unbuffered
  // read through the binary protocol (each cell the text protocol's text);
  // over the tunnel, where one request cannot carry a whole table,
  // `page_sql` pages from 5,000 rows on, and a page the endpoint cut short
  // is read again at half the size, so no row is skipped or kept half. A
  // single row too large for one request fails with the tunnel's text.
  // Answers the rows handed on.
  uint64_t read_table(std::string_view whole_sql, const MysqlPageSql& page_sql,
                      const MysqlTypedSink& sink);

  // Stops the statement this session is running, from another thread: a
  // KILL QUERY on a connection of its own (the pool's may all be busy).
  // Over the tunnel a request cannot be stopped: answers false.
  bool interrupt() override;

  // Pool road: the leased connection is closed, never pooled, and a fresh
  // one leased from the same pool (for a dedicated session: opened again
  // with its `init`); for a connection that could not even roll back.
  // Throws the pool's text. No effect over the tunnel.
  // REQUIRES: no interrupt() may be running.
  void replace_connection();

  // The lease goes back through the pool's session reset: call it after
  // running SQL the program did not write. No effect over the tunnel.
  void reset_on_return();
  // For a connection left in a state no one else may get (a session
  // setting that could not be put back): it is closed when the session
  // ends instead of going back to its pool. No effect over the tunnel.
  void discard() override;
  // The pool the lease came from, a token for facts kept per pool; null
  // over the tunnel.
  std::shared_ptr<const MysqlPool> pool() const;
  std::shared_ptr<const void> pool_token() const override { return pool(); }

  // Makes the reads that follow one consistent, read-only snapshot of the
  // database, for a dump whose rows may be written out slowly. On the pool
  // road the connection gives its reader up to an hour per write and starts
  // START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY at REPEATABLE READ,
  // held until the session ends; answers true. Over the tunnel every
  // request is a server session of its own, so no snapshot spans two reads:
  // nothing is sent and it answers false. Throws the driver's text.
  // REQUIRES: a dedicated session (its connection is never pooled again).
  bool start_read_snapshot() override;

  // ---- Counted transactions, kept statements, held settings ----

  // The statements as one transaction, committed when each reached its
  // expected count. At the first that missed, the transaction stops with
  // nothing of it kept, and the answer says which; a statement that fails
  // throws its failure with nothing kept. On the pool road the counts are
  // checked between the statements of START TRANSACTION ... COMMIT
  // (ROLLBACK otherwise; a connection that cannot roll back is replaced).
  // Over the tunnel the transaction goes in one request, each check a
  // statement after its own that fails when the count differs, so the
  // server stops before COMMIT and the request's end rolls it back; one that
  // cannot go in one request is refused before anything runs, and a result
  // the endpoint cut short fails it (tunnel_cut). A lost COMMIT as in
  // road_transaction().
  MysqlCountedRun counted_transaction(const std::vector<MysqlCountedStatement>& statements);

  // From now on the statements of road_execute(), those of road_rows() with
  // values (also as Session's execute() and rows() send them), and both
  // kinds in counted_transaction() stay prepared for the next run
  // of the same text, as a command that sends the same texts page after
  // page wants; kept statements prepared under another `catalog_epoch` are
  // prepared again first, as they may describe tables as they were. read()
  // and road_stream() stay one-off: a kept statement would go on naming the
  // columns it was prepared with. Over the tunnel nothing outlives a
  // request: no effect, and the same answers.
  void keep_statements(uint64_t catalog_epoch);

  // Runs the session setting `set_sql` so that it holds for the statements
  // this session runs next, until put_back_settings() runs `put_back_sql`.
  // On the pool road both run on the leased connection; over the tunnel,
  // where every request is a session of its own, `set_sql` runs once (so a
  // setting the server refuses fails here, as on the pool) and then opens
  // each request after the `init` statements until put_back_settings()
  // drops it. Throws the driver's or the tunnel's text.
  void hold_setting(std::string set_sql, std::string put_back_sql);
  // Holds, as hold_setting() does, the mode that stores a 0 given for an
  // AUTO_INCREMENT column as 0 (NO_AUTO_VALUE_ON_ZERO, which a dump's
  // script sets too) instead of the counter's next value: every writer of
  // rows read from a source or a file stores the key it was given, and the
  // rows whose keys point at that one keep their parent. The rest of the
  // session's mode stays.
  void hold_keys_as_given();
  // Puts back every held setting, the last held first. On the pool road a
  // failure throws the driver's text, and the connection, left as no one
  // else may get it, is then closed when the session ends (discard()), as
  // it is when the session ends with a setting still held.
  void put_back_settings();

  // Writes, each with the count of its warnings and the Message of the
  // first `messages` of them; in order, stopping at the first failure,
  // which comes back in the reply with the writes before it (never thrown).
  // Nothing is sent twice. On the pool road each statement runs alone and
  // its warnings are asked for only when it raised some; over the tunnel a
  // statement and the look at its warnings go in one request, and the
  // statements in as few requests as the endpoint's limits allow (a request
  // stopped at its time limit fails with "The tunnel stopped the batch
  // before its end (time limit).").
  MysqlWriteReply write_batch(const std::vector<MysqlStatement>& statements, size_t messages);
  // START TRANSACTION for the calls that follow, up to a road_execute() of
  // COMMIT or ROLLBACK. Over the tunnel every request is a server session
  // of its own, so no transaction spans two calls: refused with
  // kTunnelSpanningTransaction before anything is sent.
  void start_transaction();
  // True while start_transaction()'s transaction holds: not yet ended by a
  // road_execute() of COMMIT or ROLLBACK, its connection neither replaced nor
  // discarded, and not ended by the server, which is asked after every
  // failure inside it (see in_transaction()). Inside it road_transaction()
  // and counted_transaction() run their statements after a savepoint of their
  // own (rolled back to it on a failure), so a failure undoes them alone;
  // where the server ended the whole transaction nothing more is
  // sent for it. Always false over the tunnel.
  bool transaction_open() const;
  // Whether a transaction is open on the server, asked of it (the
  // protocol's status flag, one round trip): after a failure inside
  // start_transaction()'s transaction this says whether the server ended it
  // by itself (a deadlock, a cluster's abort), and transaction_open()
  // follows. Where the connection is gone (or its state cannot be read)
  // this throws the driver's error, which mysql_connection_lost() tells
  // (see engines::mysql::Connection::in_transaction()), and goes on
  // throwing it until a statement takes a new connection: unknown is not
  // "none". A connection lost by any call is let go of that way; inside
  // start_transaction()'s transaction no statement takes a new one until
  // replace_connection() or discard(). Always false over the tunnel, where
  // no transaction spans two requests.
  bool in_transaction() override;

  // read_table() with `params` taking the `?` markers of both statements
  // (bound on the pool road, written in over the tunnel).
  uint64_t read_table(std::string_view whole_sql, const MysqlPageSql& page_sql,
                      const MysqlParams& params, const MysqlTypedSink& sink);
  // A whole table's rows as road_stream() hands them, `params` taking the `?`
  // markers: on the pool road `whole_sql` in one unbuffered stream; over
  // the tunnel the pages of `page` as read_table() reads them, where a
  // column the page marks in `exact_floats` is handed on as the pool's
  // reader gives a FLOAT (a FLOAT column, its value's fewest digits that
  // read back). A result without rows still names its columns. Answers
  // the rows handed on. Throws like read_table() or what `sink` throws.
  uint64_t stream_table(std::string_view whole_sql, const MysqlTablePageSql& page,
                        engines::RowSink& sink, const MysqlParams& params = {});
  // The id of the server session that runs this session's statements, for
  // a KILL QUERY from another connection; asked of the server
  // (CONNECTION_ID()) at each call. None over the tunnel: each request is a
  // server session of its own that no other connection can reach, so a
  // request cannot be stopped. Throws the driver's text, or "error returned
  // from database: ..." when the server answers no number.
  std::optional<uint64_t> server_session_id();

  // A script run on this session (see MysqlScriptRun): `sink` takes each
  // statement's outcome. The session's `init` statements hold for it as
  // for every call. Throws the driver's text when a one-transaction run
  // cannot begin on the pool road.
  MysqlScriptRun script_run(MysqlScriptSink sink, const MysqlScriptOptions& options = {});

  // As the job's Session: this session, refused after the server ended the
  // job's transaction.
  MysqlSession& mysql() override;

 private:
  explicit MysqlSession(std::unique_ptr<State> state);

  // ---- As the job's Session (see session.hpp)
  engines::TextRows session_rows(std::string_view sql, const SessionParams& params) override;
  uint64_t session_execute(std::string_view sql, const SessionParams& params) override;
  uint64_t session_stream(std::string_view sql, engines::RowSink& sink,
                          const SessionParams& params) override;
  void run_own(const std::string& sql) override;
  const char* begin_text() const override;
  // The road keeps its calls inside this transaction (savepoints for its
  // own transactions), so it opens it itself.
  void begin() override;
  bool connection_gone(const Error& e) const override;
  void let_go_of_connection(const Error& e) noexcept override;
  void renew_connection() noexcept override;

  std::unique_ptr<State> s_;
};

}  // namespace quorsql::connections
