#include "tunnels/commands.hpp"

#include "command/args.hpp"
#include "command/command_table.hpp"
#include "core/codec.hpp"
#include "core/dialogs.hpp"
#include "core/files.hpp"
#include "core/utf8.hpp"
#include "records/analysis_results.hpp"
#include "records/codec.hpp"
#include "records/connection.hpp"
#include "records/module_record.hpp"
#include "records/write.hpp"
#include "tunnels/http/endpoint_script.hpp"
#include "tunnels/http/envelope.hpp"
#include "tunnels/http/transport.hpp"
#include "tunnels/ssh/ssh_tunnel.hpp"

namespace quorsql::tunnels {

namespace {

// The answer of open_ssh_tunnel.
struct LocalPort {
  uint16_t local_port = 0;
};

}  // namespace
}  // namespace quorsql::tunnels

namespace quorsql::records {

template <>
struct RecordDesc<tunnels::LocalPort> {
  using Self = tunnels::LocalPort;
  static constexpr std::string_view name = "LocalPort";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(local_port));
};

}  // namespace quorsql::records

namespace quorsql::tunnels {
namespace {

QUORSQL_DEFINE_MODULE_RECORD(LocalPort)

}  // namespace

std::string tunnel_ping(const records::Connection& conn) {
  if (!conn.http_tunnel) throw Error("No tunnel config");
  return records::to_json(http::tunnel_handshake(*conn.http_tunnel));
}

std::string generate_tunnel_script(const std::optional<std::string>& existing_key,
                                   const std::optional<std::string>& time_limit,
                                   const std::optional<std::string>& memory_limit,
                                   const std::optional<std::string>& given_path) {
  // A profile that has a key keeps it, so every file made for it matches.
  std::string key;
  if (existing_key) {
    std::string_view trimmed = core::trim_unicode_space(*existing_key);
    if (trimmed.size() == 64 && core::hex_decode(trimmed)) key = std::string(trimmed);
  }
  if (key.empty()) key = http::new_tunnel_key();
  const std::string script = http::build_tunnel_script(key, time_limit, memory_limit);

  std::optional<std::string> path = given_path;
  if (!path) {
    core::FileDialogRequest dialog;
    dialog.kind = core::FileDialogRequest::Kind::save_file;
    dialog.title = "Spremi QuorSQL tunnel skriptu";
    // The name ends up in a public URL, so it tells nothing of the key.
    dialog.default_name = "quor_" + http::random_hex(4) + ".php";
    dialog.filters.push_back({"PHP", {"php"}});
    path = core::run_file_dialog(dialog);
  }
  // The file holds the key, so it is private to the user until uploaded.
  if (path) core::write_file_atomic(*path, script, 0600);

  return records::to_json(records::TunnelScriptResult{key, path});
}

void register_commands(command::CommandTable& table) {
  // A tunnel outside the registry: every call starts a new one.
  table.add("open_ssh_tunnel", command::Mode::task, [](command::Args& args) {
    auto ssh = args.required<records::SshConfig>("ssh");
    auto remote_host = args.required<std::string>("remoteHost");
    auto remote_port = args.required<uint16_t>("remotePort");
    const uint16_t port = start_ssh_tunnel(std::move(ssh), remote_host, remote_port);
    return records::to_json(LocalPort{port});
  });
  table.add("tunnel_ping", command::Mode::task, [](command::Args& args) {
    return tunnel_ping(args.required<records::Connection>("conn"));
  });
  table.add("generate_tunnel_script", command::Mode::task, [](command::Args& args) {
    return generate_tunnel_script(
        args.optional<std::string>("existingKey"), args.optional<std::string>("timeLimit"),
        args.optional<std::string>("memoryLimit"), args.optional<std::string>("path"));
  });
}

}  // namespace quorsql::tunnels
