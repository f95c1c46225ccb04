#include "tunnels/commands.hpp"

#include "command/args.hpp"
#include "command/command_table.hpp"
#include "core/codec.hpp"
#include "core/dialogs.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/utf8.hpp"
#include "records/connection.hpp"
#include "tunnels/http/endpoint_script.hpp"
#include "tunnels/http/envelope.hpp"
#include "tunnels/http/transport.hpp"
#include "tunnels/ssh/ssh_tunnel.hpp"

namespace quorsql::tunnels {

static std::string tunnel_ping_json(const http::TunnelInfo& info) {
  core::JsonWriter w;
  w.begin_object();
  w.key("protocol");
  w.value(info.protocol);
  w.key("php");
  w.value(info.php);
  w.key("mysqli");
  w.value(info.mysqli);
  w.key("openssl");
  w.value(info.openssl);
  w.key("max_execution_time");
  w.value(info.max_execution_time);
  w.key("memory_limit");
  w.value(info.memory_limit);
  w.key("post_max_size");
  w.value(info.post_max_size);
  w.key("requested_time_limit");
  w.value(info.requested_time_limit);
  w.key("requested_memory_limit");
  w.value(info.requested_memory_limit);
  w.key("app_protocol");
  w.value(info.app_protocol);
  w.end_object();
  return w.take();
}

std::string tunnel_ping(const records::Connection& conn) {
  if (!conn.http_tunnel) throw Error("No tunnel config");
  return tunnel_ping_json(http::tunnel_handshake(*conn.http_tunnel));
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

  core::JsonWriter w;
  w.begin_object();
  w.key("key");
  w.value(key);
  w.key("saved_path");
  if (path) w.value(*path);
  else w.null();
  w.end_object();
  return w.take();
}

void register_commands(command::CommandTable& table) {
  // A tunnel outside the registry: every call starts a new one.
  table.add("open_ssh_tunnel", command::Mode::task, [](command::Args& args) {
    auto ssh = args.required<records::SshConfig>("ssh");
    auto remote_host = args.required<std::string>("remoteHost");
    auto remote_port = args.required<uint16_t>("remotePort");
    const uint16_t port = open_ssh_tunnel(std::move(ssh), remote_host, remote_port);
    core::JsonWriter w;
    w.begin_object();
    w.key("local_port");
    w.value(port);
    w.end_object();
    return w.take();
  });
  table.add("tunnel_ping", command::Mode::task, [](command::Args& args) {
    return tunnel_ping(args.required<records::Connection>("conn"));
  });
  table.add("generate_tunnel_script", command::Mode::task, [](command::Args& args) {
    return generate_tunnel_script(args.optional<std::string>("existingKey"),
                                  args.optional<std::string>("timeLimit"),
                                  args.optional<std::string>("memoryLimit"),
                                  args.optional<std::string>("path"));
  });
}

}  // namespace quorsql::tunnels
