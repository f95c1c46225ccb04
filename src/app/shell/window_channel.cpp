#include "app/shell/window_channel.hpp"

#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "app/shell/request_handover.hpp"
#include "app/shell/server_core.hpp"
#include "app/shell/wire.hpp"
#include "core/error.hpp"

namespace quorsql::app::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// Larger requests are parsed on a worker, not on the IPC thread.
constexpr std::size_t kParseHereMax = 256u * 1024;

// The request of a frame, or nullopt when it is none; `fault` is then the
// answer to its id, or empty when no id could be read (the frame is
// dropped with a diagnostic line). Any thread.
std::optional<Request> take_request(const std::vector<Piece>& frame, std::string* fault,
                                    const TableArgs& table_args) {
  std::string id;
  try {
    std::size_t bytes = 0;
    for (const auto& piece : frame) bytes += piece.size;
    // Text frames only: the socket refused any that was no UTF-8.
    RequestReader reader(table_args, bytes, {}, FrameText::utf8);
    for (const auto& piece : frame) reader.read(piece.view(), &id);
    return *reader.finish(&id);
  } catch (const Error& e) {
    if (!id.empty())
      *fault = err_frame(id, e.text());
    else
      std::cerr << "[shell] dropped a window frame: " << e.text() << "\n";
  }
  return std::nullopt;
}
}  // namespace

WindowChannel::WindowChannel(ServerCore& server, tcp::socket socket, std::string label)
    : core_(server), label_(std::move(label)), ws_(std::move(socket)) {}

WindowChannel::~WindowChannel() {
  core_.channels.erase(this);
  window_->end();
}

void WindowChannel::run(http::request<http::string_body> req) {
  // Registered before the handshake so no event sent after the page's
  // socket opened can be missed; queued events wait for the handshake.
  core_.channels.insert(this);
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "QuorSQL"); }));
  // No limit here: a streamed request may be of any size, and one read
  // whole is refused past max_request_bytes with an answer (FrameJob),
  // not a closed socket.
  ws_.read_message_max(0);
  // An answer goes as one frame: Beast's own 4 KB fragments cost a page of
  // 200 KB some fifty sends here and as many frames to the window.
  ws_.auto_fragment(false);
  ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
}

void WindowChannel::send(std::string frame) {
  deliver_events(core_);
  if (closed_) return;
  outbox_.add_answer(std::move(frame));
  write_when_idle();
}

void WindowChannel::send_event(std::string frame) {
  if (closed_) return;
  outbox_.add_event(std::move(frame));
  write_when_idle();
}

bool WindowChannel::close_when_written() {
  if (closed_ || !writing_) {
    close();
    return false;
  }
  closing_ = true;
  return true;
}

void WindowChannel::close() {
  if (std::exchange(closing_, false) && --core_.draining == 0) core_.io.stop();
  const std::shared_ptr<WindowChannel> keep = std::move(paused_);
  if (closed_) return;
  closed_ = true;
  // What this window asked for and alone could use goes with it; ended
  // before its frame is cut off, so a command whose rows stop there
  // knows nobody hears its answer.
  window_->end();
  if (job_) std::exchange(job_, nullptr)->cut_off();
  beast::error_code ec;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(ws_).socket().close(ec);
}

void WindowChannel::on_accept(beast::error_code ec) {
  if (ec) return close();
  accepted_ = true;
  read_next();
  if (!outbox_.empty() && !writing_) write_next();
}

// A frame is kept in the pieces it arrives in, each in a buffer of its
// own: never one buffer grown and copied as it fills, which would hold
// the IPC thread.
void WindowChannel::read_next() {
  if (!piece_.bytes) {
    piece_.bytes = buffers_->take();
    piece_.size = 0;
  }
  ws_.async_read_some(asio::buffer(piece_.bytes.get() + piece_.size, kPieceBytes - piece_.size),
                      [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                        if (ec) return self->close();
                        if (self->on_piece(n)) return self->read_next();
                        // With no read pending nothing else holds the
                        // channel until it reads again.
                        self->paused_ = self;
                      });
}

// The large frame's job has caught up.
void WindowChannel::resume() {
  const std::shared_ptr<WindowChannel> keep = std::move(paused_);
  if (!keep || closed_) return;
  read_next();
}

// False when the socket is not to be read until resume().
bool WindowChannel::on_piece(std::size_t n) {
  const bool text = ws_.got_text();
  const bool done = ws_.is_message_done();
  piece_.size += n;
  if (job_) {
    // A buffer goes to the worker once full, or at once while the worker
    // has nothing left to read; else the next read fills it on.
    if (!done && !piece_.full() && !job_->idle()) return true;
    bool more = job_->add(std::exchange(piece_, {}), done);
    if (done) {
      job_.reset();
      more = true;
    }
    return more;
  }
  if (!done && !piece_.full()) return true;
  if (text && piece_.size > 0) {
    frame_size_ += piece_.size;
    frame_.push_back(std::exchange(piece_, {}));
  } else {
    piece_.size = 0;  // not kept: the buffer is read into again
  }
  if (!done) {
    // A large request is read on a worker as it arrives, so its parsing
    // overlaps its transfer and a command that streams its rows starts
    // before the frame ends.
    if (text && frame_size_ > kParseHereMax) start_job();
    return true;
  }
  std::vector<Piece> frame = std::move(frame_);
  frame_.clear();
  frame_size_ = 0;
  if (!text) return true;
  std::string fault;
  auto req = take_request(frame, &fault, core_.options.table_args);
  for (auto& piece : frame) buffers_->give(std::move(piece));
  if (req)
    handle(std::move(*req));
  else if (!fault.empty())
    send(std::move(fault));
  return true;
}

void WindowChannel::start_job() {
  job_ = std::make_shared<FrameJob>(weak_from_this(), core_.weak_self, core_.options.table_args,
                                    frame_size_, core_.options.max_request_bytes, buffers_);
  for (auto& piece : frame_) job_->add(std::move(piece), false);
  frame_.clear();
  frame_size_ = 0;
}

void WindowChannel::handle(Request req) {
  // Every answer hops to the IPC thread; a window closed meanwhile just
  // drops it.
  hand_over_request(std::move(req), core_.options, label_, window_,
                    [weak = weak_from_this(), server = core_.weak_self](std::string frame) {
                      post_to_ipc(server, [weak, frame = std::move(frame)]() mutable {
                        if (auto self = weak.lock()) self->send(std::move(frame));
                      });
                    });
}

void WindowChannel::write_when_idle() {
  if (accepted_ && !writing_) write_next();
}

void WindowChannel::write_next() {
  writing_ = true;
  ws_.text(true);
  ws_.async_write(asio::buffer(outbox_.next()),
                  [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    self->outbox_.pop();
                    self->writing_ = false;
                    if (ec) return self->close();
                    if (!self->outbox_.empty())
                      self->write_next();
                    else if (self->closing_)
                      self->close();
                  });
}

void deliver_events(ServerCore& server) {
  std::vector<std::string> frames;
  {
    std::lock_guard lock(server.events_mu);
    frames.swap(server.events_waiting);
    server.events_posted = false;
  }
  server.events_delivered = std::chrono::steady_clock::now();
  for (auto& frame : frames)
    for (auto* channel : server.channels) channel->send_event(frame);
}

}  // namespace quorsql::app::shell
