/*
 * Checks how one table cell is read as bytes, for a size-limited preview or a full export to a
 * file. The first tests need no server: they cover type detection, the SELECT text and the refusal
 * of unusable keys. The engine tests then each create a table named cells with the same four rows
 * and pass it to check_cells, which holds the shared expectations. Its ids and contents must
 * therefore stay in step with every engine's inserts.
 */
#include "grid/cell_bytes.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tunnel_road.hpp"

#include "core/codec.hpp"
#include "core/error.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::grid {
namespace {

using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;

// Signatures come before the text check, so "BMW" is a bitmap by its first two letters. Without a
// signature, valid UTF-8, including empty input, is text/plain, and anything else gives an empty
// type, such as "h\xC3", which ends inside a two-byte character.
TEST(SniffMime, FirstMatchingSignature) {
  struct Case {
    std::string bytes;
    const char* mime;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n..", 10), "image/png"},
      {std::string("\x89PNG\r\n\x1a", 7), ""},  // short of the signature, not UTF-8
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {"BMW", "image/bmp"},
      {"%PDF-1.7", "application/pdf"},
      {"\x1F\x8B\x08", "application/gzip"},
      {std::string("PK\x03\x04", 4), "application/zip"},
      {"RIFF....WEBPVP8", "image/webp"},
      {"RIFF....WEB", "text/plain"},  // 11 bytes: never webp
      {"<?xml version", "text/xml"},
      {"", "text/plain"},
      {"h\xC3\xA9llo", "text/plain"},
      {"h\xC3", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_mime(c.bytes), c.mime) << c.bytes;
}

// The query asks for the full length beside the cut value, so a preview can report the real size
// without fetching the whole cell. Key values appear only as placeholders, while names are quoted
// with their own quote characters doubled.
TEST(CellSelectSql, CutsOnTheServerAndBindsKeys) {
  EXPECT_EQ(build_cell_select_sql("f`s", "da`ta", {"id", "part"}, DbType::mariadb, 1048576),
            "SELECT OCTET_LENGTH(`da``ta`), SUBSTRING(CAST(`da``ta` AS BINARY), 1, 1048576) FROM "
            "`f``s` WHERE `id` = ? AND `part` = ? LIMIT 1");
  // The MySQL family names the database, never the connection's default.
  EXPECT_EQ(build_cell_select_sql("t", "v", {"id"}, DbType::mysql, std::nullopt, false, "d`b"),
            "SELECT OCTET_LENGTH(`v`), CAST(`v` AS BINARY) FROM `d``b`.`t` WHERE `id` = ? LIMIT 1");
  // The key column is cast to text so that a key given as text can match a column of another type.
  // No limit is given, so the column is selected whole.
  EXPECT_EQ(
      build_cell_select_sql("files", "data", {"id"}, DbType::postgres, std::nullopt),
      "SELECT octet_length(\"data\"), \"data\" FROM \"files\" WHERE \"id\"::text = $1 LIMIT 1");
  // Both casts to BLOB matter: on a TEXT value SQLite's length and substr would count characters,
  // not bytes.
  EXPECT_EQ(build_cell_select_sql("files", "data", {"id"}, DbType::sqlite, 10),
            "SELECT length(CAST(\"data\" AS BLOB)), substr(CAST(\"data\" AS BLOB), 1, 10) FROM "
            "\"files\" WHERE \"id\" = ? LIMIT 1");
}

// Tries an empty key and one with two columns but a single value. Getting "Row not found" instead
// of a connection error shows that the check comes first.
TEST(CellBytes, MismatchedKeysFailBeforeConnecting) {
  records::Connection nowhere;  // would fail to connect if it tried
  nowhere.db_type = DbType::mariadb;
  nowhere.host = "127.0.0.1";
  nowhere.port = 1;
  for (auto [cols, vals] : {std::pair<std::vector<std::string>, std::vector<std::string>>{{}, {}},
                            {{"a", "b"}, {"1"}}}) {
    try {
      read_cell_bytes(nowhere, "db", "t", "c", cols, vals, std::nullopt);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Row not found");
    }
  }
}

// Byte i is (i * 7 + 3) % 256, so the run starts 3, 10, 17. As 7 is odd, all 256 values occur
// before it repeats, zero bytes and invalid UTF-8 included. A longer pattern begins with the
// shorter one, and the PostgreSQL test repeats the formula in SQL, so change both together.
std::string pattern_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
  return s;
}

// The rows every engine gets: id 1 exactly the preview size, 2 one byte
// more, 3 NULL, 4 a text with a two-byte character.
void check_cells(const records::Connection& conn, const std::string& database,
                 const std::string& text_column) {
  const std::string exact = pattern_bytes(kCellPreviewBytes);
  const std::string more = pattern_bytes(kCellPreviewBytes + 1);

  // A cell of exactly the preview size is complete and must not be marked as cut.
  auto a = fetch_cell_bytes(conn, database, "cells", "data", {"id"}, {"1"});
  EXPECT_EQ(a.total_bytes, kCellPreviewBytes);
  EXPECT_FALSE(a.truncated);
  EXPECT_EQ(core::base64_decode(a.data_b64), exact);

  // One byte more sets the mark; the total still gives the full size while the data stops at the
  // limit.
  auto b = fetch_cell_bytes(conn, database, "cells", "data", {"id"}, {"2"});
  EXPECT_EQ(b.total_bytes, kCellPreviewBytes + 1);
  EXPECT_TRUE(b.truncated);
  EXPECT_EQ(core::base64_decode(b.data_b64), more.substr(0, kCellPreviewBytes));

  // A NULL cell in an existing row is an empty value, unlike the missing row 99 below, which is an
  // error.
  auto n = fetch_cell_bytes(conn, database, "cells", "data", {"id"}, {"3"});
  EXPECT_EQ(n, (records::CellBytes{"", 0, false, "text/plain"}));

  // Lengths count bytes, not characters, and text comes back as its bytes.
  auto t = fetch_cell_bytes(conn, database, "cells", text_column, {"id"}, {"4"});
  // Three letters, two bytes for the accented one and the exclamation mark make 6 bytes for 5
  // characters.
  EXPECT_EQ(t.total_bytes, 6u);
  EXPECT_EQ(core::base64_decode(t.data_b64), "caf\xC3\xA9!");
  EXPECT_EQ(t.mime, "text/plain");

  testenv::TempDir dir;
  const auto path = (dir / "out.bin").string();
  // The export ignores the preview limit: all bytes are written and their number is returned.
  EXPECT_EQ(export_cell_bytes(conn, database, "cells", "data", {"id"}, {"2"}, path), more.size());
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), more);
  // Reuses the path on purpose: exporting NULL must leave an empty file, not the previous content.
  EXPECT_EQ(export_cell_bytes(conn, database, "cells", "data", {"id"}, {"3"}, path), 0u);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_THROW(export_cell_bytes(conn, database, "cells", "data", {"id"}, {"1"},
                                 (dir / "missing" / "x").string()),
               Error);

  try {
    fetch_cell_bytes(conn, database, "cells", "data", {"id"}, {"99"});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Row not found");
  }
}

TEST(CellBytesServers, MariadbBlob) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  // LONGBLOB is needed because a plain BLOB ends at 65535 bytes, far below the preview size.
  db.sql("CREATE TABLE cells (id INT PRIMARY KEY, data LONGBLOB, note TEXT)");
  auto insert = [&](int id, const std::string& hex) {
    db.sql("INSERT INTO cells (id, data) VALUES (" + std::to_string(id) + ", X'" + hex + "')");
  };
  insert(1, core::hex_encode(pattern_bytes(kCellPreviewBytes)));
  insert(2, core::hex_encode(pattern_bytes(kCellPreviewBytes + 1)));
  db.sql("INSERT INTO cells (id) VALUES (3)");
  db.sql("INSERT INTO cells (id, note) VALUES (4, 'caf\xC3\xA9!')");
  check_cells(db.profile(), db.name(), "note");
  // Asked for only now, so the direct connection has already been checked by this point.
  QUORSQL_REQUIRE_SERVER(tunnel);
  SCOPED_TRACE("tunnel");
  check_cells(testing::tunnel_to(db.profile()), db.name(), "note");
}

TEST(CellBytesServers, PostgresByteaAndText) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql("CREATE TABLE cells (id INT PRIMARY KEY, data BYTEA, note TEXT, doc JSONB)");
  // Builds pattern_bytes on the server. The series includes both ends, so 0 to 1048575 gives
  // 1048576 bytes, which must equal kCellPreviewBytes. lpad keeps two digits per byte (3 becomes
  // "03"), and ORDER BY i fixes the byte order.
  db.sql(
      "INSERT INTO cells (id, data) SELECT 1, decode(string_agg(lpad(to_hex((i * 7 + 3) % 256), "
      "2, '0'), '' ORDER BY i), 'hex') FROM generate_series(0, 1048575) i");
  // The end is one higher, which gives the single byte past the limit.
  db.sql(
      "INSERT INTO cells (id, data) SELECT 2, decode(string_agg(lpad(to_hex((i * 7 + 3) % 256), "
      "2, '0'), '' ORDER BY i), 'hex') FROM generate_series(0, 1048576) i");
  db.sql("INSERT INTO cells (id) VALUES (3)");
  db.sql("INSERT INTO cells (id, note, doc) VALUES (4, 'caf\xC3\xA9!', '{\"a\": 1}')");
  check_cells(db.profile(), db.name(), "note");
  // A json value is its text, never an empty file.
  auto j = fetch_cell_bytes(db.profile(), db.name(), "cells", "doc", {"id"}, {"4"});
  EXPECT_EQ(core::base64_decode(j.data_b64), "{\"a\": 1}");
  // JSONB is printed with a space after the colon, which makes 8 bytes.
  EXPECT_EQ(j.total_bytes, 8u);
}

TEST(CellBytesServers, SqliteBlobAndText) {
  SqliteScratch db;
  db.sql("CREATE TABLE cells (id INTEGER PRIMARY KEY, data BLOB, note TEXT)");
  // X'...' literals store real blobs; the hex text in plain quotes would be stored as text of
  // twice the length.
  db.sql("INSERT INTO cells (id, data) VALUES (1, X'" +
         core::hex_encode(pattern_bytes(kCellPreviewBytes)) + "'), (2, X'" +
         core::hex_encode(pattern_bytes(kCellPreviewBytes + 1)) + "'), (3, NULL)");
  db.sql("INSERT INTO cells (id, note) VALUES (4, 'caf\xC3\xA9!')");
  check_cells(db.profile(), "", "note");
}

}  // namespace
}  // namespace quorsql::grid
