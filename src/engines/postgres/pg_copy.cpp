#include "engines/postgres/pg_copy.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace quorsql::engines::postgres {

std::uint64_t copy_from_stdin(Connection& conn, std::string_view copy_sql,
                              const std::function<std::string_view()>& next,
                              const char* abort_message) {
  PGconn* c = conn.raw();
  const std::string text(copy_sql);
  PgResultHandle res(PQexec(c, text.c_str()));
  if (PQresultStatus(res.get()) != PGRES_COPY_IN) throw driver_error(c, res.get());
  res.reset();
  bool sent = true;
  std::exception_ptr failed;
  try {
    for (std::string_view piece = next(); sent && !piece.empty(); piece = next()) {
      // libpq takes an int length; a megabyte at a time keeps its buffer small.
      while (sent && !piece.empty()) {
        const size_t n = std::min<size_t>(piece.size(), 1 << 20);
        sent = PQputCopyData(c, piece.data(), static_cast<int>(n)) == 1;
        if (sent) piece.remove_prefix(n);
      }
    }
  } catch (...) {
    failed = std::current_exception();
  }
  PQputCopyEnd(c, sent && !failed ? nullptr : abort_message);
  std::optional<Error> error;
  std::uint64_t stored = 0;
  while (PGresult* r = PQgetResult(c)) {
    PgResultHandle done(r);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      if (!error) error = driver_error(c, r);
    } else {
      stored = std::strtoull(PQcmdTuples(r), nullptr, 10);
    }
  }
  if (failed) std::rethrow_exception(failed);
  if (error) throw *error;
  return stored;
}

std::uint64_t copy_from_stdin(Connection& conn, std::string_view copy_sql,
                              std::span<const std::string_view> data, const char* abort_message) {
  std::size_t at = 0;
  return copy_from_stdin(
      conn, copy_sql,
      [&]() -> std::string_view {
        // An empty piece would end the copy early.
        while (at < data.size() && data[at].empty()) ++at;
        return at < data.size() ? data[at++] : std::string_view();
      },
      abort_message);
}

void append_copy_text(std::string& out, std::string_view text) {
  // Runs without a character to escape go out whole: most cells have none,
  // and a copy writes every cell of the table here. Eight bytes are looked
  // at together; only a word that may hold one (a byte below 14, or a
  // backslash) is looked at byte by byte.
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;
  while (p != end) {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      const uint64_t backslashes = w ^ (kOnes * '\\');
      const bool may_escape =
          (((w - kOnes * 14) & ~w) | ((backslashes - kOnes) & ~backslashes)) & kHighs;
      if (!may_escape) {
        p += 8;
        continue;
      }
    }
    const char* const stop = end - p >= 8 ? p + 8 : end;
    for (; p != stop; ++p) {
      const char* escaped;
      switch (*p) {
        case '\\':
          escaped = "\\\\";
          break;
        case '\t':
          escaped = "\\t";
          break;
        case '\n':
          escaped = "\\n";
          break;
        case '\r':
          escaped = "\\r";
          break;
        case '\0':
          throw Error(
              "error returned from database: a PostgreSQL text value cannot hold a NUL byte");
        default:
          continue;
      }
      out.append(run, p);
      out.append(escaped, 2);
      run = p + 1;
    }
  }
  out.append(run, end);
}

}  // namespace quorsql::engines::postgres
