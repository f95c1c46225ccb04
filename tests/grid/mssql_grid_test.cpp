// The table grid on SQL Server, against the scripted TDS server: the texts
// it receives, the values bound, what the rows become and how failures
// come back.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "command/args.hpp"
#include "core/codec.hpp"
#include "core/error.hpp"
#include "engines/mssql/mssql_catalog.hpp"
#include "engines/tds_fixture.hpp"
#include "grid/aggregate.hpp"
#include "grid/cell_bytes.hpp"
#include "grid/commands.hpp"
#include "grid/grid_ops.hpp"
#include "grid/page_read.hpp"
#include "grid/search.hpp"
#include "records/write.hpp"
#include "support/command_call.hpp"

namespace quorsql::grid {
namespace {

namespace t = quorsql::testing;
using t::Tokens;
using Params = std::vector<std::optional<std::string>>;
using records::FilterOp;

// Runs `f` and returns the text of the Error it throws, so a test can compare the whole message.
// An exception of another type is not caught here and fails the test; a call that throws nothing
// gives "(no error)", which can't be mistaken for an expected message.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// Gives each test its own scripted server, since gtest builds a new fixture per test. Request
// lists, logins and connection counts therefore start empty, and the tests can address requests by
// index from 0. A test first scripts the exact text it expects, then calls the grid, then reads
// back what arrived.
class MssqlGrid : public ::testing::Test {
 protected:
  // Answers the catalog's column query for `table`; `rows` is the concatenation of column_row()
  // values. An empty `rows` describes a table with no columns. Filters, sorts and searches look
  // columns up this way, so those tests need it before the grid call.
  void script_columns(const std::string& table, const std::string& rows) {
    ms.server.script(engines::mssql::mssql_columns_sql(table),
                     t::column_header().raw(rows).done(1, true).bytes);
  }
  // Requests other than the transaction statements, as (text, params).
  std::vector<t::ReceivedRequest> requests() { return ms.server.requests(); }
  t::ScriptedMssql ms;
};

// Encodes a money value given in ten-thousandths, so 123400 stands for 12.34. The wire order is
// the high 32 bits first and then the low 32, each half little-endian, behind a length byte.
std::string money(int64_t ten_thousandths) {
  // Converted to unsigned first so that the shift and mask below work on the plain two's
  // complement bits: -5 becomes a high half of 0xFFFFFFFF and a low half of 0xFFFFFFFB, which must
  // read back as -0.0005.
  const auto v = static_cast<uint64_t>(ten_thousandths);
  return t::v_bytelen(t::v_le(v >> 32, 4) + t::v_le(v & 0xFFFFFFFF, 4));
}

TEST_F(MssqlGrid, PageIsReadWithOffsetFetchAndCountedOnASecondConnection) {
  // The filter and the sort both name columns, so the grid asks the catalog for them first; this
  // makes that lookup request 0 and the page request 1.
  script_columns("sales.orders", t::column_row("id", "int") +
                                     t::column_row("status", "nvarchar", 20) +
                                     t::column_row("created_at", "datetime2"));
  const std::string page =
      "SELECT * FROM [sales].[orders] WHERE [status] = @P1 ORDER BY [created_at] DESC OFFSET 200 "
      "ROWS FETCH NEXT 100 ROWS ONLY";
  // The reply has other columns than the catalog script above, which shows that the page's header
  // comes from the result itself. The rows cover a NULL in a text and a binary cell, a negative
  // money value, and bytes that must come out as lower-case hex.
  ms.server.script(page,
                   Tokens()
                       .columns({t::int_col("id"),
                                 t::text_col("status"),
                                 {"total", t::ti_bytelen(0x6E, 8)},
                                 {"blob", t::ti_varbinary(100)}})
                       .row({t::i32(7), t::nv("paid"), money(123400), t::v_varchar("\x01\xAB")})
                       .row({t::i32(8), t::nv(std::nullopt), money(-5), t::v_null_short()})
                       .done(2, true, 0xFF)
                       .bytes);
  // The count carries the same WHERE and the same bound value as the page but no ORDER BY or
  // OFFSET, so it gives the total of the filtered table and not the size of the page.
  ms.server.script("SELECT COUNT_BIG(*) FROM [sales].[orders] WHERE [status] = @P1",
                   t::one_count(1234));

  GridFilter f;
  f.conditions.push_back({"status", FilterOp::eq, "paid"});
  const auto r = query_table_data(ms.profile(), "shop", "sales.orders", 100, 200, f,
                                  GridSort{"created_at", true});
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "status", "total", "blob"}));
  EXPECT_EQ(r.column_types.size(), 4u);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0], (records::Row{"7", "paid", "12.34", "0x01ab"}));
  EXPECT_EQ(r.rows[1], (records::Row{"8", std::nullopt, "-0.0005", std::nullopt}));
  EXPECT_EQ(r.rows_total, 1234u);
  EXPECT_FALSE(r.truncated);
  EXPECT_FALSE(r.query_id);

  const auto req = requests();
  // The column lookup, the page and the count, in that order.
  ASSERT_EQ(req.size(), 3u);
  EXPECT_EQ(req[1].sql, page);
  EXPECT_EQ(req[1].params, (Params{"paid"}));
  EXPECT_EQ(req[2].sql, "SELECT COUNT_BIG(*) FROM [sales].[orders] WHERE [status] = @P1");
  EXPECT_EQ(req[2].params, (Params{"paid"}));
  // Page and count must not share a connection; the login check below then makes sure that the
  // extra connection was opened on the requested database as well.
  EXPECT_NE(req[1].connection, req[2].connection);
  for (const auto& q : ms.server.logins()) EXPECT_EQ(q.database, "shop");
}

// OFFSET ... FETCH is not valid in T-SQL without an ORDER BY, so a page with no sort orders by
// (SELECT NULL), which satisfies the syntax without asking for an order.
TEST_F(MssqlGrid, UnsortedPageOrdersByNothingAndAnEmptyPageKeepsItsColumns) {
  ms.server.script(
      "SELECT * FROM [t] ORDER BY (SELECT NULL) OFFSET 50 ROWS FETCH NEXT 10 ROWS ONLY",
      Tokens().columns({t::int_col("id"), t::text_col("n")}).done(0, true).bytes);
  // The count comes back as NULL here, which must be read as 0 and not as a failure.
  ms.server.script(
      "SELECT COUNT_BIG(*) FROM [t]",
      Tokens().columns({t::bigint_col("")}).row({t::i64(std::nullopt)}).done(1, true).bytes);
  const auto r = query_table_data(ms.profile(), "shop", "t", 10, 50, std::nullopt, std::nullopt);
  // With no rows to take them from, the names can come from the result's header alone.
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "n"}));
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(r.rows_total, 0u);
  // No filter and no sort: no catalog query ran.
  EXPECT_EQ(ms.texts().size(), 2u);
}

// Search terms come first and conditions after them, with one running placeholder number, so @P1
// and @P2 belong to the search and @P3 to @P5 to the conditions. A wrong number would bind a value
// to another column's test.
TEST_F(MssqlGrid, SearchAndConditionsNumberTheirPlaceholdersAcrossTheFilter) {
  script_columns("t", t::column_row("n", "nvarchar", 10) + t::column_row("k", "int") +
                          t::column_row("b", "varbinary", 8));
  // The varbinary column `b` takes no part in the search, and the int column is cast to text so
  // that LIKE can be applied to it.
  const std::string where =
      " WHERE ([n] LIKE @P1 ESCAPE '!' OR CAST([k] AS NVARCHAR(MAX)) LIKE @P2 ESCAPE '!') AND [k] "
      "IN (@P3, @P4) AND [n] LIKE @P5 ESCAPE '!'";
  ms.server.script(
      "SELECT * FROM [t]" + where + " ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY",
      Tokens().columns({t::text_col("n")}).row({t::nv("a[1]")}).done(1, true).bytes);
  ms.server.script("SELECT COUNT_BIG(*) FROM [t]" + where, t::one_count(1));
  GridFilter f;
  // The surrounding spaces are trimmed. In a T-SQL pattern "[" opens a character set, so it is
  // escaped and the term is bound as "%![x%", once for each searched column.
  f.search = " [x ";
  // "K" finds column `k` whatever the case, and the statement uses the catalog's spelling. The
  // list is split at the comma and trimmed, giving "1" and "2" as separate values.
  f.conditions.push_back({"K", FilterOp::inlist, "1, 2"});
  // The user's own "%" and "_" are escaped and just the trailing wildcard is added, so "50%_" is
  // bound as "50!%!_%" and matches values that literally begin with 50%_.
  f.conditions.push_back({"n", FilterOp::starts, "50%_"});
  const auto r = query_table_data(ms.profile(), "shop", "t", 5, 0, f, std::nullopt);
  EXPECT_EQ(r.rows_total, 1u);
  // Request 2 is the count, after the column lookup and the page, so this checks that the count
  // binds the complete list of values too.
  EXPECT_EQ(requests()[2].params, (Params{"%![x%", "%![x%", "1", "2", "50!%!_%"}));
}

// The page query succeeds here and the count alone is refused. The rows must not come back without
// a total, so the whole call fails with the server's message followed by its error number.
TEST_F(MssqlGrid, AFailedCountFailsThePageWithTheServersText) {
  ms.server.script("SELECT * FROM [t] ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH NEXT 1 ROWS ONLY",
                   Tokens().columns({t::int_col("id")}).row({t::i32(1)}).done(1, true).bytes);
  ms.server.script(
      "SELECT COUNT_BIG(*) FROM [t]",
      Tokens().error(229, "The SELECT permission was denied.").done(0, false, 0xFD, 2).bytes);
  EXPECT_EQ(error_of([&] { query_table_data(ms.profile(), "shop", "t", 1, 0, {}, {}); }),
            "The SELECT permission was denied. (error 229)");
  // A refused login gets the "MSSQL login: " prefix, which tells it apart from an error raised by
  // a statement.
  EXPECT_EQ(error_of([&] { query_table_data(ms.profile("wrong"), "shop", "t", 1, 0, {}, {}); }),
            "MSSQL login: Login failed for user 'sa'. (error 18456)");
}

// A null cell in an insert means the user left it alone, so its column is missing from the
// statement and the table's default applies. An empty string is a written value and is bound as
// "".
TEST_F(MssqlGrid, InsertBindsTheWrittenCellsAndLeavesUntouchedOnesToTheirDefaults) {
  // Only "]" needs doubling inside a bracketed name, so t]x becomes [t]]x] while the quote in c"q
  // stays as it is. The schema and the table name are bracketed separately.
  const std::string sql = "INSERT INTO [dbo].[t]]x] ([a], [c\"q]) VALUES (@P1, @P2)";
  ms.server.script(sql, t::affected(1));
  // When no cell was written there is no column to list, and an INSERT with empty lists isn't
  // valid, hence the DEFAULT VALUES form.
  ms.server.script("INSERT INTO [t] DEFAULT VALUES", t::affected(1));
  // The key lists are not looked at for an insert.
  EXPECT_EQ(save_row(ms.profile(), "shop", "dbo.t]x", {"a", "b", "c\"q"}, {"", std::nullopt, "O'N"},
                     {"id", "k"}, {}, true)
                .rows,
            1u);
  EXPECT_EQ(save_row(ms.profile(), "shop", "t", {"a"}, {std::nullopt}, {}, {}, true).rows, 1u);
  const auto req = requests();
  // One request per insert: unlike the update, it opens no transaction.
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req[0].sql, sql);
  // The apostrophe arrives undoubled because the value travels as a parameter and not inside the
  // statement text.
  EXPECT_EQ(req[0].params, (Params{"", "O'N"}));
  EXPECT_EQ(req[1].sql, "INSERT INTO [t] DEFAULT VALUES");
}

// The check counts the rows that the key matches before anything is written. UPDLOCK with HOLDLOCK
// keeps that answer true until the transaction ends, so no other session can change the match
// between the check and the UPDATE.
TEST_F(MssqlGrid, UpdateChecksTheKeyUnderLockInsideOneTransaction) {
  // TOP 2 is enough to tell one match from several without reading them all.
  const std::string check =
      "SELECT TOP 2 1 FROM [sales].[o] WITH (UPDLOCK, HOLDLOCK) WHERE [id] = @P1 AND [k]]2] = @P2";
  // The new values take the first placeholders, so the same key that was @P1 and @P2 in the check
  // is @P3 and @P4 here.
  const std::string update =
      "UPDATE [sales].[o] SET [a] = @P1, [b] = @P2 WHERE [id] = @P3 AND [k]]2] = @P4";
  // This answer is tied to the key values 7 and x, which lets the same text be answered
  // differently for 8 and y further down.
  ms.server.script(check, Params{"7", "x"},
                   Tokens().columns({t::int_col("")}).row({t::i32(1)}).done(1, true, 0xFF).bytes);
  ms.server.script(update, t::affected(1));
  EXPECT_EQ(save_row(ms.profile(), "shop", "sales.o", {"a", "b"}, {"new", std::nullopt},
                     {"id", "k]2"}, {"7", "x"}, false)
                .rows,
            1u);
  const auto req = requests();
  ASSERT_EQ(req.size(), 4u);
  EXPECT_EQ(ms.texts(),
            (std::vector<std::string>{"BEGIN TRANSACTION", check, update, "COMMIT TRANSACTION"}));
  // A null is bound and written in an update, in contrast to an insert, where a null cell is left
  // out.
  EXPECT_EQ(req[2].params, (Params{"new", std::nullopt, "7", "x"}));
  // The statements inside carried the transaction's descriptor (the server
  // refuses them otherwise); the first did not.
  EXPECT_EQ(req[0].transaction, 0u);
  EXPECT_NE(req[1].transaction, 0u);
  EXPECT_EQ(req[1].transaction, req[3].transaction);

  // Two matching rows: nothing is updated and the transaction is rolled back.
  ms.server.script(check, Params{"8", "y"},
                   Tokens()
                       .columns({t::int_col("")})
                       .row({t::i32(1)})
                       .row({t::i32(1)})
                       .done(2, true, 0xFF)
                       .bytes);
  EXPECT_EQ(error_of([&] {
              save_row(ms.profile(), "shop", "sales.o", {"a", "b"}, {"1", "2"}, {"id", "k]2"},
                       {"8", "y"}, false);
            }),
            "These key values match more than one row of the table; nothing was saved.");
  // The server's list keeps growing through the test, so the four statements of the first save are
  // skipped. No UPDATE may appear between the check and the rollback.
  const auto after = ms.texts();
  EXPECT_EQ(std::vector<std::string>(after.begin() + 4, after.end()),
            (std::vector<std::string>{"BEGIN TRANSACTION", check, "ROLLBACK TRANSACTION"}));
}

// The first call has both a bad login and no key. Getting the login error shows that the
// connection is made before the key is looked at, so a user with wrong credentials isn't told
// about keys.
TEST_F(MssqlGrid, UpdateRefusalsComeAfterTheLogin) {
  EXPECT_EQ(
      error_of([&] { save_row(ms.profile("wrong"), "shop", "t", {"a"}, {"1"}, {}, {}, false); }),
      "MSSQL login: Login failed for user 'sa'. (error 18456)");
  // The three unusable keys: no key columns at all, fewer values than columns, and a null key
  // value. Each is refused before a statement is sent, since an UPDATE without a full key could
  // reach other rows.
  for (const auto& [cols, vals] : std::vector<std::pair<std::vector<std::string>, Values>>{
           {{}, {}}, {{"a", "b"}, {"1"}}, {{"a"}, {std::nullopt}}})
    EXPECT_EQ(
        error_of([&] { save_row(ms.profile(), "shop", "t", {"a"}, {"1"}, cols, vals, false); }),
        kPkRequired);
  // With a valid key but nothing to set, the result is 0 rows. The empty request list below shows
  // that not even a BEGIN was sent.
  EXPECT_EQ(save_row(ms.profile(), "shop", "t", {}, {}, {"id"}, {"1"}, false).rows, 0u);
  EXPECT_TRUE(requests().empty());
}

// The result holds positions in the input list, not key values. The tuple (1, x) is given twice,
// at 0 and 2, and both positions are reported; (2, y) at 1 isn't found. Repeated tuples are
// queried again, which gives three requests on the one connection.
TEST_F(MssqlGrid, ExistingKeysOneQueryPerTupleOnOneClient) {
  const std::string sql = "SELECT TOP 1 1 FROM [sales].[o] WHERE ([a] = @P1 AND [b] = @P2)";
  const std::string one =
      Tokens().columns({t::int_col("")}).row({t::i32(1)}).done(1, true, 0xFF).bytes;
  const std::string none = Tokens().columns({t::int_col("")}).done(0, true, 0xFF).bytes;
  ms.server.script(sql, Params{"1", "x"}, one);
  ms.server.script(sql, Params{"2", "y"}, none);
  EXPECT_EQ(existing_pk_values(ms.profile(), "shop", "sales.o", {"a", "b"},
                               {{"1", "x"}, {"2", "y"}, {"1", "x"}}),
            (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(ms.server.connections(), 1);
  EXPECT_EQ(requests().size(), 3u);
  // A tuple with fewer values than there are key columns is refused as a whole.
  EXPECT_EQ(error_of([&] {
              existing_pk_values(ms.profile(), "shop", "t", {"a", "b"}, {{"1"}});
            }),
            kBadPk);
}

// Builds the key list of one delete chunk, for example in_list(1, 3) gives "[id] IN (@P1, @P2,
// @P3)". The text must match the grid's exactly, separators included, or the scripted answer isn't
// found.
std::string in_list(size_t first, size_t n) {
  std::string out = "[id] IN (";
  for (size_t i = 0; i < n; ++i) out += (i ? ", @P" : "@P") + std::to_string(first + i);
  return out + ")";
}

// 2500 keys are split into chunks of 1000, 1000 and 500. For each chunk the grid counts the
// matching rows under lock and then deletes them, all inside one transaction.
TEST_F(MssqlGrid, DeletesInChunksOfAThousandValuesAndUndoesAllOnAMismatch) {
  Tuples rows;
  for (int i = 0; i < 2500; ++i) rows.push_back({std::to_string(i)});
  // Placeholders start again at @P1 in each chunk, so both full chunks send the same text and two
  // sizes of script serve all three.
  for (size_t n : {1000u, 500u}) {
    ms.server.script(
        "SELECT COUNT_BIG(*) FROM [dbo].[t] WITH (UPDLOCK, HOLDLOCK) WHERE " + in_list(1, n),
        t::one_count(static_cast<int64_t>(n)));
    ms.server.script("DELETE FROM [dbo].[t] WHERE " + in_list(1, n),
                     t::affected(n + 3));  // + a trigger's rows
  }
  // The server reports three extra rows for each DELETE, 2509 in all, so the expected 2500 shows
  // that rows touched by a trigger don't get into the result.
  EXPECT_EQ(delete_rows(ms.profile(), "shop", "dbo.t", {"id"}, rows).rows, 2500u);
  const auto req = requests();
  // BEGIN, three pairs of count and delete, and COMMIT make eight. The deletes are therefore
  // requests 2, 4 and 6; number 4 starts at key "1000" and number 6 ends at "2499".
  ASSERT_EQ(req.size(), 8u);
  EXPECT_EQ(req.front().sql, "BEGIN TRANSACTION");
  EXPECT_EQ(req.back().sql, "COMMIT TRANSACTION");
  EXPECT_EQ(req[4].sql, "DELETE FROM [dbo].[t] WHERE " + in_list(1, 1000));
  EXPECT_EQ(req[4].params.front(), "1000");
  EXPECT_EQ(req[6].params.size(), 500u);
  EXPECT_EQ(req[6].params.back(), "2499");

  // A key that no longer exists in the second chunk: everything is undone.
  ms.server.script(
      "SELECT COUNT_BIG(*) FROM [dbo].[t] WITH (UPDLOCK, HOLDLOCK) WHERE " + in_list(1, 500),
      t::one_count(499));
  // The short answer belongs to the 500-value text, which is the last chunk. By then the first two
  // chunks have already been deleted inside the transaction, so refusing isn't enough and the
  // rollback has to restore them. The message's 1 is 500 keys less 499 found.
  EXPECT_EQ(error_of([&] { delete_rows(ms.profile(), "shop", "dbo.t", {"id"}, rows); }),
            "1 of the rows to delete no longer exist in the table; nothing was deleted.");
  const auto texts = ms.texts();
  EXPECT_EQ(texts.back(), "ROLLBACK TRANSACTION");
  // The single COMMIT is that of the first, successful run.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "COMMIT TRANSACTION"), 1);
}

// A row of a query result has no key, so it is identified by all the columns named. A null there
// becomes IS NULL and takes no placeholder, because "= NULL" matches nothing in SQL; the numbering
// goes straight on, from @P1 to @P2 in the check and from @P3 to @P4 in the update.
TEST_F(MssqlGrid, QueryRowMatchesOnEveryNamedColumnAndNullsByIsNull) {
  const std::string check =
      "SELECT TOP 2 1 FROM [dbo].[t] WITH (UPDLOCK, HOLDLOCK) WHERE [c1] = @P1 AND [c]]2] IS NULL "
      "AND [c3] = @P2";
  const std::string update =
      "UPDATE [dbo].[t] SET [x] = @P1, [y] = @P2 WHERE [c1] = @P3 AND [c]]2] IS NULL AND [c3] = "
      "@P4";
  ms.server.script(check,
                   Tokens().columns({t::int_col("")}).row({t::i32(1)}).done(1, true, 0xFF).bytes);
  ms.server.script(update, t::affected(1));
  EXPECT_EQ(save_query_row(ms.profile(), "shop", "dbo.t", {"c1", "c]2", "c3"},
                           {"a", std::nullopt, "c"}, {"x", "y"}, {"n1", std::nullopt})
                .rows,
            1u);
  const auto req = requests();
  ASSERT_EQ(req.size(), 4u);
  EXPECT_EQ(req[1].sql, check);
  EXPECT_EQ(req[1].params, (Params{"a", "c"}));
  EXPECT_EQ(req[2].sql, update);
  // A null among the new values is bound like other values, so two nulls in one call are handled
  // differently: one is part of the SET list and the other of the WHERE clause.
  EXPECT_EQ(req[2].params, (Params{"n1", std::nullopt, "a", "c"}));
  // Nothing to set gives 0 rows, and the unchanged request count shows that the server wasn't
  // asked.
  EXPECT_EQ(save_query_row(ms.profile(), "shop", "t", {"a"}, {"1"}, {}, {}).rows, 0u);
  EXPECT_EQ(requests().size(), 4u);
}

TEST_F(MssqlGrid, CellBytesPreviewAndWholeValue) {
  // The preview asks for the full length next to at most 1048576 bytes of data, so a large cell
  // can be shown and its real size reported without transferring it whole.
  const std::string preview =
      "SELECT TOP 1 DATALENGTH([data]), SUBSTRING([data], 1, 1048576) FROM [dbo].[files] WHERE "
      "[id] = @P1 AND [part] = @P2";
  const std::string whole =
      "SELECT TOP 1 DATALENGTH([data]), [data] FROM [dbo].[files] WHERE [id] = @P1 AND [part] = "
      "@P2";
  // The length is given explicitly because the value contains a zero byte, at which a plain C
  // string would end.
  const std::string png("\x89PNG\r\n\x1a\n\x00\x01", 10);
  ms.server.script(preview, Tokens()
                                .columns({t::bigint_col(""), {"", t::ti_varbinary(0xFFFF)}})
                                .row({t::i64(3000000), t::v_plp(png)})
                                .done(1, true, 0xFF)
                                .bytes);
  ms.server.script(whole, Params{"1", "2"},
                   Tokens()
                       .columns({t::int_col(""), {"", t::ti_varbinary(100)}})
                       .row({t::i32(10), t::v_varchar(png)})
                       .done(1, true, 0xFF)
                       .bytes);
  // The same text with key values 9 and 9 answers with a header and no row, for the missing row at
  // the end of the test.
  ms.server.script(
      whole, Params{"9", "9"},
      Tokens().columns({t::int_col(""), {"", t::ti_varbinary(100)}}).done(0, true, 0xFF).bytes);
  const auto cell =
      fetch_cell_bytes(ms.profile(), "shop", "dbo.files", "data", {"id", "part"}, {"1", "2"});
  EXPECT_EQ(core::base64_decode(cell.data_b64).value_or(""), png);
  // The size is the server's figure, not the number of bytes received. As 3000000 is more than the
  // preview limit, the cell is marked as truncated.
  EXPECT_EQ(cell.total_bytes, 3000000u);
  EXPECT_TRUE(cell.truncated);
  EXPECT_EQ(cell.mime, "image/png");
  EXPECT_EQ(requests()[0].params, (Params{"1", "2"}));

  // A text cell comes as its UTF-8 bytes; the server's length counted
  // UTF-16, so the whole text read is its length.
  ms.server.script(preview, Params{"3", "4"},
                   Tokens()
                       .columns({t::int_col(""), t::text_col("")})
                       .row({t::i32(10), t::nv("héllo")})
                       .done(1, true, 0xFF)
                       .bytes);
  const auto text =
      fetch_cell_bytes(ms.profile(), "shop", "dbo.files", "data", {"id", "part"}, {"3", "4"});
  EXPECT_EQ(core::base64_decode(text.data_b64).value_or(""), "héllo");
  // The scripted length of 10 is five characters at two bytes each in UTF-16. The returned text
  // takes 6 bytes in UTF-8, as é needs two, and that is the size reported.
  EXPECT_EQ(text.total_bytes, 6u);
  EXPECT_FALSE(text.truncated);

  const std::string path = ::testing::TempDir() + "/mssql-cell.bin";
  // The export uses the query without SUBSTRING, so the file gets the complete value, and the
  // result is the number of bytes written.
  EXPECT_EQ(export_cell_bytes(ms.profile(), "shop", "dbo.files", "data", {"id", "part"}, {"1", "2"},
                              path),
            10u);
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), png);
  std::remove(path.c_str());
  EXPECT_EQ(error_of([&] {
              export_cell_bytes(ms.profile(), "shop", "dbo.files", "data", {"id", "part"},
                                {"9", "9"}, path);
            }),
            "Row not found");
}

// Three tables show the three outcomes: one with a match, one with no columns, which is left out
// of the result, and one whose query fails. The failure is recorded in that table's own entry and
// doesn't stop the search of the others.
TEST_F(MssqlGrid, SearchQueriesEachTableOnItsOwnClient) {
  // The image column is absent from the expected WHERE clause and from searched_columns, as binary
  // data isn't searched.
  script_columns("dbo.orders", t::column_row("name", "nvarchar", 50) +
                                   t::column_row("total", "int") + t::column_row("pic", "image"));
  script_columns("dbo.gone", "");
  const std::string sql =
      "SELECT TOP (100) * FROM [dbo].[orders] WHERE [name] LIKE @P1 ESCAPE '!' OR "
      "CAST([total] AS NVARCHAR(MAX)) LIKE @P2 ESCAPE '!'";
  ms.server.script(sql, Tokens()
                            .columns({t::text_col("name"), t::int_col("total")})
                            .row({t::nv("a_b"), t::i32(5)})
                            .done(1, true, 0xFF)
                            .bytes);
  script_columns("dbo.bad", t::column_row("v", "nvarchar", 5));
  ms.server.script("SELECT TOP (100) * FROM [dbo].[bad] WHERE [v] LIKE @P1 ESCAPE '!'",
                   Tokens().error(208, "Invalid object name 'dbo.bad'.").bytes);
  const auto out = search_database(ms.profile(), "shop", {"dbo.orders", "dbo.gone", "dbo.bad"},
                                   " a_b ", 100, true);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].table, "dbo.orders");
  EXPECT_EQ(out[0].searched_columns, (std::vector<std::string>{"name", "total"}));
  EXPECT_EQ(out[0].columns, (std::vector<std::string>{"name", "total"}));
  EXPECT_EQ(out[0].rows, (std::vector<std::vector<std::optional<std::string>>>{{"a_b", "5"}}));
  EXPECT_EQ(out[1].error, "Invalid object name 'dbo.bad'. (error 208)");
  // The request is picked out by its text and not by position, so the check doesn't depend on the
  // order in which the tables' queries arrive. The needle was trimmed and its "_" escaped.
  for (const auto& r : requests())
    if (r.sql == sql) {
      EXPECT_EQ(r.params, (Params{"%a!_b%", "%a!_b%"}));
    }
}

// A numeric column adds SUM and AVG to the counts, minimum and maximum, all read from one row in
// the order of the select list. The filter applies to the statistics just as it does to a page.
TEST_F(MssqlGrid, ColumnStatisticsOfAFilteredNumericColumn) {
  script_columns("dbo.Orders", t::column_row("total", "decimal"));
  const std::string sql =
      "SELECT COUNT(*), COUNT([total]), COUNT(DISTINCT [total]), SUM([total]), AVG([total]), "
      "MIN([total]), MAX([total]) FROM [dbo].[Orders] WHERE [total] > @P1";
  Tokens tk;
  tk.columns({t::int_col(""),
              t::int_col(""),
              t::int_col(""),
              {"", t::ti_decimal(38, 2)},
              {"", t::ti_decimal(38, 6)},
              {"", t::ti_decimal(10, 2)},
              {"", t::ti_decimal(10, 2)}});
  // Encodes a decimal as a sign byte, 1 for zero or more and 0 for negative, followed by the
  // magnitude in eight little-endian bytes. The scale isn't in the value but in the column's type.
  auto dec = [](int64_t v) {
    return t::v_bytelen(std::string(1, v < 0 ? '\0' : '\1') +
                        t::v_le(static_cast<uint64_t>(v < 0 ? -v : v), 8));
  };
  // With the scales declared above, 3050 at scale 2 is 30.50 and 15250000 at scale 6 is 15.250000.
  // The results are expected as text with their trailing zeros, so no digits are lost through a
  // floating-point number.
  tk.row({t::i32(3), t::i32(2), t::i32(2), dec(3050), dec(15250000), dec(1000), dec(2050)});
  ms.server.script(sql, tk.done(1, true, 0xFF).bytes);
  GridFilter f;
  f.conditions.push_back({"total", FilterOp::gt, "5"});
  const auto s = aggregate_column(ms.profile(), "shop", "dbo.Orders", "total", "decimal(10,2)", f);
  EXPECT_TRUE(s.numeric);
  EXPECT_EQ(s.rows_total, 3);
  EXPECT_EQ(s.non_null, 2);
  EXPECT_EQ(s.sum, "30.50");
  EXPECT_EQ(s.avg, "15.250000");
  EXPECT_EQ(s.min, "10.00");
  EXPECT_EQ(s.max, "20.50");
  EXPECT_EQ(requests().back().params, (Params{"5"}));
}

// The registered commands read their camelCase arguments and answer JSON.
TEST_F(MssqlGrid, CommandsAnswerTheirJsonForms) {
  // Puts the connection and database that all these commands take in front of the command's own
  // arguments; `more` is the inside of a JSON object, without its braces.
  auto call = [&](const std::string& name, const std::string& more) {
    return test::call_command(
        test::commands_of<register_commands>(), name,
        "{\"conn\":" + records::to_json(ms.profile()) + ",\"database\":\"shop\"," + more + "}");
  };
  script_columns("dbo.t", t::column_row("id", "int", std::nullopt, true));
  ms.server.script(
      "SELECT * FROM [dbo].[t] ORDER BY [id] ASC OFFSET 0 ROWS FETCH NEXT 2 ROWS ONLY",
      Tokens().columns({t::int_col("id")}).row({t::i32(1)}).row({t::i32(2)}).done(2, true).bytes);
  ms.server.script("SELECT COUNT_BIG(*) FROM [dbo].[t]", t::one_count(5));
  // The sort names "ID" and gives no direction: the statement must use the catalog's spelling,
  // `id`, and ascending order.
  const auto page = boost::json::parse(
      call("query_table_data", R"("table":"dbo.t","limit":2,"offset":0,"sort":{"column":"ID"})"));
  EXPECT_EQ(page.at("rows"), boost::json::parse(R"([["1"],["2"]])"));
  EXPECT_EQ(page.at("rows_total").as_int64(), 5);
  // An unset query_id is left out of the JSON altogether, not sent as null.
  EXPECT_FALSE(page.as_object().contains("query_id"));

  // With a single key column the test is written as IN (@P1), not as the parenthesised AND used
  // for a composite key.
  ms.server.script("SELECT TOP 1 1 FROM [dbo].[t] WHERE [id] IN (@P1)", Params{"2"},
                   Tokens().columns({t::int_col("")}).row({t::i32(1)}).done(1, true, 0xFF).bytes);
  ms.server.script("SELECT TOP 1 1 FROM [dbo].[t] WHERE [id] IN (@P1)", Params{"9"},
                   Tokens().columns({t::int_col("")}).done(0, true, 0xFF).bytes);
  // Key "9" is missing and "2" exists, so the answer is the position 1, not the key itself.
  EXPECT_EQ(
      call("existing_pk_values", R"("table":"dbo.t","pkColumns":["id"],"keys":[["9"],["2"]])"),
      "[1]");
  ms.server.script("INSERT INTO [dbo].[t] ([id]) VALUES (@P1)", t::affected(1));
  EXPECT_EQ(call("save_row", R"("table":"dbo.t","colNames":["id"],"newValues":["3"],)"
                             R"("pkColumns":[],"pkOriginalValues":[],"isNew":true)"),
            R"({"rows":1})");
}

}  // namespace
}  // namespace quorsql::grid
