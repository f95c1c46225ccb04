/*
 * Turns an HTTP status and an undecodable reply body into text for an error message. A status
 * number is paired with a fixed phrase from a table. A body is cut to its first bytes, made
 * decodable as UTF-8 and measured for control characters; only if few are found is it stripped of
 * tags, folded to single spaces and appended to the caller's message. Nothing is kept between
 * calls.
 */
#include "tunnels/http/reply_text.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "core/utf8.hpp"

namespace quorsql::tunnels::http {
namespace {

std::string reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    // A code outside the table still yields text, so 599 reads "599 <unknown status code>".
    default:
      return "<unknown status code>";
  }
}

// Covers the C0 range, DEL and the C1 range; tab and line breaks fall in it too, so the caller
// exempts white space.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Drops markup and folds white space, so an HTML error page reads as text.
std::string clean_excerpt(std::string_view text) {
  std::string joined;
  size_t start = 0;
  while (true) {
    size_t lt = text.find('<', start);
    std::string_view piece = text.substr(start, lt == std::string_view::npos ? lt : lt - start);
    // Each later piece starts just after a '<', so what precedes its first '>' is the tag.
    // "<h1>502</h1> Bad" splits into "", "h1>502" and "/h1> Bad", which join to "502 Bad".
    if (start > 0) {
      size_t gt = piece.find('>');
      if (gt != std::string_view::npos) piece.remove_prefix(gt + 1);
    } else if (size_t gt = piece.find('>'); gt != std::string_view::npos) {
      piece.remove_prefix(gt + 1);
    }
    joined += piece;
    if (lt == std::string_view::npos) break;
    start = lt + 1;
  }
  std::string out;
  size_t i = 0;
  while (i < joined.size()) {
    core::Utf8Char ch = core::decode_utf8(joined, i);
    // A byte that does not decode has length 0; stepping over it as one byte keeps the loop
    // moving.
    size_t len = ch.length == 0 ? 1 : ch.length;
    if (ch.length != 0 && core::is_unicode_space(ch.code_point)) {
      // An empty `out` takes no space and a run adds just one, so at most one trailing space is
      // left to remove below.
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out.append(joined, i, len);
    }
    i += len;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::string http_status_text(long status) {
  return fmt::format("{} {}", status, reason_phrase(status));
}

std::string with_reply_excerpt(std::string message, std::string_view body) {
  if (body.empty()) return message;
  // The cut at 400 bytes can split a multi-byte character, hence the conversion before decoding.
  std::string excerpt = core::utf8_lossy(body.substr(0, std::min<size_t>(400, body.size())));
  size_t chars = 0;
  size_t printable = 0;
  for (size_t i = 0; i < excerpt.size();) {
    core::Utf8Char ch = core::decode_utf8(excerpt, i);
    size_t len = ch.length == 0 ? 1 : ch.length;
    ++chars;
    if (!is_control(ch.code_point) || core::is_unicode_space(ch.code_point)) ++printable;
    i += len;
  }
  // Whole-number form of "under nine tenths printable": of 400 characters, 360 printable pass
  // (3600 against 3600), 359 do not. The test runs before markup is dropped, so tags count as
  // printable.
  if (printable * 10 < chars * 9) return message;
  // Adds the full stop itself, so `message` should come without one.
  return fmt::format("{}. The server answered: {}", message, clean_excerpt(excerpt));
}

}  // namespace quorsql::tunnels::http
