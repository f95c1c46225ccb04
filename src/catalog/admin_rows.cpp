/*
 * Turns positional text rows into typed records, one mapper per source, because the sources differ
 * in column order and in how their numbers are read. Each mapper walks its rows once and fills the
 * record by position, so the order of the initialisers has to follow the order of the struct's
 * fields. The process records then go to JSON through the field list registered at the top. The
 * privilege filter stands apart and works on plain names.
 */
#include "catalog/admin_rows.hpp"

#include <algorithm>

#include <unicode/unistr.h>

#include "core/text.hpp"
#include "records/codec.hpp"
#include "records/module_record.hpp"
#include "records/write.hpp"

namespace quorsql::records {

// The specialisation has to be declared before anything uses RecordDesc for this type. The fields
// marked optional are the ones the struct holds as std::optional, so a change to one side needs
// the other.
template <>
struct RecordDesc<catalog::ProcessInfo> {
  using Self = catalog::ProcessInfo;
  static constexpr std::string_view name = "ProcessInfo";
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(id), QUORSQL_FIELD(user), QUORSQL_FIELD(host),
      QUORSQL_FIELD(db, Presence::optional), QUORSQL_FIELD(command), QUORSQL_FIELD(time),
      QUORSQL_FIELD(state, Presence::optional), QUORSQL_FIELD(info, Presence::optional));
};

}  // namespace quorsql::records

namespace quorsql::catalog {
QUORSQL_DEFINE_MODULE_RECORD(ProcessInfo)
}  // namespace quorsql::catalog

namespace quorsql::catalog {
namespace {

// An unsigned count of a pool row: unsigned first, then signed with
// negative values as 0; anything else 0.
uint64_t pool_count(const TextCell& c) {
  if (!c) return 0;
  std::string_view s = *c;
  if (!s.empty() && s.front() != '-' && s.front() != '+') {
    uint64_t v = 0;
    bool ok = true;
    for (char ch : s) {
      // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With
      // v = 1844674407370955161 a final digit 5 still fits and gives UINT64_MAX, while a 6 ends
      // the loop with ok false.
      if (ch < '0' || ch > '9' || v > (UINT64_MAX - static_cast<uint64_t>(ch - '0')) / 10) {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<uint64_t>(ch - '0');
    }
    if (ok) return v;
  }
  auto v = core::parse_integer<int64_t>(s);
  return v && *v > 0 ? static_cast<uint64_t>(*v) : 0;
}

std::string full_upper(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toUpper().toUTF8String(out);
  return out;
}

// Quotes a name for SQL Server by doubling each closing bracket, so a]b becomes [a]]b]. An opening
// bracket needs no doubling.
std::string bracket(std::string_view s) {
  std::string out = "[";
  for (char c : s) {
    out += c;
    if (c == ']') out += ']';
  }
  out += ']';
  return out;
}

}  // namespace

// Ids and times go through pool_count, which keeps values above INT64_MAX; tunnel_process_rows
// reads the same columns with cell_positive_int, which turns such values into 0.
std::vector<ProcessInfo> mysql_process_rows(const std::vector<TextRow>& rows) {
  std::vector<ProcessInfo> out;
  out.reserve(rows.size());
  for (const auto& r : rows)
    out.push_back({pool_count(cell_at(r, 0)), text_at(r, 1), text_at(r, 2), cell_at(r, 3),
                   text_at(r, 4), pool_count(cell_at(r, 5)), cell_at(r, 6), cell_at(r, 7)});
  return out;
}

uint64_t cell_positive_int(const TextRow& cells, size_t position) {
  const TextCell& c = cell_at(cells, position);
  if (!c) return 0;
  auto v = core::parse_integer<int64_t>(*c);
  return v && *v >= 1 ? static_cast<uint64_t>(*v) : 0;
}

std::vector<ProcessInfo> tunnel_process_rows(const std::vector<TextRow>& rows) {
  std::vector<ProcessInfo> out;
  out.reserve(rows.size());
  for (const auto& r : rows)
    out.push_back({cell_positive_int(r, 0), text_at(r, 1), text_at(r, 2), cell_at(r, 3),
                   text_at(r, 4), cell_positive_int(r, 5), cell_at(r, 6), cell_at(r, 7)});
  return out;
}

// The session columns come in another order than the record: status (4) fills command, wait_type
// (5) fills state, sql_text (6) fills info and the duration (7) fills time.
std::vector<ProcessInfo> mssql_process_rows(const std::vector<TextRow>& rows) {
  std::vector<ProcessInfo> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    auto id = cell_at(r, 0) ? core::parse_integer<int64_t>(*cell_at(r, 0)) : std::nullopt;
    out.push_back({id && *id > 0 ? static_cast<uint64_t>(*id) : 0, text_at(r, 1), text_at(r, 2),
                   cell_at(r, 3), text_at(r, 4), cell_positive_int(r, 7), cell_at(r, 5),
                   cell_at(r, 6)});
  }
  return out;
}

std::vector<MssqlObjectRow> mssql_object_rows(const std::vector<TextRow>& rows) {
  std::vector<MssqlObjectRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    // Only a NULL or missing schema becomes dbo; an empty text is kept and gives []. With schema
    // NULL and name Orders the record's name is [dbo].[Orders].
    const std::string schema = cell_at(r, 1).value_or("dbo");
    out.push_back({cell_at(r, 0).value_or("0"), bracket(schema) + "." + bracket(text_at(r, 2)),
                   text_at(r, 3), cell_at(r, 4)});
  }
  return out;
}

std::vector<MssqlDependencyRow> mssql_dependency_rows(const std::vector<TextRow>& rows) {
  std::vector<MssqlDependencyRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows)
    out.push_back({cell_at(r, 0).value_or("0"), cell_at(r, 1).value_or("0")});
  return out;
}

// The comparison is exact and only the requested name is upper-cased, so the entries of `allowed`
// must already be in upper case: "select" passes against "SELECT" but not against "Select".
std::vector<std::string> allowed_privilege_names(const std::vector<std::string>& names,
                                                 const std::vector<std::string>& allowed) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    std::string up = full_upper(n);
    if (std::find(allowed.begin(), allowed.end(), up) != allowed.end())
      out.push_back(std::move(up));
  }
  return out;
}

std::string process_list_json(const std::vector<ProcessInfo>& processes) {
  return records::to_json(processes);
}

}  // namespace quorsql::catalog
