/*
 * Turns one conversation into an HTTP POST for the chosen provider, sends it once and digs the
 * reply text out of the JSON answer. run_ai_request drives this: it opens the token, builds the
 * request, checks the address, sends, stops at a redirect and hands status and body to
 * read_ai_reply. The provider differences sit in build_ai_request and reply_text, which must agree
 * on the api_type names. Error texts made from the address, the transport or the answer pass
 * through scrubbed, because each of them may carry the key.
 */
#include "assistant/ai_request.hpp"

#include <boost/json.hpp>

#include "assistant/web_address.hpp"
#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/json_writer.hpp"
#include "records/sealed_secret.hpp"

namespace quorsql::assistant {

namespace json = boost::json;

namespace {

std::string compact(const json::value& v) {
  core::JsonWriter w;
  w.value(v);
  return w.take();
}

// Keeps the order of the conversation. Without with_system the system messages are left out, for
// an interface that takes the system text in a field of its own.
json::array message_list(const std::vector<records::AiMessage>& messages, bool with_system) {
  json::array out;
  for (const auto& m : messages)
    if (with_system || m.role != "system") out.push_back(records::ai_message_to_json(m));
  return out;
}

// Points into `messages`, so the result is good only while that vector is unchanged; null when
// there is no system message.
const records::AiMessage* first_system(const std::vector<records::AiMessage>& messages) {
  for (const auto& m : messages)
    if (m.role == "system") return &m;
  return nullptr;
}

// The paths added later begin with a slash, so "host/v1//" is cut to "host/v1" first and no double
// slash arises.
std::string base_address(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// The URL as error texts may show it: without its query, where Gemini's
// key travels.
std::string shown_url(const std::string& url) { return url.substr(0, url.find('?')); }

void replace_all(std::string& text, const std::string& what, const std::string& with) {
  // An empty `what` matches at every position, so the loop would grow the text without end; a
  // query without a token gets here that way.
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Whatever a failure description holds, it never shows the key.
std::string scrubbed(std::string text, const core::HttpRequest& req, const AiQuery& q) {
  // The full URL is shortened first, which drops its query as a whole. The next passes catch the
  // key standing elsewhere, as given and in the percent-encoded form the Gemini URL uses.
  replace_all(text, req.url, shown_url(req.url));
  replace_all(text, q.token, "***");
  replace_all(text, core::percent_encode(q.token), "***");
  return text;
}

// A null, a non-object or a missing key gives null, so the calls can be nested and a reply of the
// wrong shape falls through to one null check at the end.
const json::value* step(const json::value* v, std::string_view key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  return v->as_object().if_contains(key);
}

const json::value* first(const json::value* v) {
  if (v == nullptr || !v->is_array() || v->as_array().empty()) return nullptr;
  return &v->as_array().front();
}

// Reads choices[0].message.content for "openai" and content[0].text for "anthropic"; any other
// api_type is read as Gemini's candidates[0].content.parts[0].text. The value found may still be
// no string, which the caller checks.
const json::value* reply_text(const std::string& api_type, const json::value& body) {
  if (api_type == "openai") return step(step(first(step(&body, "choices")), "message"), "content");
  if (api_type == "anthropic") return step(first(step(&body, "content")), "text");
  return step(first(step(step(first(step(&body, "candidates")), "content"), "parts")), "text");
}

// The body as one JSON value, or the reader's reason with where it stopped.
json::value parse_body(const std::string& body) {
  json::stream_parser p;
  json::error_code ec;
  size_t used = p.write(body.data(), body.size(), ec);
  // A body that breaks off early passes write and fails only here, so its position is the end of
  // the body.
  if (!ec) p.finish(ec);
  if (ec) {
    if (used > body.size()) used = body.size();
    size_t line = 1, column = 1;
    for (size_t i = 0; i < used; ++i) {
      if (body[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw Error::format("Failed to parse response: {} at line {} column {}", ec.message(), line,
                        column);
  }
  return p.release();
}

}  // namespace

core::HttpRequest build_ai_request(const AiQuery& q) {
  // A token still sealed (a keyring locked at load) is opened now.
  const std::string token = records::clear_secret(q.token, "API key");
  const std::string base = base_address(q.base_url);
  core::HttpRequest req;
  req.method = "POST";
  req.headers.emplace_back("Content-Type", "application/json");
  json::object body;
  if (q.api_type == "openai") {
    req.url = base + "/chat/completions";
    req.headers.emplace_back("Authorization", "Bearer " + token);
    if (q.username && !q.username->empty())
      req.headers.emplace_back("Authorization",
                               "Basic " + core::base64_encode(*q.username + ":" + token));
    body["messages"] = message_list(q.messages, true);
    body["model"] = q.model;
    body["stream"] = false;
  } else if (q.api_type == "anthropic") {
    req.url = base + "/messages";
    req.headers.emplace_back("x-api-key", token);
    req.headers.emplace_back("anthropic-version", "2023-06-01");
    body["max_tokens"] = 4096;
    // Anthropic takes no "system" role among the messages; the first system text goes into the
    // top-level `system` field below, and an empty one is left out.
    body["messages"] = message_list(q.messages, false);
    body["model"] = q.model;
    const records::AiMessage* sys = first_system(q.messages);
    if (sys != nullptr && !sys->content.empty()) body["system"] = sys->content;
  } else if (q.api_type == "gemini") {
    req.url = base + "/models/" + core::percent_encode(q.model) +
              ":generateContent?key=" + core::percent_encode(token);
    json::array contents;
    for (auto& item : records::gemini_contents_from_messages(q.messages))
      contents.push_back(std::move(item));
    body["contents"] = std::move(contents);
    if (const records::AiMessage* sys = first_system(q.messages))
      body["systemInstruction"] =
          json::object{{"parts", json::array{json::object{{"text", sys->content}}}}};
  } else {
    throw Error::format("Unknown API type: {}", q.api_type);
  }
  req.body = compact(body);
  return req;
}

std::string read_ai_reply(const std::string& api_type, long status, const std::string& body) {
  // Parsed before the status is looked at, since a provider's error text sits in the body as
  // error.message. A body that is no JSON therefore gives the parse error whatever the status.
  json::value parsed = parse_body(body);
  if (status < 200 || status > 299) {
    const json::value* msg = step(step(&parsed, "error"), "message");
    std::string text =
        msg != nullptr && msg->is_string() ? std::string(msg->as_string()) : "Unknown error";
    throw Error::format("API error {}: {}", status_with_reason(status), text);
  }
  const json::value* text = reply_text(api_type, parsed);
  if (text == nullptr || !text->is_string())
    throw Error::format("Unexpected response format: {}", compact(parsed));
  return std::string(text->as_string());
}

std::string run_ai_request(const AiQuery& sealed, const AiLimits& limits) {
  // Opened once, so what is scrubbed from a failure is the key as sent.
  AiQuery q = sealed;
  q.token = records::clear_secret(sealed.token, "API key");
  core::HttpRequest req = build_ai_request(q);
  // Checked before the client exists, so a refused address receives nothing. A request without a
  // key skips the check.
  if (!q.token.empty())
    if (auto fault = secret_address_fault(req.url))
      throw Error::format("Request failed: {}", scrubbed(*fault, req, q));

  core::HttpClientSettings settings;
  settings.user_agent = std::string(core::kHttpUserAgent);
  settings.connect_timeout = limits.connect;
  settings.request_timeout = limits.whole;
  // With following switched off, a 3xx answer comes back as a response and reaches the Location
  // check below.
  settings.follow_redirects = false;
  core::HttpClient client(settings);

  core::HttpResponse resp;
  try {
    resp = client.send(req);
  } catch (const core::HttpError& e) {
    throw Error::format("Request failed: {}", scrubbed(e.text(), req, q));
  }
  // Only a 3xx with a Location header stops here; one without it goes on to read_ai_reply and ends
  // as an API error. The target loses its query and is scrubbed as well, since the server chose
  // its text.
  if (auto to = resp.header("Location"); to && resp.status >= 300 && resp.status <= 399) {
    throw Error::format(
        "Request failed: the server answered {} and sent the request on to {}; AI requests are "
        "not redirected, so that the key reaches only the address you entered. Use that address "
        "as the base URL if you trust it.",
        status_with_reason(resp.status), scrubbed(shown_url(*to), req, q));
  }
  try {
    return read_ai_reply(q.api_type, resp.status, resp.body);
  } catch (const Error& e) {
    // A provider may echo the request back in its error body.
    throw Error(scrubbed(e.text(), req, q));
  }
}

}  // namespace quorsql::assistant
