// Back-end events ("query_progress", "dump-progress", ...) sent to every
// window. Any module emits through emit_event; the shell installs the sink
// once at start-up. Safe to call from any thread; events reach the sink in
// the order of the emit_event calls. The sink sees the payload only for the
// length of its call (a sink that keeps it copies it), so an emitter may
// write every event of a run into one buffer of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorsql::core {

using EventSink = std::function<void(std::string_view name, std::string_view payload_json)>;

// Installs the sink (replacing any earlier one). Without a sink, events are dropped.
void set_event_sink(EventSink sink);

// Sends one event; `payload_json` is the JSON text of the payload.
void emit_event(std::string_view name, std::string_view payload_json);

// True once a sink is installed: an emitter whose payload costs work to
// build may leave it unbuilt while nothing would receive it.
bool event_sink_installed();

}  // namespace quorsql::core
