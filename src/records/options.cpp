/*
 * Ties the option records to their JSON keys and defines their codecs. Each RecordDesc lists
 * fields in a tuple, from which the macros at the end define the readers and the writer. Tuple
 * order is the element order of the array form, so moving an entry changes what a positional
 * argument means. A plain entry is required; a defaulted one may be missing and keeps its member
 * initialiser.
 */
#include "records/options.hpp"

#include "records/codec.hpp"

namespace quorsql::records {

using P = Presence;

template <>
struct RecordDesc<TransferOptions> {
  using Self = TransferOptions;
  static constexpr std::string_view name = "TransferOptions";
  // The first eight must be sent even when false or 0. Two of the later initialisers are true, so
  // a request that omits adjust_definer and use_extended_insert gets both switched on.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(create_table), QUORSQL_FIELD(drop_if_exists), QUORSQL_FIELD(truncate_before),
      QUORSQL_FIELD(create_records), QUORSQL_FIELD(continue_on_error), QUORSQL_FIELD(batch_size),
      QUORSQL_FIELD(include_auto_increment), QUORSQL_FIELD(restore_auto_increment),
      QUORSQL_FIELD(include_defaults, P::defaulted), QUORSQL_FIELD(include_indexes, P::defaulted),
      QUORSQL_FIELD(include_triggers, P::defaulted), QUORSQL_FIELD(adjust_definer, P::defaulted),
      QUORSQL_FIELD(include_foreign_keys, P::defaulted),
      QUORSQL_FIELD(include_engine, P::defaulted), QUORSQL_FIELD(include_charset, P::defaulted),
      QUORSQL_FIELD(use_transaction, P::defaulted),
      QUORSQL_FIELD(use_extended_insert, P::defaulted),
      QUORSQL_FIELD(create_target_db_if_not_exists, P::defaulted),
      QUORSQL_FIELD(collation_map, P::defaulted));
};

template <>
struct RecordDesc<ExportOptions> {
  using Self = ExportOptions;
  static constexpr std::string_view name = "ExportOptions";
  // Keys are spelled out because they differ from the member names: `quoteChar` fills quote_char.
  static constexpr auto fields = std::make_tuple(
      field("format", &Self::format), field("delimiter", &Self::delimiter, P::defaulted),
      field("quoteChar", &Self::quote_char, P::defaulted),
      field("includeHeaders", &Self::include_headers, P::defaulted),
      field("nullValue", &Self::null_value, P::defaulted),
      field("encoding", &Self::encoding, P::defaulted),
      field("rowDelimiter", &Self::row_delimiter, P::defaulted),
      field("sqlTable", &Self::sql_table, P::defaulted),
      field("includeDdl", &Self::include_ddl, P::defaulted));
};

template <>
struct RecordDesc<Xml2DbOptions> {
  using Self = Xml2DbOptions;
  static constexpr std::string_view name = "Xml2DbOptions";
  // Nothing is required, so {} gives relations, drop_existing and create_database as true and
  // batch_size as 500: leaving a key out does not switch it off.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(relations, P::defaulted), QUORSQL_FIELD(drop_existing, P::defaulted),
      QUORSQL_FIELD(create_database, P::defaulted), QUORSQL_FIELD(table_prefix, P::defaulted),
      QUORSQL_FIELD(batch_size, P::defaulted));
};

template <>
struct RecordDesc<InsertOptions> {
  using Self = InsertOptions;
  static constexpr std::string_view name = "InsertOptions";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(mode), QUORSQL_FIELD(alpha, P::optional),
                      QUORSQL_FIELD(at_layer, P::optional), QUORSQL_FIELD(confidence, P::optional));
};

template <>
struct RecordDesc<Fact> {
  using Self = Fact;
  static constexpr std::string_view name = "Fact";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(entity), QUORSQL_FIELD(relation), QUORSQL_FIELD(target));
};

// These follow the descriptors because a specialisation must be declared before the first use that
// would instantiate it.
QUORSQL_DEFINE_RECORD(TransferOptions)
QUORSQL_DEFINE_RECORD(ExportOptions)
QUORSQL_DEFINE_RECORD(Xml2DbOptions)
QUORSQL_DEFINE_RECORD(InsertOptions)
QUORSQL_DEFINE_RECORD(Fact)

}  // namespace quorsql::records
