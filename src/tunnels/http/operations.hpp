// The database operations that the feature modules run through a
// MySQL-family profile's HTTP tunnel, and the decoding of their replies.
// The tunnel carries no bind values: `?` placeholders are replaced by
// literals before a statement is sent.
//
// No state: concurrent calls are independent requests and independent
// database sessions on the server. Operations that talk to the endpoint
// block their thread and throw Error with the user's text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/fwd.hpp>

#include "core/error.hpp"
#include "records/connection.hpp"

namespace quorsql::tunnels::http {

// The MySQL field type number of BIT, whose bytes are a number.
inline constexpr int32_t kTunnelBitType = 16;

using TunnelCell = std::optional<std::string>;
using TunnelRow = std::vector<TunnelCell>;

struct TunnelResult {
  std::vector<std::string> columns;
  std::vector<int32_t> types;  // MySQL field type numbers, aligned with columns
  // Field flags, character set numbers and display lengths, aligned with
  // columns; empty from an older endpoint that sends the type numbers only.
  std::vector<uint32_t> flags;
  std::vector<uint32_t> charsets;
  std::vector<uint64_t> lengths;
  // Decimal places of each column (31 where they are not fixed), aligned
  // with columns; empty from an older endpoint.
  std::vector<uint32_t> decimals;
  // The database, original table and original column of each column as the
  // server names them (empty for an expression), aligned with columns;
  // empty from an older endpoint, which does not say.
  std::vector<std::string> origin_dbs, origin_tables, origin_columns;
  std::vector<TunnelRow> rows;
  // The raw bytes of every cell of a column the endpoint marks binary, by
  // (row, column); such a cell's text is the bytes when they are UTF-8,
  // else "<binary N bytes>".
  std::map<std::pair<size_t, size_t>, std::string> binary_cells;
  uint64_t affected = 0;
  uint64_t insert_id = 0;
  std::optional<std::string> truncated;  // "rows", "memory" or "time"
};

struct TunnelBatchReply {
  // One entry per statement the endpoint ran: its result or its failure text.
  std::vector<std::variant<TunnelResult, std::string>> results;
  // Aligned with `results`: for each failed entry the Error a direct
  // connection gives for it (kind, server error number, SQLSTATE, text),
  // none for a result.
  std::vector<std::optional<Error>> errors;
  bool stopped = false;  // the endpoint ran out of time between two statements
};

// What the endpoint requires of a batch statement's warnings right after it
// ran (when `on`): each of one of `codes`, and as many as the rows it left
// out of the `rows` it was given. Else the statement fails, "<code>
// <message>" or "the statement's warnings could not all be read", and the
// batch stops there (before a COMMIT after it).
struct TunnelWarningCheck {
  bool on = false;
  std::vector<int> codes;
  uint64_t rows = 0;
};

// One statement; a request that never reached the endpoint is sent once
// more. REQUIRES nothing of the profile: one without tunnel settings fails
// with "No tunnel config".
TunnelResult tunnel_query(const records::Connection& conn, std::string_view database,
                          std::string_view sql);
TunnelResult tunnel_query_server(const records::Connection& conn, std::string_view sql);
// One statement that may change data: never run twice. A lost reply is
// asked after (tunnel_send_write); one whose outcome cannot be learned
// throws TunnelReplyLost.
TunnelResult tunnel_exec(const records::Connection& conn, std::string_view database,
                         std::string_view sql);
// The statements in one session, in order; the endpoint stops at the first
// failure or cut-off result. `init` runs first: its first `init_tried`
// statements as the pool road runs a session's opening statements, their
// failures passed over; one of the others that fails fails the request
// with the server's error, and nothing runs. `checks`, when given,
// is aligned with the statements. Never run twice: a lost reply is asked
// after (tunnel_send_write), and a statement whose outcome cannot be
// learned is a failure entry for which tunnel_outcome_unknown() holds.
TunnelBatchReply tunnel_batch(const records::Connection& conn, std::string_view database,
                              const std::vector<std::string>& statements,
                              const std::vector<std::string>& init = {}, size_t init_tried = 0,
                              const std::vector<TunnelWarningCheck>& checks = {});

// tunnel_batch for statements that only read: sent once more when it never
// reached the endpoint; a lost reply is its failure, as for tunnel_query.
TunnelBatchReply tunnel_batch_read(const records::Connection& conn, std::string_view database,
                                   const std::vector<std::string>& statements,
                                   const std::vector<std::string>& init = {},
                                   size_t init_tried = 0);

// Puts `init` into `request`: the first `tried` statements under
// "init_try", the rest under "init" (see tunnel_batch).
void tunnel_put_init(boost::json::object& request, const std::vector<std::string>& init,
                     size_t tried);
// tunnel_batch that fails unless every statement ran and succeeded; a
// failed statement throws its Error (see TunnelBatchReply::errors).
std::vector<TunnelResult> tunnel_batch_checked(const records::Connection& conn,
                                               std::string_view database,
                                               const std::vector<std::string>& statements);
// "Connected through HTTP tunnel (PHP {}, server {})".
std::string tunnel_test_connection(const records::Connection& conn);

// One statement reply of the endpoint.
TunnelResult parse_tunnel_result(const boost::json::value& reply);

// `?` outside quotes replaced in order: NULL for none, else the MySQL
// literal. Further `?` stay when the parameters run out; extra parameters
// are ignored. Comments are not recognised.
std::string tunnel_inline_params(std::string_view sql, const std::vector<TunnelCell>& params);
std::string tunnel_bind_sql(std::string_view sql, const std::vector<std::string>& params);

// The cell as SQL for generated INSERT text: X'..' for bytes, the bare
// text for numeric and BIT columns, a quoted literal otherwise, NULL.
std::string tunnel_cell_literal(const TunnelResult& result, size_t row, size_t column);
// X'..' with the bytes in upper-case hex: how tunnel_cell_literal writes a
// byte cell.
std::string tunnel_bytes_literal(std::string_view bytes);
// The cell under the first column named `name` (ASCII case ignored).
TunnelCell tunnel_row_get(const std::vector<std::string>& columns, const TunnelRow& row,
                          std::string_view name);
// "Result cut off at {} rows over the HTTP tunnel ({}). ..." for a cut-off
// result, none for a complete one.
std::optional<std::string> tunnel_truncation_notice(const TunnelResult& result);
// The same notice for `rows` rows cut off for `reason` ("rows", "memory" or
// "time").
std::string tunnel_truncation_notice(size_t rows, std::string_view reason);
// The failure of a step that needs a whole answer and got one that the
// endpoint cut off. Callers that read a failure as "nothing there" must let
// this one through (is_tunnel_cut): a part is not an empty list.
class TunnelCutError : public Error {
 public:
  explicit TunnelCutError(const std::string& text) : Error(text) {}
};
inline bool is_tunnel_cut(const Error& e) {
  return dynamic_cast<const TunnelCutError*>(&e) != nullptr;
}
// The failure for an answer cut off after `rows` rows for `reason`.
TunnelCutError tunnel_cut_error(size_t rows, std::string_view reason);
// Throws tunnel_cut_error for a cut-off result; a complete one passes.
void require_complete(const TunnelResult& result);

}  // namespace quorsql::tunnels::http
