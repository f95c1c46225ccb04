/*
 * Carries blocks between two threads through a queue under one mutex, with ready_ waking the
 * reader and room_ the writer. The flags ended_ and abandoned_ are part of the wait conditions, so
 * a side that stops through finish(), fail() or abandon() releases the other from its wait.
 * Emptied blocks travel back through spares_ to be filled again.
 */
#include "core/table_feed.hpp"

#include "core/error.hpp"

namespace quorsql::core {

std::shared_ptr<TableFeed> TableFeed::whole(TextTable rows) {
  auto feed = std::make_shared<TableFeed>();
  if (!rows.empty()) feed->blocks_.push_back(std::move(rows));
  feed->ended_ = true;
  return feed;
}

// The handle has a use count of its own: its deleter abandons the feed instead of deleting it, and
// the captured pointer keeps the feed alive until then.
std::shared_ptr<TableFeed> TableFeed::consumer_of(std::shared_ptr<TableFeed> feed) {
  TableFeed* raw = feed.get();
  return std::shared_ptr<TableFeed>(raw, [keep = std::move(feed)](TableFeed* f) { f->abandon(); });
}

void TableFeed::push(TextTable block) {
  if (block.empty()) return;
  {
    std::unique_lock lock(mu_);
    room_.wait(lock, [this] { return abandoned_ || blocks_.size() < kLeadBlocks; });
    // Abandonment also ends the wait, so the flag is tested again before anything is queued.
    if (abandoned_ || ended_) return;
    blocks_.push_back(std::move(block));
  }
  ready_.notify_one();
}

void TableFeed::finish() {
  std::vector<TextTable> spares;  // nothing more is pushed to fill them
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    spares.swap(spares_);
  }
  ready_.notify_one();
}

void TableFeed::fail(std::string text) {
  std::vector<TextTable> spares;
  {
    std::lock_guard lock(mu_);
    // The first end stands: a failure after finish() is ignored.
    if (ended_) return;
    failure_ = std::move(text);
    ended_ = true;
    spares.swap(spares_);
  }
  ready_.notify_one();
}

bool TableFeed::abandoned() const {
  std::lock_guard lock(mu_);
  return abandoned_;
}

std::optional<TextTable> TableFeed::next() {
  std::unique_lock lock(mu_);
  ready_.wait(lock, [this] { return !blocks_.empty() || ended_; });
  // Queued blocks go out before the end or a failure is reported.
  if (!blocks_.empty()) {
    TextTable block = std::move(blocks_.front());
    blocks_.pop_front();
    lock.unlock();
    room_.notify_one();
    return block;
  }
  if (failure_) throw Error(*failure_);
  return std::nullopt;
}

void TableFeed::abandon() {
  // Swapped out under the lock but freed after it, so the producer does not wait while large
  // blocks are released.
  std::deque<TextTable> freed;
  std::vector<TextTable> spares;
  {
    std::lock_guard lock(mu_);
    abandoned_ = true;
    freed.swap(blocks_);
    spares.swap(spares_);
  }
  room_.notify_all();
}

void TableFeed::give_back(TextTable spent) {
  spent.clear_keeping_room();
  std::lock_guard lock(mu_);
  // Freed here, not kept, when nobody fills blocks any more.
  if (reuse_ && !abandoned_ && !ended_ && spares_.size() < kLeadBlocks)
    spares_.push_back(std::move(spent));
}

void TableFeed::reuse_blocks() {
  std::lock_guard lock(mu_);
  reuse_ = true;
}

std::optional<TextTable> TableFeed::spare() {
  std::lock_guard lock(mu_);
  if (spares_.empty()) return std::nullopt;
  TextTable t = std::move(spares_.back());
  spares_.pop_back();
  return t;
}

}  // namespace quorsql::core
