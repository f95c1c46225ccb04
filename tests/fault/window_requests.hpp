// What a fault case sends as a window of the program, on its IPC channel.
#pragma once

#include <string>

#include <fmt/core.h>
#include <boost/json.hpp>

#include "ipc_client.hpp"
#include "records/connection.hpp"
#include "records/write.hpp"

namespace quorsql::fault {

// The answer frame of one call on `ws` (events are passed over).
inline boost::json::object call(ipc_client::Channel& ws, const std::string& frame) {
  ws.write(frame);
  for (;;) {
    auto v = boost::json::parse(ws.read()).as_object();
    if (v.contains("id")) return v;
  }
}

// Rows `first` on, `count` of them, as an import request's rows.
inline std::string rows_json(int first, int count) {
  std::string out;
  for (int id = first; id < first + count; ++id)
    out += fmt::format(R"({}["{}","row {} of a file long enough to stream its request"])",
                       id == first ? "" : ",", id, id);
  return out;
}

// The start of call `id`'s import of rows into `profile`'s table t, up to
// its first row.
inline std::string import_head(const records::Connection& profile, int id) {
  return fmt::format(
      R"({{"id":{},"cmd":"import_rows","args":{{"conn":{},"database":{},"table":"t",)"
      R"("columns":["id","v"],"onDuplicate":"insert","createTable":false,"newColumns":null,)"
      R"("rows":[)",
      id, records::to_json(profile), records::to_json(profile.database));
}

}  // namespace quorsql::fault
