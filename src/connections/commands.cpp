/*
 * Binds the connection store, the export file, the connection test and the server version query to
 * their IPC command names. A body reads its arguments, calls one function and answers the result
 * as JSON text; an exception becomes the failed answer in the dispatcher. Loading, saving and
 * deleting run inside answer_saying_unreadable with the path of the profiles file.
 */
#include "connections/commands.hpp"

#include "command/args.hpp"
#include "connections/connection_store.hpp"
#include "connections/connection_test.hpp"
#include "connections/export_file.hpp"
#include "connections/server_version.hpp"
#include "core/json_writer.hpp"
#include "records/read.hpp"
#include "records/write.hpp"

namespace quorsql::connections {
namespace {

using command::Args;
using command::Mode;

}  // namespace

using core::json_string;

void register_commands(command::CommandTable& table) {
  // A profiles file that other work found unreadable is said by the next of these.
  table.add("load_connections", Mode::task, [](Args&) {
    return core::answer_saying_unreadable(connections_path(),
                                          [] { return records::to_json(load_connections()); });
  });

  table.add("save_connection", Mode::task, [](Args& args) {
    // Read before the store is touched, so a refused argument changes nothing.
    auto conn = args.required<records::Connection>("conn");
    core::answer_saying_unreadable(connections_path(), [&] { save_connection(conn); });
    // A body must answer JSON text, and null stands for a command without a result.
    return std::string("null");
  });

  table.add("delete_connection", Mode::task, [](Args& args) {
    auto id = args.required<std::string>("id");
    core::answer_saying_unreadable(connections_path(), [&] { delete_connection(id); });
    return std::string("null");
  });

  // Runs on the IPC thread and is finished before dispatch returns, unlike the other commands
  // here, which go to the pool.
  table.add("purge_local_data", Mode::at_once, [](Args&) {
    purge_local_data();
    return std::string("null");
  });

  table.add("export_connections", Mode::task, [](Args& args) {
    auto passphrase = args.required<std::string>("passphrase");
    auto ids = args.required<std::vector<std::string>>("ids");
    // An absent path and a null one both arrive as nullopt.
    return json_string(export_connections(passphrase, ids, args.optional<std::string>("path")));
  });

  table.add("import_connections", Mode::task, [](Args& args) {
    auto passphrase = args.required<std::string>("passphrase");
    // A bare number is already valid JSON, so it needs no json_string.
    return std::to_string(import_connections(passphrase, args.optional<std::string>("path")));
  });

  table.add("test_connection", Mode::task, [](Args& args) {
    auto conn = args.required<records::Connection>("conn");
    return json_string(test_connection(conn));
  });

  table.add("get_server_version", Mode::task, [](Args& args) {
    auto conn = args.required<records::Connection>("conn");
    return json_string(get_server_version(conn));
  });
}

}  // namespace quorsql::connections
