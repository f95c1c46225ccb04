#include "import/run_ends.hpp"

#include <iostream>
#include <string>

#include <fmt/core.h>

#include "connections/connection_lost.hpp"
#include "core/unheard_outcomes.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::import {
namespace {

using records::DbType;
using records::ImportRowsResult;

// The failure that ended the run, as the user reads it: a lost connection
// says so; a transaction the server ended is the server's own text, its
// kind and code kept.
std::string ended_text(const Error& e) {
  if (tunnels::http::tunnel_outcome_unknown(e) || tunnels::http::tunnel_refused_before_running(e)) {
    // Its own sentences; the answer goes on after a full stop of its own.
    std::string text = e.text();
    if (text.ends_with('.')) text.pop_back();
    return text;
  }
  if (connections::connection_lost(e))
    return fmt::format("The connection to the server was lost ({})", e.text());
  return e.text();
}

Error ended_error(const Error& cause, std::string text) {
  return Error(cause.kind(), text, cause.code(), cause.sqlstate());
}

// The run's own outcome, for the next window when the one that sent the
// rows has gone.
void keep_for_next_window(const ImportRowsRequest& r, std::string outcome) {
  if (!r.window || !r.window->ended()) return;
  if (r.keep_outcome)
    r.keep_outcome(std::move(outcome));
  else
    core::keep_unheard_outcome(std::move(outcome));
}

// The end of a run whose transaction the server ended while its rows went
// on. The statement it answered outside the transaction may have been
// undone with it or run by itself, committed: the server's answer does not
// tell, so its rows are said to be uncertain. What the transaction held
// before it is gone (the whole run's, when `whole`); the rest were not
// tried. `first`: the block's first row in the run.
Error ran_alone_error(const ImportRowsRequest& r, const Tally& tally, bool whole,
                      std::uint64_t first, const RunEnded& ended) {
  const Span alone = *ended.ran_alone;
  std::uint64_t total = first + r.rows.rows();
  std::string left;
  try {
    total += rows_left(r.more_rows.get());
    left = fmt::format("the {} rows", total - (first + alone.second));
  } catch (const Error&) {
    left = "the rows";  // the rest of the request did not arrive: not countable
  }
  const std::string stored =
      whole ? fmt::format(
                  "No row before row {} was stored: the import was one transaction, "
                  "which the server rolled back",
                  first + alone.first + 1)
            : fmt::format("{} rows were stored", tally.inserted());
  return ended_error(
      ended.error,
      fmt::format("{}. {}; rows {} to {} may or may not be stored (the server answered their "
                  "statement after it had ended the transaction): read the table again before "
                  "importing them again; {} after them were not tried.",
                  ended_text(ended.error), stored, first + alone.first + 1, first + alone.second,
                  left));
}

}  // namespace

std::uint64_t rows_left(core::TableFeed* feed) {
  std::uint64_t n = 0;
  if (feed)
    while (auto block = feed->next()) n += block->rows();
  return n;
}

bool cancel_asked(const ImportRowsRequest& r) { return r.cancel && r.cancel->load(); }

Error cancelled_error(const ImportRowsRequest& r, const Tally& tally, bool whole) {
  if (whole || tally.inserted() == 0)
    return Error::format("{}: no row was stored.", kImportCancelled);
  const std::string profile = r.conn.name.empty() ? "" : " (" + r.conn.name + ")";
  std::string outcome = fmt::format(
      "The import into {} of {}{} was cancelled. {} rows were stored; the rows after "
      "them were not.",
      r.table, r.database, profile, tally.inserted());
  std::cerr << "[import] " << outcome << "\n";
  keep_for_next_window(r, std::move(outcome));
  return Error::format(
      "{}: the {} rows written before it stay stored; the rows after them were "
      "not written.",
      kImportCancelled, tally.inserted());
}

Error cut_short(const ImportRowsRequest& r, const Tally& tally, bool whole, const Error& e) {
  if (whole) return Error::format("{} (no row was stored)", e.text());
  if (tally.inserted() == 0) return e;
  Error out = Error::format("{} ({} rows before it were written)", e.text(), tally.inserted());
  // Read later, away from the wizard: it names where the rows went.
  const std::string profile = r.conn.name.empty() ? "" : " (" + r.conn.name + ")";
  std::string outcome = fmt::format(
      "The import into {} of {}{} did not receive all of its rows ({}). {} rows were stored; the "
      "rows after them did not arrive and were not stored.",
      r.table, r.database, profile, e.text(), tally.inserted());
  std::cerr << "[import] " << outcome << "\n";
  keep_for_next_window(r, std::move(outcome));
  return out;
}

Error run_ended_error(const ImportRowsRequest& r, const Tally& tally, bool whole,
                      std::uint64_t first, const RunEnded& ended) {
  const Error& e = ended.error;
  const std::string why = ended_text(e);
  if (ended.ran_alone) return ran_alone_error(r, tally, whole, first, ended);
  if (whole)
    return ended_error(
        e, fmt::format("{}. No row was stored: the import was one transaction, which {} "
                       "rolled back.",
                       why, r.conn.db_type == DbType::sqlite ? "SQLite" : "the server"));
  std::uint64_t total = first + r.rows.rows();
  // Numbered as the failed rows are, across the blocks.
  std::string maybe;
  std::uint64_t uncertain = 0;
  if (ended.uncertain) {
    uncertain = ended.uncertain->second - ended.uncertain->first;
    maybe = fmt::format(
        "; {} rows (rows {} to {}) may or may not be stored: read the table "
        "again before importing them again",
        uncertain, first + ended.uncertain->first + 1, first + ended.uncertain->second);
  }
  try {
    total += rows_left(r.more_rows.get());
  } catch (const Error&) {
    // The rest of the request did not arrive: its rows are untried too,
    // but cannot be counted.
    return ended_error(e, fmt::format("{}. {} rows were stored{}; the rows after them were not "
                                      "tried.",
                                      why, tally.inserted(), maybe));
  }
  const ImportRowsResult& done = tally.so_far();
  std::string failed;
  if (done.skipped) failed += fmt::format(", {} skipped", done.skipped);
  if (!done.errors.empty()) failed += fmt::format(", {} failed", done.errors.size());
  const std::uint64_t left = tally.untried(total);
  return ended_error(
      e, fmt::format("{}. {} rows were stored{}{}; {} rows were not tried.", why, done.inserted,
                     failed, maybe, left > uncertain ? left - uncertain : 0));
}

Error not_committed(const Error& e) {
  if (connections::connection_lost(e))
    return Error::format(
        "The connection was lost at the COMMIT ({}): the rows may or may not be stored; read "
        "the table again before importing them again.",
        e.text());
  return Error::format("The rows could not be committed ({}); no row was stored.", e.text());
}

}  // namespace quorsql::import
