/*
 * Binds the administration commands to their names in the command table. A handler reads its named
 * arguments, calls into this module and returns the answer as JSON text. The two commands that
 * work from their arguments alone are answered at once; those that take a connection run as tasks,
 * so a slow server does not hold up the caller. Handlers capture nothing, so no state passes from
 * one call to the next.
 */
#include "admin/commands.hpp"

#include "admin/accounts.hpp"
#include "admin/apply_privileges.hpp"
#include "admin/maintenance.hpp"
#include "admin/privileges.hpp"
#include "admin/rename_database.hpp"
#include "admin/rename_plan.hpp"
#include "admin/scope_privileges.hpp"
#include "admin/sessions.hpp"
#include "command/args.hpp"
#include "core/events.hpp"
#include "core/json_writer.hpp"
#include "records/connection.hpp"
#include "records/privilege.hpp"

namespace quorsql::admin {
namespace {

using command::Args;
using command::Mode;
using records::Connection;

// Writes the list as a JSON array of strings in the given order; an empty list gives an empty
// array, not null.
std::string string_list_json(const std::vector<std::string>& items) {
  core::JsonWriter w;
  w.begin_array();
  for (const auto& s : items) w.value(s);
  w.end_array();
  return w.take();
}

}  // namespace

void register_commands(command::CommandTable& table) {
  // A missing engine and an empty one are the same here, since both reach privilege_types as empty
  // text.
  table.add("list_privilege_types", Mode::at_once, [](Args& args) {
    auto level = args.required<std::string>("level");
    auto engine = args.optional<std::string>("engine");
    return string_list_json(privilege_types(level, engine.value_or("")));
  });

  // Here a missing engine is handed on as missing, so privilege_preview can tell it from an empty
  // name.
  table.add("preview_privilege_sql", Mode::at_once, [](Args& args) {
    auto changes = args.required<std::vector<PrivilegeChange>>("changes");
    auto engine = args.optional<std::string>("engine");
    return string_list_json(privilege_preview(changes, engine));
  });

  table.add("list_privilege_objects", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    return privilege_objects_json(list_privilege_objects(conn, database));
  });

  table.add("list_users", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    return users_json(list_users(conn));
  });

  // The host is asked for with PostgreSQL too, although create_user uses it for the MySQL family
  // only; callers have to send the key whatever the engine.
  table.add("create_user", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto username = args.required<std::string>("username");
    auto host = args.required<std::string>("host");
    auto password = args.required<std::string>("password");
    create_user(conn, username, host, password);
    // The JSON literal null, so a command without a result still answers with valid JSON. The
    // other commands that only act do the same.
    return std::string("null");
  });

  table.add("drop_user", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto username = args.required<std::string>("username");
    auto host = args.required<std::string>("host");
    drop_user(conn, username, host);
    return std::string("null");
  });

  // Database, schema and table may each be absent, and absence is passed on as such instead of
  // being turned into empty text.
  table.add("get_scope_privileges", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.optional<std::string>("database");
    auto schema = args.optional<std::string>("schema");
    auto name = args.optional<std::string>("table");
    return scope_privileges_json(get_scope_privileges(conn, database, schema, name));
  });

  table.add("apply_privilege_changes", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto changes = args.required<std::vector<PrivilegeChange>>("changes");
    core::JsonWriter w;
    // The cast gives the writer a fixed-width number whatever type size_t is on the platform.
    w.value(static_cast<uint64_t>(apply_privilege_changes(conn, changes)));
    return w.take();
  });

  table.add("get_process_list", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    return catalog::process_list_json(get_process_list(conn));
  });

  // Argument keys of several words are in camel case on the wire, as here and in rename_database,
  // and must match what the caller sends.
  table.add("kill_process", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto id = args.required<uint64_t>("processId");
    kill_process(conn, id);
    return std::string("null");
  });

  // The operation travels as a plain word. table_maintenance parses it, ignoring ASCII case, and
  // an unknown word is an error before any table is touched.
  table.add("table_maintenance", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tables = args.required<std::vector<std::string>>("tables");
    auto op = args.required<std::string>("op");
    return maintenance_results_json(table_maintenance(conn, database, tables, op));
  });

  // Takes the current name only, so the plan can be asked for before a new name is chosen.
  table.add("rename_database_plan", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    return rename_plan_json(rename_database_plan(conn, database));
  });

  table.add("rename_database", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto old_name = args.required<std::string>("oldName");
    auto new_name = args.required<std::string>("newName");
    auto force = args.required<bool>("force");
    // Progress leaves as events while the task is still running; the command's own answer comes
    // once, at the end. table_maintenance sets up its own events, so this is the one handler here
    // that passes a sink.
    const RenameProgressSink progress = [](const RenameProgress& p) {
      core::emit_event("rename_db_progress", rename_progress_json(p));
    };
    return rename_result_json(rename_database(progress, conn, old_name, new_name, force));
  });
}

}  // namespace quorsql::admin
