/*
 * Gives each result record its JSON form as an ordered field list, and generates from these lists
 * the functions declared in the header. Reading and writing share one list, so a record's keys,
 * its output order and its array positions change together. Nested records are reached through
 * their own generated functions, so a fault deep inside a plan or snapshot refuses the whole
 * answer.
 */
#include "records/analysis_results.hpp"

#include "records/codec.hpp"

namespace quorsql::records {

template <>
struct RecordDesc<PlanNode> {
  using Self = PlanNode;
  static constexpr std::string_view name = "PlanNode";
  // The order is also the array form's: 13 elements, id first and children last. Fields without a
  // Presence are required, so a leaf node must still carry empty `details` and `children` arrays.
  // A cost that is not finite is written as null and so reads back as none.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(id), QUORSQL_FIELD(label), QUORSQL_FIELD(table, Presence::optional),
      QUORSQL_FIELD(access, Presence::optional), QUORSQL_FIELD(key, Presence::optional),
      QUORSQL_FIELD(rows, Presence::optional), QUORSQL_FIELD(actual_rows, Presence::optional),
      QUORSQL_FIELD(cost, Presence::optional), QUORSQL_FIELD(filtered, Presence::optional),
      QUORSQL_FIELD(condition, Presence::optional), QUORSQL_FIELD(details),
      QUORSQL_FIELD(warning, Presence::optional), QUORSQL_FIELD(children));
};

template <>
struct RecordDesc<QueryPlan> {
  using Self = QueryPlan;
  static constexpr std::string_view name = "QueryPlan";
  // `analyzed` is required although the struct defaults it to false: the default applies only to
  // fields marked Presence::defaulted, and none here is.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(root, Presence::optional), QUORSQL_FIELD(statement), QUORSQL_FIELD(raw),
      QUORSQL_FIELD(analyzed), QUORSQL_FIELD(note, Presence::optional),
      QUORSQL_FIELD(tabular, Presence::optional));
};

template <>
struct RecordDesc<SnapshotTable> {
  using Self = SnapshotTable;
  static constexpr std::string_view name = "SnapshotTable";
  // QUORSQL_FIELD(name) takes Self::name, the record's member, not the description's own `name`
  // above, which serves error texts.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(columns), QUORSQL_FIELD(indexes));
};

template <>
struct RecordDesc<SchemaSnapshot> {
  using Self = SchemaSnapshot;
  static constexpr std::string_view name = "SchemaSnapshot";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(database), QUORSQL_FIELD(tables));
};

template <>
struct RecordDesc<TableCollationInfo> {
  using Self = TableCollationInfo;
  static constexpr std::string_view name = "TableCollationInfo";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(collation),
                                                 QUORSQL_FIELD(column_collations));
};

template <>
struct RecordDesc<DatabaseProperties> {
  using Self = DatabaseProperties;
  static constexpr std::string_view name = "DatabaseProperties";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(charset), QUORSQL_FIELD(collation),
                      QUORSQL_FIELD(editable), QUORSQL_FIELD(tables));
};

template <>
struct RecordDesc<ColumnStats> {
  using Self = ColumnStats;
  static constexpr std::string_view name = "ColumnStats";
  // The four aggregates are texts, so a JSON number there is refused. In the array form their
  // places must be kept: [10, 8, 5, null, null, null, null, false] reads, while leaving out the
  // nulls puts false where `sum` is expected and fails.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(rows_total), QUORSQL_FIELD(non_null), QUORSQL_FIELD(distinct),
      QUORSQL_FIELD(sum, Presence::optional), QUORSQL_FIELD(avg, Presence::optional),
      QUORSQL_FIELD(min, Presence::optional), QUORSQL_FIELD(max, Presence::optional),
      QUORSQL_FIELD(numeric));
};

template <>
struct RecordDesc<CellBytes> {
  using Self = CellBytes;
  static constexpr std::string_view name = "CellBytes";
  // Nothing compares `total_bytes` with the length of `data_b64` or with `truncated`; whoever
  // fills the record keeps them consistent.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(data_b64), QUORSQL_FIELD(total_bytes), QUORSQL_FIELD(truncated),
                      QUORSQL_FIELD(mime));
};

template <>
struct RecordDesc<XlsxPreview> {
  using Self = XlsxPreview;
  static constexpr std::string_view name = "XlsxPreview";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(headers), QUORSQL_FIELD(rows), QUORSQL_FIELD(total_rows));
};

template <>
struct RecordDesc<TunnelPingResult> {
  using Self = TunnelPingResult;
  static constexpr std::string_view name = "TunnelPingResult";
  // The limits are texts: "30" is read, 30 is refused. The two requested limits must be present
  // even when empty. Both protocol numbers are 32-bit, so 4294967296 is refused as an invalid
  // value, not wrapped.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(protocol), QUORSQL_FIELD(php), QUORSQL_FIELD(mysqli), QUORSQL_FIELD(openssl),
      QUORSQL_FIELD(max_execution_time), QUORSQL_FIELD(memory_limit), QUORSQL_FIELD(post_max_size),
      QUORSQL_FIELD(requested_time_limit), QUORSQL_FIELD(requested_memory_limit),
      QUORSQL_FIELD(app_protocol));
};

template <>
struct RecordDesc<TunnelScriptResult> {
  using Self = TunnelScriptResult;
  static constexpr std::string_view name = "TunnelScriptResult";
  // {"key": "k"} reads with no path, but ["k"] is refused with "invalid length 1, expected struct
  // TunnelScriptResult with 2 elements". When written, an absent path appears as null.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(key), QUORSQL_FIELD(saved_path, Presence::optional));
};

template <>
struct RecordDesc<KnowledgeInsertResult> {
  using Self = KnowledgeInsertResult;
  static constexpr std::string_view name = "KnowledgeInsertResult";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(inserted), QUORSQL_FIELD(failed), QUORSQL_FIELD(patch_file));
};

template <>
struct RecordDesc<KnowledgeModelInfo> {
  using Self = KnowledgeModelInfo;
  static constexpr std::string_view name = "KnowledgeModelInfo";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(size_bytes), QUORSQL_FIELD(has_inference));
};

template <>
struct RecordDesc<KnowledgeStatus> {
  using Self = KnowledgeStatus;
  static constexpr std::string_view name = "KnowledgeStatus";
  // As `kelvo_path` stands in the middle, the array form needs a null to hold its place, as in
  // [true, null, []].
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(addon_present), QUORSQL_FIELD(kelvo_path, Presence::optional),
                      QUORSQL_FIELD(models));
};

// These must follow the descriptions, since each expansion uses RecordDesc of its type and a
// specialisation has to be declared before that use. Their order among themselves is free, because
// the header already declares every function. A new record needs its description, a line here and
// its QUORSQL_RECORD_CODEC line in the header.
QUORSQL_DEFINE_RECORD(PlanNode)
QUORSQL_DEFINE_RECORD(QueryPlan)
QUORSQL_DEFINE_RECORD(SnapshotTable)
QUORSQL_DEFINE_RECORD(SchemaSnapshot)
QUORSQL_DEFINE_RECORD(TableCollationInfo)
QUORSQL_DEFINE_RECORD(DatabaseProperties)
QUORSQL_DEFINE_RECORD(ColumnStats)
QUORSQL_DEFINE_RECORD(CellBytes)
QUORSQL_DEFINE_RECORD(XlsxPreview)
QUORSQL_DEFINE_RECORD(TunnelPingResult)
QUORSQL_DEFINE_RECORD(TunnelScriptResult)
QUORSQL_DEFINE_RECORD(KnowledgeInsertResult)
QUORSQL_DEFINE_RECORD(KnowledgeModelInfo)
QUORSQL_DEFINE_RECORD(KnowledgeStatus)

}  // namespace quorsql::records
