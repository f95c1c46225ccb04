/*
 * Turns the arguments of two commands into calls of the restore: the first fills a RestoreRequest
 * and answers with the run's result as JSON, the second passes on a window id alone. Both take
 * that id from the calling window, which is how a cancel finds its runs.
 */
#include "restore/commands.hpp"

#include "command/args.hpp"
#include "records/write.hpp"
#include "restore/run.hpp"

namespace quorsql::restore {

void register_commands(command::CommandTable& table) {
  table.add("restore_database", command::Mode::task, [](command::Args& args) {
    RestoreRequest r;
    r.conn = args.required<records::Connection>("conn");
    r.database = args.required<std::string>("database");
    r.sql = args.optional<std::string>("sql");
    r.file_path = args.optional<std::string>("filePath");
    r.drop_if_exists = args.optional<bool>("dropIfExists").value_or(false);
    // Kept as an optional: a caller that leaves it out differs from one that says false.
    r.autocommit = args.optional<bool>("autocommit");
    r.continue_on_error = args.optional<bool>("continueOnError").value_or(false);
    r.disable_fk_checks = args.optional<bool>("disableFkChecks").value_or(true);
    r.set_max_packet = args.optional<bool>("setMaxPacket").value_or(false);
    r.strip_definer = args.optional<bool>("stripDefiner").value_or(true);
    if (args.window()) r.window = args.window()->id();
    return records::to_json(run_restore(r));
  });
  table.add("cancel_restore_database", command::Mode::short_task, [](command::Args& args) {
    cancel_restore_database(args.window() ? args.window()->id() : 0);
    return std::string("null");
  });
}

}  // namespace quorsql::restore
