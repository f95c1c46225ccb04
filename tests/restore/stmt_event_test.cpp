// The statement event is written straight into a reused buffer; its text
// must be the record's own JSON form, cut and escaped alike.
#include "restore/stmt_event.hpp"

#include <gtest/gtest.h>

#include "core/utf8.hpp"
#include "records/long_results.hpp"
#include "records/write.hpp"

namespace quorsql::restore {
namespace {

std::string record_form(std::uint64_t index, std::uint64_t total, bool ok, std::string_view stmt,
                        const std::optional<std::string>& error) {
  return records::to_json(records::RestoreStatementResult{
      index, total, ok, std::string(core::utf8_cut_chars(stmt, ok ? 300 : 100000)), error});
}

TEST(RestoreStmtEvent, WritesTheRecordsJsonForm) {
  std::string long_text;
  // Two-byte characters across the 300-character cut.
  for (int i = 0; i < 400; ++i) long_text += i % 3 ? "ž" : "a";
  const std::string huge(100005, 'x');
  const struct {
    const char* name;
    std::uint64_t index, total;
    bool ok;
    std::string stmt;
    std::optional<std::string> error;
  } cases[] = {
      {"plain", 0, 1, true, "CREATE TABLE t (a INTEGER)", std::nullopt},
      {"escapes", 7, 18446744073709551615u, true,
       "INSERT INTO t VALUES ('a\"b\\c\nd\te\x01' || char(13))", std::nullopt},
      {"not UTF-8", 3, 9, true, "SELECT 'a\xff\xfe' || x'00'", std::nullopt},
      {"cut to 300 characters", 12, 40, true, long_text, std::nullopt},
      {"failed, cut to 100000", 4, 5, false, huge, "near \"x\": syntax error"},
      {"failed with escapes", 1, 2, false, long_text, "line\n\"quoted\" \\ \xc3"},
      {"not run, no text", 2, 3, false, "", std::string()},
  };
  // Written over what a longer event left, as the reading thread does.
  std::string reused(200000, '#');
  for (const auto& c : cases) {
    const std::string want = record_form(c.index, c.total, c.ok, c.stmt, c.error);
    std::string fresh;
    write_restore_stmt_result(fresh, c.index, c.total, c.ok, c.stmt, c.error);
    EXPECT_EQ(fresh, want) << c.name;
    write_restore_stmt_result(reused, c.index, c.total, c.ok, c.stmt, c.error);
    EXPECT_EQ(reused, want) << c.name;
  }
}

}  // namespace
}  // namespace quorsql::restore
