/*
 * Streams the rows of a statement into a RowSink as they arrive. The statement is first prepared
 * and described, and the column OIDs found there decide how cells are decoded and how many a row
 * must have. A select then goes to binary COPY when its columns allow it, else to text COPY, else
 * to single-row mode, which also serves selects with parameters. A refused COPY is reported before
 * any row is handed over, and this is what lets the next reader start afresh. Statements of other
 * kinds try the binary COPY too, with stream_pg_rows as their fallback.
 */
#include "engines/postgres/pg_select_stream.hpp"

#include <memory>

#include "core/error.hpp"
#include "engines/postgres/pg_binary_text.hpp"
#include "engines/postgres/pg_cell_text.hpp"
#include "engines/postgres/pg_results.hpp"
#include "engines/postgres/pg_stream.hpp"
#include "engines/postgres/pg_type_names.hpp"

namespace quorsql::engines::postgres {
namespace {

// The integers, whose texts are digits and a sign only.
constexpr bool is_integer_oid(Oid oid) { return oid == 20 || oid == 21 || oid == 23; }

constexpr const char* kBadCopyLine =
    "error returned from database: the server sent a COPY row that does not match its columns";

// libpq allocates each COPY piece itself, so it goes back through PQfreemem, not delete.
struct CopyBufferFree {
  void operator()(char* p) const noexcept { PQfreemem(p); }
};
using CopyBuffer = std::unique_ptr<char, CopyBufferFree>;

// Reads whatever the connection still has to say (COPY data, results) so
// it is ready for its next statement; answers the first error among it.
std::optional<Error> drain(PGconn* c) { return drain_results(c, LeftCopy::ended); }

// `names` and `oids` run in parallel, one entry a column; both are empty when the statement gives
// no columns, as an INSERT without RETURNING.
struct Described {
  std::vector<std::string> names;
  std::vector<Oid> oids;
  std::vector<std::pair<uint32_t, int>> table_columns;
};

// Has the server parse the statement without running it. The empty name is reused by the next
// unnamed prepare, so nothing needs deallocating, and the null type array leaves parameter types
// for the server to infer. Text holding two commands fails here, since a prepared statement is a
// single command.
Described describe(PGconn* c, const std::string& sql, int n_params) {
  PgResultHandle prep{PQprepare(c, "", sql.c_str(), n_params, nullptr)};
  if (!prep || PQresultStatus(prep.get()) != PGRES_COMMAND_OK) throw driver_error(c, prep.get());
  PgResultHandle desc{PQdescribePrepared(c, "")};
  if (!desc || PQresultStatus(desc.get()) != PGRES_COMMAND_OK) throw driver_error(c, desc.get());
  Described d;
  for (int i = 0; i < PQnfields(desc.get()); ++i) {
    d.names.emplace_back(PQfname(desc.get(), i));
    d.oids.push_back(PQftype(desc.get(), i));
  }
  d.table_columns = pg_result_table_columns(desc.get());
  return d;
}

// A type that is not built in may cost a query on `conn`, so call this before the statement's rows
// start to come.
std::vector<std::string> type_names(Connection& conn, const std::vector<Oid>& oids) {
  std::vector<std::string> types;
  for (Oid oid : oids) {
    if (auto name = pg_builtin_type_name(oid)) {
      types.push_back(std::move(*name));
      continue;
    }
    // Enums, domains, composites and their arrays are named by the server.
    types.push_back(pg_user_type_name(conn, oid));
  }
  return types;
}

// Picks the sink call for a value in the server's text form: null first, then a size alone, then
// bytes shown as text, then ordinary text. It refers to the caller's OIDs and sink, which must
// outlive it. Each column has a scratch string of its own, so converting one cell leaves its
// neighbours' text alone.
class CellWriter {
 public:
  CellWriter(const std::vector<Oid>& oids, RowSink& out)
      : oids_(oids), out_(out), scratch_(oids.size()) {}
  void cell(size_t i, std::optional<std::string_view> v) {
    if (!v) return out_.cell(std::nullopt);
    if (auto n = pg_value_size_shown(oids_[i], *v, out_.bytes_text())) return out_.bytes_cell(*n);
    const std::string_view text = pg_value_text(oids_[i], *v, scratch_[i], out_.bytes_text());
    if (oids_[i] == kByteaOid && out_.bytes_text() == BytesText::text_when_utf8)
      return out_.bytes_text_cell(text);
    out_.cell(text);
  }

 private:
  const std::vector<Oid>& oids_;
  RowSink& out_;
  std::vector<std::string> scratch_;
};

// Runs `copy` (a COPY ... TO STDOUT) and hands each piece the server sends
// to `take`. False, with nothing handed over, when the server refused the
// COPY itself (a server of the PostgreSQL family without COPY TO STDOUT).
template <typename Take>
bool copy_out(PGconn* c, const std::string& copy, Take&& take) {
  if (!PQsendQuery(c, copy.c_str())) throw driver_error(c);
  PgResultHandle head{PQgetResult(c)};
  if (!head || PQresultStatus(head.get()) != PGRES_COPY_OUT) {
    head.reset();
    // The refusal's results must be read out, or the connection would not take another command.
    // Their error is dropped: the caller tries another reader, and a statement that is itself at
    // fault fails there.
    drain(c);
    return false;
  }
  head.reset();
  // From here `take` may throw, over a bad row or out of the sink, while the server is still
  // sending.
  StopOnUnwind stop(c, true);
  std::optional<Error> error;
  for (;;) {
    char* raw = nullptr;
    const int len = PQgetCopyData(c, &raw, 0);
    // -1 ends the data but does not yet mean success: the COPY's final result is read by the drain
    // below. A query that fails halfway therefore throws after its earlier rows were handed on.
    if (len == -1) break;
    if (len < 0) {
      error = driver_error(c);
      break;
    }
    const CopyBuffer piece(raw);
    take(std::string_view(raw, static_cast<size_t>(len)));
  }
  stop.disarm();
  auto rest = drain(c);
  if (!error) error = rest;
  if (error) throw *error;
  return true;
}

// The text format: one data line a piece.
bool read_copy(PGconn* c, const std::string& sql, const std::vector<Oid>& oids, RowSink& out) {
  CellWriter cells(oids, out);
  std::vector<std::optional<std::string_view>> fields;
  std::vector<std::string> unescaped;
  return copy_out(c, "COPY (" + sql + ") TO STDOUT", [&](std::string_view line) {
    out.begin_row();
    // A select without columns sends an empty line for each row, which the splitter would take for
    // one empty field; such a row is passed on with no cells.
    if (!oids.empty()) {
      if (!split_copy_text_line(line, fields, unescaped) || fields.size() != oids.size())
        throw Error(kBadCopyLine);
      for (size_t i = 0; i < fields.size(); ++i) cells.cell(i, fields[i]);
    }
    out.end_row();
  });
}

// The binary format, for columns that all have a binary text. `close`
// ends the statement's text before the COPY's own closing parenthesis.
bool read_binary_copy(PGconn* c, const std::string& sql, const std::vector<Oid>& oids, RowSink& out,
                      std::string_view close = "") {
  BinaryCopyReader rows(oids, out);
  if (!copy_out(c, "COPY (" + sql + std::string(close) + ") TO STDOUT (FORMAT binary)",
                [&](std::string_view piece) { rows.take(piece); }))
    return false;
  // The server's own verdict was checked in copy_out; this checks that the bytes themselves came
  // to a proper end.
  rows.finish();
  return true;
}

// A COPY has one format for all its columns, so a single column without a binary text rules it
// out. An empty list answers true, which is why both callers test for columns first.
bool all_have_binary_text(PGconn* c, const std::vector<Oid>& oids) {
  const DateTimeSession session = date_time_session(c);
  for (Oid oid : oids)
    if (!has_binary_text(oid, session)) return false;
  return true;
}

void read_single_rows(PGconn* c, const std::string& sql, const TextParams& params,
                      const std::vector<Oid>& oids, RowSink& out) {
  std::vector<const char*> values(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    // Text parameters go to libpq as C strings, so a value of a, NUL, b would arrive as just a.
    if (params[i] && params[i]->find('\0') != std::string::npos)
      throw Error("error returned from database: a PostgreSQL text value cannot hold a NUL byte");
    values[i] = params[i] ? params[i]->c_str() : nullptr;
  }
  if (!PQsendQueryParams(c, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                         nullptr, nullptr, 0))
    throw driver_error(c);
  // This must directly follow the send, before any result is read; otherwise libpq gathers the
  // whole result in memory.
  if (!PQsetSingleRowMode(c)) {
    auto err = drain(c);
    throw err ? *err : driver_error(c);
  }
  StopOnUnwind stop(c, true);
  CellWriter cells(oids, out);
  RowsEnd end = read_row_results(c, [&](PGresult* r) {
    const int n = PQnfields(r);
    if (static_cast<size_t>(n) != oids.size()) throw Error(kBadCopyLine);
    out.begin_row();
    for (int i = 0; i < n; ++i) {
      if (PQgetisnull(r, 0, i))
        cells.cell(static_cast<size_t>(i), std::nullopt);
      else
        cells.cell(
            static_cast<size_t>(i),
            std::string_view(PQgetvalue(r, 0, i), static_cast<size_t>(PQgetlength(r, 0, i))));
    }
    out.end_row();
  });
  std::optional<Error> error = std::move(end.error);
  // Rows or a command's end; an empty statement is a failure here.
  if (end.result && PQresultStatus(end.result.get()) == PGRES_EMPTY_QUERY)
    error = driver_error(c, end.result.get());
  stop.disarm();
  // The results left are read even after a failure, so the connection is free again; the earlier
  // error is the one thrown.
  auto rest = drain(c);
  if (!error) error = rest;
  if (error) throw *error;
}

int octal_digit(char ch) { return ch >= '0' && ch <= '7' ? ch - '0' : -1; }

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The escapes of COPY's text format, as the server reads them back.
bool unescape(std::string_view field, std::string& out) {
  // Copies the stretches between backslashes whole and decodes one escape at a time. False when
  // the field ends in a lone backslash.
  out.clear();
  for (size_t i = 0; i < field.size();) {
    const size_t stop = field.find('\\', i);
    if (stop == std::string_view::npos) {
      out.append(field.substr(i));
      break;
    }
    out.append(field.substr(i, stop - i));
    i = stop + 1;
    if (i >= field.size()) return false;
    const char e = field[i++];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x': {
        // Takes one or two hex digits: \x41b gives 4 * 16 + 1 = 65, an A, and then a plain b.
        // Without a digit the x stands for itself.
        int v = i < field.size() ? hex_digit(field[i]) : -1;
        if (v < 0) {
          out += 'x';
          break;
        }
        ++i;
        if (i < field.size() && hex_digit(field[i]) >= 0) v = v * 16 + hex_digit(field[i++]);
        out += static_cast<char>(v);
        break;
      }
      default:
        if (octal_digit(e) >= 0) {
          // Takes up to three octal digits: \101 goes 1, 8, 65 and gives an A. Three digits can
          // pass a byte, so \777, which is 511, keeps its low eight bits, 255.
          int v = octal_digit(e);
          for (int k = 0; k < 2 && i < field.size() && octal_digit(field[i]) >= 0; ++k)
            v = v * 8 + octal_digit(field[i++]);
          out += static_cast<char>(v & 0xFF);
        } else {
          // Any other character stands for itself, which is how a doubled backslash becomes one.
          out += e;
        }
    }
  }
  return true;
}

}  // namespace

BinaryCopyReader::BinaryCopyReader(const std::vector<Oid>& oids, RowSink& out)
    : oids_(oids), out_(out), scratch_(oids.size()), bytes_(out.bytes_text()) {}

// A piece may stop inside the header or a row. The unused tail waits in `pending_` and is joined
// to the next piece: if 30 bytes come and the last whole row ends at 24, 6 are kept. With nothing
// waiting, rows are read straight from the piece and only the tail is copied.
void BinaryCopyReader::take(std::string_view piece) {
  if (pending_.empty()) {
    const size_t used = rows_in(piece);
    pending_.assign(piece.substr(used));
    return;
  }
  pending_.append(piece);
  const size_t used = rows_in(pending_);
  pending_.erase(0, used);
}

// Call after the last piece. A row cut short is still in `pending_`, and a missing trailer leaves
// `ended_` false.
void BinaryCopyReader::finish() const {
  if (!ended_ || !pending_.empty()) throw Error(kBadCopyLine);
}

namespace {

// Reads four bytes, highest first: 00 00 01 02 gives 258. The caller makes sure they are there.
// Without the unsigned casts, a byte of 0x80 or more could be sign-extended and spoil the others.
uint32_t be32(const char* p) {
  return (uint32_t{static_cast<unsigned char>(p[0])} << 24) |
         (uint32_t{static_cast<unsigned char>(p[1])} << 16) |
         (uint32_t{static_cast<unsigned char>(p[2])} << 8) | static_cast<unsigned char>(p[3]);
}

uint16_t be16(const char* p) {
  return static_cast<uint16_t>((static_cast<unsigned char>(p[0]) << 8) |
                               static_cast<unsigned char>(p[1]));
}

// The length is spelled out because the signature ends in a NUL, where a plain C string would stop
// short.
constexpr std::string_view kCopySignature{"PGCOPY\n\377\r\n\0", 11};

}  // namespace

// Hands on each whole row in `data` and answers how many bytes are used up; the caller brings the
// rest back with more behind it. `header_read_` and `ended_` carry the position in the stream from
// call to call.
size_t BinaryCopyReader::rows_in(std::string_view data) {
  size_t at = 0;
  if (!header_read_) {
    // The fixed header is 11 bytes of signature, 4 of flags and 4 giving the length of an
    // extension, which is skipped: with an extension of 5 the first row starts at 24.
    if (data.size() < 19) return 0;
    // Flag bit 16 would add an OID to every row, which no column asks for.
    if (data.substr(0, 11) != kCopySignature || (be32(data.data() + 11) & (1u << 16)) != 0)
      throw Error(kBadCopyLine);
    const uint32_t extension = be32(data.data() + 15);
    if (data.size() < 19 + static_cast<size_t>(extension)) return 0;
    at = 19 + extension;
    header_read_ = true;
  }
  while (at + 2 <= data.size()) {
    // Nothing may follow the trailer: two more bytes are refused here, a single one by finish().
    if (ended_) throw Error(kBadCopyLine);
    const auto fields = static_cast<int16_t>(be16(data.data() + at));
    // The bytes FF FF, a signed count of -1, are the trailer that stands in place of a row.
    if (fields == -1) {
      ended_ = true;
      at += 2;
      continue;
    }
    if (fields < 0 || static_cast<size_t>(fields) != oids_.size()) throw Error(kBadCopyLine);
    // The whole row must be here before any of it is handed over.
    size_t end = at + 2;
    // This pass walks only the lengths; -1 marks a null and has no bytes behind it. A row of a
    // 4-byte integer and a null takes 2 + 4 + 4 + 4 = 14 bytes. If any are missing, the row's
    // start is answered, so that the row is read again from its count.
    for (int16_t f = 0; f < fields; ++f) {
      if (end + 4 > data.size()) return at;
      const auto len = static_cast<int32_t>(be32(data.data() + end));
      if (len < -1) throw Error(kBadCopyLine);
      end += 4;
      if (len > 0) end += static_cast<size_t>(len);
    }
    if (end > data.size()) return at;
    size_t p = at + 2;
    out_.begin_row();
    for (size_t f = 0; f < oids_.size(); ++f) {
      const auto len = static_cast<int32_t>(be32(data.data() + p));
      p += 4;
      if (len < 0) {
        out_.cell(std::nullopt);
        continue;
      }
      const std::string_view value = data.substr(p, static_cast<size_t>(len));
      p += static_cast<size_t>(len);
      const Oid oid = oids_[f];
      if (oid == kByteaOid) {
        if (auto n = pg_binary_size_shown(oid, value, bytes_)) {
          out_.bytes_cell(*n);
          continue;
        }
      }
      const auto text = pg_binary_value_text(oid, value, scratch_[f], bytes_);
      if (!text) throw Error(kBadCopyLine);
      if (oid == kByteaOid && bytes_ == BytesText::text_when_utf8) {
        out_.bytes_text_cell(*text);
        continue;
      }
      if (is_integer_oid(oid))
        out_.plain_cell(*text);
      else
        out_.cell(*text);
    }
    out_.end_row();
    at = end;
  }
  return at;
}

// Splitting at raw tabs comes first, since a tab inside a value is sent as an escape. The cells
// view `line`, or `scratch` where escapes were undone, so both must stay unchanged while the cells
// are in use. False when an escape is cut short.
bool split_copy_text_line(std::string_view line,
                          std::vector<std::optional<std::string_view>>& cells,
                          std::vector<std::string>& scratch) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  cells.clear();
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    // For the last field `tab` is npos, which as a length takes the rest of the line.
    cells.emplace_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  // Sized before any cell views its scratch text, which must then not move.
  if (scratch.size() < cells.size()) scratch.resize(cells.size());
  for (size_t k = 0; k < cells.size(); ++k) {
    const std::string_view field = *cells[k];
    if (field.find('\\') == std::string_view::npos) continue;
    // Compared before unescaping: \N as sent is a null, while a value made of a backslash and an N
    // arrives as \\N and stays text.
    if (field == "\\N") {
      cells[k].reset();
    } else {
      if (!unescape(field, scratch[k])) return false;
      cells[k] = scratch[k];
    }
  }
  return true;
}

void stream_pg_select(Connection& conn, std::string_view select, const TextParams& params,
                      RowSink& out) {
  PGconn* c = conn.raw();
  const std::string sql(select);
  const Described d = describe(c, sql, static_cast<int>(params.size()));
  // Set before any row, so a select that finds none still shows its columns.
  out.set_columns(d.names, type_names(conn, d.oids));
  // A statement that cannot run at all fails again below with its own text.
  if (!params.empty()) return read_single_rows(c, sql, params, d.oids, out);
  // A false from either COPY means no row has reached `out`, so the next reader cannot repeat one.
  // An error after a COPY has begun is thrown and not tried again another way.
  if (!d.oids.empty() && all_have_binary_text(c, d.oids) && read_binary_copy(c, sql, d.oids, out))
    return;
  if (!read_copy(c, sql, d.oids, out)) read_single_rows(c, sql, params, d.oids, out);
}

namespace {

// Hands rows on and keeps the names back until the first row has come, as
// stream_pg_rows names the columns of no result without rows.
class NamedOnFirstRow final : public RowSink {
 public:
  NamedOnFirstRow(RowSink& out, std::vector<std::string> names, std::vector<std::string> types)
      : out_(out), names_(std::move(names)), types_(std::move(types)) {}
  // The names given to the constructor are the ones used; those passed here are dropped.
  void set_columns(std::vector<std::string>, std::vector<std::string>) override {}
  bool has_columns() const override { return out_.has_columns(); }
  void begin_row() override {
    if (!named_) {
      // The lists are moved out, so this can happen just once; `named_` sees to it.
      out_.set_columns(std::move(names_), std::move(types_));
      named_ = true;
    }
    out_.begin_row();
  }
  void cell(std::optional<std::string_view> text) override { out_.cell(text); }
  void plain_cell(std::string_view text) override { out_.plain_cell(text); }
  void bytes_cell(size_t n) override { out_.bytes_cell(n); }
  void bytes_text_cell(std::string_view text) override { out_.bytes_text_cell(text); }
  void end_row() override { out_.end_row(); }
  uint64_t rows_total() const override { return out_.rows_total(); }
  BytesText bytes_text() const override { return out_.bytes_text(); }

 private:
  RowSink& out_;
  std::vector<std::string> names_;
  std::vector<std::string> types_;
  bool named_ = false;
};

}  // namespace

// Asks without running the statement. No value means the description failed, which is not the same
// as a statement without rows.
std::optional<bool> pg_describes_rows(Connection& conn, std::string_view sql) {
  try {
    return !describe(conn.raw(), std::string(sql), 0).oids.empty();
  } catch (const Error&) {
    return std::nullopt;
  }
}

// A statement can describe columns and still be refused inside a COPY, as SHOW is; it then runs
// through stream_pg_rows, and `out` has been given no names or rows by then.
StatementAnswer stream_pg_statement(Connection& conn, std::string_view statement, RowSink& out) {
  PGconn* c = conn.raw();
  const std::string sql(statement);
  std::optional<Described> d;
  try {
    d = describe(c, sql, 0);
  } catch (const Error&) {
    // Read as it always was, so that its error is the one it always gave.
  }
  if (!d || d->oids.empty() || !all_have_binary_text(c, d->oids))
    return stream_pg_rows(conn, statement, out);
  // Every type here is built in, so naming them asks the server nothing.
  NamedOnFirstRow named(out, d->names, type_names(conn, d->oids));
  // The line feed ends a comment the statement may close with.
  if (!read_binary_copy(c, sql, d->oids, named, "\n")) return stream_pg_rows(conn, statement, out);
  // Looked up after the COPY has ended, when the connection is free for another query.
  if (out.wants_column_origins()) out.set_column_origins(pg_column_origins(conn, d->table_columns));
  return {true, 0};
}

}  // namespace quorsql::engines::postgres
