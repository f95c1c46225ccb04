// The scheduler tests' world: app data in a fresh folder (with an in-memory
// credential store, so profiles can be saved), backups with a relative path
// placed in a folder of the test, and every event collected.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "connections/secrets_fixture.hpp"
#include "core/events.hpp"
#include "scheduler/task_runner.hpp"

namespace quorsql::scheduler::testing {

class SchedulerFixture : public connections::testing::SecretsFixture {
 protected:
  void SetUp() override {
    SecretsFixture::SetUp();
    downloads_ = tmp_.path() / "Downloads";
    set_relative_output_folder([dir = downloads_.string()] { return dir; });
    core::set_event_sink([this](std::string_view name, std::string_view payload) {
      std::lock_guard l(mu_);
      events_.push_back(std::string(name) + " " + std::string(payload));
    });
  }
  void TearDown() override {
    core::set_event_sink(nullptr);
    set_relative_output_folder(nullptr);
    SecretsFixture::TearDown();
  }

  size_t events_named(const std::string& name) {
    std::lock_guard l(mu_);
    size_t n = 0;
    for (const auto& e : events_) n += e == name + " null" ? 1 : 0;
    return n;
  }
  std::filesystem::path store_file() const { return app_dir() / "scheduled_tasks.json"; }

  static records::ScheduledTask task(std::string id, std::string action = "query",
                                     std::string conn_id = "nowhere") {
    records::ScheduledTask t;
    t.id = std::move(id);
    t.name = "name of " + t.id;
    t.conn_id = std::move(conn_id);
    t.database = "db";
    t.action = std::move(action);
    t.interval_minutes = 5;
    t.enabled = true;
    return t;
  }

  std::filesystem::path downloads_;
  std::mutex mu_;
  std::vector<std::string> events_;
};

}  // namespace quorsql::scheduler::testing
