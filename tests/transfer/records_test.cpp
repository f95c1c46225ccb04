// JSON forms of the transfer's reports, plan records and progress payload.
#include <gtest/gtest.h>

#include "records/long_results.hpp"
#include "records/write.hpp"
#include "transfer/transfer_records.hpp"

namespace quorsql::transfer {
namespace {

// Whole strings are compared, so the order of the keys, their spelling and the lack of spaces are
// all part of what is checked. Fields left unset must still appear, as null, [], 0 or false.
TEST(TransferRecordsJson, TableReportAndZeroDates) {
  TransferTableReport ok;
  ok.table = "t";
  ok.rows_transferred = 12;
  EXPECT_EQ(
      to_json(ok),
      "{\"table\":\"t\",\"rows_transferred\":12,\"error\":null,\"warnings\":[],"
      "\"indexes_found\":0,\"indexes_created\":0,\"index_read_failed\":false,"
      "\"foreign_keys_found\":0,\"foreign_keys_created\":0,\"zero_dates\":[],\"changes\":[]}");
  // Starts from a copy of ok, so the table name and the 12 rows carry over into the second
  // expected text.
  TransferTableReport bad = ok;
  bad.error = "boom \"x\"";
  bad.warnings = {"w"};
  bad.index_read_failed = true;
  // Values go by position: column, to_null, to_floor, floor, clamped. The first entry thus reads 1
  // to null, 2 to the floor 0001-01-01 and 3 clamped.
  bad.zero_dates = {{"d", 1, 2, "0001-01-01", 3}, {"e", 0, 0, "f", 1}};
  bad.changes = {"typeChanged: c: uuid → TEXT"};
  EXPECT_EQ(
      to_json(std::vector<TransferTableReport>{bad}),
      "[{\"table\":\"t\",\"rows_transferred\":12,\"error\":\"boom \\\"x\\\"\",\"warnings\":[\"w\"],"
      "\"indexes_found\":0,\"indexes_created\":0,\"index_read_failed\":true,"
      "\"foreign_keys_found\":0,\"foreign_keys_created\":0,\"zero_dates\":["
      "{\"column\":\"d\",\"to_null\":1,\"to_floor\":2,\"floor\":\"0001-01-01\",\"clamped\":3},"
      "{\"column\":\"e\",\"to_null\":0,\"to_floor\":0,\"floor\":\"f\",\"clamped\":1}],"
      "\"changes\":[\"typeChanged: c: uuid → TEXT\"]}]");
}

TEST(TransferRecordsJson, ProgressAndPlanRecords) {
  // The empty message stays "" while the absent detail becomes null, so a reader can tell the two
  // apart.
  TransferProgress p{"t", 5, 10, "schema", "creatingTable", "", std::nullopt};
  EXPECT_EQ(to_json(p),
            "{\"table\":\"t\",\"rows_done\":5,\"rows_total\":10,\"status\":\"schema\","
            "\"code\":\"creatingTable\",\"message\":\"\",\"detail\":null}");

  records::TransferTablePlan failed;
  failed.table = "gone";
  failed.error = "no such table";
  EXPECT_EQ(records::to_json(failed),
            "{\"table\":\"gone\",\"columns\":0,\"rows\":0,\"index_ddl\":[],\"skipped_indexes\":[],"
            "\"default_ddl\":[],\"fk_ddl\":[],\"fk_skipped\":[],\"triggers\":[],\"notes\":[],"
            "\"error\":\"no such table\"}");
  // The two empty braces are tables and available, in that order.
  records::CollationIssue issue{"x_ci", "x", {}, {}, std::nullopt};
  EXPECT_EQ(records::to_json(issue),
            "{\"collation\":\"x_ci\",\"charset\":\"x\",\"tables\":[],\"available\":[],"
            "\"suggested\":null}");
  records::TransferPlan plan;
  plan.src_engine = "MariaDB";
  plan.dst_engine = "SQLite";
  plan.tables = {failed};
  // Changes only the plan's copy; failed keeps its empty list.
  plan.tables[0].skipped_indexes = {{"PRIMARY", "primaryKey"}};
  const std::string json = records::to_json(plan);
  // The table's full form is compared above, so here only the two ends and the skipped index are
  // matched.
  EXPECT_TRUE(
      json.starts_with("{\"same_engine\":false,\"src_engine\":\"MariaDB\","
                       "\"dst_engine\":\"SQLite\",\"tables\":[{"))
      << json;
  EXPECT_NE(json.find("\"skipped_indexes\":[{\"name\":\"PRIMARY\",\"reason\":\"primaryKey\"}]"),
            std::string::npos);
  EXPECT_TRUE(
      json.ends_with("],\"fk_read_error\":null,\"collation_issues\":[],"
                     "\"collation_read_error\":null}"))
      << json;
}

}  // namespace
}  // namespace quorsql::transfer
