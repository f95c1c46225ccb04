/*
 * Binds the assistant's command names to the functions that do the work. Each handler reads its
 * named arguments, calls into the request, connection store or ticket code, and answers JSON text,
 * with "null" where there is nothing to return. The handlers keep no state between calls; stored
 * connections live in the store's file, and the ticket settings are looked up anew in each call
 * that needs them.
 */
#include "assistant/commands.hpp"

#include <cstdio>

#include "assistant/ai_connection_store.hpp"
#include "assistant/ai_request.hpp"
#include "assistant/tickets.hpp"
#include "command/args.hpp"
#include "core/json_writer.hpp"
#include "records/read.hpp"

namespace quorsql::assistant {

using command::Args;
using command::Mode;

void register_commands(command::CommandTable& table) {
  table.add("ai_query", Mode::task, [](Args& args) {
    AiQuery q;
    q.base_url = args.required<std::string>("baseUrl");
    q.api_type = args.required<std::string>("apiType");
    q.token = args.required<std::string>("token");
    q.username = args.optional<std::string>("username");
    q.model = args.required<std::string>("model");
    q.messages = args.required<std::vector<records::AiMessage>>("messages");
    // No limits are passed, so the defaults hold: 20 seconds to connect and 5 minutes for the
    // whole call. The reply is encoded as a JSON string because the handler's answer must itself
    // be JSON.
    return core::json_string(run_ai_request(q));
  });

  table.add("load_ai_connections", Mode::at_once, [](Args&) {
    core::JsonWriter w;
    w.begin_array();
    for (const auto& record : read_ai_connections()) w.value(record);
    w.end_array();
    return w.take();
  });

  table.add("save_ai_connections", Mode::at_once, [](Args& args) {
    // Replaces the whole stored list, so a record absent from `conns` is gone afterwards; the
    // single-record commands below leave the others alone.
    write_ai_connections(args.required<std::vector<boost::json::value>>("conns"));
    return std::string("null");
  });

  // One record at a time, read afresh under the file's lock: what another
  // instance saved meanwhile stays.
  table.add("save_ai_connection", Mode::at_once, [](Args& args) {
    save_ai_connection(args.required<boost::json::value>("conn"));
    return std::string("null");
  });

  table.add("delete_ai_connection", Mode::at_once, [](Args& args) {
    delete_ai_connection(args.required<std::string>("id"));
    return std::string("null");
  });

  table.add("submit_ticket", Mode::task, [](Args& args) {
    NewTicket t;
    t.title = args.required<std::string>("title");
    t.description = args.required<std::string>("description");
    t.reporter_email = args.required<std::string>("reporterEmail");
    t.reporter_name = args.required<std::string>("reporterName");
    t.priority = args.required<std::string>("priority");
    t.category = args.required<std::string>("category");
    t.view_used = args.optional<std::string>("viewUsed");
    t.app_version = args.required<std::string>("appVersion");
    t.os_name = args.required<std::string>("osName");
    // Looked up after the arguments are read and before anything is submitted; without settings
    // the caller gets the fixed "not configured" text as an Error.
    std::optional<TicketSettings> s = ticket_settings();
    if (!s) throw Error(std::string(kTicketNotConfigured));
    return ticket_response_json(submit_ticket(t, *s));
  });

  table.add("warm_ticket_endpoint", Mode::short_task, [](Args&) {
    // Warming up is optional, so missing settings and an Error are only logged, and the command
    // answers "null" in both cases.
    try {
      if (std::optional<TicketSettings> s = ticket_settings())
        warm_ticket_endpoint(*s);
      else
        std::fputs("[ticket] warmup skipped: the ticket service is not configured\n", stderr);
    } catch (const Error& e) {
      // The form ignores this answer; the reason still reaches the log.
      std::fprintf(stderr, "[ticket] warmup skipped: %s\n", e.text());
    }
    return std::string("null");
  });
}

}  // namespace quorsql::assistant
