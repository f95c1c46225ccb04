// Rows handed from the thread that reads them to the thread that uses them
// in blocks, while they are still being read: a large request's rows are
// written to the database as they arrive instead of after the whole request.
//
// Has internal synchronisation: one producer thread (push, finish, fail)
// and one consumer thread (next, abandon) may use it at the same time. The
// queue is not bounded, so a producer never waits for its consumer; what it
// holds at most is what a fully read table would hold.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/text_table.hpp"

namespace quorsql::core {

class TableFeed {
 public:
  TableFeed() = default;
  TableFeed(const TableFeed&) = delete;
  TableFeed& operator=(const TableFeed&) = delete;

  // A feed that holds `rows` (one block, none when empty) and has ended.
  static std::shared_ptr<TableFeed> whole(TextTable rows);

  // Producer. A block holds whole rows; once the consumer has abandoned the
  // feed, blocks are dropped. After finish or fail nothing more is pushed.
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

 private:
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<TextTable> blocks_;
  bool ended_ = false;
  bool abandoned_ = false;
  std::optional<std::string> failure_;
};

}  // namespace quorsql::core
