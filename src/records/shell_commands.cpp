/*
 * Defines the JSON codecs of the shell's answers and of the recorded dialog line. Each descriptor
 * comes before its macro, because a specialisation must be declared before it is first used. Every
 * field listed is required.
 */
#include "records/shell_commands.hpp"

#include "records/codec.hpp"

namespace quorsql::records {

template <>
struct RecordDesc<AppVersion> {
  using Self = AppVersion;
  static constexpr std::string_view name = "AppVersion";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(build), QUORSQL_FIELD(version));
};
QUORSQL_DEFINE_RECORD(AppVersion)

template <>
struct RecordDesc<PickedSqlFile> {
  using Self = PickedSqlFile;
  static constexpr std::string_view name = "PickedSqlFile";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(path), QUORSQL_FIELD(filename));
};
QUORSQL_DEFINE_RECORD(PickedSqlFile)

template <>
struct RecordDesc<DialogFilter> {
  using Self = DialogFilter;
  static constexpr std::string_view name = "DialogFilter";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(label), QUORSQL_FIELD(extensions));
};
QUORSQL_DEFINE_RECORD(DialogFilter)

template <>
struct RecordDesc<AskedDialog> {
  using Self = AskedDialog;
  static constexpr std::string_view name = "AskedDialog";
  // `filters` nests DialogFilter records, so each filter takes its keys from the descriptor above,
  // and a change there shows in the dialog line as well.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(kind), QUORSQL_FIELD(title), QUORSQL_FIELD(filters),
                      QUORSQL_FIELD(default_name));
};
QUORSQL_DEFINE_RECORD(AskedDialog)

}  // namespace quorsql::records
