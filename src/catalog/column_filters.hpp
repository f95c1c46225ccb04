// Steps over catalog rows and column lists that other features take before
// they write SQL: writable (non-generated) and visible MySQL columns,
// VECTOR columns, SQL Server type texts, XML table chains, key column
// positions and required key values. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/name_lists.hpp"
#include "catalog/text_rows.hpp"
#include "connections/server_version.hpp"

namespace quorsql::catalog {

// Row (COLUMN_NAME, EXTRA, ...): false for generated columns, whose values
// the server computes and refuses in an INSERT.
bool row_is_not_generated(const TextRow& row);
// The names of rows (COLUMN_NAME, EXTRA, ...) that row_is_not_generated
// keeps, in order.
std::vector<std::string> stored_column_names(const std::vector<TextRow>& rows);
// The same over the HTTP tunnel, by column name: the row's column name when
// kept, none when generated or nameless.
std::optional<std::string> tunnel_row_is_not_generated(const TextRows& result, const TextRow& row);

// Vector-detection rows (COLUMN_NAME, DATA_TYPE, EXTRA, VERSION()).
std::optional<VectorInfo> mysql_vector_select(const std::vector<TextRow>& rows);
bool column_is_visible(const TextRow& row);

// "nvarchar(50)", "varbinary(max)", "decimal(18,2)" ...
std::string mssql_type_with_length(std::string_view type_name, std::optional<int32_t> char_len,
                                   std::optional<int32_t> precision, std::optional<int32_t> scale);

// The columns with each type text fitted to the destination server's
// version (JSON to LONGTEXT on a server without JSON, ...); all else kept.
std::vector<ColumnInfo> columns_for_server_version(std::vector<ColumnInfo> columns,
                                                   const connections::MysqlVersion& destination);

// Every character but ASCII letters and digits becomes "_"; empty gives
// "x"; a leading digit gets "_" in front.
std::string sanitize_identifier(std::string_view s);

// XML table paths are element names joined with U+001F.
std::vector<std::vector<std::string>> xml_table_name_chains(
    const std::vector<std::string>& paths, const std::vector<std::optional<size_t>>& parents,
    size_t first, size_t end);
std::vector<std::optional<size_t>> xml_parent_table(const std::vector<std::string>& paths,
                                                    size_t first, size_t end);

// Position of each name in the table's column list; none when the table or
// any name is missing.
std::optional<std::vector<size_t>> sample_column_positions(
    const std::vector<std::string>& names, const std::string& table,
    const std::map<std::string, std::vector<std::string>, std::less<>>& table_columns);

// The values as given; throws Error "PK vrijednost je potrebna za UPDATE"
// at the first absent one.
std::vector<std::string> required_key_values(const std::vector<std::optional<std::string>>& values);

}  // namespace quorsql::catalog
