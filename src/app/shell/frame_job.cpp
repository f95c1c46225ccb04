/*
 * Moves a frame's pieces from a locked queue into the request parser and posts the outcome back to
 * the window. Pieces stay in memory up to a bound, then go through the spool, and the queue keeps
 * both kinds in arrival order. mu_ guards the queue and its flags; the parser, the byte count and
 * broken_ go unlocked because running_ admits a single worker. Posted closures hold the window
 * weakly, so a result for a destroyed window is dropped. The job must be owned by a shared_ptr,
 * since starting the worker calls shared_from_this().
 */
#include "app/shell/frame_job.hpp"

#include <algorithm>
#include <iostream>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "app/shell/server_core.hpp"
#include "app/shell/wire.hpp"
#include "core/error.hpp"
#include "core/worker_pool.hpp"

namespace quorsql::app::shell {

FrameJob::FrameJob(std::weak_ptr<FrameJobWindow> window, std::weak_ptr<ServerCore> server,
                   TableArgs table_args, std::size_t size_hint, std::size_t max_bytes,
                   std::shared_ptr<PieceBuffers> buffers)
    : window_(std::move(window)),
      server_(std::move(server)),
      max_bytes_(max_bytes),
      buffers_(std::move(buffers)),
      reader_(
          std::move(table_args), size_hint, [this](Request req) { deliver(std::move(req)); },
          FrameText::utf8) {}

bool FrameJob::add(Piece piece, bool last) {
  bool start = false, more = true;
  {
    std::lock_guard lock(mu_);
    // An empty piece only carries `last`. Once the spool has refused a piece, later ones are not
    // queued, so a single refusal mark stands in the queue.
    if (piece.size > 0 && !refused_) {
      Queued q;
      // Whole buffers are counted: 2 MiB / 64 KiB lets 32 pieces wait in memory, and the next goes
      // to the spool however few bytes it holds.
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
    // Decided under the lock in which drain() clears running_, so a piece is either seen by the
    // running worker or starts a new one. After the last piece running_ stays set, so finish()
    // cannot run twice.
    start = !running_;
    running_ = true;
    if (!last_ && queued_ > kQueuedMax) {
      waiting_ = true;
      more = false;
    }
  }
  // Returns the buffer of a spooled or refused piece; one moved into the queue leaves nothing here
  // to give.
  buffers_->give(std::move(piece));
  if (start) post_drain();
  return more;
}

// Also true while the worker is still parsing the last piece it took.
bool FrameJob::idle() {
  std::lock_guard lock(mu_);
  return pieces_.empty();
}

void FrameJob::cut_off() {
  {
    std::lock_guard lock(mu_);
    cut_off_ = true;
  }
  // Called after the lock is released, as add() takes mu_ itself. The flag is set first, so a
  // worker that finds the frame ended here also finds it cut off; pieces already queued are still
  // read.
  add({}, true);
}

void FrameJob::post_drain() {
  try {
    core::worker_pool().post([self = shared_from_this()] { self->drain(); });
  } catch (const std::exception& e) {
    std::cerr << "[shell] dropped a window frame: " << e.what() << "\n";
  }
}

// Worker: reads the queued pieces; after the last one, finishes.
void FrameJob::drain() {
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
        // Only the taking is locked. Parsing happens after the lock is released, because passing
        // rows on can wait for a slow command and would otherwise block add() on the IPC thread.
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
    if (resume) resume_window();
    if (end) return finish(cut);
    if (!refusal.empty()) refuse(refusal);
    if (spooled) piece = unspill(*spooled);
    // Must follow unspill(), whose bytes the clearing would discard.
    if (spool_end_reset) reset_spool();
    read(piece);
    buffers_->give(std::move(piece));
  }
}

void FrameJob::read(const Piece& piece) {
  if (broken_) return;
  read_bytes_ += piece.size;
  // The bound applies only until the hand-over; streamed rows may run past it. With a bound of 64
  // MiB, 67108864 >> 20 puts 64 in the message.
  if (read_bytes_ > max_bytes_ && !reader_.handed_over()) {
    broken_ = true;
    return fail(reader_.id_json(),
                fmt::format("The request is larger than {} MiB, more than the program reads "
                            "in one request; nothing of it was run.",
                            max_bytes_ >> 20));
  }
  std::string id;
  try {
    // `id` is filled only when the frame is nested too deeply; for other broken JSON it stays
    // empty and the fault is logged, not answered.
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
void FrameJob::refuse(const std::string& why) {
  if (broken_) return;
  broken_ = true;
  const std::string text = why +
                           ": the rest of the request could not be held while its "
                           "command waits";
  if (reader_.handed_over()) return reader_.abandon(text);
  fail(reader_.id_json(), text + ", and nothing of it was run.");
}

void FrameJob::fail(const std::string& id, std::string_view text) {
  if (!id.empty())
    deliver_fault(err_frame(id, text));
  else
    std::cerr << "[shell] dropped a window frame: " << text << "\n";
}

void FrameJob::resume_window() {
  post_to_ipc(server_, [weak = window_] {
    if (auto w = weak.lock()) w->resume();
  });
}

void FrameJob::finish(bool cut) {
  // Tested before broken_, so a handed-over request's feed is failed and its command does not wait
  // for rows that will not come. A request not handed over is dropped without an answer.
  if (cut) {
    reader_.abandon("the window closed before the request's rows were all sent");
    return;
  }
  if (broken_) return;
  std::string id;
  try {
    // Gives no request when it was handed over earlier; the call then just ends its rows.
    if (auto req = reader_.finish(&id)) deliver(std::move(*req));
  } catch (const Error& e) {
    fail(id, e.text());
  }
}

void FrameJob::deliver(Request req) {
  // Runs inside reader_.read() for an early hand-over, or from finish(). The shared pointer keeps
  // copies of the closure from copying the request and lets the non-mutable lambda move it out.
  post_to_ipc(server_, [weak = window_, req = std::make_shared<Request>(std::move(req))] {
    if (auto w = weak.lock()) w->handle(std::move(*req));
  });
}

void FrameJob::deliver_fault(std::string frame) {
  post_to_ipc(server_, [weak = window_, frame = std::move(frame)]() mutable {
    if (auto w = weak.lock()) w->send(std::move(frame));
  });
}

// Worker: a spooled piece back in a buffer. The bytes were written, so
// a read that fails is the file system's fault: the frame is broken.
Piece FrameJob::unspill(const Queued& q) {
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
void FrameJob::reset_spool() {
  std::lock_guard lock(mu_);
  // Looked up again under the lock: drain() checked only the newest piece, and add() may have
  // spooled another since.
  const bool spooled_waits = std::any_of(
      pieces_.begin(), pieces_.end(), [](const Queued& q) { return !q.piece.bytes && !q.refused; });
  if (!spooled_waits) spool_.clear();
}

}  // namespace quorsql::app::shell
