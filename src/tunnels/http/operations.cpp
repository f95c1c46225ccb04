/*
 * Runs SQL through the HTTP tunnel and turns the JSON replies into results. Single statements and
 * batches are built into request objects and sent either as writes, through tunnel_send_write, or
 * as reads, which are repeated only when the connection failed. Each answer passes through
 * parse_tunnel_result, which yields display text for the cells and keeps the raw bytes of binary
 * ones beside it. The other functions put parameters into SQL, write cells back as SQL literals,
 * and describe or refuse answers that the endpoint cut short.
 */
#include "tunnels/http/operations.hpp"

#include <limits>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/quote.hpp"
#include "engines/row_sink.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::tunnels::http {
namespace {

namespace json = boost::json;

// The reference points into conn, so conn must outlive its use.
const records::HttpTunnelConfig& tunnel_config(const records::Connection& conn) {
  if (!conn.http_tunnel) throw Error("No tunnel config");
  return *conn.http_tunnel;
}

// Boost.JSON parses a whole number as int64 when it fits and as uint64 only above that, so both
// kinds have to be accepted. A member that is absent, negative or not a whole number gives 0.
uint64_t unsigned_member(const json::object& o, std::string_view k) {
  const json::value* v = o.if_contains(k);
  if (v == nullptr) return 0;
  if (v->is_uint64()) return v->as_uint64();
  if (v->is_int64() && v->as_int64() >= 0) return static_cast<uint64_t>(v->as_int64());
  return 0;
}

// A list of whole numbers that are not negative; an entry that is none
// counts as 0, so the list stays aligned with the columns.
template <typename T>
std::vector<T> unsigned_list(const json::object& o, std::string_view k) {
  std::vector<T> out;
  const json::value* v = o.if_contains(k);
  if (v == nullptr || !v->is_array()) return out;
  for (const json::value& n : v->as_array()) {
    uint64_t x = 0;
    if (n.is_uint64())
      x = n.as_uint64();
    else if (n.is_int64() && n.as_int64() >= 0)
      x = static_cast<uint64_t>(n.as_int64());
    // A number too large for T becomes 0 and is not wrapped: 4294967296 in a uint32_t list gives
    // 0.
    out.push_back(x <= std::numeric_limits<T>::max() ? static_cast<T>(x) : 0);
  }
  return out;
}

// An entry that is not a string becomes an empty one and is not skipped, so later entries keep
// their column index.
std::vector<std::string> string_list(const json::object& o, std::string_view key) {
  std::vector<std::string> out;
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_array()) return out;
  for (const json::value& t : v->as_array())
    out.emplace_back(t.is_string() ? std::string_view(t.as_string()) : std::string_view());
  return out;
}

// Reads the bytes of a BIT value as one unsigned number, highest byte first: 01 02 gives 1 * 256 +
// 2 = "258". Only the last 8 bytes count, as many as fit in 64 bits.
std::string big_endian_decimal(std::string_view bytes) {
  if (bytes.size() > 8) bytes.remove_prefix(bytes.size() - 8);
  uint64_t v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  return std::to_string(v);
}

}  // namespace

// The types are read before the rows because decoding a binary cell needs its column's type to
// tell BIT from other bytes.
TunnelResult parse_tunnel_result(const json::value& reply) {
  const json::object& o = tunnel_reply_ok(reply);
  TunnelResult r;
  if (const json::value* cols = o.if_contains("columns"); cols != nullptr && cols->is_array())
    for (const json::value& c : cols->as_array())
      if (c.is_string()) r.columns.emplace_back(c.as_string());
  if (const json::value* types = o.if_contains("types"); types != nullptr && types->is_array())
    for (const json::value& t : types->as_array()) {
      int64_t v = 0;
      if (t.is_int64())
        v = t.as_int64();
      else if (t.is_uint64() && t.as_uint64() <= static_cast<uint64_t>(INT64_MAX))
        v = static_cast<int64_t>(t.as_uint64());
      r.types.push_back(static_cast<int32_t>(v));
    }
  r.flags = unsigned_list<uint32_t>(o, "flags");
  r.charsets = unsigned_list<uint32_t>(o, "charsets");
  r.lengths = unsigned_list<uint64_t>(o, "lengths");
  r.decimals = unsigned_list<uint32_t>(o, "decimals");
  r.origin_dbs = string_list(o, "dbs");
  r.origin_tables = string_list(o, "orgtables");
  r.origin_columns = string_list(o, "orgnames");
  // Bytes are marked by column, never by what a cell's own text looks like.
  std::vector<bool> binary;
  if (const json::value* b = o.if_contains("binary"); b != nullptr && b->is_array())
    for (const json::value& flag : b->as_array())
      binary.push_back(flag.is_bool() && flag.as_bool());
  if (const json::value* rows = o.if_contains("rows"); rows != nullptr && rows->is_array()) {
    const json::array& list = rows->as_array();
    r.rows.reserve(list.size());
    for (size_t ri = 0; ri < list.size(); ++ri) {
      if (!list[ri].is_array()) continue;
      const json::array& cells = list[ri].as_array();
      TunnelRow row;
      row.reserve(cells.size());
      for (size_t ci = 0; ci < cells.size(); ++ci) {
        const json::value& cell = cells[ci];
        // An empty cell stands for SQL NULL, which stays distinct from an empty string.
        if (cell.is_null()) {
          row.emplace_back();
          continue;
        }
        // Numbers and booleans keep their JSON spelling, so 12 becomes "12" and true becomes
        // "true".
        if (!cell.is_string()) {
          row.emplace_back(json::serialize(cell));
          continue;
        }
        std::string_view text = cell.as_string();
        // A column beyond the end of the binary list counts as text.
        if (ci >= binary.size() || !binary[ci]) {
          row.emplace_back(std::string(text));
          continue;
        }
        std::optional<std::string> bytes = core::base64_decode(text);
        if (!bytes)
          throw Error(ErrorKind::tunnel_bad_reply,
                      "Bad tunnel response: a cell of a binary column is not Base64");
        // The display text of a binary cell is the decimal number for BIT, the bytes themselves
        // when they are valid UTF-8, and otherwise only a text made from their size.
        const bool bit = ci < r.types.size() && r.types[ci] == kTunnelBitType;
        if (bit)
          row.emplace_back(big_endian_decimal(*bytes));
        else if (core::is_valid_utf8(*bytes))
          row.emplace_back(*bytes);
        else
          row.emplace_back(engines::bytes_size_text(bytes->size()));
        // The exact bytes are kept for tunnel_cell_literal, since the display text may not contain
        // them. The move comes last because the branches above still read the bytes.
        r.binary_cells.emplace(std::make_pair(ri, ci), std::move(*bytes));
      }
      r.rows.push_back(std::move(row));
    }
  }
  r.affected = unsigned_member(o, "affected");
  r.insert_id = unsigned_member(o, "insert_id");
  if (const json::value* t = o.if_contains("truncated"); t != nullptr && t->is_string())
    r.truncated = std::string(t->as_string());
  return r;
}

TunnelResult tunnel_query(const records::Connection& conn, std::string_view database,
                          std::string_view sql) {
  const records::HttpTunnelConfig& cfg = tunnel_config(conn);
  const json::object request = tunnel_request_body(conn, cfg, database, "query", sql);
  // Only a request that never left is repeated, so even a write sent as a
  // "query" cannot run twice.
  json::value reply = with_connect_retry([&] { return tunnel_send(cfg, request); });
  return parse_tunnel_result(reply);
}

TunnelResult tunnel_query_server(const records::Connection& conn, std::string_view sql) {
  return tunnel_query(conn, "", sql);
}

TunnelResult tunnel_exec(const records::Connection& conn, std::string_view database,
                         std::string_view sql) {
  const records::HttpTunnelConfig& cfg = tunnel_config(conn);
  return parse_tunnel_result(
      tunnel_send_write(cfg, tunnel_request_body(conn, cfg, database, "exec", sql)));
}

namespace {

// A batch request; `write`: it may change data, so a lost reply is asked
// after and never sent again on a guess; else a read, sent once more when
// it never reached the endpoint, whose lost reply is its failure.
TunnelBatchReply batch_request(const records::Connection& conn, std::string_view database,
                               const std::vector<std::string>& statements,
                               const std::vector<std::string>& init, size_t init_tried,
                               const std::vector<TunnelWarningCheck>& checks, bool write) {
  const records::HttpTunnelConfig& cfg = tunnel_config(conn);
  json::object request = tunnel_request_body(conn, cfg, database, "batch", "");
  json::array batch;
  for (size_t i = 0; i < statements.size(); ++i) {
    // checks may be shorter than statements; one without an active check is sent plain. A checked
    // statement becomes an object with its SQL and an "expect" member that carries the codes and
    // rows.
    if (i >= checks.size() || !checks[i].on) {
      batch.push_back(tunnel_statement(statements[i]));
      continue;
    }
    json::array codes;
    for (int c : checks[i].codes) codes.push_back(c);
    json::object one;
    one["sql"] = tunnel_statement(statements[i]);
    one["expect"] = json::object{{"codes", std::move(codes)}, {"rows", checks[i].rows}};
    batch.push_back(std::move(one));
  }
  request["batch"] = std::move(batch);
  // The endpoint keeps no outcome of reads: what they answer is rows.
  if (!write) request["read"] = true;
  tunnel_put_init(request, init, init_tried);
  TunnelBatchReply out;
  // Keeps results and errors the same length, so index i in both belongs to statement i. A failed
  // statement stores its text in results and the Error in errors, and the statements after it are
  // still read. parse_tunnel_result runs before anything is appended, so its exception leaves no
  // half entry.
  auto take = [&out](const json::array& results) {
    for (const json::value& one : results) {
      try {
        out.results.emplace_back(parse_tunnel_result(one));
        out.errors.emplace_back();
      } catch (const Error& e) {
        out.results.emplace_back(std::string(e.text()));
        out.errors.emplace_back(e);
      }
    }
  };
  json::value reply;
  try {
    reply = write ? tunnel_send_write(cfg, request)
                  : with_connect_retry([&] { return tunnel_send(cfg, request); });
  } catch (const TunnelReplyLost& lost) {
    // The statements that ended are answered; the batch stopped at a
    // failure or a cut result, or else the next one may have run.
    take(lost.finished());
    // The errors test comes first because a failed entry holds a string, on which
    // std::get<TunnelResult> would throw.
    const bool stopped =
        !out.results.empty() &&
        (out.errors.back() || std::get<TunnelResult>(out.results.back()).truncated);
    // The lost reply is charged to the first statement without an outcome. With three statements
    // and one finished cleanly, the second gets the lost error and the third gets no entry. If the
    // first had failed or been cut, nothing is added, since the batch ended there.
    if (out.results.size() < statements.size() && !stopped) {
      out.results.emplace_back(std::string(lost.text()));
      out.errors.emplace_back(Error(lost.kind(), lost.text(), lost.code()));
    }
    return out;
  }
  const json::object& o = tunnel_reply_ok(reply);
  if (const json::value* results = o.if_contains("results");
      results != nullptr && results->is_array())
    take(results->as_array());
  // The presence of the member is enough, whatever its value.
  out.stopped = o.contains("stopped");
  return out;
}

}  // namespace

TunnelBatchReply tunnel_batch(const records::Connection& conn, std::string_view database,
                              const std::vector<std::string>& statements,
                              const std::vector<std::string>& init, size_t init_tried,
                              const std::vector<TunnelWarningCheck>& checks) {
  return batch_request(conn, database, statements, init, init_tried, checks, true);
}

TunnelBatchReply tunnel_batch_read(const records::Connection& conn, std::string_view database,
                                   const std::vector<std::string>& statements,
                                   const std::vector<std::string>& init, size_t init_tried) {
  return batch_request(conn, database, statements, init, init_tried, {}, false);
}

// Splits the init statements at `tried`: with three statements and tried = 1, the first goes to
// "init_try" and the other two to "init". A `tried` beyond the end puts all of them in "init_try".
// An empty group leaves its member out of the request.
void tunnel_put_init(json::object& request, const std::vector<std::string>& init, size_t tried) {
  json::array first, rest;
  for (size_t i = 0; i < init.size(); ++i)
    (i < tried ? first : rest).push_back(tunnel_statement(init[i]));
  if (!first.empty()) request["init_try"] = std::move(first);
  if (!rest.empty()) request["init"] = std::move(rest);
}

// All or nothing for the caller: the first failed statement's Error is thrown and the results
// before it are dropped, although those statements have already run on the server. A cut result is
// not refused as such, so callers that need whole answers still have to call require_complete.
std::vector<TunnelResult> tunnel_batch_checked(const records::Connection& conn,
                                               std::string_view database,
                                               const std::vector<std::string>& statements) {
  TunnelBatchReply reply = tunnel_batch(conn, database, statements);
  std::vector<TunnelResult> out;
  for (size_t i = 0; i < reply.results.size(); ++i) {
    if (reply.errors[i]) throw *reply.errors[i];
    out.push_back(std::move(std::get<TunnelResult>(reply.results[i])));
  }
  // Catches a batch that ended early without an error of its own, such as two answers for three
  // statements.
  if (out.size() < statements.size()) throw Error(kTunnelStoppedBatch);
  return out;
}

// The handshake and the version check come before the query, so an outdated endpoint script is
// reported as such and not as a query failure. The server part stays empty when the query returns
// no row or a NULL.
std::string tunnel_test_connection(const records::Connection& conn) {
  const TunnelInfo info = tunnel_handshake(tunnel_config(conn));
  if (auto outdated = tunnel_outdated_message(info)) throw Error(*outdated);
  TunnelResult r = tunnel_query(conn, conn.database.value_or(""), "SELECT VERSION()");
  std::string server;
  if (!r.rows.empty() && !r.rows[0].empty() && r.rows[0][0]) server = *r.rows[0][0];
  return fmt::format("Connected through HTTP tunnel (PHP {}, server {})", info.php, server);
}

// Copies the SQL and replaces each ? outside quotes with the next parameter, quoted, or with NULL
// for an empty cell. `quote` holds the open quote character, or 0 outside: with the one parameter
// x, a = ? AND b = '?' changes only at the first mark. Once the parameters run out, further marks
// stay as they are, and surplus parameters are ignored.
std::string tunnel_inline_params(std::string_view sql, const std::vector<TunnelCell>& params) {
  std::string out;
  out.reserve(sql.size() + params.size() * 8);
  size_t next = 0;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote == 0) {
      if (c == '\'' || c == '"' || c == '`') {
        quote = c;
        out += c;
      } else if (c == '?' && next < params.size()) {
        const TunnelCell& p = params[next++];
        out += p ? engines::mysql_quote_literal(*p) : std::string("NULL");
      } else {
        out += c;
      }
      continue;
    }
    out += c;
    // A backslash escapes the next character in ' and " strings but not in backtick names. Copying
    // both at once keeps the quote in 'it\'s ?' from closing the string early.
    if (c == '\\' && quote != '`' && i + 1 < sql.size()) {
      out += sql[++i];
    } else if (c == quote) {
      // A doubled quote, as in 'a''b', is a quote character within the text, so both are copied
      // and the string stays open.
      if (i + 1 < sql.size() && sql[i + 1] == quote)
        out += sql[++i];
      else
        quote = 0;
    }
  }
  return out;
}

// Each parameter becomes a present cell, so NULL cannot be passed this way; an empty string is
// bound as an empty literal.
std::string tunnel_bind_sql(std::string_view sql, const std::vector<std::string>& params) {
  std::vector<TunnelCell> cells(params.begin(), params.end());
  return tunnel_inline_params(sql, cells);
}

std::string tunnel_bytes_literal(std::string_view bytes) {
  return "X'" + core::hex_encode_upper(bytes) + "'";
}

// Raw bytes are looked up before the display text, because that text may give only a size. BIT
// columns skip the lookup and use their decimal text. A position outside the result gives NULL,
// just like a NULL cell.
std::string tunnel_cell_literal(const TunnelResult& result, size_t row, size_t column) {
  const bool bit = column < result.types.size() && result.types[column] == kTunnelBitType;
  if (!bit)
    if (auto it = result.binary_cells.find({row, column}); it != result.binary_cells.end())
      return tunnel_bytes_literal(it->second);
  if (row < result.rows.size() && column < result.rows[row].size() && result.rows[row][column]) {
    const std::string& text = *result.rows[row][column];
    if (column < result.types.size()) {
      // Columns of these types are written without quotes; the rest, and columns without a known
      // type, become quoted literals.
      switch (result.types[column]) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 8:
        case 9:
        case 13:
        case 16:
        case 246:
          return text;
        default:
          break;
      }
    }
    return engines::mysql_quote_literal(text);
  }
  return "NULL";
}

// The first column whose name matches wins, ignoring ASCII case. A missing column, a short row and
// a NULL cell all give the same empty cell, so the caller cannot tell them apart.
TunnelCell tunnel_row_get(const std::vector<std::string>& columns, const TunnelRow& row,
                          std::string_view name) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (core::iequals_ascii(columns[i], name)) return i < row.size() ? row[i] : std::nullopt;
  return std::nullopt;
}

namespace {

std::string cut_reason_text(std::string_view reason) {
  if (reason == "memory") return "the host's PHP memory_limit";
  if (reason == "rows") return fmt::format("the {}-row limit", kTunnelMaxRows);
  if (reason == "time") return "the time limit for one request";
  // A reason not listed above is shown as the endpoint sent it.
  return std::string(reason);
}

}  // namespace

std::optional<std::string> tunnel_truncation_notice(const TunnelResult& result) {
  if (!result.truncated) return std::nullopt;
  return tunnel_truncation_notice(result.rows.size(), *result.truncated);
}

std::string tunnel_truncation_notice(size_t rows, std::string_view reason) {
  return fmt::format(
      "Result cut off at {} rows over the HTTP tunnel ({}). Add a LIMIT or a narrower WHERE.", rows,
      cut_reason_text(reason));
}

// Returns the error for the caller to throw. Only the memory and time reasons come with advice to
// raise a setting of the tunnel script; the row limit gets none.
TunnelCutError tunnel_cut_error(size_t rows, std::string_view reason) {
  std::string advice;
  if (reason == "memory")
    advice = " Raise the tunnel script's memory_limit.";
  else if (reason == "time")
    advice = " Raise the tunnel script's time limit.";
  return TunnelCutError(
      fmt::format("The HTTP tunnel cut the answer off at {} rows ({}), and this step "
                  "needs the whole answer, so it stopped.{}",
                  rows, cut_reason_text(reason), advice));
}

// For steps where a partial answer would give a wrong outcome; call it before using the rows.
// tunnel_truncation_notice is the counterpart that only describes the cut.
void require_complete(const TunnelResult& result) {
  if (result.truncated) throw tunnel_cut_error(result.rows.size(), *result.truncated);
}

}  // namespace quorsql::tunnels::http
