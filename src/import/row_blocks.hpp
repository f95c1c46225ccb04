// How a row import's writes meet its rows: block by block as they arrive
// (the request's first block, then each block of its feed), and, where the
// run is one transaction, inside one transaction of the job's session that
// commits only once every block is written. Called by the run's own thread.
#pragma once

#include <functional>

#include "connections/session.hpp"
#include "import/row_request.hpp"
#include "import/row_writer.hpp"

namespace quorsql::import {

// Hands `write` the run's rows block by block: `r.rows`, then each block
// that follows through `r.more_rows` as it arrives (in `r.rows`), until the
// rows end or the tally is full. A full tally counts the rows it leaves
// untried (`tally.untried`, answered in `not_tried`). Throws the feed's
// fault (see cut_short); and on a lost connection one error with what was
// stored and what was not tried. `whole`: the run is one transaction, which
// the caller commits after this returns and rolls back when it throws.
void for_each_block(ImportRowsRequest& r, Tally& tally, bool whole,
                    const std::function<void(ImportRows&)>& write);

// `write` as the run's one transaction on `session`, committed when it
// returns. Throws what `write` threw, with nothing of the run kept (the
// session rolled it back, or the server had ended it), or not_committed().
void one_transaction(connections::Session& session, const std::function<void()>& write);

}  // namespace quorsql::import
