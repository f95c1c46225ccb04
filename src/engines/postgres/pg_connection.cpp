#include "engines/postgres/pg_connection.hpp"

#include "engines/postgres/pg_results.hpp"
#include "engines/socket_quiet.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "core/error.hpp"

namespace quorsql::engines::postgres {
namespace {

[[noreturn]] void fail_conn(PGconn* c) { throw driver_error(c); }

// A field of this process's own passwd entry, as libpq looks it up (not
// $HOME or $USER); none without an entry or the field.
std::optional<std::string> own_passwd_field(char* passwd::*field) {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->*field)
    return std::string(found->*field);
  return std::nullopt;
}

// For the default certificate paths that we spell out so PGSSL* variables
// cannot replace them.
std::string home_dir() { return own_passwd_field(&passwd::pw_dir).value_or(""); }

std::string os_user() { return own_passwd_field(&passwd::pw_name).value_or("postgres"); }

// libpq fills every setting a connection leaves empty from PG* variables of
// the environment: a profile without a password would log in with
// PGPASSWORD's, and PGHOSTADDR or PGSERVICE could send it elsewhere. They
// are removed before each connect; after the first time there is nothing
// left to remove, so the environment is written at most once per variable.
void forget_client_environment() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out = {"PGSERVICEFILE", "PGSYSCONFDIR"};
    if (PQconninfoOption* defaults = PQconndefaults()) {
      for (PQconninfoOption* o = defaults; o->keyword; ++o)
        if (o->envvar) out.emplace_back(o->envvar);
      PQconninfoFree(defaults);
    }
    return out;
  }();
  for (const auto& n : names)
    if (std::getenv(n.c_str()) != nullptr) ::unsetenv(n.c_str());
}

// Server notices (RAISE NOTICE, warnings) are no business of our stderr.
void ignore_notice(void*, const char*) {}

}  // namespace

void forget_pg_client_environment() { forget_client_environment(); }

std::string error_text(PGconn* conn, const PGresult* res) {
  const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string text = primary ? primary : PQerrorMessage(conn);
  auto trimmed = [](std::string t) {
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    return t;
  };
  text = "error returned from database: " + trimmed(text);
  if (!primary) return text;
  // The user needs what the server said beyond its first line to mend the
  // statement: the detail, the hint and where in the statement it failed.
  for (auto [field, label] :
       {std::pair{PG_DIAG_MESSAGE_DETAIL, "DETAIL: "}, std::pair{PG_DIAG_MESSAGE_HINT, "HINT: "},
        std::pair{PG_DIAG_STATEMENT_POSITION, "POSITION: "}}) {
    const char* v = PQresultErrorField(res, field);
    if (v && *v) text += "\n" + std::string(label) + trimmed(v);
  }
  return text;
}

Error driver_error(PGconn* conn, const PGresult* res) {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  return Error(ErrorKind::postgres, error_text(conn, res), 0, state ? state : "");
}

const char* ssl_mode_word(SslMode m) {
  switch (m) {
    case SslMode::disable:
      return "disable";
    case SslMode::allow:
      return "allow";
    case SslMode::prefer:
      return "prefer";
    case SslMode::require:
      return "require";
    case SslMode::verify_ca:
      return "verify-ca";
    case SslMode::verify_full:
      return "verify-full";
  }
  return "prefer";
}

std::vector<std::pair<std::string, std::string>> connect_params(const ConnectOptions& o) {
  // libpq skips empty values and then consults the environment, so every
  // setting gets a non-empty value: an empty user is libpq's own default
  // (the OS account), an empty database the one named like the user.
  const std::string user = o.user.empty() ? os_user() : o.user;
  const std::string home = home_dir();
  const std::string pgdir = home.empty() ? std::string("/nonexistent") : home + "/.postgresql";
  std::vector<std::pair<std::string, std::string>> p = {
      {"host", o.host.empty() ? std::string("localhost") : o.host},
      {"port", std::to_string(o.port)},
      {"user", user},
      {"dbname", o.database && !o.database->empty() ? *o.database : user},
      // A path that can never exist: no password file is read, and libpq
      // has nothing to warn about (it does for /dev/null).
      {"passfile", "/dev/null/pgpass"},
      {"sslmode", ssl_mode_word(o.ssl_mode)},
      {"sslrootcert", o.ca_cert && !o.ca_cert->empty() ? *o.ca_cert : pgdir + "/root.crt"},
      {"sslcert",
       o.client_cert && !o.client_cert->empty() ? *o.client_cert : pgdir + "/postgresql.crt"},
      {"sslkey",
       o.client_key && !o.client_key->empty() ? *o.client_key : pgdir + "/postgresql.key"},
      {"sslcrl", pgdir + "/root.crl"},
      {"gssencmode", "disable"},
      {"target_session_attrs", "any"},
      {"connect_timeout", std::to_string(o.connect_timeout)},
      {"client_encoding", "UTF8"},
      {"options", "-c DateStyle=ISO,\\ MDY -c TimeZone=UTC -c extra_float_digits=2"},
  };
  if (o.search_path) {
    // The server splits options at white space; a backslash keeps the
    // character after it.
    std::string value;
    for (const char c : *o.search_path) {
      if (c == '\\' || std::isspace(static_cast<unsigned char>(c))) value += '\\';
      value += c;
    }
    p.back().second += " -c search_path=" + value;
  }
  if (o.password && !o.password->empty()) p.emplace_back("password", *o.password);
  return p;
}

std::unique_ptr<Connection> Connection::connect(const ConnectOptions& o) {
  forget_client_environment();
  auto params = connect_params(o);
  std::vector<const char*> keys, values;
  for (auto& [k, v] : params) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PgConnHandle h(PQconnectdbParams(keys.data(), values.data(), 0));
  if (!h) throw Error("error returned from database: out of memory");
  if (PQstatus(h.get()) != CONNECTION_OK) fail_conn(h.get());
  PQsetNoticeProcessor(h.get(), &ignore_notice, nullptr);
  const bool sent_password = o.password && !o.password->empty();
  if (!sent_password && PQconnectionUsedPassword(h.get())) {
    // The password came from PGPASSWORD: the profile has none to give.
    throw Error("error returned from database: fe_sendauth: no password supplied");
  }
  return std::unique_ptr<Connection>(new Connection(std::move(h)));
}

uint64_t Connection::execute(std::string_view sql) { return execute_text(sql, false); }

uint64_t Connection::execute_counting_all(std::string_view sql) { return execute_text(sql, true); }

uint64_t Connection::execute_text(std::string_view sql, bool add_up) {
  PGconn* c = handle_.get();
  std::string text(sql);
  if (!PQsendQuery(c, text.c_str())) fail_conn(c);
  uint64_t affected = 0;
  std::optional<Error> error;
  while (PgResultHandle r{PQgetResult(c)}) {
    auto st = PQresultStatus(r.get());
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
      if (!error) error = driver_error(c, r.get());
    } else if (st == PGRES_COPY_IN || st == PGRES_COPY_BOTH) {
      // End the copy at once so the session stays usable.
      if (!error) error = Error("error returned from database: COPY is not supported here");
      PQputCopyEnd(c, "COPY is not supported here");
    } else if (st == PGRES_COPY_OUT) {
      if (!error) error = Error("error returned from database: COPY is not supported here");
      char* buf = nullptr;
      while (PQgetCopyData(c, &buf, 0) > 0) PQfreemem(buf);
    } else {
      const char* n = PQcmdTuples(r.get());
      const uint64_t count = (n && *n) ? std::stoull(n) : 0;
      affected = add_up ? affected + count : count;
    }
  }
  if (error) throw *error;
  return affected;
}

RowReader Connection::query(std::string_view sql) {
  PGconn* c = handle_.get();
  std::string text(sql);
  if (!PQsendQuery(c, text.c_str())) fail_conn(c);
  if (!PQsetSingleRowMode(c)) fail_conn(c);
  return RowReader(c);
}

std::optional<std::string> Connection::query_value(std::string_view sql) {
  RowReader reader = query(sql);
  std::optional<std::string> out;
  bool first = true;
  while (auto row = reader.next()) {
    if (first && row->size() > 0)
      if (auto v = row->value(0)) out = std::string(*v);
    first = false;
  }
  return out;
}

namespace {

// The values of `params` as libpq takes them. A value holding a NUL byte is
// refused: libpq would cut it there.
std::vector<const char*> param_values(const TextParams& params) {
  std::vector<const char*> values(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i] && params[i]->find('\0') != std::string::npos)
      throw Error("error returned from database: a PostgreSQL text value cannot hold a NUL byte");
    values[i] = params[i] ? params[i]->c_str() : nullptr;
  }
  return values;
}

}  // namespace

RowReader Connection::query_binary(std::string_view sql, const TextParams& params) {
  PGconn* c = handle_.get();
  const std::vector<const char*> values = param_values(params);
  const std::string text(sql);
  if (!PQsendQueryParams(c, text.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                         nullptr, nullptr, 1))
    fail_conn(c);
  if (!PQsetSingleRowMode(c)) fail_conn(c);
  return RowReader(c);
}

Result Connection::execute_params(std::string_view sql, const TextParams& params,
                                  StatementUse use) {
  PGconn* c = handle_.get();
  std::vector<const char*> values = param_values(params);
  if (use == StatementUse::kept) {
    const RunStatement one{sql, &params, use};
    std::vector<PgResultHandle> r = execute_pipelined({&one, 1}, {std::move(values)});
    return Result(std::move(r.front()));
  }
  const std::string text(sql);
  PgResultHandle res(PQexecParams(c, text.c_str(), static_cast<int>(params.size()), nullptr,
                                  values.data(), nullptr, nullptr, 0));
  if (!result_ok(res.get())) throw driver_error(c, res.get());
  return Result(std::move(res));
}

namespace {

std::vector<std::vector<const char*>> run_values(std::span<const RunStatement> run) {
  std::vector<std::vector<const char*>> values;
  values.reserve(run.size());
  for (const RunStatement& s : run)
    values.push_back(s.params ? param_values(*s.params) : std::vector<const char*>{});
  return values;
}

}  // namespace

std::vector<std::unique_ptr<Result>> Connection::execute_run(std::span<const RunStatement> run) {
  const auto values = run_values(run);
  std::vector<std::unique_ptr<Result>> out;
  out.reserve(run.size());
  for (PgResultHandle& r : execute_pipelined(run, values))
    out.push_back(std::make_unique<Result>(std::move(r)));
  return out;
}

std::vector<std::unique_ptr<Result>> Connection::execute_run(std::span<const RunStatement> run,
                                                             const RunBracket& bracket) {
  std::vector<RunStatement> whole;
  whole.reserve(run.size() + 2);
  whole.push_back({bracket.open});
  whole.insert(whole.end(), run.begin(), run.end());
  whole.push_back({bracket.keep});
  // Before anything is sent: a value refused now leaves no block to undo.
  const auto values = run_values(whole);
  for (int attempt = 0;; ++attempt) {
    std::vector<PgResultHandle> answers;
    bool stale_kept = false;
    try {
      answers = execute_pipelined(whole, values, &stale_kept);
    } catch (const Error&) {
      if (!undo_after_failure(bracket.undo) || attempt > 0 || !stale_kept) throw;
      // With the block undone the run goes once more, every kept statement
      // of it prepared again: what dropped one name (a DEALLOCATE ALL) may
      // have dropped the others, which would fail the second run in turn.
      for (const RunStatement& s : run)
        if (s.use == StatementUse::kept) statements_.forget(s.sql);
      continue;
    }
    std::vector<std::unique_ptr<Result>> out;
    out.reserve(run.size());
    for (size_t i = 1; i + 1 < answers.size(); ++i)
      out.push_back(std::make_unique<Result>(std::move(answers[i])));
    return out;
  }
}

bool Connection::undo_after_failure(std::string_view undo) {
  if (!connected()) return false;
  switch (known_transaction_status().value_or(PQTRANS_UNKNOWN)) {
    case PQTRANS_IDLE:
      // The failure came before the block opened: nothing is held.
      return true;
    case PQTRANS_INTRANS:
    case PQTRANS_INERROR:
      try {
        execute(undo);
        return true;
      } catch (const Error&) {
        // What the server still holds cannot be named: closed below.
      }
      break;
    default:
      // Busy or unknown: unknown is not "none".
      break;
  }
  handle_.reset();
  statements_.clear();
  return false;
}

namespace {

bool has_state(const PGresult* r, std::string_view state) {
  const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return s && state == s;
}

// The end result of a statement whose rows came one per result, with those
// rows put back in it: a new result (`end` is left to the caller), or null
// when memory runs out.
PGresult* merge_single_rows(const PGresult* end, const std::vector<PgResultHandle>& rows) {
  PGresult* whole = PQcopyResult(end, PG_COPYRES_ATTRS | PG_COPYRES_EVENTS);
  if (!whole) return nullptr;
  const int fields = PQnfields(end);
  for (int n = 0; n < static_cast<int>(rows.size()); ++n) {
    const PGresult* row = rows[static_cast<size_t>(n)].get();
    for (int f = 0; f < fields; ++f) {
      const bool null = PQgetisnull(row, 0, f);
      if (!PQsetvalue(whole, n, f, null ? nullptr : PQgetvalue(row, 0, f),
                      null ? -1 : PQgetlength(row, 0, f))) {
        PQclear(whole);
        return nullptr;
      }
    }
  }
  return whole;
}

// One statement of a run as it goes out.
struct Sent {
  std::string text;
  std::string name;  // empty: one-off, on the unnamed statement
  bool prepare = false;
};

// Name: each kept statement under the name it is kept by, or a new one it
// is prepared under first.
std::vector<Sent> name_run(std::span<const RunStatement> run, StatementCache& statements) {
  std::vector<Sent> sent;
  sent.reserve(run.size());
  for (const RunStatement& s : run) {
    Sent one{std::string(s.sql), {}, false};
    if (s.use == StatementUse::kept) {
      if (const std::string* found = statements.find(s.sql)) {
        one.name = *found;
      } else {
        one.name = statements.new_name();
        one.prepare = true;
        statements.make_room();
      }
    }
    sent.push_back(std::move(one));
  }
  return sent;
}

void forget_kept(std::span<const RunStatement> run, StatementCache& statements) {
  for (const RunStatement& s : run)
    if (s.use == StatementUse::kept) statements.forget(s.sql, true);
}

// What one round trip put on the wire.
struct Trip {
  int syncs = 0;
  size_t expected = 0;  // the results the server answers before the syncs
  std::optional<Error> error;
};

// Send: the deallocations, then the run (each kept statement prepared on
// its first run, then executed) behind one sync, all in pipeline mode.
Trip send_run(PGconn* c, const std::vector<std::string>& closing, const std::vector<Sent>& run,
              const std::vector<std::vector<const char*>>& values) {
  if (!PQenterPipelineMode(c)) fail_conn(c);
  Trip trip;
  auto sent = [&](int ok) {
    if (!ok && !trip.error) trip.error = driver_error(c);
    return ok != 0;
  };
  for (const auto& old : closing) {
    const std::string dealloc = "DEALLOCATE \"" + old + "\"";
    if (!sent(PQsendQueryParams(c, dealloc.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)))
      break;
    if (!sent(PQpipelineSync(c))) break;
    ++trip.syncs;
  }
  trip.expected = closing.size();
  for (size_t i = 0; i < run.size() && !trip.error; ++i) {
    const Sent& s = run[i];
    const int n = static_cast<int>(values[i].size());
    const char* const* v = values[i].data();
    if (s.name.empty()) {
      if (!sent(PQsendQueryParams(c, s.text.c_str(), n, nullptr, v, nullptr, nullptr, 0))) break;
    } else if (!(s.prepare ? sent(PQsendPrepare(c, s.name.c_str(), s.text.c_str(), n, nullptr))
                           : true) ||
               !sent(PQsendQueryPrepared(c, s.name.c_str(), n, v, nullptr, nullptr, 0))) {
      break;
    }
    trip.expected += s.prepare ? 2 : 1;
  }
  if (!trip.error && sent(PQpipelineSync(c))) ++trip.syncs;
  return trip;
}

// Read: the answers up to the last sync, in order, then out of pipeline
// mode. A failure to read is left in `trip.error`.
std::vector<PgResultHandle> read_run(PGconn* c, Trip& trip) {
  std::vector<PgResultHandle> results;
  // A row-by-row read just before leaves libpq's row mode on for the
  // first statement of a pipeline: its rows then come one per result.
  std::vector<PgResultHandle> single_rows;
  for (int seen = 0, nulls = 0; seen < trip.syncs && nulls < 2;) {
    PGresult* r = PQgetResult(c);
    if (!r) {
      ++nulls;
      continue;
    }
    nulls = 0;
    if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
      ++seen;
      PQclear(r);
      continue;
    }
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
      single_rows.emplace_back(r);
      continue;
    }
    if (!single_rows.empty() && PQresultStatus(r) == PGRES_TUPLES_OK) {
      PGresult* whole = merge_single_rows(r, single_rows);
      PQclear(r);
      single_rows.clear();
      if (!whole) {
        if (!trip.error) trip.error = Error("error returned from database: out of memory");
        continue;
      }
      r = whole;
    }
    results.emplace_back(r);
  }
  if (!PQexitPipelineMode(c) && !trip.error) trip.error = driver_error(c);
  return results;
}

// The failure of a kept statement's run, which may be worth sending again.
struct KeptFailure {
  Error error;
  bool stale = false;     // the server no longer knew the name, or its result type changed
  bool prepared = false;  // prepared in this very round trip
};

// Match: the answers to the run's statements, in order, each kept
// statement's name kept once it is prepared. The first failure is the
// run's (what follows it was skipped by the server); it throws, unless it
// is a kept statement's, which is answered for the caller to judge.
std::variant<std::vector<PgResultHandle>, KeptFailure> match_run(
    PGconn* c, std::span<const RunStatement> run, const std::vector<Sent>& sent,
    std::vector<PgResultHandle>& results, size_t at, StatementCache& statements) {
  std::vector<PgResultHandle> answers;
  for (size_t i = 0; i < run.size(); ++i) {
    const Sent& s = sent[i];
    if (s.prepare) {
      const PGresult* prepared = results[at++].get();
      if (!result_ok(prepared)) throw driver_error(c, prepared);
      statements.keep(run[i].sql, s.name);
    }
    PgResultHandle& r = results[at++];
    if (result_ok(r.get())) {
      answers.push_back(std::move(r));
      continue;
    }
    Error err = driver_error(c, r.get());
    if (s.name.empty()) throw err;
    // 26000: the server no longer knows the name (deallocated behind our
    // back); 0A000: the plan's result type changed with its table.
    const bool gone = has_state(r.get(), "26000");
    const bool stale = has_state(r.get(), "0A000");
    statements.forget(run[i].sql, !gone);
    return KeptFailure{std::move(err), gone || stale, s.prepare};
  }
  return answers;
}

}  // namespace

std::vector<PgResultHandle> Connection::execute_pipelined(
    std::span<const RunStatement> run, const std::vector<std::vector<const char*>>& values,
    bool* stale_kept) {
  PGconn* c = handle_.get();
  if (run.empty()) return {};
  // Outside a transaction block every segment of the pipeline is a
  // transaction of its own, so a deallocation that fails, or a first run on
  // a stale statement, leaves nothing behind; inside one it would abort the
  // caller's transaction, so old names then wait and nothing is retried
  // here (a bracketed run retries once its block is undone).
  const bool idle = PQtransactionStatus(c) == PQTRANS_IDLE;
  for (int attempt = 0;; ++attempt) {
    const std::vector<Sent> sent = name_run(run, statements_);
    const std::vector<std::string> closing =
        idle ? statements_.take_closing() : std::vector<std::string>{};
    Trip trip = send_run(c, closing, sent, values);
    std::vector<PgResultHandle> results = read_run(c, trip);
    if (trip.error) {
      forget_kept(run, statements_);
      throw *trip.error;
    }
    if (results.size() != trip.expected) {
      forget_kept(run, statements_);
      throw driver_error(c, results.empty() ? nullptr : results.back().get());
    }
    auto matched = match_run(c, run, sent, results, closing.size(), statements_);
    if (auto* answers = std::get_if<std::vector<PgResultHandle>>(&matched))
      return std::move(*answers);
    KeptFailure& failed = std::get<KeptFailure>(matched);
    if (stale_kept) *stale_kept = failed.stale;
    // A stale kept statement goes again once, prepared anew; only a run
    // whose failure left no block open can simply go again: one that
    // opened its own transaction has it aborted now.
    const bool go_again = failed.stale && !failed.prepared && idle && attempt == 0 &&
                          PQtransactionStatus(c) == PQTRANS_IDLE;
    if (!go_again) throw failed.error;
  }
}

std::string Connection::encrypt_password(const std::string& role, const std::string& password) {
  PGconn* c = handle_.get();
  std::unique_ptr<char, decltype(&PQfreemem)> v(
      PQencryptPasswordConn(c, password.c_str(), role.c_str(), nullptr), &PQfreemem);
  if (!v) throw Error(fmt::format("Could not encrypt the password: {}", PQerrorMessage(c)));
  return v.get();
}

void Connection::reset_session() {
  execute("DISCARD ALL");
  statements_.clear();
}

Result::Result(PgResultHandle res) : res_(std::move(res)) {
  const int n = PQnfields(res_.get());
  columns_.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) columns_.push_back({PQfname(res_.get(), i), PQftype(res_.get(), i)});
}

uint64_t Result::affected() const {
  const char* n = PQcmdTuples(res_.get());
  return (n && *n) ? std::stoull(n) : 0;
}

bool Connection::ping() {
  PGconn* c = handle_.get();
  if (PQstatus(c) != CONNECTION_OK) return false;
  PgResultHandle r(PQexec(c, ""));
  return r && PQresultStatus(r.get()) == PGRES_EMPTY_QUERY;
}

bool Connection::connected() { return PQstatus(handle_.get()) == CONNECTION_OK; }

std::optional<PGTransactionStatusType> Connection::known_transaction_status() const noexcept {
  PGconn* c = handle_.get();
  // Between statements the server writes only to say goodbye (a backend
  // ended by an administrator, a shutdown) or to tell a setting or notice:
  // what waits is read, so a hang-up shows here and not only at the next
  // statement. The goodbye comes before the end of the stream: a few reads.
  for (int read = 0; read < 3 && PQstatus(c) == CONNECTION_OK; ++read) {
    const PGTransactionStatusType s = PQtransactionStatus(c);
    if (s == PQTRANS_ACTIVE || s == PQTRANS_UNKNOWN || engines::socket_quiet(PQsocket(c))) break;
    if (!PQconsumeInput(c)) break;
  }
  if (PQstatus(c) != CONNECTION_OK) return std::nullopt;
  const PGTransactionStatusType s = PQtransactionStatus(c);
  if (s == PQTRANS_UNKNOWN) return std::nullopt;
  return s;
}

bool Connection::standard_strings() const {
  const char* value = PQparameterStatus(handle_.get(), "standard_conforming_strings");
  return value != nullptr && std::string_view(value) == "on";
}

bool Connection::in_transaction() const {
  const auto s = known_transaction_status();
  if (!s) throw lost_connection();
  return *s != PQTRANS_IDLE;
}

bool Connection::transaction_goes_on() const {
  const auto s = known_transaction_status();
  if (!s) throw lost_connection();
  return *s == PQTRANS_INTRANS;
}

Error Connection::lost_connection() const {
  PGconn* c = handle_.get();
  // A handle closed here (undo_after_failure) has no message of its own.
  const char* said = c ? PQerrorMessage(c) : "";
  if (said && *said) return driver_error(c);
  return Error(ErrorKind::postgres,
               c ? "error returned from database: the connection to the server was lost"
                 : "error returned from database: the connection was closed, as what the server "
                   "held on it could not be learned");
}

bool Connection::socket_quiet() {
  if (!idle()) return false;
  return engines::socket_quiet(PQsocket(handle_.get()));
}

std::optional<std::string_view> Row::value(size_t i) const {
  if (PQgetisnull(res_, row_, static_cast<int>(i))) return std::nullopt;
  return std::string_view(PQgetvalue(res_, row_, static_cast<int>(i)),
                          PQgetlength(res_, row_, static_cast<int>(i)));
}

RowReader::RowReader(PGconn* conn) : conn_(conn) {
  // The first result tells the columns, also for a result without rows.
  current_.reset(PQgetResult(conn_));
  started_ = true;
  if (!current_) {
    done_ = true;
    return;
  }
  auto st = PQresultStatus(current_.get());
  if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK &&
      st != PGRES_EMPTY_QUERY) {
    Error err = driver_error(conn_, current_.get());
    current_.reset();
    drain();
    throw err;
  }
  int n = PQnfields(current_.get());
  for (int i = 0; i < n; ++i)
    columns_.push_back({PQfname(current_.get(), i), PQftype(current_.get(), i)});
}

RowReader::RowReader(RowReader&& o) noexcept
    : conn_(std::exchange(o.conn_, nullptr)),
      current_(std::move(o.current_)),
      columns_(std::move(o.columns_)),
      done_(o.done_),
      started_(o.started_) {
  o.done_ = true;
}

RowReader::~RowReader() {
  current_.reset();
  drain();
}

void RowReader::drain() noexcept {
  if (!conn_) return;
  while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  done_ = true;
}

std::optional<Row> RowReader::next() {
  if (done_) return std::nullopt;
  // `current_` holds a row not yet handed out only right after the
  // constructor; afterwards each call fetches the next result.
  if (started_) {
    started_ = false;
  } else {
    // The row before goes first: a row of a large value is held once.
    current_.reset();
    current_.reset(PQgetResult(conn_));
  }
  if (!current_) {
    done_ = true;
    return std::nullopt;
  }
  auto st = PQresultStatus(current_.get());
  if (st == PGRES_SINGLE_TUPLE) return Row(&columns_, current_.get(), 0);
  if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK || st == PGRES_EMPTY_QUERY) {
    current_.reset();
    drain();
    return std::nullopt;
  }
  Error err = driver_error(conn_, current_.get());
  current_.reset();
  drain();
  throw err;
}

}  // namespace quorsql::engines::postgres
