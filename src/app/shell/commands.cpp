#include "app/shell/commands.hpp"

#include "app/command/args.hpp"
#include "app/shell/shell_commands.hpp"

namespace quorsql::app::shell {

void register_commands(CommandTable& table) {
  table.add("get_app_version", Mode::at_once, [](Args&) { return get_app_version(); });
  table.add("open_detached_window", Mode::task, [](Args& args) {
    auto key = args.required<std::string>("key");
    auto title = args.required<std::string>("title");
    return open_detached_window(key, title);
  });
  table.add("select_folder", Mode::short_task, [](Args&) { return select_folder(); });
  table.add("pick_db_file", Mode::short_task, [](Args&) { return pick_db_file(); });
  table.add("pick_sql_file", Mode::short_task, [](Args&) { return pick_sql_file(); });
  table.add("pick_save_sql_file", Mode::task, [](Args& args) {
    auto default_name = args.required<std::string>("defaultName");
    return pick_save_sql_file(default_name);
  });
}

}  // namespace quorsql::app::shell
