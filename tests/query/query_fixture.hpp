// Profiles of the real test servers and a capture of "query_progress"
// events, shared by the query tests.
#pragma once

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "core/events.hpp"
#include "records/connection.hpp"
#include "support/server_profiles.hpp"
#include "support/testenv.hpp"

namespace quorsql::query::test {

inline records::Connection mysql_profile(bool restricted = false) {
  records::Connection c = quorsql::test::server_profile(
      records::DbType::mariadb, restricted ? "query-test-mysql-limited" : "query-test-mysql");
  if (restricted) {
    c.username = testenv::mysql_server().restricted_user;
    c.password = testenv::mysql_server().restricted_password;
  }
  return c;
}

inline records::Connection pg_profile() {
  return quorsql::test::server_profile(records::DbType::postgres, "query-test-pg");
}

inline records::Connection sqlite_profile(const std::string& file) {
  records::Connection c;
  c.id = "query-test-sqlite";
  c.db_type = records::DbType::sqlite;
  c.host = file;
  return c;
}

// Gives this test a temp folder of its own while it lives, so the cache
// files of other test processes running at the same time do not count.
class OwnTempFolder {
 public:
  OwnTempFolder() {
    if (const char* t = std::getenv("TMPDIR")) old_ = t;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~OwnTempFolder() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  testenv::TempDir dir_;
  std::optional<std::string> old_;
};

struct ProgressEvent {
  std::string query_id;
  uint64_t rows = 0;
};

// Installs an event sink for its lifetime and keeps the progress events.
class ProgressCapture {
 public:
  ProgressCapture() {
    core::set_event_sink([this](std::string_view name, std::string_view payload) {
      std::lock_guard lock(mu_);
      names_.emplace_back(name);
      if (name != "query_progress") return;
      auto v = boost::json::parse(payload).as_object();
      keys_.emplace_back(payload);
      events_.push_back({std::string(v.at("query_id").as_string()),
                         static_cast<uint64_t>(v.at("rows").to_number<uint64_t>())});
    });
  }
  ~ProgressCapture() { core::set_event_sink(nullptr); }
  std::vector<ProgressEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> payloads() {
    std::lock_guard lock(mu_);
    return keys_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
  std::vector<std::string> keys_;
  std::vector<ProgressEvent> events_;
};

}  // namespace quorsql::query::test
