// Rows handed from the thread that reads them to the thread that uses them
// in blocks, while they are still being read: a large request's rows are
// written to the database as they arrive instead of after the whole request.
//
// Has internal synchronisation: one producer thread (push, finish, fail,
// reuse_blocks, spare) and one consumer thread (next, abandon, give_back)
// may use it at the same time. The queue is bounded: a producer that is
// kLeadBlocks blocks ahead of its consumer waits in push(), so what a feed
// holds does not grow with the rows it carries. A consumer may give its
// spent blocks back, and the producer fills them again: a long feed then
// allocates its blocks once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/text_table.hpp"

namespace quorsql::core {

class TableFeed {
 public:
  // The most blocks queued before push() waits.
  static constexpr std::size_t kLeadBlocks = 2;

  TableFeed() = default;
  TableFeed(const TableFeed&) = delete;
  TableFeed& operator=(const TableFeed&) = delete;

  // A feed that holds `rows` (one block, none when empty) and has ended.
  static std::shared_ptr<TableFeed> whole(TextTable rows);
  // The consumer's handle on `feed`: once the last copy of it is gone the
  // feed is abandoned, so a producer never waits for a consumer that ended
  // without reading to the end.
  static std::shared_ptr<TableFeed> consumer_of(std::shared_ptr<TableFeed> feed);

  // Producer. A block holds whole rows; it waits while kLeadBlocks blocks
  // are queued. Once the consumer has abandoned the feed, blocks are
  // dropped. After finish or fail nothing more is pushed.
  void push(TextTable block);
  void finish();
  // The rest of the rows could not be read: the consumer's next() throws
  // quorsql::Error with `text` once it has taken the blocks before it.
  void fail(std::string text);
  // True once the consumer wants no more rows.
  bool abandoned() const;

  // Consumer. Waits for the next block; nullopt once the rows have ended.
  // Throws quorsql::Error with the producer's text after fail().
  std::optional<TextTable> next();
  // No more blocks are wanted: the queued ones are freed, later ones dropped.
  void abandon();
  // A block the consumer has done with, for the producer to fill again.
  // Kept while the producer reuses blocks and fewer than kLeadBlocks wait
  // to be filled, else freed.
  void give_back(TextTable spent);

  // Producer: blocks given back are kept for spare() from now on (a
  // producer that never asks for them would only hold them).
  void reuse_blocks();
  // Producer: a block given back, without rows and with its room; none
  // when none waits.
  std::optional<TextTable> spare();

 private:
  mutable std::mutex mu_;
  std::condition_variable ready_;  // a block or the end, for the consumer
  std::condition_variable room_;   // room in the queue, for the producer
  std::deque<TextTable> blocks_;
  std::vector<TextTable> spares_;
  bool ended_ = false;
  bool abandoned_ = false;
  bool reuse_ = false;
  std::optional<std::string> failure_;
};

}  // namespace quorsql::core
