// One engine's way of storing the rows of an import, and the loop that
// drives every engine's writer alike: rows go together in multi-row
// statements, a failed statement is cut into smaller ones and then written
// row by row, so that every failed row is named and no row is counted that
// is not stored. The tally of a run holds its counts and failed rows.
// One thread at a time, the run's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/program_stop.hpp"
#include "import/row_statements.hpp"
#include "records/long_results.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::import {

using Rows = ImportRows;

// Rows are numbered from the first row of the run; writers number them
// within the block they write.
class Tally {
 public:
  bool full() const { return result_.errors.size() >= cap_; }
  // A run into a table it made stops at the first failed row: that table
  // is removed again, so the rows after it would be written for nothing.
  void stop_at_first_failure() { cap_ = 1; }
  bool stops_at_first_failure() const { return cap_ == 1; }
  void fail(std::size_t row, std::string_view text) {
    result_.errors.push_back(row_error(first_row_ + row, text));
  }
  void start_block(std::size_t first_row) { first_row_ = first_row; }
  // The run stopped at the cap after `total` rows had arrived.
  void not_tried(std::uint64_t total) { result_.not_tried = untried(total); }
  void add(const ImportCounts& c) {
    result_.inserted += c.inserted;
    result_.skipped += c.skipped;
  }
  std::uint64_t inserted() const { return result_.inserted; }
  // Rows neither stored, skipped nor named as failed, of `total`.
  std::uint64_t untried(std::uint64_t total) const {
    const std::uint64_t done = result_.inserted + result_.skipped + result_.errors.size();
    return total > done ? total - done : 0;
  }
  const records::ImportRowsResult& so_far() const { return result_; }
  records::ImportRowsResult take() { return std::move(result_); }

 private:
  records::ImportRowsResult result_;
  std::size_t first_row_ = 0;
  std::size_t cap_ = kMaxRowErrors;
};

using Span = std::pair<std::size_t, std::size_t>;  // rows [first, second)

// The run cannot go on: its connection broke, or the server ended the
// transaction the rows were written in (a deadlock, a cluster's abort, a
// full disk), so no row after it can be stored as asked. Not an Error, so
// the per-row catches pass it on. `uncertain`: rows of the block that may
// or may not be stored (a tunnel request whose reply was lost and whose
// outcome the endpoint could not tell), never counted as either.
struct RunEnded {
  Error error;
  std::optional<Span> uncertain;
  // Rows of the block whose statement the server answered after it had
  // ended their transaction (connections::RanAfterTransactionEnded): they
  // may or may not be stored.
  std::optional<Span> ran_alone;
};

// A failure while the program ends (its stop interrupts the statement
// running) ends the run: its rows are not tried again one by one. The
// statement it stopped is undone whole (only such tables are interrupted).
inline void end_if_program_stops(const Error& e) {
  if (core::program_stopping()) throw RunEnded{e, std::nullopt};
}

// One engine's way of storing rows; the driver loop below is shared.
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // False where a failed multi-row statement could leave some of its rows
  // stored (tables that do not roll back), so rows go one by one.
  virtual bool batches() const = 0;
  // The spans' rows in one transaction (one multi-row statement per span,
  // or one COPY); their counts. Throws with nothing of them stored.
  virtual ImportCounts write_together(const Rows& rows, const std::vector<Span>& spans) = 0;
  // Runs `work`, a run of single-row writes, as the engine keeps them: by
  // default as they go; throws when the run's rows could not be kept.
  virtual void singles(const std::function<void()>& work) { work(); }
  virtual std::uint64_t write_one(const Rows& rows, std::size_t row) = 0;
  // Writes the rows [begin, end) one by one into `tally` in a way of its
  // own and answers true, or answers false for the loop of write_one.
  virtual bool write_singles(const Rows&, std::size_t, std::size_t, Tally&) { return false; }
  // True when `e` left the run unable to go on: no connection to write
  // the next rows on, or no transaction left to write them in.
  virtual bool lost(const Error& e) = 0;
  // The cut of a failed statement into smaller ones that are tried
  // together before its rows go one by one, where its statements are
  // larger than a failure should repeat; none otherwise.
  virtual std::optional<StatementLimits> retry_limits() const { return std::nullopt; }
  // Throws RunEnded for such an error; the rows of `written` may or may
  // not be stored when it leaves the outcome of their write unknown.
  void check_lost(const Error& e, std::optional<Span> written = std::nullopt) {
    end_if_program_stops(e);
    if (!lost(e)) return;
    if (tunnels::http::tunnel_outcome_unknown(e) && written) throw RunEnded{e, written};
    throw RunEnded{e, std::nullopt};
  }
};

// Writes the rows of one block, each `width` cells wide, in statements cut
// at `limits`, into `tally` until it is full. Throws RunEnded when the run
// cannot go on.
void write_rows(RowWriter& w, const Rows& rows, std::size_t width, const StatementLimits& limits,
                Tally& tally);

// The cells of the rows [begin, end), one after the other, as parameters.
ImportRow flatten(const Rows& rows, std::size_t begin, std::size_t end);

}  // namespace quorsql::import
