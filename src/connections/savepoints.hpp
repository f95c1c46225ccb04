// The names of the savepoints a session sets inside a transaction, and the
// statements that set, release and roll back to one: Session's
// savepoint(work) and the pool road's calls inside start_transaction()'s
// transaction take them from here alone.
#pragma once

#include <string>
#include <string_view>

namespace quorsql::connections {

// The savepoint of Session::savepoint(work) at depth `n` (from 1), so a
// nested one never replaces the one around it.
inline std::string savepoint_name(int n) { return "quorsql_work_" + std::to_string(n); }
// The one savepoint of the pool road around a call's statements inside
// start_transaction()'s transaction: calls do not nest, so a new one of
// the name replaces the last.
inline constexpr std::string_view kStatementsSavepoint = "quorsql_statements";

inline std::string set_savepoint(std::string_view name) { return "SAVEPOINT " + std::string(name); }
inline std::string release_savepoint(std::string_view name) {
  return "RELEASE SAVEPOINT " + std::string(name);
}
inline std::string roll_back_to(std::string_view name) {
  return "ROLLBACK TO SAVEPOINT " + std::string(name);
}

}  // namespace quorsql::connections
