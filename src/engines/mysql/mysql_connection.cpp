#include "engines/mysql/mysql_connection.hpp"

#include "engines/socket_quiet.hpp"

#include <errmsg.h>
#include <fcntl.h>
#include <mysqld_error.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <mutex>
#include <new>
#include <utility>

#include <fmt/core.h>

#include "core/error.hpp"
#include "engines/mysql/mysql_answer.hpp"
#include "engines/mysql/mysql_connection_ended.hpp"
#include "engines/mysql/mysql_tls_store.hpp"

namespace quorsql::engines::mysql {

const char* const kSessionStatement =
    "SET sql_mode=(SELECT CONCAT_WS(',', NULLIF(TRIM(BOTH ',' FROM REPLACE(CONCAT(',', "
    "@@sql_mode, ','), ',NO_BACKSLASH_ESCAPES,', ',')), ''), 'PIPES_AS_CONCAT', "
    "'NO_ENGINE_SUBSTITUTION')),time_zone='+00:00',NAMES utf8mb4 COLLATE utf8mb4_unicode_ci;";

namespace {

[[noreturn]] void fail(MYSQL* h) { throw driver_error(h); }

// Connector/C reports a refused TCP connection as errno 115 (its own
// non-blocking connect still in progress), which tells the user nothing. A
// second, plain attempt to reach host:port says whether it was refused.
bool tcp_refused(const std::string& host, unsigned port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.empty() ? "localhost" : host.c_str(), service.c_str(), &hints, &found) != 0)
    return false;
  bool refused = false;
  for (addrinfo* a = found; a && !refused; a = a->ai_next) {
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int err = 0;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        socklen_t len = sizeof err;
        err = poll(&p, 1, 2000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 ? err
                                                                                              : 0;
      }
    }
    refused = err == ECONNREFUSED;
    close(fd);
  }
  freeaddrinfo(found);
  return refused;
}

void set_option(MYSQL* h, mysql_option opt, const void* value) {
  if (mysql_optionsv(h, opt, value) != 0) fail(h);
}

// Every mode but disabled asks for TLS. Preferred falls back to plain text
// when the server offers no TLS (Connector/C does so itself; the retry
// covers builds that refuse instead).
void apply_tls(MYSQL* h, const ConnectOptions& o, bool tls) {
  if (!tls) return;
  my_bool on = 1;
  my_bool off = 0;
  set_option(h, MYSQL_OPT_SSL_ENFORCE, &on);
  // With a CA file Connector/C checks the chain; the host name only when
  // asked to.
  if (o.ca_cert) set_option(h, MYSQL_OPT_SSL_CA, o.ca_cert->c_str());
  if (o.client_cert) set_option(h, MYSQL_OPT_SSL_CERT, o.client_cert->c_str());
  if (o.client_key) set_option(h, MYSQL_OPT_SSL_KEY, o.client_key->c_str());
  const bool verify_host = o.ssl_mode == SslMode::verify_identity;
  set_option(h, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, verify_host ? &on : &off);
}

MysqlHandle open_handle(const ConnectOptions& o, bool tls) {
  // mysql_init() initialises the library on first use, which is not safe
  // when many threads open their first connections at once.
  static std::once_flag library_ready;
  std::call_once(library_ready, [] { mysql_library_init(0, nullptr, nullptr); });
  MysqlHandle h(mysql_init(nullptr));
  if (!h) throw Error("error returned from database: out of memory");
  unsigned proto = MYSQL_PROTOCOL_TCP;
  set_option(h.get(), MYSQL_OPT_PROTOCOL, &proto);
  set_option(h.get(), MYSQL_OPT_CONNECT_TIMEOUT, &o.connect_timeout);
  set_option(h.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  apply_tls(h.get(), o, tls);
  // A connection is never silently reconnected: a new session would lose
  // the session statement and any state the caller set.
  my_bool no = 0;
  set_option(h.get(), MYSQL_OPT_RECONNECT, &no);
  if (!mysql_real_connect(
          h.get(), o.host.c_str(), o.user.c_str(), o.password ? o.password->c_str() : nullptr,
          o.database ? o.database->c_str() : nullptr, o.port, nullptr, CLIENT_MULTI_RESULTS)) {
    const unsigned code = mysql_errno(h.get());
    if ((code == CR_CONNECTION_ERROR || code == CR_CONN_HOST_ERROR) &&
        tcp_refused(o.host, o.port)) {
      const Error e = driver_error(h.get());
      throw Error(ErrorKind::mysql, std::string(e.text()) + ": Connection refused", e.code(),
                  e.sqlstate());
    }
    fail(h.get());
  }
  return h;
}

bool server_lacks_tls(const Error& e) {
  // 2026 is every TLS failure; only its message tells a server without TLS.
  return is_mysql_error(e, 2026) &&
         std::string_view(e.text()).find("server does not support it") != std::string_view::npos;
}

}  // namespace

std::unique_ptr<Connection> Connection::connect(const ConnectOptions& o) {
  if (o.ssl_mode == SslMode::verify_ca && !o.ca_cert) {
    // Without a CA file the chain cannot be checked; never pretend it was.
    throw Error("SSL mode verify-ca needs a CA certificate file");
  }
  MysqlHandle h;
  try {
    h = open_handle(o, o.ssl_mode != SslMode::disabled);
  } catch (const Error& e) {
    if (o.ssl_mode != SslMode::preferred || !server_lacks_tls(e)) throw;
    h = open_handle(o, false);
  }
  // Connector/C 3.3 refuses a server without TLS only when it also checks
  // the host name; for the other modes that demand TLS we check it here,
  // before any statement runs.
  const bool tls_required = o.ssl_mode == SslMode::required || o.ssl_mode == SslMode::verify_ca;
  if (tls_required && mysql_get_ssl_cipher(h.get()) == nullptr) {
    throw Error(ErrorKind::mysql,
                "error returned from database: 2026 (HY000): TLS/SSL error: SSL is required, but "
                "the server does not support it",
                2026, "HY000");
  }
  // Without a CA file or a host check no certificate is checked, so the
  // system CA bundle Connector/C loaded for this connection is never read.
  if (!o.ca_cert && o.ssl_mode != SslMode::verify_identity) release_ca_store(h.get());
  std::unique_ptr<Connection> c(new Connection(std::move(h)));
  if (!o.session_statement.empty()) c->execute(o.session_statement);
  return c;
}

uint64_t Connection::execute(std::string_view sql) {
  MYSQL* h = handle_.get();
  if (mysql_real_query(h, sql.data(), sql.size()) != 0) fail(h);
  return drain_answer(h);
}

bool Connection::in_transaction() {
  MYSQL* h = handle_.get();
  // The statement that found the connection gone says why; the flag is
  // still the one from before it, which may have committed or not.
  if (ends_connection(mysql_errno(h))) fail(h);
  // Only an answered statement leaves a flag that is its own: an error
  // packet carries none (a DDL that failed may have committed first).
  unsigned int status = 0;
  const bool was_open = mysql_errno(h) == 0 &&
                        mariadb_get_infov(h, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0 &&
                        (status & SERVER_STATUS_IN_TRANS) != 0;
  static constexpr std::string_view kNoOp = "DO 0";
  if (mysql_real_query(h, kNoOp.data(), kNoOp.size()) != 0) {
    const Error e = driver_error(h);
    if (!was_open || !ends_connection(mysql_errno(h))) throw e;
    // Nothing was sent since the transaction last answered, so no COMMIT
    // is in doubt: a server rolls back the transaction of a session that
    // ends.
    throw Error(e.kind(),
                std::string(e.text()) +
                    " (the transaction open on the connection was not committed: the server "
                    "rolled it back as the connection ended)",
                e.code(), e.sqlstate());
  }
  status = 0;
  mariadb_get_infov(h, MARIADB_CONNECTION_SERVER_STATUS, &status);
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

bool Connection::answered_in_transaction() noexcept {
  MYSQL* h = handle_.get();
  unsigned int status = 0;
  return mysql_errno(h) == 0 &&
         mariadb_get_infov(h, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0 &&
         (status & SERVER_STATUS_IN_TRANS) != 0;
}

bool Connection::idle() noexcept {
  MYSQL* h = handle_.get();
  if (mysql_get_socket(h) == MARIADB_INVALID_SOCKET || h->status != MYSQL_STATUS_READY)
    return false;
  const unsigned int last = mysql_errno(h);
  if (last >= CR_MIN_ERROR && last <= CR_MAX_ERROR) return false;
  unsigned int status = 0;
  if (mariadb_get_infov(h, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  if ((status & (SERVER_STATUS_IN_TRANS | SERVER_MORE_RESULTS_EXIST)) != 0) return false;
  if (last == 0) return true;
  try {
    return !in_transaction();
  } catch (const Error&) {
    return false;
  }
}

RowReader Connection::query(std::string_view sql) {
  MYSQL* h = handle_.get();
  if (mysql_real_query(h, sql.data(), sql.size()) != 0) fail(h);
  MysqlResHandle res(mysql_use_result(h));
  if (!res && mysql_field_count(h) != 0) fail(h);
  return RowReader(h, std::move(res));
}

std::optional<std::string> Connection::query_value(std::string_view sql) {
  RowReader reader = query(sql);
  std::optional<std::string> out;
  bool first = true;
  while (auto row = reader.next()) {
    if (first && row->size() > 0) {
      if (auto v = row->value(0)) out = std::string(*v);
    }
    first = false;
  }
  return out;
}

uint64_t Connection::execute_params(std::string_view sql, const TextParams& params,
                                    StatementUse use) {
  MYSQL* h = handle_.get();
  if (use == StatementUse::kept) {
    MYSQL_STMT* stmt = statements_.execute(h, sql, params);
    const auto affected = static_cast<uint64_t>(mysql_stmt_affected_rows(stmt));
    // Drops rows it answered, so the connection is ready for the next statement.
    mysql_stmt_free_result(stmt);
    return affected;
  }
  MysqlStmtHandle stmt(mysql_stmt_init(h));
  if (!stmt) throw Error("error returned from database: out of memory");
  if (prepare_and_execute(stmt.get(), sql, params) != 0) throw driver_error(h, stmt.get());
  return static_cast<uint64_t>(mysql_stmt_affected_rows(stmt.get()));
}

void Connection::execute_bulk(std::string_view sql, const core::TextTable& rows,
                              const std::vector<BulkSpan>& spans,
                              const std::function<void(std::size_t, uint64_t)>& answered,
                              const BulkOpener* opener) {
  statements_.execute_bulk(
      handle_.get(), sql, rows, spans,
      [&](std::size_t k, MYSQL_STMT* stmt) {
        answered(k, static_cast<uint64_t>(mysql_stmt_affected_rows(stmt)));
      },
      opener);
}

bool Connection::takes_bulk_execute() { return mysql::takes_bulk_execute(handle_.get()); }

void Connection::reset_session() {
  statements_.clear();
  if (mysql_reset_connection(handle_.get()) != 0) fail(handle_.get());
}

bool Connection::ping() { return mysql_ping(handle_.get()) == 0; }

bool Connection::socket_quiet() {
  return engines::socket_quiet(static_cast<int>(mysql_get_socket(handle_.get())));
}

unsigned long Connection::thread_id() { return mysql_thread_id(handle_.get()); }

unsigned Connection::warning_count() { return mysql_warning_count(handle_.get()); }

MultiStatementGuard::MultiStatementGuard(Connection& conn) : conn_(conn) {
  MYSQL* h = conn_.raw();
  // The bare driver message, without the usual prefix: the scheduler shows
  // it as the task's outcome.
  if (mysql_set_server_option(h, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0)
    throw Error(ErrorKind::mysql, mysql_error(h), static_cast<int>(mysql_errno(h)),
                mysql_sqlstate(h));
}

MultiStatementGuard::~MultiStatementGuard() {
  mysql_set_server_option(conn_.raw(), MYSQL_OPTION_MULTI_STATEMENTS_OFF);
}

RowReader::RowReader(MYSQL* conn, MysqlResHandle res) : conn_(conn), res_(std::move(res)) {
  if (!res_) {
    done_ = true;
    return;
  }
  unsigned n = mysql_num_fields(res_.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(res_.get());
  columns_.reserve(n);
  for (unsigned i = 0; i < n; ++i) columns_.push_back(describe_field(fields[i]));
}

RowReader::RowReader(RowReader&& o) noexcept
    : conn_(std::exchange(o.conn_, nullptr)),
      res_(std::move(o.res_)),
      columns_(std::move(o.columns_)),
      done_(o.done_) {}

RowReader& RowReader::operator=(RowReader&& o) noexcept {
  if (this != &o) {
    this->~RowReader();
    new (this) RowReader(std::move(o));
  }
  return *this;
}

RowReader::~RowReader() {
  if (!conn_) return;
  // Drain what the server still sends so the connection can be reused.
  if (res_) {
    while (!done_ && mysql_fetch_row(res_.get())) {
    }
    res_.reset();
  }
  while (mysql_next_result(conn_) == 0) {
    if (MYSQL_RES* r = mysql_use_result(conn_)) {
      while (mysql_fetch_row(r)) {
      }
      mysql_free_result(r);
    }
  }
}

std::optional<Row> RowReader::next() {
  if (done_) return std::nullopt;
  MYSQL_ROW r = mysql_fetch_row(res_.get());
  if (!r) {
    done_ = true;
    if (mysql_errno(conn_) != 0) fail(conn_);
    return std::nullopt;
  }
  const unsigned long* lengths = mysql_fetch_lengths(res_.get());
  return Row(columns_, r, lengths);
}

}  // namespace quorsql::engines::mysql
