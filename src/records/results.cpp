/*
 * Describes the result records to the codec: which members appear in the JSON, in what order and
 * whether they may be missing. A member without an entry stays out of the JSON altogether, so
 * adding one to a struct is not enough to send it. The macros at the end define the readers and
 * the writer from these tables.
 */
#include "records/results.hpp"

#include "records/codec.hpp"

namespace quorsql::records {

using P = Presence;

template <>
struct RecordDesc<KeyBytes> {
  using Self = KeyBytes;
  static constexpr std::string_view name = "KeyBytes";
  // The record is also the element type of QueryResult::key_bytes, so a change here alters the
  // query result's JSON too.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(row), QUORSQL_FIELD(column), QUORSQL_FIELD(hex));
};

template <>
struct RecordDesc<QueryResult> {
  using Self = QueryResult;
  static constexpr std::string_view name = "QueryResult";
  // The last four are left out when unset, so a consumer must test for the key, not for null.
  // Three of them also carry in_object_only; query_id does not.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(columns), QUORSQL_FIELD(column_types), QUORSQL_FIELD(rows),
      QUORSQL_FIELD(rows_total), QUORSQL_FIELD(execution_ms), QUORSQL_FIELD(truncated),
      QUORSQL_FIELD(query_id, P::defaulted).omitted_when_absent(),
      QUORSQL_FIELD(binary_cells, P::defaulted).omitted_when_absent().in_object_only(),
      QUORSQL_FIELD(key_bytes, P::defaulted).omitted_when_absent().in_object_only(),
      QUORSQL_FIELD(column_tables, P::defaulted).omitted_when_absent().in_object_only());
};

template <>
struct RecordDesc<ColumnInfo> {
  using Self = ColumnInfo;
  static constexpr std::string_view name = "ColumnInfo";
  // An optional default_value keeps a column without a default apart from one whose default is the
  // empty text.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(col_type), QUORSQL_FIELD(nullable),
                      QUORSQL_FIELD(primary_key), QUORSQL_FIELD(default_value, P::optional),
                      QUORSQL_FIELD(comment, P::optional), QUORSQL_FIELD(auto_increment),
                      QUORSQL_FIELD(collation, P::optional), QUORSQL_FIELD(on_update, P::optional),
                      QUORSQL_FIELD(extra, P::optional), QUORSQL_FIELD(domain, P::optional));
};

template <>
struct RecordDesc<IndexInfo> {
  using Self = IndexInfo;
  static constexpr std::string_view name = "IndexInfo";
  // `primary` has no entry, so the JSON does not carry it, yet operator== compares it: two records
  // with equal JSON can still be unequal.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(columns), QUORSQL_FIELD(unique),
                      QUORSQL_FIELD(index_type), QUORSQL_FIELD(sub_parts));
};

template <>
struct RecordDesc<ForeignKeyInfo> {
  using Self = ForeignKeyInfo;
  static constexpr std::string_view name = "ForeignKeyInfo";
  // referenced_schema has no entry: code that needs the other schema must take it from the struct,
  // not from the JSON.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(table_name), QUORSQL_FIELD(column_name), QUORSQL_FIELD(referenced_table),
      QUORSQL_FIELD(referenced_column), QUORSQL_FIELD(constraint_name), QUORSQL_FIELD(ordinal),
      QUORSQL_FIELD(on_delete, P::optional), QUORSQL_FIELD(on_update, P::optional));
};

template <>
struct RecordDesc<FunctionInfo> {
  using Self = FunctionInfo;
  static constexpr std::string_view name = "FunctionInfo";
  // Both keys are required, which matters on input: an element of `functions` without `kind` is
  // refused.
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(kind));
};

template <>
struct RecordDesc<UserInfo> {
  using Self = UserInfo;
  static constexpr std::string_view name = "UserInfo";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(user), QUORSQL_FIELD(host), QUORSQL_FIELD(plugin));
};

QUORSQL_DEFINE_RECORD(KeyBytes)
QUORSQL_DEFINE_RECORD(QueryResult)
QUORSQL_DEFINE_RECORD(ColumnInfo)
QUORSQL_DEFINE_RECORD(IndexInfo)
QUORSQL_DEFINE_RECORD(ForeignKeyInfo)
QUORSQL_DEFINE_RECORD(FunctionInfo)
QUORSQL_DEFINE_RECORD(UserInfo)

}  // namespace quorsql::records
