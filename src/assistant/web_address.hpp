// What the requests to the AI providers and the ticket service share:
// address checks and the status line's reason phrase.
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorsql::assistant {

// Why `url` may not carry a token or key, or nullopt when it may: https to
// any host, or plain http only to this computer (127.0.0.0/8, ::1,
// "localhost"). A text that is no URL at all gives libcurl's description.
std::optional<std::string> secret_address_fault(const std::string& url);

// "400 Bad Request"; "599 <unknown status code>" for a code without a
// standard phrase.
std::string status_with_reason(long status);

}  // namespace quorsql::assistant
