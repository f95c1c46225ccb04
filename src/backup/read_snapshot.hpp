// The rows of a dump, read inside one consistent read-only transaction
// where the engine offers one, so that a dump of a live database keeps its
// foreign keys consistent: MariaDB/MySQL START TRANSACTION WITH CONSISTENT
// SNAPSHOT, READ ONLY and PostgreSQL REPEATABLE READ READ ONLY, each on a
// connection of its own held for the whole dump; SQLite one read
// transaction. Profiles on the HTTP tunnel read page by page and SQL
// Server per statement, without a snapshot.
// Not copyable; one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dump_text/dump_text.hpp"
#include "dump_text/rows.hpp"
#include "records/connection.hpp"

namespace quorsql::backup {

class ReadSnapshot {
 public:
  // Called after each row, so the caller can write out what has gathered.
  using AfterRow = std::function<void()>;

  // Opens the snapshot for the profile's engine. Throws the pool's or the
  // driver's error text.
  static std::unique_ptr<ReadSnapshot> open(const records::Connection& conn,
                                            const std::string& database);
  virtual ~ReadSnapshot() = default;

  // Adds every row of the table to `insert`, which writes it into `text`,
  // as it is read, each cell an SQL value of the engine; only the current
  // row (or tunnel page) is held. With `history` (MariaDB) every version
  // of every row, the period's columns last. Throws the driver's error
  // text unchanged.
  virtual void table_rows(const std::string& table, const engines::TableDdl& ddl,
                          dump_text::InsertTextBuilder& insert, std::string& text,
                          const AfterRow& after_row,
                          const std::optional<dump_text::SystemPeriod>& history) = 0;
  // Called inside a row of a large value, where the engine writes one in
  // pieces, so the caller can write out what has gathered of it.
  void spill_with(AfterRow spill) { spill_ = std::move(spill); }

 protected:
  AfterRow spill_;
};

}  // namespace quorsql::backup
