/*
 * Ties a restore to the program's end: the stop requests the same cancel the run sees, and ended()
 * turns the run's last error into a message kept for the next start.
 */
#include "restore/program_end.hpp"

#include <fmt/core.h>

#include "restore/run.hpp"
#include "restore/texts.hpp"

namespace quorsql::restore {

RestoreAtProgramEnd::RestoreAtProgramEnd(const records::Connection& conn,
                                         const std::string& database, std::uint64_t window)
    : target_(fmt::format("database {} of {}", database, conn.name)),
      cancel_(window),
      // The run sees it between statements, as it sees its Stop.
      stop_([this] { cancel_.request(); }),
      journal_("A restore of a script", target_) {}

void RestoreAtProgramEnd::ended(const Error& e) const {
  if (!core::program_stopping()) return;
  // Matched by text, so only an error worded exactly as kCancelled gets the message with the
  // progress counts.
  if (e.text() == texts::kCancelled)
    throw core::kept_for_next_start(texts::stopped_with_program(
        target_, progress_.reported, progress_.total, progress_.done, progress_.one_transaction));
  std::string text = fmt::format("The restore into {} did not finish: {}", target_, e.text());
  if (!text.ends_with('.')) text += '.';
  throw core::kept_for_next_start(std::move(text));
}

}  // namespace quorsql::restore
