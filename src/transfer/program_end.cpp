/*
 * Turns a transfer cut short by the program's end into one error text that is kept for the next
 * start. The constructor builds the target's name once; journal_ and the message share it, so
 * target_ has to be initialised before journal_. kept() then sorts the tables into failed, copied
 * and not begun.
 */
#include "transfer/program_end.hpp"

#include <fmt/core.h>

#include "core/text.hpp"

namespace quorsql::transfer {

TransferAtProgramEnd::TransferAtProgramEnd(const records::Connection& destination,
                                           const std::string& destination_db)
    : target_(fmt::format("database {} of {}", destination_db, destination.name)),
      // The copy reads the program's stop between chunks and tables: there
      // is nothing to wake.
      stop_([] {}),
      journal_("A transfer of tables", target_) {}

Error TransferAtProgramEnd::kept(const std::vector<std::string>& tables,
                                 const std::vector<TransferTableReport>& reports,
                                 bool keys_left) const {
  std::string text = fmt::format("The transfer into {} was stopped with the program.", target_);
  for (const auto& rep : reports) {
    if (rep.error) {
      std::string why = *rep.error;
      if (!why.ends_with('.')) why += '.';
      text += fmt::format(" Table {}: {}", rep.table, why);
    } else {
      text += fmt::format(" Table {}: copied, {} rows.", rep.table, rep.rows_transferred);
    }
  }
  std::vector<std::string> left;
  // Reports are matched to tables by position: with five tables and two reports, tables[2] to
  // tables[4] are named as not begun.
  for (std::size_t i = reports.size(); i < tables.size(); ++i) left.push_back(tables[i]);
  if (!left.empty()) text += fmt::format(" Not begun: {}.", core::join(left, ", "));
  if (keys_left) text += " The foreign keys between the tables were not added.";
  return core::kept_for_next_start(std::move(text));
}

}  // namespace quorsql::transfer
