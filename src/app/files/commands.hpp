// The shell's file commands: saved-query files, text files, given rows
// written to a spreadsheet, the downloads folder and opening a folder.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::app::files {

// Adds load_saved_queries, save_query_file, write_text_file,
// export_query_result, get_downloads_dir and open_folder, all answered at
// once on the IPC thread.
void register_commands(command::CommandTable& table);

}  // namespace quorsql::app::files
