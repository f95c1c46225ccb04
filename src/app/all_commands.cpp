/*
 * Gathers the commands of the program's modules into one table and hands out a single shared copy.
 * Each module adds its own entries through register_commands, so a new module needs its include
 * and a call here before its commands can be found.
 */
#include "app/all_commands.hpp"

#include "admin/commands.hpp"
#include "app/files/commands.hpp"
#include "app/shell/commands.hpp"
#include "assistant/commands.hpp"
#include "assistant/knowledge/commands.hpp"
#include "backup/commands.hpp"
#include "catalog/commands.hpp"
#include "connections/commands.hpp"
#include "export/commands.hpp"
#include "grid/commands.hpp"
#include "import/commands.hpp"
#include "query/commands.hpp"
#include "restore/commands.hpp"
#include "scheduler/commands.hpp"
#include "schema/commands.hpp"
#include "scripting/commands.hpp"
#include "transfer/commands.hpp"
#include "tunnels/commands.hpp"

namespace quorsql::app {

void register_all_commands(command::CommandTable& table) {
  files::register_commands(table);
  shell::register_commands(table);
  connections::register_commands(table);
  catalog::register_commands(table);
  tunnels::register_commands(table);
  query::register_commands(table);
  grid::register_commands(table);
  scripting::register_commands(table);
  backup::register_commands(table);
  admin::register_commands(table);
  assistant::register_commands(table);
  schema::register_commands(table);
  assistant::knowledge::register_commands(table);
  transfer::register_commands(table);
  scheduler::register_commands(table);
  restore::register_commands(table);
  exports::register_commands(table);
  import::register_commands(table);
}

const command::CommandTable& app_command_table() {
  // C++ runs this initialiser once even when several threads arrive together; the others wait
  // until the table is filled. The object is never deleted, so a thread still looking up commands
  // during exit cannot meet a destroyed table.
  static const command::CommandTable* table = [] {
    auto* t = new command::CommandTable();
    register_all_commands(*t);
    return t;
  }();
  return *table;
}

}  // namespace quorsql::app
