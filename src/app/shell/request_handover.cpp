/*
 * Matches a request's command name against the shell's plugins first and only then offers it to
 * the dispatch function. Both paths report through one `Respond` callback, which builds the answer
 * frame and lets a single answer through. Refusals, unknown names and caught exceptions take that
 * same callback, so the page gets them as ordinary error answers.
 */
#include "app/shell/request_handover.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include <fmt/core.h>
#include <boost/json/value.hpp>

#include "app/shell/windows.hpp"
#include "app/shell/wire.hpp"
#include "command/args.hpp"
#include "command/command_table.hpp"
#include "core/error.hpp"

namespace quorsql::app::shell {
namespace {

using Respond = std::function<void(command::Answer)>;

// The shell's own operations serve our main and tab windows only; the
// program's commands are open to any window of ours.
void run_plugin(const PluginCommand& plugin, Request& req, std::string_view window_label,
                const Respond& respond) {
  if (!framework_window_allowed(window_label)) {
    respond(command::Answer{
        false, fmt::format("the window `{}` may not call `{}`: the shell's own operations are "
                           "open only to the windows \"main\" and \"tab-*\"",
                           window_label, req.cmd)});
    return;
  }
  // "plugin:opener|open_url" gives "open_url". Without a "|", `rfind` answers npos, npos + 1 wraps
  // to 0, and the whole name is kept.
  const std::string_view name = std::string_view(req.cmd).substr(req.cmd.rfind('|') + 1);
  const std::optional<boost::json::value> payload = std::move(req.args);
  try {
    command::Args args(name, payload);
    respond(command::Answer{true, plugin(args)});
  } catch (const Error& e) {
    respond(command::Answer{false, e.text()});
  }
}

}  // namespace

void hand_over_request(Request req, const ServerOptions& options, std::string_view window_label,
                       const std::shared_ptr<core::WindowSession>& window, AnswerFrame answer) {
  // The flag keeps a command from answering twice.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Copies of this callback share `answered` through the pointer, so a command that answers and
  // then throws has the answer from the catch below dropped. The id is copied because `req` is
  // gone by the time a late answer comes.
  Respond respond = [id = req.id_json, answered, answer = std::move(answer)](command::Answer a) {
    if (answered->exchange(true)) return;
    // A view, not a std::string: a page's answer is not copied once more.
    const std::string_view text = a.text;
    // A command that succeeds with no text answers null, since the frame needs some JSON value
    // after "ok".
    answer(a.ok ? ok_frame(id, text.empty() ? "null" : text) : err_frame(id, text));
  };

  if (auto plugin = options.plugins.find(req.cmd); plugin != options.plugins.end())
    return run_plugin(plugin->second, req, window_label, respond);

  // `inv` ends with this function, so a command that answers later must first take what it needs
  // out of it. `req.cmd` is not moved, as the not-found text still reads it.
  command::Invocation inv{req.cmd, std::move(req.args), std::move(req.tables), respond, window};
  try {
    if (!options.dispatch || !options.dispatch(inv))
      respond(command::Answer{false, command::not_found_text(req.cmd)});
  } catch (const Error& e) {
    respond(command::Answer{false, e.text()});
  } catch (const std::exception& e) {
    respond(command::Answer{false, e.what()});
  }
}

}  // namespace quorsql::app::shell
