// The words of an HTTP reply that the tunnel could not use, as the user
// reads them: the status with its reason phrase, and an excerpt of a body
// that does not open when the body reads as text. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorsql::tunnels::http {

// The HTTP status as "502 Bad Gateway" (number and reason phrase).
std::string http_status_text(long status);

// The message for a 2xx body that does not open: `message`, extended by a
// cleaned excerpt of the body when the body is mostly printable text.
std::string with_reply_excerpt(std::string message, std::string_view body);

}  // namespace quorsql::tunnels::http
