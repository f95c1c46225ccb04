// A scripted SQL Server for the tests: speaks TDS 7.4 on 127.0.0.1 (with
// TLS inside PRELOGIN when a certificate is given), checks the login, and
// answers each SQL batch or sp_executesql call with the token stream the
// test scripted for its exact text. It records every request byte-exactly.
//
// Serves each connection on a thread of its own; the script and the
// records are guarded by a mutex, so tests may read them while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorsql::testing {

// Builds token streams. Every helper appends to `bytes`.
class Tokens {
 public:
  struct Col {
    std::string name;
    std::string type_info;  // the TYPE_INFO bytes, from the type helpers below
  };
  Tokens& columns(const std::vector<Col>& cols);
  // `values` are encoded cells, from the value helpers below.
  Tokens& row(const std::vector<std::string>& values);
  // NBCROW: `nulls[i]` true leaves the cell out.
  Tokens& nbc_row(const std::vector<std::optional<std::string>>& values);
  Tokens& done(uint64_t count = 0, bool counted = false, uint8_t token = 0xFD, uint16_t more = 0);
  Tokens& error(int32_t number, const std::string& text, uint8_t severity = 16);
  Tokens& info(int32_t number, const std::string& text);
  Tokens& return_status(int32_t v);
  Tokens& raw(const std::string& b) {
    bytes += b;
    return *this;
  }
  std::string bytes;
};

// TYPE_INFO of common columns.
std::string ti_fixed(uint8_t token);                 // INT4 0x38, BIT 0x32, ...
std::string ti_bytelen(uint8_t token, uint8_t len);  // INTN, BITN, FLTN, MONEYN, GUID, DATETIMN
std::string ti_decimal(uint8_t precision, uint8_t scale);
std::string ti_scaled(uint8_t token, uint8_t scale);  // TIMEN, DATETIME2N, DATETIMEOFFSETN
std::string ti_date();
std::string ti_nvarchar(uint16_t max_bytes);  // 0xFFFF: nvarchar(max)
std::string ti_varchar(uint16_t max_bytes, const std::string& collation5);
std::string ti_varbinary(uint16_t max_bytes);  // 0xFFFF: varbinary(max)
std::string ti_xml();
std::string ti_text(const std::string& collation5);  // legacy text
extern const std::string kLatin1Collation;           // SQL_Latin1_General_CP1_CI_AS

// Encoded values.
std::string v_le(uint64_t v, size_t n);         // fixed-width value
std::string v_bytelen(const std::string& raw);  // u8 length + bytes; "" gives NULL
std::string v_null_bytelen();
std::string v_nvarchar(const std::string& utf8);  // u16 length + UTF-16LE
std::string v_varchar(const std::string& bytes);
std::string v_null_short();  // 0xFFFF
std::string v_plp(const std::string& raw, size_t chunk = 1000);
std::string v_null_plp();
std::string v_text(const std::string& bytes);  // textptr + timestamp + data
std::string utf16(const std::string& utf8);

struct ReceivedLogin {
  std::string user, password, database, app_name, server_name;
  uint32_t tds_version = 0;
};

struct ReceivedRequest {
  bool rpc = false;
  std::string sql;                       // batch text or @stmt
  std::string raw;                       // the request's payload bytes
  std::string declarations;              // RPC: the @params text
  std::vector<std::string> param_names;  // RPC only, after @stmt
  std::vector<std::string> param_types;  // "nvarchar(4000)", "nvarchar(max)"
  std::vector<std::optional<std::string>> params;
  int connection = 0;        // 1 for the first connection the server accepted, ...
  uint64_t transaction = 0;  // the descriptor in the request's header block
};

// Made once per test process with the openssl tool: a CA, a server
// certificate it signed for 127.0.0.1 and localhost, and a self-signed one.
struct TestCerts {
  std::string dir, ca, cert, key, self_cert, self_key;
  static const TestCerts& get();
};

class TdsServer {
 public:
  struct Options {
    // What PRELOGIN answers: the client's wish is met unless set.
    std::optional<uint8_t> encryption;
    std::string cert_file, key_file;  // empty: TLS not offered
    std::string user = "sa";
    std::string password = "Secret'1 x";
    std::string denied_database;  // a database the login may not open
    bool fallback_ok = false;
    bool tls12_only = false;  // as SQL Server itself does in TDS 7.4
    // Answers "BEGIN TRANSACTION", "COMMIT TRANSACTION" and "ROLLBACK
    // TRANSACTION" itself, and, as SQL Server does, refuses with error 3989
    // a request inside the transaction that lacks its descriptor.
    bool transactions = false;
  };
  explicit TdsServer(Options o);
  ~TdsServer();
  TdsServer(const TdsServer&) = delete;
  TdsServer& operator=(const TdsServer&) = delete;

  uint16_t port() const { return port_; }
  void script(const std::string& sql, const std::string& tokens);
  // Answers `sql` this way only when it comes with exactly these parameter
  // values; tried before the script of the text alone.
  void script(const std::string& sql, const std::vector<std::optional<std::string>>& params,
              const std::string& tokens);
  // Answers `sql` like a statement that runs on until the client sends an
  // attention (then only the DONE that acknowledges it, as SQL Server does)
  // or for `seconds` (then with `tokens`).
  void stall(const std::string& sql, const std::string& tokens, int seconds = 8);
  // Attentions received, on any connection.
  int attentions() const { return attentions_; }
  std::vector<ReceivedRequest> requests();
  std::vector<ReceivedLogin> logins();
  std::vector<uint8_t> client_encryption_bytes();
  int connections() const { return connections_; }

 private:
  void serve();
  void handle(int fd, int number);

  Options opt_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> attentions_{0};
  std::map<std::string, std::pair<std::string, int>> stalls_;
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::map<std::string, std::string> script_;
  std::map<std::pair<std::string, std::vector<std::optional<std::string>>>, std::string>
      param_script_;
  std::vector<ReceivedRequest> requests_;
  std::vector<ReceivedLogin> logins_;
  std::vector<uint8_t> enc_bytes_;
};

}  // namespace quorsql::testing
