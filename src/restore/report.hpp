// What became of each statement of a run, the same for every engine and
// road: the "restore-stmt-result" events, the count of those done, and the
// answer of a run that ends early. Internal to the run; one run's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "restore/program_end.hpp"
#include "restore/script_charset.hpp"
#include "restore/script_source.hpp"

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
         std::chrono::milliseconds limit);

  // A failure that stops the run and that `lost` says left no connection
  // ends it with what became of the statements before and after; with
  // `road_gone` it does so in a run that goes on after failures too, as
  // nothing more can run (a road whose every request is a session of its
  // own carries on instead).
  void on_lost_connection(std::function<bool(const Error&)> lost, bool one_transaction,
                          bool road_gone = true);

  // Keeps `progress` up with each statement's outcome; `one_transaction`:
  // the run is one transaction. A statement done ends the run when
  // `cancel` was seen. REQUIRES: both outlive this.
  void track(RunProgress& progress, bool one_transaction, const RunCancel& cancel);

  // `failure` none: the statement is done. `stops` false: the failure's
  // cause is reported after it, and stops the run there.
  void outcome(std::uint64_t index, std::string_view statement, const Error* failure,
               bool timed_out, bool stops = true,
               const std::optional<std::string>& note = std::nullopt);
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
                                    std::optional<bool> rolled_back = std::nullopt);
  // The server ended the run's one transaction by itself at statement
  // `index`: what ran before it was undone, so the run ends there, whether
  // it goes on after failures or not; nothing may run outside it.
  [[noreturn]] void transaction_ended(std::uint64_t index, std::string_view statement,
                                      const Error& failure);
  // A statement that ran, reported without looking for a cancel: of those
  // sent together, every one that ran is reported before a cancel ends
  // the run.
  void done(std::uint64_t index, std::string_view statement,
            const std::optional<std::string>& note = std::nullopt);
  // A statement the target has no form of: reported, never run, and no
  // reason to stop.
  void left_out(std::uint64_t index, std::string_view statement);
  // A client line that reads another file: done when the file opened,
  // else a failure like a statement's.
  void include(std::uint64_t index, std::string_view line, const Include& include);
  std::uint64_t success() const { return success_; }
  // The event of the next statement reported, built ahead for the case
  // that it ran without failure or note (emit's own text when so).
  // REQUIRES: `payload` stays valid until that statement is reported.
  void use_ready_event(std::string_view payload) { ready_ = payload; }

 private:
  static constexpr std::size_t kFailureChars = 100000;

  // The first `chars` characters of a statement's or message's bytes as
  // the user reads them; only as much is decoded as can be shown.
  std::string shown(std::string_view bytes, std::size_t chars) const;
  void emit(std::uint64_t index, bool ok, std::string_view statement,
            const std::optional<std::string>& text);
  void emit_result(std::uint64_t index, bool ok, std::string_view statement,
                   const std::optional<std::string>& error);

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
  const RunCancel* cancel_ = nullptr;
};
}  // namespace quorsql::restore
