// The counters of one copied table: the statements that put back an
// AUTO_INCREMENT, an identity or a sequence default on the destination and
// set where it goes on, from what the source's counters say. A counter the
// source cannot tell arrives in a form that says so, with a warning in the
// table's report. Reads on the table's source session; one thread.
#pragma once

#include <string>
#include <vector>

#include "records/results.hpp"
#include "transfer/copy_run.hpp"
#include "transfer/transfer_records.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::transfer {

// One statement that sets a counter.
struct CounterStep {
  std::string column;
  std::string sql;
  std::string made_sequence;  // the source sequence it copies, if any
};

// The counter statements of the destination's engine for the columns as
// they arrive (`prepared`), in order; warnings go into `report`, and with
// `notes` (a plan's) a counter that goes on from the largest key, as the
// source's could not be read, is one too ("counterFromLargestKey: c:
// why"). `source`: the table's session on the source, none for SQL Server.
std::vector<CounterStep> counter_steps(const Run& run, connections::Session* source,
                                       TransferTableReport& report,
                                       const std::vector<records::ColumnInfo>& prepared,
                                       std::vector<std::string>* notes = nullptr);

}  // namespace quorsql::transfer
