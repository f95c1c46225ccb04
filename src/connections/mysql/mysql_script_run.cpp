#include "connections/mysql/mysql_script_run.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "connections/connection_lost.hpp"
#include "connections/mysql/script_session.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/watchdog.hpp"

namespace quorsql::connections {

MysqlScriptRun::MysqlScriptRun(std::unique_ptr<Road> road) : road_(std::move(road)) {}
MysqlScriptRun::MysqlScriptRun(MysqlScriptRun&&) noexcept = default;
MysqlScriptRun::~MysqlScriptRun() = default;

void MysqlScriptRun::add(std::string statement) { road_->add(std::move(statement)); }
void MysqlScriptRun::skip(std::string statement) { road_->skip(std::move(statement)); }
void MysqlScriptRun::finish() { road_->finish(); }

namespace {

namespace http = tunnels::http;

class PoolScriptRun final : public MysqlScriptRun::Road {
 public:
  PoolScriptRun(std::function<void(std::string_view)> execute, std::function<void()> interrupt,
                std::function<bool()> in_transaction, MysqlScriptSink sink,
                const MysqlScriptOptions& options)
      : execute_(std::move(execute)),
        in_transaction_(std::move(in_transaction)),
        sink_(std::move(sink)),
        one_transaction_(options.one_transaction) {
    if (options.time_limit) watchdog_.emplace(std::move(interrupt), *options.time_limit);
    if (one_transaction_) {
      execute_("SET autocommit = 0");
      execute_("START TRANSACTION");
    }
  }

  void add(std::string statement) override {
    if (ended_) throw TransactionEnded(*ended_);
    const core::TimedRun ran =
        core::timed_run(watchdog_ ? &*watchdog_ : nullptr, [&] { execute_(statement); });
    const std::optional<Error>& failure = ran.failure;
    MysqlScriptOutcome o;
    o.index = next_++;
    o.statement = statement;
    o.failure = failure ? &*failure : nullptr;
    o.timed_out = ran.timed_out;
    // Going on after a failure in the one transaction: the server says
    // whether the failure took the transaction with it; nothing may then
    // run, and commit, outside it. A connection lost takes it too, and the
    // next statement would run on a new one.
    if (failure && one_transaction_) {
      if (mysql_connection_lost(*failure)) {
        ended_ = failure;
      } else {
        try {
          if (!in_transaction_()) {
            o.transaction_ended = true;
            ended_ = failure;
          }
        } catch (const Error& lost) {
          // The statement's own failure is what is reported; why the
          // transaction went is what ends the run.
          if (!mysql_connection_lost(lost)) throw;
          o.transaction_ended = true;
          ended_ = lost;
        }
      }
    }
    sink_(o);
    if (ended_) throw TransactionEnded(*ended_);
  }
  void skip(std::string statement) override {
    MysqlScriptOutcome o;
    o.index = next_++;
    o.statement = statement;
    o.skipped = true;
    sink_(o);
  }
  void finish() override {
    if (ended_) throw TransactionEnded(*ended_);
    if (!one_transaction_) return;
    try {
      execute_("COMMIT");
    } catch (const Error& e) {
      // Sent and unanswered: the server may have committed it.
      if (mysql_connection_lost(e)) throw CommitUnanswered(e);
      throw;
    }
  }

 private:
  std::function<void(std::string_view)> execute_;
  std::function<bool()> in_transaction_;
  std::optional<Error> ended_;  // the server's failure that ended the one transaction
  MysqlScriptSink sink_;
  bool one_transaction_;
  uint64_t next_ = 0;
  std::optional<core::Watchdog> watchdog_;  // last: its thread stops before the rest goes
};

// Over the tunnel every request is a server session of its own: the
// statements go in batches, and the user variables and session settings
// the script made go ahead of every later batch by value (read back in the
// request that set them, never run again). The session ends with its request, and the
// server rolls back what it left uncommitted, so a batch ends only where
// none of the script's own transactions is open: a transaction goes whole
// in one request or not at all, and what the server undid is answered as
// failed, never as done.
class TunnelScriptRun final : public MysqlScriptRun::Road {
 public:
  TunnelScriptRun(const http::TunnelLimits& limits, std::vector<std::string> init,
                  std::string database, TunnelBatchSend send, MysqlScriptSink sink,
                  const MysqlScriptOptions& options)
      : limits_(limits),
        base_(std::move(init)),
        send_(std::move(send)),
        sink_(std::move(sink)),
        one_transaction_(options.one_transaction),
        // Unknown: no statement is refused for its size.
        statement_bytes_(limits.statement_bytes.value_or(UINT64_MAX)),
        state_(std::move(database)) {
    // A transaction may fill a request beyond the packer's budget: up to
    // half of post_max_size (JSON escapes can double a statement) and a
    // quarter of the memory limit.
    if (limits.post_max_bytes != 0) transaction_bytes_ = limits.post_max_bytes / 2;
    if (limits.memory_bytes != 0)
      transaction_bytes_ = std::min(transaction_bytes_, limits.memory_bytes / 4);
    transaction_bytes_ = std::max(transaction_bytes_, limits.batch_bytes);
    // The run's own transaction: autocommit is off from the start.
    if (one_transaction_) txn_.feed("SET autocommit = 0");
  }

  void add(std::string statement) override {
    held_.push_back({std::move(statement), Kind::run, next_++});
    pump(false);
  }
  void skip(std::string statement) override {
    held_.push_back({std::move(statement), Kind::skip, next_++});
    pump(false);
  }
  void finish() override {
    // The run's own COMMIT closes what is open in the request of the last
    // statements; it has no outcome of its own.
    if (one_transaction_) held_.push_back({"COMMIT", Kind::closing, 0});
    pump(true);
  }

 private:
  enum class Kind { run, skip, closing };
  struct Held {
    std::string sql;
    Kind kind;
    uint64_t index;
  };
  // One entry of a request, in the order sent: a held statement, or a read
  // of what the statements before it left in the session.
  struct Sent {
    enum class What { statement, read_back, read_settings, read_last_insert_id };
    What what;
    // A statement: its place among the held statements; a read: that of
    // the statement it follows.
    std::size_t held = 0;
    std::string sql = {};  // a read's own text
    // read_back: the script's state after the statement, which the read's
    // row completes.
    std::optional<ScriptSessionState> after = std::nullopt;
    std::vector<std::string> settings = {};  // read_settings: those it reads
  };
  // A request as it is sent.
  struct Request {
    std::vector<Sent> entries;
    // Per held statement sent (nothing for the run's own COMMIT).
    std::vector<SessionChange> changes;
    bool reads_last_insert_id = false;  // a statement may change LAST_INSERT_ID()
  };
  // The statements' own results, in order.
  using Results = std::vector<std::variant<MysqlResult, Error>>;
  // How the statements of a request that ran leave the script's
  // transaction.
  struct RanThrough {
    ScriptTransaction txn;  // as the server has it after them
    std::size_t count = 0;  // those that ran, up to the first failure
    // The first of them inside the transaction still open after them.
    std::size_t open_from = 0;
    bool failed = false;  // the statement after them failed
    // The request's end undid those from open_from on.
    bool undone() const { return txn.open(); }
  };
  // The batch being packed from the first held statement on.
  struct Packing {
    http::BatchPacker packer;
    ScriptTransaction packed;  // as the server has it after the packed statements
    std::size_t count = 1;
    std::size_t safe = 0;  // statements that end outside a transaction
    uint64_t bytes = 0;
    bool past_packer = false;  // beyond the packer's budget, to a transaction's end
    bool decided = false;      // no later statement can join
    // The last packed statement sets the random seeds: the next one joins.
    bool seeded = false;
    // LAST_INSERT_ID() holds the script's value at this point of the batch;
    // false while it is not known and nothing packed has set it outright.
    bool last_insert_id_known = true;
    // The batch stops before a statement that reads LAST_INSERT_ID() while
    // it is not known: its index.
    std::optional<uint64_t> waits_on_last_insert_id = std::nullopt;
    // The request may not end after the statements packed.
    bool holds() const { return packed.open() || seeded; }
  };

  // Hands on, and sends, what can be decided; `done`: nothing more comes.
  void pump(bool done) {
    while (!held_.empty()) {
      const Held& first = held_.front();
      if (first.kind == Kind::skip) {
        hand(first, nullptr, true);
        held_.pop_front();
        continue;
      }
      if (first.kind == Kind::closing && (skipping_ || !txn_.open())) {
        held_.pop_front();  // nothing of the run is left open to commit
        continue;
      }
      if (skipping_) {
        skipped_.feed(first.sql);
        fail(first, *skipping_);
        held_.pop_front();
        if (!skipped_.open()) {
          // What the script meant for autocommit holds for what follows.
          txn_ = skipped_;
          skipping_.reset();
        }
        continue;
      }
      if (first.sql.size() > statement_bytes_) {
        refuse_too_large(first);
        held_.pop_front();
        continue;
      }
      if (!packing_) {
        bool sets_last_insert_id = false;
        if (!state_.last_insert_id_known() && first.kind == Kind::run) {
          const SessionChange change = session_change(first.sql);
          if (change.reads_last_insert_id) {
            refuse_unknown_last_insert_id(first);
            held_.pop_front();
            continue;
          }
          sets_last_insert_id = change.sets_last_insert_id;
        }
        packing_.emplace(Packing{http::BatchPacker(limits_), txn_});
        packing_->packer.add(first.sql.size());
        packing_->packed.feed(first.sql);
        packing_->bytes = first.sql.size();
        packing_->seeded = seeds_next_statement(first.sql);
        packing_->last_insert_id_known = state_.last_insert_id_known() || sets_last_insert_id;
        packing_->safe = packing_->holds() ? 0 : 1;
      }
      extend(*packing_);
      if (!packing_->decided && !done) return;
      const Packing packed = std::move(*packing_);
      packing_.reset();
      if (packed.safe == 0 && !packed.packed.open()) {
        // Seeds set just ahead of what cannot join them: the best left is
        // to send them with what can.
        run_batch(packed.count);
        continue;
      }
      if (packed.safe == 0 && packed.waits_on_last_insert_id) {
        // The transaction holds a statement that cannot run yet, and it
        // goes whole or not at all.
        skipping_ = fmt::format(
            "Not run: statement #{} of its transaction uses LAST_INSERT_ID(), whose value is not "
            "known over the HTTP tunnel (the request that last changed it ended before it could be "
            "read back), and the transaction goes whole or not at all.",
            *packed.waits_on_last_insert_id + 1);
        skipped_ = txn_;
        continue;
      }
      if (packed.safe == 0) {
        // The batch would end inside the transaction it opens.
        not_whole(first, done && !packed.decided);
        continue;
      }
      run_batch(packed.safe);
    }
  }

  // Takes the held statements after those packed, as far as one request
  // carries them; stops where a later statement cannot join.
  void extend(Packing& p) {
    while (!p.decided && p.count < held_.size()) {
      const Held& next = held_[p.count];
      const uint64_t size = next.sql.size();
      if (next.kind == Kind::skip || size > statement_bytes_) {
        p.decided = true;
        return;
      }
      bool sets_last_insert_id = false;
      if (!p.last_insert_id_known && next.kind == Kind::run) {
        // The statements before it may have set the value, or left it at
        // a fresh session's 0: the read at this request's end tells.
        const SessionChange change = session_change(next.sql);
        if (change.reads_last_insert_id) {
          p.waits_on_last_insert_id = next.index;
          p.decided = true;
          return;
        }
        sets_last_insert_id = change.sets_last_insert_id;
      }
      // The first always joins; then on to the end of a transaction that
      // is open, as far as one request can carry it.
      if (!p.past_packer && !p.packer.add(size)) {
        if (!p.holds()) {
          p.decided = true;
          return;
        }
        p.past_packer = true;
      }
      if (p.past_packer && p.bytes + size > transaction_bytes_) {
        p.decided = true;
        return;
      }
      p.bytes += size;
      p.packed.feed(next.sql);
      p.seeded = seeds_next_statement(next.sql);
      p.last_insert_id_known = p.last_insert_id_known || sets_last_insert_id;
      ++p.count;
      if (!p.holds()) {
        p.safe = p.count;
        if (p.past_packer) p.decided = true;
      }
    }
  }

  void refuse_too_large(const Held& first) {
    refuse(first,
           fmt::format("Statement #{} ({} KB) is larger than the host's post_max_size ({} KB) "
                       "allows over the HTTP tunnel.",
                       first.index + 1, first.sql.size() / 1024, limits_.post_max_bytes / 1024),
           fmt::format("Not run: statement #{} of its transaction is larger than the HTTP tunnel "
                       "can carry, and the transaction goes whole or not at all.",
                       first.index + 1));
  }

  // Never run with a fresh session's 0 in place of the script's value.
  void refuse_unknown_last_insert_id(const Held& first) {
    refuse(first,
           fmt::format("Not run: statement #{} uses LAST_INSERT_ID(), whose value is not known "
                       "over the HTTP tunnel: the request that last changed it ended before it "
                       "could be read back.",
                       first.index + 1),
           fmt::format("Not run: statement #{} of its transaction uses LAST_INSERT_ID(), whose "
                       "value is not known over the HTTP tunnel, and the transaction goes whole "
                       "or not at all.",
                       first.index + 1));
  }

  // `first` fails with `text`, not run; when it opens a transaction (or
  // runs inside one), the rest of it cannot run without it.
  void refuse(const Held& first, const std::string& text, std::string rest) {
    ScriptTransaction after = txn_;
    after.feed(first.sql);
    if (after.open()) {
      skipping_ = std::move(rest);
      skipped_ = after;
    }
    fail(first, text);
  }

  // The transaction that opens at `first` cannot go in one request: it is
  // not run, each of its statements answered so.
  void not_whole(const Held& first, bool at_end) {
    if (one_transaction_ && txn_.autocommit_off())
      skipping_ = std::string(
          "Not run: the run as one transaction cannot be sent whole in one request to the host, "
          "and over the HTTP tunnel a transaction goes whole in one request or not at all.");
    else
      skipping_ = fmt::format(
          "Not run: the script's transaction that starts at statement #{} {}, and over the HTTP "
          "tunnel a transaction goes whole in one request or not at all.",
          first.index + 1,
          at_end ? "has no COMMIT before the script ends"
                 : "cannot be sent whole in one request to the host");
    skipped_ = txn_;
  }

  // Sends the first `count` held statements as one request and hands on
  // what became of each that the endpoint reached. After each statement
  // that may change the script's variables or settings, the request reads
  // them back, so the next request sets them as the values they had; and
  // after its last one it reads LAST_INSERT_ID() when any statement of it
  // may have changed it. Read after each insert instead, a request cut off
  // between an insert and its read would end the run.
  void run_batch(std::size_t count) {
    if (state_lost_) throw Error(*state_lost_);
    Request request = request_of(count);
    MysqlBatchReply reply = send_request(request, count);
    const Results results = read_reply(request, reply);
    note_changes(results, request.changes);
    if (request.reads_last_insert_id) {
      // Its read is the request's last entry, answered when every one was.
      const bool read = reply.results.size() == request.entries.size();
      take_last_insert_id(read ? std::get_if<MysqlResult>(&reply.results.back()) : nullptr, results,
                          request.changes);
    }
    end_if_outcome_unknown(results, count);
    // A result beyond the batch cannot belong to any statement of it.
    const std::size_t taken = std::min(results.size(), count);
    const RanThrough ran = ran_through(results, taken);
    hand_outcomes(results, taken, ran);
    follow_transaction(ran);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(taken));
    if (state_lost_ && !held_.empty()) throw Error(*state_lost_);
  }

  // The request of the first `count` held statements, each followed by the
  // reads of what it may have changed.
  Request request_of(std::size_t count) const {
    Request r;
    r.changes.resize(count);
    ScriptSessionState trial = state_;
    // Once insert_id is set, any later statement of the request may use it
    // up: each statement is followed by a read of it alone.
    bool insert_id = state_.insert_id_pending();
    r.entries.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
      r.entries.push_back({Sent::What::statement, i});
      if (held_[i].kind == Kind::closing) continue;
      const SessionChange& change = r.changes[i] = session_change(held_[i].sql);
      trial.note(change);
      r.reads_last_insert_id = r.reads_last_insert_id || change.may_change_last_insert_id;
      if (!change.read_back) {
        if (insert_id) {
          Sent read{Sent::What::read_settings, i};
          read.settings = {"insert_id"};
          read.sql = ScriptSessionState::read_back_sql_of(read.settings);
          r.entries.push_back(std::move(read));
        }
        continue;
      }
      insert_id = insert_id || std::find(change.settings.begin(), change.settings.end(),
                                         "insert_id") != change.settings.end();
      std::string read = trial.read_back_sql();
      if (!read.empty()) r.entries.push_back({Sent::What::read_back, i, std::move(read), trial});
    }
    if (r.reads_last_insert_id)
      r.entries.push_back({Sent::What::read_last_insert_id, count - 1,
                           ScriptSessionState::last_insert_id_read_sql()});
    return r;
  }

  // Sends `r` (its first `count` held statements), its session opened as
  // the script left it. A request that fails as a whole ends the run.
  MysqlBatchReply send_request(const Request& r, std::size_t count) {
    std::vector<std::string> texts;
    texts.reserve(r.entries.size());
    for (const Sent& e : r.entries)
      texts.push_back(e.what == Sent::What::statement ? held_[e.held].sql : e.sql);
    std::vector<std::string> init = base_;
    for (std::string& statement : state_.statements()) init.push_back(std::move(statement));
    if (txn_.autocommit_off()) init.push_back("SET autocommit = 0");
    MysqlBatchReply reply;
    try {
      reply = send_(texts, std::move(init), state_.no_database());
      if (reply.results.empty()) throw Error(http::kTunnelNoBatchResult);
    } catch (const Error& e) {
      // The server refused the session the request carries (the script's
      // database gone, say), or the endpoint refused the request: it failed
      // before any statement of it ran.
      if (e.kind() == ErrorKind::mysql || http::tunnel_refused_before_running(e))
        refused_before_running(count, e);
      reply_lost(0, count, e);
    }
    return reply;
  }

  // The statements' own results, in order, up to the first without one;
  // each read-back that ran gives the script's state its values. A
  // statement whose read-back did not run is the last: its values cannot be
  // set again without running it again, so nothing may run after it.
  Results read_reply(Request& r, MysqlBatchReply& reply) {
    Results results;
    std::optional<std::size_t> unread;
    for (std::size_t j = 0; j < r.entries.size(); ++j) {
      Sent& e = r.entries[j];
      if (e.what == Sent::What::read_last_insert_id) break;
      if (e.what == Sent::What::statement) {
        if (j >= reply.results.size()) break;
        results.push_back(std::move(reply.results[j]));
        continue;
      }
      // The read of a statement that failed read nothing.
      if (std::holds_alternative<Error>(results.back())) break;
      const auto* read =
          j < reply.results.size() ? std::get_if<MysqlResult>(&reply.results[j]) : nullptr;
      if (read == nullptr || read->rows.rows.size() != 1) {
        unread = e.held;
        break;
      }
      if (e.what == Sent::What::read_settings) {
        state_.take_settings(e.settings, read->rows.rows[0]);
        continue;
      }
      state_ = std::move(*e.after);
      state_.take(read->rows.rows[0]);
    }
    if (unread) {
      state_lost_ = fmt::format(
          "The run stopped after statement #{}: it changed the script's variables or session "
          "settings, and the HTTP tunnel's request ended before their values could be read back, "
          "so no later statement can run with them; the statements after it were not run.",
          held_[*unread].index + 1);
      // What ran after it in the same request is answered; nothing follows.
      results.resize(*unread + 1);
    }
    return results;
  }

  // What each statement that ran changed of the script's variables and
  // settings.
  void note_changes(const Results& results, const std::vector<SessionChange>& changes) {
    for (std::size_t k = 0; k < results.size(); ++k)
      if (!std::holds_alternative<Error>(results[k]) && held_[k].kind != Kind::closing)
        state_.note(changes[k]);
  }

  // Ends the run at the first of the first `count` statements whose reply
  // was lost and whose outcome the endpoint could not tell.
  void end_if_outcome_unknown(const Results& results, std::size_t count) {
    for (std::size_t k = 0; k < results.size() && k < count; ++k)
      if (const auto* e = std::get_if<Error>(&results[k]); e && http::tunnel_outcome_unknown(*e))
        outcome_unknown(k, count, *e);
  }

  // Which of the first `taken` statements ran, and which of them were
  // inside a transaction still open when the request ended: the server
  // undid those.
  RanThrough ran_through(const Results& results, std::size_t taken) const {
    RanThrough ran{txn_};
    for (; ran.count < taken; ++ran.count) {
      if (std::holds_alternative<Error>(results[ran.count])) break;
      if (!ran.txn.open()) ran.open_from = ran.count;
      ran.txn.feed(held_[ran.count].sql);
    }
    ran.failed = ran.count < taken;
    return ran;
  }

  // Hands on the outcome of each of the first `taken` statements.
  void hand_outcomes(const Results& results, std::size_t taken, const RanThrough& ran) {
    for (std::size_t k = 0; k < taken; ++k) {
      const Held& h = held_[k];
      if (const auto* failure = std::get_if<Error>(&results[k])) {
        // The run's own COMMIT failed: nothing of its transaction stays.
        if (h.kind == Kind::closing) throw *failure;
        hand(h, failure);
        continue;
      }
      if (h.kind == Kind::closing) continue;
      if (ran.undone() && k >= ran.open_from) {
        const Error rolled_back(fmt::format(
            "Rolled back: the script's transaction {} before its end, and the server undid this "
            "statement when the tunnel's request ended.",
            ran.failed ? "failed" : "was stopped by the time limit"));
        hand(h, &rolled_back, false, ran.failed);
        continue;
      }
      hand(h, nullptr);
    }
  }

  // The script's transaction as the request's end left it; the rest of one
  // the server undid must not run on its own.
  void follow_transaction(const RanThrough& ran) {
    if (!ran.undone()) {
      txn_ = ran.txn;  // a statement that failed changed nothing
      return;
    }
    ScriptTransaction rest = ran.txn;
    if (ran.failed) rest.feed(held_[ran.count].sql);
    if (rest.open()) {
      skipping_ = std::string(
          "Not run: an earlier statement of its transaction failed or was rolled back over the "
          "HTTP tunnel, and the transaction goes whole or not at all.");
      skipped_ = rest;
    }
    ScriptTransaction undone = ran.txn;
    undone.rolled_back();
    txn_ = rest.open() ? undone : rest;
  }

  // LAST_INSERT_ID() from `read`, the answer of the read at the end of a
  // request (none when it did not come back) whose statements' results are
  // `results`; not known when the read did not come back and a statement
  // that reached the server (ran, or failed: a failed insert leaves it
  // undefined) may have changed it.
  void take_last_insert_id(const MysqlResult* read, const Results& results,
                           const std::vector<SessionChange>& changes) {
    bool set_outright = false, may_change = false;
    for (std::size_t k = 0; k < results.size() && k < changes.size(); ++k) {
      may_change = may_change || changes[k].may_change_last_insert_id;
      set_outright = set_outright || (changes[k].sets_last_insert_id &&
                                      std::holds_alternative<MysqlResult>(results[k]));
    }
    const bool all_ran = results.size() == changes.size() &&
                         std::none_of(results.begin(), results.end(), [](const auto& r) {
                           return std::holds_alternative<Error>(r);
                         });
    if (all_ran && read != nullptr && read->rows.rows.size() == 1 &&
        read->rows.rows[0].size() == 1) {
      state_.take_last_insert_id(read->rows.rows[0][0], set_outright);
      return;
    }
    if (may_change) state_.lose_last_insert_id();
  }

  // The reply of the request of the first `count` held statements was lost,
  // and the endpoint's record says statement `at` may or may not have run
  // (and, by `e`'s code, those after it in the request too). What ran
  // before it is done, except what a transaction still open at it holds,
  // which is as unknown as its end; the run ends there.
  [[noreturn]] void outcome_unknown(std::size_t at, std::size_t count, const Error& e) {
    ScriptTransaction ran = txn_;
    std::size_t open_from = 0;
    for (std::size_t k = 0; k < at; ++k) {
      if (!ran.open()) open_from = k;
      ran.feed(held_[k].sql);
    }
    const std::size_t from = ran.open() ? open_from : at;
    for (std::size_t k = 0; k < from; ++k)
      if (held_[k].kind != Kind::closing) hand(held_[k], nullptr);
    reply_lost(from, e.code() == http::kOutcomeOfTheRest ? count : at + 1, e);
  }

  // The request of the first `count` held statements was refused before
  // any of it ran: by the server as its session was set up (none can run
  // later with the script's state), or by the endpoint, which then refuses
  // every request; the run ends.
  [[noreturn]] void refused_before_running(std::size_t count, const Error& e) {
    const Error not_run(
        e.kind(),
        fmt::format("Not run: its request was refused before any of it ran: {}", e.text()),
        e.code(), e.sqlstate());
    // Each is said not run; what ends the run follows.
    for (std::size_t k = 0; k < count; ++k)
      if (held_[k].kind != Kind::closing) hand(held_[k], &not_run, false, true);
    throw Error(e.kind(),
                fmt::format("The run stopped at statement #{}: its request over the HTTP tunnel "
                            "was refused before any of it ran ({}); it and the statements after "
                            "it were not run.",
                            held_[0].index + 1, e.text()),
                e.code(), e.sqlstate());
  }

  // The request of held statements [from, to) had no reply: none of them
  // is sent again, and the run ends with what cannot be known.
  [[noreturn]] void reply_lost(std::size_t from, std::size_t to, const Error& e) {
    std::vector<MysqlScriptOutcome::Sent> unanswered;
    bool commit = false;
    for (std::size_t k = from + 1; k < to; ++k) {
      if (held_[k].kind == Kind::closing)
        commit = true;
      else
        unanswered.push_back({held_[k].index, held_[k].sql});
    }
    MysqlScriptOutcome o;
    o.index = held_[from].index;
    o.statement = held_[from].sql;
    o.failure = &e;
    o.reply_lost = true;
    o.unanswered = unanswered;
    o.commit_unanswered = commit;
    sink_(o);
    throw e;
  }

  void hand(const Held& h, const Error* failure, bool skipped = false, bool cause_follows = false) {
    MysqlScriptOutcome o;
    o.index = h.index;
    o.statement = h.sql;
    o.failure = failure;
    o.skipped = skipped;
    o.cause_follows = cause_follows;
    sink_(o);
  }
  void fail(const Held& h, const std::string& text) {
    const Error failure(text);
    hand(h, &failure);
  }

  const http::TunnelLimits limits_;
  const std::vector<std::string> base_;
  TunnelBatchSend send_;
  MysqlScriptSink sink_;
  const bool one_transaction_;
  const uint64_t statement_bytes_;
  uint64_t transaction_bytes_ = UINT64_MAX;
  uint64_t next_ = 0;
  std::deque<Held> held_;  // given, and without an outcome yet
  std::optional<Packing> packing_;
  ScriptSessionState state_;  // the script's variables and settings, as the server has them
  // Set when a request ended between a statement that changed them and
  // their read-back: nothing more may run.
  std::optional<std::string> state_lost_;
  ScriptTransaction txn_;  // as the server has it after what ran
  // The rest of a transaction that is not run: each of its statements up
  // to its end is answered with this text.
  std::optional<std::string> skipping_;
  ScriptTransaction skipped_;
};

}  // namespace

std::unique_ptr<MysqlScriptRun::Road> pool_script_run(
    std::function<void(std::string_view sql)> execute, std::function<void()> interrupt,
    std::function<bool()> in_transaction, MysqlScriptSink sink, const MysqlScriptOptions& options) {
  return std::make_unique<PoolScriptRun>(std::move(execute), std::move(interrupt),
                                         std::move(in_transaction), std::move(sink), options);
}

std::unique_ptr<MysqlScriptRun::Road> tunnel_script_run(const http::TunnelLimits& limits,
                                                        std::vector<std::string> init,
                                                        std::string database, TunnelBatchSend send,
                                                        MysqlScriptSink sink,
                                                        const MysqlScriptOptions& options) {
  return std::make_unique<TunnelScriptRun>(limits, std::move(init), std::move(database),
                                           std::move(send), std::move(sink), options);
}

}  // namespace quorsql::connections
