/*
 * Stateless helpers shared by the steps of a table copy.
 */
#include "transfer/copy_run.hpp"

#include "core/text.hpp"
#include "transfer/exec_sql.hpp"

namespace quorsql::transfer {

bool any_name_ci(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (core::iequals_ascii(n, name)) return true;
  return false;
}

std::optional<std::string> first_text(const catalog::TextRows& rows, size_t column) {
  // `column` counts from zero: a row of two cells answers for 0 and 1, and gives none for 2.
  if (rows.rows.empty() || rows.rows[0].size() <= column) return std::nullopt;
  return rows.rows[0][column];
}

void run_silent(const records::Connection& dst, const std::string& db,
                const std::vector<std::string>& statements) {
  // The try sits inside the loop, so one failed statement does not keep the later ones from
  // running.
  for (const auto& s : statements) try {
      transfer_exec_sql(dst, db, s);
    } catch (const std::exception&) {
      // Dropping what may not exist.
    }
}

TransferTableReport* report_for(std::vector<TransferTableReport>& reports, std::string_view table) {
  // The pointer aims into the vector and is good only until `reports` grows.
  for (auto& rep : reports)
    if (core::iequals_ascii(rep.table, table)) return &rep;
  return nullptr;
}

}  // namespace quorsql::transfer
