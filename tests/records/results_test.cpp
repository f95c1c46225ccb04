// Command answers: every key present in declaration order, absent values as
// null, the two marked keys left out instead, compact form.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "records/analysis_results.hpp"
#include "records/long_results.hpp"
#include "records/results.hpp"
#include "records/write.hpp"

namespace quorsql::records {
namespace {

// The key query_id comes last, so leaving it out also has to drop the comma before it.
TEST(QueryResultRecord, QueryIdIsLeftOutWhenAbsent) {
  // A result with nothing set still writes its lists as [] and its counters as 0.
  QueryResult r;
  EXPECT_EQ(
      to_json(r),
      R"({"columns":[],"column_types":[],"rows":[],"rows_total":0,"execution_ms":0,"truncated":false})");
  r.columns = {"a\"b\\c\td", "\x01", "šđč"};
  r.column_types = {"INT", "TEXT", "TEXT"};
  // Cells are strings whatever the column type, so the INT cell keeps its quotes. A null cell and
  // an empty string are written differently.
  r.rows = {{std::nullopt, std::nullopt, std::nullopt},
            {std::string("1"), std::string(""), std::string("x")}};
  r.rows_total = 2;
  // The largest unsigned 64-bit value: going through a signed integer or a double on the way out
  // would change its digits.
  r.execution_ms = 18446744073709551615u;
  r.truncated = true;
  r.query_id = "q-1";
  EXPECT_EQ(to_json(r),
            R"({"columns":["a\"b\\c\td","\u0001","šđč"],"column_types":["INT","TEXT","TEXT"],)"
            R"("rows":[[null,null,null],["1","","x"]],"rows_total":2,)"
            R"("execution_ms":18446744073709551615,"truncated":true,"query_id":"q-1"})");
}

TEST(CatalogRecords, OptionalKeysAreNull) {
  // The members are given by position, so a field added in the middle of the struct shifts every
  // value after it. Each {} is an absent optional and must come out as null.
  ColumnInfo c{"id", "int(11)", false, true, {}, {}, true, {}, {}, {}, {}};
  // The raw string needs the x delimiter because the text int(11) followed by a quote would end a
  // plain one early.
  EXPECT_EQ(to_json(c),
            R"x({"name":"id","col_type":"int(11)","nullable":false,"primary_key":true,)x"
            R"("default_value":null,"comment":null,"auto_increment":true,"collation":null,)"
            R"("on_update":null,"extra":null,"domain":null})");
  // The two nulls keep their places in sub_parts, giving the list one entry for each of the two
  // columns.
  EXPECT_EQ(
      to_json(IndexInfo{"ix", {"a", "b"}, false, "BTREE", {std::nullopt, std::nullopt}}),
      R"({"name":"ix","columns":["a","b"],"unique":false,"index_type":"BTREE","sub_parts":[null,null]})");
  EXPECT_EQ(to_json(IndexInfo{"p", {"t"}, true, "BTREE", {10u}}),
            R"({"name":"p","columns":["t"],"unique":true,"index_type":"BTREE","sub_parts":[10]})");
  // The two {} at the end are on_delete and on_update, written as null and not dropped.
  EXPECT_EQ(
      to_json(ForeignKeyInfo{"o", "c", "p", "id", "fk", 1, {}, {}}),
      R"({"table_name":"o","column_name":"c","referenced_table":"p","referenced_column":"id",)"
      R"("constraint_name":"fk","ordinal":1,"on_delete":null,"on_update":null})");
  // A list at the top level is written as a bare array, without an object around it; an empty one
  // is [] and not null.
  EXPECT_EQ(to_json(std::vector<UserInfo>{{"root", "%", "mysql_native_password"}}),
            R"([{"user":"root","host":"%","plugin":"mysql_native_password"}])");
  EXPECT_EQ(to_json(std::vector<FunctionInfo>{}), "[]");
}

TEST(LongCommandResults, ListsAndNulls) {
  EXPECT_EQ(to_json(ImportRowsResult{}), R"({"inserted":0,"skipped":0,"errors":[],"not_tried":0})");
  EXPECT_EQ(to_json(RestoreResult{3, 4}), R"({"success":3,"total":4})");
  // The error key is present for a statement that worked as well, as null, so whoever reads the
  // answer need not test for the key itself.
  EXPECT_EQ(to_json(RestoreStatementResult{2, 9, true, "SELECT 1", std::nullopt}),
            R"({"index":2,"total":9,"ok":true,"stmt":"SELECT 1","error":null})");
  EXPECT_EQ(to_json(RestoreStatementResult{0, 1, false, "x", "boom"}),
            R"({"index":0,"total":1,"ok":false,"stmt":"x","error":"boom"})");
  EXPECT_EQ(
      to_json(std::vector<Xml2DbTableResult>{{"r", 1, std::nullopt}, {"e", 0, "bad"}}),
      R"([{"table":"r","rows_inserted":1,"error":null},{"table":"e","rows_inserted":0,"error":"bad"}])");
  EXPECT_EQ(
      to_json(Xml2DbProgress{"t", 3, 7, "copying", "copying", std::nullopt}),
      R"({"table":"t","rows_done":3,"rows_total":7,"status":"copying","code":"copying","detail":null})");
  // An empty table name stays an empty string. Only an absent optional becomes null, as detail
  // does in the case before.
  EXPECT_EQ(
      to_json(Xml2DbProgress{"", 0, 0, "error", "failed", "why"}),
      R"({"table":"","rows_done":0,"rows_total":0,"status":"error","code":"failed","detail":"why"})");
  // The {} after the table's name is its parent, an absent optional, so it is written as null.
  Xml2DbAnalysis a{
      "root", 7, {{"t", {}, 5, {{"id", "INT", false}, {"p_id", "INT", true}}}}, "CREATE"};
  EXPECT_EQ(
      to_json(a),
      R"({"root":"root","elements_scanned":7,"tables":[{"name":"t","parent":null,"est_rows":5,)"
      R"("columns":[{"name":"id","col_type":"INT","is_fk":false},{"name":"p_id","col_type":"INT","is_fk":true}]}],)"
      R"("ddl":"CREATE"})");
  // The braces nest as the plan, its list of tables and the single table. The innermost {} is a
  // list and therefore gives [].
  EXPECT_EQ(to_json(SampleDumpPlan{{{"a", false, true, {}}}}),
            R"({"tables":[{"name":"a","selected":false,"has_pk":true,"referenced_by":[]}]})");
  EXPECT_EQ(
      to_json(SampleExportResult{{{"a", true, true, 3, 1}}, 3}),
      R"({"tables":[{"name":"a","selected":true,"has_pk":true,"rows":3,"added_rows":1}],"total_rows":3})");

  // Only some members are set; the lists left alone are expected as [] and the unset error as
  // null.
  TransferTablePlan tp;
  tp.table = "t";
  tp.columns = 2;
  // The count is signed, and -1 is written as a plain number, not turned into null.
  tp.rows = -1;
  tp.skipped_indexes = {{"ix", "why"}};
  // The same {} gives different text by member type: in the collation issue, available is a list
  // and becomes [], while suggested is an optional and becomes null. The {} on either side of the
  // issue list are the two read errors, also null.
  TransferPlan plan{true, "mysql", "mariadb", {tp}, {}, {{"c1", "utf8", {"t"}, {}, {}}}, {}};
  EXPECT_EQ(
      to_json(plan),
      R"({"same_engine":true,"src_engine":"mysql","dst_engine":"mariadb","tables":[{"table":"t",)"
      R"("columns":2,"rows":-1,"index_ddl":[],"skipped_indexes":[{"name":"ix","reason":"why"}],)"
      R"("default_ddl":[],"fk_ddl":[],"fk_skipped":[],"triggers":[],"notes":[],"error":null}],)"
      R"("fk_read_error":null,"collation_issues":[{"collation":"c1","charset":"utf8","tables":["t"],)"
      R"("available":[],"suggested":null}],"collation_read_error":null})");

  RenameDatabasePlan rp;
  // Only the tail of the text is checked. The closing brace in the searched text pins
  // active_sessions as the last key.
  EXPECT_NE(to_json(rp).find(R"("grants_unreadable":false,"active_sessions":null})"),
            std::string::npos);
  // A count of zero is a known value and must not be written like an absent one.
  rp.active_sessions = 0;
  EXPECT_NE(to_json(rp).find(R"("active_sessions":0})"), std::string::npos);

  RenameDatabaseResult rr;
  // The fifth member is the code. It is empty in the first step, so its key is left out there,
  // while the absent backup_path of the same answer stays as null.
  rr.steps = {{"table", "a", "ok", "moved", {}}, {"view", "v", "error", "failed", "DEFINER"}};
  EXPECT_EQ(to_json(rr),
            R"({"steps":[{"kind":"table","name":"a","status":"ok","message":"moved"},)"
            R"({"kind":"view","name":"v","status":"error","message":"failed","code":"DEFINER"}],)"
            R"("renamed":false,"old_dropped":false,"backup_path":null,"tasks_updated":0,)"
            R"("connection_updated":false,"queries_folder_moved":false})");
}

TEST(AnalysisResults, PlansAndStatus) {
  // The leaf is filled before the root because assigning it to children copies it; later changes
  // to leaf would not reach the plan.
  PlanNode leaf;
  leaf.id = 2;
  leaf.label = "scan";
  // JSON has no form for infinity or NaN, so cost and filtered are both written as null, the same
  // as if they were absent.
  leaf.cost = std::numeric_limits<double>::infinity();
  // A whole double keeps its fraction and is written as 1000.0, which marks it as floating point.
  leaf.rows = 1000.0;
  leaf.filtered = std::nan("");
  leaf.actual_rows = 0.5;
  // A detail is a pair and is written as an array of two strings, not as an object.
  leaf.details = {{"k", "v"}};
  PlanNode root;
  root.id = 1;
  root.label = "join";
  root.children = {leaf};
  QueryPlan plan{root, "SELECT 1", "raw", false, {}, {}};
  EXPECT_EQ(
      to_json(plan),
      R"({"root":{"id":1,"label":"join","table":null,"access":null,"key":null,"rows":null,)"
      R"("actual_rows":null,"cost":null,"filtered":null,"condition":null,"details":[],"warning":null,)"
      R"("children":[{"id":2,"label":"scan","table":null,"access":null,"key":null,"rows":1000.0,)"
      R"("actual_rows":0.5,"cost":null,"filtered":null,"condition":null,"details":[["k","v"]],)"
      R"("warning":null,"children":[]}]},"statement":"SELECT 1","raw":"raw","analyzed":false,)"
      R"("note":null,"tabular":null})");
  // The opposite case: no root node, but a table of rows. The last three members of the nested
  // result are empty and none of them shows in the text, which ends at truncated, so the rule for
  // query_id holds inside another record too.
  QueryPlan tab{{},  "s",
                "",  true,
                "n", QueryResult{{"a"}, {"t"}, {{std::string("1")}}, 1, 2, false, {}, {}, {}}};
  EXPECT_EQ(
      to_json(tab),
      R"({"root":null,"statement":"s","raw":"","analyzed":true,"note":"n","tabular":)"
      R"({"columns":["a"],"column_types":["t"],"rows":[["1"]],"rows_total":1,"execution_ms":2,"truncated":false}})");

  // The four {} are sum, avg, min and max. Zero counts are written as 0 and are not mistaken for
  // absent values.
  EXPECT_EQ(
      to_json(ColumnStats{-1, 0, 0, {}, {}, {}, {}, false}),
      R"({"rows_total":-1,"non_null":0,"distinct":0,"sum":null,"avg":null,"min":null,"max":null,"numeric":false})");
  // The total is written as given and is not worked out from the encoded data beside it.
  EXPECT_EQ(to_json(CellBytes{"AAE=", 1000, true, "image/png"}),
            R"({"data_b64":"AAE=","total_bytes":1000,"truncated":true,"mime":"image/png"})");
  EXPECT_EQ(to_json(XlsxPreview{{"h"}, {{std::nullopt, std::string("x")}}, 9}),
            R"({"headers":["h"],"rows":[[null,"x"]],"total_rows":9})");
  // The limits are strings and keep their quotes, even "30", and the empty ones stay as empty
  // strings.
  EXPECT_EQ(to_json(TunnelPingResult{2, "8.2", true, false, "30", "128M", "8M", "", "", 3}),
            R"({"protocol":2,"php":"8.2","mysqli":true,"openssl":false,"max_execution_time":"30",)"
            R"("memory_limit":"128M","post_max_size":"8M","requested_time_limit":"",)"
            R"("requested_memory_limit":"","app_protocol":3})");
  EXPECT_EQ(to_json(TunnelScriptResult{"k", ""}), R"({"key":"k","saved_path":""})");
  // An empty path and an absent path are different answers, "" in the line before and null here.
  EXPECT_EQ(to_json(TunnelScriptResult{"k", std::nullopt}), R"({"key":"k","saved_path":null})");
  EXPECT_EQ(to_json(KnowledgeInsertResult{1, {"f"}, "p"}),
            R"({"inserted":1,"failed":["f"],"patch_file":"p"})");
  EXPECT_EQ(
      to_json(KnowledgeStatus{false, {}, {{"m", 5, true}}}),
      R"({"addon_present":false,"kelvo_path":null,"models":[{"name":"m","size_bytes":5,"has_inference":true}]})");
  EXPECT_EQ(to_json(SchemaSnapshot{"db", {{"t", {}, {}}}}),
            R"({"database":"db","tables":[{"name":"t","columns":[],"indexes":[]}]})");
  // The inner braces are one table with its name, its collation and the list of its column
  // collations.
  EXPECT_EQ(
      to_json(DatabaseProperties{"d", "utf8mb4", "utf8mb4_bin", true, {{"t", "c", {"c", "d"}}}}),
      R"({"name":"d","charset":"utf8mb4","collation":"utf8mb4_bin","editable":true,)"
      R"("tables":[{"name":"t","collation":"c","column_collations":["c","d"]}]})");
}

}  // namespace
}  // namespace quorsql::records
