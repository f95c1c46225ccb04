// Answers of the shell's own commands (get_app_version, pick_sql_file) and
// the line the scripted dialogs record for each dialog they are asked.
// Written compact through write.hpp.
// Plain values; one thread per object.
#pragma once

#include <string>
#include <vector>

#include "records/record.hpp"

namespace quorsql::records {

struct AppVersion {
  std::string build;    // "113"
  std::string version;  // "1.0.113"
};

struct PickedSqlFile {
  std::string path;
  std::string filename;  // the last component of `path`
};

struct DialogFilter {
  std::string label;
  std::vector<std::string> extensions;  // without the dot
};

struct AskedDialog {
  std::string kind;  // "open_file", "save_file" or "pick_folder"
  std::string title;
  std::vector<DialogFilter> filters;
  std::string default_name;
};

QUORSQL_RECORD_CODEC(AppVersion);
QUORSQL_RECORD_CODEC(PickedSqlFile);
QUORSQL_RECORD_CODEC(DialogFilter);
QUORSQL_RECORD_CODEC(AskedDialog);

}  // namespace quorsql::records
