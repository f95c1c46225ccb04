#include "app/shell/outbox.hpp"

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/wire.hpp"

namespace quorsql::app::shell {
namespace {
// Event frames merged into one frame stop at this size (one event larger
// than it goes alone), so the page parses no one text without end.
constexpr std::size_t kMergedEventBytes = 1u << 20;
}  // namespace

const std::string& Outbox::next() {
  if (!std::exchange(front_fixed_, true)) merge_waiting_events();
  return frames_.front().text;
}

void Outbox::merge_waiting_events() {
  size_t n = 0, bytes = 0;
  while (n < frames_.size() && frames_[n].kind == Kind::event &&
         (n == 0 || bytes + frames_[n].text.size() <= kMergedEventBytes)) {
    bytes += frames_[n].text.size();
    ++n;
  }
  if (n < 2) return;
  std::vector<std::string_view> frames;
  frames.reserve(n);
  for (size_t i = 0; i < n; ++i) frames.push_back(frames_[i].text);
  Outgoing merged{events_frame(frames), Kind::events};
  frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(n));
  frames_.push_front(std::move(merged));
}

}  // namespace quorsql::app::shell
