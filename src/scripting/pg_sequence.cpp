/*
 * Reads one sequence's catalog row into a PgSequence whose text pieces a script can join as they
 * are, then turns that value into the statement that restores its position. The second step runs
 * no query, so the position is the one seen at the read.
 */
#include "scripting/pg_sequence.hpp"

#include "core/error.hpp"
#include "engines/quote.hpp"

namespace quorsql::scripting {

namespace {

// The CASE reads the position only where the role holds SELECT or USAGE. Its NULL therefore has
// two meanings, and the tenth column tells them apart.
constexpr const char* kSequenceSql =
    "SELECT c.relname::text, format_type(s.seqtypid, NULL), s.seqincrement::text, "
    "s.seqmin::text, s.seqmax::text, s.seqstart::text, s.seqcache::text, s.seqcycle, "
    "CASE WHEN has_sequence_privilege(s.seqrelid, 'SELECT, USAGE') THEN "
    "pg_sequence_last_value(s.seqrelid)::text END, has_sequence_privilege(s.seqrelid, 'SELECT, "
    "USAGE') FROM pg_sequence s JOIN pg_class c ON c.oid = s.seqrelid WHERE s.seqrelid = "
    "$1::regclass";

std::string cell(const engines::postgres::Row& row, size_t i) {
  return std::string(row.value(i).value_or(""));
}

}  // namespace

PgSequence read_pg_sequence(engines::postgres::Connection& c, const std::string& regclass_text) {
  const engines::postgres::Result r = c.execute_params(kSequenceSql, {regclass_text});
  // A name that resolves to nothing already fails in the regclass cast; no row here means the
  // relation is not a sequence.
  if (r.size() == 0 || r.row(0).size() < 10)
    throw Error::format("Sequence {} not found", regclass_text);
  const auto row = r.row(0);
  PgSequence s;
  s.name = cell(row, 0);
  s.type = " AS " + cell(row, 1);
  s.options = " INCREMENT BY " + cell(row, 2) + " MINVALUE " + cell(row, 3) + " MAXVALUE " +
              cell(row, 4) + " START WITH " + cell(row, 5) + " CACHE " + cell(row, 6) +
              (cell(row, 7) == "t" ? " CYCLE" : " NO CYCLE");
  if (const auto v = row.value(8)) s.last_value = std::string(*v);
  s.start = cell(row, 5);
  s.position_readable = cell(row, 9) == "t";
  return s;
}

std::string pg_setval_sql(const std::string& target, const PgSequence& s) {
  // Unknown is not "never used": a setval to the start could hand out
  // numbers the rows already hold.
  if (!s.position_readable)
    return "-- The position of sequence " +
           engines::comment_text(engines::quote_ident(records::DbType::postgres, s.name)) +
           " is not in this file: the role that wrote it may not read it (SELECT or USAGE on "
           "the sequence). Set it with setval before adding rows.\n";
  // With true the next nextval steps past the value: 41 with increment 1 gives 42. With false it
  // returns the start itself, so no number is skipped.
  return s.last_value ? "SELECT setval(" + target + ", " + *s.last_value + ", true);\n"
                      : "SELECT setval(" + target + ", " + s.start + ", false);\n";
}

}  // namespace quorsql::scripting
