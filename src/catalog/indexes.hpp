// The index catalog: the indexes of one table, one IndexInfo per index with
// its columns in index order. MySQL and PostgreSQL answer in byte order of
// the index name, SQLite in the order of its index list. PostgreSQL reads
// the connection's current schema only.
//
// Safe from any thread; no state between calls.
#pragma once

#include <string>
#include <vector>

#include "catalog/engine.hpp"
#include "catalog/text_rows.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

// The same on the command's session (any engine but SQL Server);
// `database` names the MySQL family's database.
std::vector<IndexInfo> list_indexes(connections::Session& session, const std::string& database,
                                    const std::string& table);
std::vector<IndexInfo> list_indexes(const Connection& conn, const std::string& database,
                                    const std::string& table);
std::vector<IndexInfo> mysql_list_indexes(const Connection& conn, const std::string& database,
                                          const std::string& table);
std::vector<IndexInfo> pg_list_indexes(const Connection& conn, const std::string& database,
                                       const std::string& table);
std::vector<IndexInfo> sqlite_list_indexes(const Connection& conn, const std::string& table);

// The "name" column of every row that has one, in row order.
std::vector<std::string> collect_name_column(const TextRows& rows);

// "SHOW INDEX FROM `t`" rows grouped into records (cells found by name).
std::vector<IndexInfo> mysql_index_rows(const TextRows& rows);

}  // namespace quorsql::catalog
