// SQL Server cells as display text and as T-SQL literals, and the small text
// builders that the SQL Server paths share (bracket quoting, the key
// predicate, column type texts, readers of catalog rows). Pure functions;
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "engines/mssql/tds_values.hpp"

namespace quorsql::engines::mssql {

// Display text; none for NULL. Money keeps its exact ten-thousandths,
// written without trailing zeros (12.3400 shows 12.34).
std::optional<std::string> mssql_cell_text(const Cell& cell);
// The literal an INSERT can carry; "NULL" for NULL.
std::string mssql_value_literal(const Cell& cell);

std::string mssql_date_text(uint32_t days);
std::string mssql_time_text(uint64_t increments, uint8_t scale);
std::string mssql_datetime2_text(const DateTime2& v);
// 12345 at scale 2 gives "123.45"; a scale of 0 still shows ".0".
std::string mssql_decimal_text(__int128 value, uint8_t scale);

// "[schema].[name]" split at the first "."; "]" doubled in each part.
std::string mssql_quote_name(std::string_view name);
// The same with every "'" doubled, for use inside N'...'.
std::string mssql_quote_name_literal(std::string_view name);
// "[id] IN (@P1, @P2)" or "([a] = @P1 AND [b] = @P2) OR (...)".
// REQUIRES: at least one key column and rows >= 1.
std::string mssql_key_predicate(const std::vector<std::string>& key_columns, size_t rows);
// The column type text of a table script: nvarchar(50), varchar(max),
// decimal(18, 2), float(53), datetime2(7), rowversion.
std::string mssql_type_text(std::string_view name, int32_t max_length, int32_t precision,
                            int32_t scale);

// Readers of catalog rows. A cell of another kind than the reader expects,
// or a column beyond the row, throws Error.
std::string mssql_row_string(const Row& row, size_t column);
std::optional<std::string> mssql_first_text(const Row& row);
std::optional<std::string> mssql_opt_text(const Row& row, size_t column);
std::optional<int64_t> mssql_opt_int(const Row& row, size_t column);
std::optional<bool> mssql_opt_bool(const Row& row, size_t column);
// (level, message) pairs from the "MessageText" column of an integrity check.
std::vector<std::pair<std::string, std::string>> mssql_check_message_rows(
    const std::vector<Row>& rows, const std::vector<std::string>& column_names);

}  // namespace quorsql::engines::mssql
