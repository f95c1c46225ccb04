#include "tunnels/commands.hpp"

#include "command/args.hpp"
#include "command/command_table.hpp"
#include "core/json_writer.hpp"
#include "records/connection.hpp"
#include "tunnels/ssh/ssh_tunnel.hpp"

namespace quorsql::tunnels {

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
}

}  // namespace quorsql::tunnels
