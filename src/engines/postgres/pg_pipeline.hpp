// Runs a run of statements in libpq's pipeline mode: all of them are sent
// at once, with one synchronisation point behind the last, and their
// answers are read as they come, so the run costs one round trip instead of
// one per statement. Used in its blocking form from the connection's own
// thread (libpq reads what arrives while it waits to send, so a long run
// cannot stall on full sockets).
//
// Within the run the server stops at the first failure: the statements
// after it are skipped, never run, and the caller decides whether to send
// them again.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "engines/postgres/pg_connection.hpp"

namespace quorsql::engines::postgres {

struct PipelineEnd {
  std::size_t done = 0;          // statements [0, done) ran to their end
  std::optional<Error> failure;  // why statement `done` failed; none when all ran
  // The connection went away under the run with no answer for statements
  // [done, done + unanswered), which reached the server, or may have: each
  // may have run, or not. 0 when the server answered the failure, since it
  // runs nothing of the run after one.
  std::size_t unanswered = 0;
};

// One statement of a run: its text and, when its large bytea values were
// taken out of it, those values, sent in binary as its parameters $1, $2,
// ... of declared type bytea. Both stay the caller's.
struct PipelineStatement {
  const std::string* sql;
  std::span<const std::string_view> bytea_params = {};
};

// Sends each statement between `before` and `after` (each left out when
// empty: a BEGIN and COMMIT make each statement a transaction of its own,
// as it is when sent alone) and calls `finished(i)` as statement i and its
// `after` succeed, in order. A failure of `before` or `after` is the
// statement's. The server tells the answers of every `tell_every`
// statements as they end (1: each one's, so the time each takes is seen as
// it runs; more: fewer writes). The transaction a failure leaves open is the caller's to
// end. REQUIRES: each statement is one SQL command (no COPY); no reader of
// `conn` is open. Throws Error only when the connection cannot take the
// run; `finished` must not throw. The driver copies each statement's text
// and its parameters as it is sent (into its output, and the text once
// more into its queue), so a statement's large values are best sent as
// parameters, from which it makes one copy.
PipelineEnd run_pipeline(Connection& conn, std::span<const PipelineStatement> statements,
                         std::string_view before, std::string_view after, std::size_t tell_every,
                         const std::function<void(std::size_t)>& finished);

// `statement` alone, as Connection::execute runs a statement (its
// parameters as above); throws the driver's error. REQUIRES: no reader of
// `conn` is open.
void execute_statement(Connection& conn, const PipelineStatement& statement);

}  // namespace quorsql::engines::postgres
