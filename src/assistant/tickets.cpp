/*
 * Sends a support ticket to an HTTP service as JSON and turns the reply into a TicketResponse.
 * ticket_settings finds the address and token, which submit_ticket and warm_ticket_endpoint take
 * as input. submit_ticket builds the body once through the record descriptions below, tries to
 * send it up to three times, and then judges the status and body. TicketRuntime may supply the
 * client, clock, pause and log; where one is not set, the shared client, the system clock, a
 * thread sleep and stderr stand in.
 */
#include "assistant/tickets.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/json.hpp>

#include "assistant/web_address.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/utf8.hpp"
#include "records/codec.hpp"
#include "records/module_record.hpp"
#include "records/read.hpp"
#include "records/write.hpp"

namespace quorsql::assistant {
namespace {

// The request body as the ticket service reads it.
struct TicketCustomFields {
  std::string app_version;
  std::string os;
  std::optional<std::string> view_used;  // left out when none
};

struct TicketPayload {
  std::string project_key;
  std::string title;
  std::string description;
  std::string reporter_name;
  std::string reporter_email;
  std::string priority;
  std::string category;
  std::string external_reference;
  TicketCustomFields custom_fields;
};

}  // namespace
}  // namespace quorsql::assistant

namespace quorsql::records {

// A specialisation has to stand in a namespace that encloses the template and must be declared
// before its first use, so namespace assistant is closed here and reopened below for the codec
// macros. All three reply fields are optional, so a reply can decode without naming any ticket;
// submit_ticket checks for that.
template <>
struct RecordDesc<assistant::TicketResponse> {
  using Self = assistant::TicketResponse;
  static constexpr std::string_view name = "TicketResponse";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(ticket_id, Presence::optional),
                                                 QUORSQL_FIELD(url, Presence::optional),
                                                 QUORSQL_FIELD(status, Presence::optional));
};

template <>
struct RecordDesc<assistant::TicketCustomFields> {
  using Self = assistant::TicketCustomFields;
  static constexpr std::string_view name = "TicketCustomFields";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(app_version), QUORSQL_FIELD(os),
                      QUORSQL_FIELD(view_used, Presence::defaulted).omitted_when_absent());
};

template <>
struct RecordDesc<assistant::TicketPayload> {
  using Self = assistant::TicketPayload;
  static constexpr std::string_view name = "TicketPayload";
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(project_key), QUORSQL_FIELD(title), QUORSQL_FIELD(description),
      QUORSQL_FIELD(reporter_name), QUORSQL_FIELD(reporter_email), QUORSQL_FIELD(priority),
      QUORSQL_FIELD(category), QUORSQL_FIELD(external_reference), QUORSQL_FIELD(custom_fields));
};

}  // namespace quorsql::records

namespace quorsql::assistant {

// The codec lives beside the type, where the readers find it by its argument.
using records::read_record;
using records::Tag;
using records::TextSource;
using records::ValueSource;
using records::write_record;

QUORSQL_RECORD_CODEC(TicketResponse);
QUORSQL_DEFINE_RECORD(TicketResponse)

namespace {

QUORSQL_DEFINE_MODULE_RECORD(TicketCustomFields)
QUORSQL_DEFINE_MODULE_RECORD(TicketPayload)

}  // namespace

}  // namespace quorsql::assistant

namespace quorsql::assistant {

namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string number_text(uint64_t n) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

void write_line(const TicketRuntime& rt, const std::string& line) {
  if (rt.log) {
    rt.log(line);
    return;
  }
  std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

const core::HttpClient& client_of(const TicketRuntime& rt) {
  return rt.client != nullptr ? *rt.client : core::ticket_http_client();
}

// A missing key gives an empty text, which ticket_settings treats as not configured; a value of
// another type, null included, is an error.
std::string text_member(const json::object& o, std::string_view key, const fs::path& file) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return {};
  if (!v->is_string())
    throw Error::format("The ticket service settings in {} are unusable: `{}` must be a text",
                        file.string(), key);
  return std::string(v->as_string());
}

}  // namespace

std::optional<TicketSettings> ticket_settings() {
  TicketSettings s{env_text("QUORSQL_TICKET_URL"), env_text("QUORSQL_TICKET_TOKEN")};
  // The two values are taken as a pair: with only one variable set, both come from the file, so a
  // token is not combined with an address from the other source.
  if (s.base_url.empty() || s.token.empty()) {
    const fs::path file = core::app_data_dir() / "ticket_service.json";
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling link goes on to read_file and
    // does not pass for missing settings.
    if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
    json::error_code jec;
    json::value v = json::parse(core::read_file(file), jec);
    if (jec || !v.is_object())
      throw Error::format("The ticket service settings in {} are unusable: not a JSON object",
                          file.string());
    s.base_url = text_member(v.as_object(), "base_url", file);
    s.token = text_member(v.as_object(), "token", file);
  }
  while (s.base_url.ends_with('/')) s.base_url.pop_back();
  // An address made only of slashes is empty by now and counts as not configured.
  if (s.base_url.empty() || s.token.empty()) return std::nullopt;
  if (auto fault = secret_address_fault(s.tickets_url()))
    throw Error::format("The ticket service address {} cannot be used: {}", s.base_url, *fault);
  return s;
}

// The reference is the clock in milliseconds: 1700000000 s after 1970 gives
// "QUORSQL-1700000000000", a clock before 1970 gives "QUORSQL-0".
std::string ticket_payload(const NewTicket& t, std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The values are matched to the members of TicketPayload by position, and two neighbouring
  // strings swapped by mistake would still compile.
  return records::to_json(
      TicketPayload{"quorsql",
                    t.title,
                    t.description,
                    t.reporter_name,
                    t.reporter_email,
                    t.priority,
                    t.category,
                    "QUORSQL-" + number_text(ms > 0 ? static_cast<uint64_t>(ms) : 0),
                    {t.app_version, t.os_name, t.view_used}});
}

std::optional<TicketResponse> read_ticket_response(std::string_view body) {
  try {
    return records::read_text<TicketResponse>(body);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::string ticket_response_json(const TicketResponse& r) { return records::to_json(r); }

std::string elapsed_text(std::chrono::nanoseconds d) {
  uint64_t n = d.count() > 0 ? static_cast<uint64_t>(d.count()) : 0;
  struct Unit {
    uint64_t size;
    int digits;
    const char* name;
  };
  static constexpr Unit kUnits[] = {
      {1000000000, 9, "s"}, {1000000, 6, "ms"}, {1000, 3, "\xC2\xB5s"}, {1, 0, "ns"}};
  for (const Unit& u : kUnits) {
    // Picks the largest unit that fits at least once. Nanoseconds take whatever remains, zero
    // included, so the loop always returns.
    if (n < u.size && u.size != 1) continue;
    std::string out = number_text(n / u.size);
    if (uint64_t frac = n % u.size; frac != 0) {
      std::string f = number_text(frac);
      // The remainder has lost its leading zeros: 1050000000 ns leaves 50000000, padded to nine
      // digits as 050000000 and stripped to 05, giving "1.05s".
      f.insert(0, static_cast<size_t>(u.digits) - f.size(), '0');
      while (f.ends_with('0')) f.pop_back();
      out += "." + f;
    }
    return out + u.name;
  }
  return "0ns";
}

TicketResponse submit_ticket(const NewTicket& t, const TicketSettings& s, const TicketRuntime& rt) {
  // Built once, so each attempt carries the same external reference, which lets a service
  // recognise a repeat of a ticket it took although its reply was lost.
  const std::string body = ticket_payload(t, rt.now ? rt.now() : std::chrono::system_clock::now());
  core::HttpRequest req;
  req.method = "POST";
  req.url = s.tickets_url();
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + s.token}};
  req.body = body;

  std::optional<core::HttpResponse> resp;
  std::string last_failure;
  // Only an HttpError leads to another attempt. A response of any status, 500 included, ends the
  // loop, as the service has answered.
  for (int attempt = 1; attempt <= 3 && !resp; ++attempt) {
    const auto start = Clock::now();
    try {
      resp = client_of(rt).send(req);
    } catch (const core::HttpError& e) {
      last_failure = e.text();
      // Nothing went out: the failure came while connecting (TLS included).
      const bool connect = !e.request_sent();
      const bool timeout = e.kind() == core::HttpError::Kind::timeout;
      write_line(rt, "[ticket] attempt " + number_text(static_cast<uint64_t>(attempt)) +
                         " failed after " + elapsed_text(Clock::now() - start) +
                         " (connect=" + (connect ? "true" : "false") +
                         ", timeout=" + (timeout ? "true" : "false") + "): " + last_failure);
      if (attempt < 3) {
        // Waits of 1 s and 2 s follow the first and second failure; the third goes straight to the
        // error below.
        const std::chrono::milliseconds wait(attempt == 1 ? 1000 : 2000);
        if (rt.pause)
          rt.pause(wait);
        else
          std::this_thread::sleep_for(wait);
      }
    }
  }
  if (!resp) throw Error::format("Network error: {}", last_failure);

  const std::string text = core::utf8_lossy(resp->body);
  // Only a success status makes a ticket: an error reply may well carry a
  // "status" of its own ("error").
  if (resp->status >= 200 && resp->status < 300) {
    // With all fields optional, a reply naming neither id nor status would pass as an empty
    // ticket; it is refused here. A 200 or 201 refused this way, like a 409, still gives status
    // "open" without id or url.
    if (auto r = read_ticket_response(text); r && (r->ticket_id || r->status)) return *r;
  }
  // 409: the service already has this ticket.
  if (resp->status == 200 || resp->status == 201 || resp->status == 409)
    return TicketResponse{std::nullopt, std::nullopt, std::string("open")};
  throw Error::format("Server error {}: {}", number_text(static_cast<uint64_t>(resp->status)),
                      text);
}

// Reaching the service is all that counts: a reply of any status, even 404, is logged as ok, and
// an HttpError is only logged, so it does not reach the caller.
void warm_ticket_endpoint(const TicketSettings& s, const TicketRuntime& rt) {
  const auto start = Clock::now();
  core::HttpRequest req;
  req.method = "HEAD";
  req.url = s.tickets_url();
  req.headers = {{"Authorization", "Bearer " + s.token}};
  try {
    core::HttpResponse r = client_of(rt).send(req);
    write_line(rt, "[ticket] warmup ok (" + status_with_reason(r.status) + ") in " +
                       elapsed_text(Clock::now() - start));
  } catch (const core::HttpError& e) {
    write_line(
        rt, "[ticket] warmup failed after " + elapsed_text(Clock::now() - start) + ": " + e.text());
  }
}

}  // namespace quorsql::assistant
