// A grid page: a filtered, sorted page of a table with its total, on
// every engine (SQL Server: mssql_rows.hpp), and the page of one statement
// on the command's session, as the grid shows its cells. Each table page
// opens the session it needs for one call and is safe from any thread.
// Failures throw Error with the program's or the driver's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/row_sink.hpp"
#include "grid/filter_sql.hpp"
#include "grid/statements.hpp"
#include "records/connection.hpp"
#include "records/results.hpp"

namespace quorsql::grid {

records::QueryResult query_table_data(const Connection& conn, const std::string& database,
                                      const std::string& table, uint32_t limit, uint32_t offset,
                                      const std::optional<GridFilter>& filter,
                                      const std::optional<GridSort>& sort);

// query_table_data's page as the command answers it: the JSON text of its
// QueryResult, written from the rows as they are read.
std::string table_data_json(const Connection& conn, const std::string& database,
                            const std::string& table, uint32_t limit, uint32_t offset,
                            const std::optional<GridFilter>& filter,
                            const std::optional<GridSort>& sort);

// The page of the grid into `rows` (page_sinks.hpp): names, type names
// and display texts of the cells (the columns only when a row came).
// Answers true when the HTTP tunnel's endpoint cut the rows short.
bool read_page(connections::Session& s, std::string_view sql, const Values& values,
               engines::RowSink& rows);
// The same page as a QueryResult, `truncated` set as read_page() answers.
records::QueryResult read_page(connections::Session& s, std::string_view sql, const Values& values);
// MySQL family: the page of `sql` (no placeholders left) read through the
// text protocol, as read_page() reads it, in one round trip where
// read_page() with values takes two (prepare, execute). The cells are
// read_page()'s for every column but a FLOAT of no fixed scale, which the
// text protocol cuts to six digits on every road.
// With `unfixed_float`: a page whose own columns hold such a FLOAT (the
// table changed since its columns were read) sets it and passes no row
// on, so the caller can read the page the exact way instead.
// REQUIRES: the session is of the MySQL family.
bool text_page(connections::Session& s, std::string_view sql, engines::RowSink& rows,
               bool* unfixed_float = nullptr);

}  // namespace quorsql::grid
