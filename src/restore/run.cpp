#include "restore/run.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>


#include "connections/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/postgres/pg_cancel.hpp"
#include "engines/postgres/pg_copy.hpp"
#include "records/write.hpp"
#include "restore/prepare.hpp"
#include "restore/tunnel_transaction.hpp"
#include "script/split.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::restore {

namespace {

constexpr const char* kCancelled = "cancelled";
constexpr std::string_view kLeftOut = "Left out: MySQL has no form of this MariaDB statement.";
constexpr std::size_t kPieceSize = 1 << 20;

// The first `max_chars` characters of a UTF-8 text.
std::string_view cut_chars(std::string_view s, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars++ == max_chars) return s.substr(0, i);
  }
  return s;
}

// The split statements of the script, one after the other, from the file
// or from the request's text.
class ScriptStatements {
 public:
  ScriptStatements(const RestoreRequest& r, script::ScriptDialect dialect)
      : text_(!r.file_path && r.sql ? std::string_view(*r.sql) : std::string_view()),
        splitter_(dialect) {
    if (r.file_path) file_.emplace(*r.file_path, dialect);
  }

  bool next(std::string& statement) {
    if (file_) return file_->next(statement);
    while (at_ >= ready_.size()) {
      ready_.clear();
      at_ = 0;
      if (done_) return false;
      if (pos_ < text_.size()) {
        std::size_t n = std::min(kPieceSize, text_.size() - pos_);
        splitter_.feed(text_.substr(pos_, n), ready_);
        pos_ += n;
      } else {
        splitter_.finish(ready_);
        done_ = true;
      }
    }
    statement = std::move(ready_[at_++]);
    return true;
  }

 private:
  std::optional<script::ScriptFileReader> file_;
  std::string_view text_;
  std::size_t pos_ = 0;
  script::StatementSplitter splitter_;
  std::vector<std::string> ready_;
  std::size_t at_ = 0;
  bool done_ = false;
};

// Prepared statements with the DROPs put in, in run order.
class RunStatements {
 public:
  RunStatements(const RestoreRequest& r, const StatementPrepFlags& flags)
      : request_(r), flags_(flags), dialect_(dialect_for(r.conn.db_type)), raw_(r, dialect_) {}

  // The next statement to run; `left_out` says it is one the target has no
  // form of (MariaDB sequences on MySQL), which the run reports unrun.
  bool next(std::string& statement, bool& left_out) {
    left_out = false;
    if (held_) {
      statement = std::move(*held_);
      held_.reset();
      return true;
    }
    std::string raw;
    while (raw_.next(raw)) {
      auto prepared = prepare_run_statement(raw, flags_);
      if (!prepared) continue;
      left_out = prepared->left_out;
      if (request_.drop_if_exists && !left_out) {
        if (auto target = create_table_target(prepared->text, dialect_)) {
          statement = drop_table_statement(request_.conn.db_type, *target);
          held_ = std::move(prepared->text);
          left_out = false;
          return true;
        }
      }
      statement = std::move(prepared->text);
      return true;
    }
    return false;
  }

 private:
  const RestoreRequest& request_;
  StatementPrepFlags flags_;
  script::ScriptDialect dialect_;
  ScriptStatements raw_;
  std::optional<std::string> held_;
};

// Reads the whole script once before anything connects: an unreadable or
// non-UTF-8 file fails here, and the counts give `total` for every target.
struct ScriptCounts {
  std::uint64_t plain = 0, mariadb = 0, creates = 0;
  bool controls_transaction = false;

  // A MySQL target counts the statements it leaves out too: each is reported.
  std::uint64_t total(const StatementPrepFlags& flags, bool drops) const {
    std::uint64_t kept = flags.mariadb_target ? mariadb : plain;
    return kept + (drops ? creates : 0);
  }
};

ScriptCounts count_script(const RestoreRequest& r) {
  script::ScriptDialect dialect = dialect_for(r.conn.db_type);
  ScriptStatements raw(r, dialect);
  ScriptCounts c;
  std::string s;
  while (raw.next(s)) {
    // A \connect the run could not follow is refused before anything runs.
    if (dialect == script::ScriptDialect::postgres && script::is_psql_connect(s))
      psql_connect_database(s);
    StatementFate f = statement_fate(s, dialect);
    c.plain += f.kept_plain;
    c.mariadb += f.kept_mariadb;
    c.creates += f.kept_plain && f.creates_table;
    c.controls_transaction = c.controls_transaction || f.controls_transaction;
  }
  return c;
}

void emit_result(std::uint64_t index, std::uint64_t total, bool ok, std::string_view statement,
                 const std::optional<std::string>& error) {
  try {
    core::emit_event("restore-stmt-result",
                     restore_stmt_result_json(index, total, ok, statement, error));
  } catch (...) {
    // A window that cannot take the event does not stop the restore.
  }
}

bool cancel_seen() { return restore_cancel_requested().load(std::memory_order_relaxed); }

// One database session of a run. interrupt() is called from the watchdog's
// thread while execute() runs.
class Session {
 public:
  virtual ~Session() = default;
  virtual void execute(const std::string& sql) = 0;
  virtual void interrupt() = 0;
};

// Stops a statement that runs past the time limit. One thread per run,
// asleep between statements: arming and disarming only write the deadline,
// so a script of a million short statements costs no wake-ups; the thread
// looks at the deadline when it comes (at the latest one time limit after
// it last looked).
class Watchdog {
 public:
  Watchdog(Session& session, std::chrono::milliseconds limit)
      : session_(session), limit_(limit), thread_([this] { loop(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  void arm() {
    std::lock_guard lock(mu_);
    deadline_ = std::chrono::steady_clock::now() + limit_;
    armed_ = true;
    fired_ = false;
  }
  // True when the statement was stopped for its time. Waits for a stop in
  // progress, so no late stop can reach the next statement.
  bool disarm() {
    std::unique_lock lock(mu_);
    armed_ = false;
    if (stopping_) cv_.wait(lock, [&] { return !stopping_; });
    return fired_;
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    while (!quit_) {
      if (!armed_) {
        // A statement armed from now on ends its time no sooner than this.
        cv_.wait_for(lock, limit_);
        continue;
      }
      if (std::chrono::steady_clock::now() < deadline_) {
        // Re-armed meanwhile: the later deadline is looked at when it comes.
        cv_.wait_until(lock, deadline_);
        continue;
      }
      fired_ = true;
      armed_ = false;
      stopping_ = true;
      lock.unlock();
      try {
        session_.interrupt();
      } catch (...) {
        // The statement then ends by itself; it is still reported as timed out.
      }
      lock.lock();
      stopping_ = false;
      cv_.notify_all();
    }
  }

  Session& session_;
  std::chrono::milliseconds limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point deadline_;
  bool armed_ = false, fired_ = false, stopping_ = false, quit_ = false;
  std::thread thread_;
};

// The statement loop of the pooled sessions: answers the success count or
// throws the stopping error.
std::uint64_t run_restore_statements(Session& session, RunStatements& statements,
                                     std::uint64_t total, bool continue_on_error,
                                     std::chrono::milliseconds limit) {
  Watchdog watchdog(session, limit);
  std::uint64_t success = 0;
  std::string sql;
  bool left_out = false;
  for (std::uint64_t i = 0; statements.next(sql, left_out); ++i) {
    if (cancel_seen()) throw Error(kCancelled);
    if (left_out) {
      emit_result(i, total, false, sql, std::string(kLeftOut));
      continue;
    }
    std::optional<std::string> error;
    watchdog.arm();
    try {
      session.execute(sql);
    } catch (const Error& e) {
      error = e.text();
    }
    // A statement the server finished stays a success even when the stop
    // came too late to matter.
    if (watchdog.disarm() && error) {
      error = fmt::format("Timeout (>5 min) na naredbi #{}:\n{}", i + 1, cut_chars(sql, 500));
    }
    if (!error) {
      ++success;
      emit_result(i, total, true, sql, std::nullopt);
      if (cancel_seen()) throw Error(kCancelled);
      continue;
    }
    emit_result(i, total, false, sql, error);
    if (!continue_on_error) throw Error(*error);
  }
  return success;
}

// MySQL family on the run's dedicated session: its connection is closed,
// never pooled, so an open transaction is rolled back by the server.
class MysqlRunSession : public Session {
 public:
  explicit MysqlRunSession(connections::MysqlSession& session) : session_(session) {}
  void execute(const std::string& sql) override { session_.execute(sql); }
  void interrupt() override { session_.interrupt(); }

 private:
  connections::MysqlSession& session_;
};

class PgSession : public Session {
 public:
  explicit PgSession(const RestoreRequest& r) : conn_(r.conn) { open(r.database); }
  ~PgSession() override { close(); }
  void execute(const std::string& sql) override {
    // A psql \connect line: the rest of the script runs on a session on
    // the database it names, as the stock client runs it.
    if (script::is_psql_connect(sql)) {
      std::string database = psql_connect_database(sql);
      if (database.empty()) database = database_;
      close();
      // Should the connect fail, what follows fails too: it never runs on
      // the database the script left.
      failed_connect_ = sql;
      open(database);
      failed_connect_.clear();
      return;
    }
    if (!lease_)
      throw Error::format("No database session: the script's line \"{}\" could not connect.",
                          failed_connect_);
    // A COPY from a pg_dump script carries its data lines after ";\n".
    const auto copy = script::copy_from_stdin_parts(sql);
    if (!copy) {
      (*lease_)->execute(sql);
      return;
    }
    engines::postgres::copy_from_stdin(**lease_, copy->command, {&copy->data, 1},
                                       "the data could not be sent");
  }
  void interrupt() override {
    std::lock_guard lock(cancel_mu_);
    if (cancel_) cancel_->fire();
  }

 private:
  void open(const std::string& database) {
    pool_ = connections::create_pg_pool(conn_, database);
    lease_.emplace(pool_->acquire());
    database_ = database;
    std::lock_guard lock(cancel_mu_);
    cancel_ = std::make_unique<engines::postgres::CancelHandle>(**lease_);
  }
  void close() {
    {
      std::lock_guard lock(cancel_mu_);
      cancel_.reset();
    }
    if (!pool_) return;
    if (lease_) lease_->discard();
    lease_.reset();
    pool_->close();
    pool_.reset();
  }

  records::Connection conn_;
  std::string database_;
  std::string failed_connect_;
  std::shared_ptr<connections::PgPool> pool_;
  std::optional<connections::PgPool::Lease> lease_;
  std::mutex cancel_mu_;  // the watchdog's thread fires the handle
  std::unique_ptr<engines::postgres::CancelHandle> cancel_;
};

class SqliteSession : public Session {
 public:
  explicit SqliteSession(const RestoreRequest& r) : lease_(r.conn) {}
  void execute(const std::string& sql) override { lease_->execute(sql); }
  void interrupt() override { lease_->interrupt(); }

 private:
  connections::ScopedSqliteLease lease_;
};

std::vector<std::string> mysql_init_statements(const RestoreRequest& r) {
  std::vector<std::string> init{"SET NAMES utf8mb4"};
  // The script runs under the server's own settings, as the stock client
  // runs it: a pooled session's PIPES_AS_CONCAT would turn its || into
  // concatenation and be stored with its routines, triggers and views, and
  // its time zone would move the TIMESTAMPs the script writes. A dump sets
  // what it needs itself. Over the tunnel these run after the endpoint's
  // own session settings, so both roads restore alike.
  init.push_back("SET SESSION sql_mode = @@GLOBAL.sql_mode");
  init.push_back("SET SESSION time_zone = @@GLOBAL.time_zone");
  if (r.set_max_packet) init.push_back("SET SESSION max_allowed_packet = 268435456");
  if (r.disable_fk_checks) {
    init.push_back("SET FOREIGN_KEY_CHECKS=0");
    init.push_back("SET UNIQUE_CHECKS=0");
  }
  return init;
}

RestoreResult restore_mysql(connections::MysqlSession& mysql, const RestoreRequest& r,
                            const StatementPrepFlags& flags, std::uint64_t total,
                            std::chrono::milliseconds limit) {
  MysqlRunSession session(mysql);
  auto& c = mysql;
  // The global packet limit is raised only when asked, and put back on
  // every way out of the run.
  std::optional<std::string> old_packet;
  if (r.set_max_packet) {
    try {
      const connections::MysqlResult packet = c.rows("SELECT @@GLOBAL.max_allowed_packet");
      if (!packet.rows.rows.empty()) old_packet = packet.rows.rows[0].at(0);
      c.execute("SET GLOBAL max_allowed_packet = 268435456");
    } catch (const Error&) {
      old_packet.reset();  // no privilege: the run goes on with the server's value
    }
  }
  struct PacketRestore {
    connections::MysqlSession& c;
    std::optional<std::string>& old;
    ~PacketRestore() {
      if (!old || !core::text_detail::all_digits(*old)) return;
      try {
        c.execute("SET GLOBAL max_allowed_packet = " + *old);
      } catch (...) {
      }
    }
  } packet_restore{c, old_packet};
  const bool one_transaction = r.autocommit.value_or(false);
  if (one_transaction) {
    c.execute("SET autocommit = 0");
    c.execute("START TRANSACTION");
  }
  RunStatements statements(r, flags);
  RestoreResult result{
      run_restore_statements(session, statements, total, r.continue_on_error, limit), total};
  if (one_transaction) c.execute("COMMIT");
  return result;
}

// Over the tunnel every request is a server session of its own: the
// statements go in batches, with no watchdog, and the session statements
// that ran so far go ahead of every later batch. The session ends with its
// request, and the server rolls back what it left uncommitted, so a batch
// ends only where none of the script's own transactions is open: a
// transaction goes whole in one request or not at all, and what the server
// undid is reported as failed, never counted.
RestoreResult restore_over_tunnel(connections::MysqlSession& tunnel, const RestoreRequest& r,
                                  const StatementPrepFlags& flags, std::uint64_t total) {
  const std::vector<std::string> base = mysql_init_statements(r);
  const tunnels::http::TunnelLimits& limits = tunnel.tunnel_limits();
  const std::uint64_t post_max = limits.post_max_bytes;
  // Unknown: no statement is refused for its size.
  const std::uint64_t limit = limits.statement_bytes.value_or(UINT64_MAX);
  // A transaction may fill a request beyond the packer's budget: up to half
  // of post_max_size (JSON escapes can double a statement) and a quarter of
  // the memory limit.
  std::uint64_t transaction_bytes = UINT64_MAX;
  if (post_max != 0) transaction_bytes = post_max / 2;
  if (limits.memory_bytes != 0)
    transaction_bytes = std::min(transaction_bytes, limits.memory_bytes / 4);
  transaction_bytes = std::max(transaction_bytes, limits.batch_bytes);

  RunStatements source(r, flags);
  std::vector<std::string> pending;  // statements read but without a result yet
  std::vector<bool> pending_left_out;  // of each: the target has no form of it
  bool source_done = false;
  auto fill = [&](std::size_t want) {
    while (!source_done && pending.size() < want) {
      std::string s;
      bool left_out = false;
      if (!source.next(s, left_out)) {
        source_done = true;
        break;
      }
      pending.push_back(std::move(s));
      pending_left_out.push_back(left_out);
    }
  };
  auto drop_front = [&](std::size_t n) {
    pending.erase(pending.begin(), pending.begin() + n);
    pending_left_out.erase(pending_left_out.begin(), pending_left_out.begin() + n);
  };
  SessionList session;
  ScriptTransaction txn;  // as the server has it after what ran
  // The rest of a transaction that is not run: each of its statements up
  // to its end is reported with this text.
  std::optional<std::string> skipping;
  ScriptTransaction skipped;
  std::uint64_t pos = 0, success = 0;
  auto fail = [&](std::uint64_t index, const std::string& statement, const std::string& text) {
    emit_result(index, total, false, statement, text);
    if (!r.continue_on_error) throw Error(text);
  };
  while (true) {
    fill(1);
    if (pending.empty()) break;
    if (cancel_seen()) throw Error(kCancelled);
    if (pending_left_out[0]) {
      emit_result(pos, total, false, pending[0], std::string(kLeftOut));
      drop_front(1);
      ++pos;
      continue;
    }
    if (skipping) {
      skipped.feed(pending[0]);
      fail(pos, pending[0], *skipping);
      drop_front(1);
      ++pos;
      if (!skipped.open()) {
        // What the script meant for autocommit holds for what follows.
        txn = skipped;
        skipping.reset();
      }
      continue;
    }
    if (pending[0].size() > limit) {
      std::string text = fmt::format(
          "Statement #{} ({} KB) is larger than the host's post_max_size ({} KB) allows over the "
          "HTTP tunnel.",
          pos + 1, pending[0].size() / 1024, post_max / 1024);
      ScriptTransaction after = txn;
      after.feed(pending[0]);
      if (after.open()) {
        // It opens a transaction (or runs inside one): the rest of it
        // cannot run without it.
        skipping = fmt::format(
            "Not run: statement #{} of its transaction is larger than the HTTP tunnel can carry, "
            "and the transaction goes whole or not at all.",
            pos + 1);
        skipped = after;
      }
      fail(pos, pending[0], text);
      drop_front(1);
      ++pos;
      continue;
    }
    // The batch: as many statements as the packer and the statement limit
    // allow, the first always, and then on to the end of a transaction
    // that is open, as far as one request can carry it.
    tunnels::http::BatchPacker packer(limits);
    packer.add(pending[0].size());
    ScriptTransaction packed = txn;
    packed.feed(pending[0]);
    std::size_t count = 1;
    std::size_t safe = packed.open() ? 0 : 1;  // statements that end outside a transaction
    std::uint64_t bytes = pending[0].size();
    bool past_packer = false;
    for (;;) {
      fill(count + 1);
      if (pending.size() <= count || pending_left_out[count]) break;
      const std::string& next = pending[count];
      if (next.size() > limit) break;
      if (!past_packer && !packer.add(next.size())) {
        if (!packed.open()) break;
        past_packer = true;
      }
      if (past_packer && bytes + next.size() > transaction_bytes) break;
      bytes += next.size();
      packed.feed(next);
      ++count;
      if (!packed.open()) {
        safe = count;
        if (past_packer) break;
      }
    }
    if (safe == 0) {
      // The batch would end inside the transaction it opens.
      const bool at_end = source_done && pending.size() <= count;
      skipping = fmt::format(
          "Not run: the script's transaction that starts at statement #{} {}, and over the HTTP "
          "tunnel a transaction goes whole in one request or not at all.",
          pos + 1,
          at_end ? "has no COMMIT before the script ends"
                 : "cannot be sent whole in one request to the host");
      skipped = txn;
      continue;
    }
    std::vector<std::string> batch(pending.begin(), pending.begin() + safe);
    std::vector<std::string> init = base;
    for (const auto& [key, statement] : session) init.push_back(statement);
    if (txn.autocommit_off()) init.push_back("SET autocommit = 0");
    tunnel.set_tunnel_init(std::move(init));
    connections::MysqlBatchReply reply = tunnel.batch(batch);
    if (reply.results.empty()) throw Error("The HTTP tunnel returned no result for the batch.");
    // A result beyond the batch cannot belong to any statement of it.
    const std::size_t taken = std::min(reply.results.size(), batch.size());
    // Which statements that ran were inside a transaction still open when
    // the request ended: the server undid them.
    ScriptTransaction ran = txn;
    std::size_t open_from = 0, ran_count = 0;
    for (; ran_count < taken; ++ran_count) {
      if (std::holds_alternative<Error>(reply.results[ran_count])) break;
      if (!ran.open()) open_from = ran_count;
      ran.feed(batch[ran_count]);
    }
    const bool undone = ran.open();
    std::optional<std::string> first_failure;
    for (std::size_t k = 0; k < taken; ++k) {
      if (const auto* failure = std::get_if<Error>(&reply.results[k])) {
        emit_result(pos + k, total, false, batch[k], std::string(failure->text()));
        if (!first_failure) first_failure = failure->text();
        if (!r.continue_on_error) throw *failure;
        continue;
      }
      if (undone && k >= open_from) {
        const std::string text = fmt::format(
            "Rolled back: the script's transaction {} before its end, and the server undid this "
            "statement when the tunnel's request ended.",
            ran_count < taken ? "failed" : "was stopped by the time limit");
        emit_result(pos + k, total, false, batch[k], text);
        if (!r.continue_on_error && ran_count >= taken) throw Error(text);
        continue;
      }
      ++success;
      track_session_statement(session, batch[k]);
      emit_result(pos + k, total, true, batch[k], std::nullopt);
      if (cancel_seen()) throw Error(kCancelled);
    }
    if (undone) {
      // The rest of that transaction must not run on its own.
      skipped = ran;
      if (ran_count < taken) skipped.feed(batch[ran_count]);
      if (skipped.open())
        skipping = std::string(
            "Not run: an earlier statement of its transaction failed or was rolled back over the "
            "HTTP tunnel, and the transaction goes whole or not at all.");
      ran.rolled_back();
      txn = skipped.open() ? ran : skipped;
    } else {
      txn = ran;  // a statement that failed changed nothing
    }
    drop_front(taken);
    pos += taken;
  }
  return {success, total};
}

RestoreResult restore_mssql_script(const RestoreRequest& r) {
  script::GoBatchSplitter splitter;
  std::vector<std::string> batches;
  // The batches come from the script as read; a file is read in blocks and
  // run as its batches complete.
  auto client = engines::mssql::mssql_connect(r.conn, r.database);
  RestoreResult result;
  auto run_ready = [&] {
    for (std::string& b : batches) {
      std::string_view text = core::trim_unicode_space(b);
      if (text.empty()) continue;
      ++result.total;
      try {
        engines::mssql::mssql_execute(client, text);
        ++result.success;
      } catch (const Error&) {
        if (!r.continue_on_error) throw;
      }
    }
    batches.clear();
  };
  if (r.file_path) {
    std::FILE* f = std::fopen(r.file_path->c_str(), "rb");
    if (!f) throw Error::format("Cannot read the SQL file: {}", std::strerror(errno));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, &std::fclose);
    std::string block(kPieceSize, '\0');
    while (std::size_t got = std::fread(block.data(), 1, block.size(), f)) {
      splitter.feed(std::string_view(block.data(), got), batches);
      run_ready();
    }
  } else if (r.sql) {
    splitter.feed(*r.sql, batches);
  }
  splitter.finish(batches);
  run_ready();
  return result;
}

// Checks a SQL Server script file before connecting: readable and UTF-8.
void check_script_file(const std::string& path) {
  script::ScriptFileReader reader(path, script::ScriptDialect::sqlite);
  std::string s;
  while (reader.next(s)) {
  }
}

// The server's version text; empty when it cannot be read, so the
// statements are then prepared without version rules.
std::string server_version(connections::MysqlSession& session) {
  try {
    const connections::MysqlResult result = session.rows("SELECT VERSION()");
    return result.rows.rows.empty() ? "" : engines::text_at(result.rows.rows[0], 0);
  } catch (const Error&) {
    return {};
  }
}

}  // namespace

std::atomic<bool>& restore_cancel_requested() {
  static std::atomic<bool> flag{false};
  return flag;
}

void cancel_restore_database() {
  restore_cancel_requested().store(true, std::memory_order_relaxed);
}

std::string restore_stmt_result_json(std::uint64_t index, std::uint64_t total, bool ok,
                                     std::string_view statement,
                                     const std::optional<std::string>& error) {
  return records::to_json(records::RestoreStatementResult{
      index, total, ok, std::string(cut_chars(statement, ok ? 300 : 100000)), error});
}

RestoreResult run_restore(const RestoreRequest& r, std::chrono::milliseconds time_limit) {
  restore_cancel_requested().store(false, std::memory_order_relaxed);
  if (!r.file_path && (!r.sql || r.sql->empty()))
    throw Error("Nothing to restore: choose an SQL file or enter SQL text.");
  const records::DbType engine = r.conn.db_type;
  if (engine == records::DbType::mssql) {
    if (r.file_path) check_script_file(*r.file_path);
    return restore_mssql_script(r);
  }
  const ScriptCounts counts = count_script(r);
  if (records::is_mysql_family(engine)) {
    auto session =
        connections::MysqlSession::dedicated(r.conn, r.database, mysql_init_statements(r));
    const StatementPrepFlags flags =
        detect_statement_flags(engine, server_version(session), r.strip_definer);
    const std::uint64_t total = counts.total(flags, r.drop_if_exists);
    if (session.over_tunnel()) return restore_over_tunnel(session, r, flags, total);
    return restore_mysql(session, r, flags, total, time_limit);
  }
  const StatementPrepFlags flags = detect_statement_flags(engine, "", r.strip_definer);
  const std::uint64_t total = counts.total(flags, r.drop_if_exists);
  RunStatements statements(r, flags);
  if (engine == records::DbType::postgres) {
    PgSession session(r);
    return {run_restore_statements(session, statements, total, r.continue_on_error, time_limit),
            total};
  }
  // SQLite: one transaction unless asked otherwise or the script holds its
  // own; a failure that stops the run closes the connection, which rolls
  // it back.
  SqliteSession session(r);
  const bool one_transaction = r.autocommit.value_or(!counts.controls_transaction);
  if (one_transaction) session.execute("BEGIN");
  RestoreResult result{
      run_restore_statements(session, statements, total, r.continue_on_error, time_limit), total};
  if (one_transaction) session.execute("COMMIT");
  return result;
}

}  // namespace quorsql::restore
