/*
 * Keeps one atomic counter whose releasing increment pairs with the acquiring load, so a reader
 * who sees a new count also sees what was written before it.
 */
#include "query/catalog_epoch.hpp"

#include <atomic>

namespace quorsql::query {
namespace {
std::atomic<uint64_t> epoch{0};
}

uint64_t catalog_epoch() { return epoch.load(std::memory_order_acquire); }

void note_catalog_change() { epoch.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace quorsql::query
