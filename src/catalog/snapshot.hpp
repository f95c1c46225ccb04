// The schema snapshot that the schema comparison reads for each side:
// every base table of one database with its columns and indexes, in the
// order of the table list. Tables are read one after the other, columns
// before indexes. A reader that fails for one table leaves that table's
// list empty and the rest complete; only a failing table list fails the
// snapshot (SQL Server: "MSSQL not yet implemented").
//
// Safe from any thread; no state between calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "catalog/engine.hpp"
#include "records/analysis_results.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

records::SchemaSnapshot get_schema_snapshot(const Connection& conn, const std::string& database);
// The same on the command's session (any engine but SQL Server).
records::SchemaSnapshot get_schema_snapshot(connections::Session& session,
                                            const std::string& database);

// The snapshot of the given tables through the given per-table readers;
// an Error thrown by a reader becomes an empty list.
using ColumnReader = std::function<std::vector<ColumnInfo>(const std::string& table)>;
using IndexReader = std::function<std::vector<IndexInfo>(const std::string& table)>;
records::SchemaSnapshot gather_snapshot(const std::string& database,
                                        const std::vector<std::string>& tables,
                                        const ColumnReader& columns, const IndexReader& indexes);

// PostgreSQL: the same snapshot as the per-table readers give, read with
// three statements for the whole current schema. Throws Error when one of
// them fails.
records::SchemaSnapshot pg_snapshot_batched(const Connection& conn, const std::string& database,
                                            const std::vector<std::string>& tables);
records::SchemaSnapshot pg_snapshot_batched(connections::Session& session,
                                            const std::string& database,
                                            const std::vector<std::string>& tables);

}  // namespace quorsql::catalog
