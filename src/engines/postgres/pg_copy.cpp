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

CopyIn::CopyIn(Connection& conn, std::string_view copy_sql, const char* abort_message)
    : conn_(conn), abort_message_(abort_message) {
  PGconn* c = conn_.raw();
  const std::string text(copy_sql);
  PgResultHandle res(PQexec(c, text.c_str()));
  if (PQresultStatus(res.get()) != PGRES_COPY_IN) throw driver_error(c, res.get());
}

CopyIn::~CopyIn() {
  if (ended_) return;
  try {
    end(true);
  } catch (const std::exception&) {
    // Aborted as asked; the server's answer says only that.
  }
}

bool CopyIn::put(std::string_view data) {
  PGconn* c = conn_.raw();
  // libpq takes an int length; a megabyte at a time keeps its buffer small.
  while (sent_ && !data.empty()) {
    const size_t n = std::min<size_t>(data.size(), 1 << 20);
    sent_ = PQputCopyData(c, data.data(), static_cast<int>(n)) == 1;
    if (sent_) data.remove_prefix(n);
  }
  // What libpq keeps back of a piece goes too, so the server is not left
  // waiting for it while the next piece is made.
  if (sent_) sent_ = PQflush(c) == 0;
  return sent_;
}

std::uint64_t CopyIn::end(bool abort) {
  PGconn* c = conn_.raw();
  ended_ = true;
  PQputCopyEnd(c, sent_ && !abort ? nullptr : abort_message_);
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
  if (error) throw *error;
  return stored;
}

std::uint64_t copy_from_stdin(Connection& conn, std::string_view copy_sql,
                              const std::function<std::string_view()>& next,
                              const char* abort_message) {
  CopyIn copy(conn, copy_sql, abort_message);
  std::exception_ptr failed;
  try {
    for (std::string_view piece = next(); !piece.empty(); piece = next())
      if (!copy.put(piece)) break;
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    try {
      copy.end(true);
    } catch (const Error&) {
      // The server reports the abort; what `next` threw is the reason.
    }
    std::rethrow_exception(failed);
  }
  return copy.end();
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
