#include "engines/postgres/pg_copy.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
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

namespace {

// The low `bytes` bytes of `v`, most significant first, as the binary
// format writes every number.
void put_be(std::string& out, std::uint64_t v, int bytes) {
  std::uint64_t be = v << (8 * (8 - bytes));
  if constexpr (std::endian::native == std::endian::little) be = __builtin_bswap64(be);
  char b[8];
  std::memcpy(b, &be, 8);
  out.append(b, static_cast<std::size_t>(bytes));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void nul_in_text() {
  throw Error("error returned from database: a PostgreSQL text value cannot hold a NUL byte");
}

// "-"? digits, within [min, max]: what int2in, int4in and int8in read as
// that number. Other spellings ("+1", " 1", "1_000", "0x1") are left to
// the server's text input.
bool whole_number(std::string_view t, std::int64_t min, std::int64_t max, std::int64_t& out) {
  std::size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (negative) ++i;
  if (i == t.size()) return false;
  while (i + 1 < t.size() && t[i] == '0') ++i;
  if (t.size() - i > 18) return false;  // no overflow below; longer ones are the server's
  std::int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (!is_digit(t[i])) return false;
    v = v * 10 + (t[i] - '0');
  }
  if (negative) v = -v;
  if (v < min || v > max) return false;
  out = v;
  return true;
}

// The server's day number of a date (days from 2000-01-01), as date2j()
// counts on the proleptic Gregorian calendar.
std::int32_t day_number(int year, int month, int day) {
  int y = year, m = month;
  if (m > 2) {
    m += 1;
    y += 4800;
  } else {
    m += 13;
    y += 4799;
  }
  const int century = y / 100;
  int julian = y * 365 - 32167;
  julian += y / 4 - century + century / 4;
  julian += 7834 * m / 256 + day;
  return julian - 2451545;
}

// "YYYY-MM-DD", a day that exists, years 1 to 9999.
bool iso_date(std::string_view t, std::int32_t& out) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(t[i])) return false;
  const auto n = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  const int year = n(0, 4), month = n(5, 2), day = n(8, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  out = day_number(year, month, day);
  return true;
}

// "-"? digits ("." digits)?: numeric's binary form, base-10000 digits with
// the weight of the first and the text's own count of decimals (its display
// scale), as numeric_in() sets them; the column's scale is applied by the
// server to either form alike.
bool numeric_value(std::string& out, std::string_view t) {
  std::size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (negative) ++i;
  const std::size_t int_begin = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  const std::size_t int_end = i;
  std::size_t frac_begin = i, frac_end = i;
  if (i < t.size() && t[i] == '.') {
    frac_begin = ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
    frac_end = i;
    if (frac_end == frac_begin) return false;
  }
  if (i != t.size() || int_end == int_begin) return false;
  // Past these the server's own limits and messages apply.
  if (int_end - int_begin > 1000 || frac_end - frac_begin > 1000) return false;
  std::size_t ib = int_begin;
  while (ib < int_end && t[ib] == '0') ++ib;
  const std::size_t int_len = int_end - ib, frac_len = frac_end - frac_begin;
  // The digits padded to whole groups of four on both sides of the point.
  const std::size_t lead = (4 - int_len % 4) % 4;
  const std::size_t int_groups = (int_len + lead) / 4;
  const std::size_t frac_groups = (frac_len + 3) / 4;
  std::array<std::uint16_t, 2 * (1000 / 4 + 1)> groups;
  const std::size_t n_groups = int_groups + frac_groups;
  const auto digit_at = [&](std::size_t k) -> int {  // k-th of the padded digits
    if (k < lead) return 0;
    k -= lead;
    if (k < int_len) return t[ib + k] - '0';
    k -= int_len;
    return k < frac_len ? t[frac_begin + k] - '0' : 0;
  };
  for (std::size_t g = 0; g < n_groups; ++g) {
    int v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = v * 10 + digit_at(g * 4 + k);
    groups[g] = static_cast<std::uint16_t>(v);
  }
  std::size_t first = 0, end = n_groups;
  while (first < end && groups[first] == 0) ++first;
  while (end > first && groups[end - 1] == 0) --end;
  const std::int64_t weight =
      first == end ? 0
                   : static_cast<std::int64_t>(int_groups) - 1 - static_cast<std::int64_t>(first);
  const std::size_t ndigits = end - first;
  put_be(out, 8 + 2 * ndigits, 4);
  put_be(out, ndigits, 2);
  put_be(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(weight)), 2);
  put_be(out, negative && ndigits ? 0x4000 : 0x0000, 2);
  put_be(out, frac_len, 2);
  for (std::size_t g = first; g < end; ++g) put_be(out, groups[g], 2);
  return true;
}

// "-"? digits ("." digits)? ([eE] [+-]? digits)?, read to the nearest
// double as float8in's strtod reads it; none out of the double's range,
// where the server's own message applies.
bool float8_value(std::string_view t, double& out) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i > from;
  };
  if (!digits()) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  if (i != t.size()) return false;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc() && end == t.data() + t.size() && std::isfinite(out);
}

// "YYYY-MM-DD HH:MM:SS" with up to six decimals of a second, a day that
// exists, years 1 to 9999: microseconds from 2000-01-01 00:00, as
// timestamp_in counts them for a timestamp without time zone.
bool iso_timestamp(std::string_view t, std::int64_t& out) {
  std::int32_t day = 0;
  if (t.size() < 19 || t[10] != ' ' || t[13] != ':' || t[16] != ':' ||
      !iso_date(t.substr(0, 10), day))
    return false;
  for (std::size_t i : {11, 12, 14, 15, 17, 18})
    if (!is_digit(t[i])) return false;
  const auto two = [&](std::size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
  const int hour = two(11), minute = two(14), second = two(17);
  if (hour > 23 || minute > 59 || second > 59) return false;
  std::int64_t micros = 0;
  if (t.size() > 19) {
    // More decimals are rounded by the server: its text input reads them.
    if (t[19] != '.' || t.size() == 20 || t.size() > 26) return false;
    std::int64_t scale = 100000;
    for (std::size_t i = 20; i < t.size(); ++i, scale /= 10) {
      if (!is_digit(t[i])) return false;
      micros += (t[i] - '0') * scale;
    }
  }
  out = (static_cast<std::int64_t>(day) * 86400 + hour * 3600 + minute * 60 + second) * 1000000 +
        micros;
  return true;
}

}  // namespace

std::optional<BinaryField> binary_field_for(std::string_view type) {
  if (type == "smallint") return BinaryField::int2;
  if (type == "integer") return BinaryField::int4;
  if (type == "bigint") return BinaryField::int8;
  if (type == "numeric") return BinaryField::numeric;
  if (type == "double precision") return BinaryField::float8;
  if (type == "date") return BinaryField::date;
  if (type == "timestamp without time zone") return BinaryField::timestamp;
  if (type == "text" || type == "character varying" || type == "bpchar" || type == "character")
    return BinaryField::text;
  return std::nullopt;
}

void append_binary_copy_header(std::string& out) {
  // The signature, no flags, no header extension.
  out.append("PGCOPY\n\377\r\n\0", 11);
  put_be(out, 0, 4);
  put_be(out, 0, 4);
}

void append_binary_copy_trailer(std::string& out) { put_be(out, 0xffff, 2); }

void append_binary_row(std::string& out, std::size_t fields) { put_be(out, fields, 2); }

void append_binary_null(std::string& out) { put_be(out, 0xffffffffu, 4); }

void append_binary_bytes(std::string& out, std::string_view bytes) {
  if (bytes.size() > 0x7fffffffu) throw Error("a bytea value cannot be over 2 GB long");
  put_be(out, bytes.size(), 4);
  out.append(bytes);
}

bool append_binary_field(std::string& out, BinaryField kind, std::string_view text) {
  std::int64_t v = 0;
  // A fixed-width field: its length, then its value in network order.
  const auto fixed = [&out](std::uint64_t value, std::size_t bytes) {
    put_be(out, bytes, 4);
    put_be(out, value, bytes);
    return true;
  };
  switch (kind) {
    case BinaryField::int2:
      if (!whole_number(text, INT16_MIN, INT16_MAX, v)) return false;
      return fixed(static_cast<std::uint64_t>(v), 2);
    case BinaryField::int4:
      if (!whole_number(text, INT32_MIN, INT32_MAX, v)) return false;
      return fixed(static_cast<std::uint64_t>(v), 4);
    case BinaryField::int8:
      // Eighteen digits at most here; longer ones go as text.
      if (!whole_number(text, INT64_MIN, INT64_MAX, v)) return false;
      return fixed(static_cast<std::uint64_t>(v), 8);
    case BinaryField::numeric:
      return numeric_value(out, text);
    case BinaryField::float8: {
      double d = 0;
      if (!float8_value(text, d)) return false;
      return fixed(std::bit_cast<std::uint64_t>(d), 8);
    }
    case BinaryField::timestamp: {
      std::int64_t micros = 0;
      if (!iso_timestamp(text, micros)) return false;
      return fixed(static_cast<std::uint64_t>(micros), 8);
    }
    case BinaryField::date: {
      std::int32_t day = 0;
      if (!iso_date(text, day)) return false;
      return fixed(static_cast<std::uint32_t>(day), 4);
    }
    case BinaryField::text:
      if (text.find('\0') != std::string_view::npos) nul_in_text();
      if (text.size() > 0x7fffffffu) return false;
      put_be(out, text.size(), 4);
      out.append(text);
      return true;
  }
  return false;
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
          nul_in_text();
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
