// The bookkeeping of named prepared statements kept on one PostgreSQL
// connection, keyed by their text: which name holds which text, in order of
// last use, and which names wait to be deallocated on the server. At most
// `capacity` are kept; the least recently used one is pushed out. Names are
// never reused on a connection, so a statement still waiting to be
// deallocated cannot be mistaken for a newer one.
//
// It only keeps names; Connection sends the statements. The statements
// belong to the server session: whoever resets or replaces the session
// clears the cache (Connection::reset_session does). A cache belongs to one
// Connection and is used by its thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorsql::engines::postgres {

class StatementCache {
 public:
  static constexpr size_t kDefaultCapacity = 32;

  explicit StatementCache(size_t capacity = kDefaultCapacity);
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The name of the kept statement of `sql`, made the most recently used;
  // null when it is not kept.
  const std::string* find(std::string_view sql);
  // A name never used on this connection, for a statement about to be
  // prepared.
  std::string new_name();
  // For a statement about to be prepared: when the cache is full, the
  // least recently used statement waits to be deallocated, so it can go in
  // the same round trip.
  void make_room();
  // Keeps `sql` under `name` (prepared on the server meanwhile). When the
  // cache is full, the least recently used statement waits to be
  // deallocated.
  void keep(std::string_view sql, std::string name);
  // Stops keeping `sql`; its name waits to be deallocated when the server
  // still holds it.
  void forget(std::string_view sql, bool on_server = true);
  // The names waiting to be deallocated; the caller deallocates them.
  std::vector<std::string> take_closing();
  // Forgets everything, the names waiting included: for a session whose
  // prepared statements the server has dropped (DISCARD ALL).
  void clear();
  // When `generation` differs from the one the kept statements were
  // prepared under, they all wait to be deallocated; then it is remembered.
  // Callers pass a count that moves whenever table definitions may have
  // changed.
  void renew(uint64_t generation);

  size_t size() const { return order_.size(); }
  size_t closing() const { return closing_.size(); }

 private:
  struct Kept {
    std::string sql;
    std::string name;
  };
  using Order = std::list<Kept>;  // most recently used first

  const size_t capacity_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator> index_;  // views into order_
  std::vector<std::string> closing_;
  uint64_t next_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace quorsql::engines::postgres
