#include "engines/postgres/pg_copy.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace quorsql::engines::postgres {

void copy_from_stdin(Connection& conn, std::string_view copy_sql,
                     std::span<const std::string_view> data, const char* abort_message) {
  PGconn* c = conn.raw();
  const std::string text(copy_sql);
  PgResultHandle res(PQexec(c, text.c_str()));
  if (PQresultStatus(res.get()) != PGRES_COPY_IN) throw driver_error(c, res.get());
  res.reset();
  bool sent = true;
  for (std::string_view piece : data) {
    // libpq takes an int length; a megabyte at a time keeps its buffer small.
    while (sent && !piece.empty()) {
      const size_t n = std::min<size_t>(piece.size(), 1 << 20);
      sent = PQputCopyData(c, piece.data(), static_cast<int>(n)) == 1;
      if (sent) piece.remove_prefix(n);
    }
    if (!sent) break;
  }
  PQputCopyEnd(c, sent ? nullptr : abort_message);
  std::optional<Error> error;
  while (PGresult* r = PQgetResult(c)) {
    PgResultHandle done(r);
    if (PQresultStatus(r) != PGRES_COMMAND_OK && !error) error = driver_error(c, r);
  }
  if (error) throw *error;
}

}  // namespace quorsql::engines::postgres
