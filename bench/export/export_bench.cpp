// Times one export of the benchmark table and prints
// "ours <what> seconds=... max_rss_kb=... rows=...".
//
//   export_bench csv|xlsx mariadb|postgres OUT [MAX_ID]
//       export_table_view of bench_rows (rows with id <= MAX_ID when given)
//   export_bench bare-xlsx mariadb|postgres OUT
//       the same rows read from the server and written cell by cell with
//       libxlsxwriter in constant-memory mode: no spool, no row texts
//   export_bench read mariadb|postgres -
//       the table view read of the CSV export, its cells in the texts the
//       file gets, into nothing: the floor of the export's reading side
#include <sys/resource.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/bench_profile.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/mysql/mysql_prepared_reader.hpp"
#include "engines/postgres/pg_stream.hpp"
#include "export/export_commands.hpp"
#include "export/export_writer.hpp"
#include "export/spreadsheet.hpp"
#include "export/table_view_reader.hpp"

namespace {

using namespace quorsql;

// Hands every streamed row straight to the worksheet.
class SheetSink final : public engines::RowSink {
 public:
  // The worksheet is borrowed: its workbook owns it and must stay open for as long as cells
  // arrive.
  explicit SheetSink(lxw_worksheet* ws) : ws_(ws) {}
  // Derives the numeric flags from the column types. The MariaDB branch of bare_xlsx hands them
  // over through set_numeric instead, which leaves has_ false.
  void set_columns(std::vector<std::string> names, std::vector<std::string> types) override {
    numeric_ = exports::numeric_flags(types, names.size());
    has_ = true;
  }
  bool has_columns() const override { return has_; }
  void begin_row() override {
    // Counting up before the first cell leaves worksheet row 0 empty and lets row_ double as the
    // row count: after three rows the cells stand in rows 1 to 3 and rows_total answers 3.
    ++row_;
    col_ = 0;
  }
  void cell(std::optional<std::string_view> text) override {
    // A null writes nothing, yet col_ still moves on below, so the values after it keep their
    // columns.
    if (text) {
      // libxlsxwriter takes a zero-terminated string, which a string_view does not promise, hence
      // the copy.
      std::string s(*text);
      // A column without a flag counts as text. In a numeric column, a text that
      // is_exact_number_text turns down is also stored as a string, not forced into a double.
      if (col_ < numeric_.size() && numeric_[col_] && exports::is_exact_number_text(s))
        worksheet_write_number(ws_, row_, col_, std::stod(s), nullptr);
      else
        worksheet_write_string(ws_, row_, col_, s.c_str(), nullptr);
    }
    ++col_;
  }
  void end_row() override {}
  uint64_t rows_total() const override { return row_; }
  void set_numeric(std::vector<bool> n) { numeric_ = std::move(n); }

 private:
  lxw_worksheet* ws_;
  std::vector<bool> numeric_;
  bool has_ = false;
  lxw_row_t row_ = 0;
  lxw_col_t col_ = 0;
};

uint64_t bare_xlsx(const records::Connection& conn, const std::string& database,
                   const std::string& table, const std::string& out, bool pg) {
  lxw_workbook_options options{};
  // In this mode libxlsxwriter writes a row out once a later one begins, so cells must come in row
  // order; the sink keeps to that because row_ only grows.
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(out.c_str(), &options);
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  SheetSink sink(ws);
  if (pg) {
    auto pool = connections::get_pg_pool(conn, database);
    auto lease = pool->acquire();
    // The unquoted name is folded to lower case by PostgreSQL and looked up on the session's
    // search path.
    engines::postgres::stream_pg_rows(*lease, "SELECT * FROM " + table, sink);
  } else {
    auto pool = connections::get_mysql_pool(conn, database);
    auto lease = pool->acquire();
    engines::mysql::MysqlPreparedReader reader(*lease,
                                               "SELECT * FROM `" + database + "`.`" + table + "`");
    std::vector<std::string> types;
    for (const auto& c : reader.columns()) types.push_back(c.type_name);
    // Must come before the first row, since cell consults the flags for each value.
    sink.set_numeric(exports::numeric_flags(types, types.size()));
    // This loop plays the part of the streaming call above; it leaves out end_row, which does
    // nothing in this sink.
    while (auto row = reader.next()) {
      sink.begin_row();
      for (size_t i = 0; i < row->size(); ++i) {
        auto t = engines::mysql::mysql_cell_text(*row, i);
        sink.cell(t ? std::optional<std::string_view>(*t) : std::nullopt);
      }
    }
  }
  // Closing assembles the file and frees the workbook with its worksheet, so the sink may not take
  // cells afterwards; reading its row count is still fine.
  workbook_close(wb);
  return sink.rows_total();
}

// Takes the cells and keeps only their count and size, so the read is
// timed without any writing.
class NoWhere final : public engines::RowSink {
 public:
  void set_columns(std::vector<std::string>, std::vector<std::string>) override { has_ = true; }
  bool has_columns() const override { return has_; }
  void begin_row() override {}
  // A null adds no bytes, just as an empty text does.
  void cell(std::optional<std::string_view> text) override { bytes_ += text ? text->size() : 0; }
  void end_row() override { ++rows_; }
  uint64_t rows_total() const override { return rows_; }
  engines::BytesText bytes_text() const override { return engines::BytesText::hex; }
  uint64_t bytes() const { return bytes_; }

 private:
  bool has_ = false;
  uint64_t rows_ = 0, bytes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // OUT is required in each mode, even for read, which writes no file.
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: export_bench csv|xlsx|bare-xlsx|read mariadb|postgres OUT [MAX_ID]\n");
    return 2;
  }
  const std::string what = argv[1];
  const bool pg = std::string(argv[2]) == "postgres";
  const std::string out = argv[3];
  const std::string database = bench::env("QUORSQL_BENCH_DATABASE", "quorsql_bench");
  const std::string table = bench::env("QUORSQL_BENCH_TABLE", "bench_rows");
  records::Connection conn = bench::server_profile(pg, "bench-export");
  try {
    // Started before a pool is asked for, so connecting counts towards the seconds.
    const auto start = std::chrono::steady_clock::now();
    uint64_t rows = 0;
    std::string label = "export_" + what + "_" + (pg ? "postgres" : "mariadb");
    if (what == "bare-xlsx") {
      rows = bare_xlsx(conn, database, table, out, pg);
    } else if (what == "read") {
      NoWhere sink;
      exports::read_table_view(exports::TableView{conn, database, table, {}, {}, {}}, sink);
      rows = sink.rows_total();
      // With no cell text at all, the time would be no floor for an export, so the run ends with
      // status 1 and prints no figure.
      if (sink.bytes() == 0) throw Error("the read handed no cell text");
    } else {
      std::optional<records::GridFilter> filter;
      // MAX_ID also goes into the label, so a limited run is told apart: csv postgres OUT 1000
      // prints export_csv_postgres_upto_1000. The other two modes ignore it.
      if (argc > 4) {
        filter.emplace();
        filter->conditions.push_back({"id", records::FilterOp::le, argv[4]});
        label += std::string("_upto_") + argv[4];
      }
      records::ExportOptions o;
      o.format = what;
      rows = exports::export_table_view(conn, database, table, filter, std::nullopt, {}, out, o);
    }
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    // The peak covers the process's whole life, which is why a run does a single export.
    getrusage(RUSAGE_SELF, &ru);
    std::printf("ours %s seconds=%.3f max_rss_kb=%ld rows=%llu\n", label.c_str(), s, ru.ru_maxrss,
                static_cast<unsigned long long>(rows));
  } catch (const Error& e) {
    std::fprintf(stderr, "[bench] export failed: %s\n", e.text());
    return 1;
  }
  return 0;
}
