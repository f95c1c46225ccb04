// One cell of one table row read as raw bytes, the row addressed by its key
// values: a preview of at most kCellPreviewBytes for the grid (cut on the
// server) and the whole value for saving to a file. The full length always
// comes from the server's length function over the whole value.
//
// Values that are not byte strings are read as the bytes of their text
// (UTF-8), so a text, number or JSON cell never comes back as an empty file.
//
// Safe from any thread; pooled connections come from the shared pools and
// SQLite files are opened for one call. Failures throw Error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grid/key_sql.hpp"
#include "records/analysis_results.hpp"
#include "records/connection.hpp"

namespace quorsql::grid {

inline constexpr uint64_t kCellPreviewBytes = 1048576;
inline constexpr const char* kRowNotFound = "Row not found";

struct CellRead {
  uint64_t total_bytes = 0;
  std::string bytes;
};

// The select of (length, value) for one cell. On PostgreSQL `as_text` reads
// a non-bytea value as the UTF-8 bytes of its text. On the MySQL family a
// `database` qualifies the table. The key values that `key_hex` marks are
// read as key_placeholder reads them. Pure.
std::string build_cell_select_sql(std::string_view table, std::string_view column,
                                  const std::vector<std::string>& key_columns,
                                  records::DbType engine, std::optional<uint64_t> limit,
                                  bool as_text = false, std::string_view database = {},
                                  const HexFlags& key_hex = {});

// A media type guessed from the first bytes; empty when nothing fits. Pure.
std::string sniff_mime(std::string_view bytes);

// Throws kRowNotFound for an empty or mismatched key before connecting, and
// when no row matches; `key_hex` marks the key values given as hex
// (check_hex_flags).
CellRead read_cell_bytes(const records::Connection& conn, const std::string& database,
                         const std::string& table, const std::string& column,
                         const std::vector<std::string>& key_columns,
                         const std::vector<std::string>& key_values, std::optional<uint64_t> limit,
                         const HexFlags& key_hex = {});

records::CellBytes fetch_cell_bytes(const records::Connection& conn, const std::string& database,
                                    const std::string& table, const std::string& column,
                                    const std::vector<std::string>& key_columns,
                                    const std::vector<std::string>& key_values,
                                    const HexFlags& key_hex = {});

// Writes the whole value to `path` (created or truncated; folders are not
// made); answers the count of bytes written.
uint64_t export_cell_bytes(const records::Connection& conn, const std::string& database,
                           const std::string& table, const std::string& column,
                           const std::vector<std::string>& key_columns,
                           const std::vector<std::string>& key_values, const std::string& path,
                           const HexFlags& key_hex = {});

// The native save dialog; none when the user cancels.
std::optional<std::string> pick_save_binary_file(const std::string& suggested,
                                                 const std::optional<std::string>& title);

}  // namespace quorsql::grid
