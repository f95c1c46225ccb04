// One window's WebSocket: it reads the window's request frames, hands each
// request to its command (request_handover.hpp) and writes the answers and
// events back in their order (outbox.hpp). A small frame is read here; one
// past 256 KiB is read on the worker pool while it arrives (frame_job.hpp),
// so its parsing overlaps its transfer and a command that streams its rows
// starts before the frame ends.
//
// Threads: the IPC thread only; each call of it comes there. The channel
// lives while a read or write of its socket is pending, or while it waits
// for its frame job; it is listed in the server's channels meanwhile.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "app/shell/frame_job.hpp"
#include "app/shell/frame_pieces.hpp"
#include "app/shell/outbox.hpp"
#include "core/window_session.hpp"

namespace quorsql::app::shell {

struct ServerCore;  // server_core.hpp

class WindowChannel final : public std::enable_shared_from_this<WindowChannel>,
                            public FrameJobWindow {
 public:
  // `label`: of the window whose page opens the channel.
  WindowChannel(ServerCore& server, boost::asio::ip::tcp::socket socket, std::string label);
  ~WindowChannel();

  // Accepts the upgrade `req` and starts reading.
  void run(boost::beast::http::request<boost::beast::http::string_body> req);

  // An answer follows every event sent before it, so those still waiting
  // for their display frame go first.
  void send(std::string frame) override;
  void send_event(std::string frame);

  // At the server's stop: the answers already queued go out first, then
  // the window closes. Answers whether it still writes; it counts itself
  // out of the server's draining once closed.
  bool close_when_written();
  void close();

 private:
  void on_accept(boost::beast::error_code ec);
  void read_next();
  void resume() override;
  bool on_piece(std::size_t n);
  void start_job();
  void handle(Request req) override;
  void write_when_idle();
  void write_next();

  ServerCore& core_;
  const std::string label_;  // of the window whose page opened this channel
  const std::shared_ptr<core::WindowSession> window_ = core::WindowSession::open();
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::shared_ptr<PieceBuffers> buffers_ = std::make_shared<PieceBuffers>();
  Piece piece_;               // the buffer being read into
  std::vector<Piece> frame_;  // the text frame read so far, while small
  std::size_t frame_size_ = 0;
  std::shared_ptr<FrameJob> job_;  // the large frame being read
  // Set while the socket is not read until resume().
  std::shared_ptr<WindowChannel> paused_;
  Outbox outbox_;
  bool accepted_ = false;
  bool writing_ = false;
  bool closed_ = false;
  bool closing_ = false;  // closes once its outbox is written
};

// IPC thread: every event frame waiting in `server` to every open channel,
// in their order (IpcServer::send_event queues them).
void deliver_events(ServerCore& server);

}  // namespace quorsql::app::shell
