// The AI chat request: one conversation sent to an OpenAI-compatible, an
// Anthropic or a Gemini interface, and the first text of the reply.
//
// Every call builds its own client and keeps nothing afterwards, so calls
// may run on any number of threads at once. A call blocks its thread for
// at most the limits it is given.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/http_client.hpp"
#include "records/ai_connection.hpp"

namespace quorsql::assistant {

struct AiQuery {
  std::string base_url;
  std::string api_type;                 // "openai", "anthropic" or "gemini", exactly
  std::string token;                    // in clear
  std::optional<std::string> username;  // Basic credentials, "openai" only
  std::string model;
  std::vector<records::AiMessage> messages;
};

// Models may think for minutes, but a provider that never answers must not
// hold the call (and a worker) forever.
struct AiLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(20)};
  std::chrono::milliseconds whole{std::chrono::minutes(5)};
};

// The request as it goes on the wire: POST, Content-Type first, then the
// provider's headers, and the body as compact JSON with sorted keys.
// Throws Error for a token still in its encrypted form (checked first) and
// for an unknown api_type.
core::HttpRequest build_ai_request(const AiQuery& q);

// The reply text of one response, or Error with the user's text.
std::string read_ai_reply(const std::string& api_type, long status, const std::string& body);

// Sends the request once and answers the reply text. Throws Error with the
// user's text; no text ever holds the token or key. Redirects are not
// followed, so the key goes to no other address than the one given.
std::string run_ai_request(const AiQuery& q, const AiLimits& limits = {});

}  // namespace quorsql::assistant
