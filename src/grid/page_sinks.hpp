// Where a grid page's rows go as the engine reads them: into a QueryResult
// (ResultPageSink), or straight into the page's JSON answer (JsonPageSink),
// which then needs no cell of its own on the heap and no second pass.
// Both show a byte value as its text when it is UTF-8, else by its size,
// marking the cells shown by their size, and both name the columns with
// the first row, so a page without rows has no columns.
//
// A sink belongs to the one thread that reads the page.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "engines/row_sink.hpp"
#include "records/results.hpp"

namespace quorsql::grid {

// What a page's answer holds besides its rows.
struct PageEnd {
  uint64_t rows_total = 0;
  uint64_t execution_ms = 0;
  bool truncated = false;
  // The bytes of the key cells shown by their size (KeyHexColumnsSink).
  std::vector<records::KeyBytes> key_bytes;
};

class ResultPageSink final : public engines::RowSink {
 public:
  explicit ResultPageSink(records::QueryResult& out) : out_(out) {}
  void set_columns(std::vector<std::string> names, std::vector<std::string> types) override;
  bool has_columns() const override { return !out_.columns.empty(); }
  void begin_row() override;
  void cell(std::optional<std::string_view> text) override;
  void bytes_cell(size_t n) override;
  void end_row() override {}
  uint64_t rows_total() const override { return out_.rows.size(); }
  engines::BytesText bytes_text() const override { return engines::BytesText::text_when_utf8; }

 private:
  records::QueryResult& out_;
};

class JsonPageSink final : public engines::RowSink {
 public:
  JsonPageSink();
  void set_columns(std::vector<std::string> names, std::vector<std::string> types) override;
  bool has_columns() const override { return named_; }
  void begin_row() override;
  void cell(std::optional<std::string_view> text) override;
  void bytes_cell(size_t n) override;
  void end_row() override;
  uint64_t rows_total() const override { return rows_; }
  engines::BytesText bytes_text() const override { return engines::BytesText::text_when_utf8; }

  // The answer: the same text as records::write of the QueryResult that
  // these rows and `end` make (without a query id). The sink is spent.
  std::string finish(const PageEnd& end);

 private:
  // The columns and the opening of the rows, once, before the first row.
  void write_head();

  core::JsonWriter w_;
  std::vector<std::string> names_, types_;
  std::vector<std::array<uint64_t, 3>> binary_;
  uint64_t rows_ = 0, col_ = 0;
  bool named_ = false, head_ = false;
};

// A sink that passes its rows on to `rows`, less columns of its own.
class PassOnSink : public engines::RowSink {
 public:
  explicit PassOnSink(engines::RowSink& rows) : rows_(rows) {}
  bool has_columns() const override { return rows_.has_columns(); }
  uint64_t rows_total() const override { return rows_.rows_total(); }
  engines::BytesText bytes_text() const override { return rows_.bytes_text(); }

 protected:
  engines::RowSink& rows_;
};

// Passes the rows on to `rows` without their last columns, the hex digits
// of the key columns `keys` names (one each, in that order), and keeps the
// digits of the key cells that held bytes (shown by their size or as their
// text): the value a window finds such a row by, which a text of the same
// bytes could not be on every engine. Digits are kept lower-case, whatever the engine sent.
// REQUIRES: `rows` has no columns yet.
class KeyHexColumnsSink final : public PassOnSink {
 public:
  KeyHexColumnsSink(engines::RowSink& rows, std::vector<std::string> keys)
      : PassOnSink(rows), keys_(std::move(keys)) {}
  void set_columns(std::vector<std::string> names, std::vector<std::string> types) override;
  void begin_row() override;
  void cell(std::optional<std::string_view> text) override;
  void bytes_cell(size_t n) override;
  void bytes_text_cell(std::string_view text) override;
  void end_row() override;
  std::vector<records::KeyBytes> take() { return std::move(kept_); }

 private:
  std::vector<std::string> keys_;
  std::vector<size_t> at_;     // each key's position among the shown columns
  std::vector<size_t> sized_;  // this row's columns that held bytes
  std::vector<records::KeyBytes> kept_;
  size_t shown_ = 0, col_ = 0;
  uint64_t row_ = 0;
};

// Passes the rows on to `rows` without their last column, a count sent
// along with the page (the same on every row): total() is its value on the
// first row, none while no row came.
// REQUIRES: `rows` has no columns yet.
class CountColumnSink final : public PassOnSink {
 public:
  explicit CountColumnSink(engines::RowSink& rows) : PassOnSink(rows) {}
  void set_columns(std::vector<std::string> names, std::vector<std::string> types) override;
  void begin_row() override;
  void cell(std::optional<std::string_view> text) override;
  void bytes_cell(size_t n) override;
  void bytes_text_cell(std::string_view text) override;
  void end_row() override;
  std::optional<int64_t> total() const { return total_; }

 private:
  size_t columns_ = 0, col_ = 0;
  std::optional<int64_t> total_;
};

}  // namespace quorsql::grid
