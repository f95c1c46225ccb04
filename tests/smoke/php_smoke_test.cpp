// PHP's web server through libcurl: a script written into the served folder
// connects to MariaDB with mysqli and answers a query result.
#include <curl/curl.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/testenv.hpp"

namespace {

using quorsql::testenv::php_server;

// PHP single-quoted string: only backslash and quote are special.
std::string php_literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Response {
  long status = 0;
  std::string body;
  std::string error;
};

Response get(const std::string& url) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  Response r;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) r.error = curl_easy_strerror(rc);
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &r.status);
  return r;
}

// Removes the script again, whatever the test's outcome.
struct ScriptFile {
  std::filesystem::path path;
  ~ScriptFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

TEST(SmokePhp, ScriptQueriesMariadbThroughMysqli) {
  QUORSQL_REQUIRE_SERVER(php);
  QUORSQL_REQUIRE_SERVER(mysql);
  const auto& php = php_server();
  const auto& m = quorsql::testenv::mysql_server();
  // A name of its own per process, so parallel runs do not serve each other's file.
  const std::string name = "smoke-" + std::to_string(::getpid()) + ".php";
  ScriptFile script{std::filesystem::path(php.dir) / name};
  {
    std::ofstream out(script.path);
    out << "<?php\n"
        << "mysqli_report(MYSQLI_REPORT_ERROR | MYSQLI_REPORT_STRICT);\n"
        << "$db = new mysqli(" << php_literal(m.host) << ", " << php_literal(m.user) << ", "
        << php_literal(m.password) << ", " << php_literal(m.database) << ", " << m.port << ");\n"
        << "$row = $db->query('SELECT 6 * 7 AS answer, DATABASE() AS db')->fetch_assoc();\n"
        << "echo $row['answer'], ' ', $row['db'];\n";
    ASSERT_TRUE(out.good());
  }
  const Response r = get(php.url + "/" + name);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "42 " + m.database);

  const Response missing = get(php.url + "/no-such-script.php");
  EXPECT_EQ(missing.status, 404);
}

}  // namespace
