// How a driver prepares a statement with bound values: for this one run, or
// kept on the connection (keyed by its text) for the next run of the same
// text. Kept statements suit the texts a feature sends again and again, such
// as the count and page of the data grid.
#pragma once

namespace quorsql::engines {

enum class StatementUse { one_off, kept };

}  // namespace quorsql::engines
