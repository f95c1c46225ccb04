/*
 * Binds the file command names to the functions that do the work. A handler reads its arguments by
 * key, runs the function and returns JSON text, either a serialised result or the literal null.
 * Errors thrown on the way pass through the handlers uncaught. Five of the six run at_once and
 * hold the IPC thread until their file work is done; open_folder runs as a task.
 */
#include "app/files/commands.hpp"

#include "app/files/folders.hpp"
#include "app/files/saved_queries.hpp"
#include "app/files/spreadsheet.hpp"
#include "app/files/text_file.hpp"
#include "command/args.hpp"
#include "core/json_writer.hpp"

namespace quorsql::app::files {

namespace {

// The answer of commands that have no value to give: a body must return JSON text, and an empty
// string is not valid JSON.
constexpr const char* kNull = "null";

}  // namespace

using core::json_string;

void register_commands(command::CommandTable& table) {
  table.add("load_saved_queries", command::Mode::at_once, [](command::Args& args) {
    auto queries_path = args.required<std::string>("queriesPath");
    auto database = args.required<std::string>("database");
    return saved_queries_json(load_saved_queries(queries_path, database));
  });

  table.add("save_query_file", command::Mode::at_once, [](command::Args& args) {
    auto queries_path = args.required<std::string>("queriesPath");
    auto database = args.required<std::string>("database");
    auto name = args.required<std::string>("name");
    auto sql = args.required<std::string>("sql");
    save_query_file(queries_path, database, name, sql);
    return std::string(kNull);
  });

  table.add("write_text_file", command::Mode::at_once, [](command::Args& args) {
    auto path = args.required<std::string>("path");
    auto content = args.required<std::string>("content");
    auto encoding = args.optional<std::string>("encoding");
    write_text_file(path, content, encoding);
    return std::string(kNull);
  });

  table.add("export_query_result", command::Mode::at_once, [](command::Args& args) {
    auto columns = args.required<std::vector<std::string>>("columns");
    auto rows = args.required<std::vector<Row>>("rows");
    auto path = args.required<std::string>("path");
    auto format = args.optional<std::string>("format");
    export_query_result(path, columns, rows, format);
    return std::string(kNull);
  });

  // The path goes through json_string because a bare path is not JSON text.
  table.add("get_downloads_dir", command::Mode::at_once,
            [](command::Args&) { return json_string(get_downloads_dir()); });

  // Waits for the opener's answer, so not on the IPC thread.
  table.add("open_folder", command::Mode::task, [](command::Args& args) {
    auto path = args.required<std::string>("path");
    // An opener still running after 3 s counts as success, so the null below does not mean that it
    // has ended.
    open_folder(path);
    return std::string(kNull);
  });
}

}  // namespace quorsql::app::files
