// The program's IPC WebSocket opened as the page opens it, for the
// benchmark clients that drive the real program. One thread.
#pragma once

#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace quorsql::bench {

using IpcSocket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

// Connects `ws` to the address the program printed
// (http://127.0.0.1:PORT/#token=HEX) with the server's own origin and the
// token, for text frames of any size. Throws what Asio and Beast throw.
inline void open_ipc(IpcSocket& ws, const std::string& address) {
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  const auto host_at = address.find("//") + 2;
  const auto port_at = address.find(':', host_at) + 1;
  const std::string port = address.substr(port_at, address.find('/', port_at) - port_at);
  const std::string token = address.substr(address.find("token=") + 6);
  boost::asio::ip::tcp::resolver resolver(ws.get_executor());
  boost::asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
  const std::string origin = "http://127.0.0.1:" + port;
  ws.set_option(websocket::stream_base::decorator(
      [origin](websocket::request_type& r) { r.set(beast::http::field::origin, origin); }));
  ws.handshake("127.0.0.1:" + port, "/ipc?token=" + token);
  ws.read_message_max(0);
  ws.text(true);
}

}  // namespace quorsql::bench
