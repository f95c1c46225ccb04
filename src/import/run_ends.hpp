// What a row import that ends before its last row says it left: stopped by
// its cancel, its rows cut short, its connection lost or its transaction
// ended by the server, its COMMIT failed. Each answer says what was stored
// and what was not; where the window that sent the rows has gone, what
// stays stored is kept for the next one (ImportRowsRequest::keep_outcome)
// and said in a diagnostic line too. Called by the run's own thread.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "core/table_feed.hpp"
#include "import/row_request.hpp"
#include "import/row_writer.hpp"

namespace quorsql::import {

// The rows the feed still brings, read to its end (none for no feed).
// Throws the feed's fault.
std::uint64_t rows_left(core::TableFeed* feed);

bool cancel_asked(const ImportRowsRequest& r);

// `whole`: the run is one transaction, so nothing of it stays when it ends
// early. Otherwise `tally` says what the earlier blocks stored.

// A run stopped by cancel_import before its next block.
Error cancelled_error(const ImportRowsRequest& r, const Tally& tally, bool whole);
// The rows of a request that did not arrive whole (`e`: the feed's
// fault): what the earlier blocks stored stays where the run is not one
// transaction, and is said so.
Error cut_short(const ImportRowsRequest& r, const Tally& tally, bool whole, const Error& e);
// A block whose write `ended` the run (RunEnded), `first` the block's first
// row in the run: what was stored, what may or may not be, and how many
// rows were not tried. Reads the rest of the feed to count them.
Error run_ended_error(const ImportRowsRequest& r, const Tally& tally, bool whole,
                      std::uint64_t first, const RunEnded& ended);
// The failed COMMIT of a run that was one transaction. A connection lost
// with the COMMIT's answer leaves it unknown whether the server committed:
// that is said, never "nothing".
Error not_committed(const Error& e);

}  // namespace quorsql::import
