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

#include "records/connection.hpp"

namespace quorsql::grid {

struct GuardedStep {
  std::string sql;  // values already written in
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

// `sql` with its "?" placeholders filled for the tunnel, which has no bind
// values: NULL, a text as a MySQL string literal, and bytes that are not
// UTF-8 as an X'..' literal (the request is JSON text, which cannot carry
// them). Pure but for a random marker.
std::string tunnel_statement(std::string_view sql,
                             const std::vector<std::optional<std::string>>& values);

// The statement that fails, and so stops a batch, when `condition` holds.
// Pure.
std::string tunnel_guard_sql(const std::string& condition);

// Runs the steps in order inside one transaction and commits when every
// check held. A failed statement, or a batch the endpoint stopped short,
// throws (nothing committed).
GuardedRun run_guarded_batch(const records::Connection& conn, const std::string& database,
                             const std::vector<GuardedStep>& steps);

}  // namespace quorsql::grid
