// Outcomes of work whose window went away before it could hear them (an
// import cut off with rows stored): kept in memory until a window asks, and
// answered once. The newest kMaxKept are kept.
//
// Internally synchronised: callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorsql::core {

inline constexpr std::size_t kMaxKept = 20;

// Keeps `text` (the user's words for what became of the work) for the next
// window that asks.
void keep_unheard_outcome(std::string text);

// Every outcome kept, oldest first; they are forgotten as they are answered.
std::vector<std::string> take_unheard_outcomes();

}  // namespace quorsql::core
