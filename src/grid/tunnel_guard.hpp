// Statements that must see each other's effects, sent through the HTTP
// tunnel as one batch inside one transaction. The endpoint closes its
// session when the batch ends, so a transaction the batch did not get to
// commit is rolled back by the server: a step that matched other rows than
// it should stops the batch before COMMIT, and nothing of it stays.
//
// No state; safe from any thread. Failures throw Error with the tunnel's
// or the server's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connections/mysql_session.hpp"

namespace quorsql::grid {

struct GuardedStep {
  std::string sql;  // values already written in (connections::mysql_inline_params)
  // The count the step must reach for the batch to go on: the rows a
  // SELECT returned, or the rows a write affected. None: no check.
  std::optional<uint64_t> expected;
};

struct GuardedRun {
  // One count per step that ran: rows returned by a SELECT, rows affected
  // by a write.
  std::vector<uint64_t> counts;
  // The step whose count differed from its expectation (its count is the
  // last of `counts`); nothing was committed then.
  std::optional<size_t> stopped_at;
};

// The statement that fails, and so stops a batch, when `condition` holds.
// Pure.
std::string tunnel_guard_sql(const std::string& condition);

// Runs the steps in order inside one transaction, as one batch of the
// session, and commits when every check held. A failed statement, or a
// batch the endpoint stopped short, throws (nothing committed).
// REQUIRES: session.over_tunnel().
GuardedRun run_guarded_batch(connections::MysqlSession& session,
                             const std::vector<GuardedStep>& steps);

}  // namespace quorsql::grid
