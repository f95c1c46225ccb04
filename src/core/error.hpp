// The one error type of the program: it carries the text the user sees.
// Every failure is thrown as quorsql::Error; the command boundary catches it
// and answers its text unchanged.
//
// Beside the text an error says what kind of failure it is and, for a
// database driver's failure, the driver's own code and SQLSTATE, so callers
// decide what happened from those instead of searching the text. An error
// built from a text alone is of kind `general` with neither. Copying an
// error copies a shared text (as std::runtime_error does) and a few bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace quorsql {

enum class ErrorKind : std::uint8_t {
  general,  // the program's own text
  // A database driver or server refused: code() and sqlstate() are the
  // engine's own, each when the engine has one.
  mysql,     // MySQL/MariaDB error number; SQLSTATE
  postgres,  // no number; SQLSTATE (absent for a client-side failure)
  sqlite,    // extended result code; no SQLSTATE
  mssql,     // SQL Server error number; no SQLSTATE
  // The HTTP tunnel's transport (its errors are text only otherwise).
  tunnel_no_answer,      // the request got no answer (see TunnelRequestError)
  tunnel_rejected,       // HTTP 404: wrong URL or key
  tunnel_script_failed,  // HTTP 5xx: the endpoint script died on the server
  tunnel_bad_reply,      // another HTTP status, or a reply that cannot be read
};

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
  explicit Error(const char* text) : std::runtime_error(text) {}
  // An error of `kind` with the driver's `code` (0: none) and `sqlstate`
  // (empty: none; only its first five characters are kept).
  Error(ErrorKind kind, const std::string& text, int code = 0, std::string_view sqlstate = {})
      : std::runtime_error(text), kind_(kind), code_(code) {
    const size_t n = std::min(sqlstate.size(), sizeof sqlstate_ - 1);
    sqlstate.copy(sqlstate_, n);
    sqlstate_[n] = '\0';
  }

  // Error::format("Cannot open {}: {}", path, reason)
  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  const char* text() const noexcept { return what(); }
  ErrorKind kind() const noexcept { return kind_; }
  // The driver's error number or result code; 0 when there is none.
  int code() const noexcept { return code_; }
  // The five-character SQLSTATE; empty when there is none.
  std::string_view sqlstate() const noexcept { return sqlstate_; }

 private:
  ErrorKind kind_ = ErrorKind::general;
  int code_ = 0;
  char sqlstate_[6] = {};
};

// True when `e` is a MySQL-family server error with number `code`.
inline bool is_mysql_error(const Error& e, int code) noexcept {
  return e.kind() == ErrorKind::mysql && e.code() == code;
}

// True when `e` is a PostgreSQL error with SQLSTATE `state`.
inline bool is_postgres_state(const Error& e, std::string_view state) noexcept {
  return e.kind() == ErrorKind::postgres && e.sqlstate() == state;
}

}  // namespace quorsql
