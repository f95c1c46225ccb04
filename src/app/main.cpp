// QuorSQL's entry: the purge switch first, then the shell with its
// dispatcher (start-up order in app/shell/startup.hpp).
#include <thread>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "app/command/command_table.hpp"
#include "app/shell/shell_commands.hpp"
#include "app/shell/startup.hpp"
#include "connections/secrets.hpp"
#include "core/error.hpp"

namespace {

using quorsql::app::Answer;
using quorsql::app::Invocation;

std::string text_arg(const boost::json::value& args, std::string_view key, std::string_view cmd) {
  const auto* v = args.is_object() ? args.as_object().if_contains(key) : nullptr;
  if (!v) throw quorsql::Error::format("invalid args `{}` for command `{}`: missing field `{}`", key, cmd, key);
  if (!v->is_string())
    throw quorsql::Error::format("invalid args `{}` for command `{}`: invalid type, expected a string", key, cmd);
  return std::string(v->get_string());
}

// Runs `body` off the IPC thread and answers from there.
void on_worker(Invocation& inv, std::function<std::string()> body) {
  std::thread([respond = inv.respond, body = std::move(body)] {
    try {
      respond(Answer{true, body()});
    } catch (const quorsql::Error& e) {
      respond(Answer{false, e.text()});
    }
  }).detach();
}

// The shell's own commands, until the full command table is wired in.
bool dispatch(Invocation& inv) {
  namespace shell = quorsql::app::shell;
  const boost::json::value args = inv.payload.value_or(boost::json::object());
  if (inv.name == "get_app_version") {
    inv.respond(Answer{true, shell::get_app_version()});
  } else if (inv.name == "open_detached_window") {
    std::string key = text_arg(args, "key", inv.name);
    std::string title = text_arg(args, "title", inv.name);
    on_worker(inv, [key, title] { return shell::open_detached_window(key, title); });
  } else if (inv.name == "select_folder") {
    on_worker(inv, shell::select_folder);
  } else if (inv.name == "pick_db_file") {
    on_worker(inv, shell::pick_db_file);
  } else if (inv.name == "pick_sql_file") {
    on_worker(inv, shell::pick_sql_file);
  } else if (inv.name == "pick_save_sql_file") {
    std::string name = text_arg(args, "defaultName", inv.name);
    on_worker(inv, [name] { return shell::pick_save_sql_file(name); });
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else is set up: the purge switch opens no window, no
  // port and no worker.
  if (quorsql::connections::purge_secrets_switch(argc, argv)) return 0;
  quorsql::app::shell::Launch launch;
  launch.dispatch = dispatch;
  return quorsql::app::shell::run(std::move(launch));
}
