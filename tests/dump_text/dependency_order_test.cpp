// Creation order of dependent objects and the whole-word name search.
#include "dump_text/dependency_order.hpp"

#include <gtest/gtest.h>

namespace quorsql::dump_text {
namespace {

using Names = std::vector<std::string>;

// A pair names the user first and what it uses second, so {"v1", "v3"} puts v3 ahead of v1. Names
// that only wait on each other come last in the order given, and a pair with a name outside the
// list, or with the name itself, holds nothing back.
TEST(DependencyOrder, EachNameAfterWhatItUses) {
  struct Case {
    Names names;
    std::vector<dump_text::DependencyPair> pairs;
    Names order;
  };
  const Case cases[] = {
      {{"v1", "v2", "v3"}, {{"v1", "v3"}, {"v2", "v1"}}, {"v3", "v1", "v2"}},
      {{"a", "b"}, {{"a", "b"}, {"b", "a"}}, {"a", "b"}},
      {{"v1", "v2"}, {{"v1", "x"}, {"v1", "v1"}}, {"v1", "v2"}},
      {{"c", "b", "a"}, {}, {"c", "b", "a"}},
      // A cycle does not stop what waits on it.
      {{"a", "b", "c", "d"}, {{"a", "b"}, {"b", "a"}, {"c", "d"}}, {"d", "c", "a", "b"}},
      {{}, {{"a", "b"}}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dump_text::order_by_dependencies(c.names, c.pairs), c.order);
}

TEST(DependencyOrder, DescendantsComeAfterTheirParents) {
  // Child first, parent second. p1a sits two levels below top, so choosing top reaches it only by
  // way of p1.
  const std::vector<dump_text::DependencyPair> parents = {
      {"p1", "top"}, {"p2", "top"}, {"p1a", "p1"}, {"other", "elsewhere"}};
  struct Case {
    Names chosen;
    Names out;
  };
  // The walk is depth first: p1a follows p1 before p2 starts. Among siblings a chosen one leads,
  // as p2 does in the second case, and a name that is both chosen and reached comes out once.
  const Case cases[] = {
      {{"top"}, {"top", "p1", "p1a", "p2"}},
      // Chosen children ahead of their parents move behind them.
      {{"p2", "top"}, {"top", "p2", "p1", "p1a"}},
      {{"p1a", "p1", "top"}, {"top", "p1", "p1a", "p2"}},
      {{"p1", "x"}, {"p1", "p1a", "x"}},
      {{"other"}, {"other"}},
  };
  for (const Case& c : cases) EXPECT_EQ(dump_text::with_descendants(c.chosen, parents), c.out);
}

TEST(DependencyOrder, RankedPutsFunctionsThenViewsThenProcedures) {
  const std::vector<dump_text::RankedObject> objects = {{"p1", "P"}, {"v1", "V"}, {"f1", "FN"}};
  EXPECT_EQ(dump_text::order_by_dependencies_ranked({"p1", "v1", "f1"}, {}, objects),
            (Names{"f1", "v1", "p1"}));
  // Rank only decides between names that are free to go. Here f1 uses v1, so the view precedes the
  // function.
  EXPECT_EQ(dump_text::order_by_dependencies_ranked({"p1", "v1", "f1"}, {{"f1", "v1"}}, objects),
            (Names{"v1", "f1", "p1"}));
  // No entry: ranked as a procedure.
  EXPECT_EQ(dump_text::order_by_dependencies_ranked({"x", "v1"}, {}, objects), (Names{"v1", "x"}));
}

TEST(ReferencesName, WholeIdentifiersAnyCase) {
  struct Case {
    std::string text, name;
    bool found;
  };
  // Underscores, digits, dollar signs and accented letters extend a name, while brackets, quotes
  // and spaces end it. A rejected hit must not end the search: report1x fails, then report1
  // matches.
  const Case cases[] = {
      {"select * from Orders_2", "orders", false},  {"select * from [orders] o", "orders", true},
      {"select $orders from t", "orders", false},   {"x = ORDERS", "orders", true},
      {"select * from report10", "report1", false}, {"select * from \"REPORT1\"", "report1", true},
      {"report1x report1", "report1", true},        {"SELECT * FROM ÉTÉ", "été", true},
      {"SELECT * FROM étéa", "été", false},         {"SELECT * FROM aété", "été", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dump_text::references_name(c.text, c.name), c.found) << c.text;
}

}  // namespace
}  // namespace quorsql::dump_text
