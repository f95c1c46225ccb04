// The transfer tests' progress sink: keeps every event and lists one
// object's "status/code" pairs in order; and the options of a whole copy.
#pragma once

#include <string>
#include <vector>

#include "records/options.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer::testing {

// Tables recreated with rows, indexes, defaults, keys, counters and
// triggers, `batch_size` rows to a chunk.
inline records::TransferOptions full_copy(uint32_t batch_size) {
  records::TransferOptions o;
  o.create_table = true;
  o.drop_if_exists = true;
  o.create_records = true;
  o.include_indexes = true;
  o.include_defaults = true;
  o.include_foreign_keys = true;
  o.include_auto_increment = true;
  o.include_triggers = true;
  o.batch_size = batch_size;
  return o;
}

struct Events {
  std::vector<TransferProgress> all;
  ProgressSink sink() {
    return [this](const TransferProgress& p) { all.push_back(p); };
  }
  std::vector<std::string> codes(const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& p : all)
      if (p.table == key) out.push_back(p.status + "/" + p.code);
    return out;
  }
};

}  // namespace quorsql::transfer::testing
