#include "transfer/transfer_records.hpp"

#include "core/events.hpp"
#include "core/json_writer.hpp"

namespace quorsql::transfer {
namespace {

void optional_text(core::JsonWriter& w, const std::optional<std::string>& v) {
  if (v)
    w.value(*v);
  else
    w.null();
}

template <typename T>
std::string compact(const T& v) {
  core::JsonWriter w;
  write_json(w, v);
  return w.take();
}

}  // namespace

void write_json(core::JsonWriter& w, const ZeroDateReport& r) {
  w.begin_object();
  w.key("column");
  w.value(r.column);
  w.key("to_null");
  w.value(r.to_null);
  w.key("to_floor");
  w.value(r.to_floor);
  w.key("floor");
  w.value(r.floor);
  w.key("clamped");
  w.value(r.clamped);
  w.end_object();
}

void write_json(core::JsonWriter& w, const TransferTableReport& r) {
  w.begin_object();
  w.key("table");
  w.value(r.table);
  w.key("rows_transferred");
  w.value(r.rows_transferred);
  w.key("error");
  optional_text(w, r.error);
  w.key("warnings");
  w.begin_array();
  for (const auto& s : r.warnings) w.value(s);
  w.end_array();
  w.key("indexes_found");
  w.value(r.indexes_found);
  w.key("indexes_created");
  w.value(r.indexes_created);
  w.key("index_read_failed");
  w.value(r.index_read_failed);
  w.key("foreign_keys_found");
  w.value(r.foreign_keys_found);
  w.key("foreign_keys_created");
  w.value(r.foreign_keys_created);
  w.key("zero_dates");
  w.begin_array();
  for (const auto& z : r.zero_dates) write_json(w, z);
  w.end_array();
  w.end_object();
}

void write_json(core::JsonWriter& w, const TransferProgress& p) {
  w.begin_object();
  w.key("table");
  w.value(p.table);
  w.key("rows_done");
  w.value(p.rows_done);
  w.key("rows_total");
  w.value(p.rows_total);
  w.key("status");
  w.value(p.status);
  w.key("code");
  w.value(p.code);
  w.key("message");
  w.value(p.message);
  w.key("detail");
  optional_text(w, p.detail);
  w.end_object();
}

std::string to_json(const ZeroDateReport& r) { return compact(r); }
std::string to_json(const TransferTableReport& r) { return compact(r); }
std::string to_json(const TransferProgress& p) { return compact(p); }

std::string to_json(const std::vector<TransferTableReport>& reports) {
  core::JsonWriter w;
  w.begin_array();
  for (const auto& r : reports) write_json(w, r);
  w.end_array();
  return w.take();
}

void emit_transfer_progress(const TransferProgress& p) {
  try {
    core::emit_event("transfer-progress", to_json(p));
  } catch (const std::exception&) {
    // A window that cannot be reached does not stop the copy.
  }
}

}  // namespace quorsql::transfer
