#include "app/shell/frame_pieces.hpp"

#include <utility>

namespace quorsql::app::shell {

std::unique_ptr<char[]> PieceBuffers::take() {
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

void PieceBuffers::give(Piece piece) {
  if (!piece.bytes) return;
  std::lock_guard lock(mu_);
  // The queue's worth: more would only be held, never used.
  if (spare_.size() < kQueuedMax / kPieceBytes + 2) spare_.push_back(std::move(piece.bytes));
}

}  // namespace quorsql::app::shell
