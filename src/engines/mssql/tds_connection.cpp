/*
 * Speaks the TDS protocol to SQL Server: connects, agrees on encryption, logs in, sends statements
 * and feeds the answers to a TokenSink. The order is open_tcp, login, then a send followed by
 * read_answer; a send that finds an answer still pending reads and drops it first. Messages are
 * cut into packets, which pass through TLS memory buffers when encryption is on, and the raw read
 * and write functions at the bottom move the bytes. pending_, attention_sent_ and the transaction
 * descriptor keep both ends in step. Another thread stops a statement by raising the
 * AttentionSignal, which the reading thread polls beside the socket.
 */
#include "engines/mssql/tds_connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <fmt/core.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mssql/tds_text.hpp"

namespace quorsql::engines::mssql {

namespace {

// The type is the first byte of every packet header.
constexpr uint8_t kPacketBatch = 0x01;
constexpr uint8_t kPacketRpc = 0x03;
constexpr uint8_t kPacketReply = 0x04;
constexpr uint8_t kPacketAttention = 0x06;
constexpr uint8_t kPacketLogin7 = 0x10;
constexpr uint8_t kPacketPrelogin = 0x12;
constexpr uint32_t kTds74 = 0x74000004;
// Bounds how far read_message lets one answer grow in memory.
constexpr uint32_t kMaxMessage = 1u << 31;

// Writes the low n bytes, lowest first, so 22 in four bytes is 16 00 00 00 in hex. The shift is
// valid for n up to 8.
void put_le(std::string& out, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Packet headers and the PRELOGIN table are big-endian, unlike the other numbers written here.
void put_be16(std::string& out, uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}

// The server refuses a request inside an open transaction unless it
// carries that transaction's descriptor.
std::string all_headers(uint64_t transaction) {
  // The sizes count themselves: 4 + 2 + 8 + 4 makes 18, and 4 more for the total makes 22. A
  // descriptor of 0 stands for no open transaction.
  std::string h;
  put_le(h, 22, 4);  // total length
  put_le(h, 18, 4);  // this header
  put_le(h, 2, 2);   // transaction descriptor
  put_le(h, transaction, 8);
  put_le(h, 1, 4);  // outstanding requests
  return h;
}

// Passes every token on and keeps the connection's transaction descriptor
// current.
class TransactionWatch : public TokenSink {
 public:
  // Keeps references only, so the sink and the descriptor must outlive this object.
  TransactionWatch(TokenSink& inner, uint64_t& descriptor) : inner_(inner), d_(descriptor) {}
  void on_columns(std::shared_ptr<const Columns> c) override { inner_.on_columns(std::move(c)); }
  void on_row(std::vector<Cell>&& cells) override { inner_.on_row(std::move(cells)); }
  void on_done(const Done& d) override {
    // read_answer keeps reading until this flag is set.
    if (d.status & kDoneAttention) attention_acknowledged_ = true;
    inner_.on_done(d);
  }
  bool attention_acknowledged() const { return attention_acknowledged_; }
  void on_error(const ServerMessage& m) override { inner_.on_error(m); }
  void on_info(const ServerMessage& m) override { inner_.on_info(m); }
  void on_env_change(const EnvChange& e) override {
    // 8 begin, 9 commit, 10 rollback, 11 enlist, 12 defect, 17 ended.
    if (e.type == 8 || e.type == 11) {
      uint64_t v = 0;
      // Lowest byte first, the order in which all_headers writes it back; bytes past the eighth
      // are ignored.
      for (size_t i = 0; i < e.new_value.size() && i < 8; ++i)
        v |= static_cast<uint64_t>(static_cast<uint8_t>(e.new_value[i])) << (8 * i);
      d_ = v;
    } else if (e.type == 9 || e.type == 10 || e.type == 12 || e.type == 17) {
      d_ = 0;
    }
    inner_.on_env_change(e);
  }
  void on_login_ack(const LoginAck& a) override { inner_.on_login_ack(a); }
  void on_return_status(int32_t v) override { inner_.on_return_status(v); }
  void on_return_value(const std::string& n, const Cell& c) override {
    inner_.on_return_value(n, c);
  }

 private:
  TokenSink& inner_;
  // Refers to the connection's own field, so the next request carries the new value.
  uint64_t& d_;
  bool attention_acknowledged_ = false;
};

// Latin1_General_CI_AS; the server converts the Unicode values anyway.
constexpr char kCollation[5] = {0x09, 0x04, static_cast<char>(0xD0), 0x00, 0x34};

void put_nvarchar_param(std::string& out, std::string_view name,
                        const std::optional<std::string>& value, bool max) {
  const std::string wname = utf8_to_utf16le(name);
  // The length is one byte and counts UTF-16 units, not bytes: "@stmt" gives 5.
  out += static_cast<char>(wname.size() / 2);
  out += wname;
  out += '\0';  // status: input
  out += static_cast<char>(0xE7);
  // 8000 bytes are the 4000 units of nvarchar(4000). 0xFFFF announces the max form, whose value is
  // sent in chunks.
  put_le(out, max ? 0xFFFF : 8000, 2);
  out.append(kCollation, 5);
  // NULL is a length field of all ones, as wide as the length it replaces: eight bytes for max,
  // two otherwise.
  if (!value) {
    if (max)
      put_le(out, 0xFFFFFFFFFFFFFFFFull, 8);
    else
      put_le(out, 0xFFFF, 2);
    return;
  }
  const std::string w = utf8_to_utf16le(*value);
  if (!max) {
    put_le(out, w.size(), 2);
    out += w;
    return;
  }
  // The max form gives the total byte length, then chunks with their own lengths, then a zero
  // length as the end.
  put_le(out, w.size(), 8);
  // An empty value must not write a chunk: its zero length would already end the value, and the
  // terminator below would be read as the data that follows.
  if (!w.empty()) {
    put_le(out, w.size(), 4);
    out += w;
  }
  put_le(out, 0, 4);  // PLP terminator
}

// Counts UTF-8 bytes, which are never fewer than the UTF-16 units, so a value of up to 4000 bytes
// fits nvarchar(4000). The test errs towards max: 2001 two-byte characters are 4002 bytes but only
// 2001 units.
bool is_long(const std::optional<std::string>& v) { return v && v->size() > 4000; }

std::string openssl_error() {
  unsigned long e = ERR_get_error();
  if (!e) return "TLS failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  // Drops what is left in this thread's error queue, so a later failure does not report an old
  // cause.
  ERR_clear_error();
  return buf;
}

[[noreturn]] void closed() { throw Error("the connection to the server was closed"); }

}  // namespace

// OpenSSL never touches the socket here. It reads and writes two memory buffers, and the
// connection carries the bytes between them and the server.
struct TdsConnection::Tls {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // bytes from the server
  BIO* out = nullptr;  // bytes for the server
  ~Tls() {
    if (ssl) SSL_free(ssl);  // frees both memory BIOs
    if (ctx) SSL_CTX_free(ctx);
  }
};

std::unique_ptr<TdsConnection> TdsConnection::open_tcp(const std::string& host, uint16_t port,
                                                       int connect_timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0)
    throw Error::format("MSSQL connect: {}", gai_strerror(rc));
  // Frees the address list on every way out, the throws included.
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, freeaddrinfo);
  // Addresses are tried in the resolver's order and the first that connects wins; if none does,
  // the last failure is reported.
  std::string last = "no address";
  for (addrinfo* a = res; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    // Owns the descriptor from here on, so each continue or throw below closes it.
    std::unique_ptr<TdsConnection> c(new TdsConnection(fd));
    // Non-blocking only while connecting, so that poll can limit the wait.
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // The limit holds for each address, not for the whole call; zero or less waits without end.
      int pr = ::poll(&p, 1, connect_timeout_ms > 0 ? connect_timeout_ms : -1);
      if (pr == 0) {
        last = "connection timed out";
        continue;
      }
      // Being writable only says that the attempt has ended; SO_ERROR says whether it succeeded.
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      // Lets the shared check below report this error as it does a direct failure of connect.
      errno = err;
    }
    if (rc != 0) {
      last = std::strerror(errno);
      continue;
    }
    // Back to blocking mode, because raw_write treats a send that would block as a failure.
    fcntl(fd, F_SETFL, flags);
    int one = 1;
    // Sends small requests at once instead of holding them until earlier data is acknowledged.
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
      throw Error(std::strerror(errno));
    return c;
  }
  throw Error::format("MSSQL connect: {}", last);
}

// Non-blocking, so take can ask without waiting. If the descriptor could not be created, raise
// does nothing and take returns false.
AttentionSignal::AttentionSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AttentionSignal::~AttentionSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void AttentionSignal::raise() noexcept {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // Only fails when the counter is full, and then it is raised already.
  const ssize_t n = ::write(fd_, &one, sizeof one);
  (void)n;
}

// Reading resets the counter, so several raises before one take count as a single stop.
bool AttentionSignal::take() noexcept {
  uint64_t v = 0;
  return fd_ >= 0 && ::read(fd_, &v, sizeof v) == static_cast<ssize_t>(sizeof v) && v > 0;
}

TdsConnection::TdsConnection(int fd) : fd_(fd) {}

TdsConnection::~TdsConnection() {
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void TdsConnection::raw_write(std::string_view b) {
  if (fd_ < 0) closed();
  while (!b.empty()) {
    // With MSG_NOSIGNAL a connection closed by the peer gives an error here instead of a SIGPIPE
    // that could end the process.
    ssize_t n = ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Read before close, which may change errno.
      const std::string why = std::strerror(errno);
      ::close(fd_);
      // Marks the connection as dead: later calls throw, and the destructor does not close the
      // number again.
      fd_ = -1;
      throw Error::format("cannot send to the server: {}", why);
    }
    b.remove_prefix(static_cast<size_t>(n));
  }
}

// Returns between 1 and n bytes; callers that need an exact amount must loop.
size_t TdsConnection::raw_read_some(char* out, size_t n) {
  if (fd_ < 0) closed();
  for (;;) {
    // While a request is answered, a stop may arrive from another thread.
    const bool watch = pending_ && !attention_sent_ && attention_->fd() >= 0;
    pollfd p[2] = {{fd_, POLLIN, 0}, {attention_->fd(), POLLIN, 0}};
    // The limit applies to each wait, not to the whole answer; 0 means no limit.
    const int pr = ::poll(p, watch ? 2 : 1, read_timeout_ms_ > 0 ? read_timeout_ms_ : -1);
    if (pr < 0 && errno == EINTR) continue;
    if (pr == 0) {
      ::close(fd_);
      // The socket is given up because a late answer could otherwise be taken for the reply to the
      // next request.
      fd_ = -1;
      throw Error("timed out waiting for the server");
    }
    if (watch && (p[1].revents & POLLIN) && attention_->take()) {
      // Sent by the reading thread itself, so its packet cannot mix with a request. The loop then
      // goes on reading, without watching for another stop.
      send_attention();
      continue;
    }
    ssize_t r = ::recv(fd_, out, n, 0);
    if (r < 0 && errno == EINTR) continue;
    // Zero bytes mean that the server has closed its side.
    if (r <= 0) {
      ::close(fd_);
      fd_ = -1;
      closed();
    }
    return static_cast<size_t>(r);
  }
}

void TdsConnection::write_wire(std::string_view b) {
  if (!tls_wraps_packets_) return raw_write(b);
  while (!b.empty()) {
    // Only fills the memory buffer with encrypted records; the loop below has to push them to the
    // socket.
    int n = SSL_write(tls_->ssl, b.data(), static_cast<int>(b.size()));
    if (n <= 0) throw Error::format("TLS write failed: {}", openssl_error());
    b.remove_prefix(static_cast<size_t>(n));
    char buf[16384];
    int got;
    while ((got = BIO_read(tls_->out, buf, sizeof buf)) > 0)
      raw_write({buf, static_cast<size_t>(got)});
  }
}

void TdsConnection::read_wire(char* out, size_t n) {
  while (n > 0) {
    if (!tls_wraps_packets_) {
      size_t got = raw_read_some(out, n);
      out += got;
      n -= got;
      continue;
    }
    // Asked before the socket, since decrypted bytes may already be waiting; polling first could
    // wait for data that has already arrived.
    int r = SSL_read(tls_->ssl, out, static_cast<int>(n));
    if (r > 0) {
      out += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    const int err = SSL_get_error(tls_->ssl, r);
    if (err == SSL_ERROR_ZERO_RETURN) closed();
    // WANT_READ only means that a record is incomplete, so more bytes are fetched and the read is
    // tried again.
    if (err != SSL_ERROR_WANT_READ) throw Error::format("TLS read failed: {}", openssl_error());
    char buf[16384];
    size_t got = raw_read_some(buf, sizeof buf);
    BIO_write(tls_->in, buf, static_cast<int>(got));
  }
}

void TdsConnection::send_message(uint8_t type, std::string_view payload) {
  // The header takes 8 bytes. At a packet size of 4096, a payload of 5000 goes out as 4088 and 912
  // bytes.
  const size_t room = packet_size_ - 8;
  size_t pos = 0;
  std::string packet;
  // The body runs at least once, so an empty payload still sends a packet; an attention is just
  // that.
  do {
    const size_t n = std::min(room, payload.size() - pos);
    const bool last = pos + n == payload.size();
    packet.clear();
    packet += static_cast<char>(type);
    // The low status bit marks the last packet of the message, and read_message stops on it.
    packet += static_cast<char>(last ? 0x01 : 0x00);
    put_be16(packet, static_cast<uint16_t>(n + 8));
    put_be16(packet, 0);
    packet += static_cast<char>(packet_id_++);
    packet += '\0';
    packet.append(payload.substr(pos, n));
    write_wire(packet);
    pos += n;
  } while (pos < payload.size());
}

std::string TdsConnection::read_message(uint8_t* type) {
  std::string msg;
  for (;;) {
    char h[8];
    read_wire(h, 8);
    const size_t len = (static_cast<uint8_t>(h[2]) << 8) | static_cast<uint8_t>(h[3]);
    // A smaller length would wrap around in the subtraction below.
    if (len < 8) throw Error("TDS protocol error: packet shorter than its header");
    if (type) *type = static_cast<uint8_t>(h[0]);
    const size_t at = msg.size();
    // Checked before the buffer grows.
    if (at + len > kMaxMessage) throw Error("TDS protocol error: answer too large");
    msg.resize(at + len - 8);
    read_wire(msg.data() + at, len - 8);
    if (static_cast<uint8_t>(h[1]) & 0x01) return msg;
  }
}

void TdsConnection::start_tls(const TdsLoginSettings& s) {
  tls_ = std::make_unique<Tls>();
  tls_->ctx = SSL_CTX_new(TLS_client_method());
  if (!tls_->ctx) throw Error(openssl_error());
  SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_2_VERSION);
  // With validation on, the chain is checked against the system's trust store and the name or
  // address further down; with it off, the certificate is not checked.
  if (s.validate_certificate) {
    SSL_CTX_set_default_verify_paths(tls_->ctx);
    SSL_CTX_set_verify(tls_->ctx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(tls_->ctx, SSL_VERIFY_NONE, nullptr);
  }
  tls_->ssl = SSL_new(tls_->ctx);
  tls_->in = BIO_new(BIO_s_mem());
  tls_->out = BIO_new(BIO_s_mem());
  // Hands both buffers over to the SSL object, which frees them.
  SSL_set_bio(tls_->ssl, tls_->in, tls_->out);
  SSL_set_connect_state(tls_->ssl);
  in6_addr ip6;
  in_addr ip4;
  // Certificates list addresses apart from host names, and the server name extension allows no
  // literal address.
  const bool is_ip = inet_pton(AF_INET, s.host.c_str(), &ip4) == 1 ||
                     inet_pton(AF_INET6, s.host.c_str(), &ip6) == 1;
  if (s.validate_certificate) {
    X509_VERIFY_PARAM* param = SSL_get0_param(tls_->ssl);
    if (is_ip)
      X509_VERIFY_PARAM_set1_ip_asc(param, s.host.c_str());
    else
      SSL_set1_host(tls_->ssl, s.host.c_str());
  }
  if (!is_ip) SSL_set_tlsext_host_name(tls_->ssl, s.host.c_str());

  // The handshake travels inside PRELOGIN packets.
  for (;;) {
    const int rc = SSL_do_handshake(tls_->ssl);
    std::string flight;
    char buf[16384];
    int got;
    while ((got = BIO_read(tls_->out, buf, sizeof buf)) > 0)
      flight.append(buf, static_cast<size_t>(got));
    // Sent before the result is looked at, because the step that completes the handshake can still
    // produce bytes the server needs.
    if (!flight.empty()) send_message(kPacketPrelogin, flight);
    if (rc == 1) break;
    const int err = SSL_get_error(tls_->ssl, rc);
    if (err != SSL_ERROR_WANT_READ) {
      // Looked at first, so a refused certificate is named instead of a general handshake failure.
      const long vr = SSL_get_verify_result(tls_->ssl);
      if (vr != X509_V_OK)
        throw Error::format("the server certificate was rejected: {}",
                            X509_verify_cert_error_string(vr));
      throw Error::format("TLS handshake failed: {}", openssl_error());
    }
    std::string in = read_message();
    BIO_write(tls_->in, in.data(), static_cast<int>(in.size()));
  }
  // From here the nesting turns round: whole TDS packets travel inside TLS records.
  tls_wraps_packets_ = true;
}

namespace {

class LoginSink : public TokenSink {
 public:
  void on_columns(std::shared_ptr<const Columns>) override {}
  void on_row(std::vector<Cell>&&) override {}
  void on_error(const ServerMessage& m) override {
    // The first error is the one login reports; later ones are dropped.
    if (!error) error = m;
  }
  void on_login_ack(const LoginAck& a) override { ack = a; }
  void on_env_change(const EnvChange& e) override {
    if (e.type == 4) packet_size = e.new_value;
  }
  std::optional<ServerMessage> error;
  std::optional<LoginAck> ack;
  std::string packet_size;
};

std::string login7_packet(const TdsLoginSettings& s) {
  char host_buf[256] = {0};
  // The last byte stays zero, so a cut-off host name is still terminated.
  gethostname(host_buf, sizeof host_buf - 1);
  // The order is fixed by the login record, and unused fields stay as empty strings to hold their
  // place. The password must remain at index 2, where the loop below scrambles it.
  const std::string fields[] = {
      utf8_to_utf16le(host_buf),  utf8_to_utf16le(s.user), utf8_to_utf16le(s.password),
      utf8_to_utf16le("QuorSQL"), utf8_to_utf16le(s.host), std::string(),
      utf8_to_utf16le("QuorSQL"), std::string(),           utf8_to_utf16le(s.database)};
  std::string fixed;
  put_le(fixed, 0, 4);  // length, set below
  put_le(fixed, kTds74, 4);
  put_le(fixed, 4096, 4);
  put_le(fixed, 0x01000000, 4);  // client program version
  put_le(fixed, static_cast<uint32_t>(getpid()), 4);
  put_le(fixed, 0, 4);               // connection id
  fixed += static_cast<char>(0xE0);  // use db, init db fatal, set lang
  fixed += static_cast<char>(0x03);  // init lang fatal, ODBC
  fixed += '\0';
  fixed += '\0';
  put_le(fixed, 0, 4);       // time zone
  put_le(fixed, 0x0409, 4);  // LCID
  std::string data;
  // Size of the fixed part: 36 bytes up to here, 36 for nine offset and length pairs, 6 for the
  // client id, 12 for three empty pairs and 4 at the end. A new fixed field must change it.
  const size_t base = 94;
  for (int i = 0; i < 9; ++i) {
    std::string f = fields[i];
    if (i == 2) {
      // The protocol's password scrambling: nibbles swapped, then XOR 0xA5.
      for (char& ch : f) {
        const auto b = static_cast<uint8_t>(ch);
        // 0x61 becomes 0x16 after the swap and 0xB3 after the XOR.
        ch = static_cast<char>((((b << 4) & 0xF0) | (b >> 4)) ^ 0xA5);
      }
    }
    // Offsets count bytes from the start of the record, lengths count UTF-16 units: after a host
    // name of 4 characters at 94, the user starts at 102.
    put_le(fixed, base + data.size(), 2);
    put_le(fixed, f.size() / 2, 2);
    data += f;
  }
  fixed.append(6, '\0');         // client id
  for (int i = 0; i < 3; ++i) {  // SSPI, attach file, change password
    put_le(fixed, base + data.size(), 2);
    put_le(fixed, 0, 2);
  }
  put_le(fixed, 0, 4);  // long SSPI
  std::string packet = fixed + data;
  const uint32_t len = static_cast<uint32_t>(packet.size());
  // The total is known only now, so it replaces the four zero bytes at the front.
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  return packet;
}

}  // namespace

void TdsConnection::login(const TdsLoginSettings& s) {
  // Limits each wait during the login; it is lifted at the end so that long statements are not cut
  // off.
  read_timeout_ms_ = s.login_timeout_ms;
  // PRELOGIN: version, encryption, instance, thread id, MARS.
  std::string p;
  const uint8_t tokens[5] = {0x00, 0x01, 0x02, 0x03, 0x04};
  const uint16_t lens[5] = {6, 1, 1, 4, 1};
  // The data starts after five entries of 5 bytes and the end mark, at 26; the next offsets are
  // 32, 33, 34 and 38.
  uint16_t off = 5 * 5 + 1;
  for (int i = 0; i < 5; ++i) {
    p += static_cast<char>(tokens[i]);
    put_be16(p, off);
    put_be16(p, lens[i]);
    off = static_cast<uint16_t>(off + lens[i]);
  }
  p += static_cast<char>(0xFF);
  // The length is given because the literal contains zero bytes.
  p += std::string("\x01\x00\x00\x00\x00\x00", 6);
  p += static_cast<char>(s.encryption);
  p += '\0';
  put_le(p, 0, 4);
  p += '\0';
  send_message(kPacketPrelogin, p);
  uint8_t type = 0;
  const std::string answer = read_message(&type);
  if (type != kPacketReply) throw Error("TDS protocol error: unexpected answer to PRELOGIN");
  std::optional<uint8_t> server_enc;
  for (size_t i = 0; i + 5 <= answer.size() && static_cast<uint8_t>(answer[i]) != 0xFF; i += 5) {
    const uint8_t tok = static_cast<uint8_t>(answer[i]);
    const size_t o =
        (static_cast<uint8_t>(answer[i + 1]) << 8) | static_cast<uint8_t>(answer[i + 2]);
    const size_t l =
        (static_cast<uint8_t>(answer[i + 3]) << 8) | static_cast<uint8_t>(answer[i + 4]);
    // Checked before the option's data is read, since both numbers come from the server.
    if (o + l > answer.size()) throw Error("TDS protocol error: PRELOGIN option out of range");
    if (tok == 0x01 && l >= 1) server_enc = static_cast<uint8_t>(answer[o]);
  }
  if (!server_enc) throw Error("TDS protocol error: PRELOGIN answer without encryption option");
  // Either all traffic after PRELOGIN is encrypted or none is. A side that insists on encryption,
  // met by one that refuses it, ends the login here instead of falling back.
  const bool client_wants = s.encryption == kEncryptOn || s.encryption == kEncryptReq;
  const bool server_offers = *server_enc == kEncryptOn || *server_enc == kEncryptReq;
  if (client_wants && !server_offers)
    throw Error("the server does not support encryption, which this connection requires");
  if (!client_wants && *server_enc == kEncryptReq)
    throw Error("the server requires encryption, which this connection turns off");
  // Has to come before the login record, which carries the password.
  if (client_wants) start_tls(s);

  send_message(kPacketLogin7, login7_packet(s));
  LoginSink sink;
  parse_tokens(read_message(), sink);
  // Tested before the missing acknowledgement, as the server's own message tells more.
  if (sink.error) throw server_error(*sink.error);
  if (!sink.ack) throw Error("the server ended the login without accepting it");
  program_ = sink.ack->program;
  if (!sink.packet_size.empty()) {
    // Text that is not a number gives 0, which the range check rejects, so the old size stays.
    const uint32_t n = core::parse_digits<uint32_t>(sink.packet_size).value_or(0);
    if (n >= 512 && n <= 32767) packet_size_ = n;
  }
  read_timeout_ms_ = 0;
}

// Takes one message off the wire, so that the next answer read belongs to the next request.
void TdsConnection::drain_pending() {
  if (!pending_) return;
  read_message();
  pending_ = false;
}

void TdsConnection::send_batch(std::string_view sql) {
  drain_pending();
  send_message(kPacketBatch, all_headers(transaction_) + utf8_to_utf16le(sql));
  // Also switches on the watch for a stop in raw_read_some.
  pending_ = true;
}

std::string TdsConnection::parameter_declarations(
    const std::vector<std::optional<std::string>>& params) {
  std::string d;
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) d += ",";
    // Has to name the type that put_nvarchar_param writes for the same value, so both ask is_long.
    // Two values, the second long, give "@P1 nvarchar(4000),@P2 nvarchar(max)".
    d += fmt::format("@P{} {}", i + 1, is_long(params[i]) ? "nvarchar(max)" : "nvarchar(4000)");
  }
  return d;
}

void TdsConnection::send_execute_sql(std::string_view stmt,
                                     const std::vector<std::optional<std::string>>& params) {
  drain_pending();
  std::string r = all_headers(transaction_);
  // 0xFFFF in place of a name length says that a procedure number follows.
  put_le(r, 0xFFFF, 2);
  put_le(r, 10, 2);  // sp_executesql
  put_le(r, 0, 2);
  put_nvarchar_param(r, "@stmt", std::string(stmt), true);
  // The declarations must come before the values; a statement without parameters sends neither.
  if (!params.empty()) {
    put_nvarchar_param(r, "@params", parameter_declarations(params), true);
    for (size_t i = 0; i < params.size(); ++i)
      put_nvarchar_param(r, "@P" + std::to_string(i + 1), params[i], is_long(params[i]));
  }
  send_message(kPacketRpc, r);
  pending_ = true;
}

void TdsConnection::send_attention() {
  send_message(kPacketAttention, {});
  attention_sent_ = true;
}

void TdsConnection::read_answer(TokenSink& sink) {
  std::string msg = read_message();
  // The whole message is off the wire, so even if the sink throws, the next send has no answer to
  // drain.
  pending_ = false;
  TransactionWatch watch(sink, transaction_);
  parse_tokens(msg, watch);
  // After an attention the server ends with a DONE that acknowledges it,
  // possibly in a message after a complete answer; the connection is in
  // step again only once it has been read.
  while (attention_sent_ && !watch.attention_acknowledged()) parse_tokens(read_message(), watch);
  // Kept because the flag is cleared before the throw, which comes only once the connection can
  // take the next request.
  const bool stopped = attention_sent_;
  attention_sent_ = false;
  attention_->take();  // a stop that came after the answer has nothing left to stop
  if (stopped) throw Error(std::string(kStatementStopped));
}

}  // namespace quorsql::engines::mssql
