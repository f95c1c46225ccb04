#include "engines/postgres/pg_pipeline.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "engines/postgres/pg_results.hpp"
#include "engines/postgres/pg_type_names.hpp"

namespace quorsql::engines::postgres {

namespace {

// The answers of one command: none when it ran, else its error; `skipped`
// when the server left it out after an earlier failure.
struct Answer {
  std::optional<Error> error;
  bool skipped = false;
};

Answer read_answer(PGconn* c) {
  Answer a;
  bool any = false;
  while (PgResultHandle r{PQgetResult(c)}) {
    any = true;
    switch (PQresultStatus(r.get())) {
      case PGRES_PIPELINE_ABORTED:
        a.skipped = true;
        break;
      case PGRES_FATAL_ERROR:
      case PGRES_BAD_RESPONSE:
      case PGRES_NONFATAL_ERROR:
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        if (!a.error) a.error = driver_error(c, r.get());
        break;
      default:
        break;
    }
  }
  // No answer at all: the connection went away under the run.
  if (!any && !a.error) a.error = driver_error(c);
  return a;
}

void send(PGconn* c, const char* sql) {
  if (!PQsendQueryParams(c, sql, 0, nullptr, nullptr, nullptr, nullptr, 0)) throw driver_error(c);
}

// The arrays libpq takes for a statement's bytea parameters.
struct ByteaArrays {
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  explicit ByteaArrays(std::span<const std::string_view> params) {
    for (const std::string_view v : params) {
      if (v.size() > 0x7fffffffu) throw Error("a bytea value cannot be over 2 GB long");
      types.push_back(kByteaOid);
      values.push_back(v.data());
      lengths.push_back(static_cast<int>(v.size()));
      formats.push_back(1);
    }
  }
  int count() const { return static_cast<int>(values.size()); }
};

void send(PGconn* c, const PipelineStatement& s) {
  if (s.bytea_params.empty()) return send(c, s.sql->c_str());
  const ByteaArrays a(s.bytea_params);
  if (!PQsendQueryParams(c, s.sql->c_str(), a.count(), a.types.data(), a.values.data(),
                         a.lengths.data(), a.formats.data(), 0))
    throw driver_error(c);
}

}  // namespace

PipelineEnd run_pipeline(Connection& conn, std::span<const PipelineStatement> statements,
                         std::string_view before, std::string_view after, std::size_t tell_every,
                         const std::function<void(std::size_t)>& finished) {
  PGconn* c = conn.raw();
  PipelineEnd end;
  if (statements.empty()) return end;
  tell_every = std::max<std::size_t>(tell_every, 1);
  if (!PQenterPipelineMode(c)) throw driver_error(c);
  const std::string open(before), close(after);
  std::size_t sent = 0;
  try {
    for (const PipelineStatement& s : statements) {
      // From here the statement may reach the server, whatever fails next.
      ++sent;
      if (!open.empty()) send(c, open.c_str());
      send(c, s);
      if (!close.empty()) send(c, close.c_str());
      // The server keeps its answers until asked.
      if (sent % tell_every == 0 && !PQsendFlushRequest(c)) throw driver_error(c);
    }
    if (!PQpipelineSync(c)) throw driver_error(c);
  } catch (Error& e) {
    // The connection broke while the run was sent: what went before it may
    // have run, and no answer of it can be read.
    PQexitPipelineMode(c);
    end.failure = std::move(e);
    end.unanswered = sent;
    return end;
  }
  const int commands = 1 + !open.empty() + !close.empty();
  bool failed = false;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    for (int k = 0; k < commands; ++k) {
      Answer a = read_answer(c);
      if (failed) continue;
      if (a.error) {
        failed = true;
        // The server's own failures carry their SQLSTATE; one the driver
        // made up for a connection that broke has none.
        if (a.error->sqlstate().empty() && PQstatus(c) == CONNECTION_BAD)
          end.unanswered = statements.size() - i;
        end.failure = std::move(a.error);
      } else if (a.skipped) {
        failed = true;  // cannot come first, but never call a skipped one done
        end.failure = Error("error returned from database: the statement was not run");
      }
    }
    if (failed) continue;
    end.done = i + 1;
    finished(i);
  }
  PgResultHandle sync{PQgetResult(c)};
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
    // The session went away after the last answer: what ran is told, and
    // the next statement finds the session gone.
    const Error lost = driver_error(c, sync.get());
    PQexitPipelineMode(c);
    if (!end.failure && end.done < statements.size()) end.failure = lost;
    return end;
  }
  if (!PQexitPipelineMode(c)) throw driver_error(c);
  return end;
}

void execute_statement(Connection& conn, const PipelineStatement& statement) {
  if (statement.bytea_params.empty()) {
    conn.execute(*statement.sql);
    return;
  }
  PGconn* c = conn.raw();
  const ByteaArrays a(statement.bytea_params);
  PgResultHandle r(PQexecParams(c, statement.sql->c_str(), a.count(), a.types.data(),
                                a.values.data(), a.lengths.data(), a.formats.data(), 0));
  if (!result_ok(r.get())) throw driver_error(c, r.get());
}

}  // namespace quorsql::engines::postgres
