/*
 * Turns each statement's result into an event and decides whether the run goes on. Callers pass
 * results to outcome(), which counts a success through done() or weighs a failure, and returns or
 * throws; the events pass through emit(), which also moves the shared progress on. When the
 * script's charset needs a converter, texts are decoded and cut before they are shown. Every
 * ending is an exception, thrown after the statement's own event has been handed on.
 */
#include "restore/report.hpp"

#include <algorithm>
#include <utility>

#include "core/events.hpp"
#include "core/utf8.hpp"
#include "restore/cancel.hpp"
#include "restore/stmt_event.hpp"
#include "restore/texts.hpp"

namespace quorsql::restore {

void emit_payload(std::string_view payload) {
  try {
    core::emit_event("restore-stmt-result", payload);
  } catch (...) {
    // A window that cannot take the event does not stop the restore.
  }
}
Report::Report(std::uint64_t total, bool continue_on_error, script::ScriptDialect dialect,
               std::chrono::milliseconds limit)
    : total_(total), continue_on_error_(continue_on_error), limit_(limit), charset_(dialect) {}

void Report::on_lost_connection(std::function<bool(const Error&)> lost, bool one_transaction,
                                bool road_gone) {
  lost_ = std::move(lost);
  one_transaction_ = one_transaction;
  road_gone_ = road_gone;
}

void Report::track(RunProgress& progress, bool one_transaction, const RunCancel& cancel) {
  progress_ = &progress;
  cancel_ = &cancel;
  progress.total = total_;
  progress.one_transaction = one_transaction;
}

void Report::outcome(std::uint64_t index, std::string_view statement, const Error* failure,
                     bool timed_out, bool stops, const std::optional<std::string>& note) {
  if (!failure) {
    done(index, statement, note);
    // Checked after the statement is counted and reported, so a cancelled run's figures include
    // it.
    if (cancel_ && cancel_->seen()) throw cancelled();
    return;
  }
  // A timeout is settled before lost_ is asked, and its own text replaces the failure's in both
  // the event and the thrown error.
  if (timed_out) {
    const Error stopped(texts::statement_timeout(limit_, index + 1, shown(statement, 500)));
    emit(index, false, statement, std::string(stopped.text()));
    if (!continue_on_error_) throw stopped;
    return;
  }
  // This must come before the plain emit below: connection_gone reports the statement itself and
  // throws, so it is not reported twice.
  if (stops && (!continue_on_error_ || road_gone_) && lost_ && lost_(*failure))
    connection_gone(index, statement, *failure, {});
  emit(index, false, statement, std::string(failure->text()));
  if (stops && !continue_on_error_) {
    // With a converter the error is rebuilt with readable text, keeping its kind, code and
    // sqlstate.
    if (charset_.converter().empty()) throw *failure;
    throw Error(failure->kind(), shown(failure->text(), kFailureChars), failure->code(),
                failure->sqlstate());
  }
}

void Report::connection_gone(std::uint64_t index, std::string_view statement, const Error& failure,
                             std::span<const Sent> unanswered, std::optional<bool> rolled_back) {
  const bool undone = rolled_back.value_or(one_transaction_);
  emit(index, false, statement, std::string(failure.text()));
  for (const Sent& s : unanswered)
    emit(s.index, false, s.statement, texts::sent_without_answer(index + 1, undone));
  throw Error(failure.kind(),
              texts::connection_lost(index + 1, total_, success_, undone,
                                     shown(failure.text(), 500), unanswered.size()),
              failure.code(), failure.sqlstate());
}

void Report::transaction_ended(std::uint64_t index, std::string_view statement,
                               const Error& failure) {
  emit(index, false, statement, std::string(failure.text()));
  throw Error(failure.kind(),
              texts::transaction_ended(index + 1, total_, success_, shown(failure.text(), 500)),
              failure.code(), failure.sqlstate());
}

void Report::done(std::uint64_t index, std::string_view statement,
                  const std::optional<std::string>& note) {
  ++success_;
  if (progress_) progress_->done = success_;
  emit(index, true, statement, note);
  // Noted after the emit, so a statement's own event uses the converter in force before it; failed
  // statements are not noted.
  charset_.note(statement);
}

// Moves the reported count on but not the done count.
void Report::left_out(std::uint64_t index, std::string_view statement) {
  emit(index, false, statement, std::string(texts::kLeftOut));
}

void Report::include(std::uint64_t index, std::string_view line, const Include& include) {
  if (include.ok) {
    outcome(index, line, nullptr, false, true, include.text);
  } else {
    const Error failure(include.text);
    outcome(index, line, &failure, false);
  }
}

std::string Report::shown(std::string_view bytes, std::size_t chars) const {
  if (charset_.converter().empty()) return std::string(core::utf8_cut_chars(bytes, chars));
  // Cuts twice: for 500 characters at most 2000 bytes are decoded, then the result is trimmed to
  // 500 characters.
  return std::string(core::utf8_cut_chars(charset_.shown(bytes.substr(0, 4 * chars)), chars));
}

void Report::emit(std::uint64_t index, bool ok, std::string_view statement,
                  const std::optional<std::string>& text) {
  // The maximum keeps the count from falling: after index 7 it is 8, and a later report of index 5
  // leaves it there.
  if (progress_) progress_->reported = std::max(progress_->reported, index + 1);
  // Cleared on every call, used or not, so a payload built for one statement cannot go out for the
  // next.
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
  // A statement that ran is cut to 300 characters, while a failed one keeps up to 100000.
  emit_result(index, ok, shown(statement, ok ? 300 : kFailureChars), message);
}

void Report::emit_result(std::uint64_t index, bool ok, std::string_view statement,
                         const std::optional<std::string>& error) {
  // No window to tell: the payload is not built at all.
  if (!core::event_sink_installed()) return;
  write_restore_stmt_result(event_, index, total_, ok, statement, error);
  emit_payload(event_);
}

}  // namespace quorsql::restore
