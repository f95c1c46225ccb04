#include "core/http_client.hpp"
#include "core/text.hpp"

#include <curl/curl.h>

#include <array>
#include <cctype>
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

size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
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

HttpResponse HttpClient::send(const HttpRequest& request,
                              std::optional<std::chrono::milliseconds> timeout) const {
  CURL* h = shared_->take();
  if (h == nullptr)
    throw HttpError(HttpError::Kind::other, false, "cannot create an HTTP request handle");
  struct Return {
    Shared& s;
    CURL* h;
    ~Return() { s.give_back(h); }
  } give_back{*shared_, h};

  const HttpClientSettings& st = shared_->settings;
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
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, st.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  if (shared_->share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  if (st.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, st.user_agent->c_str());
  if (st.connect_timeout)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(st.connect_timeout->count()));
  if (auto limit = timeout ? timeout : st.request_timeout)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit->count()));
  if (st.idle_timeout)
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(st.idle_timeout->count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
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
    std::string text = curl_easy_strerror(rc);
    if (errbuf[0] != '\0') text += std::string(": ") + errbuf;
    throw HttpError(kind, sent, text);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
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
