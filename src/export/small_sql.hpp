// Small readers of the export module that other features use: an integer
// column of a MySQL catalog row whatever its width, a trimmed signed
// integer, and the key values of a row update. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/mysql/mysql_row.hpp"

namespace quorsql::exports {

// The named column as a signed 64-bit integer (an unsigned value above the
// signed maximum keeps its bits); a text column through parse_trimmed_i64;
// none for NULL, a missing column or anything else.
std::optional<int64_t> mysql_row_int(const engines::mysql::Row& row, std::string_view column);

// An optional sign and ASCII digits between Unicode white space, within
// the signed 64-bit range; none otherwise.
std::optional<int64_t> parse_trimmed_i64(std::string_view text);

// The key values as texts when there is at least one key column, one value
// per column and none absent; else Error "PK vrijednost je potrebna za
// UPDATE".
std::vector<std::string> require_pk_values(const std::vector<std::string>& key_columns,
                                           const std::vector<std::optional<std::string>>& values);

}  // namespace quorsql::exports
