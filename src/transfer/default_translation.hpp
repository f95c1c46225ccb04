// Column defaults between engines: the catalog's default made into an SQL
// expression of the source engine (MySQL reports text defaults without
// quotes), and that expression adapted to the destination engine and the
// column's mapped type. An absent result means: no default for the column.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/connection.hpp"
#include "records/results.hpp"

namespace quorsql::transfer {

enum class BoolLiteral { true_value, false_value, not_boolean };

// The column's default as an SQL expression of `source`.
std::optional<std::string> source_default_expr(const records::ColumnInfo& column,
                                               records::DbType source);
// The expression for a column of `target_type` on `target`; none when it
// cannot be written there (a non-boolean default on a boolean column).
std::optional<std::string> translate_default(std::string_view expr, std::string_view target_type,
                                             records::DbType target);
BoolLiteral parse_bool_literal(std::string_view text);
// A default that is one whole string literal, read by the source's rules
// (the MySQL family's backslash escapes and doubled quotes; doubled quotes
// elsewhere) and written by the destination's; any other expression is
// answered unchanged. 'x\'y' from MariaDB reaches PostgreSQL as 'x''y'.
std::string requote_default_literal(std::string_view expr, records::DbType source,
                                    records::DbType destination);
// The value of a default that is one whole string literal, read by the
// source's rules; none for any other expression.
std::optional<std::string> default_literal_value(std::string_view expr, records::DbType source);
// Trimmed, ASCII upper case, the part before the first "(", trimmed.
std::string base_type_upper(std::string_view type);

// Between engines of different SQL (not both of the MySQL family): the
// expression, already through translate_default, in a form `target` reads
// for a column of `target_type`, or none when it has none. Literals pass
// (outer parentheses and SQL Server's N prefix removed, a b'...' bit
// literal as its number outside the MySQL family); the current date, time
// and timestamp in any engine's spelling (now(), ('now'::text)::date,
// curdate(), getdate(), ...) and a new uuid (uuid(), gen_random_uuid(),
// newid()) become the target's own; anything else is none.
std::optional<std::string> portable_default(std::string_view expr, std::string_view target_type,
                                            records::DbType target);
// The target's own current date, time, timestamp or new uuid when `expr`
// (as the source wrote it, casts and all) is one of those; none otherwise
// and where the target has no such function.
std::optional<std::string> clock_default(std::string_view expr, std::string_view target_type,
                                         records::DbType target);

}  // namespace quorsql::transfer
