/*
 * Covers the small decisions made between reading a table's columns and building SQL from them:
 * which columns are stored, how vector columns are selected, how types are spelled, and how XML
 * paths become table names. The functions are given plain values and need no connection. Many
 * answer with an optional, where null means that there is nothing to use, and a missing key value
 * is the one case here that throws.
 */
#include "catalog/column_filters.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace quorsql::catalog {
namespace {

using Strings = std::vector<std::string>;
constexpr std::nullopt_t N = std::nullopt;

// The extra text is matched without regard to case, and the word GENERATED alone is not enough: it
// must be the virtual, stored or persistent form. Empty and NULL extras count as stored columns.
TEST(GeneratedColumns, OnlyGeneratedExtrasAreSkipped) {
  EXPECT_FALSE(row_is_not_generated({"g", "VIRTUAL GENERATED"}));
  EXPECT_FALSE(row_is_not_generated({"g", "stored generated"}));
  EXPECT_FALSE(row_is_not_generated({"g", "PERSISTENT GENERATED"}));
  EXPECT_TRUE(row_is_not_generated({"id", "auto_increment"}));
  EXPECT_TRUE(row_is_not_generated({"ts", "DEFAULT_GENERATED on update CURRENT_TIMESTAMP"}));
  EXPECT_TRUE(row_is_not_generated({"x", ""}));
  EXPECT_TRUE(row_is_not_generated({"x", N}));

  // MySQL 8 marks expression defaults DEFAULT_GENERATED: stored columns.
  EXPECT_EQ(stored_column_names({{"id", "auto_increment"},
                                 {"created_at", "DEFAULT_GENERATED"},
                                 {"g", "STORED GENERATED"},
                                 {"ts", "DEFAULT_GENERATED on update CURRENT_TIMESTAMP"},
                                 {"v", "VIRTUAL GENERATED"},
                                 {}}),
            (Strings{"id", "created_at", "ts"}));

  // The first entry holds the header names, which are looked up ignoring case, so Column_Name and
  // EXTRA are found wherever they stand. The answer is the column name itself, or null when the
  // row is to be skipped.
  const TextRows tunnel{{"Column_Name", "EXTRA", "COLUMN_KEY"}, {}};
  EXPECT_EQ(tunnel_row_is_not_generated(tunnel, {"a", "", "PRI"}), "a");
  EXPECT_EQ(tunnel_row_is_not_generated(tunnel, {"g", "VIRTUAL GENERATED", ""}), N);
  // A NULL name gives nothing to return, even though the empty extra would let the column through.
  EXPECT_EQ(tunnel_row_is_not_generated(tunnel, {N, "", ""}), N);
  // Without an extra column in the header nothing can mark the row as generated, so its name is
  // returned.
  const TextRows no_extra{{"column_name"}, {}};
  EXPECT_EQ(tunnel_row_is_not_generated(no_extra, {"a"}), "a");
}

TEST(VectorSelect, PerServerFamily) {
  // Rows hold name, type, extra and server version. With no vector column there is no special
  // select list, and null says so.
  EXPECT_EQ(mysql_vector_select({{"id", "int", "", "10.11.6-MariaDB"}}), N);

  const auto maria = mysql_vector_select(
      {{"id", "int", "", "11.7.2-MariaDB"}, {"emb", "VECTOR", "", "11.7.2-MariaDB"}});
  // The version text containing MariaDB selects the VEC_ functions. The type is compared ignoring
  // case, and the alias keeps the original column name in the result.
  ASSERT_TRUE(maria);
  EXPECT_EQ(maria->names, (Strings{"emb"}));
  EXPECT_EQ(maria->select_list, "`id`, VEC_ToText(`emb`) AS `emb`");
  EXPECT_EQ(maria->from_text_function, "VEC_FromText");

  const auto mysql = mysql_vector_select({{"e`m", "vector", "", "9.1.0"},
                                          {"hidden", "int", "INVISIBLE", "9.1.0"},
                                          {"hv", "vector", "INVISIBLE", "9.1.0"}});
  ASSERT_TRUE(mysql);
  // Invisible columns stay out of the select list, yet the invisible vector hv is still reported
  // among the vector names. A backtick inside a name is doubled wherever it is quoted.
  EXPECT_EQ(mysql->names, (Strings{"e`m", "hv"}));
  EXPECT_EQ(mysql->select_list, "VECTOR_TO_STRING(`e``m`) AS `e``m`");
  EXPECT_EQ(mysql->from_text_function, "STRING_TO_VECTOR");
}

TEST(MssqlTypeWithLength, Table) {
  struct Case {
    const char* type;
    std::optional<int32_t> len, prec, scale;
    const char* want;
  };
  // Length -1 means max, and a length of 0 adds nothing. Types such as text and int ignore the
  // numbers reported for them, a missing scale becomes 0, and surrounding spaces are trimmed while
  // letter case is kept.
  const Case cases[] = {
      {"nvarchar", 50, N, N, "nvarchar(50)"},
      {"varbinary", -1, N, N, "varbinary(max)"},
      {"decimal", N, 18, 2, "decimal(18,2)"},
      {"numeric", N, 10, N, "numeric(10,0)"},
      {"text", 2147483647, N, N, "text"},
      {"nchar", 0, N, N, "nchar"},
      {"int", N, 10, 0, "int"},
      {" NVarChar ", 10, N, N, "NVarChar(10)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mssql_type_with_length(c.type, c.len, c.prec, c.scale), c.want) << c.type;
}

TEST(XmlTables, ParentsAndNameChains) {
  // Path segments are joined by the byte 0x1f. The last literal is split because the 1 of 1st-line
  // is a hex digit and would otherwise be read as part of the escape.
  const Strings paths{"root", "root\x1fitem", "root\x1fitems",
                      "root\x1fitems\x1f"
                      "1st-line"};
  const auto parents = xml_parent_table(paths, 0, paths.size());
  // Parents are indexes into the same list. The last path belongs to index 2, root and items, and
  // not to index 1, whose name item is merely a prefix of items.
  EXPECT_EQ(parents, (std::vector<std::optional<size_t>>{N, 0, 0, 2}));
  // Rows 1 up to but not including 4 are named, each chain running from the table's own name up to
  // the root. 1st-line becomes _1st_line, since an identifier may not begin with a digit.
  const auto chains = xml_table_name_chains(paths, parents, 1, 4);
  EXPECT_EQ(chains, (std::vector<Strings>{
                        {"item", "root"}, {"items", "root"}, {"_1st_line", "items", "root"}}));
  EXPECT_EQ(sanitize_identifier(""), "x");
  // Replacement works on bytes, so the two-byte letter at the end gives two underscores.
  EXPECT_EQ(sanitize_identifier("a b\xC3\xA9"), "a_b__");
}

TEST(SampleColumnPositions, FindEveryNameOrNone) {
  const std::map<std::string, Strings, std::less<>> tables{{"t", {"a", "b", "c"}}};
  // Positions follow the order of the names asked for: b is at 1 and a at 0. Names are compared by
  // exact case, and an unknown table gives null just as an unknown column does.
  EXPECT_EQ(sample_column_positions({"b", "a"}, "t", tables), (std::vector<size_t>{1, 0}));
  EXPECT_EQ(sample_column_positions({"z"}, "t", tables), N);
  EXPECT_EQ(sample_column_positions({"A"}, "t", tables), N);
  EXPECT_EQ(sample_column_positions({"a"}, "missing", tables), N);
}

TEST(RequiredKeyValues, RefuseAnAbsentValue) {
  EXPECT_EQ(required_key_values({"1", "x"}), (Strings{"1", "x"}));
  EXPECT_TRUE(required_key_values({}).empty());
  try {
    // One absent part refuses the whole key, though the part before it is present. An empty list
    // passes, because nothing in it is absent.
    required_key_values({"1", N});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "PK vrijednost je potrebna za UPDATE");
  }
}

}  // namespace
}  // namespace quorsql::catalog

namespace quorsql::catalog {
namespace {

TEST(ColumnsForServerVersion, OnlyTypesChange) {
  ColumnInfo json;
  json.name = "doc";
  json.col_type = "json";
  json.nullable = true;
  ColumnInfo plain = json;
  plain.name = "n";
  plain.col_type = "int(11)";
  // MariaDB 10.1 predates JSON; 10.11 knows it.
  const auto old_server = columns_for_server_version({json, plain}, {100100, true});
  ASSERT_EQ(old_server.size(), 2u);
  EXPECT_EQ(old_server[0].col_type, "LONGTEXT");
  EXPECT_EQ(old_server[0].name, "doc");
  EXPECT_TRUE(old_server[0].nullable);
  // Comparing the whole record shows that a column of another type passes through untouched.
  EXPECT_EQ(old_server[1], plain);
  // The version is packed as major * 10000 + minor * 100 + patch, so 10.11.0 is 101100 and 10.1.0
  // is 100100.
  EXPECT_EQ(columns_for_server_version({json}, {101100, true})[0].col_type, "json");
}

}  // namespace
}  // namespace quorsql::catalog
