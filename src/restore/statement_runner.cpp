#include "restore/statement_runner.hpp"

#include <regex>
#include <utility>

#include "connections/connection_lost.hpp"
#include "core/text.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/postgres/pg_copy.hpp"
#include "script/client_lines.hpp"

namespace quorsql::restore {

namespace {

// The SQL after the comments a dump writes ahead of a statement.
std::string_view past_comments(std::string_view sql) {
  std::string_view rest = sql;
  for (;;) {
    rest = core::trim_ascii(rest);
    if (rest.starts_with("--")) {
      const size_t end = rest.find('\n');
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    } else if (rest.starts_with("/*")) {
      const size_t end = rest.find("*/");
      if (end == std::string_view::npos) return {};
      rest = rest.substr(end + 2);
    } else {
      return rest;
    }
  }
}

}  // namespace

bool changes_rows(std::string_view sql) {
  const std::string_view rest = past_comments(sql);
  for (std::string_view word : {"insert", "update", "delete"}) {
    if (rest.size() > word.size() && core::ascii_lower(rest.substr(0, word.size())) == word &&
        core::is_ascii_space(rest[word.size()]))
      return true;
  }
  return false;
}

std::optional<std::string> created_language(const std::string& sql) {
  static const std::regex kCreate(
      R"re(^\s*create\s+(or\s+replace\s+)?(trusted\s+)?(procedural\s+)?language\s+("((?:[^"]|"")+)"|([A-Za-z_][A-Za-z0-9_$]*))\s*;?\s*$)re",
      std::regex::icase);
  const std::string_view rest = past_comments(sql);
  if (rest.empty() || rest.size() > 200) return std::nullopt;
  const std::string statement(rest);
  std::smatch m;
  if (!std::regex_match(statement, m, kCreate)) return std::nullopt;
  if (m[5].matched) {
    std::string name = m[5].str();
    for (size_t at = name.find("\"\""); at != std::string::npos; at = name.find("\"\"", at + 1))
      name.erase(at, 1);
    return name;
  }
  return core::ascii_lower(m[6].str());
}
engines::postgres::PipelineEnd StatementRunner::run_together(
    std::span<HeldStatement* const> /*statements*/, std::size_t /*tell_every*/,
    const std::function<void(std::size_t)>& /*finished*/) {
  throw Error("statements cannot run together on this session");
}

PgStatementRunner::PgStatementRunner(const RestoreRequest& r)
    : conn_(r.conn),
      continue_on_error_(r.continue_on_error),
      one_transaction_(r.autocommit.value_or(false)) {
  open(r.database);
}

PgStatementRunner::~PgStatementRunner() { close(); }

void PgStatementRunner::run_script(const std::function<void()>& work) {
  if (one_transaction_)
    job().transaction(work);
  else
    work();
}

void PgStatementRunner::execute(const script::Statement& statement) {
  const std::string& sql = statement.text;
  // A psql \connect line: the rest of the script runs on a session on
  // the database it names, as the stock client runs it.
  if (statement.kind == script::StatementKind::psql_connect) {
    if (one_transaction_)
      throw Error(
          "The script's \\connect line would leave the run's one transaction; nothing was run "
          "on another database. Run the script without one transaction.");
    std::string database = script::psql_connect_database(sql);
    if (database.empty()) database = database_;
    close();
    // Should the connect fail, what follows fails too: it never runs on
    // the database the script left.
    failed_connect_ = sql;
    open(database);
    failed_connect_.clear();
    return;
  }
  // An older pg_dump creates plpgsql, which every server since 9.0 has:
  // a language that exists is done already.
  if (const auto language = created_language(sql)) {
    const auto found =
        job().rows("SELECT 1 FROM pg_catalog.pg_language WHERE lanname = $1", {*language});
    if (!found.rows.empty()) {
      note_ = "The language " + *language + " exists already; nothing to do.";
      return;
    }
  }
  // Going on after a failure inside the one transaction: each statement
  // behind a savepoint, so a failed one is undone alone and the rest run,
  // as the MySQL family's run does.
  if (one_transaction_ && continue_on_error_) {
    job().savepoint([&] { send(statement); });
    return;
  }
  send(statement);
}

void PgStatementRunner::execute_alone(HeldStatement& held) {
  if (!held.sent) {
    execute({held.sql, script::StatementKind::sql});
    return;
  }
  const auto run = [&] {
    job().pg_statement([&](engines::postgres::Connection& c) {
      try {
        engines::postgres::execute_statement(c, form_of(held));
      } catch (const Error& e) {
        throw without_position(e);
      }
    });
  };
  if (one_transaction_ && continue_on_error_)
    job().savepoint(run);
  else
    run();
}

void PgStatementRunner::interrupt() {
  std::lock_guard lock(mu_);
  if (session_) session_->interrupt();
}

bool PgStatementRunner::runs_together(const script::Statement& statement) const {
  return session_ != nullptr && statement.kind == script::StatementKind::sql &&
         changes_rows(statement.text);
}

engines::postgres::PipelineEnd PgStatementRunner::run_together(
    std::span<HeldStatement* const> statements, std::size_t tell_every,
    const std::function<void(std::size_t)>& finished) {
  bracket_.reset();
  engines::postgres::PipelineEnd end;
  bool reported = false;
  const auto report = [&](std::size_t k) {
    reported = true;
    finished(k);
  };
  try {
    for (HeldStatement* held : statements) take_values(*held);
    // The bracket is the session's: outside a transaction a transaction
    // each, inside the run's one a savepoint each when the run goes on
    // after failures, and none when the first failure ends the run.
    bool together = false;
    if (!one_transaction_) {
      bracket_ = job().pipeline_bracket();
      together = bracket_.has_value();
    } else if (job().in_transaction()) {
      if (continue_on_error_) bracket_ = job().pipeline_bracket();
      together = !continue_on_error_ || bracket_.has_value();
    }
    if (together) {
      const std::string_view before = bracket_ ? std::string_view(bracket_->open) : "";
      const std::string_view after = bracket_ ? std::string_view(bracket_->keep) : "";
      std::vector<engines::postgres::PipelineStatement> sent;
      sent.reserve(statements.size());
      for (const HeldStatement* held : statements) sent.push_back(form_of(*held));
      end = job().pg_statement([&](engines::postgres::Connection& c) {
        return engines::postgres::run_pipeline(c, sent, before, after, tell_every, report);
      });
      if (end.failure && end.done < statements.size() && statements[end.done]->sent)
        end.failure = without_position(*end.failure);
      return end;
    }
    execute_alone(*statements[0]);
    end.done = 1;
    report(0);
  } catch (const Error& e) {
    // Once statements were reported, the error is no one statement's:
    // it ends the run.
    if (reported) throw;
    // A session that cannot take the group: the first statement fails
    // with why, and the rest try on their own, unless the connection is
    // gone, which ends the run.
    end.failure = e;
  }
  return end;
}

bool PgStatementRunner::lost(const Error& e) {
  if (!session_) return false;
  if (connections::pg_connection_lost(e)) return true;
  // The connection itself is asked, not through a statement: once the
  // server ended the run's one transaction the session refuses statements,
  // and the connection may still live.
  try {
    return !session_->pg().connected();
  } catch (const Error&) {
    return true;  // no connection to be had
  }
}

bool PgStatementRunner::transaction_ended(const Error& e) {
  if (!one_transaction_ || !session_) return false;
  session_->record_failure(e);
  return session_->lost(e);
}

void PgStatementRunner::after_failure(const Error& failure) {
  if (!bracket_ || !session_ || lost(failure)) return;
  if (session_->in_transaction()) session_->execute(bracket_->undo);
}

void PgStatementRunner::take_values(HeldStatement& held) {
  if (held.sent || held.sql.size() < kLargeHexLiteral || !changes_rows(held.sql)) return;
  // A script may turn the setting off; then '\x..' reads as other bytes.
  if (!job().pg_statement([](engines::postgres::Connection& c) { return c.standard_strings(); }))
    return;
  std::string preview = statement_preview(held.sql);
  auto taken = take_bytea_literals(held.sql);
  if (!taken) return;
  held.sql = std::move(preview);
  held.sent = std::move(taken);
  held.values = held.sent->values();
}

engines::postgres::PipelineStatement PgStatementRunner::form_of(const HeldStatement& held) {
  if (!held.sent) return {&held.sql};
  return {&held.sent->sql, held.values};
}

Error PgStatementRunner::without_position(const Error& e) {
  return Error(e.kind(), restore::without_position(e.text()), e.code(), e.sqlstate());
}

connections::Session& PgStatementRunner::job() {
  if (!session_)
    throw Error::format("No database session: the script's line \"{}\" could not connect.",
                        failed_connect_);
  return *session_;
}

void PgStatementRunner::send(const script::Statement& statement) {
  if (statement.kind != script::StatementKind::copy_from_stdin) {
    job().execute(statement.text);
    return;
  }
  // A COPY from a pg_dump script carries its data lines after ";\n".
  const script::CopyFromStdin copy = script::copy_from_stdin_parts(statement.text);
  job().pg_statement([&](engines::postgres::Connection& c) {
    engines::postgres::copy_from_stdin(c, copy.command, {&copy.data, 1},
                                       "the data could not be sent");
  });
}

void PgStatementRunner::open(const std::string& database) {
  auto session = connections::Session::open(conn_, database);
  std::lock_guard lock(mu_);
  session_ = std::move(session);
  database_ = database;
}

void PgStatementRunner::close() {
  std::unique_ptr<connections::Session> session;
  {
    std::lock_guard lock(mu_);
    session = std::move(session_);
  }
  // What the script set on its session must not reach the pool's next
  // borrower.
  if (session) session->discard();
}

SqliteStatementRunner::SqliteStatementRunner(const RestoreRequest& r)
    : session_(connections::Session::open(r.conn, r.database)) {}

void SqliteStatementRunner::execute(const script::Statement& statement) {
  if (statement.kind == script::StatementKind::sql && inserts_.run(*session_, statement.text))
    return;
  session_->execute(statement.text);
}

void SqliteStatementRunner::interrupt() { session_->interrupt(); }

bool SqliteStatementRunner::transaction_ended(const Error& e) {
  session_->record_failure(e);
  return session_->lost(e);
}

}  // namespace quorsql::restore
