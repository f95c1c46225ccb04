/*
 * Makes the launch token and answers the yes-or-no questions asked about a request. AccessPolicy
 * builds its lists of hosts and origins once, in the constructor; later checks bring the header
 * value into the same lower-case form and look for a whole entry. The token and the window label
 * are both read from the URL query through one splitter, and both refuse a key given twice. The
 * last two functions stand alone: one reads an Accept-Encoding header, the other reduces a
 * loopback URL to its origin.
 */
#include "app/shell/access.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/core.h>
#include <openssl/crypto.h>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace quorsql::app::shell {
namespace {

// HTTP's optional white space around header values.
constexpr std::string_view kHttpSpace = " \t";

}  // namespace

std::string make_launch_token() {
  // Straight from the kernel's generator, which OpenSSL's own is seeded
  // from: starting OpenSSL for 32 bytes cost the idle program about 2 MB of
  // its code and tables before any connection needed them.
  unsigned char bytes[32];
  // The kernel may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from `got` until all 32 are filled.
  for (std::size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error("cannot read the system's random source");
    got += static_cast<std::size_t>(n);
  }
  std::string token =
      core::hex_encode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
  // A plain memset of a buffer that is not read again may be dropped by the optimizer; this call
  // is not.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return token;
}

bool tokens_equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  // Two empty texts are unequal, so an empty token matches nothing.
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

AccessPolicy::AccessPolicy(uint16_t port, std::string token, std::vector<std::string> extra_origins)
    : port_(port), token_(std::move(token)) {
  hosts_ = {fmt::format("127.0.0.1:{}", port), fmt::format("localhost:{}", port)};
  origins_ = {fmt::format("http://127.0.0.1:{}", port), fmt::format("http://localhost:{}", port)};
  // Entries are stored as given but compared with lower-cased input, so they must arrive in lower
  // case, as loopback_origin answers them. An empty entry would match an empty Origin value and is
  // left out.
  for (auto& o : extra_origins)
    if (!o.empty()) origins_.push_back(std::move(o));
  // Whatever kind of source is not listed falls back to 'none'. The WebSocket addresses are
  // spelled out for both host names, with the same port filled in twice.
  csp_ = fmt::format(
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
      "font-src 'self'; connect-src 'self' ws://127.0.0.1:{0} ws://localhost:{0}; "
      "manifest-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
      port);
}

bool AccessPolicy::host_allowed(std::string_view host) const {
  // Host names are case-insensitive; the port must be ours exactly.
  const std::string h = core::ascii_lower(core::trim_ascii(host, kHttpSpace));
  return std::find(hosts_.begin(), hosts_.end(), h) != hosts_.end();
}

bool AccessPolicy::origin_allowed(std::string_view origin) const {
  const std::string o = core::ascii_lower(core::trim_ascii(origin, kHttpSpace));
  return std::find(origins_.begin(), origins_.end(), o) != origins_.end();
}

namespace {

// The values given to `key` in a URL query ("a=1&b=2"), in order.
std::vector<std::string_view> query_values(std::string_view query, std::string_view key) {
  // The values are views into `query`, still percent-encoded. "window=" counts as an empty value,
  // while "window" alone and "windows=x" do not count, because the key must be followed directly
  // by "=".
  std::vector<std::string_view> values;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=')
      values.push_back(pair.substr(key.size() + 1));
  }
  return values;
}

}  // namespace

bool AccessPolicy::token_allowed(std::string_view query) const {
  // Two tokens in one query would leave it unclear which one was checked.
  const std::vector<std::string_view> tokens = query_values(query, "token");
  return tokens.size() == 1 && tokens_equal(tokens.front(), token_);
}

std::string channel_window_label(std::string_view query) {
  const std::vector<std::string_view> named = query_values(query, "window");
  if (named.empty()) return "main";
  if (named.size() > 1) return {};
  return core::percent_decode(named.front()).value_or(std::string());
}

// The first item naming gzip, x-gzip or * decides, and later ones are not looked at. In "br,
// gzip;q=0.5" the first item is passed over, and the 5 in the second one's weight admits it.
bool accepts_gzip(std::string_view header) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = core::trim_ascii(header.substr(0, comma), kHttpSpace);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    std::string_view coding = item;
    std::string_view params;
    if (const auto semi = item.find(';'); semi != std::string_view::npos) {
      coding = core::trim_ascii(item.substr(0, semi), kHttpSpace);
      params = core::trim_ascii(item.substr(semi + 1), kHttpSpace);
    }
    const std::string c = core::ascii_lower(coding);
    if (c != "gzip" && c != "x-gzip" && c != "*") continue;
    if (params.empty()) return true;
    const std::string p = core::ascii_lower(params);
    if (!p.starts_with("q=")) return true;
    // q=0, q=0.0, q=0.000 refuse; any other weight admits.
    std::string_view q = std::string_view(p).substr(2);
    return q.find_first_not_of("0.") != std::string_view::npos;
  }
  return false;
}

std::string loopback_origin(std::string_view url) {
  std::string u = core::ascii_lower(core::trim_ascii(url, kHttpSpace));
  std::string scheme;
  if (u.starts_with("http://"))
    scheme = "http";
  else if (u.starts_with("https://"))
    scheme = "https";
  else
    return {};
  // Skips "://" after the scheme. The views from here on point into `u`, so the answer is built as
  // a new string.
  std::string_view rest = std::string_view(u).substr(scheme.size() + 3);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // Text before an "@" is user information and not the host, so such a URL is refused whole.
  if (authority.find('@') != std::string_view::npos) return {};
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 address contains colons itself, so its host ends at the bracket, and only ":" and a
  // port may follow.
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return {};
      port = after.substr(1);
    }
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return {};
  if (!port.empty() && port.find_first_not_of("0123456789") != std::string_view::npos) return {};
  std::string origin = scheme + "://" + std::string(host);
  if (!port.empty()) origin += ":" + std::string(port);
  return origin;
}

}  // namespace quorsql::app::shell
