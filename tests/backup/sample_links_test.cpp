// The table side of sample dumps as pure functions: foreign keys grouped
// into links, the plan that follows parents, the writing order, the
// condition that fetches parent rows, and the JSON forms.
#include <gtest/gtest.h>

#include "backup/sample_links.hpp"
#include "dump_text/dump_text.hpp"
#include "records/write.hpp"

namespace quorsql::backup {
namespace {

using Strings = std::vector<std::string>;
using records::ForeignKeyInfo;

ForeignKeyInfo fk(std::string table, std::string column, std::string parent, std::string pcol,
                  std::string name, uint32_t ordinal) {
  return {std::move(table), std::move(column), std::move(parent), std::move(pcol),
          std::move(name),  ordinal,           std::nullopt,      std::nullopt};
}

TEST(SampleLinks, GroupsByTableAndConstraintInByteOrder) {
  const std::vector<ForeignKeyInfo> records = {
      fk("lines", "b", "orders", "y", "fk_z", 2),    fk("lines", "a", "orders", "x", "fk_z", 1),
      fk("lines", "c", "items", "id", "fk_a", 1),    fk("emp", "boss", "emp", "id", "fk_self", 1),
      fk("lines", "v", "a_view", "id", "fk_v", 1),   fk("ghost", "g", "orders", "x", "fk_g", 1),
      fk("Lines", "q", "orders", "x", "fk_case", 1),
  };
  const auto links = group_fk_links(records, {"lines", "orders", "items", "emp", "Lines"});
  EXPECT_EQ(links, (std::vector<FkLink>{
                       {"Lines", {"q"}, "orders", {"x"}},
                       {"emp", {"boss"}, "emp", {"id"}},
                       {"lines", {"c"}, "items", {"id"}},
                       {"lines", {"a", "b"}, "orders", {"x", "y"}},
                   }));
  EXPECT_TRUE(group_fk_links(records, {}).empty());
}

const std::vector<FkLink> kChain = {
    {"orders", {"customer_id"}, "customers", {"id"}},
    {"customers", {"region_id"}, "regions", {"id"}},
    {"customers", {"referrer"}, "customers", {"id"}},
};

TEST(SampleLinks, PlanFollowsParentsBreadthFirst) {
  EXPECT_EQ(sample_plan_tables({"orders"}, kChain, true),
            (std::vector<SamplePlanEntry>{{"orders", true, false, {}},
                                          {"customers", false, false, {"orders"}},
                                          {"regions", false, false, {"customers"}}}));
  EXPECT_EQ(
      sample_plan_tables({"orders", "orders"}, kChain, false),
      (std::vector<SamplePlanEntry>{{"orders", true, false, {}}, {"orders", true, false, {}}}));
  // Two children of one parent, a second key between the same tables, and
  // a chosen table that is also a parent keeps `selected`.
  const std::vector<FkLink> two = {{"a", {"c1"}, "c", {"id"}},
                                   {"a", {"c2"}, "c", {"id"}},
                                   {"b", {"c"}, "c", {"id"}},
                                   {"b", {"a"}, "a", {"id"}}};
  EXPECT_EQ(
      sample_plan_tables({"a", "b"}, two, true),
      (std::vector<SamplePlanEntry>{
          {"a", true, false, {"b"}}, {"b", true, false, {}}, {"c", false, false, {"a", "b"}}}));
  // A cycle ends: each table gets one entry.
  const std::vector<FkLink> cycle = {{"x", {"y"}, "y", {"id"}}, {"y", {"x"}, "x", {"id"}}};
  EXPECT_EQ(sample_plan_tables({"x"}, cycle, true),
            (std::vector<SamplePlanEntry>{{"x", true, false, {"y"}}, {"y", false, false, {"x"}}}));
}

TEST(SampleLinks, ParentsFirstAndCyclesInGivenOrder) {
  EXPECT_EQ(order_parents_first({"orders", "customers", "regions"}, kChain),
            (Strings{"regions", "customers", "orders"}));
  const std::vector<FkLink> cycle = {{"x", {"y"}, "y", {"id"}}, {"y", {"x"}, "x", {"id"}}};
  EXPECT_EQ(order_parents_first({"y", "x"}, cycle), (Strings{"y", "x"}));
  // A cycle below a parent: the parent still comes first; links to tables
  // outside the list impose nothing; repeats are kept.
  std::vector<FkLink> mixed = cycle;
  mixed.push_back({"x", {"p"}, "p", {"id"}});
  mixed.push_back({"p", {"q"}, "elsewhere", {"id"}});
  EXPECT_EQ(order_parents_first({"x", "y", "p", "p"}, mixed), (Strings{"p", "p", "x", "y"}));
}

TEST(SampleLinks, ParentRowsCondition) {
  using records::DbType;
  EXPECT_EQ(key_match_condition(DbType::mysql, {"a", "b`c"}, {{"1", "'x'"}, {"2", "'y'"}}),
            "(`a` = 1 AND `b``c` = 'x') OR (`a` = 2 AND `b``c` = 'y')");
  EXPECT_EQ(key_match_condition(DbType::mssql, {"id"}, {{"1"}, {"2"}}), "[id] IN (1, 2)");
  EXPECT_EQ(key_match_condition(DbType::postgres, {"i\"d"}, {{"'7'"}}), "\"i\"\"d\" IN ('7')");
  // A tuple shorter than the key pairs as far as it goes.
  EXPECT_EQ(key_match_condition(DbType::sqlite, {"a", "b"}, {{"1"}}), "(\"a\" = 1)");
}

// SQL Server has no server here: the statements of a sample of dbo.orders
// (last two rows, parents included) as text.
TEST(SampleLinks, SqlServerSampleStatements) {
  using records::DbType;
  engines::TableDdl orders, customers;
  orders.insert_columns = {"id", "customer_id"};
  orders.pk_columns = {"id"};
  customers.insert_columns = {"id", "name"};
  EXPECT_EQ(dump_text::dump_select_sql(DbType::mssql, "dbo.orders", orders, std::nullopt,
                                       {{"id", true}}, 2, 0),
            "SELECT TOP (2) src.[id], src.[customer_id] FROM [dbo].[orders] AS src ORDER BY "
            "src.[id] DESC");
  EXPECT_EQ(dump_text::dump_select_sql(DbType::mssql, "dbo.customers", customers,
                                       key_match_condition(DbType::mssql, {"id"}, {{"4"}, {"7"}}),
                                       {}, std::nullopt, 0),
            "SELECT src.[id], src.[name] FROM [dbo].[customers] AS src WHERE [id] IN (4, 7)");
}

TEST(SampleLinks, JsonForms) {
  core::JsonWriter w;
  w.begin_array();
  records::write(w, SamplePlanEntry{"c\"1", false, true, {"a", "b"}});
  records::write(w, SampleTableSummary{"t", true, false, 18446744073709551615ull, 3});
  w.end_array();
  EXPECT_EQ(w.take(),
            R"([{"name":"c\"1","selected":false,"has_pk":true,"referenced_by":["a","b"]},)"
            R"({"name":"t","selected":true,"has_pk":false,"rows":18446744073709551615,)"
            R"("added_rows":3}])");
}

}  // namespace
}  // namespace quorsql::backup
