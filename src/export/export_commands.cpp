#include "export/export_commands.hpp"

#include <map>
#include <utility>

#include "connections/connection_lost.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/column_types.hpp"
#include "export/export_spool.hpp"
#include "export/export_writer.hpp"
#include "export/spreadsheet.hpp"
#include "export/table_exports.hpp"
#include "export/table_view_reader.hpp"
#include "query/result_cache.hpp"

namespace quorsql::exports {

namespace {

// Hands the rows of a table view straight to the writer of delimited text,
// JSON, XML or XLSX, so those formats need no spool. The file is begun with
// the first row (or at the end, for no rows), once the read is under way,
// as on the spool road.
class DirectRows final : public engines::RowSink {
 public:
  DirectRows(const std::filesystem::path& path, const records::ExportOptions& options,
             const TableView& view)
      : path_(path), options_(options), view_(view) {}

  void set_columns(std::vector<std::string> names, std::vector<std::string> types) override {
    if (has_columns_) return;
    names_ = std::move(names);
    types_ = std::move(types);
    has_columns_ = true;
  }
  bool has_columns() const override { return has_columns_; }
  void begin_row() override {
    if (!text_ && !xlsx_) open();
    at_ = 0;
    if (xlsx_)
      xlsx_->begin_row();
    else
      text_->begin_row();
  }
  void cell(std::optional<std::string_view> text) override {
    // PostgreSQL reads its infinities back in its own spelling, which the
    // row reader's number text does not keep.
    if (text && at_ < pg_float_.size() && pg_float_[at_]) {
      if (*text == "inf") text = "Infinity";
      if (*text == "-inf") text = "-Infinity";
    }
    ++at_;
    if (xlsx_)
      xlsx_->cell(text);
    else
      text_->cell(text);
  }
  void end_row() override {
    if (xlsx_)
      xlsx_->end_row();
    else
      text_->end_row();
    ++rows_;
  }
  uint64_t rows_total() const override { return rows_; }
  engines::BytesText bytes_text() const override { return engines::BytesText::hex; }

  uint64_t finish() {
    if (!text_ && !xlsx_) open();
    return xlsx_ ? xlsx_->finish() : text_->finish();
  }

 private:
  void open() {
    if (names_.empty()) names_ = fallback_view_names(view_);
    if (view_.conn.db_type == records::DbType::postgres)
      for (const auto& t : types_) {
        const std::string w = engines::declared_type_word(t);
        pg_float_.push_back(w == "float4" || w == "float8" || w == "real" ||
                            w == "double precision");
      }
    if (options_.format == "xlsx") {
      xlsx_.emplace(path_, names_, numeric_flags(types_, names_.size()));
      return;
    }
    text_.emplace(path_, options_);
    text_->start(names_);
  }

  const std::filesystem::path& path_;
  const records::ExportOptions& options_;
  const TableView& view_;
  std::vector<std::string> names_;
  std::vector<std::string> types_;
  bool has_columns_ = false;
  std::optional<TextRowWriter> text_;
  std::optional<XlsxRowWriter> xlsx_;
  uint64_t rows_ = 0;
  std::vector<bool> pg_float_;  // per column
  size_t at_ = 0;               // cells of the open row
};

// The byte cells of given rows by (row, column): the size each holds.
using CellSizes = std::map<std::pair<size_t, size_t>, size_t>;

CellSizes marked_sizes(const ByteMarks& marks) {
  CellSizes sizes;
  for (const auto& m : marks) {
    if (m.size() != 3) throw Error(kByteMarkShape);
    sizes[{m[0], m[1]}] = m[2];
  }
  return sizes;
}

// The byte count of a given row's cell "<binary {n} bytes>", else none.
std::optional<size_t> given_bytes_size(std::string_view text) {
  if (!text.starts_with("<binary ") || !text.ends_with(" bytes>")) return std::nullopt;
  return core::parse_digits<size_t>(text.substr(8, text.size() - 15));
}

// Rows from a caller that holds no marks: in a byte column the size text
// stands for bytes that caller was never sent.
CellSizes texts_read_as_sizes(const std::vector<std::string>& columns,
                              const std::vector<std::string>& column_types,
                              const std::vector<query::Row>& rows, records::DbType engine) {
  std::vector<bool> bytes(columns.size(), false);
  for (size_t i = 0; i < columns.size() && i < column_types.size(); ++i)
    bytes[i] = engines::holds_bytes_type(column_types[i], engine != records::DbType::postgres);
  CellSizes sizes;
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t i = 0; i < rows[r].size() && i < bytes.size(); ++i)
      if (const auto n = bytes[i] && rows[r][i] ? given_bytes_size(*rows[r][i]) : std::nullopt)
        sizes[{r, i}] = *n;
  return sizes;
}

}  // namespace

ExportedRows export_table_view(const TableView& view, const std::filesystem::path& path,
                               const records::ExportOptions& options) {
  if (options.format == "sql") return export_table_view_sql(view, path, options);
  // Every reader names its columns (XLSX needs the types for numeric cells)
  // before its first row, so these formats need no spool.
  if (is_row_text_format(options) || options.format == "xlsx") {
    remove_stale_export_spools_once();
    DirectRows out(path, options, view);
    bool by_place = false;
    try {
      by_place = read_table_view(view, out);
    } catch (const Error& e) {
      if (!connections::connection_lost(e)) throw;
      throw export_read_lost(e, out.rows_total());  // `out` removes its file as it goes
    }
    ExportedRows done{out.finish(), {}};
    if (by_place) done.warnings.push_back(pages_by_place_warning(view.table));
    return done;
  }
  ExportSpool spool;
  const ViewColumns cols = export_table_view_rows(view, spool.cache());
  ExportedRows done{export_from_cache(cols.names, cols.types, view.table, path, std::nullopt,
                                      spool.path(), view.conn.db_type, options),
                    {}};
  if (cols.by_place) done.warnings.push_back(pages_by_place_warning(view.table));
  return done;
}

uint64_t export_rows(const std::vector<std::string>& columns,
                     const std::vector<std::string>& column_types,
                     const std::vector<query::Row>& rows, const std::filesystem::path& path,
                     const records::ExportOptions& options, records::DbType engine,
                     const std::string& table, const std::optional<ByteMarks>& marks) {
  const auto sizes =
      marks ? marked_sizes(*marks) : texts_read_as_sizes(columns, column_types, rows, engine);
  ExportSpool spool;
  SpoolWriter writer(spool.cache());
  for (size_t r = 0; r < rows.size(); ++r) {
    writer.begin_row();
    for (size_t i = 0; i < rows[r].size(); ++i) {
      const std::optional<std::string>& cell = rows[r][i];
      const auto size = cell ? sizes.find({r, i}) : sizes.end();
      if (size != sizes.end())
        writer.bytes_cell(size->second);
      else
        writer.cell(cell ? std::optional<std::string_view>(*cell) : std::nullopt);
    }
    writer.end_row();
  }
  writer.finish();
  return export_from_cache(columns, column_types, table, path, std::nullopt, spool.path(), engine,
                           options);
}

uint64_t export_query_from_cache(const std::string& query_id, const std::filesystem::path& path,
                                 const records::ExportOptions& options,
                                 const std::optional<records::CacheSort>& sort,
                                 records::DbType engine) {
  // A copy of the entry: the registry is not held while the file is read.
  std::optional<query::CachedResult> entry = query::find_cached_result(query_id);
  if (!entry) throw Error(kQueryCacheNotFound);
  return export_from_cache(entry->columns, entry->column_types, "query_result", path, sort,
                           entry->path, engine, options);
}

}  // namespace quorsql::exports
