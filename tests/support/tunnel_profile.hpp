// A MariaDB profile that reaches the test server through the generated
// HTTP-tunnel endpoint of scripts/testenv. Header-only, so only the test
// binaries that include it need the records library.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/connection.hpp"
#include "support/server_profiles.hpp"
#include "support/testenv.hpp"

namespace quorsql::testenv {

namespace detail {
// The size of each patched script's note of runs when this process wrote
// the script, by URL.
inline std::map<std::string, std::uintmax_t>& patch_notes() {
  static std::map<std::string, std::uintmax_t> notes;
  return notes;
}
inline std::mutex& patch_notes_mutex() {
  static std::mutex m;
  return m;
}

// The PHP that notes a run of `code` beside its script, put in before it:
// only where every variable of the script that `code` reads is defined, so
// a patch moved to where they are not is a patch that did not run.
inline std::string patch_note(const std::string& code) {
  std::vector<std::string> seen, reads;
  const std::regex name(R"(\$(quor_[A-Za-z0-9_]+))");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), name); it != std::sregex_iterator();
       ++it) {
    const std::string var = (*it)[1].str();
    if (std::find(seen.begin(), seen.end(), var) != seen.end()) continue;
    seen.push_back(var);
    // A variable of the patch's own: first met as it is given a value that
    // does not read it.
    const size_t after = it->position() + it->length();
    const size_t end = code.find(';', after);
    const std::string rest = code.substr(after, end == std::string::npos ? end : end - after);
    const bool own = std::regex_search(rest, std::regex(R"(^\s*=[^=])")) &&
                     !std::regex_search(rest, std::regex("\\$" + var + "\\b"));
    if (!own) reads.push_back(var);
  }
  std::string defined = "true";
  for (const std::string& var : reads)
    defined += " && array_key_exists('" + var + "', get_defined_vars())";
  return "if (" + defined + ") { @file_put_contents(__FILE__ . '.ran', 'x', FILE_APPEND); }\n";
}
}  // namespace detail

inline records::Connection tunnel_profile(const std::string& url = tunnel_endpoint().url) {
  records::Connection c = test::server_profile(records::DbType::mariadb, "tunnel-profile");
  c.name = "tunnel";
  records::HttpTunnelConfig t;
  t.enabled = true;
  t.url = url;
  t.key = tunnel_endpoint().key;
  c.http_tunnel = t;
  return c;
}

// The served endpoint with `code` put in before the first `mark`, written
// beside it as `name` (atomically, as test binaries run at once); answers
// its URL. For hosts whose limits the test servers do not have. A mark the
// script lacks is an error; where the code runs, it first notes so beside
// the script (see tunnel_patch_ran).
inline std::string patched_tunnel_url(const std::string& name, const std::string& mark,
                                      const std::string& code) {
  const PhpServer& php = php_server();
  const std::filesystem::path dir = php.dir;
  std::ifstream in(dir / "tunnel.php", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = text.find(mark);
  if (at == std::string::npos) throw std::runtime_error("tunnel.php has no " + mark);
  text.insert(at, detail::patch_note(code) + code + "\n");
  std::error_code ec;
  const std::uintmax_t ran = std::filesystem::file_size(dir / (name + ".ran"), ec);
  {
    std::lock_guard<std::mutex> lock(detail::patch_notes_mutex());
    detail::patch_notes()[php.url + "/" + name] = ec ? 0 : ran;
  }
  const std::filesystem::path part = dir / (name + "." + std::to_string(::getpid()));
  std::ofstream(part, std::ios::binary) << text;
  std::filesystem::rename(part, dir / name);
  return php.url + "/" + name;
}

// Whether the code patched_tunnel_url put into the script at `url` ran
// since this process wrote it: a patch at a place no request passes would
// leave a test that proves nothing.
inline bool tunnel_patch_ran(const std::string& url) {
  std::uintmax_t before;
  {
    std::lock_guard<std::mutex> lock(detail::patch_notes_mutex());
    const auto it = detail::patch_notes().find(url);
    if (it == detail::patch_notes().end()) return false;
    before = it->second;
  }
  std::error_code ec;
  const std::uintmax_t now = std::filesystem::file_size(
      std::filesystem::path(php_server().dir) / (url.substr(url.rfind('/') + 1) + ".ran"), ec);
  return !ec && now > before;
}

// A host that cuts off every answer longer than `rows` rows, as its memory
// or time limit cuts a larger one.
inline std::string capped_tunnel_url(int rows) {
  return patched_tunnel_url("tunnel_cap" + std::to_string(rows) + ".php",
                            "$quor_start = microtime(true);",
                            "$quor_max_rows = min($quor_max_rows, " + std::to_string(rows) + ");");
}

// A host whose PHP drops a request body above its post_max_size before the
// script runs, as hosts do (the test server's PHP passes it on).
inline std::string post_max_tunnel_url() {
  return patched_tunnel_url(
      "tunnel_post_max.php", "if ($quor_body === false || $quor_body === '') {",
      "if (strlen((string)$quor_body) > 8 * 1024 * 1024) { $quor_body = ''; }");
}

}  // namespace quorsql::testenv
