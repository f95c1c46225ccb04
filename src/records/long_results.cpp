/*
 * Lays out the JSON of the long commands' answers and progress payloads, one RecordDesc per
 * record. Larger answers are built from smaller ones: a transfer plan holds table plans, which
 * hold skipped indexes, and each level is written through its own table. An empty optional is
 * written as null unless its field is marked omitted_when_absent, which drops the key. A member
 * added to a struct stays out of the JSON until it is listed here, although the defaulted
 * operator== compares it at once.
 */
#include "records/long_results.hpp"

#include "records/codec.hpp"

namespace quorsql::records {

template <>
struct RecordDesc<ImportRowsResult> {
  using Self = ImportRowsResult;
  static constexpr std::string_view name = "ImportRowsResult";
  // not_tried is written even when zero, while warnings disappears when absent. Three rows stored
  // and one skipped, with no errors listed, give
  // {"inserted":3,"skipped":1,"errors":[],"not_tried":0}.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(inserted), QUORSQL_FIELD(skipped), QUORSQL_FIELD(errors),
                      QUORSQL_FIELD(not_tried, Presence::defaulted),
                      QUORSQL_FIELD(warnings, Presence::defaulted).omitted_when_absent());
};

template <>
struct RecordDesc<RestoreResult> {
  using Self = RestoreResult;
  static constexpr std::string_view name = "RestoreResult";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(success), QUORSQL_FIELD(total));
};

template <>
struct RecordDesc<RestoreStatementResult> {
  using Self = RestoreStatementResult;
  static constexpr std::string_view name = "RestoreStatementResult";
  // error keeps its key on success, with null as the value. Nothing here ties it to ok, so the
  // code that fills the record must keep the two in agreement.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(index), QUORSQL_FIELD(total), QUORSQL_FIELD(ok),
                      QUORSQL_FIELD(stmt), QUORSQL_FIELD(error, Presence::optional));
};

template <>
struct RecordDesc<Xml2DbColumn> {
  using Self = Xml2DbColumn;
  static constexpr std::string_view name = "Xml2DbColumn";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(col_type), QUORSQL_FIELD(is_fk));
};

template <>
struct RecordDesc<Xml2DbTable> {
  using Self = Xml2DbTable;
  static constexpr std::string_view name = "Xml2DbTable";
  // parent is null for a table without one; the key itself stays.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(parent, Presence::optional),
                      QUORSQL_FIELD(est_rows), QUORSQL_FIELD(columns));
};

template <>
struct RecordDesc<Xml2DbAnalysis> {
  using Self = Xml2DbAnalysis;
  static constexpr std::string_view name = "Xml2DbAnalysis";
  // The tables nest two deep, Xml2DbTable and then Xml2DbColumn, so a renamed column member
  // changes this answer as well.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(root), QUORSQL_FIELD(elements_scanned), QUORSQL_FIELD(tables),
                      QUORSQL_FIELD(ddl));
};

template <>
struct RecordDesc<Xml2DbTableResult> {
  using Self = Xml2DbTableResult;
  static constexpr std::string_view name = "Xml2DbTableResult";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(table), QUORSQL_FIELD(rows_inserted),
                                                 QUORSQL_FIELD(error, Presence::optional));
};

template <>
struct RecordDesc<Xml2DbProgress> {
  using Self = Xml2DbProgress;
  static constexpr std::string_view name = "Xml2DbProgress";
  // status and code are required texts, so an event with nothing to say in them still carries both
  // keys; only detail can be null.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(table), QUORSQL_FIELD(rows_done), QUORSQL_FIELD(rows_total),
      QUORSQL_FIELD(status), QUORSQL_FIELD(code), QUORSQL_FIELD(detail, Presence::optional));
};

template <>
struct RecordDesc<SamplePlanTable> {
  using Self = SamplePlanTable;
  static constexpr std::string_view name = "SamplePlanTable";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(selected), QUORSQL_FIELD(has_pk),
                      QUORSQL_FIELD(referenced_by));
};

template <>
struct RecordDesc<SampleDumpPlan> {
  using Self = SampleDumpPlan;
  static constexpr std::string_view name = "SampleDumpPlan";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(tables));
};

template <>
struct RecordDesc<SampleExportTable> {
  using Self = SampleExportTable;
  static constexpr std::string_view name = "SampleExportTable";
  // Shares its first three fields with SamplePlanTable, then carries row counts in place of
  // referenced_by.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(selected), QUORSQL_FIELD(has_pk),
                      QUORSQL_FIELD(rows), QUORSQL_FIELD(added_rows));
};

template <>
struct RecordDesc<SampleExportResult> {
  using Self = SampleExportResult;
  static constexpr std::string_view name = "SampleExportResult";
  // total_rows is a stored member, not a sum made while writing, so whoever fills tables must set
  // it too.
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(tables), QUORSQL_FIELD(total_rows));
};

template <>
struct RecordDesc<SkippedIndex> {
  using Self = SkippedIndex;
  static constexpr std::string_view name = "SkippedIndex";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(reason));
};

template <>
struct RecordDesc<TransferTablePlan> {
  using Self = TransferTablePlan;
  static constexpr std::string_view name = "TransferTablePlan";
  // A table that failed is still a full record: error holds the text and the lists are written as
  // they stand, [] when empty.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(table), QUORSQL_FIELD(columns), QUORSQL_FIELD(rows), QUORSQL_FIELD(index_ddl),
      QUORSQL_FIELD(skipped_indexes), QUORSQL_FIELD(default_ddl), QUORSQL_FIELD(fk_ddl),
      QUORSQL_FIELD(fk_skipped), QUORSQL_FIELD(triggers), QUORSQL_FIELD(notes),
      QUORSQL_FIELD(error, Presence::optional));
};

template <>
struct RecordDesc<CollationIssue> {
  using Self = CollationIssue;
  static constexpr std::string_view name = "CollationIssue";
  // suggested becomes null when there is no replacement to offer, whatever available holds.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(collation), QUORSQL_FIELD(charset), QUORSQL_FIELD(tables),
                      QUORSQL_FIELD(available), QUORSQL_FIELD(suggested, Presence::optional));
};

template <>
struct RecordDesc<TransferPlan> {
  using Self = TransferPlan;
  static constexpr std::string_view name = "TransferPlan";
  // The two read errors belong to the whole plan and are apart from the error of each table, so a
  // plan can report one and still list its tables.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(same_engine), QUORSQL_FIELD(src_engine), QUORSQL_FIELD(dst_engine),
      QUORSQL_FIELD(tables), QUORSQL_FIELD(fk_read_error, Presence::optional),
      QUORSQL_FIELD(collation_issues), QUORSQL_FIELD(collation_read_error, Presence::optional));
};

template <>
struct RecordDesc<RenameDatabasePlan> {
  using Self = RenameDatabasePlan;
  static constexpr std::string_view name = "RenameDatabasePlan";
  // active_sessions separates null, a count that is not known, from 0, a known count of none.
  // Defaulting it to a number would lose that difference.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(supported), QUORSQL_FIELD(native), QUORSQL_FIELD(tables), QUORSQL_FIELD(views),
      QUORSQL_FIELD(triggers), QUORSQL_FIELD(routines), QUORSQL_FIELD(events),
      QUORSQL_FIELD(grant_accounts), QUORSQL_FIELD(grants_unreadable),
      QUORSQL_FIELD(active_sessions, Presence::optional));
};

template <>
struct RecordDesc<RenameStep> {
  using Self = RenameStep;
  static constexpr std::string_view name = "RenameStep";
  // code is the one key here that can vanish: a step without it has four keys, not five with a
  // null. It stands last, so an array form may also end before it.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(kind), QUORSQL_FIELD(name), QUORSQL_FIELD(status), QUORSQL_FIELD(message),
      QUORSQL_FIELD(code, Presence::defaulted).omitted_when_absent());
};

template <>
struct RecordDesc<RenameDatabaseResult> {
  using Self = RenameDatabaseResult;
  static constexpr std::string_view name = "RenameDatabaseResult";
  // backup_path stays in the JSON as null when no path is set, unlike the code of a RenameStep.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(steps), QUORSQL_FIELD(renamed), QUORSQL_FIELD(old_dropped),
                      QUORSQL_FIELD(backup_path, Presence::optional), QUORSQL_FIELD(tasks_updated),
                      QUORSQL_FIELD(connection_updated), QUORSQL_FIELD(queries_folder_moved));
};

// These definitions match the QUORSQL_RECORD_CODEC lines of the header one for one, and a new
// record needs an entry in both lists. They stand after the tables because an explicit
// specialization must be declared before its first use.
QUORSQL_DEFINE_RECORD(ImportRowsResult)
QUORSQL_DEFINE_RECORD(RestoreResult)
QUORSQL_DEFINE_RECORD(RestoreStatementResult)
QUORSQL_DEFINE_RECORD(Xml2DbColumn)
QUORSQL_DEFINE_RECORD(Xml2DbTable)
QUORSQL_DEFINE_RECORD(Xml2DbAnalysis)
QUORSQL_DEFINE_RECORD(Xml2DbTableResult)
QUORSQL_DEFINE_RECORD(Xml2DbProgress)
QUORSQL_DEFINE_RECORD(SamplePlanTable)
QUORSQL_DEFINE_RECORD(SampleDumpPlan)
QUORSQL_DEFINE_RECORD(SampleExportTable)
QUORSQL_DEFINE_RECORD(SampleExportResult)
QUORSQL_DEFINE_RECORD(SkippedIndex)
QUORSQL_DEFINE_RECORD(TransferTablePlan)
QUORSQL_DEFINE_RECORD(CollationIssue)
QUORSQL_DEFINE_RECORD(TransferPlan)
QUORSQL_DEFINE_RECORD(RenameDatabasePlan)
QUORSQL_DEFINE_RECORD(RenameStep)
QUORSQL_DEFINE_RECORD(RenameDatabaseResult)

}  // namespace quorsql::records
