// The saved query as load_saved_queries answers it, in a list.
// Plain values; one thread per object.
#pragma once

#include <string>

#include "records/record.hpp"

namespace quorsql::records {

struct SavedQueryFile {
  std::string name;      // file name without its last extension
  std::string sql;       // file text without white space at both ends
  std::string filename;  // file name with its extension
};

QUORSQL_RECORD_CODEC(SavedQueryFile);

}  // namespace quorsql::records
