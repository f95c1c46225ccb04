// Small text rules the catalog readers share: comma lists, the rule words
// of foreign keys, PostgreSQL column type texts and SQLite trigger words.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorsql::catalog {

// The pieces between commas, nothing trimmed: "a,,b" gives a, "", b and a
// text without a comma gives itself.
std::vector<std::string> split_commas(std::string_view s);

// PostgreSQL confdeltype/confupdtype code to its rule word; "a" (no
// action), other codes and the empty text give none.
std::optional<std::string> pg_fk_action_word(std::string_view code);
// SQL Server *_referential_action_desc to its rule word: NO_ACTION and
// blanks give none, SET_NULL gives "SET NULL".
std::optional<std::string> mssql_fk_action_word(const std::optional<std::string>& desc);

// The type text of a PostgreSQL column from its information_schema cells:
// the udt name for ARRAY and USER-DEFINED, lengths for character and bit
// types, precision and scale for numeric and decimal.
std::string pg_column_type_text(std::string_view data_type, std::string_view udt_name,
                                std::optional<int32_t> char_len,
                                std::optional<int32_t> num_precision,
                                std::optional<int32_t> num_scale);

// Timing and event of an SQLite trigger, read from its CREATE TRIGGER
// text by a word scan of what precedes the first word ON.
struct TriggerTimingEvents {
  std::string timing;
  std::vector<std::string> events;
};
TriggerTimingEvents sqlite_trigger_timing_events(std::string_view create_sql);

}  // namespace quorsql::catalog
