// The import wizard's CSV fixture is the program's own export: the file
// checked in beside the wizard's tests must be exactly what export_rows
// writes today, so the wizard is tested against the real export format.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>
#include "export/export_commands.hpp"
#include "support/build_paths.hpp"

namespace quorsql::import {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// 14 rows; every other note holds a CR LF line break, one a quote and a
// comma, the last is NULL.
std::vector<query::Row> line_break_rows() {
  std::vector<query::Row> rows;
  for (int i = 1; i <= 14; ++i) {
    query::Cell note;
    if (i % 2 == 1)
      note = "line1\r\nline2";
    else if (i == 2)
      note = "say \"hi\", then go";
    else if (i < 14)
      note = "plain " + std::to_string(i);
    rows.push_back({std::to_string(i), note});
  }
  return rows;
}

TEST(WizardFixture, LineBreakCsvIsWhatTheExportWrites) {
  const fs::path dir =
      fs::temp_directory_path() / ("quorsql-wizard-fixture-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "export_line_breaks.csv";
  records::ExportOptions options;
  options.format = "csv";
  EXPECT_EQ(exports::export_rows({"id", "note"}, {"INT", "TEXT"}, line_break_rows(), out, options,
                                 records::DbType::mysql, "t"),
            14u);
  const std::string written = read_bytes(out);
  const std::string checked_in =
      read_bytes(fs::path(QUORSQL_WIZARD_FIXTURES) / "export_line_breaks.csv");
  EXPECT_EQ(written, checked_in) << "the export now writes " << out;
  if (written == checked_in) fs::remove_all(dir);
}

}  // namespace
}  // namespace quorsql::import
