// Reading the results of a statement off a PostgreSQL connection by hand,
// for the readers that take its rows one at a time: the rows up to the
// result that ends the statement, and whatever is left after it, so that
// the connection can serve its next statement. Each function uses the
// connection it is given from one thread.
#pragma once

#include <optional>
#include <utility>

#include <libpq-fe.h>

#include "core/error.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/postgres/pg_handles.hpp"

namespace quorsql::engines::postgres {

// True for the result of rows or of a command done; false for a failure or
// no result at all.
inline bool result_ok(const PGresult* r) {
  const auto st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  return st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
}

// What a COPY still in progress among the results left means to the reader.
enum class LeftCopy { ended, refused };

// Reads every result left on `c`, ending a COPY still in progress (its data
// read and dropped, or its input ended); answers the first error among them,
// with LeftCopy::refused a COPY counted as one ("COPY is not supported here").
std::optional<Error> drain_results(PGconn* c, LeftCopy copy);

// While armed, its end cancels the statement running on `c` and reads what
// is left: a reader that fails halfway leaves the server still sending.
// With `copy_data`, the data of a COPY whose first result was taken is read
// out first.
class StopOnUnwind {
 public:
  explicit StopOnUnwind(PGconn* c, bool copy_data = false) : c_(c), copy_data_(copy_data) {}
  StopOnUnwind(const StopOnUnwind&) = delete;
  StopOnUnwind& operator=(const StopOnUnwind&) = delete;
  ~StopOnUnwind();
  // The reader got through: nothing to stop.
  void disarm() { armed_ = false; }

 private:
  PGconn* c_;
  bool copy_data_;
  bool armed_ = true;
};

// How a statement read row by row ended: the result that ended it (rows
// done, a command done, or an empty statement), or else its failure; both
// empty when the connection had nothing more to say.
struct RowsEnd {
  PgResultHandle result;
  std::optional<Error> error;
};

// Reads the results of the statement sent on `c` in single-row mode up to
// the one that ends it, handing each row's result to `row` (which may
// throw; the caller's StopOnUnwind then puts the connection right).
template <typename Row>
RowsEnd read_row_results(PGconn* c, Row&& row) {
  RowsEnd end;
  while (PgResultHandle r{PQgetResult(c)}) {
    switch (PQresultStatus(r.get())) {
      case PGRES_SINGLE_TUPLE:
        row(r.get());
        break;
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        end.result = std::move(r);
        return end;
      default:
        end.error = driver_error(c, r.get());
        return end;
    }
  }
  return end;
}

}  // namespace quorsql::engines::postgres
