#include "import/sqlite_rows.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "connections/session.hpp"
#include "core/file_forms.hpp"
#include "core/text.hpp"
#include "engines/column_types.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_bind.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "import/made_table.hpp"
#include "import/row_blocks.hpp"

namespace quorsql::import {
namespace {

using records::DbType;
using records::ImportRowsResult;

struct SqliteColumn {
  bool bytes = false;
  engines::sqlite::Affinity affinity = engines::sqlite::Affinity::text;
};
using SqliteColumns = std::vector<SqliteColumn>;

// The columns of `table` named in `columns`, matched without regard to
// ASCII case; a name the table lacks is taken as text. Throws the
// session's error.
SqliteColumns sqlite_columns(connections::Session& session, const std::string& table,
                             const std::vector<std::string>& columns) {
  std::vector<std::pair<std::string, std::string>> declared;
  session.sqlite_statement([&](engines::sqlite::Database& db) {
    auto st = db.prepare("SELECT name, type FROM pragma_table_info(?)");
    st.bind_text(1, table);
    while (st.step()) declared.emplace_back(st.text(0), st.text(1));
  });
  SqliteColumns out;
  for (const auto& column : columns) {
    SqliteColumn c;
    for (const auto& [name, type] : declared)
      if (core::iequals_ascii(name, column))
        c = {engines::holds_bytes_type(type, true), engines::sqlite::column_affinity(type)};
    out.push_back(c);
  }
  return out;
}

// Binds one row's cells to placeholders 1..n in order (none: NULL).
void bind_sqlite_row(engines::sqlite::Statement& stmt, const ImportRow& row,
                     const SqliteColumns& columns) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    if (!row[i]) {
      stmt.bind_null(at);
      continue;
    }
    const SqliteColumn c = i < columns.size() ? columns[i] : SqliteColumn{};
    // A byte column's value in the file's hex form is stored as those
    // bytes, a BLOB, as it was read.
    if (c.bytes)
      if (auto b = core::file_hex_bytes(*row[i])) {
        stmt.bind_blob(at, *b);
        continue;
      }
    engines::sqlite::bind_for_column(stmt, at, *row[i], c.affinity);
  }
}

// SQLite writes one prepared single-row statement per row, inside the run's
// one transaction; a run of rows is a savepoint of it. A full disk may make
// SQLite roll the whole transaction back by itself: the session then
// refuses the next savepoint, which outside a transaction would open one of
// its own and commit its rows.
class SqliteWriter : public RowWriter {
 public:
  // The statement is prepared once and kept for every row of the run.
  SqliteWriter(connections::Session& session, const std::string& sql, SqliteColumns columns)
      : session_(session),
        stmt_(session.sqlite_statement(
            [&](engines::sqlite::Database& db) { return db.prepare_reused(sql); })),
        columns_(std::move(columns)) {}
  bool batches() const override { return false; }
  ImportCounts write_together(const Rows&, const std::vector<Span>&) override { return {}; }
  void singles(const std::function<void()>& work) override { session_.savepoint(work); }
  bool lost(const Error& e) override {
    session_.record_failure(e);
    return session_.lost(e);
  }
  std::uint64_t write_one(const Rows& rows, std::size_t r) override {
    const ImportRow row = flatten(rows, r, r + 1);
    return session_.sqlite_statement([&](engines::sqlite::Database& db) {
      stmt_.reset();
      stmt_.clear_bindings();
      bind_sqlite_row(stmt_, row, columns_);
      while (stmt_.step()) {
      }
      return static_cast<std::uint64_t>(db.changes());
    });
  }

 private:
  connections::Session& session_;
  engines::sqlite::Statement stmt_;
  SqliteColumns columns_;
};

}  // namespace

ImportRowsResult import_sqlite(connections::Session& session, ImportRowsRequest& r,
                               DuplicatePolicy policy, Tally& tally, bool& made) {
  InsertTarget t;
  t.engine = DbType::sqlite;
  t.table = engines::quote_ident(DbType::sqlite, r.table);
  t.columns = r.columns;
  if (r.create_table) {
    make_table(session, r, "", t.table);
    made = true;
  }
  if (!r.rows.empty()) {
    SqliteWriter w(session, insert_rows_sql(t, policy, 1),
                   sqlite_columns(session, r.table, r.columns));
    StatementLimits limits;
    limits.max_params = static_cast<std::size_t>(-1);
    // A request cut off half way stores nothing.
    one_transaction(session, [&] {
      for_each_block(r, tally, true, [&](ImportRows& rows) {
        write_rows(w, rows, t.columns.size(), limits, tally);
      });
    });
  }
  return tally.take();
}

}  // namespace quorsql::import
