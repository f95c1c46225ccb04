#include "app/shell/ipc_server.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "app/shell/frame_reader.hpp"
#include "app/shell/frame_spool.hpp"
#include "app/shell/windows.hpp"
#include "app/shell/wire.hpp"
#include "command/args.hpp"
#include "command/command_table.hpp"
#include "core/error.hpp"
#include "core/window_session.hpp"
#include "core/worker_pool.hpp"

namespace quorsql::app::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// Larger requests are parsed on a worker, not on the IPC thread.
constexpr std::size_t kParseHereMax = 256u * 1024;
// The piece buffers of a large frame queued for its worker, in bytes, before
// the socket is no longer read: the page then waits for the command, not
// the program's memory for the page. Counted in buffers, not in the bytes
// read into them: a read may bring a few hundred bytes.
constexpr std::size_t kQueuedMax = 2u << 20;
constexpr std::size_t kPieceBytes = 64 * 1024;
// Event frames merged into one frame stop at this size (one event larger
// than it goes alone), so the page parses no one text without end.
constexpr std::size_t kMergedEventBytes = 1u << 20;
// Events go out at most once a display frame: a window draws no more often,
// so it cannot tell them from events sent one by one.
constexpr std::chrono::milliseconds kEventFrameGap{16};
class WsSession;

// A piece of a frame as it was read from the socket, in a buffer of its
// own (kPieceBytes) that goes back to its PieceBuffers once read, so a large
// frame costs no copy of each piece and no more buffers than it holds at
// once. Reads fill a buffer on from where the last one ended.
struct Piece {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;  // the bytes read into it so far
  std::string_view view() const { return {bytes.get(), size}; }
  bool full() const { return size == kPieceBytes; }
};

// Spare piece buffers. Has internal synchronisation: the IPC thread takes,
// the worker reading a frame gives back.
class PieceBuffers {
 public:
  std::unique_ptr<char[]> take() {
    {
      std::lock_guard lock(mu_);
      if (!spare_.empty()) {
        auto b = std::move(spare_.back());
        spare_.pop_back();
        return b;
      }
    }
    return std::make_unique_for_overwrite<char[]>(kPieceBytes);
  }
  void give(Piece piece) {
    if (!piece.bytes) return;
    std::lock_guard lock(mu_);
    // The queue's worth: more would only be held, never used.
    if (spare_.size() < kQueuedMax / kPieceBytes + 2) spare_.push_back(std::move(piece.bytes));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> spare_;
};
}  // namespace

struct IpcServer::Core {
  explicit Core(ServerOptions o) : options(std::move(o)), policy(0, "") {}

  ServerOptions options;
  AccessPolicy policy;
  // Touched on the IPC thread only. Declared before io so that sessions
  // freed while io is destroyed can still unregister.
  std::unordered_set<WsSession*> sessions;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  bool started = false;
  std::atomic<bool> stopped{false};
  std::weak_ptr<Core> weak_self;
  // Event frames sent from any thread wait here for the IPC thread, which
  // takes them at most once a display frame (or before an answer): a burst
  // of events costs it one wake-up and the window one frame.
  std::mutex events_mu;
  std::vector<std::string> events_waiting;  // under events_mu
  bool events_posted = false;               // under events_mu
  // On the IPC thread.
  asio::steady_timer events_timer{io};
  std::chrono::steady_clock::time_point events_delivered{};
  // At the stop, on the IPC thread: windows still writing their answers.
  std::size_t draining = 0;
  asio::steady_timer drain_timer{io};
};

namespace {

using Core = IpcServer::Core;

void respond_plain(beast::tcp_stream& stream, Core& core, http::status status, std::string text,
                   unsigned version, std::function<void(bool keep)> done);
// On the IPC thread: every waiting event to every window, in their order.
void deliver_events(Core& core);

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Core& core, tcp::socket socket, std::string label)
      : core_(core), label_(std::move(label)), ws_(std::move(socket)) {}
  ~WsSession() {
    core_.sessions.erase(this);
    window_->end();
  }

  void run(http::request<http::string_body> req) {
    // Registered before the handshake so no event sent after the page's
    // socket opened can be missed; queued events wait for the handshake.
    core_.sessions.insert(this);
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
    ws_.async_accept(req,
                     [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  // An answer follows every event sent before it, so those still waiting
  // for their display frame go first.
  void send(std::string frame) {
    deliver_events(core_);
    queue({std::move(frame), Kind::answer});
  }
  void send_event(std::string frame) { queue({std::move(frame), Kind::event}); }

  // At the server's stop: the answers already queued go out first, then
  // the window closes. Answers whether it still writes; it counts itself
  // out of core_.draining once closed.
  bool close_when_written() {
    if (closed_ || !writing_) {
      close();
      return false;
    }
    closing_ = true;
    return true;
  }

  void close() {
    if (std::exchange(closing_, false) && --core_.draining == 0) core_.io.stop();
    const std::shared_ptr<WsSession> keep = std::move(paused_);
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

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return close();
    accepted_ = true;
    read_next();
    if (!outbox_.empty() && !writing_) write_next();
  }

  // A frame is kept in the pieces it arrives in, each in a buffer of its
  // own: never one buffer grown and copied as it fills, which would hold
  // the IPC thread.
  void read_next() {
    if (!piece_.bytes) {
      piece_.bytes = buffers_->take();
      piece_.size = 0;
    }
    ws_.async_read_some(asio::buffer(piece_.bytes.get() + piece_.size, kPieceBytes - piece_.size),
                        [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                          if (ec) return self->close();
                          if (self->on_piece(n)) return self->read_next();
                          // With no read pending nothing else holds the
                          // session until it reads again.
                          self->paused_ = self;
                        });
  }

  // IPC thread: the large frame's worker has caught up.
  void resume() {
    const std::shared_ptr<WsSession> keep = std::move(paused_);
    if (!keep || closed_) return;
    read_next();
  }

  // False when the socket is not to be read until resume().
  bool on_piece(std::size_t n) {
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

  // The request of a frame, or nullopt when it is none; `fault` is then the
  // answer to its id, or empty when no id could be read (the frame is
  // dropped with a diagnostic line). Any thread.
  static std::optional<Request> take_request(const std::vector<Piece>& frame, std::string* fault,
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

  // One large frame read on the worker pool while it arrives: pieces queue
  // here on the IPC thread and one worker at a time reads them in order.
  // What it finds (the request, handed over early or at the end, or the
  // fault to answer) comes back to the IPC thread to be dispatched, since
  // at-once commands run there. Smaller requests sent after it may be
  // answered first.
  class FrameJob : public std::enable_shared_from_this<FrameJob> {
   public:
    FrameJob(std::weak_ptr<WsSession> session, std::weak_ptr<Core> server, TableArgs table_args,
             std::size_t size_hint, std::size_t max_bytes, std::shared_ptr<PieceBuffers> buffers)
        : session_(std::move(session)),
          server_(std::move(server)),
          max_bytes_(max_bytes),
          buffers_(std::move(buffers)),
          reader_(
              std::move(table_args), size_hint, [this](Request req) { deliver(std::move(req)); },
              FrameText::utf8) {}

    // IPC thread. `last` with the frame's final piece. Past kQueuedMax in
    // memory the pieces wait in the frame's spool file, so the socket goes
    // on being read (the window's other requests behind this frame are
    // answered while its command waits). A piece the spool cannot take (a
    // full temporary folder) refuses the request with the reason, and its
    // rest is read and let go: the channel never waits for the command.
    // False only while the pieces in memory are past their bound: the
    // socket is then not read until the worker calls the session's resume().
    bool add(Piece piece, bool last) {
      bool start = false, more = true;
      {
        std::lock_guard lock(mu_);
        if (piece.size > 0 && !refused_) {
          Queued q;
          if (queued_ < kQueuedMax) {
            queued_ += kPieceBytes;
            q.piece = std::move(piece);
          } else if (const auto at = spool_.append(piece.bytes.get(), piece.size)) {
            q.at = *at;
            q.size = piece.size;
          } else {
            refused_ = true;
            q.refused = true;
          }
          pieces_.push_back(std::move(q));
        }
        last_ = last_ || last;
        start = !running_;
        running_ = true;
        if (!last_ && queued_ > kQueuedMax) {
          waiting_ = true;
          more = false;
        }
      }
      buffers_->give(std::move(piece));
      if (start) post_drain();
      return more;
    }
    // IPC thread: true while the worker has no piece left to read, so the
    // one being filled had better go now than when full. Pieces in the
    // spool count as work left.
    bool idle() {
      std::lock_guard lock(mu_);
      return pieces_.empty();
    }
    // IPC thread: the frame will not be finished (its window closed).
    void cut_off() {
      {
        std::lock_guard lock(mu_);
        cut_off_ = true;
      }
      add({}, true);
    }

   private:
    void post_drain() {
      try {
        core::worker_pool().post([self = shared_from_this()] { self->drain(); });
      } catch (const std::exception& e) {
        std::cerr << "[shell] dropped a window frame: " << e.what() << "\n";
      }
    }

    // Worker: reads the queued pieces; after the last one, finishes.
    void drain() {
      for (;;) {
        Piece piece;
        std::optional<Queued> spooled;
        std::string refusal;
        bool end = false, cut = false, resume = false, spool_end_reset = false;
        {
          std::lock_guard lock(mu_);
          if (pieces_.empty()) {
            if (!last_) {
              running_ = false;
              return;
            }
            end = true;
            cut = cut_off_;
          } else {
            Queued q = std::move(pieces_.front());
            pieces_.pop_front();
            if (q.refused) {
              refusal = spool_.why();
            } else if (q.piece.bytes) {
              piece = std::move(q.piece);
              queued_ -= kPieceBytes;
            } else {
              spooled = std::move(q);
            }
            // Read all that was spooled: the file starts over.
            if (pieces_.empty() || pieces_.back().piece.bytes) spool_end_reset = true;
            if (waiting_ && queued_ <= kQueuedMax / 2) {
              waiting_ = false;
              resume = true;
            }
          }
        }
        if (resume) resume_session();
        if (end) return finish(cut);
        if (!refusal.empty()) refuse(refusal);
        if (spooled) piece = unspill(*spooled);
        if (spool_end_reset) reset_spool();
        read(piece);
        buffers_->give(std::move(piece));
      }
    }

    void read(const Piece& piece) {
      if (broken_) return;
      read_bytes_ += piece.size;
      if (read_bytes_ > max_bytes_ && !reader_.handed_over()) {
        broken_ = true;
        return fail(reader_.id_json(),
                    fmt::format("The request is larger than {} MiB, more than the program reads "
                                "in one request; nothing of it was run.",
                                max_bytes_ >> 20));
      }
      std::string id;
      try {
        reader_.read(piece.view(), &id);
      } catch (const Error& e) {
        broken_ = true;
        // A request handed over is answered by its command; the fault
        // (a row too large to hold) ends its rows.
        if (reader_.handed_over()) return reader_.abandon(e.text());
        fail(id, e.text());
      }
    }

    // The rest of the frame could not be held: a request handed over has
    // its rows end with the reason, any other is answered with it.
    void refuse(const std::string& why) {
      if (broken_) return;
      broken_ = true;
      const std::string text = why +
                               ": the rest of the request could not be held while its "
                               "command waits";
      if (reader_.handed_over()) return reader_.abandon(text);
      fail(reader_.id_json(), text + ", and nothing of it was run.");
    }

    void fail(const std::string& id, std::string_view text) {
      if (!id.empty())
        deliver_fault(err_frame(id, text));
      else
        std::cerr << "[shell] dropped a window frame: " << text << "\n";
    }

    void resume_session() {
      auto alive = server_.lock();
      if (!alive || alive->stopped) return;
      asio::post(alive->io, [weak = session_] {
        if (auto s = weak.lock()) s->resume();
      });
    }

    void finish(bool cut) {
      if (cut) {
        reader_.abandon("the window closed before the request's rows were all sent");
        return;
      }
      if (broken_) return;
      std::string id;
      try {
        if (auto req = reader_.finish(&id)) deliver(std::move(*req));
      } catch (const Error& e) {
        fail(id, e.text());
      }
    }

    void deliver(Request req) {
      auto alive = server_.lock();
      if (!alive || alive->stopped) return;
      asio::post(alive->io, [weak = session_, req = std::make_shared<Request>(std::move(req))] {
        if (auto s = weak.lock()) s->handle(std::move(*req));
      });
    }
    void deliver_fault(std::string frame) {
      auto alive = server_.lock();
      if (!alive || alive->stopped) return;
      asio::post(alive->io, [weak = session_, frame = std::move(frame)]() mutable {
        if (auto s = weak.lock()) s->send(std::move(frame));
      });
    }

    std::weak_ptr<WsSession> session_;
    std::weak_ptr<Core> server_;
    std::size_t max_bytes_;
    std::shared_ptr<PieceBuffers> buffers_;
    // A piece in memory, or one spooled: `size` bytes at `at` in the spool;
    // or where the spool refused a piece.
    struct Queued {
      Piece piece;
      std::uint64_t at = 0;
      std::size_t size = 0;
      bool refused = false;
    };

    // Worker: a spooled piece back in a buffer. The bytes were written, so
    // a read that fails is the file system's fault: the frame is broken.
    Piece unspill(const Queued& q) {
      Piece piece;
      piece.bytes = buffers_->take();
      piece.size = spool_.read(q.at, piece.bytes.get(), q.size);
      if (piece.size < q.size && !broken_) {
        broken_ = true;
        fail(reader_.id_json(),
             "The request could not be read back from its temporary file; "
             "nothing more of it was run.");
      }
      return piece;
    }
    // Worker: nothing spooled is waiting, so the file is written from its
    // start again.
    void reset_spool() {
      std::lock_guard lock(mu_);
      const bool spooled_waits = std::any_of(pieces_.begin(), pieces_.end(), [](const Queued& q) {
        return !q.piece.bytes && !q.refused;
      });
      if (!spooled_waits) spool_.clear();
    }

    std::mutex mu_;
    std::deque<Queued> pieces_;
    std::size_t queued_ = 0;  // the buffers of pieces_ in memory, in bytes
    FrameSpool spool_;        // under mu_ for writes; reads at offsets already written
    bool refused_ = false;    // the spool refused a piece: the rest is let go
    bool last_ = false, running_ = false, cut_off_ = false;
    bool waiting_ = false;  // the socket waits for resume()
    // The worker's own: one reads at a time.
    RequestReader reader_;
    std::size_t read_bytes_ = 0;
    bool broken_ = false;
  };

  void start_job() {
    job_ = std::make_shared<FrameJob>(weak_from_this(), core_.weak_self, core_.options.table_args,
                                      frame_size_, core_.options.max_request_bytes, buffers_);
    for (auto& piece : frame_) job_->add(std::move(piece), false);
    frame_.clear();
    frame_size_ = 0;
  }

  // An answer, one event, or events merged by merge_waiting_events.
  enum class Kind { answer, event, events };
  struct Outgoing {
    std::string text;
    Kind kind = Kind::answer;
  };

  void queue(Outgoing out) {
    if (closed_) return;
    outbox_.push_back(std::move(out));
    if (accepted_ && !writing_) write_next();
  }

  // Event frames that queued up behind a write go out as one frame: a
  // restore of a million statements is a million events, and a frame each
  // costs a send here and a wake-up of the window. Answers are never
  // merged, so every answer still follows the events sent before it.
  void merge_waiting_events() {
    size_t n = 0, bytes = 0;
    while (n < outbox_.size() && outbox_[n].kind == Kind::event &&
           (n == 0 || bytes + outbox_[n].text.size() <= kMergedEventBytes)) {
      bytes += outbox_[n].text.size();
      ++n;
    }
    if (n < 2) return;
    std::vector<std::string_view> frames;
    frames.reserve(n);
    for (size_t i = 0; i < n; ++i) frames.push_back(outbox_[i].text);
    Outgoing merged{events_frame(frames), Kind::events};
    outbox_.erase(outbox_.begin(), outbox_.begin() + static_cast<std::ptrdiff_t>(n));
    outbox_.push_front(std::move(merged));
  }

  void write_next() {
    writing_ = true;
    merge_waiting_events();
    ws_.text(true);
    ws_.async_write(asio::buffer(outbox_.front().text),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->outbox_.pop_front();
                      self->writing_ = false;
                      if (ec) return self->close();
                      if (!self->outbox_.empty())
                        self->write_next();
                      else if (self->closing_)
                        self->close();
                    });
  }

  void handle(Request req) {
    // Every answer hops to the IPC thread; a window closed meanwhile just
    // drops it. The flag keeps a command from answering twice.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<WsSession> weak = weak_from_this();
    auto respond = [weak, core = core_.weak_self, id = req.id_json, answered](command::Answer a) {
      if (answered->exchange(true)) return;
      auto alive = core.lock();
      if (!alive || alive->stopped) return;
      // A view, not a std::string: a page's answer is not copied once more.
      const std::string_view text = a.text;
      std::string out = a.ok ? ok_frame(id, text.empty() ? "null" : text) : err_frame(id, text);
      asio::post(alive->io, [weak, out = std::move(out)]() mutable {
        if (auto s = weak.lock()) s->send(std::move(out));
      });
    };

    if (auto plugin = core_.options.plugins.find(req.cmd); plugin != core_.options.plugins.end()) {
      // The shell's own operations serve our main and tab windows only;
      // the program's commands below are open to any window of ours.
      if (!framework_window_allowed(label_)) {
        respond(command::Answer{
            false, fmt::format("the window `{}` may not call `{}`: the shell's own operations are "
                               "open only to the windows \"main\" and \"tab-*\"",
                               label_, req.cmd)});
        return;
      }
      const std::string_view name = std::string_view(req.cmd).substr(req.cmd.rfind('|') + 1);
      const std::optional<boost::json::value> payload = std::move(req.args);
      try {
        command::Args args(name, payload);
        respond(command::Answer{true, plugin->second(args)});
      } catch (const Error& e) {
        respond(command::Answer{false, e.text()});
      }
      return;
    }

    command::Invocation inv{req.cmd, std::move(req.args), std::move(req.tables), respond, window_};
    try {
      if (!core_.options.dispatch || !core_.options.dispatch(inv))
        respond(command::Answer{false, command::not_found_text(req.cmd)});
    } catch (const Error& e) {
      respond(command::Answer{false, e.text()});
    } catch (const std::exception& e) {
      respond(command::Answer{false, e.what()});
    }
  }

  Core& core_;
  const std::string label_;  // of the window whose page opened this channel
  const std::shared_ptr<core::WindowSession> window_ = core::WindowSession::open();
  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<PieceBuffers> buffers_ = std::make_shared<PieceBuffers>();
  Piece piece_;               // the buffer being read into
  std::vector<Piece> frame_;  // the text frame read so far, while small
  std::size_t frame_size_ = 0;
  std::shared_ptr<FrameJob> job_;  // the large frame being read
  // Set while the socket is not read until resume().
  std::shared_ptr<WsSession> paused_;
  std::deque<Outgoing> outbox_;
  bool accepted_ = false;
  bool writing_ = false;
  bool closed_ = false;
  bool closing_ = false;  // closes once its outbox is written
};

void add_security_headers(http::fields& f, const Core& core) {
  f.set(http::field::server, "QuorSQL");
  f.set("Content-Security-Policy", core.policy.content_security_policy());
  f.set("X-Content-Type-Options", "nosniff");
  f.set("Referrer-Policy", "no-referrer");
  f.set("Cross-Origin-Resource-Policy", "same-origin");
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Core& core, tcp::socket socket) : core_(core), stream_(std::move(socket)) {}

  void run() { read_next(); }

 private:
  void read_next() {
    parser_.emplace();
    parser_->body_limit(64 * 1024);
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->close();
                       self->handle(self->parser_->release());
                     });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  void finish(bool keep) {
    if (keep)
      read_next();
    else
      close();
  }

  void plain(http::status status, std::string text, unsigned version, bool keep) {
    respond_plain(stream_, core_, status, std::move(text), version,
                  [self = shared_from_this(), keep](bool ok) { self->finish(keep && ok); });
  }

  void handle(http::request<http::string_body> req) {
    const unsigned version = req.version();
    if (!core_.policy.host_allowed(req[http::field::host]))
      return plain(http::status::forbidden, "Forbidden: unknown host\n", version, false);

    std::string_view target = req.target();
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    std::string_view query;
    if (const auto q = target.find('?'); q != std::string_view::npos)
      query = target.substr(q + 1, target.find('#', q) - q - 1);

    if (websocket::is_upgrade(req)) {
      if (path != "/ipc") return plain(http::status::not_found, "Not found\n", version, false);
      if (!core_.policy.origin_allowed(req[http::field::origin]))
        return plain(http::status::forbidden, "Forbidden: foreign origin\n", version, false);
      if (!core_.policy.token_allowed(query))
        return plain(http::status::forbidden, "Forbidden: missing or wrong token\n", version,
                     false);
      std::string label = channel_window_label(query);
      if (label.empty())
        return plain(http::status::forbidden, "Forbidden: unreadable window label\n", version,
                     false);
      stream_.expires_never();
      std::make_shared<WsSession>(core_, stream_.release_socket(), std::move(label))
          ->run(std::move(req));
      return;
    }

    const bool head = req.method() == http::verb::head;
    if (req.method() != http::verb::get && !head) {
      return plain(http::status::method_not_allowed, "Method not allowed\n", version, false);
    }
    const bool keep = req.keep_alive();
    const Asset* asset = find_asset(core_.options.assets, path);
    if (!asset) {
      if (core_.options.assets.empty())
        return plain(
            http::status::service_unavailable,
            "The user interface was not built: run npm run build in ui/, then build again.\n",
            version, keep);
      return plain(http::status::not_found, "Not found\n", version, keep);
    }

    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, version);
    add_security_headers(res->base(), core_);
    res->set(http::field::content_type, asset->content_type);
    res->set(http::field::vary, "Accept-Encoding");
    // Hashed bundle names never change content; the entry document may.
    res->set(http::field::cache_control,
             path.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-cache");
    const bool gz = accepts_gzip(req[http::field::accept_encoding]);
    std::size_t length = gz ? asset->gzip.size() : asset->size;
    if (gz) res->set(http::field::content_encoding, "gzip");
    if (!head) {
      try {
        res->body() = gz ? std::string(asset->gzip) : gunzip(asset->gzip);
      } catch (const Error& e) {
        return plain(http::status::internal_server_error, std::string(e.text()) + "\n", version,
                     false);
      }
    }
    res->keep_alive(keep);
    res->content_length(length);
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res, keep](beast::error_code ec, std::size_t) {
                        self->finish(keep && !ec);
                      });
  }

  Core& core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

void respond_plain(beast::tcp_stream& stream, Core& core, http::status status, std::string text,
                   unsigned version, std::function<void(bool)> done) {
  auto res = std::make_shared<http::response<http::string_body>>(status, version);
  add_security_headers(res->base(), core);
  res->set(http::field::content_type, "text/plain; charset=utf-8");
  res->set(http::field::cache_control, "no-store");
  res->body() = std::move(text);
  res->prepare_payload();
  http::async_write(stream, *res, [res, done = std::move(done)](beast::error_code ec, std::size_t) {
    done(!ec);
  });
}

void accept_next(Core& core) {
  core.acceptor.async_accept([&core](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || core.stopped) return;
      std::cerr << "[shell] accept failed: " << ec.message() << "\n";
    } else {
      // A message longer than one segment goes out in several writes; with
      // Nagle's rule each later write would wait for the page's delayed ACK.
      beast::error_code opt;
      socket.set_option(tcp::no_delay(true), opt);
      std::make_shared<HttpSession>(core, std::move(socket))->run();
    }
    accept_next(core);
  });
}

}  // namespace

TableArgs table_args_of(const command::CommandTable& table) {
  return [&table](std::string_view cmd, std::string_view key) {
    TableArg arg;
    if (!table.takes_table(cmd, key)) return arg;
    arg.table = true;
    arg.streams_after = table.find(cmd)->streams_after;
    return arg;
  };
}

IpcServer::IpcServer(ServerOptions options) : core_(std::make_shared<Core>(std::move(options))) {
  core_->weak_self = core_;
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  std::string last_error = "no port to try";
  uint16_t tried = 0;
  for (uint16_t port : core_->options.ports) {
    tried = port;
    beast::error_code ec;
    tcp::acceptor& a = core_->acceptor;
    if (a.is_open()) a.close(ec);
    a.open(tcp::v4(), ec);
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(tcp::endpoint(loopback, port), ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      const uint16_t bound = a.local_endpoint().port();
      core_->policy = AccessPolicy(bound, core_->options.token, core_->options.extra_origins);
      return;
    }
    last_error = ec.message();
  }
  throw Error::format("cannot listen on 127.0.0.1:{}: {}", tried, last_error);
}

IpcServer::~IpcServer() { stop(); }

uint16_t IpcServer::port() const { return core_->policy.port(); }
const AccessPolicy& IpcServer::policy() const { return core_->policy; }
asio::io_context& IpcServer::io_context() { return core_->io; }

void IpcServer::start() {
  Core& core = *core_;
  core.started = true;
  accept_next(core);
  core.thread = std::thread([&core] {
    // Handlers that throw would end the thread and leave windows unanswered.
    for (;;) {
      try {
        core.io.run();
        return;
      } catch (const std::exception& e) {
        std::cerr << "[shell] IPC thread: " << e.what() << "\n";
      }
    }
  });
}

void IpcServer::stop() {
  Core& core = *core_;
  if (core.stopped.exchange(true)) return;
  if (core.started) {
    asio::post(core.io, [&core] {
      beast::error_code ec;
      core.acceptor.close(ec);
      // Copy: closing a session may free it.
      std::vector<WsSession*> open(core.sessions.begin(), core.sessions.end());
      for (auto* s : open)
        if (s->close_when_written()) ++core.draining;
      if (core.draining == 0) return core.io.stop();
      // A window that does not take its answers is not waited for long.
      core.drain_timer.expires_after(std::chrono::seconds(2));
      core.drain_timer.async_wait([&core](beast::error_code ec) {
        if (ec) return;
        std::vector<WsSession*> left(core.sessions.begin(), core.sessions.end());
        for (auto* s : left) s->close();
        core.io.stop();
      });
    });
    if (core.thread.joinable()) core.thread.join();
  }
}

namespace {

void deliver_events(Core& core) {
  std::vector<std::string> frames;
  {
    std::lock_guard lock(core.events_mu);
    frames.swap(core.events_waiting);
    core.events_posted = false;
  }
  core.events_delivered = std::chrono::steady_clock::now();
  for (auto& frame : frames)
    for (auto* s : core.sessions) s->send_event(frame);
}

}  // namespace

void IpcServer::send_event(std::string_view name, std::string_view payload_json) {
  if (core_->stopped) return;
  std::string frame = event_frame(name, payload_json);
  {
    std::lock_guard lock(core_->events_mu);
    core_->events_waiting.push_back(std::move(frame));
    // A post is already on its way and takes this frame too.
    if (std::exchange(core_->events_posted, true)) return;
  }
  asio::post(core_->io, [weak = std::weak_ptr<Core>(core_)] {
    auto core = weak.lock();
    if (!core) return;
    const auto due = core->events_delivered + kEventFrameGap;
    if (std::chrono::steady_clock::now() >= due) return deliver_events(*core);
    core->events_timer.expires_at(due);
    core->events_timer.async_wait([weak](beast::error_code) {
      if (auto c = weak.lock()) deliver_events(*c);
    });
  });
}

std::string page_address(uint16_t port, std::string_view relative, std::string_view token) {
  if (relative.starts_with("/")) relative.remove_prefix(1);
  return fmt::format("http://127.0.0.1:{}/{}#token={}", port, relative, token);
}

std::string IpcServer::page_url(std::string_view relative) const {
  return page_address(port(), relative, core_->options.token);
}

}  // namespace quorsql::app::shell
