// The DEFINER that copied triggers, views and routines get on the
// destination, shared by the table copy and the object copy.
// definer_account is pure; resolve_target_definer reads the destination
// on the calling thread. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "records/connection.hpp"
#include "transfer/ddl_rewrite.hpp"

namespace quorsql::transfer {

// The DEFINER rule of a copy's definitions: off (adjust off), the
// destination's CURRENT_USER() as the account, or no_account when that
// cannot be learned or the destination is not of the MySQL family. Never
// fails.
TargetDefiner resolve_target_definer(const records::Connection& destination,
                                     const std::string& database, bool adjust);
// "`user`@`host`" from CURRENT_USER()'s answer, split at the last "@" (none:
// host "%"), backticks doubled.
std::string definer_account(std::string_view current_user);

}  // namespace quorsql::transfer
