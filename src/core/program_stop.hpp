// The program's own end (a stop signal, the last window closed): work that
// must not be cut off unsaid holds a StopHandle while it runs, and the
// shell, before it ends the process, asks each one to stop as its Stop
// would and waits for them, within a bound.
//
// Internally synchronised: callable from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quorsql::core {

class StopHandle {
 public:
  // Registers `stop`, which stop_running_work() calls at most once, on its
  // own thread, with the registry's lock held: it must only signal the
  // work (end its feed, set its flag) and never wait for it.
  explicit StopHandle(std::function<void()> stop);
  // Unregisters; the work is over.
  ~StopHandle();
  StopHandle(const StopHandle&) = delete;
  StopHandle& operator=(const StopHandle&) = delete;

 private:
  std::size_t id_;
};

// Held by a thread that runs a window's command, until the command's answer
// is handed on: work that ends on this thread counts as running till then,
// so the program's end does not close the window ahead of that answer.
class AnswerHold {
 public:
  AnswerHold();
  ~AnswerHold();
  AnswerHold(const AnswerHold&) = delete;
  AnswerHold& operator=(const AnswerHold&) = delete;

 private:
  std::vector<std::size_t> ended_;
  std::vector<std::size_t>* outer_;
};

// Work that the program's end does not wait for, as it cannot be stopped
// half way (a dump reads its rows to the end; a write into a table that
// cannot undo it): `cut` runs once if the work is still going when the
// program has stopped what it could and is about to end, on the ending
// thread. It may record what became of the work and end a statement at
// its server; it must not wait for the work. The destructor waits for a
// `cut` that is running.
class CutOffHook {
 public:
  explicit CutOffHook(std::function<void()> cut);
  ~CutOffHook();
  CutOffHook(const CutOffHook&) = delete;
  CutOffHook& operator=(const CutOffHook&) = delete;

 private:
  std::size_t id_;
};

// The program's last step before it ends, after stop_running_work: runs the
// `cut` of every CutOffHook still held, one after another. Answers how many
// ran.
std::size_t cut_off_remaining_work();

// Whether the program has begun to stop its work.
bool program_stopping();

// Marks the program stopping, calls every registered stop, and waits until
// every handle is gone or `limit` has passed. Answers how many works were
// running when it began (0: nothing was cut).
std::size_t stop_running_work(std::chrono::milliseconds limit);

// Work stopped with the program keeps `outcome` (what it stored, what not)
// for the next start and throws the answer this gives in its place: a
// window still connected as the program ends may never read its answer,
// and one that does must not hear the outcome again at the next start.
Error kept_for_next_start(std::string outcome);

}  // namespace quorsql::core
