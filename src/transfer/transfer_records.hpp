// The transfer's own records and their JSON forms: the per-item report
// that the table copy and the view and routine copy answer (one element of
// their JSON array), its zero-date entries, and the payload of the
// "transfer-progress" event. Compact JSON, keys in the order declared,
// nothing left out (an absent text is null), through the records codec.
// The plan's records (TransferPlan, TransferTablePlan, SkippedIndex,
// CollationIssue) are records:: types in records/long_results.
// Plain values and pure writers; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace quorsql::transfer {

struct ZeroDateReport {
  std::string column;
  uint64_t to_null = 0;
  uint64_t to_floor = 0;
  std::string floor;
  uint64_t clamped = 0;

  bool operator==(const ZeroDateReport&) const = default;
};

struct TransferTableReport {
  std::string table;
  uint64_t rows_transferred = 0;
  std::optional<std::string> error;
  std::vector<std::string> warnings;
  uint32_t indexes_found = 0;
  uint32_t indexes_created = 0;
  bool index_read_failed = false;
  uint32_t foreign_keys_found = 0;
  uint32_t foreign_keys_created = 0;
  std::vector<ZeroDateReport> zero_dates;
  // Column types, defaults and counters that arrived in another form.
  std::vector<std::string> changes;

  bool operator==(const TransferTableReport&) const = default;
};

struct TransferProgress {
  std::string table;
  uint64_t rows_done = 0;
  uint64_t rows_total = 0;
  std::string status;  // "schema", "error", ...
  std::string code;    // "creatingTable", ...
  std::string message;
  std::optional<std::string> detail;

  bool operator==(const TransferProgress&) const = default;
};

// Where the copies send their progress; called on the copying thread.
using ProgressSink = std::function<void(const TransferProgress&)>;

// The codec lives beside the types, where the records writer finds it by
// its argument.
using records::Tag;
using records::TextSource;
using records::ValueSource;

QUORSQL_RECORD_CODEC(ZeroDateReport);
QUORSQL_RECORD_CODEC(TransferTableReport);
QUORSQL_RECORD_CODEC(TransferProgress);

std::string to_json(const ZeroDateReport& r);
std::string to_json(const TransferTableReport& r);
std::string to_json(const TransferProgress& p);
// The answer of the copy commands: one report per item, in order.
std::string to_json(const std::vector<TransferTableReport>& reports);

// Sends "transfer-progress" to every window; a failure to send is ignored.
void emit_transfer_progress(const TransferProgress& p);

}  // namespace quorsql::transfer
