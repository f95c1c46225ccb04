#include "import/pg_rows.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/text_rows.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/program_stop.hpp"
#include "core/text.hpp"
#include "engines/column_types.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/postgres/pg_copy.hpp"
#include "engines/quote.hpp"
#include "import/made_table.hpp"
#include "import/program_end.hpp"
#include "import/row_blocks.hpp"
#include "schema/sessions.hpp"

namespace quorsql::import {
namespace {

using records::DbType;
using records::ImportRowsResult;

// Rows of one PostgreSQL array statement.
constexpr std::size_t kPgBulkRows = 5000;

// A plain insert into a table goes through COPY, which reads each value with
// its column type's input, as the cast of the INSERT does (a too long
// char(n) value is refused, not cut). A COPY that fails is rolled back and
// its rows take the INSERT road, which names the failing rows.
class PgWriter : public RowWriter {
 public:
  // Every write is a savepoint of the run's transaction: a failure inside
  // one leaves the transaction open, rolled back to where the step began.
  PgWriter(connections::Session& session, const InsertTarget& target, DuplicatePolicy policy,
           bool copies)
      : session_(session),
        target_(target),
        policy_(policy),
        one_(insert_rows_sql(target, policy, 1)),
        bulk_(pg_unnest_insert_sql(target, policy)) {
    if (copies && bulk_ && policy == DuplicatePolicy::insert) {
      std::vector<std::string> names;
      for (const auto& c : target.columns)
        names.push_back(engines::quote_ident(DbType::postgres, c));
      copy_ = "COPY " + target.table + " (" + core::join(names, ", ") + ") FROM STDIN";
      // The binary form spares the server reading every value's text, most
      // of its work, where each column's type has one written here.
      std::vector<engines::postgres::BinaryField> fields;
      for (std::size_t c = 0; c < target.columns.size(); ++c)
        if (c < target.pg_types.size())
          if (const auto f = engines::postgres::binary_field_for(target.pg_types[c]))
            fields.push_back(*f);
      if (fields.size() == target.columns.size()) binary_ = std::move(fields);
    }
  }
  bool batches() const override { return true; }
  // The array form has one parameter per column, so only rows and bytes
  // bound its statements.
  StatementLimits limits() const {
    StatementLimits l;
    if (bulk_) {
      l.max_rows = kPgBulkRows;
      l.max_params = static_cast<std::size_t>(-1);
    }
    return l;
  }
  ImportCounts write_together(const Rows& rows, const std::vector<Span>& spans) override {
    bool copy_failed = false;
    if (copy_) {
      try {
        return copy_together(rows, spans);
      } catch (const Error& e) {
        check_lost(e);
        copy_failed = true;
      }
    }
    ImportCounts counts;
    const std::size_t width = target_.columns.size();
    session_.savepoint([&] {
      for (const auto& [b, e] : spans)
        counts.add_statement(
            stored_rows(target_,
                        bulk_ ? session_.execute(*bulk_, pg_unnest_params(rows, b, e, width))
                              : session_.execute(insert_rows_sql(target_, policy_, e - b),
                                                 flatten(rows, b, e)),
                        e - b),
            e - b);
    });
    // The rows were good but COPY would not take them: it is not tried again.
    if (copy_failed) copy_.reset();
    return counts;
  }
  std::uint64_t write_one(const Rows& rows, std::size_t row) override {
    std::uint64_t affected = 0;
    session_.savepoint([&] { affected = session_.execute(one_, flatten(rows, row, row + 1)); });
    return stored_rows(target_, affected, 1);
  }
  bool lost(const Error& e) override {
    session_.record_failure(e);
    return session_.lost(e);
  }

 private:
  connections::Session& session_;
  InsertTarget target_;
  DuplicatePolicy policy_;
  std::string one_;
  std::optional<std::string> bulk_;
  std::optional<std::string> copy_;

  // The columns' binary fields while COPY's binary form is used: until a
  // value comes in a spelling it has none for, when that block and the
  // rest go in the text form.
  std::optional<std::vector<engines::postgres::BinaryField>> binary_;

  // A value with no binary field of its own: the block goes again as text.
  // Not an Error, so nothing takes it for the rows' failure.
  struct NotBinary {};

  ImportCounts copy_together(const Rows& rows, const std::vector<Span>& spans) {
    const auto bracket = session_.pipeline_bracket();
    // Binary only inside a bracket: a block given up half way for a value
    // with no binary field is rolled back to its savepoint here, which
    // savepoint(work) does only for an Error.
    if (binary_ && bracket) {
      try {
        return copy_block(rows, spans, bracket, true);
      } catch (const NotBinary&) {
        binary_.reset();
      }
      return copy_block(rows, spans, session_.pipeline_bracket(), false);
    }
    return copy_block(rows, spans, bracket, false);
  }

  // The rows go out in pieces of the server's own read size as they are
  // written: while it reads one, the next is made, so it never waits for a
  // large piece to be built (the first of a block most of all).
  // The savepoint of the block goes in one message with its COPY, so the
  // server does not wait a round trip between them.
  ImportCounts copy_block(const Rows& rows, const std::vector<Span>& spans,
                          const std::optional<connections::Session::PipelineBracket>& bracket,
                          bool binary) {
    namespace pg = engines::postgres;
    const std::size_t width = target_.columns.size();
    const std::size_t first = spans.front().first, last = spans.back().second;
    constexpr std::size_t kPiece = 64 << 10, kFirstPiece = 16 << 10;
    std::string data;
    data.reserve(kPiece + (kPiece >> 2));
    std::size_t r = first;
    std::size_t piece = kFirstPiece;
    bool trailer_sent = false;
    auto next = [&]() -> std::string_view {
      data.clear();
      if (binary && r == first) pg::append_binary_copy_header(data);
      for (; r < last && data.size() < piece; ++r) {
        if (binary) {
          pg::append_binary_row(data, width);
          for (std::size_t c = 0; c < width; ++c) {
            if (const auto v = rows.cell(r, c)) {
              if (!pg::append_binary_field(data, (*binary_)[c], *v)) throw NotBinary{};
            } else {
              pg::append_binary_null(data);
            }
          }
          continue;
        }
        for (std::size_t c = 0; c < width; ++c) {
          if (c) data += '\t';
          if (const auto v = rows.cell(r, c))
            pg::append_copy_text(data, *v);
          else
            data.append("\\N", 2);
        }
        data += '\n';
      }
      if (binary && r == last && !trailer_sent) {
        pg::append_binary_copy_trailer(data);
        trailer_sent = true;
      }
      piece = kPiece;
      return data;
    };
    const std::string sql = binary ? *copy_ + " WITH (FORMAT binary)" : *copy_;
    std::uint64_t stored = 0;
    // A failed COPY stands behind the savepoint of the bracket or of
    // savepoint(work), which undo it: it is handed on past the session's
    // statement, as a failure of the connection's own call.
    const auto copy = [&](const std::string& text) {
      std::exception_ptr failed;
      session_.pg_statement([&](pg::Connection& c) {
        try {
          stored = pg::copy_from_stdin(c, text, next, "the rows could not be sent");
        } catch (const Error&) {
          failed = std::current_exception();
        }
      });
      if (failed) std::rethrow_exception(failed);
    };
    if (bracket) {
      // As savepoint(work) leaves a failed step: rolled back, released.
      const auto undo = [&] {
        session_.execute(bracket->undo);
        session_.execute(bracket->keep);
      };
      try {
        copy(bracket->open + "; " + sql);
      } catch (const NotBinary&) {
        undo();
        throw;
      } catch (const Error& e) {
        check_lost(e);
        undo();
        throw;
      }
      session_.execute(bracket->keep);
    } else {
      session_.savepoint([&] { copy(sql); });
    }
    ImportCounts counts;
    counts.add_statement(stored, last - first);
    return counts;
  }
};

// The columns' types as the server names them, the table's key and
// whether it has INSERT rules: what the statements of `t` need to know.
void read_pg_table(connections::Session& session, const ImportRowsRequest& r,
                   const std::string& schema_name, InsertTarget& t) {
  // Every value is cast to its column's type as the server names it, so a
  // text parameter reaches a number, date or array column as that type. The
  // type is named with an explicit "no modifier" (-1): an explicit cast to
  // varchar(3), char(2) or bit(3) would cut a longer value, where the
  // assignment to the column refuses it. Without any modifier given the
  // server names char(n) and bit(n) "character" and "bit", which mean
  // char(1) and bit(1) and keep only the first character or bit.
  auto types = session.rows(
      "SELECT a.attname, pg_catalog.format_type(a.atttypid, -1) FROM "
      "pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid JOIN "
      "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND "
      "c.relname = $2 AND a.attnum > 0 AND NOT a.attisdropped",
      {schema_name, r.table});
  for (const auto& column : r.columns) {
    std::string type;
    for (const auto& row : types.rows)
      if (catalog::text_at(row, 0) == column) type = catalog::text_at(row, 1);
    t.pg_types.push_back(type);
  }
  auto key = session.rows(
      "SELECT a.attname FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON c.oid = "
      "i.indrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN "
      "pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = ANY(i.indkey) WHERE "
      "i.indisprimary AND n.nspname = $1 AND c.relname = $2",
      {schema_name, r.table});
  for (const auto& row : key.rows) t.pg_key.push_back(catalog::text_at(row, 0));
  t.pg_insert_rules = !session
                           .rows(
                               "SELECT 1 FROM pg_catalog.pg_rewrite w JOIN pg_catalog.pg_class c "
                               "ON c.oid = w.ev_class JOIN pg_catalog.pg_namespace n ON n.oid = "
                               "c.relnamespace WHERE n.nspname = $1 AND c.relname = $2 AND "
                               "w.ev_type = '3'",
                               {schema_name, r.table})
                           .rows.empty();
}

// Whether a plain insert of the request's columns may go as COPY. COPY
// fills plain and partitioned tables; it would pass over a rule or row
// security, and it stores a value given for an identity column that INSERT
// refuses.
bool pg_copies(connections::Session& session, const ImportRowsRequest& r,
               const std::string& schema_name) {
  auto copyable = session.rows(
      "SELECT (c.relkind IN ('r', 'p') AND NOT c.relhasrules AND NOT c.relrowsecurity AND NOT "
      "EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid AND a.attnum > "
      "0 AND NOT a.attisdropped AND (a.attidentity = 'a' OR a.attgenerated <> '') AND "
      "a.attname = ANY (string_to_array($3, chr(1)))))::text FROM pg_catalog.pg_class c JOIN "
      "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = "
      "$2",
      {schema_name, r.table, core::join(r.columns, "\x01")});
  return !copyable.rows.empty() && catalog::text_at(copyable.rows[0], 0) == "true";
}

}  // namespace

ImportRowsResult import_pg(connections::Session& session, ImportRowsRequest& r,
                           DuplicatePolicy policy, Tally& tally, bool& made) {
  const core::StopHandle interrupt(interrupt_at_program_end(session));
  const std::string schema_name = schema::pg_current_schema(session);
  InsertTarget t;
  t.engine = DbType::postgres;
  t.table = schema::pg_name(schema_name, r.table);
  t.columns = r.columns;
  if (r.create_table) {
    make_table(session, r, schema_name, t.table);
    made = true;
  }
  if (r.rows.empty()) return tally.take();
  read_pg_table(session, r, schema_name, t);
  if (const auto refusal = insert_rules_refusal(t, policy)) throw Error(*refusal);
  std::vector<bool> bytes;
  for (const auto& type : t.pg_types) bytes.push_back(engines::holds_bytes_type(type, false));
  PgWriter w(session, t, policy, pg_copies(session, r, schema_name));
  // A request cut off half way stores nothing.
  one_transaction(session, [&] {
    for_each_block(r, tally, true, [&](ImportRows& rows) {
      decode_byte_cells(rows, bytes, DbType::postgres);
      write_rows(w, rows, t.columns.size(), w.limits(), tally);
    });
  });
  return tally.take();
}

}  // namespace quorsql::import
