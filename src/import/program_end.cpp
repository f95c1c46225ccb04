/*
 * Connects an import to the program's end: hooks interrupt the session's statement and fail the
 * row feed, and the error that ends the run becomes an outcome kept for the next start.
 */
#include "import/program_end.hpp"

#include <iostream>

#include <fmt/core.h>

#include "connections/session.hpp"

namespace quorsql::import {

std::function<void()> interrupt_at_program_end(connections::Session& session) {
  return [&session] {
    try {
      session.interrupt();
    } catch (const std::exception& e) {
      // Only logged, so a failed interrupt does not throw into the code that runs the hook.
      std::cerr << "[import] the running statement could not be stopped: " << e.what() << "\n";
    }
  };
}

StatementAtProgramEnd::StatementAtProgramEnd(connections::Session& session, bool undoes) {
  if (undoes)
    stop_.emplace(interrupt_at_program_end(session));
  else
    cut_.emplace(interrupt_at_program_end(session));
}

ImportAtProgramEnd::ImportAtProgramEnd(const ImportRowsRequest& r)
    : r_(r),
      target_(fmt::format("table {} of {}{}", r.table, r.database,
                          r.conn.name.empty() ? "" : " (" + r.conn.name + ")")),
      stop_([feed = r.more_rows] {
        // The hook holds its own copy of the pointer, so it still reaches the feed after the run
        // resets r.more_rows.
        if (feed) feed->fail("the program was stopped before the request's rows all arrived");
      }),
      journal_("An import of rows", target_) {}

void ImportAtProgramEnd::ended(const Error& e) const {
  // Otherwise the caller rethrows the error unchanged.
  if (!core::program_stopping()) return;
  // A window that went first had the run's own outcome kept.
  if (r_.window && r_.window->ended()) return;
  std::string text = fmt::format("The import into {} did not finish: {}", target_, e.text());
  if (!text.ends_with('.')) text += '.';
  throw core::kept_for_next_start(std::move(text));
}

}  // namespace quorsql::import
