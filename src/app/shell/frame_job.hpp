// One large frame of a window read on the worker pool while it arrives:
// pieces queue here on the IPC thread and one worker at a time reads them
// in order. What it finds (the request, handed over early or at the end, or
// the fault to answer) goes back to the window on the IPC thread to be
// dispatched, since at-once commands run there. Smaller requests sent after
// it may be answered first.
//
// Threads: add(), idle() and cut_off() on the IPC thread; the reading runs
// on one worker at a time. Internally synchronized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/shell/frame_pieces.hpp"
#include "app/shell/frame_reader.hpp"
#include "app/shell/frame_spool.hpp"

namespace quorsql::app::shell {

struct ServerCore;  // server_core.hpp

// The window a frame job reads for, as the job reaches back to it. Each
// call comes on the IPC thread, and only while the server runs.
class FrameJobWindow {
 public:
  // The job caught up with the pieces in memory: read the socket again.
  virtual void resume() = 0;
  // The frame's request, handed over while its rows may still arrive.
  virtual void handle(Request req) = 0;
  // An answer to the request's id: why it was refused.
  virtual void send(std::string frame) = 0;

 protected:
  ~FrameJobWindow() = default;
};

class FrameJob : public std::enable_shared_from_this<FrameJob> {
 public:
  // `size_hint`: the frame's bytes so far. A frame past `max_bytes` whose
  // request was not handed over yet is refused to its id.
  FrameJob(std::weak_ptr<FrameJobWindow> window, std::weak_ptr<ServerCore> server,
           TableArgs table_args, std::size_t size_hint, std::size_t max_bytes,
           std::shared_ptr<PieceBuffers> buffers);

  // IPC thread. `last` with the frame's final piece. Past kQueuedMax in
  // memory the pieces wait in the frame's spool file, so the socket goes
  // on being read (the window's other requests behind this frame are
  // answered while its command waits). A piece the spool cannot take (a
  // full temporary folder) refuses the request with the reason, and its
  // rest is read and let go: the channel never waits for the command.
  // False only while the pieces in memory are past their bound: the
  // socket is then not read until the worker calls the window's resume().
  bool add(Piece piece, bool last);
  // IPC thread: true while the worker has no piece left to read, so the
  // one being filled had better go now than when full. Pieces in the
  // spool count as work left.
  bool idle();
  // IPC thread: the frame will not be finished (its window closed).
  void cut_off();

 private:
  // A piece in memory, or one spooled: `size` bytes at `at` in the spool;
  // or where the spool refused a piece.
  struct Queued {
    Piece piece;
    std::uint64_t at = 0;
    std::size_t size = 0;
    bool refused = false;
  };

  void post_drain();
  void drain();
  void read(const Piece& piece);
  void refuse(const std::string& why);
  void fail(const std::string& id, std::string_view text);
  void resume_window();
  void finish(bool cut);
  void deliver(Request req);
  void deliver_fault(std::string frame);
  Piece unspill(const Queued& q);
  void reset_spool();

  std::weak_ptr<FrameJobWindow> window_;
  std::weak_ptr<ServerCore> server_;
  std::size_t max_bytes_;
  std::shared_ptr<PieceBuffers> buffers_;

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

}  // namespace quorsql::app::shell
