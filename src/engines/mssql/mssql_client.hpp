// SQL Server access: mssql_connect turns a profile into a logged-in client
// (never pooled, one per operation), and the executors run SQL text and
// sp_executesql calls on it.
//
// A client is used by one thread at a time; distinct clients share nothing
// and may be used in parallel. Every failure throws Error with the text the
// user sees.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/mssql/tds_connection.hpp"
#include "engines/mssql/tds_values.hpp"
#include "records/connection.hpp"
#include "records/results.hpp"

namespace quorsql::engines::mssql {

class MssqlClient {
 public:
  enum class Kind { tcp, named_pipe };
  MssqlClient(Kind kind, std::unique_ptr<TdsConnection> conn)
      : kind_(kind), conn_(std::move(conn)) {}
  Kind kind() const { return kind_; }
  TdsConnection& connection() { return *conn_; }

 private:
  Kind kind_;
  std::unique_ptr<TdsConnection> conn_;
};

// How a profile's `ssl` maps onto the PRELOGIN encryption byte and the
// certificate check. Throws Error for a mode word it does not know
// (compared exactly).
struct MssqlEncryption {
  uint8_t level = kEncryptOn;
  bool validate_certificate = false;
  bool operator==(const MssqlEncryption&) const = default;
};
MssqlEncryption mssql_encryption(const std::optional<records::SslConfig>& ssl);

// Logs in with the profile to `database` (empty: the login's default).
// Throws "MSSQL connect: {}", "Named Pipe open: {}", "MSSQL login: {}" or the
// secret store's message for a password that could not be decrypted (then
// before any network activity).
MssqlClient mssql_connect(const records::Connection& profile, const std::string& database);

// Time limits of our own for connecting and for each wait while logging in
// (milliseconds, 0 for none). Statements have none. Set at start-up or by tests.
void set_mssql_time_limits(int connect_ms, int login_ms);

using Params = std::vector<std::optional<std::string>>;

// The rows of the first result set (empty when there is none).
std::vector<Row> mssql_query_rows(MssqlClient& client, std::string_view sql);
// Every result set of the batch, in order.
std::vector<ResultSet> mssql_batch_results(MssqlClient& client, std::string_view sql);
void mssql_execute(MssqlClient& client, std::string_view sql);
// sp_executesql with @P1... bound in order as nvarchar (NULL when absent).
std::vector<ResultSet> mssql_query_params(MssqlClient& client, std::string_view sql,
                                          const Params& params);
// The sum of the row counts the server reports for the call's statements.
uint64_t mssql_execute_params(MssqlClient& client, std::string_view sql, const Params& params);

// Connects, runs `sql` (through sp_executesql when `params` is not empty),
// and answers the first result set that has rows, cut to `max_rows`. When
// no set has rows, the columns of the first result set are still answered.
records::QueryResult mssql_run_query(const records::Connection& profile,
                                     const std::string& database, const std::string& sql,
                                     const std::vector<std::string>& params,
                                     uint64_t max_rows = std::numeric_limits<uint64_t>::max());
// The same on a client the caller opened (and closes), timed from the send.
records::QueryResult mssql_query_result(MssqlClient& client, const std::string& sql,
                                        const std::vector<std::string>& params,
                                        uint64_t max_rows = std::numeric_limits<uint64_t>::max());

// The set a query answers with: the first that has rows, else the first
// (an empty SELECT still names its columns); null when there is none.
const ResultSet* mssql_shown_set(const std::vector<ResultSet>& sets);

// Column names of a result set.
std::vector<std::string> mssql_column_names(const ResultSet& set);

}  // namespace quorsql::engines::mssql
