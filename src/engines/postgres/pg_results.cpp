/*
 * Brings a connection back to where it can take its next statement: results are read until
 * PQgetResult answers null, and a COPY met on the way is ended first, since PQgetResult would
 * otherwise keep answering that same COPY.
 */
#include "engines/postgres/pg_results.hpp"

namespace quorsql::engines::postgres {
namespace {

void drop_copy_data(PGconn* c) {
  char* buf = nullptr;
  while (PQgetCopyData(c, &buf, 0) > 0) PQfreemem(buf);
}

}  // namespace

std::optional<Error> drain_results(PGconn* c, LeftCopy copy) {
  std::optional<Error> error;
  while (PgResultHandle r{PQgetResult(c)}) {
    const auto st = PQresultStatus(r.get());
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE) {
      if (!error) error = driver_error(c, r.get());
    } else if (st == PGRES_COPY_OUT || st == PGRES_COPY_IN || st == PGRES_COPY_BOTH) {
      if (copy == LeftCopy::refused && !error)
        error = Error("error returned from database: COPY is not supported here");
      if (st == PGRES_COPY_IN) PQputCopyEnd(c, "not supported");
      if (st == PGRES_COPY_OUT) drop_copy_data(c);
    }
  }
  return error;
}

StopOnUnwind::~StopOnUnwind() {
  if (!armed_) return;
  // Asks the server to stop early; without this the reads below would take in everything the
  // statement still has to send.
  if (PGcancel* cancel = PQgetCancel(c_)) {
    char err[256];
    PQcancel(cancel, err, sizeof err);
    PQfreeCancel(cancel);
  }
  if (copy_data_) drop_copy_data(c_);
  // Only the connection's state matters here: the reader's own failure is
  // the one that is thrown.
  drain_results(c_, LeftCopy::ended);
}

}  // namespace quorsql::engines::postgres
