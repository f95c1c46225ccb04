/*
 * Reads, searches and edits SQL Server table rows through parameterised statements. An edit of
 * existing rows opens a client, starts a transaction on it, checks under lock that the condition
 * matches the expected number of rows, and only then writes and commits; an exception on the way
 * rolls everything back. Because SQL Server parameters are numbered, the order in which values are
 * appended must agree with the numbers written into the SQL, and several functions number the same
 * condition twice for this reason. Values are bound, while table and column names are quoted into
 * the text.
 */
#include "grid/mssql_rows.hpp"

#include <fmt/core.h>

#include "catalog/column_filters.hpp"
#include "catalog/name_lists.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/quote.hpp"
#include "grid/cell_bytes.hpp"

namespace quorsql::grid {
namespace {

namespace ms = engines::mssql;
using ms::MssqlClient;

using core::join;

// Each string becomes a present parameter; a null cannot come from this list.
ms::Params params_of(const std::vector<std::string>& values) {
  return ms::Params(values.begin(), values.end());
}

// An explicit transaction on one client, rolled back unless committed. A
// failed rollback leaves it to the server, which ends the transaction when
// the client's connection closes right after.
class Transaction {
 public:
  // The flag is set only after BEGIN succeeds. If BEGIN throws, the object was never constructed
  // and no rollback is tried. Declare the transaction after its client, so that it is destroyed
  // first and can still use the connection.
  explicit Transaction(MssqlClient& c) : c_(c) {
    ms::mssql_execute(c_, "BEGIN TRANSACTION");
    open_ = true;
  }
  ~Transaction() {
    if (!open_) return;
    // The destructor may run while another exception is unwinding, and an Error leaving it would
    // end the program.
    try {
      ms::mssql_execute(c_, "ROLLBACK TRANSACTION");
    } catch (const Error&) {
      // The connection is this command's own: closing it rolls the work back.
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    // If COMMIT throws, the flag stays set and the destructor still tries a rollback.
    ms::mssql_execute(c_, "COMMIT TRANSACTION");
    open_ = false;
  }

 private:
  MssqlClient& c_;
  bool open_ = false;
};

// Returns a pointer into `sets`, so the result sets must outlive its use. Sets without rows are
// passed over, and null means that none had a row.
const ms::Row* first_row(const std::vector<ms::ResultSet>& sets) {
  for (const auto& s : sets)
    if (!s.rows.empty()) return &s.rows.front();
  return nullptr;
}

size_t row_count(const std::vector<ms::ResultSet>& sets) {
  size_t n = 0;
  for (const auto& s : sets) n += s.rows.size();
  return n;
}

// A count cell as a number; NULL, text or anything but an integer gives 0.
int64_t count_cell(const ms::Row& row) {
  try {
    return ms::mssql_opt_int(row, 0).value_or(0);
  } catch (const Error&) {
    return 0;
  }
}

// The rows matched under an update lock held to the end of the
// transaction, so the statement that follows sees the same rows.
void require_one_match(MssqlClient& c, const std::string& table, const std::string& where,
                       const ms::Params& values, const char* none_text, const char* many_text) {
  // TOP 2 is enough to tell none, one and several apart without reading every match. It has to run
  // inside an open Transaction: in autocommit mode the locks would end with this SELECT and
  // another session could change the row before the write.
  const size_t n = row_count(ms::mssql_query_params(
      c, fmt::format("SELECT TOP 2 1 FROM {} WITH (UPDLOCK, HOLDLOCK) WHERE {}", table, where),
      values));
  if (n == 0) throw Error(none_text);
  if (n > 1) throw Error(many_text);
}

// "[a] = @P{first} AND [b] = @P{first + 1} ...".
std::string key_match(const std::vector<std::string>& columns, size_t first) {
  // The helper numbers from one past its offset, so first = 3 passes 2 and yields @P3 for the
  // first column. `first` must be at least 1, as the subtraction is unsigned.
  return join(catalog::mssql_assignments(columns, first - 1), " AND ");
}

}  // namespace

// Runs two statements on separate connections, the page and then the count, with the same
// condition and the same values. Rows changed by others in between can make the total differ from
// what the page shows.
records::QueryResult mssql_table_page(const Connection& conn, const std::string& database,
                                      const std::string& table, uint32_t limit, uint32_t offset,
                                      const FilterSql& filter) {
  const std::string t = ms::mssql_quote_name(table);
  const std::string w = where_clause(filter.where_sql);
  // OFFSET needs an ORDER BY; without a sort the server keeps its own order.
  const std::string order = filter.order_sql.empty() ? "(SELECT NULL)" : filter.order_sql;
  records::QueryResult out = ms::mssql_run_query(
      conn, database,
      fmt::format("SELECT * FROM {}{} ORDER BY {} OFFSET {} ROWS FETCH NEXT {} ROWS ONLY", t, w,
                  order, offset, limit),
      filter.params);
  MssqlClient counter = ms::mssql_connect(conn, database);
  const auto sets = ms::mssql_query_params(
      counter, fmt::format("SELECT COUNT_BIG(*) FROM {}{}", t, w), params_of(filter.params));
  const ms::Row* counted = first_row(sets);
  const int64_t total = counted ? count_cell(*counted) : 0;
  // The signed count is clamped before the conversion, since a negative number would turn into a
  // huge unsigned one.
  out.rows_total = total < 1 ? 0 : static_cast<uint64_t>(total);
  // The page was cut by the caller's own limit, and rows_total tells how much more there is.
  out.truncated = false;
  out.query_id.reset();
  return out;
}

// Inserts with a single statement, or updates under the lock check. The two paths treat null
// differently: for a new row it means the column is left out, for an existing row it is written as
// NULL. `new_values` runs parallel to `col_names` in both.
uint64_t mssql_save_row(const Connection& conn, const std::string& database,
                        const std::string& table, const std::vector<std::string>& col_names,
                        const Values& new_values, const std::vector<std::string>& pk_columns,
                        const Values& pk_original_values, bool is_new) {
  MssqlClient c = ms::mssql_connect(conn, database);
  const std::string t = ms::mssql_quote_name(table);
  if (is_new) {
    // Untouched cells arrive as null; leaving them out lets defaults and
    // identity columns fill them (an identity column refuses even NULL).
    std::vector<std::string> names, ph;
    ms::Params values;
    for (size_t i = 0; i < col_names.size(); ++i)
      if (new_values[i]) {
        names.push_back(engines::quote_ident(records::DbType::mssql, col_names[i]));
        // The value is added before its number is taken, so skipped columns leave no gap: for id,
        // name, note with a null id, name gets @P1 and note gets @P2. With every value null,
        // DEFAULT VALUES is used, because an empty column list is not valid SQL.
        values.push_back(new_values[i]);
        ph.push_back(fmt::format("@P{}", values.size()));
      }
    const std::string sql = names.empty() ? fmt::format("INSERT INTO {} DEFAULT VALUES", t)
                                          : fmt::format("INSERT INTO {} ({}) VALUES ({})", t,
                                                        join(names, ", "), join(ph, ", "));
    return ms::mssql_execute_params(c, sql, values);
  }

  // Keys are checked before the early return below, so a missing or incomplete key throws even
  // when there is nothing to change.
  if (pk_columns.empty() || pk_columns.size() != pk_original_values.size())
    throw Error(kPkRequired);
  const std::vector<std::string> keys = catalog::required_key_values(pk_original_values);
  if (col_names.empty()) return 0;
  const ms::Params key_values = params_of(keys);
  ms::Params values(new_values.begin(), new_values.end());
  // SET values come first and key values after them. With two changed columns the keys are @P3
  // onward in the UPDATE, while the match check binds the keys alone and numbers them from 1.
  values.insert(values.end(), key_values.begin(), key_values.end());

  Transaction tx(c);
  require_one_match(c, t, key_match(pk_columns, 1), key_values,
                    "No row of the table has these key values any more; nothing was saved.",
                    "These key values match more than one row of the table; nothing was saved.");
  const uint64_t n =
      ms::mssql_execute_params(c,
                               fmt::format("UPDATE {} SET {} WHERE {}", t,
                                           join(catalog::mssql_assignments(col_names, 0), ", "),
                                           key_match(pk_columns, col_names.size() + 1)),
                               values);
  tx.commit();
  return n;
}

// Returns the positions in `keys` of those that exist, in ascending order, not the keys
// themselves. One query runs per key on a shared connection, with the same SQL text each time, so
// every tuple needs one value per key column in the order of `pk_columns`.
std::vector<uint64_t> mssql_existing_pk_values(const Connection& conn, const std::string& database,
                                               const std::string& table,
                                               const std::vector<std::string>& pk_columns,
                                               const Tuples& keys) {
  MssqlClient c = ms::mssql_connect(conn, database);
  const std::string sql =
      fmt::format("SELECT TOP 1 1 FROM {} WHERE {}", ms::mssql_quote_name(table),
                  ms::mssql_key_predicate(pk_columns, 1));
  std::vector<uint64_t> found;
  for (size_t i = 0; i < keys.size(); ++i)
    if (first_row(ms::mssql_query_params(c, sql, params_of(keys[i])))) found.push_back(i);
  return found;
}

// Deletes in chunks and returns the number of rows matched. An empty list runs no DELETE and gives
// 0.
uint64_t mssql_delete_rows(const Connection& conn, const std::string& database,
                           const std::string& table, const std::vector<std::string>& pk_columns,
                           const Tuples& tuples) {
  MssqlClient c = ms::mssql_connect(conn, database);
  const std::string t = ms::mssql_quote_name(table);
  // The chunk shrinks or grows with the key width because each row binds one parameter per key
  // column. The loop relies on a chunk of at least 1 to advance.
  const size_t chunk = delete_chunk_size(pk_columns.size());
  uint64_t total = 0;
  // One transaction: a chunk that finds fewer or more rows than it was given
  // undoes the whole deletion. The rows are counted under lock before the
  // DELETE, since the server's own count also holds rows its triggers touch.
  Transaction tx(c);
  for (size_t first = 0; first < tuples.size(); first += chunk) {
    // The last round takes what is left: 7 rows in chunks of 3 go as 3, 3 and 1.
    const size_t n = std::min(chunk, tuples.size() - first);
    ms::Params values;
    for (size_t r = first; r < first + n; ++r)
      values.insert(values.end(), tuples[r].begin(), tuples[r].end());
    // Numbering restarts at 1 in each chunk, and the same predicate and values serve both the
    // count and the DELETE, so the two address the same rows.
    const std::string pred = ms::mssql_key_predicate(pk_columns, n);
    const auto sets = ms::mssql_query_params(
        c, fmt::format("SELECT COUNT_BIG(*) FROM {} WITH (UPDLOCK, HOLDLOCK) WHERE {}", t, pred),
        values);
    const ms::Row* counted = first_row(sets);
    const int64_t matched = counted ? count_cell(*counted) : 0;
    // A key listed twice in a chunk matches its row once, so it falls short here and stops the
    // deletion like a missing row. The tuples therefore have to be distinct.
    if (matched < static_cast<int64_t>(n))
      throw Error::format(
          "{} of the rows to delete no longer exist in the table; nothing was deleted.",
          static_cast<int64_t>(n) - matched);
    // More matches than keys means that the key columns do not identify rows uniquely, and the
    // DELETE would take rows nobody selected.
    if (matched > static_cast<int64_t>(n))
      throw Error("The key values match more rows than were selected; nothing was deleted.");
    ms::mssql_execute_params(c, fmt::format("DELETE FROM {} WHERE {}", t, pred), values);
    total += static_cast<uint64_t>(matched);
  }
  tx.commit();
  return total;
}

// Updates a row that has no key to go by: every original value together forms the condition. The
// lock check then makes sure that this picks out a single row, since two identical rows could not
// be told apart.
uint64_t mssql_update_query_row(const Connection& conn, const std::string& database,
                                const std::string& table,
                                const std::vector<std::string>& all_col_names,
                                const Values& original_values,
                                const std::vector<std::string>& changed_col_names,
                                const Values& new_values) {
  MssqlClient c = ms::mssql_connect(conn, database);
  const std::string t = ms::mssql_quote_name(table);
  const size_t n = std::min(all_col_names.size(), original_values.size());
  // Written twice: numbered after the SET values for the UPDATE, and from 1
  // for the match check.
  auto condition = [&](size_t first) {
    std::vector<std::string> conds;
    // The number advances only for values that are present, as IS NULL binds nothing. For a, b, c
    // with originals 7, null, x, condition(3) gives [a] = @P3 AND [b] IS NULL AND [c] = @P4.
    size_t k = first;
    for (size_t i = 0; i < n; ++i) {
      const std::string q = engines::quote_ident(records::DbType::mssql, all_col_names[i]);
      conds.push_back(original_values[i] ? fmt::format("{} = @P{}", q, k++) : q + " IS NULL");
    }
    // With no columns to compare the condition holds for every row, so the match check lets the
    // update through only if the table has exactly one.
    return conds.empty() ? std::string("1=1") : join(conds, " AND ");
  };
  // Nulls are skipped here just as the condition skips them; keeping one would shift every later
  // value onto the wrong placeholder.
  ms::Params cond_values;
  for (size_t i = 0; i < n; ++i)
    if (original_values[i]) cond_values.push_back(original_values[i]);
  ms::Params values(new_values.begin(), new_values.end());
  values.insert(values.end(), cond_values.begin(), cond_values.end());

  Transaction tx(c);
  require_one_match(c, t, condition(1), cond_values,
                    "No row of the table matches the row's values any more; nothing was saved.",
                    "The row's values match more than one row of the table; nothing was saved.");
  const uint64_t changed = ms::mssql_execute_params(
      c,
      fmt::format("UPDATE {} SET {} WHERE {}", t,
                  join(catalog::mssql_assignments(changed_col_names, 0), ", "),
                  condition(changed_col_names.size() + 1)),
      values);
  tx.commit();
  return changed;
}

// Reads one cell as bytes with its full length, optionally only the first part. The code expects
// the length in the first result column and the value in the second.
MssqlCell mssql_read_cell(const Connection& conn, const std::string& database,
                          const std::string& table, const std::string& column,
                          const std::vector<std::string>& key_columns,
                          const std::vector<std::string>& key_values,
                          std::optional<uint64_t> limit) {
  MssqlClient c = ms::mssql_connect(conn, database);
  const auto sets = ms::mssql_query_params(
      c, build_cell_select_sql(table, column, key_columns, records::DbType::mssql, limit),
      params_of(key_values));
  const ms::Row* row = first_row(sets);
  if (!row) throw Error(kRowNotFound);
  MssqlCell out;
  const int64_t length = count_cell(*row);
  out.total_bytes = length > 0 ? static_cast<uint64_t>(length) : 0;
  // A missing second cell is treated like NULL: both leave the bytes empty and keep the length
  // from the first cell.
  const ms::Cell& v = row->cells.size() > 1 ? row->cells[1] : ms::Cell{};
  if (const auto* b = std::get_if<ms::Bytes>(&v)) {
    // Binary data is passed on as read, and the server's length stays as the total, so a cut value
    // still shows its real size.
    out.bytes = b->data;
  } else if (!ms::is_null(v)) {
    // Text and other values come as the UTF-8 bytes of their text. The
    // server's length counts its own encoding, so the whole text's length is
    // what was read; a cut one is still reported as longer than that.
    out.bytes = ms::mssql_cell_text(v).value_or("");
    // SUBSTRING counts UTF-16 units: a character beyond U+FFFF counts two.
    const size_t characters = core::utf16_length(out.bytes);
    // Reaching the limit counts as cut, since a text that fills it may go on.
    const bool cut = limit && characters >= *limit;
    // UTF-8 can take more room than the server's encoding. If the server reports 10 bytes and four
    // euro signs were read under a limit of 4, the bytes number 12 and the total becomes 13, so
    // the caller still sees that more follows.
    out.total_bytes =
        cut ? std::max<uint64_t>(out.total_bytes, out.bytes.size() + 1) : out.bytes.size();
  }
  return out;
}

// A row is found when any one column matches. At least one column is needed, or the WHERE would
// have no condition.
std::string build_mssql_search_sql(const std::string& table,
                                   const std::vector<catalog::SearchColumn>& columns,
                                   uint32_t limit) {
  return fmt::format("SELECT TOP ({}) * FROM {} WHERE {}", limit, ms::mssql_quote_name(table),
                     join(catalog::mssql_search_column_conditions(columns, '!'), " OR "));
}

void mssql_search_table(const Connection& conn, const std::string& database, const std::string& sql,
                        size_t searched, const std::string& pattern, SearchTableResult& out) {
  MssqlClient c = ms::mssql_connect(conn, database);
  // The same pattern is bound `searched` times, so that number has to equal the count of
  // placeholders in `sql`.
  const auto sets = ms::mssql_query_params(c, sql, ms::Params(searched, pattern));
  for (const auto& s : sets) {
    if (s.rows.empty()) continue;
    // Only the first result set with rows is used. Column names are replaced but rows are
    // appended, so `out` should arrive without rows; when nothing matches it is left untouched.
    out.columns = ms::mssql_column_names(s);
    for (const auto& r : s.rows) {
      std::vector<std::optional<std::string>> cells;
      cells.reserve(r.cells.size());
      for (const auto& cell : r.cells) cells.push_back(ms::mssql_cell_text(cell));
      out.rows.push_back(std::move(cells));
    }
    return;
  }
}

}  // namespace quorsql::grid
