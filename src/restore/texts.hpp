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

}  // namespace quorsql::restore::texts
