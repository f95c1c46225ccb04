// One TDS 7.4 conversation with a SQL Server over TCP: packets, PRELOGIN
// with the encryption byte, TLS carried inside PRELOGIN packets until the
// handshake ends and then wrapping every packet, LOGIN7, SQL batches and the
// sp_executesql call. The socket and the TLS session are owned here and
// closed by the destructor.
//
// Not thread-safe: one caller at a time (MssqlClient gives exclusive use).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/mssql/tds_tokens.hpp"

namespace quorsql::engines::mssql {

// PRELOGIN ENCRYPTION values.
inline constexpr uint8_t kEncryptOff = 0x00;
inline constexpr uint8_t kEncryptOn = 0x01;
inline constexpr uint8_t kEncryptNotSup = 0x02;
inline constexpr uint8_t kEncryptReq = 0x03;

inline constexpr std::string_view kStatementStopped = "Query cancelled by user";

struct TdsLoginSettings {
  std::string host;  // also the name the certificate must carry
  std::string user;
  std::string password;
  std::string database;  // empty: the login's default database
  uint8_t encryption = kEncryptOn;
  bool validate_certificate = true;
  // Each wait for the server while logging in; 0 waits without limit.
  int login_timeout_ms = 30000;
};

// Lets another thread ask the request in flight on one connection to stop.
// raise() only marks it; the thread reading the answer sends the attention
// itself, so the connection (and its TLS session) is never written from two
// threads. Safe from any thread, also after the connection has closed.
class AttentionSignal {
 public:
  AttentionSignal();
  ~AttentionSignal();
  AttentionSignal(const AttentionSignal&) = delete;
  AttentionSignal& operator=(const AttentionSignal&) = delete;
  void raise() noexcept;
  // Readable while raised; for the reader's poll.
  int fd() const { return fd_; }
  // Answers whether it was raised, and lowers it.
  bool take() noexcept;

 private:
  int fd_ = -1;
};

class TdsConnection {
 public:
  // Connects with the given limit (0: the system's own time-outs) and
  // switches TCP no-delay on. Throws Error with "MSSQL connect: {}" for a
  // failed connection, the bare description when no-delay cannot be set.
  static std::unique_ptr<TdsConnection> open_tcp(const std::string& host, uint16_t port,
                                                 int connect_timeout_ms);
  ~TdsConnection();
  TdsConnection(const TdsConnection&) = delete;
  TdsConnection& operator=(const TdsConnection&) = delete;

  // PRELOGIN, TLS as negotiated, LOGIN7. Throws Error with the description
  // only (the caller adds its prefix).
  void login(const TdsLoginSettings& s);

  // Sends one request; the answer must then be read with read_answer.
  void send_batch(std::string_view sql);
  // sp_executesql with @P1... as nvarchar values (NULL when absent).
  void send_execute_sql(std::string_view stmt,
                        const std::vector<std::optional<std::string>>& params);
  // Reads the whole answer to the last request and feeds its tokens to the
  // sink. Leaves nothing unread unless the connection failed. When the
  // request was stopped through attention_signal(), reads on to the
  // server's acknowledgement and then throws Error(kStatementStopped).
  void read_answer(TokenSink& sink);

  // Raising it while an answer is awaited stops that request.
  std::shared_ptr<AttentionSignal> attention_signal() const { return attention_; }

  bool encrypted() const { return tls_ != nullptr; }
  const std::string& server_program() const { return program_; }

  // Waits for one answer packet at most this long (0: no limit).
  void set_read_timeout_ms(int ms) { read_timeout_ms_ = ms; }

  // The declaration list sp_executesql receives ("@P1 nvarchar(4000),...").
  static std::string parameter_declarations(const std::vector<std::optional<std::string>>& params);

 private:
  explicit TdsConnection(int fd);
  struct Tls;

  void send_message(uint8_t type, std::string_view payload);
  std::string read_message(uint8_t* type = nullptr);
  void write_wire(std::string_view bytes);
  void read_wire(char* out, size_t n);
  void raw_write(std::string_view bytes);
  size_t raw_read_some(char* out, size_t n);
  void drain_pending();
  void send_attention();
  void start_tls(const TdsLoginSettings& s);

  int fd_ = -1;
  std::unique_ptr<Tls> tls_;
  bool tls_wraps_packets_ = false;
  uint32_t packet_size_ = 4096;
  int read_timeout_ms_ = 0;
  bool pending_ = false;
  bool attention_sent_ = false;
  std::shared_ptr<AttentionSignal> attention_ = std::make_shared<AttentionSignal>();
  uint8_t packet_id_ = 1;
  std::string program_;
  uint64_t transaction_ = 0;  // descriptor of the open transaction, 0 for none
};

}  // namespace quorsql::engines::mssql
