// Support tickets: the POST of a ticket form to the ticket service (three
// attempts, 1 s and 2 s apart) and the HEAD that warms the connection when
// the form opens.
//
// The service's address and token are settings, never part of the program:
// QUORSQL_TICKET_URL and QUORSQL_TICKET_TOKEN, or else the file
// ticket_service.json in the app-data folder ({"base_url": ..., "token": ...}).
//
// Both requests go through core::ticket_http_client(), shared by every
// thread; each call blocks its own thread (pauses included) and keeps
// nothing afterwards. Diagnostic lines begin "[ticket]" and never carry the
// token.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"

namespace quorsql::assistant {

// What both commands answer (submit_ticket as its error) without settings.
inline constexpr std::string_view kTicketNotConfigured =
    "The ticket service is not configured: set QUORSQL_TICKET_URL and QUORSQL_TICKET_TOKEN, or "
    "put its address and token in ticket_service.json in the QuorSQL data folder.";

struct TicketSettings {
  std::string base_url;  // scheme and host, no trailing "/"
  std::string token;

  std::string tickets_url() const { return base_url + "/api/v1/tickets"; }
};

// The settings from the environment (both variables non-empty), else from
// the settings file, else nullopt. Throws Error for a settings file that
// cannot be read, and for an address that may not carry the token (not
// https, unless on this computer).
std::optional<TicketSettings> ticket_settings();

struct NewTicket {
  std::string title;
  std::string description;
  std::string reporter_email;
  std::string reporter_name;
  std::string priority;
  std::string category;
  std::optional<std::string> view_used;
  std::string app_version;
  std::string os_name;
};

struct TicketResponse {
  std::optional<std::string> ticket_id;
  std::optional<std::string> url;
  std::optional<std::string> status;

  bool operator==(const TicketResponse&) const = default;
};

// The request body, compact; `now` gives external_reference.
std::string ticket_payload(const NewTicket& t, std::chrono::system_clock::time_point now);
// A reply body read as a TicketResponse (an object, or an array of exactly
// three), or nullopt when it is none.
std::optional<TicketResponse> read_ticket_response(std::string_view body);
// {"ticket_id":...,"url":...,"status":...}, absent values as null.
std::string ticket_response_json(const TicketResponse& r);
// A duration as the diagnostic lines show it: 2s, 1.25s, 350.5ms, 800µs, 12ns.
std::string elapsed_text(std::chrono::nanoseconds d);

// What a call uses of the world; tests replace the parts they need.
struct TicketRuntime {
  const core::HttpClient* client = nullptr;  // nullptr: core::ticket_http_client()
  std::function<std::chrono::system_clock::time_point()> now;  // the system clock
  std::function<void(std::chrono::milliseconds)> pause;        // sleeps on this thread
  std::function<void(const std::string&)> log;                 // a line to standard error
};

// Posts the ticket and answers the service's reply, which is read as a
// ticket only when its status is 2xx; throws Error ("Network error: {}" when
// no attempt got a response, "Server error {status}: {body}" for a reply
// that is no ticket with a status other than 200, 201 and 409).
TicketResponse submit_ticket(const NewTicket& t, const TicketSettings& s,
                             const TicketRuntime& rt = {});

// One HEAD request; the outcome only goes to the log. Never throws.
void warm_ticket_endpoint(const TicketSettings& s, const TicketRuntime& rt = {});

}  // namespace quorsql::assistant
