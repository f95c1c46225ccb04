// A MariaDB profile that reaches the test server through the generated
// HTTP-tunnel endpoint of scripts/testenv. Header-only, so only the test
// binaries that include it need the records library.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "records/connection.hpp"
#include "support/server_profiles.hpp"
#include "support/testenv.hpp"

namespace quorsql::testenv {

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
// its URL. For hosts whose limits the test servers do not have.
inline std::string patched_tunnel_url(const std::string& name, const std::string& mark,
                                      const std::string& code) {
  const PhpServer& php = php_server();
  const std::filesystem::path dir = php.dir;
  std::ifstream in(dir / "tunnel.php", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = text.find(mark);
  if (at == std::string::npos) throw std::runtime_error("tunnel.php has no " + mark);
  text.insert(at, code + "\n");
  const std::filesystem::path part = dir / (name + "." + std::to_string(::getpid()));
  std::ofstream(part, std::ios::binary) << text;
  std::filesystem::rename(part, dir / name);
  return php.url + "/" + name;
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
