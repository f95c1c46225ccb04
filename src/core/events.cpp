#include "core/events.hpp"

#include <mutex>

namespace quorsql::core {
namespace {
std::mutex g_mutex;
EventSink g_sink;
}  // namespace

void set_event_sink(EventSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

bool event_sink_installed() {
  std::lock_guard lock(g_mutex);
  return static_cast<bool>(g_sink);
}

void emit_event(std::string_view name, std::string_view payload_json) {
  // Held across the call so two emitters cannot overtake each other.
  std::lock_guard lock(g_mutex);
  if (g_sink) g_sink(name, payload_json);
}

}  // namespace quorsql::core
