// The texts a restore run answers and reports with, in one place, so the
// run, its loops and their tests read the same words. Pure; safe from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorsql::restore::texts {

// The error of a run that saw a cancel.
inline constexpr std::string_view kCancelled = "cancelled";

// The outcome of a statement a MySQL target has no form of.
inline constexpr std::string_view kLeftOut =
    "Left out: MySQL has no form of this MariaDB statement.";

// A time limit as the user reads it: whole minutes as "5 min", whole
// seconds as "30 s", anything else in milliseconds ("500 ms").
std::string time_limit(std::chrono::milliseconds limit);

// The failure of statement `number` (counted from 1) that ran past
// `limit`: "Timeout (>5 min) na naredbi #3:\n<statement>". The caller cuts
// the statement to what is shown.
std::string statement_timeout(std::chrono::milliseconds limit, std::uint64_t number,
                              std::string_view statement);

// The end of a run whose connection went away at statement `number` of
// `total` (counted from 1), `done` statements having run before it; `why`
// is the driver's text. `sent_after` statements after it had been sent
// with it and had no answer either. A run in one transaction lost it with
// the connection; otherwise what ran before stays.
std::string connection_lost(std::uint64_t number, std::uint64_t total, std::uint64_t done,
                            bool one_transaction, std::string_view why,
                            std::uint64_t sent_after = 0);

// The end of a run in one transaction whose connection was lost with its
// COMMIT sent and unanswered, after `done` of `total` statements ran:
// whether the server committed them cannot be known. `why` is the
// driver's text.
std::string commit_unanswered(std::uint64_t total, std::uint64_t done, std::string_view why);

// The end of a run in one transaction that the server rolled back by
// itself at statement `number` of `total` (counted from 1), its connection
// alive (a deadlock, a full disk): `why` is the server's text; the `done`
// statements before it were undone with it and nothing after it ran.
std::string transaction_ended(std::uint64_t number, std::uint64_t total, std::uint64_t done,
                              std::string_view why);

// The outcome of a statement sent together with statement `number` (counted
// from 1) whose connection went away before its answer came.
std::string sent_without_answer(std::uint64_t number, bool one_transaction);

// The outcome of a run into `target` stopped with the program once
// `reported` of its `total` statements had an outcome, `done` of them
// having run. A run in one transaction was rolled back with the stop.
std::string stopped_with_program(std::string_view target, std::uint64_t reported,
                                 std::uint64_t total, std::uint64_t done, bool one_transaction);

}  // namespace quorsql::restore::texts
