/*
 * Keeps an LRU list of statements in order_, front most recent, with index_ mapping each text to
 * its list node. A lookup that finds nothing leads the caller through new_name and make_room to a
 * prepare, then keep. Names that leave the list by eviction, forget or renew gather in closing_
 * until take_closing hands them over.
 */
#include "engines/postgres/pg_statement_cache.hpp"

#include <utility>

namespace quorsql::engines::postgres {

// A capacity of 0 becomes 1, since make_room would otherwise take the back of an empty list.
StatementCache::StatementCache(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

const std::string* StatementCache::find(std::string_view sql) {
  auto it = index_.find(sql);
  if (it == index_.end()) return nullptr;
  // Splicing relinks the node without moving it, so the iterator and the text view held in index_
  // stay valid.
  order_.splice(order_.begin(), order_, it->second);
  return &it->second->name;
}

// The counter survives clear and renew, so numbers go on rising: quorsql_stmt_1, quorsql_stmt_2
// and so on.
std::string StatementCache::new_name() { return "quorsql_stmt_" + std::to_string(++next_); }

void StatementCache::make_room() {
  if (order_.size() < capacity_) return;
  closing_.push_back(std::move(order_.back().name));
  // The index key is a view into this node's text, so the entry goes before the node does.
  index_.erase(order_.back().sql);
  order_.pop_back();
}

void StatementCache::keep(std::string_view sql, std::string name) {
  // Dropping an older entry of the same text first frees its place, so make_room does not push out
  // another statement for it.
  forget(sql);
  make_room();
  order_.push_front(Kept{std::string(sql), std::move(name)});
  // The key must view the stored copy, not the caller's `sql`, which may be gone after the call.
  index_.emplace(order_.front().sql, order_.begin());
}

void StatementCache::forget(std::string_view sql, bool on_server) {
  auto it = index_.find(sql);
  if (it == index_.end()) return;
  const auto where = it->second;
  index_.erase(it);
  if (on_server) closing_.push_back(std::move(where->name));
  order_.erase(where);
}

std::vector<std::string> StatementCache::take_closing() { return std::exchange(closing_, {}); }

void StatementCache::clear() {
  index_.clear();
  order_.clear();
  closing_.clear();
}

void StatementCache::renew(uint64_t generation) {
  if (generation == generation_) return;
  // Unlike clear, the session still holds these statements, so their names are queued for
  // deallocation.
  for (auto& k : order_) closing_.push_back(std::move(k.name));
  index_.clear();
  order_.clear();
  generation_ = generation;
}

}  // namespace quorsql::engines::postgres
