#include "restore/report.hpp"

namespace quorsql::restore {

void emit_payload(std::string_view payload) {
  try {
    core::emit_event("restore-stmt-result", payload);
  } catch (...) {
    // A window that cannot take the event does not stop the restore.
  }
}
}  // namespace quorsql::restore
