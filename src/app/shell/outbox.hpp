// The frames waiting to go to one window, in their order: answers and
// events. Event frames that queued up behind a write go out as one frame
// (wire.hpp's events_frame): a restore of a million statements is a million
// events, and a frame each costs a send here and a wake-up of the window.
// Answers are never merged, so every answer still follows the events sent
// before it.
//
// Not synchronized: the window channel's, on the IPC thread.
#pragma once

#include <deque>
#include <string>

namespace quorsql::app::shell {

class Outbox {
 public:
  void add_answer(std::string frame) { frames_.push_back({std::move(frame), Kind::answer}); }
  void add_event(std::string frame) { frames_.push_back({std::move(frame), Kind::event}); }
  bool empty() const { return frames_.empty(); }

  // The frame to write next, with the events waiting at the front merged
  // into it. It stays as it is, at the front, until pop(). REQUIRES:
  // !empty().
  const std::string& next();
  // The frame next() answered was written.
  void pop() {
    frames_.pop_front();
    front_fixed_ = false;
  }

 private:
  // An answer, one event, or events merged.
  enum class Kind { answer, event, events };
  struct Outgoing {
    std::string text;
    Kind kind = Kind::answer;
  };

  void merge_waiting_events();

  std::deque<Outgoing> frames_;
  bool front_fixed_ = false;  // next() answered the front: it is being written
};

}  // namespace quorsql::app::shell
