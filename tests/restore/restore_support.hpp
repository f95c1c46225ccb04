// What the restore tests share: the statement events a run sends, caught
// while an Events lives (as sent, or read into their fields), a request for
// a profile's database, a restore that must run whole, and one value read
// back from a scratch database.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "connections/pool_registry.hpp"
#include "core/events.hpp"
#include "records/long_results.hpp"
#include "records/read.hpp"
#include "restore/run.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::restore::fixtures {

struct Events {
  std::mutex mu;
  std::vector<std::string> seen;
  Events() {
    core::set_event_sink([this](std::string_view name, std::string_view payload) {
      if (name != "restore-stmt-result") return;
      std::lock_guard l(mu);
      seen.emplace_back(payload);
    });
  }
  ~Events() { core::set_event_sink(nullptr); }
  std::vector<std::string> take() {
    std::lock_guard l(mu);
    return seen;
  }
  std::vector<records::RestoreStatementResult> parsed() {
    std::vector<records::RestoreStatementResult> out;
    for (const std::string& e : take())
      out.push_back(records::read_text<records::RestoreStatementResult>(e));
    return out;
  }
};

inline RestoreRequest request(const records::Connection& conn, const std::string& database) {
  RestoreRequest r;
  r.conn = conn;
  r.database = database;
  return r;
}

// Restores the file into `database` and expects every statement to succeed.
inline void restore_all(const records::Connection& conn, const std::string& database,
                        const std::string& path) {
  RestoreRequest r = request(conn, database);
  r.file_path = path;
  const records::RestoreResult res = run_restore(r);
  EXPECT_EQ(res.success, res.total) << path;
}

inline std::string mysql_value(const test::MysqlScratch& db, const std::string& sql) {
  auto lease = connections::get_mysql_pool(db.profile(), db.name())->acquire();
  return lease->query_value(sql).value_or("NULL");
}

inline std::string pg_value(const test::PgScratch& db, const std::string& sql) {
  auto lease = connections::get_pg_pool(db.profile(), db.name())->acquire();
  return lease->query_value(sql).value_or("NULL");
}

}  // namespace quorsql::restore::fixtures
