/*
 * Drives a run's writes: each block in r.rows goes to the writer and is replaced by the feed's
 * next one, while the tally carries the counts across blocks. one_transaction can wrap that loop
 * and tells a failed write from a failed commit.
 */
#include "import/row_blocks.hpp"

#include <optional>

#include "import/run_ends.hpp"

namespace quorsql::import {

void for_each_block(ImportRowsRequest& r, Tally& tally, bool whole,
                    const std::function<void(ImportRows&)>& write) {
  // Abandons the feed on return and on throw alike.
  struct Abandon {
    core::TableFeed* feed;
    ~Abandon() {
      if (feed) feed->abandon();
    }
  } abandon{r.more_rows.get()};
  std::uint64_t first = 0;
  for (;;) {
    if (cancel_asked(r)) throw cancelled_error(r, tally, whole);
    tally.start_block(first);
    try {
      if (!r.rows.empty()) write(r.rows);
    } catch (const RunEnded& ended) {
      throw run_ended_error(r, tally, whole, first, ended);
    }
    // Counted before the rows are moved out: after blocks of 100 and 50 rows, the next starts at
    // 150.
    first += r.rows.rows();
    // Its room goes back to the reader for the rows that follow.
    if (r.more_rows) r.more_rows->give_back(std::move(r.rows));
    r.rows.clear();
    std::optional<core::TextTable> next;
    try {
      if (tally.full()) {
        // Rows the run throws away are not waited for.
        if (!tally.stops_at_first_failure()) tally.not_tried(first + rows_left(r.more_rows.get()));
        return;
      }
      if (!r.more_rows) return;
      next = r.more_rows->next();
    } catch (const Error& e) {
      // A cancel can surface as a feed error, so it is checked first.
      if (cancel_asked(r)) throw cancelled_error(r, tally, whole);
      throw cut_short(r, tally, whole, e);
    }
    if (!next) return;
    r.rows = std::move(*next);
  }
}

void one_transaction(connections::Session& session, const std::function<void()>& write) {
  bool written = false;
  try {
    session.transaction([&] {
      write();
      written = true;
    });
  } catch (const Error& e) {
    // The flag is still false when write itself threw; once true, the error came from the commit.
    if (!written) throw;
    throw not_committed(e);
  }
}

}  // namespace quorsql::import
