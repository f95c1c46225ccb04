// The scripted TDS server of the tests (see tds_server.hpp).
#include "tds_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace quorsql::testing {

namespace {

// Appends the low `n` bytes of `v`, lowest first, the order TDS uses for numbers inside a payload:
// put_le(o, 0xC1, 2) adds C1 00. `n` may be at most 8.
void put_le(std::string& o, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) o += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Decodes UTF-16LE to UTF-8. A trailing odd byte is dropped. A high surrogate followed by another
// unit is joined with it: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as
// four bytes.
std::string from_utf16(std::string_view b) {
  std::string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t u = static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      uint32_t lo = static_cast<uint8_t>(b[i + 2]) | (static_cast<uint8_t>(b[i + 3]) << 8);
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    }
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// The length prefix counts UTF-16 units, not bytes, and is one byte wide, so the text may have at
// most 255 units: "sa" becomes 02 73 00 61 00.
std::string b_varchar(const std::string& utf8) {
  std::string w = utf16(utf8);
  return std::string(1, static_cast<char>(w.size() / 2)) + w;
}

// Same layout as b_varchar with a two-byte count, still in units; v_nvarchar, by contrast, counts
// bytes.
std::string us_varchar(const std::string& utf8) {
  std::string w = utf16(utf8), o;
  put_le(o, w.size() / 2, 2);
  return o + w;
}

// One side of a connection: raw socket, TLS inside PRELOGIN, then TLS.
class Wire {
 public:
  explicit Wire(int fd) : fd_(fd) {}
  // SSL_free also frees the two BIOs, which SSL_set_bio handed over. The socket is not closed
  // here: the worker in serve() owns it and closes it once handle() has returned.
  ~Wire() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  // Fills exactly `n` bytes or returns false on timeout, error or close. The ten seconds apply to
  // each wait, not to the whole read. With `n` 0 it succeeds at once, as a packet without payload
  // needs.
  bool read_raw(char* p, size_t n) {
    while (n) {
      pollfd pf{fd_, POLLIN, 0};
      if (::poll(&pf, 1, 10000) <= 0) return false;
      ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  void write_raw(const std::string& b) {
    size_t off = 0;
    while (off < b.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would kill the test process; the exception is caught in the worker.
      ssize_t w = ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (w <= 0) throw std::runtime_error("send failed");
      off += static_cast<size_t>(w);
    }
  }
  // Whether a message begins to arrive within `ms`.
  bool readable(int ms) {
    // Bytes already decrypted inside the SSL object no longer show on the socket, so poll alone
    // would miss them.
    if (wrapped_ && SSL_pending(ssl_) > 0) return true;
    pollfd pf{fd_, POLLIN, 0};
    return ::poll(&pf, 1, ms) > 0;
  }
  // After the handshake, ciphertext goes from the socket into `in_` and SSL_read takes plaintext
  // from there. An empty `in_` shows up as SSL_ERROR_WANT_READ, the one case in which more is
  // fetched; any other result ends the read. One recv may bring more than is asked for, and the
  // rest stays in `in_` for the next call.
  bool read(char* p, size_t n) {
    if (!wrapped_) return read_raw(p, n);
    while (n) {
      int r = SSL_read(ssl_, p, static_cast<int>(n));
      if (r > 0) {
        p += r;
        n -= static_cast<size_t>(r);
        continue;
      }
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) return false;
      char buf[16384];
      pollfd pf{fd_, POLLIN, 0};
      if (::poll(&pf, 1, 10000) <= 0) return false;
      ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) return false;
      BIO_write(in_, buf, static_cast<int>(got));
    }
    return true;
  }
  void write(const std::string& b) {
    if (!wrapped_) return write_raw(b);
    // This only encrypts into the memory BIO `out_`; nothing reaches the client until flush_tls()
    // drains it.
    SSL_write(ssl_, b.data(), static_cast<int>(b.size()));
    flush_tls();
  }
  void flush_tls() {
    char buf[16384];
    int got;
    std::string out;
    while ((got = BIO_read(out_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
    if (!out.empty()) write_raw(out);
  }
  // Reads one message; false when the peer went away.
  bool message(uint8_t& type, std::string& payload) {
    // A message is one or more packets whose payloads are joined until the end-of-message bit (bit
    // 0 of the status byte) is set. `type` is left as that of the last packet.
    payload.clear();
    for (;;) {
      char h[8];
      if (!read(h, 8)) return false;
      type = static_cast<uint8_t>(h[0]);
      // The packet header is big-endian, unlike the payload, and its length includes the 8 header
      // bytes, so anything under 8 is malformed and would underflow the subtraction below.
      const size_t len = (static_cast<uint8_t>(h[2]) << 8) | static_cast<uint8_t>(h[3]);
      if (len < 8) return false;
      std::string part(len - 8, '\0');
      if (!read(part.data(), part.size())) return false;
      payload += part;
      if (h[1] & 1) return true;
    }
  }
  void send(uint8_t type, const std::string& payload, size_t packet = 4096) {
    size_t pos = 0;
    uint8_t id = 1;
    // Runs at least once, so an empty payload still yields a packet with the end-of-message bit.
    // With 4096-byte packets a payload of 5000 goes out as 4088 bytes with status 0, then 912 with
    // status 1. The packet id is a single byte and wraps after 255.
    do {
      const size_t n = std::min(packet - 8, payload.size() - pos);
      std::string p;
      p += static_cast<char>(type);
      p += static_cast<char>(pos + n == payload.size() ? 1 : 0);
      p += static_cast<char>((n + 8) >> 8);
      p += static_cast<char>((n + 8) & 0xFF);
      p += std::string("\0\0", 2);
      p += static_cast<char>(id++);
      p += '\0';
      p += payload.substr(pos, n);
      write(p);
      pos += n;
    } while (pos < payload.size());
  }
  // Runs the server side of the handshake through memory BIOs, so that the TLS bytes can be taken
  // out of and put into PRELOGIN packets. False means unusable certificate files, a failed
  // handshake, or a client that left or fell silent.
  bool tls_accept(const std::string& cert, const std::string& key, bool tls12_only) {
    tls12_only_ = tls12_only;
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)
      return false;
    // Tickets would follow the handshake inside a PRELOGIN packet, which
    // real servers never send.
    SSL_CTX_set_num_tickets(ctx_, 0);
    // TDS 7.4 servers speak TLS 1.2 inside PRELOGIN; FreeTDS drops its
    // last TLS 1.3 flight there.
    if (tls12_only_) SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    ssl_ = SSL_new(ctx_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // The SSL object reads from `in_` and writes to `out_`, and owns both from here on.
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
    // Handshake records come in PRELOGIN packets; some clients send their
    // last flight as bare TLS records, which is accepted too.
    bool bare = false;
    for (;;) {
      if (!bare) {
        char h[8];
        if (!read_raw(h, 8)) return false;
        // 0x12 is the PRELOGIN packet type; only the payload behind the header is TLS data.
        if (static_cast<uint8_t>(h[0]) == 0x12) {
          const size_t len = (static_cast<uint8_t>(h[2]) << 8) | static_cast<uint8_t>(h[3]);
          if (len < 8) return false;
          std::string part(len - 8, '\0');
          if (!read_raw(part.data(), part.size())) return false;
          BIO_write(in_, part.data(), static_cast<int>(part.size()));
        } else {
          // These eight bytes are already the start of a TLS record, so they are passed on as they
          // are. From now on the inner loop reads the socket directly and no packet header is
          // expected again.
          bare = true;
          BIO_write(in_, h, 8);
        }
      }
      int rc;
      for (;;) {
        // In packet mode this runs once per packet and the outer loop fetches the next one. In
        // bare mode it repeats, with a recv before each further try, until the handshake finishes
        // or fails.
        rc = SSL_do_handshake(ssl_);
        char buf[16384];
        int got;
        std::string flight;
        while ((got = BIO_read(out_, buf, sizeof buf)) > 0)
          flight.append(buf, static_cast<size_t>(got));
        // Sent before `rc` is examined, so the server's last flight still goes out in a PRELOGIN
        // packet when the handshake has just completed, and an alert goes out when it has failed.
        if (!flight.empty()) send(0x12, flight);
        if (rc == 1 || SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ || !bare) break;
        pollfd pf{fd_, POLLIN, 0};
        if (::poll(&pf, 1, 10000) <= 0) return false;
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        BIO_write(in_, buf, static_cast<int>(n));
      }
      if (rc == 1) break;
      if (SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ) return false;
    }
    // From here the nesting is reversed: whole TDS packets travel inside TLS records. Application
    // data that arrived along with a bare last flight is still in `in_`, where read() finds it.
    wrapped_ = true;
    return true;
  }

 private:
  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  bool wrapped_ = false;
  bool tls12_only_ = false;
};

// DONE (0xFD), DONEPROC (0xFE) and DONEINPROC (0xFF) share this 13-byte layout: token, status,
// command, 8-byte row count. Status bits used here are 0x02 for an error, 0x10 for a valid count
// and 0x20 for an acknowledged attention.
std::string done_bytes(uint16_t status, uint64_t count, uint8_t token = 0xFD) {
  std::string o(1, static_cast<char>(token));
  put_le(o, status, 2);
  put_le(o, 0xC1, 2);
  put_le(o, count, 8);
  return o;
}

std::string message_token(uint8_t tok, int32_t number, const std::string& text, uint8_t sev) {
  std::string body;
  put_le(body, static_cast<uint32_t>(number), 4);
  body += '\1';
  body += static_cast<char>(sev);
  body += us_varchar(text);
  body += b_varchar("scripted");
  body += b_varchar("");
  put_le(body, 1, 4);
  std::string o(1, static_cast<char>(tok));
  put_le(o, body.size(), 2);
  return o + body;
}

// For changes whose values are text, such as the database (1) and the packet size (4). Transaction
// changes carry raw bytes and are built by `tran_change` in handle().
std::string env_change(uint8_t type, const std::string& now, const std::string& before) {
  std::string body(1, static_cast<char>(type));
  body += b_varchar(now) + b_varchar(before);
  std::string o(1, '\xE3');
  put_le(o, body.size(), 2);
  return o + body;
}

}  // namespace

// The explicit length is needed: the fourth byte is zero and would otherwise end the string after
// three.
const std::string kLatin1Collation("\x09\x04\xD0\x00\x34", 5);

// Decodes UTF-8 by the lead byte alone, without validating it; a sequence cut off at the end keeps
// the bits it has. E2 82 AC gives 0x20AC and is written AC 20, while code points from 0x10000 up
// become a surrogate pair.
std::string utf16(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      len = 3;
    } else {
      cp = c & 0x07;
      len = 4;
    }
    for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_le(out, 0xD800 + (cp >> 10), 2);
      put_le(out, 0xDC00 + (cp & 0x3FF), 2);
    } else {
      put_le(out, cp, 2);
    }
  }
  return out;
}

std::string ti_fixed(uint8_t token) { return std::string(1, static_cast<char>(token)); }
std::string ti_bytelen(uint8_t token, uint8_t len) {
  return std::string{static_cast<char>(token), static_cast<char>(len)};
}
std::string ti_decimal(uint8_t p, uint8_t s) {
  // A decimal declares 17 bytes, the largest size a cell can take (a sign byte and 16 of
  // magnitude), whatever the precision.
  return std::string{'\x6A', 17, static_cast<char>(p), static_cast<char>(s)};
}
std::string ti_scaled(uint8_t token, uint8_t scale) {
  return std::string{static_cast<char>(token), static_cast<char>(scale)};
}
std::string ti_date() { return "\x28"; }
// `max` counts bytes, so 512 holds 256 UTF-16 units. With 0xFFFF the column is sent in chunks and
// its cells must come from v_plp() or v_null_plp(), not v_nvarchar().
std::string ti_nvarchar(uint16_t max) {
  std::string o = "\xE7";
  put_le(o, max, 2);
  return o + kLatin1Collation;
}
std::string ti_varchar(uint16_t max, const std::string& coll) {
  std::string o = "\xA7";
  put_le(o, max, 2);
  return o + coll;
}
std::string ti_varbinary(uint16_t max) {
  std::string o = "\xA5";
  put_le(o, max, 2);
  return o;
}
// The zero byte says that no schema follows; the length 2 keeps it from ending the literal.
std::string ti_xml() { return std::string("\xF1\x00", 2); }
// Legacy text has a four-byte maximum and needs a table name in the column metadata, which
// Tokens::columns() adds when it sees this token.
std::string ti_text(const std::string& coll) {
  std::string o = "\x23";
  put_le(o, 0x7FFFFFFF, 4);
  return o + coll;
}

std::string v_le(uint64_t v, size_t n) {
  std::string o;
  put_le(o, v, n);
  return o;
}
// The length is one byte, so `raw` may have at most 255 bytes: v_bytelen(v_le(5, 4)) is 04 05 00
// 00 00.
std::string v_bytelen(const std::string& raw) {
  return std::string(1, static_cast<char>(raw.size())) + raw;
}
std::string v_null_bytelen() { return std::string(1, '\0'); }
// The prefix counts encoded bytes: "ab" becomes 04 00 61 00 62 00. An empty string has length 0
// and stays distinct from NULL, whose length is 0xFFFF.
std::string v_nvarchar(const std::string& s) {
  std::string w = utf16(s), o;
  put_le(o, w.size(), 2);
  return o + w;
}
std::string v_varchar(const std::string& b) {
  std::string o;
  put_le(o, b.size(), 2);
  return o + b;
}
std::string v_null_short() { return "\xFF\xFF"; }
// Writes the total length, then length-prefixed chunks, then a zero length as terminator: 2500
// bytes in chunks of 1000 go out as 1000, 1000, 500, 0. `raw` must already be encoded, through
// utf16() for nvarchar(max), and `chunk` must be above 0 or the loop never advances. Empty input
// is an empty value, not NULL.
std::string v_plp(const std::string& raw, size_t chunk) {
  std::string o;
  put_le(o, raw.size(), 8);
  for (size_t i = 0; i < raw.size(); i += chunk) {
    const size_t n = std::min(chunk, raw.size() - i);
    put_le(o, n, 4);
    o += raw.substr(i, n);
  }
  put_le(o, 0, 4);
  return o;
}
// An all-ones total length is the whole NULL value; no chunk or terminator follows it.
std::string v_null_plp() { return std::string(8, '\xFF'); }
std::string v_text(const std::string& b) {
  // The first byte is the length of the text pointer that follows. Pointer and timestamp are
  // filler; the data comes after its own four-byte length.
  std::string o(1, '\x10');
  o += std::string(16, 'p');
  o += std::string(8, 't');
  put_le(o, b.size(), 4);
  return o + b;
}

// Starts a result set. The rows carry no types of their own, so the cells that follow must match
// these columns in number, order and encoding.
Tokens& Tokens::columns(const std::vector<Col>& cols) {
  bytes += '\x81';
  put_le(bytes, cols.size(), 2);
  for (const Col& c : cols) {
    put_le(bytes, 0, 4);
    put_le(bytes, 0x0009, 2);  // nullable, updatable unknown
    bytes += c.type_info;
    // TEXT, NTEXT and IMAGE columns carry a table name between type and column name, here of one
    // part. Without it a client would read the column name at the wrong place.
    if (!c.type_info.empty() &&
        (c.type_info[0] == '\x23' || c.type_info[0] == '\x63' || c.type_info[0] == '\x22')) {
      bytes += '\x01';
      bytes += us_varchar("t");
    }
    bytes += b_varchar(c.name);
  }
  return *this;
}
// Cells are joined with no count or separator, so one cell in the wrong encoding shifts everything
// after it.
Tokens& Tokens::row(const std::vector<std::string>& values) {
  bytes += '\xD1';
  for (const auto& v : values) bytes += v;
  return *this;
}
Tokens& Tokens::nbc_row(const std::vector<std::optional<std::string>>& values) {
  bytes += '\xD2';
  // One bit per column, lowest bit first, set for NULL, whose cell is then left out. With ten
  // columns the bitmap has two bytes, and a NULL in the last sets bit 1 of the second byte.
  std::string bitmap((values.size() + 7) / 8, '\0');
  for (size_t i = 0; i < values.size(); ++i)
    if (!values[i]) bitmap[i / 8] = static_cast<char>(bitmap[i / 8] | (1 << (i % 8)));
  bytes += bitmap;
  for (const auto& v : values)
    if (v) bytes += *v;
  return *this;
}
Tokens& Tokens::done(uint64_t count, bool counted, uint8_t token, uint16_t more) {
  // Clients use `count` only when bit 0x10 is set, hence the separate `counted`. `more` is merged
  // into the status; 0x01 there announces further results.
  bytes += done_bytes(static_cast<uint16_t>((counted ? 0x10 : 0) | more), count, token);
  return *this;
}
Tokens& Tokens::error(int32_t number, const std::string& text, uint8_t severity) {
  bytes += message_token(0xAA, number, text, severity);
  return *this;
}
Tokens& Tokens::info(int32_t number, const std::string& text) {
  bytes += message_token(0xAB, number, text, 0);
  return *this;
}
Tokens& Tokens::return_status(int32_t v) {
  bytes += '\x79';
  put_le(bytes, static_cast<uint32_t>(v), 4);
  return *this;
}

// Binds to loopback with port 0, so the kernel picks a free port and servers can run side by side.
// getsockname reads the port back before the thread starts, so port() needs no lock.
TdsServer::TdsServer(Options o) : opt_(std::move(o)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t len = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The order matters: the accept thread is joined first because it alone appends to `workers_`, and
// only then can the vector be walked. Workers do not look at `stop_`; one with an idle client ends
// when its read has waited ten seconds.
TdsServer::~TdsServer() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
}

void TdsServer::script(const std::string& sql,
                       const std::vector<std::optional<std::string>>& params,
                       const std::string& tokens) {
  std::lock_guard<std::mutex> l(mu_);
  // A later script for the same text and values replaces the earlier one. A NULL parameter and an
  // empty one are different keys.
  param_script_[{sql, params}] = tokens;
}

void TdsServer::script(const std::string& sql, const std::string& tokens) {
  std::lock_guard<std::mutex> l(mu_);
  script_[sql] = tokens;
}
void TdsServer::stall(const std::string& sql, const std::string& tokens, int seconds) {
  std::lock_guard<std::mutex> l(mu_);
  // Kept apart from the scripts: handle() consults it after an answer has been chosen, and a stall
  // then overrides that answer.
  stalls_[sql] = {tokens, seconds};
}

// Returns a copy taken under the lock, so the caller can walk it while connections go on adding
// requests.
std::vector<ReceivedRequest> TdsServer::requests() {
  std::lock_guard<std::mutex> l(mu_);
  return requests_;
}
std::vector<ReceivedLogin> TdsServer::logins() {
  std::lock_guard<std::mutex> l(mu_);
  return logins_;
}
std::vector<uint8_t> TdsServer::client_encryption_bytes() {
  std::lock_guard<std::mutex> l(mu_);
  return enc_bytes_;
}

void TdsServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms limit lets the loop notice `stop_` even when no client connects.
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int number = ++connections_;
    workers_.emplace_back([this, fd, number] {
      try {
        handle(fd, number);
      } catch (const std::exception&) {
        // the client went away mid-answer
      }
      ::close(fd);
    });
  }
}

// Takes one connection through its fixed phases: PRELOGIN, TLS if agreed, login, then a loop of
// requests. Returning at any point ends the connection, since the worker closes the socket
// afterwards.
void TdsServer::handle(int fd, int number) {
  Wire w(fd);
  uint8_t type;
  std::string msg;
  if (!w.message(type, msg) || type != 0x12) return;
  // 0x02 means encryption is not supported; it stands when the client sends no encryption option.
  uint8_t client_enc = 0x02;
  // The option table has five-byte entries (token, big-endian offset, length) and ends with 0xFF.
  // Offsets count from the start of the payload; token 0x01 is encryption.
  for (size_t i = 0; i + 5 <= msg.size() && static_cast<uint8_t>(msg[i]) != 0xFF; i += 5) {
    const size_t off = (static_cast<uint8_t>(msg[i + 1]) << 8) | static_cast<uint8_t>(msg[i + 2]);
    if (msg[i] == 0x01 && off < msg.size()) client_enc = static_cast<uint8_t>(msg[off]);
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    enc_bytes_.push_back(client_enc);
  }
  const bool can_tls = !opt_.cert_file.empty();
  uint8_t answer =
      opt_.encryption.value_or((client_enc == 0x01 || client_enc == 0x03) && can_tls ? 0x01 : 0x02);
  std::string pre;
  const uint8_t toks[3] = {0x00, 0x01, 0x04};
  const uint16_t lens[3] = {6, 1, 1};
  // The data begins after three five-byte entries and the terminator, at 16. That puts the version
  // at 16, the encryption byte at 22 and the last option at 23.
  uint16_t off = 3 * 5 + 1;
  for (int i = 0; i < 3; ++i) {
    pre += static_cast<char>(toks[i]);
    pre += static_cast<char>(off >> 8);
    pre += static_cast<char>(off & 0xFF);
    pre += static_cast<char>(lens[i] >> 8);
    pre += static_cast<char>(lens[i] & 0xFF);
    off = static_cast<uint16_t>(off + lens[i]);
  }
  pre += '\xFF';
  pre += std::string("\x10\x00\x07\xD0\x00\x00", 6);
  pre += static_cast<char>(answer);
  pre += '\0';
  // Server answers, the one to PRELOGIN included, use the packet type 0x04.
  w.send(0x04, pre);
  const bool client_wants = client_enc == 0x01 || client_enc == 0x03;
  const bool server_on = answer == 0x01 || answer == 0x03;
  // One side refused encryption: a real server drops the connection here.
  if (client_wants != server_on) return;
  if (server_on) {
    if (!can_tls || !w.tls_accept(opt_.cert_file, opt_.key_file, opt_.tls12_only)) return;
  }

  // 94 bytes is the fixed part of the login record, so the fixed offsets read below all lie inside
  // the message.
  if (!w.message(type, msg) || type != 0x10 || msg.size() < 94) return;
  // Reads an (offset, length) pair at `at`. The offset is in bytes but the length in UTF-16 units,
  // hence the doubling. A field that would run past the message comes back empty.
  auto field = [&](size_t at) {
    const size_t o = static_cast<uint8_t>(msg[at]) | (static_cast<uint8_t>(msg[at + 1]) << 8);
    const size_t n =
        (static_cast<uint8_t>(msg[at + 2]) | (static_cast<uint8_t>(msg[at + 3]) << 8)) * 2;
    if (o + n > msg.size()) return std::string();
    return msg.substr(o, n);
  };
  ReceivedLogin login;
  login.tds_version = static_cast<uint8_t>(msg[4]) | (static_cast<uint8_t>(msg[5]) << 8) |
                      (static_cast<uint8_t>(msg[6]) << 16) |
                      (static_cast<uint32_t>(static_cast<uint8_t>(msg[7])) << 24);
  login.user = from_utf16(field(40));
  std::string pw = field(44);
  // Undoes the masking of the login password: XOR with 0xA5, then swap the two halves of the byte.
  // For 's' the client sends 0x92; XOR gives 0x37, the swap 0x73. It has to work on the raw bytes,
  // before the UTF-16 is decoded.
  for (char& ch : pw) {
    uint8_t b = static_cast<uint8_t>(ch) ^ 0xA5;
    ch = static_cast<char>(((b << 4) & 0xF0) | (b >> 4));
  }
  login.password = from_utf16(pw);
  login.app_name = from_utf16(field(48));
  login.server_name = from_utf16(field(52));
  login.database = from_utf16(field(68));
  {
    // Recorded before the checks, so logins() also shows the attempts that are refused below.
    std::lock_guard<std::mutex> l(mu_);
    logins_.push_back(login);
  }
  if (login.user != opt_.user || login.password != opt_.password) {
    w.send(0x04, message_token(0xAA, 18456, "Login failed for user '" + login.user + "'.", 14) +
                     done_bytes(0x02, 0));
    return;
  }
  if (!opt_.denied_database.empty() && login.database == opt_.denied_database) {
    w.send(0x04, message_token(0xAA, 4060,
                               "Cannot open database \"" + login.database +
                                   "\" requested by the login. The login failed.",
                               11) +
                     done_bytes(0x02, 0));
    return;
  }
  // The body of the login acknowledgement: interface, TDS version, program name, server version.
  // The byte strings contain zeros, so their lengths are given explicitly.
  std::string ack_body;
  ack_body += '\x01';
  ack_body += std::string("\x74\x00\x00\x04", 4);
  ack_body += b_varchar("Microsoft SQL Server");
  ack_body += std::string("\x10\x00\x07\xD0", 4);
  std::string ok = env_change(1, login.database.empty() ? "master" : login.database, "master");
  // Matches the default packet size of Wire::send().
  ok += env_change(4, "4096", "4096");
  ok += "\xAD";
  put_le(ok, ack_body.size(), 2);
  ok += ack_body;
  ok += done_bytes(0, 0);
  w.send(0x04, ok);

  // Both variables belong to this connection alone. 0 means no open transaction; descriptors are
  // incremented before use, so the first ends in 0001.
  uint64_t open_transaction = 0;
  uint64_t next_transaction = 0x1122334455660000ull;
  for (;;) {
    if (!w.message(type, msg)) return;
    if (type == 0x06) {
      // Nothing runs: the attention is acknowledged at once.
      ++attentions_;
      w.send(0x04, done_bytes(0x20, 0));
      continue;
    }
    ReceivedRequest req;
    req.raw = msg;
    req.connection = number;
    // ALL_HEADERS: total length, then (length, type, data) per header.
    const auto le = [&](size_t at, int n) {
      uint64_t v = 0;
      for (int i = 0; i < n && at + i < msg.size(); ++i)
        v |= static_cast<uint64_t>(static_cast<uint8_t>(msg[at + i])) << (8 * i);
      return v;
    };
    const uint64_t header_total = le(0, 4);
    if (header_total <= msg.size() && header_total < 64)
      for (size_t h = 4; h + 6 <= header_total;) {
        const uint64_t len = le(h, 4);
        // A length below the six bytes of a header's own prefix would, if zero, keep the loop in
        // place forever.
        if (len < 6) break;
        // Type 2 is the transaction descriptor header. In the usual block of 22 bytes the header
        // starts at 4 with length 18, and the descriptor fills the eight bytes from offset 10.
        if (le(h + 4, 2) == 2 && len >= 14) req.transaction = le(h + 6, 8);
        h += len;
      }
    const uint32_t headers =
        msg.size() >= 4 ? (static_cast<uint8_t>(msg[0]) | (static_cast<uint8_t>(msg[1]) << 8) |
                           (static_cast<uint8_t>(msg[2]) << 16) |
                           (static_cast<uint32_t>(static_cast<uint8_t>(msg[3])) << 24))
                        : 0;
    // FreeTDS may send a batch without the header block.
    const size_t at = headers >= 4 && headers <= msg.size() && headers < 64 ? headers : 0;
    if (type == 0x01) {
      req.sql = from_utf16(std::string_view(msg).substr(at));
    } else if (type == 0x03) {
      req.rpc = true;
      size_t p = at + 6;  // proc id switch, id, flags
      std::vector<std::optional<std::string>> values;
      while (p < msg.size()) {
        // Each parameter is a name with a one-byte unit count, a status byte, a type and a value.
        const size_t nlen = static_cast<uint8_t>(msg[p]) * 2;
        const std::string name = from_utf16(std::string_view(msg).substr(p + 1, nlen));
        p += 1 + nlen + 1;
        const uint8_t t = static_cast<uint8_t>(msg[p]);
        // Only nvarchar parameters are read. Another type ends the parsing, and the request keeps
        // what was gathered up to there.
        if (t != 0xE7) break;
        const uint16_t max =
            static_cast<uint8_t>(msg[p + 1]) | (static_cast<uint8_t>(msg[p + 2]) << 8);
        // Skips the type token with its two-byte size, then the five-byte collation.
        p += 3 + 5;
        std::optional<std::string> v;
        // nvarchar(max) arrives in the layout that v_plp() writes. An all-ones total is NULL; any
        // other total is not used, since the zero-length chunk marks the end.
        if (max == 0xFFFF) {
          uint64_t total = 0;
          for (int i = 0; i < 8; ++i)
            total |= static_cast<uint64_t>(static_cast<uint8_t>(msg[p + i])) << (8 * i);
          p += 8;
          if (total != ~0ull) {
            std::string raw;
            for (;;) {
              uint32_t c = 0;
              for (int i = 0; i < 4; ++i)
                c |= static_cast<uint32_t>(static_cast<uint8_t>(msg[p + i])) << (8 * i);
              p += 4;
              if (!c) break;
              raw += msg.substr(p, c);
              p += c;
            }
            v = from_utf16(raw);
          }
        } else {
          // This length is in bytes, and 0xFFFF marks NULL, leaving `v` unset.
          const uint16_t n = static_cast<uint8_t>(msg[p]) | (static_cast<uint8_t>(msg[p + 1]) << 8);
          p += 2;
          if (n != 0xFFFF) {
            v = from_utf16(std::string_view(msg).substr(p, n));
            p += n;
          }
        }
        // sp_executesql takes the statement and its declarations as parameters too. They go to
        // fields of their own, so `params` holds just the statement's values, as the parameter
        // script's key expects.
        if (name == "@stmt") {
          req.sql = v.value_or("");
        } else if (name != "@params") {
          req.param_names.push_back(name);
          req.param_types.push_back(max == 0xFFFF ? "nvarchar(max)" : "nvarchar(4000)");
          req.params.push_back(v);
        } else {
          req.declarations = v.value_or("");
        }
      }
    } else {
      return;
    }
    std::string tokens;
    {
      // The request is recorded before its answer is sent, so a test that has the answer also
      // finds the request. The lock is held while `pit` and `it` are in use, because a test may be
      // adding scripts meanwhile.
      std::lock_guard<std::mutex> l(mu_);
      requests_.push_back(req);
      auto pit = param_script_.find({req.sql, req.params});
      auto it = script_.find(req.sql);
      auto descriptor = [](uint64_t d) {
        std::string b;
        put_le(b, d, 8);
        return b;
      };
      // Like env_change(), but with raw bytes behind byte counts. A begin has kind 8, an
      // eight-byte new value and an empty old one: a body of 1 + 1 + 8 + 1 = 11 bytes.
      auto tran_change = [](uint8_t kind, const std::string& now, const std::string& before) {
        std::string body(1, static_cast<char>(kind));
        body += static_cast<char>(now.size());
        body += now;
        body += static_cast<char>(before.size());
        body += before;
        std::string o(1, '\xE3');
        put_le(o, body.size(), 2);
        return o + body;
      };
      // Checked before everything else, so even a COMMIT without the right descriptor is refused,
      // and the transaction stays open.
      if (opt_.transactions && open_transaction != 0 && req.transaction != open_transaction) {
        tokens = message_token(0xAA, 3989,
                               "New request is not allowed to start because it should come "
                               "with valid transaction descriptor.",
                               16) +
                 done_bytes(0x02, 0);
      } else if (opt_.transactions && !req.rpc && req.sql == "BEGIN TRANSACTION") {
        open_transaction = ++next_transaction;
        tokens = tran_change(8, descriptor(open_transaction), "") + done_bytes(0, 0);
      } else if (opt_.transactions && !req.rpc &&
                 (req.sql == "COMMIT TRANSACTION" || req.sql == "ROLLBACK TRANSACTION")) {
        if (open_transaction == 0) {
          tokens = message_token(
                       0xAA, req.sql[0] == 'C' ? 3902 : 3903,
                       "The " + req.sql + " request has no corresponding BEGIN TRANSACTION.", 16) +
                   done_bytes(0x02, 0);
        } else {
          // The end of a transaction (9 commit, 10 rollback) reports its descriptor as the old
          // value and nothing as the new one.
          tokens = tran_change(req.sql[0] == 'C' ? 9 : 10, "", descriptor(open_transaction)) +
                   done_bytes(0, 0);
          open_transaction = 0;
        }
      } else if (pit != param_script_.end()) {
        tokens = pit->second;
      } else if (it != script_.end()) {
        tokens = it->second;
      } else if (opt_.fallback_ok) {
        tokens = done_bytes(0, 0);
      } else {
        // The error carries the statement, so a failing test shows exactly which text was not
        // scripted.
        tokens =
            message_token(0xAA, 2812, "Unscripted statement: " + req.sql, 16) + done_bytes(0x02, 0);
      }
    }
    // The entry is copied out so that the wait below runs without the mutex; other connections and
    // the test's own calls go on meanwhile.
    std::optional<std::pair<std::string, int>> stall;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (auto st = stalls_.find(req.sql); st != stalls_.end()) stall = st->second;
    }
    if (stall) {
      // A closed connection also counts as readable; message() then fails and the worker ends.
      // After an attention only its acknowledgement is sent and the chosen tokens are dropped.
      if (w.readable(stall->second * 1000)) {
        if (!w.message(type, msg)) return;
        if (type != 0x06) return;  // a client must not send a request before the answer
        ++attentions_;
        w.send(0x04, done_bytes(0x20, 0));
        continue;
      }
      tokens = stall->first;
    }
    // A procedure call ends with DONEPROC, added here for every answer to one. Scripts for such
    // calls therefore end their statements with DONEINPROC (0xFF) and leave this token out.
    if (req.rpc) tokens += done_bytes(0, 0, 0xFE);
    w.send(0x04, tokens);
  }
}

// The static local makes concurrent first calls wait for a single run. If that run throws, nothing
// is kept and the next call tries again.
const TestCerts& TestCerts::get() {
  static const TestCerts certs = [] {
    TestCerts c;
    char tmpl[] = "/tmp/quorsql-tds-XXXXXX";
    // mkdtemp replaces the X's inside `tmpl` itself, which is why that is a writable array and not
    // a pointer to a literal.
    c.dir = ::mkdtemp(tmpl);
    const std::string d = c.dir;
    // The steps are chained with &&, so the first failure gives a nonzero status and the exception
    // below. The CA must exist before it can sign server.csr, and ext.cnf adds the subject names
    // that clients compare with the host they connect to.
    const std::string script =
        "cd '" + d +
        "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=TDS Test CA' "
        "-keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE 2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout server.key "
        "-out server.csr 2>/dev/null && "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 "
        "-extfile ext.cnf -out server.pem 2>/dev/null && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=127.0.0.1' "
        "-keyout self.key -out self.pem 2>/dev/null";
    if (std::system(script.c_str()) != 0)
      throw std::runtime_error("openssl could not make the test certificates");
    c.ca = d + "/ca.pem";
    c.cert = d + "/server.pem";
    c.key = d + "/server.key";
    c.self_cert = d + "/self.pem";
    c.self_key = d + "/self.key";
    return c;
  }();
  return certs;
}

}  // namespace quorsql::testing
