// Saved-query files: inside a profile's queries folder, one folder per
// database holding one "<name>.sql" file per query (UTF-8, no BOM).
//
// No lock is taken: two saves of one name are two whole-file replacements
// and the last one wins. Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "records/saved_queries.hpp"

namespace quorsql::app::files {

using records::SavedQueryFile;

// The queries of `database`, sorted by the bytes of `name`. A database
// without a folder has none (an empty list, no error). Throws Error with the
// OS error text when the folder cannot be listed or a query file cannot be
// read, and "stream did not contain valid UTF-8" for a file that is not
// UTF-8; nothing is answered then.
std::vector<SavedQueryFile> load_saved_queries(const std::string& queries_path,
                                               const std::string& database);

// Writes `sql` as "<cleaned name>.sql" in the database's folder, creating
// the folders, and replaces an earlier file only once the new one is whole.
// The name's \ / : * ? " < > | and NUL become "_"; nothing else changes.
// The database is one folder name: its "/" and NUL become "_", and "." and
// ".." are refused (also by load_saved_queries), so nothing is read or
// written outside the queries folder.
void save_query_file(const std::string& queries_path, const std::string& database,
                     const std::string& name, const std::string& sql);

// The file name a query name is saved under.
std::string saved_query_file_name(const std::string& name);

// The JSON array answered by load_saved_queries.
std::string saved_queries_json(const std::vector<SavedQueryFile>& list);

}  // namespace quorsql::app::files
