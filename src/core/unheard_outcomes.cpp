#include "core/unheard_outcomes.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace quorsql::core {

namespace {

struct Kept {
  std::mutex mu;
  std::deque<std::string> texts;
};

Kept& kept() {
  static Kept k;
  return k;
}

}  // namespace

void keep_unheard_outcome(std::string text) {
  Kept& k = kept();
  std::lock_guard lock(k.mu);
  k.texts.push_back(std::move(text));
  // Nobody may ask for a long time; the oldest go first.
  while (k.texts.size() > kMaxKept) k.texts.pop_front();
}

std::vector<std::string> take_unheard_outcomes() {
  Kept& k = kept();
  std::lock_guard lock(k.mu);
  std::vector<std::string> out(std::make_move_iterator(k.texts.begin()),
                               std::make_move_iterator(k.texts.end()));
  k.texts.clear();
  return out;
}

}  // namespace quorsql::core
