#include "core/http_client.hpp"
#include "core/text.hpp"

#include <curl/curl.h>

#include <array>
#include <cctype>
#include <exception>
#include <mutex>

namespace quorsql::core {

namespace {

// Free handles kept for reuse; each holds its own live connections.
constexpr std::size_t kMaxIdleHandles = 16;
constexpr long kMaxRedirects = 10;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Around a header's name and value: its blanks and the line's CR LF.
constexpr std::string_view kHeaderSpace = " \t\r\n";

// Where the bytes of one response's body go: held in `body` (room made
// once from Content-Length), or handed to a reader that took them.
struct BodyTarget {
  CURL* h = nullptr;
  std::string* body = nullptr;
  const std::vector<std::pair<std::string, std::string>>* headers = nullptr;
  const HttpBodyReader* reader = nullptr;
  bool asked = false;
  bool streamed = false;
  std::exception_ptr failure;  // what the reader threw; libcurl must not see it
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<BodyTarget*>(user);
  const size_t bytes = size * n;
  try {
    if (!t->asked) {
      t->asked = true;
      long status = 0;
      curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &status);
      if (t->reader != nullptr && t->reader->take && t->reader->take(status, *t->headers)) {
        t->streamed = true;
      } else {
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0 && length < (curl_off_t{1} << 31))
          t->body->reserve(static_cast<size_t>(length));
      }
    }
    if (t->streamed)
      t->reader->piece(std::string_view(data, bytes));
    else
      t->body->append(data, bytes);
  } catch (...) {
    t->failure = std::current_exception();
    return 0;  // ends the transfer
  }
  return bytes;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * n);
  // A status line starts the headers of the next response (after a redirect
  // or a 100 Continue); only the final response's headers are kept.
  if (line.starts_with("HTTP/")) {
    headers->clear();
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    headers->emplace_back(std::string(trim_ascii(line.substr(0, colon), kHeaderSpace)),
                          std::string(trim_ascii(line.substr(colon + 1), kHeaderSpace)));
  return size * n;
}

struct SList {
  curl_slist* list = nullptr;
  SList() = default;
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;
  ~SList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr)
      throw HttpError(HttpError::Kind::other, false, "out of memory building HTTP headers");
    list = next;
  }
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals_ascii(k, name)) return v;
  return std::nullopt;
}

struct HttpClient::Shared {
  HttpClientSettings settings;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mu;
  std::vector<CURL*> idle;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }

  // A handle with its kept connections, or a fresh one.
  CURL* take() {
    {
      std::lock_guard lk(idle_mu);
      if (!idle.empty()) {
        CURL* h = idle.back();  // the most recently used: its connection is the freshest
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* h) {
    curl_easy_reset(h);  // keeps live connections and the caches
    std::lock_guard lk(idle_mu);
    if (idle.size() < kMaxIdleHandles) {
      idle.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }
};

HttpClient::HttpClient(const HttpClientSettings& settings) : shared_(std::make_unique<Shared>()) {
  global_init();
  shared_->settings = settings;
  // DNS answers and TLS sessions are shared between handles; connections
  // stay with their handle, as libcurl cannot share a connection cache
  // between threads safely.
  CURLSH* sh = curl_share_init();
  if (sh != nullptr) {
    bool ok = curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
              curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
              curl_share_setopt(sh, CURLSHOPT_USERDATA, shared_.get()) == CURLSHE_OK &&
              curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (ok) {
      shared_->share = sh;
    } else {
      curl_share_cleanup(sh);  // requests still work, without the shared caches
    }
  }
}

HttpClient::~HttpClient() {
  for (CURL* h : shared_->idle) curl_easy_cleanup(h);
  if (shared_->share != nullptr) curl_share_cleanup(shared_->share);
}

const HttpClientSettings& HttpClient::settings() const { return shared_->settings; }

// One request, no redirect followed; `redirect` gets the absolute target
// of a 3xx answer that names one.
static HttpResponse perform_once(HttpClient::Shared& shared, const HttpRequest& request,
                                 std::optional<std::chrono::milliseconds> timeout,
                                 bool after_redirect, std::string& redirect,
                                 const HttpBodyReader* reader) {
  CURL* h = shared.take();
  if (h == nullptr)
    throw HttpError(HttpError::Kind::other, false, "cannot create an HTTP request handle");
  struct Return {
    HttpClient::Shared& s;
    CURL* h;
    ~Return() { s.give_back(h); }
  } give_back{shared, h};

  const HttpClientSettings& st = shared.settings;
  HttpResponse response;
  char errbuf[CURL_ERROR_SIZE] = {0};
  SList headers;
  for (const auto& [k, v] : request.headers) headers.add(k + ": " + v);
  // Large bodies would otherwise wait for a 100 Continue that PHP's server
  // and many proxies never send.
  headers.add("Expect:");

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by send(), which decides what the next hop may
  // carry; libcurl would pass custom credential headers to any host.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (shared.share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, shared.share);
  if (st.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, st.user_agent->c_str());
  if (st.connect_timeout)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(st.connect_timeout->count()));
  if (auto limit = timeout ? timeout : st.request_timeout)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit->count()));
  if (st.idle_timeout)
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(st.idle_timeout->count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  BodyTarget target;
  target.h = h;
  target.body = &response.body;
  target.headers = &response.headers;
  target.reader = reader;
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &target);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  if (target.failure) std::rethrow_exception(target.failure);
  if (rc != CURLE_OK) {
    // Bytes of request headers written; a reused connection reports no
    // connect time, so this is the one sign that the server may have it.
    long request_bytes = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes);
    HttpError::Kind kind = HttpError::Kind::other;
    bool sent = true;
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
        rc == CURLE_COULDNT_RESOLVE_PROXY) {
      kind = HttpError::Kind::connect;
      sent = false;
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      kind = HttpError::Kind::timeout;
      sent = request_bytes > 0;
    } else if (rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION) {
      sent = false;  // the request goes out only after the handshake
    }
    // The first server had the request when it answered the redirect.
    if (after_redirect) sent = true;
    std::string text = curl_easy_strerror(rc);
    if (errbuf[0] != '\0') text += std::string(": ") + errbuf;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    throw HttpError(kind, sent, text, status != 0);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  redirect.clear();
  char* to = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &to) == CURLE_OK && to != nullptr) redirect = to;
  return response;
}

namespace {

// scheme://host:port of an absolute URL, lower case; empty when unreadable.
std::string origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
      out = ascii_lower(std::string(scheme) + "://" + host + ":" + port);
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// Headers that say nothing about who is asking; every other header may
// carry a credential (Authorization, Cookie, x-api-key, ...) and stays with
// the host it was meant for.
bool harmless_header(std::string_view name) {
  for (std::string_view h : {"accept", "accept-language", "content-type", "user-agent"})
    if (iequals_ascii(name, h)) return true;
  return false;
}

}  // namespace

HttpResponse HttpClient::send(const HttpRequest& request,
                              std::optional<std::chrono::milliseconds> timeout) const {
  return send(request, timeout, HttpBodyReader{});
}

HttpResponse HttpClient::send(const HttpRequest& request,
                              std::optional<std::chrono::milliseconds> timeout,
                              const HttpBodyReader& reader) const {
  HttpRequest current = request;
  std::string redirect;
  for (long hop = 0;; ++hop) {
    HttpResponse response = perform_once(*shared_, current, timeout, hop > 0, redirect, &reader);
    if (!shared_->settings.follow_redirects || response.status < 300 || response.status > 399 ||
        redirect.empty())
      return response;
    if (hop == kMaxRedirects)
      throw HttpError(
          HttpError::Kind::other, true,
          "Number of redirects hit maximum amount (" + std::to_string(kMaxRedirects) + ")");
    const std::string scheme = ascii_lower(redirect.substr(0, redirect.find(':')));
    if (scheme != "http" && scheme != "https") return response;
    if (origin_of(redirect) != origin_of(current.url)) {
      std::erase_if(current.headers, [](const auto& h) { return !harmless_header(h.first); });
    }
    // As browsers do: 303 always, and 301/302 after a POST, continue as GET.
    const bool to_get =
        (response.status == 303 && current.method != "HEAD") ||
        ((response.status == 301 || response.status == 302) && current.method == "POST");
    if (to_get) {
      current.method = "GET";
      current.body.clear();
      std::erase_if(current.headers,
                    [](const auto& h) { return iequals_ascii(h.first, "content-type"); });
    }
    current.url = redirect;
  }
}

namespace {

HttpClientSettings shared_settings(std::chrono::seconds request_timeout) {
  HttpClientSettings s;
  s.user_agent = std::string(kHttpUserAgent);
  s.connect_timeout = std::chrono::seconds(20);
  s.request_timeout = request_timeout;
  s.idle_timeout = std::chrono::seconds(300);
  return s;
}

}  // namespace

HttpClientSettings tunnel_http_settings() { return shared_settings(std::chrono::seconds(120)); }
HttpClientSettings ticket_http_settings() { return shared_settings(std::chrono::seconds(45)); }

// Never destroyed: requests may still run on workers while the process exits.
HttpClient& tunnel_http_client() {
  static HttpClient* client = new HttpClient(tunnel_http_settings());
  return *client;
}

HttpClient& ticket_http_client() {
  static HttpClient* client = new HttpClient(ticket_http_settings());
  return *client;
}

}  // namespace quorsql::core
