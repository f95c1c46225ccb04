/*
 * Judges an address by the scheme and host that libcurl's URL parser finds in it, not by searching
 * the raw text. The parser handle and the strings libcurl allocates sit in small owners, so every
 * return path frees them. The status text is looked up in a fixed table, with no request made and
 * no state shared between calls.
 */
#include "assistant/web_address.hpp"

#include <curl/curl.h>

#include <charconv>

#include "core/text.hpp"

namespace quorsql::assistant {

namespace {

// Owns one parser handle; copying is deleted because two owners would free it twice. The handle is
// null when libcurl could not allocate it, so it must be tested before use, while the cleanup
// accepts null.
struct UrlHandle {
  CURLU* u = curl_url();
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(u); }
};

// Holds a string that curl_url_get allocates and stores through &p. Such memory must go back
// through curl_free, which ignores null.
struct CurlText {
  char* p = nullptr;
  CurlText() = default;
  CurlText(const CurlText&) = delete;
  CurlText& operator=(const CurlText&) = delete;
  ~CurlText() { curl_free(p); }
};

bool is_loopback_host(std::string_view host) {
  if (core::iequals_ascii(host, "localhost") || host == "[::1]") return true;
  // 127.0.0.0/8 in dotted form; libcurl has already normalised the numbers.
  return host.starts_with("127.") &&
         host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> secret_address_fault(const std::string& url) {
  UrlHandle h;
  if (h.u == nullptr) return std::string("out of memory");
  // With flags 0 no scheme is guessed, so "example.org" alone fails here with libcurl's own text.
  CURLUcode rc = curl_url_set(h.u, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return std::string(curl_url_strerror(rc));
  CurlText scheme, host;
  if (curl_url_get(h.u, CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK ||
      curl_url_get(h.u, CURLUPART_HOST, &host.p, 0) != CURLUE_OK)
    return std::string("the address names no host");
  std::string_view s(scheme.p);
  if (s == "https") return std::nullopt;
  if (s == "http" && is_loopback_host(host.p)) return std::nullopt;
  return std::string(
      "the address must begin with https:// (plain http is accepted only for a server on this "
      "computer), so that the key is never sent in clear");
}

std::string status_with_reason(long status) {
  struct Reason {
    long code;
    const char* phrase;
  };
  // clang-format off
  static constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
  };
  // clang-format on
  const char* phrase = "<unknown status code>";
  for (const Reason& r : kReasons)
    if (r.code == status) phrase = r.phrase;
  // A 64-bit long takes at most 20 characters with its sign, so to_chars cannot run out of room.
  // It writes no terminator, which is why the string is built up to `end`.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, status).ptr;
  return std::string(digits, end) + " " + phrase;
}

}  // namespace quorsql::assistant
