// How the administration commands reach a MySQL-family server: through the
// HTTP tunnel when the profile has it enabled, else on the profile's cached
// pool of the named database. This file is the one place the module calls
// the tunnel client from.
//
// Safe from any thread; each call holds one pooled connection, or sends one
// tunnel request, for its one statement. Failures throw Error with the
// pool's, driver's or tunnel's text unchanged.
#pragma once

#include <string>

#include "catalog/sources.hpp"
#include "records/connection.hpp"

namespace quorsql::admin {

// The statement's rows through the HTTP tunnel's query operation, on
// `database` (empty: none), `params` written into its "?" placeholders as
// MySQL literals.
catalog::TextRows tunnel_rows(const records::Connection& conn, const std::string& database,
                              const std::string& sql, const catalog::Params& params = {});

// Rows of one statement; `params` are bound to its "?" placeholders.
catalog::TextRows mysql_statement_rows(const records::Connection& conn, const std::string& database,
                                       const std::string& sql, const catalog::Params& params = {});
// One statement whose rows, if any, are dropped; over the tunnel it goes as
// the exec operation, which is never sent twice.
void mysql_statement(const records::Connection& conn, const std::string& database,
                     const std::string& sql);

}  // namespace quorsql::admin
