// The TDS token stream of a server answer: column metadata, rows, DONE
// tokens, errors, infos, environment changes, login acknowledgement, return
// status and values. The parser is a pure function of the bytes it is given
// (one whole answer message) and throws Error on a malformed stream; it never
// reads past the end of its input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "engines/mssql/tds_values.hpp"

namespace quorsql::engines::mssql {

struct ServerMessage {
  int32_t number = 0;
  uint8_t state = 0;
  uint8_t severity = 0;
  std::string text;
  std::string server;
  std::string procedure;
  int32_t line = 0;
};

// "Login failed for user 'sa'. (error 18456)": the text the user sees.
std::string server_message_text(const ServerMessage& m);
// The Error of that text: ErrorKind::mssql with the message's number.
Error server_error(const ServerMessage& m);

inline constexpr uint16_t kDoneMore = 0x01;
inline constexpr uint16_t kDoneError = 0x02;
inline constexpr uint16_t kDoneCount = 0x10;
inline constexpr uint16_t kDoneAttention = 0x20;

struct Done {
  uint8_t token = 0xFD;
  uint16_t status = 0;
  uint16_t command = 0;
  uint64_t row_count = 0;
};

struct EnvChange {
  uint8_t type = 0;
  std::string new_value;  // as UTF-8 for the text kinds; raw bytes otherwise
};

struct LoginAck {
  uint8_t interface = 0;
  uint32_t tds_version = 0;
  std::string program;
};

// Receives the tokens in stream order.
class TokenSink {
 public:
  virtual ~TokenSink() = default;
  virtual void on_columns(std::shared_ptr<const Columns> columns) = 0;
  virtual void on_row(std::vector<Cell>&& cells) = 0;
  virtual void on_done(const Done&) {}
  virtual void on_error(const ServerMessage&) {}
  virtual void on_info(const ServerMessage&) {}
  virtual void on_env_change(const EnvChange&) {}
  virtual void on_login_ack(const LoginAck&) {}
  virtual void on_return_status(int32_t) {}
  virtual void on_return_value(const std::string& /*name*/, const Cell&) {}
};

// Parses one whole answer. REQUIRES: `data` holds every packet payload of
// the message joined in order.
void parse_tokens(std::string_view data, TokenSink& sink);

}  // namespace quorsql::engines::mssql
