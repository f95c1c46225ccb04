// A transfer while the program ends: its entry in the record of running
// work, and its stop. The copy stops at its next chunk (a table copied in a
// transaction rolls back), no further table is begun, and what arrived is
// kept for the next start.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/program_stop.hpp"
#include "core/running_work.hpp"
#include "records/connection.hpp"
#include "transfer/transfer_records.hpp"

namespace quorsql::transfer {

class TransferAtProgramEnd {
 public:
  TransferAtProgramEnd(const records::Connection& destination, const std::string& destination_db);

  // Whether the program asked its work to stop.
  static bool stopping() { return core::program_stopping(); }

  // Keeps what became of each of `tables` (`reports` holds those begun) for
  // the next start; answers the error the window gets in its place.
  // `keys_left`: the foreign keys between the tables were not added.
  Error kept(const std::vector<std::string>& tables,
             const std::vector<TransferTableReport>& reports, bool keys_left) const;

 private:
  std::string target_;
  // The entry goes before the stop's end lets the program end what is left.
  core::StopHandle stop_;
  core::RunningWork journal_;
};

}  // namespace quorsql::transfer
