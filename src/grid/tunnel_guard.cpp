#include "grid/tunnel_guard.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"

namespace quorsql::grid {
namespace {

constexpr const char* kCount = "@quorsql_guard_count";
constexpr size_t kNone = static_cast<size_t>(-1);

bool is_select(const std::string& sql) { return core::istarts_with_ascii(sql, "SELECT"); }

}  // namespace

std::string tunnel_guard_sql(const std::string& condition) {
  // A scalar subquery that yields two rows is an error on every MySQL and
  // MariaDB version, which plain SQL outside a stored program has no other
  // way to raise. The rows come from a derived table so that the server
  // cannot skip the subquery.
  return fmt::format(
      "SET @quorsql_guard = (SELECT 1 FROM (SELECT 1 AS a UNION ALL SELECT 2) AS two WHERE {})",
      condition);
}

GuardedRun run_guarded_batch(connections::MysqlSession& session,
                             const std::vector<GuardedStep>& steps) {
  std::vector<std::string> batch = {"START TRANSACTION"};
  std::vector<size_t> step_at;   // batch position of each step
  std::vector<size_t> guard_at;  // batch position of each step's guard, kNone for none
  for (const auto& s : steps) {
    step_at.push_back(batch.size());
    batch.push_back(s.sql);
    if (!s.expected) {
      guard_at.push_back(kNone);
      continue;
    }
    batch.push_back(
        fmt::format("SET {} = {}", kCount, is_select(s.sql) ? "FOUND_ROWS()" : "ROW_COUNT()"));
    guard_at.push_back(batch.size());
    batch.push_back(tunnel_guard_sql(fmt::format("{} <> {}", kCount, *s.expected)));
  }
  batch.push_back("COMMIT");

  const auto reply = session.batch(batch);
  GuardedRun out;
  for (size_t i = 0; i < reply.results.size(); ++i) {
    const auto& r = reply.results[i];
    size_t step = 0;
    while (step < steps.size() && guard_at[step] != i) ++step;
    if (const auto* failure = std::get_if<Error>(&r)) {
      if (step < steps.size()) {
        out.stopped_at = step;
        return out;
      }
      throw *failure;
    }
    for (size_t s = 0; s < steps.size(); ++s) {
      if (step_at[s] != i) continue;
      const auto& result = std::get<connections::MysqlResult>(r);
      out.counts.push_back(is_select(steps[s].sql) ? result.rows.rows.size() : result.affected);
    }
  }
  if (reply.results.size() < batch.size())
    throw Error("The tunnel stopped the batch before its end (time limit).");
  return out;
}

}  // namespace quorsql::grid
