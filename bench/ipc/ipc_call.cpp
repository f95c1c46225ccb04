// Sends commands to the running program over its IPC WebSocket, as the page
// sends them, and times each from its first byte sent to its answer read.
//
//   ipc_call ADDRESS mariadb|postgres|tunnel CMD ARGS [CMD ARGS]...
//
// ADDRESS is what the program printed (with its token). Each ARGS is a JSON
// object of the command's arguments; "conn" is added, the benchmark server's
// profile of the engine ("tunnel": the MariaDB server through testenv's HTTP
// tunnel endpoint, QUORSQL_TEST_TUNNEL_URL and _KEY). An ARGS string may name a member of the
// previous answer as "$name" (for example {"queryId":"$queryId"}), and "@mariadb" or
// "@postgres" stands for that server's profile (a transfer's two ends).
// Prints per command "ipc <cmd> seconds=<s> answer_bytes=<n> events=<n>
// event_frames=<n>" (the events that came before its answer, and the frames
// they came in), the answer's
// scalar members ("rowsTotal=1000000") and the length of its arrays
// ("rows#=500"); fails on an "err" answer. Each answer is parsed whole, as a
// window's JSON.parse takes it, and nothing more is done with it.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "common/bench_profile.hpp"
#include "ipc_client.hpp"
#include "records/connection.hpp"

namespace {

namespace json = boost::json;

json::value profile_json(bool pg) {
  return json::parse(quorsql::records::connection_to_json(
      quorsql::bench::server_profile(pg, pg ? "bench-ipc-postgres" : "bench-ipc-mariadb")));
}

// The MariaDB server's profile with the HTTP tunnel on, as a user who can
// reach the server only through the endpoint saves it.
json::value tunnel_json() {
  using quorsql::bench::env;
  quorsql::records::Connection conn = quorsql::bench::server_profile(false, "bench-ipc-tunnel");
  conn.ssl.reset();
  quorsql::records::HttpTunnelConfig t;
  t.enabled = true;
  t.url = env("QUORSQL_TEST_TUNNEL_URL");
  t.key = env("QUORSQL_TEST_TUNNEL_KEY");
  conn.http_tunnel = t;
  return json::parse(quorsql::records::connection_to_json(conn));
}

// "$name" strings of `args` replaced by the previous answer's member,
// "@mariadb" and "@postgres" by the server's profile.
void fill_from(json::object& args, const json::object& previous) {
  for (auto& [k, v] : args) {
    if (!v.is_string()) continue;
    const json::string& s = v.as_string();
    if (s == "@mariadb" || s == "@postgres")
      v = profile_json(s == "@postgres");
    else if (s.starts_with("$"))
      if (const json::value* from = previous.if_contains(s.subview(1))) v = *from;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 3) % 2 != 0) {
    std::fprintf(stderr,
                 "usage: ipc_call ADDRESS mariadb|postgres|tunnel CMD ARGS [CMD ARGS]...\n");
    return 2;
  }
  const std::string address = argv[1];
  const std::string engine = argv[2];
  if (engine != "mariadb" && engine != "postgres" && engine != "tunnel") {
    std::fprintf(stderr, "[bench] ipc_call: no engine %s\n", argv[2]);
    return 2;
  }
  const json::value conn = engine == "tunnel" ? tunnel_json() : profile_json(engine == "postgres");
  try {
    quorsql::ipc_client::Channel ws(address);
    // An answer's parse takes its strings from one block, as a browser's
    // JSON.parse takes them from its heap, instead of a malloc each; the
    // previous answer is read where it was parsed, never copied.
    // A fresh resource for each answer: release() keeps the doubled size
    // its next block would take, so a few dozen answers on that block is
    // past what can be allocated.
    std::optional<json::monotonic_resource> parsed;
    std::optional<json::value> doc;
    const json::object none;
    const json::object* previous = &none;
    for (int i = 3, id = 1; i + 1 < argc; i += 2, ++id) {
      json::object args = json::parse(argv[i + 1]).as_object();
      fill_from(args, *previous);
      if (!args.contains("conn")) args["conn"] = conn;
      const std::string req =
          json::serialize(json::object{{"id", id}, {"cmd", argv[i]}, {"args", args}});
      const auto start = std::chrono::steady_clock::now();
      ws.write(req);
      std::string answer;
      // Events may come before the answer, alone or several in one frame;
      // the answer carries our id.
      std::size_t events = 0, event_frames = 0;
      for (;;) {
        answer = ws.read();
        doc.reset();
        parsed.reset();
        parsed.emplace();
        doc.emplace(json::parse(answer, &*parsed));
        const json::object& f = doc->as_object();
        const json::value* got = f.if_contains("id");
        if (got != nullptr && got->to_number<int>() == id) break;
        if (const json::value* many = f.if_contains("events")) {
          events += many->as_array().size();
          ++event_frames;
        } else if (f.contains("event")) {
          ++events;
          ++event_frames;
        }
      }
      const double s =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const json::object& o = doc->as_object();
      if (const json::value* err = o.if_contains("err")) {
        std::fprintf(stderr, "[bench] %s answered: %s\n", argv[i], json::serialize(*err).c_str());
        return 1;
      }
      std::printf("ipc %s seconds=%.3f answer_bytes=%zu events=%zu event_frames=%zu", argv[i], s,
                  answer.size(), events, event_frames);
      previous = &none;
      if (const json::value* ok = o.if_contains("ok"); ok != nullptr && ok->is_object()) {
        previous = &ok->as_object();
        for (const auto& [k, v] : *previous)
          if (v.is_number() || v.is_bool() || v.is_string())
            std::printf(" %s=%s", std::string(k).c_str(), json::serialize(v).c_str());
          else if (v.is_array())
            std::printf(" %s#=%zu", std::string(k).c_str(), v.as_array().size());
      }
      std::printf("\n");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[bench] %s\n", e.what());
    return 1;
  }
  return 0;
}
