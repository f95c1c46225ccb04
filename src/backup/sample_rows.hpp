// The rows a sample dump collects for one table: each row once per key
// (the primary key, or the whole row without one), and their final order
// by key. Pure functions over plain values; one thread per SampleTable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dump_text/dump_text.hpp"

namespace quorsql::backup {

using KeyTuple = std::vector<std::string>;

struct KeyTupleHash {
  size_t operator()(const KeyTuple& key) const noexcept;
};

// A sample dump's working state of one table.
struct SampleTable {
  engines::TableDdl ddl;
  // Positions of the primary-key columns (key order) in the column list;
  // empty without a key, or when a key column is not in the list.
  std::vector<size_t> key_positions;
  // Rows in the order added, each cell an SQL literal as the dump renders it.
  std::vector<dump_text::ValueRow> rows;
  std::unordered_set<KeyTuple, KeyTupleHash> seen_keys;
  // Rows held right after the table's own sample query.
  uint64_t sampled_rows = 0;
  // Leading rows whose foreign keys have been followed.
  uint64_t followed_rows = 0;
  bool selected = false;
};

// The row's values at `positions`, in that order.
// REQUIRES: every position lies within the row.
KeyTuple project_row(const dump_text::ValueRow& row, const std::vector<size_t>& positions);

// Appends the row unless a row with an equal key is held already (the
// first one wins). Answers whether it was added.
bool add_sample_row(SampleTable& table, dump_text::ValueRow row);

// Orders the rows by key, stably; without key positions they stay as added.
void sort_rows_by_key(SampleTable& table);

// Orders two key literals. Each loses a leading N before a quote, then
// one enclosing pair of single quotes. Numbers come before texts and
// compare by value (NaN after every other number, equal to NaN); texts
// compare byte by byte. Keeping the two kinds apart makes this a strict
// weak order for any mix of values, which the sort requires. Answers
// <0, 0 or >0.
int compare_key_values(std::string_view a, std::string_view b);

}  // namespace quorsql::backup
