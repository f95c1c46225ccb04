// What became of each statement of a run, the same for every engine and
// road: the "restore-stmt-result" events, the count of those done, and the
// answer of a run that ends early. Internal to the run; one run's thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/events.hpp"
#include "core/utf8.hpp"
#include "restore/cancel.hpp"
#include "restore/program_end.hpp"
#include "restore/script_charset.hpp"
#include "restore/script_source.hpp"
#include "restore/stmt_event.hpp"
#include "restore/texts.hpp"

namespace quorsql::restore {

// Sends one event; a window that cannot take it does not stop the run.
void emit_payload(std::string_view payload);

// Reports what became of each statement, the same for every engine and
// road: the event, the count of those done, and the end of a run that
// does not go on after a failure (and of one that was cancelled).
class Report {
 public:
  // `limit`: the time one statement may take, which a timed-out one's
  // failure names.
  Report(std::uint64_t total, bool continue_on_error, script::ScriptDialect dialect,
         std::chrono::milliseconds limit)
      : total_(total), continue_on_error_(continue_on_error), limit_(limit), charset_(dialect) {}

  // A failure that stops the run and that `lost` says left no connection
  // ends it with what became of the statements before and after; with
  // `road_gone` it does so in a run that goes on after failures too, as
  // nothing more can run (a road whose every request is a session of its
  // own carries on instead).
  void on_lost_connection(std::function<bool(const Error&)> lost, bool one_transaction,
                          bool road_gone = true) {
    lost_ = std::move(lost);
    one_transaction_ = one_transaction;
    road_gone_ = road_gone;
  }

  // Keeps `progress` up with each statement's outcome; `one_transaction`:
  // the run is one transaction. REQUIRES: `progress` outlives this.
  void track(RunProgress& progress, bool one_transaction) {
    progress_ = &progress;
    progress.total = total_;
    progress.one_transaction = one_transaction;
  }

  // `failure` none: the statement is done. `stops` false: the failure's
  // cause is reported after it, and stops the run there.
  void outcome(std::uint64_t index, std::string_view statement, const Error* failure,
               bool timed_out, bool stops = true,
               const std::optional<std::string>& note = std::nullopt) {
    if (!failure) {
      done(index, statement, note);
      if (cancel_seen()) throw cancelled();
      return;
    }
    if (timed_out) {
      const Error stopped(texts::statement_timeout(limit_, index + 1, shown(statement, 500)));
      emit(index, false, statement, std::string(stopped.text()));
      if (!continue_on_error_) throw stopped;
      return;
    }
    if (stops && (!continue_on_error_ || road_gone_) && lost_ && lost_(*failure))
      connection_gone(index, statement, *failure, {});
    emit(index, false, statement, std::string(failure->text()));
    if (stops && !continue_on_error_) {
      if (charset_.converter().empty()) throw *failure;
      throw Error(failure->kind(), shown(failure->text(), kFailureChars), failure->code(),
                  failure->sqlstate());
    }
  }
  // The connection went away at statement `index`, and the statements in
  // `unanswered`, sent with it, had no answer either: each is reported, and
  // the run ends with what stays, what cannot be known and what was not
  // run, whether it goes on after failures or not: nothing runs without
  // the connection.
  struct Sent {
    std::uint64_t index;
    std::string_view statement;
  };
  // `rolled_back`: what went with the connection is known undone (the
  // run's one transaction, not yet committed); by default, whether the run
  // is one transaction.
  [[noreturn]] void connection_gone(std::uint64_t index, std::string_view statement,
                                    const Error& failure, std::span<const Sent> unanswered,
                                    std::optional<bool> rolled_back = std::nullopt) {
    const bool undone = rolled_back.value_or(one_transaction_);
    emit(index, false, statement, std::string(failure.text()));
    for (const Sent& s : unanswered)
      emit(s.index, false, s.statement, texts::sent_without_answer(index + 1, undone));
    throw Error(failure.kind(),
                texts::connection_lost(index + 1, total_, success_, undone,
                                       shown(failure.text(), 500), unanswered.size()),
                failure.code(), failure.sqlstate());
  }
  // The server ended the run's one transaction by itself at statement
  // `index`: what ran before it was undone, so the run ends there, whether
  // it goes on after failures or not; nothing may run outside it.
  [[noreturn]] void transaction_ended(std::uint64_t index, std::string_view statement,
                                      const Error& failure) {
    emit(index, false, statement, std::string(failure.text()));
    throw Error(failure.kind(),
                texts::transaction_ended(index + 1, total_, success_, shown(failure.text(), 500)),
                failure.code(), failure.sqlstate());
  }
  // A statement that ran, reported without looking for a cancel: of those
  // sent together, every one that ran is reported before a cancel ends
  // the run.
  void done(std::uint64_t index, std::string_view statement,
            const std::optional<std::string>& note = std::nullopt) {
    ++success_;
    if (progress_) progress_->done = success_;
    emit(index, true, statement, note);
    charset_.note(statement);
  }
  // A statement the target has no form of: reported, never run, and no
  // reason to stop.
  void left_out(std::uint64_t index, std::string_view statement) {
    emit(index, false, statement, std::string(texts::kLeftOut));
  }
  // A client line that reads another file: done when the file opened,
  // else a failure like a statement's.
  void include(std::uint64_t index, std::string_view line, const Include& include) {
    if (include.ok) {
      outcome(index, line, nullptr, false, true, include.text);
    } else {
      const Error failure(include.text);
      outcome(index, line, &failure, false);
    }
  }
  std::uint64_t success() const { return success_; }
  // The event of the next statement reported, built ahead for the case
  // that it ran without failure or note (emit's own text when so).
  // REQUIRES: `payload` stays valid until that statement is reported.
  void use_ready_event(std::string_view payload) { ready_ = payload; }

 private:
  static constexpr std::size_t kFailureChars = 100000;

  // The first `chars` characters of a statement's or message's bytes as
  // the user reads them; only as much is decoded as can be shown.
  std::string shown(std::string_view bytes, std::size_t chars) const {
    if (charset_.converter().empty()) return std::string(core::utf8_cut_chars(bytes, chars));
    return std::string(core::utf8_cut_chars(charset_.shown(bytes.substr(0, 4 * chars)), chars));
  }
  void emit(std::uint64_t index, bool ok, std::string_view statement,
            const std::optional<std::string>& text) {
    if (progress_) progress_->reported = std::max(progress_->reported, index + 1);
    const std::string_view ready = std::exchange(ready_, std::string_view());
    if (charset_.converter().empty()) {
      if (ok && !text && !ready.empty()) {
        emit_payload(ready);
        return;
      }
      emit_result(index, ok, statement, text);
      return;
    }
    std::optional<std::string> message;
    if (text) message = shown(*text, kFailureChars);
    emit_result(index, ok, shown(statement, ok ? 300 : kFailureChars), message);
  }
  void emit_result(std::uint64_t index, bool ok, std::string_view statement,
                   const std::optional<std::string>& error) {
    // No window to tell: the payload is not built at all.
    if (!core::event_sink_installed()) return;
    write_restore_stmt_result(event_, index, total_, ok, statement, error);
    emit_payload(event_);
  }

  std::uint64_t total_;
  bool continue_on_error_;
  std::chrono::milliseconds limit_;
  DeclaredCharset charset_;
  std::uint64_t success_ = 0;
  std::string_view ready_;
  std::string event_;  // every event built here, written over
  std::function<bool(const Error&)> lost_;
  bool one_transaction_ = false;
  bool road_gone_ = true;
  RunProgress* progress_ = nullptr;
};
}  // namespace quorsql::restore
