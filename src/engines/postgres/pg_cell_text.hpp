// Display text of one PostgreSQL result cell, from the server's text form
// (sessions run with DateStyle ISO, TimeZone UTC, bytea_output hex). Nothing
// is turned into NULL: types without a reading of their own (arrays,
// intervals, money, inet, enums, ...) show the server's text. Pure function
// of the row; safe from the thread that owns the row.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engines/postgres/pg_connection.hpp"
#include "engines/row_sink.hpp"

namespace quorsql::engines::postgres {

// nullopt only for SQL NULL. Floats give their shortest plain text (NaN,
// inf, -inf); bool "true"/"false"; json/jsonb compact with object keys in
// ascending byte order (a repeated key keeps its last value; numbers keep
// every digit); bytea its bytes when they are UTF-8 (and `bytes` allows),
// else "<binary {n} bytes>"; timestamptz the UTC instant without the "+00"
// mark. REQUIRES: i < row.size().
std::optional<std::string> pg_cell_text(const Row& row, size_t i,
                                        BytesText bytes = BytesText::text_when_utf8);

// The same text for a non-NULL value `v` (server text form) of a column of
// type `type`: `v` itself when it needs no change, else a view of `scratch`,
// which it overwrites. Valid while `v` and `scratch` are.
std::string_view pg_value_text(Oid type, std::string_view v, std::string& scratch,
                               BytesText bytes = BytesText::text_when_utf8);

// The byte count when pg_value_text shows the value `v` by its size, else
// nullopt.
std::optional<size_t> pg_value_size_shown(Oid type, std::string_view v,
                                          BytesText bytes = BytesText::text_when_utf8);

// `json` written again without insignificant white space and with sorted,
// de-duplicated object keys; nullopt when it is not valid JSON.
std::optional<std::string> compact_sorted_json(std::string_view json);

}  // namespace quorsql::engines::postgres
