#include "tunnels/http/transport.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/stream_parser.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/codec.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/mysql/mysql_error.hpp"
#include "records/sealed_secret.hpp"
#include "tunnels/http/envelope.hpp"
#include "tunnels/http/reply_text.hpp"

namespace quorsql::tunnels::http {
namespace {

namespace json = boost::json;

constexpr uint64_t kDefaultMaxMs = 25000;
constexpr uint64_t kUnlimitedMaxMs = 300000;
constexpr uint64_t kHttpMarginMs = 30000;

// An unsigned decimal with an optional "+"; nothing else.
std::optional<uint64_t> plain_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

int64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : s;
}

std::string string_member(const json::object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

bool bool_member(const json::object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v != nullptr && v->is_bool() && v->as_bool();
}

}  // namespace

uint64_t tunnel_max_ms(const records::HttpTunnelConfig& cfg) {
  if (!cfg.php_time_limit) return kDefaultMaxMs;
  std::string_view text = core::trim_unicode_space(*cfg.php_time_limit);
  if (text.empty()) return kDefaultMaxMs;
  auto seconds = plain_unsigned(text);
  if (!seconds) return kDefaultMaxMs;
  if (*seconds == 0) return kUnlimitedMaxMs;
  if (*seconds > kUnlimitedMaxMs / 900) return kUnlimitedMaxMs;
  return std::clamp<uint64_t>(*seconds * 900, 1000, kUnlimitedMaxMs);
}

json::value tunnel_statement(std::string_view sql) {
  if (core::is_valid_utf8(sql)) return json::string(sql);
  json::object o;
  o["b64"] = core::base64_encode(sql);
  return o;
}

std::string tunnel_request_text(const json::object& request) {
  std::vector<const json::key_value_pair*> members;
  members.reserve(request.size());
  for (const auto& m : request) members.push_back(&m);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return a->key() < b->key(); });
  std::string out = "{";
  for (const auto* m : members) {
    if (out.size() > 1) out += ',';
    out += json::serialize(json::string(m->key()));
    out += ':';
    out += json::serialize(m->value());
  }
  out += '}';
  return out;
}

json::value parse_tunnel_reply(std::string_view plain) {
  json::stream_parser parser;
  boost::system::error_code ec;
  const size_t read = parser.write(plain.data(), plain.size(), ec);
  if (!ec) parser.finish(ec);
  if (!ec) return parser.release();
  // The parser's own message names no place, so the place is added.
  const std::string_view before = plain.substr(0, std::min(read, plain.size()));
  const size_t line_start = before.rfind('\n');
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t column =
      1 + (line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1);
  throw Error(
      ErrorKind::tunnel_bad_reply,
      fmt::format("Bad tunnel response: {} at line {} column {}", ec.message(), line, column));
}

json::object tunnel_request_body(const records::Connection& conn,
                                 const records::HttpTunnelConfig& cfg, std::string_view database,
                                 std::string_view op, std::string_view sql) {
  std::string_view host = core::trim_unicode_space(conn.host);
  json::object r;
  r["host"] = host.empty() ? std::string_view("localhost") : host;
  r["user"] = conn.username;
  r["pass"] = records::clear_secret(conn.password, "password");
  r["db"] = database;
  r["port"] = conn.port;
  r["op"] = op;
  r["sql"] = tunnel_statement(sql);
  r["max_rows"] = kTunnelMaxRows;
  r["max_ms"] = tunnel_max_ms(cfg);
  return r;
}

namespace {

constexpr std::string_view kUnboundReply =
    "The tunnel's reply does not answer this request (a replayed or swapped reply); it was not "
    "used.";

uint64_t reply_protocol(const json::object& o) {
  const json::value* p = o.if_contains("protocol");
  if (p == nullptr) return 0;
  if (p->is_uint64()) return p->as_uint64();
  if (p->is_int64() && p->as_int64() > 0) return static_cast<uint64_t>(p->as_int64());
  return 0;
}

int64_t int_member(const json::object& o, std::string_view k, int64_t fallback) {
  const json::value* v = o.if_contains(k);
  if (v == nullptr) return fallback;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64() && v->as_uint64() <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(v->as_uint64());
  return fallback;
}

// The endpoint refused a request because it was stamped before its record
// of requests began: the request did not run, so it may be sent again.
class StampedBeforeRecord : public Error {
 public:
  StampedBeforeRecord(const std::string& text, int64_t record_start)
      : Error(text), record_start_(record_start) {}
  int64_t record_start() const { return record_start_; }

 private:
  int64_t record_start_;
};

// The endpoint refused a request sealed for another copy of the script
// than the one that answered, or for none: it did not run there, and the
// answer named the copy that did answer, so it may be sealed again for
// that one.
class SealedElsewhere : public Error {
 public:
  using Error::Error;
};

// The clock refusal in words: by how much and which clock is ahead.
std::string clock_refusal_text(int64_t host_time, int64_t stamp) {
  const int64_t diff = host_time - stamp;
  return fmt::format(
      "The request was refused and did not run: the host's clock differs from this computer's by "
      "{} s ({} ahead), more than the {} s the tunnel allows; set the wrong clock right.",
      diff < 0 ? -diff : diff, diff < 0 ? "this computer's is" : "the host's is", kClockWindow);
}

// Throws the endpoint's refusal of a request, when the reply is one; an
// older endpoint's refusal carries no `refused` and stays a failed reply.
// Every refusal but a replay's is of a request that did not run; a replay
// of this program's own fresh request means a copy of it reached the
// endpoint before (a gateway that sent it twice), and that copy may have
// run: its outcome is as unknown as a lost reply's (`lost`).
void throw_refusal(const json::object& reply, int64_t stamp, bool& lost) {
  const json::value* why = reply.if_contains("refused");
  if (why == nullptr || !why->is_string()) return;
  const std::string error = string_member(reply, "error");
  if (*why == "replay") {
    lost = true;
    throw Error(ErrorKind::tunnel_no_answer,
                "the tunnel script received this request twice (a gateway on the way sent it "
                "again) and refused the second copy; the first copy's reply did not come back");
  }
  if (*why == "clock") {
    const int64_t host_time = int_member(reply, "server_time", -1);
    if (host_time < 0) throw Error(error);
    throw Error(clock_refusal_text(host_time, stamp));
  }
  if (*why == "before_record")
    throw StampedBeforeRecord(error, int_member(reply, "record_start", 0));
  if (*why == "record") throw Error(ErrorKind::tunnel_no_answer, error, kRefusedBeforeRunning);
  if (*why == "elsewhere" || *why == "unnamed") throw SealedElsewhere(error);
  throw Error(error.empty() ? std::string("The tunnel refused the request.") : error);
}

constexpr std::string_view kPiecesType = "application/vnd.quorsql.pieces";
// Far above the endpoint's pieces; a length beyond it is no piece of ours.
constexpr uint32_t kMaxPieceBytes = 64u * 1024 * 1024;

// Cuts a streamed body into its pieces (4-byte big-endian length, then the
// envelope) and opens each under the associated data the endpoint sealed
// it with: the request's nonce, its place, and whether it is the last.
class PieceReader {
 public:
  PieceReader(const std::string& key, const std::string& nonce, const TunnelPlainSink& sink)
      : key_(key), nonce_(nonce), sink_(sink) {}

  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      // Whole pieces straight from the received bytes; only a piece split
      // between two arrivals is gathered first.
      if (pending_.empty() && bytes.size() >= 4) {
        const size_t n = length_of(bytes);
        if (bytes.size() >= 4 + n) {
          open(bytes.substr(4, n));
          bytes.remove_prefix(4 + n);
          continue;
        }
      }
      const size_t want = pending_.size() < 4 ? 4 : 4 + length_of(pending_);
      const size_t take = std::min(bytes.size(), want - pending_.size());
      pending_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (pending_.size() >= 4 && pending_.size() == 4 + length_of(pending_)) {
        open(std::string_view(pending_).substr(4));
        pending_.clear();
      }
    }
  }
  // True when the last piece came.
  bool ended() const { return ended_; }
  uint64_t pieces() const { return index_; }

 private:
  static size_t length_of(std::string_view b) {
    const uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(b[0])) << 24) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(b[1])) << 16) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(b[2])) << 8) |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[3]));
    if (n > kMaxPieceBytes)
      throw Error(ErrorKind::tunnel_bad_reply,
                  "Bad tunnel response: the reply's pieces are not the tunnel's");
    return n;
  }
  void open(std::string_view envelope) {
    if (ended_) throw Error(ErrorKind::tunnel_bad_reply, std::string(kUnboundReply));
    const std::string at = fmt::format("quor-piece:{}:{}:", nonce_, index_);
    if (tunnel_open(key_, envelope, at + "more", plain_)) {
    } else if (tunnel_open(key_, envelope, at + "last", plain_)) {
      ended_ = true;
    } else {
      throw Error(ErrorKind::tunnel_bad_reply, std::string(kUnboundReply));
    }
    ++index_;
    sink_(plain_);
  }

  const std::string& key_;
  const std::string& nonce_;
  const TunnelPlainSink& sink_;
  std::string pending_;
  std::string plain_;
  uint64_t index_ = 0;
  bool ended_ = false;
};

// A request stamped before the endpoint's record began never ran: it is
// sent once more, with a fresh nonce and a stamp no earlier than the
// record's start (a clock a little behind the host's would be refused
// again). The one repeat of a request that reached the endpoint.
// The start of each endpoint's record of requests as its last refusal
// said: later requests are stamped no earlier, so that in the minutes after
// a record began anew a request is not refused once before it runs.
std::mutex record_starts_mutex;
std::map<std::string, int64_t>& record_starts() {
  static std::map<std::string, int64_t> starts;
  return starts;
}

int64_t known_record_start(const std::string& url) {
  std::lock_guard l(record_starts_mutex);
  auto it = record_starts().find(url);
  return it == record_starts().end() ? 0 : it->second;
}

void note_record_start(const std::string& url, int64_t start) {
  std::lock_guard l(record_starts_mutex);
  int64_t& known = record_starts()[url];
  known = std::max(known, start);
}

// The id of the copy of the script each address last answered from; the
// requests that run are sealed for it (see post_request). Empty for an
// address asked whose script names none (an older one).
std::map<std::string, std::string>& record_ids() {
  static std::map<std::string, std::string> ids;
  return ids;
}

std::string known_record_id(const std::string& url) {
  std::lock_guard l(record_starts_mutex);
  auto it = record_ids().find(url);
  return it == record_ids().end() ? std::string() : it->second;
}

// Marks `url` asked, so a script that names no record is pinged once.
bool first_ask(const std::string& url) {
  std::lock_guard l(record_starts_mutex);
  return record_ids().try_emplace(url).second;
}

void note_record_id(const std::string& url, const json::object& reply) {
  const json::value* id = reply.if_contains("record");
  if (id == nullptr || !id->is_string()) return;
  std::lock_guard l(record_starts_mutex);
  record_ids()[url] = std::string(id->as_string());
}

// What a sealed request was sent as, for asking after it when its reply
// is lost (`lost`: it reached the endpoint, and no reply that opens came
// back for it).
struct Sent {
  uint64_t bytes = 0;
  std::string nonce;
  int64_t stamp = 0;
  std::string record;  // the copy of the script it was sealed for, when known
  bool lost = false;
  long status = 0;  // the HTTP status that came back, 0 for none
};

// The refusal of each HTTP status that is no reply of the script: the first
// row whose range holds it. {status} is the status with its text, {kb} the
// size of the request.
struct StatusRefusal {
  long from, to;
  ErrorKind kind;
  std::string_view text;
};
constexpr StatusRefusal kStatusRefusals[] = {
    {404, 404, ErrorKind::tunnel_rejected,
     "Endpoint returned 404 — wrong URL, or the script rejected the key (re-download the script "
     "and upload it again)."},
    {504, 504, ErrorKind::tunnel_script_failed,
     "Endpoint returned HTTP {status} — a gateway in front of the script stopped waiting for it, "
     "or the script ran out of PHP time on the server."},
    {500, 599, ErrorKind::tunnel_script_failed,
     "Endpoint returned HTTP {status} — the script failed on the server, most often by running "
     "out of PHP memory_limit or time. The host's error log has the details."},
    {413, 413, ErrorKind::tunnel_bad_reply,
     "The statement is too large for the HTTP tunnel: the web server refused its request ({kb} "
     "KB) as too large (HTTP {status}). Raise the web server's request size limit, or send a "
     "smaller statement."},
    {std::numeric_limits<long>::min(), 199, ErrorKind::tunnel_bad_reply,
     "Endpoint returned HTTP {status}"},
    {300, std::numeric_limits<long>::max(), ErrorKind::tunnel_bad_reply,
     "Endpoint returned HTTP {status}"},
};

void throw_status_refusal(long status, uint64_t sent_bytes) {
  for (const StatusRefusal& row : kStatusRefusals)
    if (status >= row.from && status <= row.to)
      throw Error(row.kind,
                  fmt::format(fmt::runtime(row.text), fmt::arg("status", http_status_text(status)),
                              fmt::arg("kb", sent_bytes / 1024)));
}

// A request as sealed for the endpoint.
struct Sealed {
  std::string key;
  std::string url;
  std::string nonce;
  int64_t stamp = 0;
  bool ping = false;
};

// Stamps `request` (no earlier than `min_stamp`) with a fresh nonce and the
// copy of the script it is for, noting them in `sent`.
Sealed seal(const records::HttpTunnelConfig& cfg, json::object& request, Sent& sent,
            int64_t min_stamp) {
  Sealed s;
  s.key = parse_tunnel_key(records::clear_secret(cfg.key, "tunnel key"));
  s.url = std::string(core::trim_unicode_space(cfg.url));
  if (s.url.empty()) throw Error("Tunnel URL is empty");
  if (!request.contains("v")) request["v"] = kTunnelProtocol;
  s.stamp = std::max(now_seconds(), min_stamp);
  request["ts"] = s.stamp;
  s.nonce = random_hex(16);
  request["nonce"] = s.nonce;
  sent.nonce = s.nonce;
  sent.stamp = s.stamp;
  sent.record = known_record_id(s.url);
  if (!sent.record.empty()) request["record"] = sent.record;
  s.ping = request.contains("op") && request.at("op") == "ping";
  return s;
}

// Reads the endpoint's answer to one sealed request: a reply in pieces into
// the stream, when there is one and the endpoint streams, or else the whole
// body; either way only an answer bound to the request's nonce is taken.
// Each step says in `sent` whether the request may have run unanswered.
class ReplyReader {
 public:
  ReplyReader(const Sealed& sealed, Sent& sent, const TunnelPlainSink* stream)
      : sealed_(sealed), sent_(sent), stream_(stream) {}
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // What the HTTP client hands the body to while it arrives.
  core::HttpBodyReader body_reader() {
    core::HttpBodyReader reader;
    if (stream_ == nullptr) return reader;
    reader.take = [this](long code,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
      if (code < 200 || code > 299) return false;
      for (const auto& [name, value] : headers)
        if (core::iequals_ascii(name, "content-type") && value == kPiecesType) {
          pieces_.emplace(sealed_.key, sealed_.nonce, *stream_);
          return true;
        }
      return false;
    };
    reader.piece = [this](std::string_view bytes) { pieces_->feed(bytes); };
    return reader;
  }

  [[noreturn]] void broke_off(const core::HttpError& e) {
    // The rows of a stream that broke off came from the script, which
    // stopped on the host.
    sent_.lost = e.request_sent();
    if (pieces_ && pieces_->pieces() > 0)
      throw Error(ErrorKind::tunnel_script_failed,
                  fmt::format("The tunnel's reply broke off after {} pieces: {}", pieces_->pieces(),
                              e.text()));
    throw TunnelRequestError(std::string(e.answer_begun() ? "Tunnel response read failed: "
                                                          : "Tunnel request failed: ") +
                                 e.text(),
                             e.request_sent());
  }

  // The answer; null for a reply in pieces, which went to the stream.
  json::value answer(core::HttpResponse& response) {
    if (pieces_) {
      sent_.lost = !pieces_->ended();
      if (!pieces_->ended())
        throw Error(ErrorKind::tunnel_script_failed,
                    "The tunnel's reply broke off before its end: the script stopped on the "
                    "server, most often at the host's PHP memory_limit or time limit. The host's "
                    "error log has the details.");
      return json::value();
    }
    sent_.status = response.status;
    // A gateway's failure may come after the endpoint ran the request.
    sent_.lost = response.status >= 500 && response.status <= 599;
    throw_status_refusal(response.status, sent_.bytes);
    // From here on a reply came, but not yet one that is this request's.
    sent_.lost = true;
    std::string plain;
    try {
      plain = tunnel_decrypt(sealed_.key, response.body);
    } catch (const Error& e) {
      throw Error(ErrorKind::tunnel_bad_reply, with_reply_excerpt(e.text(), response.body));
    }
    response.body.clear();
    response.body.shrink_to_fit();
    json::value reply = parse_tunnel_reply(plain);
    const json::object* o = reply.if_object();
    const json::value* echoed = o != nullptr ? o->if_contains("nonce") : nullptr;
    if (echoed != nullptr && echoed->is_string() && echoed->as_string() == sealed_.nonce) {
      sent_.lost = false;
      note_record_id(sealed_.url, *o);
      throw_refusal(*o, sealed_.stamp, sent_.lost);
      return reply;
    }
    // A script older than the nonce cannot repeat it; it is only asked for
    // its version, which then reports it outdated.
    if (sealed_.ping && echoed == nullptr && o != nullptr && reply_protocol(*o) < kTunnelProtocol) {
      sent_.lost = false;
      return reply;
    }
    throw Error(ErrorKind::tunnel_bad_reply, std::string(kUnboundReply));
  }

 private:
  const Sealed& sealed_;
  Sent& sent_;
  const TunnelPlainSink* stream_;
  std::optional<PieceReader> pieces_;
};

// tunnel_post, telling the caller how the sealed request went in `sent`.
// `min_stamp` raises the stamp to the start of the endpoint's record. With
// `stream`, a reply in pieces goes to it and the answer is null.
json::value post_once(const records::HttpTunnelConfig& cfg, json::object request, Sent& sent,
                      int64_t min_stamp, const TunnelPlainSink* stream = nullptr) {
  sent.lost = false;
  const Sealed sealed = seal(cfg, request, sent, min_stamp);
  if (stream != nullptr) request["stream"] = true;
  core::HttpRequest http;
  http.method = "POST";
  http.url = sealed.url;
  http.headers.emplace_back("Content-Type", "application/octet-stream");
  http.body = tunnel_encrypt(sealed.key, tunnel_request_text(request));
  sent.bytes = http.body.size();

  ReplyReader reply(sealed, sent, stream);
  core::HttpResponse response;
  try {
    response = core::tunnel_http_client().send(
        http, std::chrono::milliseconds(tunnel_max_ms(cfg) + kHttpMarginMs), reply.body_reader());
  } catch (const core::HttpError& e) {
    reply.broke_off(e);
  }
  return reply.answer(response);
}

json::value post_request(const records::HttpTunnelConfig& cfg, const json::object& request,
                         Sent& sent, const TunnelPlainSink* stream = nullptr) {
  const std::string url(core::trim_unicode_space(cfg.url));
  const bool runs =
      request.contains("op") && request.at("op") != "ping" && request.at("op") != "status";
  // A request that runs is sealed for one copy of the script; which one
  // this address reaches is learned from a ping before the first.
  if (runs && first_ask(url)) {
    try {
      json::object ping;
      ping["op"] = "ping";
      ping["v"] = 1;
      Sent probe;
      post_once(cfg, std::move(ping), probe, known_record_start(url));
    } catch (const Error&) {
      // The request itself says what is wrong with the way there.
    }
  }
  bool restamped = false, rebound = false;
  for (;;) {
    try {
      return post_once(cfg, request, sent, known_record_start(url), stream);
    } catch (const StampedBeforeRecord& e) {
      note_record_start(url, e.record_start());
      // Refused twice before anything of it ran: the work cannot go on, but
      // nothing of this request ran (no outcome to ask after).
      if (restamped)
        throw Error(ErrorKind::tunnel_no_answer,
                    fmt::format("{} The tunnel script's record of requests began anew twice in a "
                                "row; its folder may be cleared by the host.",
                                e.text()),
                    kRefusedBeforeRunning);
      restamped = true;
    } catch (const SealedElsewhere& e) {
      if (rebound)
        throw Error(
            ErrorKind::tunnel_no_answer,
            fmt::format("{} The tunnel's address reaches more than one copy of the script (a load "
                        "balancer over several web servers, or copies in two folders), whose "
                        "records of requests cannot tell what the other ran: point the profile at "
                        "one copy.",
                        e.text()),
            kRefusedBeforeRunning);
      rebound = true;
    }
  }
}

json::value send_request(const records::HttpTunnelConfig& cfg, const json::object& request,
                         const TunnelPlainSink& sink, Sent& sent);

}  // namespace

json::value tunnel_post(const records::HttpTunnelConfig& cfg, json::object request) {
  Sent sent;
  return post_request(cfg, std::move(request), sent);
}

json::value tunnel_send(const records::HttpTunnelConfig& cfg, const json::object& request) {
  return tunnel_send_streamed(cfg, request, nullptr);
}

json::value tunnel_send_streamed(const records::HttpTunnelConfig& cfg, const json::object& request,
                                 const TunnelPlainSink& sink) {
  Sent sent;
  return send_request(cfg, request, sink, sent);
}

namespace {

json::value send_request(const records::HttpTunnelConfig& cfg, const json::object& request,
                         const TunnelPlainSink& sink, Sent& sent) {
  const uint64_t& sent_bytes = sent.bytes;
  try {
    return post_request(cfg, request, sent, sink ? &sink : nullptr);
  } catch (const TunnelRequestError&) {
    throw;
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::tunnel_rejected) throw;
    std::optional<TunnelInfo> info;
    try {
      info = tunnel_handshake(cfg);
    } catch (const Error&) {
      // The ping failed as well: the 404 itself is the better message.
    }
    if (!info) throw;
    if (auto outdated = tunnel_outdated_message(*info)) throw Error(*outdated);
    // PHP drops a body above post_max_size before the script runs, and the
    // script then answers as to any empty request.
    const uint64_t post_max = php_size_bytes(info->post_max_size);
    if (post_max != 0 && sent_bytes > post_max)
      throw Error(ErrorKind::tunnel_rejected,
                  fmt::format("The statement is too large for the HTTP tunnel: its request ({} KB) "
                              "is larger than the host's post_max_size ({} KB). Raise "
                              "post_max_size in the host's PHP settings, or send a smaller "
                              "statement.",
                              sent_bytes / 1024, post_max / 1024));
    throw;
  }
}

// The seconds between two asks after a lost reply's outcome, while the
// endpoint cannot be reached (a web server starting again) or the request
// still runs.
constexpr int kStatusAsks = 6;
constexpr std::chrono::milliseconds kStatusPause{500};
constexpr uint64_t kStatusWaitMs = 10000;

// The outcome of the request sent as `sent`, asked until it is known or
// the asks run out: the endpoint's answer, or unknown with why
// (`still_running`: it was running when last asked).
TunnelOutcome learn_outcome(const records::HttpTunnelConfig& cfg, const Sent& sent,
                            bool& still_running) {
  still_running = false;
  TunnelOutcome outcome;
  std::chrono::milliseconds pause = kStatusPause;
  for (int ask = 0; ask < kStatusAsks; ++ask) {
    if (ask > 0) {
      std::this_thread::sleep_for(pause);
      pause *= 2;
    }
    try {
      outcome = tunnel_request_status(cfg, sent.nonce, sent.stamp, sent.record);
    } catch (const TunnelRequestError& e) {
      outcome = {};
      outcome.why = e.text();
      continue;  // not reached: asked again after a pause
    } catch (const Error& e) {
      outcome = {};
      outcome.why = e.text();
      if (e.kind() == ErrorKind::tunnel_script_failed) continue;
      return outcome;
    }
    // Another copy of the script (behind a balancer) cannot tell; the
    // next ask may reach the one that can.
    if (outcome.other_copy) continue;
    if (outcome.kind != TunnelOutcome::Kind::running) return outcome;
  }
  if (outcome.kind == TunnelOutcome::Kind::running) {
    still_running = true;
    outcome.kind = TunnelOutcome::Kind::unknown;
    outcome.why = "it was still running on the server when last asked";
  }
  return outcome;
}

// True when an answer the outcome kept stands without its rows.
bool unkept(const json::value& answer) {
  const json::object* o = answer.if_object();
  const json::value* kept = o != nullptr ? o->if_contains("kept") : nullptr;
  return kept != nullptr && kept->is_bool() && !kept->as_bool();
}

}  // namespace

bool tunnel_refused_before_running(const Error& e) noexcept {
  return e.kind() == ErrorKind::tunnel_no_answer && e.code() == kRefusedBeforeRunning;
}

bool tunnel_outcome_unknown(const Error& e) noexcept {
  return e.kind() == ErrorKind::tunnel_no_answer &&
         (e.code() == kOutcomeOfOneStatement || e.code() == kOutcomeOfTheRest);
}

TunnelOutcome tunnel_request_status(const records::HttpTunnelConfig& cfg, std::string_view nonce,
                                    int64_t stamp, std::string_view record) {
  json::object request;
  request["op"] = "status";
  request["of"] = nonce;
  request["of_ts"] = stamp;
  if (!record.empty()) request["of_record"] = record;
  request["max_ms"] = std::min(tunnel_max_ms(cfg), kStatusWaitMs);
  // Asking is no write: one that never left is asked again at once.
  const json::value reply = with_connect_retry([&] { return tunnel_send(cfg, request); });
  const json::object& o = tunnel_reply_ok(reply);
  const std::string kind = string_member(o, "outcome");
  TunnelOutcome out;
  if (kind == "done") {
    out.kind = TunnelOutcome::Kind::done;
    if (const json::value* r = o.if_contains("reply")) out.reply = *r;
  } else if (kind == "died") {
    out.kind = TunnelOutcome::Kind::died;
    if (const json::value* r = o.if_contains("results"); r != nullptr && r->is_array())
      out.results = r->as_array();
  } else if (kind == "not_run") {
    out.kind = TunnelOutcome::Kind::not_run;
  } else if (kind == "running") {
    out.kind = TunnelOutcome::Kind::running;
  } else {
    out.kind = TunnelOutcome::Kind::unknown;
    out.why = string_member(o, "why");
    if (out.why.empty()) out.why = "the tunnel script gave no outcome";
    out.other_copy = bool_member(o, "other_copy");
  }
  return out;
}

json::value tunnel_send_write(const records::HttpTunnelConfig& cfg, const json::object& request) {
  const bool exec = request.contains("op") && request.at("op") == "exec";
  // A request known not to have run is sent again, with a fresh nonce; a
  // few times at most, as the way to the endpoint is failing.
  for (int sending = 0;; ++sending) {
    Sent sent;
    try {
      return send_request(cfg, request, nullptr, sent);
    } catch (const Error& e) {
      if (!sent.lost || sent.nonce.empty()) throw;
      bool still_running = false;
      const TunnelOutcome outcome = learn_outcome(cfg, sent, still_running);
      switch (outcome.kind) {
        case TunnelOutcome::Kind::done: {
          // The reply as it would have come. Rows too large to keep are
          // gone, but what ran is known: it is said as that, not as a
          // failure of the script.
          const json::object* o = outcome.reply.if_object();
          if (o == nullptr) throw;
          bool rows_lost = unkept(outcome.reply);
          if (const json::value* r = o->if_contains("results"); r != nullptr && r->is_array())
            for (const json::value& one : r->as_array()) rows_lost = rows_lost || unkept(one);
          if (rows_lost)
            throw Error(
                ErrorKind::tunnel_bad_reply,
                fmt::format("The tunnel's reply was lost ({}). The tunnel script's record "
                            "shows that the request ran to its end{}, but the rows it "
                            "returned were too large to keep and were lost with the "
                            "reply; read them again with a query.",
                            sent.status != 0 ? fmt::format("HTTP {}", http_status_text(sent.status))
                                             : e.text(),
                            exec ? " and was committed" : ""));
          return outcome.reply;
        }
        case TunnelOutcome::Kind::not_run:
          if (sending < 2) continue;
          throw;
        case TunnelOutcome::Kind::died:
          if (exec && !outcome.results.empty() && !unkept(outcome.results[0]))
            return outcome.results[0];
          throw TunnelReplyLost(
              fmt::format("The tunnel's reply was lost ({}), and the tunnel script stopped on the "
                          "server while this statement ran: it may or may not have run.",
                          e.text()),
              kOutcomeOfOneStatement, outcome.results);
        default:
          // A gateway that gave up while the script still runs is said as
          // that: the host's limits are not what cut it.
          if (still_running && sent.status == 504)
            throw TunnelReplyLost(
                "The gateway in front of the tunnel script stopped waiting for its reply (HTTP "
                "504 Gateway Timeout) while the script still ran on the server: its statements "
                "may or may not have run. Raise the gateway's time limit, or send less per "
                "request.",
                kOutcomeOfTheRest, {});
          throw TunnelReplyLost(
              fmt::format("The tunnel's reply was lost ({}), and whether the request ran cannot "
                          "be learned ({}): its statements may or may not have run.",
                          e.text(), outcome.why),
              kOutcomeOfTheRest, {});
      }
    }
  }
}

const json::object& tunnel_reply_ok(const json::value& reply) {
  if (const json::object* o = reply.if_object()) {
    if (const json::value* ok = o->if_contains("ok");
        ok != nullptr && ok->is_bool() && ok->as_bool())
      return *o;
    if (const json::value* err = o->if_contains("error"); err != nullptr && err->is_string()) {
      // A server's failure keeps its number and SQLSTATE, as on a direct
      // connection; the endpoint's own failures have number 0.
      const int64_t code = int_member(*o, "errno", 0);
      if (code > 0 && code <= INT32_MAX)
        throw engines::mysql::server_error(static_cast<unsigned>(code),
                                           string_member(*o, "sqlstate"), err->as_string());
      throw Error(std::string(err->as_string()));
    }
  }
  throw Error("unknown error");
}

TunnelInfo tunnel_handshake(const records::HttpTunnelConfig& cfg) {
  json::object ping;
  ping["op"] = "ping";
  ping["v"] = 1;
  json::value reply = with_connect_retry([&] { return tunnel_post(cfg, ping); });
  const json::object& o = tunnel_reply_ok(reply);
  TunnelInfo info;
  if (const json::value* p = o.if_contains("protocol")) {
    if (p->is_uint64() && p->as_uint64() <= std::numeric_limits<uint32_t>::max())
      info.protocol = static_cast<uint32_t>(p->as_uint64());
    else if (p->is_int64() && p->as_int64() >= 0 &&
             p->as_int64() <= std::numeric_limits<uint32_t>::max())
      info.protocol = static_cast<uint32_t>(p->as_int64());
  }
  info.php = string_member(o, "php");
  info.mysqli = bool_member(o, "mysqli");
  info.openssl = bool_member(o, "openssl");
  info.max_execution_time = string_member(o, "max_execution_time");
  info.memory_limit = string_member(o, "memory_limit");
  info.post_max_size = string_member(o, "post_max_size");
  info.requested_time_limit = string_member(o, "requested_time_limit");
  info.requested_memory_limit = string_member(o, "requested_memory_limit");
  info.app_protocol = kTunnelProtocol;
  return info;
}

std::optional<std::string> tunnel_outdated_message(const TunnelInfo& info) {
  if (info.protocol > kOutdatedProtocol) return std::nullopt;
  return fmt::format(
      "The tunnel script on the server is outdated (protocol v{}, this app needs v{}). Download "
      "the script again and replace the file on the server.",
      info.protocol, kTunnelProtocol);
}

TunnelLimits tunnel_limits(const records::Connection& conn) {
  TunnelLimits limits;
  if (!conn.http_tunnel) return limits;
  TunnelInfo info;
  try {
    info = tunnel_handshake(*conn.http_tunnel);
  } catch (const Error&) {
    return limits;
  }
  limits.memory_bytes = php_size_bytes(info.memory_limit);
  limits.post_max_bytes = php_size_bytes(info.post_max_size);
  const uint64_t m = limits.memory_bytes, p = limits.post_max_bytes;
  uint64_t budget = m == 0 ? kByteBudgetCap : std::min(m / 3, kByteBudgetCap);
  if (p != 0) {
    budget = std::min(budget, p / 6);
    limits.statement_bytes = p / 10 * 9 + p % 10 * 9 / 10;
  }
  limits.batch_bytes = std::max(budget, kByteBudgetFloor);
  return limits;
}

uint64_t php_size_bytes(std::string_view text) {
  std::string_view s = core::trim_unicode_space(text);
  uint64_t mult = 1;
  if (!s.empty()) {
    switch (s.back()) {
      case 'G':
      case 'g':
        mult = 1024ull * 1024 * 1024;
        break;
      case 'M':
      case 'm':
        mult = 1024ull * 1024;
        break;
      case 'K':
      case 'k':
        mult = 1024;
        break;
      default:
        break;
    }
    if (mult != 1) s.remove_suffix(1);
  }
  auto v = plain_unsigned(core::trim_unicode_space(s));
  if (!v) return 0;
  if (*v > std::numeric_limits<uint64_t>::max() / mult) return 0;
  return *v * mult;
}

}  // namespace quorsql::tunnels::http
