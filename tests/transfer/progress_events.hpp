// The transfer tests' progress sink: keeps every event and lists one
// object's "status/code" pairs in order.
#pragma once

#include <string>
#include <vector>

#include "transfer/table_copy.hpp"

namespace quorsql::transfer::testing {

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
