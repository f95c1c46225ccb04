/*
 * Describes a chat message once as a field list, from which its JSON readers and writer are
 * generated, and reshapes message lists for Gemini.
 */
#include "records/ai_connection.hpp"

#include <boost/json/value.hpp>

#include "records/read.hpp"
#include "records/write.hpp"

namespace quorsql::records {

template <>
struct RecordDesc<AiMessage> {
  using Self = AiMessage;
  static constexpr std::string_view name = "AiMessage";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(role), QUORSQL_FIELD(content));
};

QUORSQL_DEFINE_RECORD(AiMessage)

std::vector<AiMessage> ai_message_list_from_json(const boost::json::value& v) {
  return read<std::vector<AiMessage>>(v);
}

AiMessage ai_message_from_json(const boost::json::value& v) { return read<AiMessage>(v); }

// Built by hand, not from the field list above, so a new field has to be added in both places.
boost::json::value ai_message_to_json(const AiMessage& m) {
  return boost::json::object{{"role", m.role}, {"content", m.content}};
}

std::vector<boost::json::value> gemini_contents_from_messages(
    const std::vector<AiMessage>& messages) {
  std::vector<boost::json::value> out;
  for (const auto& m : messages) {
    // The result may thus be shorter than the input, or empty.
    if (m.role == "system") continue;
    boost::json::object part{{"text", m.content}};
    // Roles user, assistant, tool come out as user, model, user.
    out.push_back(boost::json::object{{"role", m.role == "assistant" ? "model" : "user"},
                                      {"parts", boost::json::array{part}}});
  }
  return out;
}

}  // namespace quorsql::records
