/*
 * Reads the stored bytes of one cell, found by its key columns, for a preview or for saving to a
 * file. read_cell_bytes checks the keys and picks the engine's road; outside SQL Server, each road
 * runs a statement from build_cell_select_sql that returns the value's full byte length and then
 * the value, cut to the limit if there is one. On those roads a key without a row throws
 * kRowNotFound, while a NULL cell reads as no bytes and length 0. fetch_cell_bytes reads with a
 * limit and encodes the result; export_cell_bytes reads without one and writes the file.
 */
#include "grid/cell_bytes.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/core.h>

#include "catalog/text_rows.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "core/codec.hpp"
#include "core/dialogs.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/mysql/mysql_row.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "grid/key_sql.hpp"
#include "grid/mssql_rows.hpp"

namespace quorsql::grid {
namespace {

using records::DbType;

// A positive decimal count; anything else (NULL, a sign, junk) is 0.
uint64_t length_of(std::optional<std::string_view> text) {
  if (!text || text->empty()) return 0;
  uint64_t n = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// PostgreSQL sends bytea as "\x" and hex digits.
std::string pg_bytea_bytes(const std::optional<std::string>& text) {
  // The prefix is cut off before decoding: \x4142 gives the two bytes "AB". NULL, text without the
  // prefix and bad hex all give an empty string.
  if (!text || text->size() < 2 || (*text)[0] != '\\' || (*text)[1] != 'x') return {};
  auto bytes = core::hex_decode(std::string_view(*text).substr(2));
  return bytes ? std::move(*bytes) : std::string();
}

bool starts_with(std::string_view b, std::string_view sig) {
  return b.size() >= sig.size() && b.substr(0, sig.size()) == sig;
}

// The typed read hands on the value's own bytes on both roads.
CellRead read_mysql(connections::MysqlSession& session, const std::string& sql,
                    const std::vector<std::string>& keys) {
  std::optional<CellRead> out;
  session.read(sql, connections::MysqlParams(keys.begin(), keys.end()),
               {[](std::span<const engines::mysql::Column>) {},
                [&](const engines::mysql::Row& row) {
                  // `out` also serves as the sign that a row was found. Only the first row is
                  // kept.
                  if (out) return;
                  out.emplace();
                  out->total_bytes = length_of(row.value(0));
                  // A NULL cell skips the copy, leaving the bytes empty but the row found.
                  if (auto v = row.value(1)) out->bytes.assign(v->data(), v->size());
                }});
  if (!out) throw Error(kRowNotFound);
  return std::move(*out);
}

CellRead read_pg(connections::Session& s, const std::string& table, const std::string& column,
                 const std::vector<std::string>& key_columns, const std::vector<std::string>& keys,
                 std::optional<uint64_t> limit, const HexFlags& key_hex) {
  // Only bytea is read as it is stored; every other type as the bytes of
  // its text, which octet_length and substring would otherwise refuse or
  // count in characters.
  const auto kind = s.rows(
      "SELECT (CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid END) = 'bytea'::regtype "
      "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
      "WHERE a.attrelid = to_regclass($1::text) AND a.attname = $2 AND NOT a.attisdropped",
      {engines::quote_ident(DbType::postgres, table), column});
  // A domain is judged by its base type, so a domain over bytea is read as bytes. If to_regclass
  // cannot resolve the table it gives NULL, no row comes back, and the column is treated as text.
  const bool bytea = !kind.rows.empty() && catalog::text_at(kind.rows[0], 0) == "t";
  const std::string sql = build_cell_select_sql(table, column, key_columns, DbType::postgres, limit,
                                                !bytea, {}, key_hex);
  const auto r = s.rows(sql, connections::SessionParams(keys.begin(), keys.end()));
  if (r.rows.empty()) throw Error(kRowNotFound);
  CellRead out;
  const auto& len = catalog::cell_at(r.rows[0], 0);
  out.total_bytes = len ? length_of(std::string_view(*len)) : 0;
  // Both forms of the statement return bytea, since convert_to yields it for text columns, so one
  // decoder serves every type.
  out.bytes = pg_bytea_bytes(catalog::cell_at(r.rows[0], 1));
  return out;
}

// The typed read keeps a BLOB's bytes and tells an INTEGER length from a NULL.
CellRead read_sqlite(connections::Session& s, const std::string& sql,
                     const std::vector<std::string>& keys) {
  CellRead out;
  const bool found = s.sqlite_statement([&](engines::sqlite::Database& db) {
    auto stmt = db.prepare(sql);
    for (size_t i = 0; i < keys.size(); ++i) stmt.bind_text(static_cast<int>(i + 1), keys[i]);
    if (!stmt.step()) return false;
    if (stmt.storage_class(0) == SQLITE_INTEGER && stmt.int64(0) > 0)
      out.total_bytes = static_cast<uint64_t>(stmt.int64(0));
    if (stmt.storage_class(1) != SQLITE_NULL) out.bytes = std::string(stmt.blob(1));
    return true;
  });
  // The lambda only reports the miss; the error is thrown after sqlite_statement has returned.
  if (!found) throw Error(kRowNotFound);
  return out;
}

}  // namespace

// Needs at least one key column, or the WHERE would be left without a condition; read_cell_bytes
// refuses that case beforehand. Parameters follow the order of key_columns, so the values must be
// passed in that order. The length is taken over the uncut value even when there is a limit, which
// lets a caller see that the value was cut.
std::string build_cell_select_sql(std::string_view table, std::string_view column,
                                  const std::vector<std::string>& key_columns, DbType engine,
                                  std::optional<uint64_t> limit, bool as_text,
                                  std::string_view database, const HexFlags& key_hex) {
  const std::string c = engines::quote_ident(engine, column);
  if (engine == DbType::mssql) {
    std::string pred;
    for (size_t i = 0; i < key_columns.size(); ++i) {
      if (i != 0) pred += " AND ";
      pred += fmt::format("{} = @P{}", engines::quote_ident(engine, key_columns[i]), i + 1);
    }
    const std::string value = limit ? fmt::format("SUBSTRING({}, 1, {})", c, *limit) : c;
    // DATALENGTH counts bytes and includes trailing spaces, which LEN would leave out. as_text,
    // database and key_hex have no effect in this branch.
    return fmt::format("SELECT TOP 1 DATALENGTH({}), {} FROM {} WHERE {}", c, value,
                       engines::mssql::mssql_quote_name(table), pred);
  }
  const std::string t = engines::quote_ident(engine, table);
  std::string pred;
  for (size_t i = 0; i < key_columns.size(); ++i) {
    if (i != 0) pred += " AND ";
    const std::string k = engines::quote_ident(engine, key_columns[i]);
    // key_hex may be shorter than the key list or empty; a key without a flag is compared as
    // ordinary text.
    if (i < key_hex.size() && key_hex[i])
      pred += k + " = " + key_placeholder(engine, key_columns[i], i + 1, {}, true);
    else
      pred += engine == DbType::postgres ? fmt::format("{}::text = ${}", k, i + 1) : k + " = ?";
  }
  switch (engine) {
    case DbType::postgres: {
      // Length and cut are both taken from the converted text, so both count UTF-8 bytes. With a
      // limit of 100, a text column becomes substring(convert_to(...) from 1 for 100).
      const std::string src = as_text ? fmt::format("convert_to({}::text, 'UTF8')", c) : c;
      const std::string value =
          limit ? fmt::format("substring({} from 1 for {})", src, *limit) : src;
      return fmt::format("SELECT octet_length({}), {} FROM {} WHERE {} LIMIT 1", src, value, t,
                         pred);
    }
    case DbType::sqlite: {
      // As a BLOB, length and substr count bytes, not characters.
      const std::string src = fmt::format("CAST({} AS BLOB)", c);
      const std::string value = limit ? fmt::format("substr({}, 1, {})", src, *limit) : src;
      return fmt::format("SELECT length({}), {} FROM {} WHERE {} LIMIT 1", src, value, t, pred);
    }
    // MySQL and MariaDB come here. They are the only engines whose table name is prefixed with the
    // database, when one is given.
    default: {
      // As a binary string the cut counts bytes and the value arrives in
      // the column's own bytes, the ones OCTET_LENGTH counts.
      const std::string src = fmt::format("CAST({} AS BINARY)", c);
      const std::string value = limit ? fmt::format("SUBSTRING({}, 1, {})", src, *limit) : src;
      const std::string named =
          database.empty() ? t : engines::quote_ident(engine, database) + "." + t;
      return fmt::format("SELECT OCTET_LENGTH({}), {} FROM {} WHERE {} LIMIT 1", c, value, named,
                         pred);
    }
  }
}

// The signatures are tried before the UTF-8 test because several of them, such as "%PDF-" and
// "<?xml", are themselves valid UTF-8 and would otherwise be reported as plain text. An empty
// result means that the kind is not known.
std::string sniff_mime(std::string_view b) {
  if (starts_with(b, std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (starts_with(b, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return "image/gif";
  if (starts_with(b, "BM")) return "image/bmp";
  if (starts_with(b, "%PDF-")) return "application/pdf";
  if (starts_with(b, "\x1F\x8B")) return "application/gzip";
  if (starts_with(b, std::string_view("PK\x03\x04", 4))) return "application/zip";
  // Bytes 4 to 7 of a RIFF file hold its size, so the format name is looked for at byte 8. The
  // length test comes first because substr throws when its start lies beyond the end.
  if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  if (starts_with(b, "<?xml")) return "text/xml";
  if (core::is_valid_utf8(b)) return "text/plain";
  return "";
}

CellRead read_cell_bytes(const records::Connection& conn, const std::string& database,
                         const std::string& table, const std::string& column,
                         const std::vector<std::string>& key_columns,
                         const std::vector<std::string>& key_values, std::optional<uint64_t> limit,
                         const HexFlags& key_hex) {
  // Keys are paired with values by index, so a difference in number is refused here, before a
  // connection is opened.
  if (key_columns.empty() || key_columns.size() != key_values.size()) throw Error(kRowNotFound);
  check_hex_flags(conn.db_type, key_hex, key_values.size());
  std::vector<std::string> params;
  for (size_t i = 0; i < key_values.size(); ++i)
    params.push_back(key_param(conn.db_type, key_values[i], i < key_hex.size() && key_hex[i]));
  if (conn.db_type == DbType::mssql) {
    // SQL Server gets the key values as they came; the converted `params` are for the other
    // engines.
    MssqlCell c = mssql_read_cell(conn, database, table, column, key_columns, key_values, limit);
    return CellRead{c.total_bytes, std::move(c.bytes)};
  }
  auto s = connections::Session::open(conn, database);
  switch (conn.db_type) {
    case DbType::postgres:
      return read_pg(*s, table, column, key_columns, params, limit, key_hex);
    case DbType::sqlite:
      // The SQLite statement casts to BLOB by itself, so as_text is left false.
      return read_sqlite(*s,
                         build_cell_select_sql(table, column, key_columns, DbType::sqlite, limit,
                                               false, {}, key_hex),
                         params);
    default: {
      const std::string sql = build_cell_select_sql(table, column, key_columns, conn.db_type, limit,
                                                    false, database, key_hex);
      return s->mysql_statement(
          [&](connections::MysqlSession& m) { return read_mysql(m, sql, params); });
    }
  }
}

records::CellBytes fetch_cell_bytes(const records::Connection& conn, const std::string& database,
                                    const std::string& table, const std::string& column,
                                    const std::vector<std::string>& key_columns,
                                    const std::vector<std::string>& key_values,
                                    const HexFlags& key_hex) {
  CellRead r = read_cell_bytes(conn, database, table, column, key_columns, key_values,
                               kCellPreviewBytes, key_hex);
  records::CellBytes out;
  out.data_b64 = core::base64_encode(r.bytes);
  out.total_bytes = r.total_bytes;
  // total_bytes is the length of the whole value: a 250-byte cell read with a limit of 100 gives
  // 250 > 100, so it is truncated. A cell exactly as long as the limit is not.
  out.truncated = r.total_bytes > r.bytes.size();
  // The signatures lie within the first twelve bytes, so the start of the value is enough to match
  // them.
  out.mime = sniff_mime(r.bytes);
  return out;
}

uint64_t export_cell_bytes(const records::Connection& conn, const std::string& database,
                           const std::string& table, const std::string& column,
                           const std::vector<std::string>& key_columns,
                           const std::vector<std::string>& key_values, const std::string& path,
                           const HexFlags& key_hex) {
  // The cell is read in full before the file is opened, because "wb" empties an existing file: a
  // failed read leaves that file as it was.
  const CellRead r = read_cell_bytes(conn, database, table, column, key_columns, key_values,
                                     std::nullopt, key_hex);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw Error::format("{}: {}", path, std::strerror(errno));
  // An empty cell skips the write but still creates the file, with zero bytes in it.
  const size_t written = r.bytes.empty() ? 0 : std::fwrite(r.bytes.data(), 1, r.bytes.size(), f);
  // errno is kept now because the fclose below may overwrite it.
  const int write_errno = written == r.bytes.size() ? 0 : errno;
  // Closing flushes the buffered bytes, so a full disk may show up only here. It also runs after a
  // failed write, so the handle is always released.
  const bool closed = std::fclose(f) == 0;
  // When both steps failed, the error of the write is reported, as the earlier cause.
  if (write_errno != 0 || !closed)
    throw Error::format("{}: {}", path, std::strerror(write_errno != 0 ? write_errno : errno));
  return r.bytes.size();
}

// This only asks for a path and writes nothing; the chosen path can then be given to
// export_cell_bytes.
std::optional<std::string> pick_save_binary_file(const std::string& suggested,
                                                 const std::optional<std::string>& title) {
  core::FileDialogRequest req;
  req.kind = core::FileDialogRequest::Kind::save_file;
  req.title = title.value_or("Save cell contents");
  req.default_name = suggested;
  return core::run_file_dialog(req);
}

}  // namespace quorsql::grid
