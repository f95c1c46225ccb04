/*
 * Describes the transfer's report and progress records to the generic record code and turns them
 * into JSON, then sends progress as an event. Each RecordDesc specialization lists the members of
 * one struct, and the reading, writing and to_json functions below rely on those lists. The
 * specializations have to come before the first use of the record code for their types, as C++
 * requires of explicit specializations.
 */
#include "transfer/transfer_records.hpp"

#include "core/events.hpp"
#include "records/codec.hpp"
#include "records/write.hpp"

namespace quorsql::records {

template <>
struct RecordDesc<transfer::ZeroDateReport> {
  using Self = transfer::ZeroDateReport;
  static constexpr std::string_view name = "ZeroDateReport";
  // A member added to the struct has to be added to this tuple too, or the record code will not
  // know of it.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(column), QUORSQL_FIELD(to_null), QUORSQL_FIELD(to_floor),
                      QUORSQL_FIELD(floor), QUORSQL_FIELD(clamped));
};

template <>
struct RecordDesc<transfer::TransferTableReport> {
  using Self = transfer::TransferTableReport;
  static constexpr std::string_view name = "TransferTableReport";
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(table), QUORSQL_FIELD(rows_transferred),
      QUORSQL_FIELD(error, Presence::optional), QUORSQL_FIELD(warnings),
      QUORSQL_FIELD(indexes_found), QUORSQL_FIELD(indexes_created),
      QUORSQL_FIELD(index_read_failed), QUORSQL_FIELD(foreign_keys_found),
      QUORSQL_FIELD(foreign_keys_created), QUORSQL_FIELD(zero_dates), QUORSQL_FIELD(changes));
};

template <>
struct RecordDesc<transfer::TransferProgress> {
  using Self = transfer::TransferProgress;
  static constexpr std::string_view name = "TransferProgress";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(table), QUORSQL_FIELD(rows_done), QUORSQL_FIELD(rows_total),
                      QUORSQL_FIELD(status), QUORSQL_FIELD(code), QUORSQL_FIELD(message),
                      QUORSQL_FIELD(detail, Presence::optional));
};

}  // namespace quorsql::records

namespace quorsql::transfer {

using records::read_record;
using records::write_record;

QUORSQL_DEFINE_RECORD(ZeroDateReport)
QUORSQL_DEFINE_RECORD(TransferTableReport)
QUORSQL_DEFINE_RECORD(TransferProgress)

std::string to_json(const ZeroDateReport& r) { return records::to_json(r); }
// The records:: qualifier matters: an unqualified call would choose this overload again and
// recurse without end.
std::string to_json(const TransferTableReport& r) { return records::to_json(r); }
std::string to_json(const TransferProgress& p) { return records::to_json(p); }

std::string to_json(const std::vector<TransferTableReport>& reports) {
  return records::to_json(reports);
}

void emit_transfer_progress(const TransferProgress& p) {
  // Building the JSON is inside the try as well, so a std::exception from either step is dropped
  // and that progress message is lost, while the caller carries on.
  try {
    core::emit_event("transfer-progress", to_json(p));
  } catch (const std::exception&) {
    // A window that cannot be reached does not stop the copy.
  }
}

}  // namespace quorsql::transfer
