// One owner per libpq handle (PGconn, PGresult). Not copyable; movable.
// A handle is used by one thread at a time.
#pragma once

#include <memory>

#include <libpq-fe.h>

namespace quorsql::engines::postgres {

struct PgConnCloser {
  void operator()(PGconn* h) const noexcept { PQfinish(h); }
};
struct PgResultCloser {
  void operator()(PGresult* h) const noexcept { PQclear(h); }
};

using PgConnHandle = std::unique_ptr<PGconn, PgConnCloser>;
using PgResultHandle = std::unique_ptr<PGresult, PgResultCloser>;

}  // namespace quorsql::engines::postgres
