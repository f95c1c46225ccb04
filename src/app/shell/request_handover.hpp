// A window's request handed to what runs it: the shell's own operations
// (ServerOptions::plugins) at once, for our main and tab windows only, and
// every other command to ServerOptions::dispatch.
//
// Call on the IPC thread: at-once commands and the shell's operations run
// there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/frame_reader.hpp"
#include "app/shell/server_options.hpp"
#include "core/window_session.hpp"

namespace quorsql::app::shell {

// Takes the answer's frame ({"id", "ok"} or {"id", "err"}), from any
// thread.
using AnswerFrame = std::function<void(std::string frame)>;

// Runs `req`, sent by the window `window_label` whose session is `window`.
// `answer` is called once with the answer, also for a command that is not
// there or that throws; a command that answers twice is heard once.
void hand_over_request(Request req, const ServerOptions& options, std::string_view window_label,
                       const std::shared_ptr<core::WindowSession>& window, AnswerFrame answer);

}  // namespace quorsql::app::shell
