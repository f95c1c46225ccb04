// Chat messages of the AI assistant and their request forms. AI connections
// themselves have no record: they are kept as generic JSON values (read
// with read<std::vector<boost::json::value>>), only their `token` being
// interpreted, by the AI connection store.
// Plain values; pure functions, safe from any thread.
#pragma once

#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "records/record.hpp"

namespace quorsql::records {

struct AiMessage {
  std::string role;  // "system", "user" or "assistant"; any text is read
  std::string content;

  bool operator==(const AiMessage&) const = default;
};

QUORSQL_RECORD_CODEC(AiMessage);

// Throw ReadError (read.hpp) on a fault.
std::vector<AiMessage> ai_message_list_from_json(const boost::json::value& v);
AiMessage ai_message_from_json(const boost::json::value& v);
// {"role": ..., "content": ...}
boost::json::value ai_message_to_json(const AiMessage& m);
// Gemini `contents`: "system" messages left out, "assistant" as role
// "model", every other role as "user"; each with one text part.
std::vector<boost::json::value> gemini_contents_from_messages(
    const std::vector<AiMessage>& messages);

}  // namespace quorsql::records
