/*
 * Binds command names to the store and export functions. Each handler takes its arguments by name,
 * calls one function and answers with JSON text, the literal null where there is no result. Errors
 * are not caught here, so they pass out of the handler to whoever ran it.
 */
#include "connections/connection_store_commands.hpp"

#include "command/args.hpp"
#include "connections/connection_store.hpp"
#include "connections/export_file.hpp"
#include "core/json_writer.hpp"
#include "records/read.hpp"
#include "records/write.hpp"

namespace quorsql::connections {

void register_store_commands(command::CommandTable& table) {
  using command::Args;
  using command::Mode;

  table.add("load_connections", Mode::task,
            [](Args&) { return records::to_json(load_connections()); });

  table.add("save_connection", Mode::task, [](Args& args) {
    auto conn = args.required<records::Connection>("conn");
    save_connection(conn);
    return std::string("null");
  });

  table.add("delete_connection", Mode::task, [](Args& args) {
    auto id = args.required<std::string>("id");
    delete_connection(id);
    return std::string("null");
  });

  table.add("purge_local_data", Mode::at_once, [](Args&) {
    purge_local_data();
    return std::string("null");
  });

  table.add("export_connections", Mode::task, [](Args& args) {
    auto passphrase = args.required<std::string>("passphrase");
    auto ids = args.required<std::vector<std::string>>("ids");
    std::string out;
    // The path is plain text and must be quoted and escaped to become JSON, whereas the import's
    // count is valid JSON as soon as it is printed.
    core::append_json_string(out, export_connections(passphrase, ids));
    return out;
  });

  table.add("import_connections", Mode::task, [](Args& args) {
    auto passphrase = args.required<std::string>("passphrase");
    return std::to_string(import_connections(passphrase));
  });
}

}  // namespace quorsql::connections
