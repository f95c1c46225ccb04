/*
 * Finds a command's arguments in the JSON payload or among the tables the transport read. JSON
 * reads go through lookup, which refuses a bytes payload; table reads try the transport's list
 * first and fall back to JSON. Taking uses an argument up: a feed leaves the list and a moved JSON
 * value leaves null behind, so a body should take a key once.
 */
#include "command/args.hpp"

#include <fmt/core.h>

namespace quorsql::command {

const boost::json::value* Args::lookup(std::string_view key) const {
  if (!payload_.has_value())
    throw invalid(
        key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command_, key));
  // A JSON payload that is no object has no keys at all.
  const boost::json::object* obj = payload_->if_object();
  if (obj == nullptr) return nullptr;
  return obj->if_contains(key);
}

boost::json::value Args::take(std::string_view key) {
  const boost::json::value* v = lookup(key);
  if (v == nullptr) throw missing_key(key);
  if (movable_ == nullptr) return *v;
  // lookup has already shown that the payload is an object holding this key, so neither step can
  // fail.
  return std::move(*(*movable_)->as_object().if_contains(key));
}

std::shared_ptr<core::TableFeed> Args::take_transport_table(std::string_view key) {
  // With a bytes payload this gives nullptr, so the caller goes on to take(), whose lookup throws
  // the proper error.
  if (!payload_.has_value() || tables_ == nullptr) return nullptr;
  // Searched from the back, so the last of several entries with one key wins.
  for (auto it = tables_->rbegin(); it != tables_->rend(); ++it)
    if (it->first == key) {
      std::shared_ptr<core::TableFeed> feed = std::move(it->second);
      // A reverse iterator's base() points one element further on, so next(it).base() is the
      // element just found.
      tables_->erase(std::next(it).base());
      return feed;
    }
  return nullptr;
}

std::shared_ptr<core::TableFeed> Args::take_feed(std::string_view key) {
  if (auto feed = take_transport_table(key)) return feed;
  return core::TableFeed::whole(take_table(key));
}

core::TextTable Args::take_table(std::string_view key) {
  if (auto feed = take_transport_table(key)) {
    core::TextTable out;
    bool first = true;
    while (auto block = feed->next()) {
      if (first) {
        // The first block is taken over whole; only later blocks are copied cell by cell, with
        // nulls kept as nulls.
        out = std::move(*block);
        first = false;
        continue;
      }
      for (std::size_t r = 0; r < block->rows(); ++r) {
        out.start_row();
        for (std::size_t c = 0; c < block->width(r); ++c) {
          if (const auto v = block->cell(r, c))
            out.add_cell(*v);
          else
            out.add_null();
        }
      }
    }
    return out;
  }
  boost::json::value v = take(key);
  using Row = core::TextTable::Row;
  try {
    core::TextTable out;
    if (!v.is_array()) {
      // Reading a non-array as a list of rows lets the records reader word the refusal for the
      // whole value.
      for (const auto& row : records::read<std::vector<Row>>(v)) out.add_row(row);
      return out;
    }
    for (auto& row : v.get_array()) {
      out.add_row(records::read<Row>(row));
      // Frees each JSON row once it is copied, so the request and the table are not both held in
      // full.
      row = nullptr;
    }
    return out;
  } catch (const records::ReadError& e) {
    throw invalid(key, e.what());
  }
}

Error invalid_arg(std::string_view command, std::string_view key, std::string_view detail) {
  return Error::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

Error Args::invalid(std::string_view key, std::string_view detail) const {
  return invalid_arg(command_, key, detail);
}

Error Args::missing_key(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

}  // namespace quorsql::command
