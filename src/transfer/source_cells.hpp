// The cells of the table copy's source rows as the writer takes them:
// bytes for the columns flagged binary, the server's own text form for the
// rest, so no value is cut or turned into NULL on the way (fractional
// seconds, long TIMEs, zero dates, numerics, intervals and arrays come out
// as the server wrote them). Floats get their shortest plain text, BIT its
// decimal number, PostgreSQL booleans 1/0 and timestamptz its UTC time.
// Pure functions of the row; safe from any thread that owns the row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engines/mysql/mysql_row.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "transfer/row_forms.hpp"

namespace quorsql::transfer {

// The cells of columns [first, end) for a transfer. `binary` holds one
// flag per result column: a flagged column gives bytes, an unflagged
// binary value gives its text when it is UTF-8, else "0x" + hex.
std::vector<TransferCell> transfer_mysql_cells(const engines::mysql::Row& row, size_t first,
                                               size_t end, const std::vector<bool>& binary);
// The same into `out`, whose cells are all replaced; the storage they hold
// is used again (a copy fills one list per source row).
void transfer_mysql_cells(const engines::mysql::Row& row, size_t first, size_t end,
                          const std::vector<bool>& binary, std::vector<TransferCell>& out);
std::vector<TransferCell> transfer_pg_cells(const engines::postgres::Row& row, size_t first,
                                            size_t end, const std::vector<bool>& binary);
std::vector<TransferCell> transfer_sqlite_cells(const engines::sqlite::Statement& row, int first,
                                                int end, const std::vector<bool>& binary);

// A PostgreSQL timestamptz text ("2024-01-02 03:04:05.5+02") as its UTC
// time without zone mark; other texts (infinity) unchanged.
std::string timestamptz_as_utc(std::string_view text);

}  // namespace quorsql::transfer
