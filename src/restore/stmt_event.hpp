// The payload of the event "restore-stmt-result", one statement's outcome:
// {"index":N,"total":N,"ok":B,"stmt":"...","error":null|"..."}, the
// statement cut to 300 characters when it succeeded and to 100,000 when it
// failed. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorsql::restore {

// The payload written over `out`, whose memory is used again: a run that
// builds one event per statement allocates none once it is warm.
void write_restore_stmt_result(std::string& out, std::uint64_t index, std::uint64_t total, bool ok,
                               std::string_view statement, const std::optional<std::string>& error);

}  // namespace quorsql::restore
