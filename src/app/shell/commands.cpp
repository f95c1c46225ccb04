/*
 * Fills the command table with the shell's commands. Each entry pairs a name with a mode and a
 * small handler that reads its arguments by name, calls the matching shell function and returns
 * its answer. The handlers capture nothing, so they hold no state between calls.
 */
#include "app/shell/commands.hpp"

#include "app/shell/shell_commands.hpp"
#include "command/args.hpp"
#include "core/unheard_outcomes.hpp"
#include "records/write.hpp"

namespace quorsql::app::shell {

void register_commands(command::CommandTable& table) {
  table.add("get_app_version", command::Mode::at_once,
            [](command::Args&) { return get_app_version(); });
  table.add("open_detached_window", command::Mode::task, [](command::Args& args) {
    // Argument names are part of the agreement with the page, so a change here needs the same
    // change there.
    auto key = args.required<std::string>("key");
    auto title = args.required<std::string>("title");
    return open_detached_window(key, title);
  });
  // The page's language reaches the shell's own close question this way.
  table.add("set_close_question", command::Mode::at_once, [](command::Args& args) {
    CloseQuestion q;
    q.title = args.required<std::string>("title");
    q.text = args.required<std::string>("text");
    q.detail = args.required<std::string>("detail");
    q.leave = args.required<std::string>("leave");
    q.stay = args.required<std::string>("stay");
    // The silent texts, the close-anyway label and the wait label may be left out; each then
    // becomes an empty text, so the caller need not send them.
    q.silent_title = args.optional<std::string>("silent_title").value_or("");
    q.silent_text = args.optional<std::string>("silent_text").value_or("");
    q.silent_detail = args.optional<std::string>("silent_detail").value_or("");
    q.close_anyway = args.optional<std::string>("close_anyway").value_or("");
    q.wait = args.optional<std::string>("wait").value_or("");
    // The question is filled in completely before it is handed over, so a failure while reading an
    // argument leaves the shell's current one as it was.
    return set_close_question(std::move(q));
  });
  // What no window heard while it was away, once, to the window that asks.
  table.add("take_unheard_outcomes", command::Mode::at_once,
            [](command::Args&) { return records::to_json(core::take_unheard_outcomes()); });
  table.add("select_folder", command::Mode::short_task,
            [](command::Args&) { return select_folder(); });
  table.add("pick_db_file", command::Mode::short_task,
            [](command::Args&) { return pick_db_file(); });
  table.add("pick_sql_file", command::Mode::short_task,
            [](command::Args&) { return pick_sql_file(); });
  table.add("pick_save_sql_file", command::Mode::task, [](command::Args& args) {
    // This key is written in camel case, unlike "silent_title" and the other compound names above.
    auto default_name = args.required<std::string>("defaultName");
    return pick_save_sql_file(default_name);
  });
}

}  // namespace quorsql::app::shell
