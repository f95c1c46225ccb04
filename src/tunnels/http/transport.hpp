// The client half of the tunnel protocol: request objects built from a
// profile, one sealed POST per request through the shared tunnel HTTP
// client, every failure turned into one message text, the "ping" handshake,
// the outdated-script check, the budgets that size requests, the texts of a
// batch that came back short, and the status request that learns what
// became of a write whose reply was lost.
//
// Safe from any thread: the only shared state is core::tunnel_http_client(),
// which is built once and safe for concurrent requests. Failures throw
// Error (TunnelRequestError for a request that got no answer) with the text
// the user sees.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "core/error.hpp"
#include "records/analysis_results.hpp"
#include "records/connection.hpp"

namespace quorsql::tunnels::http {

// Version 4: bytes are marked by column, and every request carries a nonce
// that the script refuses to see twice and that its reply repeats.
// Version 5: the script keeps each write's outcome and answers a status
// request for it, takes statements as Base64, checks a statement's
// warnings where asked, and fails a request whose carried state fails.
inline constexpr uint32_t kTunnelProtocol = 5;
inline constexpr uint32_t kOutdatedProtocol = 4;  // this and older need a new script
inline constexpr uint64_t kTunnelMaxRows = 200000;
// Seconds a request's stamp may differ from the endpoint's clock.
inline constexpr int64_t kClockWindow = 300;
inline constexpr uint64_t kByteBudgetCap = 4 * 1024 * 1024;
inline constexpr uint64_t kByteBudgetFloor = 32 * 1024;

// The endpoint's answer to "ping", with this program's protocol in
// app_protocol (tunnel_handshake sets it); also the tunnel_ping answer.
using TunnelInfo = records::TunnelPingResult;

// A request that got no HTTP answer. `reached_server` is false only when
// nothing of it can have reached the endpoint (no connection was made), the
// one case in which sending it again is safe.
class TunnelRequestError : public Error {
 public:
  TunnelRequestError(const std::string& text, bool reached_server)
      : Error(ErrorKind::tunnel_no_answer, text), reached_server_(reached_server) {}
  bool reached_server() const { return reached_server_; }

 private:
  bool reached_server_;
};

// The request's time budget from php_time_limit: 25000 when absent or not
// a plain unsigned number, 300000 for 0, else 900 ms per second within
// [1000, 300000].
uint64_t tunnel_max_ms(const records::HttpTunnelConfig& cfg);

// A statement as a request carries it: its text, or, for bytes that are
// not UTF-8 (which JSON text cannot carry), {"b64": their Base64}.
boost::json::value tunnel_statement(std::string_view sql);

// The request as the envelope carries it: compact JSON with the keys
// sorted by name (their order means nothing to the endpoint).
std::string tunnel_request_text(const boost::json::object& request);

// The opened reply as JSON; text that is not one JSON value throws "Bad
// tunnel response: " with the parser's message and the line and column
// where it stopped.
boost::json::value parse_tunnel_reply(std::string_view plain);

// host, user, pass, db, port, op, sql, max_rows, max_ms (no v or ts yet).
boost::json::object tunnel_request_body(const records::Connection& conn,
                                        const records::HttpTunnelConfig& cfg,
                                        std::string_view database, std::string_view op,
                                        std::string_view sql);

// Seals the request (adding v = 4 when absent, the current ts and a fresh
// nonce), posts it and opens the answer. Answers the reply's JSON whatever
// its `ok`, once it is known to answer this very request: a reply that does
// not repeat the request's nonce is refused (a ping answered by a script
// too old to repeat it passes, and is then found outdated).
// The endpoint's refusals of a request that did not run throw: a stamp
// outside the clock window says by how much the two clocks differ, a
// replay says so; a request stamped before the endpoint's record of
// requests began is sent once more with a fresh stamp and nonce.
boost::json::value tunnel_post(const records::HttpTunnelConfig& cfg, boost::json::object request);

// tunnel_post; a 404 asks the endpoint for its version and becomes the
// outdated-script message when the script speaks protocol 3 or older, or
// says plainly that the request was larger than the host's post_max_size.
boost::json::value tunnel_send(const records::HttpTunnelConfig& cfg,
                               const boost::json::object& request);

// The plain text of a reply that the endpoint streams, handed on piece by
// piece in order as each piece arrives and authenticates.
using TunnelPlainSink = std::function<void(std::string_view plain)>;

// tunnel_send that asks for the reply in pieces (`stream` in the request).
// A streamed reply goes to `sink` and the answer is null once its last
// piece came; a reply sent whole (a refusal, a failure, a statement without
// rows, a script that does not stream) is answered as tunnel_send answers
// it. A piece that does not authenticate as this request's next one fails
// as a swapped reply; a stream that ends before its last piece fails with
// ErrorKind::tunnel_script_failed. What `sink` throws ends the request.
boost::json::value tunnel_send_streamed(const records::HttpTunnelConfig& cfg,
                                        const boost::json::object& request,
                                        const TunnelPlainSink& sink);

// ---- A write whose reply was lost
//
// The endpoint keeps the outcome of every request that may write (exec and
// batch) under its nonce. A client whose reply was lost (no answer after
// the request went out, a gateway's 5xx, a reply that does not open) asks
// for it in a sealed status request before it does anything else, and
// sends the request again only when the outcome is that it did not run.

// What became of a sealed request, as the endpoint's record says.
struct TunnelOutcome {
  enum class Kind {
    done,     // it ran to its end: `reply` is the reply it had
    died,     // the script stopped on the host while it ran: `results`
              // answer the statements that ended, in order; the next one
              // may or may not have run, and none after it did
    not_run,  // it did not run, and now never will
    running,  // still running when asked
    unknown,  // cannot be learned (`why`): any of it may have run
  };
  Kind kind = Kind::unknown;
  boost::json::value reply;
  boost::json::array results;
  std::string why;
  // Unknown because another copy of the script than the one the request
  // was sealed for answered (behind a balancer): asking again may tell.
  bool other_copy = false;
};

// Asks the endpoint once, in a sealed status request, for the outcome of
// the request sealed with `nonce` and stamped `stamp` for the copy of the
// script whose record is `record` (empty: none named). An outcome that the
// endpoint answers "not run" is recorded so, and the request is refused
// should it still arrive. Throws the transport's failure of the status
// request itself; "unknown" is an answer, not a failure.
TunnelOutcome tunnel_request_status(const records::HttpTunnelConfig& cfg, std::string_view nonce,
                                    int64_t stamp, std::string_view record = {});

// The codes of a tunnel_no_answer Error for a write whose reply was lost
// and whose outcome is not wholly known: this statement may or may not have
// run and none after it in its request did (kOutcomeOfOneStatement), or
// this one and every one after it in its request may or may not have run
// (kOutcomeOfTheRest).
inline constexpr int kOutcomeOfOneStatement = 1;
inline constexpr int kOutcomeOfTheRest = 2;
bool tunnel_outcome_unknown(const Error& e) noexcept;

// The code of a tunnel_no_answer Error for a request the endpoint refused
// before any of it ran, as it refuses every request while it cannot keep
// its record of requests (its disk full, its folder gone), or refused again
// when sent once more (a record that began anew twice, a second copy of the
// script behind the address): the work cannot go on, as on a lost
// connection, but nothing of this request ran, and no outcome is asked.
inline constexpr int kRefusedBeforeRunning = 3;
bool tunnel_refused_before_running(const Error& e) noexcept;

// The failure of a write whose reply was lost and whose outcome is not
// wholly known: `finished` answers the statements known to have ended, in
// order (as the endpoint's batch reply lists them); code() says of the
// next one as above.
class TunnelReplyLost : public Error {
 public:
  TunnelReplyLost(const std::string& text, int code, boost::json::array finished)
      : Error(ErrorKind::tunnel_no_answer, text, code), finished_(std::move(finished)) {}
  const boost::json::array& finished() const { return finished_; }

 private:
  boost::json::array finished_;
};

// tunnel_send for a request that may write: when its reply is lost, the
// endpoint is asked what became of it (asked again for a while when it
// cannot be reached, or while the request still runs). Answers the reply
// the request had when it ran to its end, sends it again (fresh nonce) when
// it did not run, and else throws TunnelReplyLost; an exec whose one
// statement ended answers that statement's reply. Never runs a request
// twice.
boost::json::value tunnel_send_write(const records::HttpTunnelConfig& cfg,
                                     const boost::json::object& request);

// Runs `attempt` and, when it failed without reaching the server, once more.
template <typename F>
auto with_connect_retry(F&& attempt) -> decltype(attempt()) {
  try {
    return attempt();
  } catch (const TunnelRequestError& e) {
    if (e.reached_server()) throw;
  }
  return attempt();
}

// The reply when it is an object whose `ok` is true; else throws its
// `error` text, or "unknown error". A failure with a server error number
// throws the Error a direct connection gives (ErrorKind::mysql, the
// number, the SQLSTATE and the same text).
const boost::json::object& tunnel_reply_ok(const boost::json::value& reply);

// "ping" with v = 1, so scripts of every version answer.
TunnelInfo tunnel_handshake(const records::HttpTunnelConfig& cfg);
std::optional<std::string> tunnel_outdated_message(const TunnelInfo& info);

// What one request to the profile's endpoint may carry, from one "ping".
struct TunnelLimits {
  uint64_t memory_bytes = 0;    // PHP memory_limit; 0: unlimited or not known
  uint64_t post_max_bytes = 0;  // PHP post_max_size; 0: unlimited or not known
  // Bytes of statements one batch request may carry.
  uint64_t batch_bytes = kByteBudgetCap;
  // The largest statement a request can carry at all (nine tenths of
  // post_max_size, the rest is the envelope); none when not known.
  std::optional<uint64_t> statement_bytes;
};

// Never fails: a profile without a tunnel or an endpoint that cannot be
// asked gives the defaults (batches of 4 MiB, no statement limit), so
// batches keep working against a script that does not answer "ping".
TunnelLimits tunnel_limits(const records::Connection& conn);

inline constexpr size_t kBatchStatements = 1000;

// The texts of a batch that came back short, said alike by every caller.
inline constexpr const char* kTunnelStoppedBatch =
    "The tunnel stopped the batch before its end (time limit).";
inline constexpr const char* kTunnelNoBatchResult =
    "The HTTP tunnel returned no result for the batch.";

// Packs statements into batch requests by bytes and by count: a batch is
// full at `max_bytes` of statements or `max_statements` of them, and never
// empty (the first statement always joins, however large). One thread.
class BatchPacker {
 public:
  explicit BatchPacker(uint64_t max_bytes, size_t max_statements = kBatchStatements)
      : max_bytes_(max_bytes), max_statements_(max_statements) {}
  explicit BatchPacker(const TunnelLimits& limits) : BatchPacker(limits.batch_bytes) {}

  // Whether a statement of `bytes` joins the batch being packed; when it
  // does, it is counted.
  bool add(uint64_t bytes) {
    if (count_ > 0 && (count_ >= max_statements_ || bytes_ + bytes > max_bytes_)) return false;
    ++count_;
    bytes_ += bytes;
    return true;
  }
  // Starts the next batch.
  void clear() {
    count_ = 0;
    bytes_ = 0;
  }
  size_t count() const { return count_; }
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t max_bytes_;
  size_t max_statements_;
  size_t count_ = 0;
  uint64_t bytes_ = 0;
};

// "256M", "1G", "512k", "8388608" in bytes; 0 for unlimited (-1), empty
// or unreadable text.
uint64_t php_size_bytes(std::string_view text);

}  // namespace quorsql::tunnels::http
