// INSERTs of literal values on SQLite: which statements are read as a
// shape and its values, and that a run through the kept statements stores
// exactly what each statement as written stores (values, storage classes,
// failures).
#include "restore/literal_insert.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "core/error.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "restore/run.hpp"
#include "restore_support.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::restore {
namespace {

using fixtures::Events;
using test::SqliteScratch;

// Writes a tag and its content for each value, so a whole row compares as one string. An integer
// appears as the parsed number, a real as the characters it was written with (-1.5e-3 stays
// r:-1.5e-3), and a text or blob as its decoded content: 'it''s' gives t:it's and X'00fF' gives
// b:00ff.
std::string shown(const std::vector<LiteralValue>& values) {
  std::string out;
  for (const LiteralValue& v : values) {
    // Every kind writes at least its tag, so the string is empty only before the first value, even
    // when that value is an empty text (t:).
    if (!out.empty()) out += ' ';
    switch (v.kind) {
      case LiteralValue::Kind::null:
        out += "null";
        break;
      case LiteralValue::Kind::integer:
        out += "i:" + std::to_string(v.integer);
        break;
      case LiteralValue::Kind::real:
        out += "r:" + std::string(v.text);
        break;
      case LiteralValue::Kind::text:
        out += "t:" + std::string(v.text);
        break;
      case LiteralValue::Kind::blob:
        out += "b:";
        // The cast gives a number from 0 to 255 whether or not char is signed, so each byte takes
        // exactly two hex digits.
        for (const char c : v.text) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
        break;
    }
  }
  return out;
}

TEST(LiteralInsert, ReadsRowsOfLiteralsAndLeavesTheRest) {
  struct Case {
    const char* sql;
    const char* head;  // nullptr: not read
    // One character per value: r for a real, ? for the other kinds, NULL included.
    const char* code;
    const char* values;
  };
  // The head keeps the spelling, quotes and trailing space of everything before VALUES, but not
  // the blank space in front of the statement. The integer range ends at 64 bits:
  // 9223372036854775807 is read and 9223372036854775808 is refused.
  const Case cases[] = {
      {"INSERT INTO \"t\" (\"a\", \"b\") VALUES (1, 'x');", "INSERT INTO \"t\" (\"a\", \"b\") ",
       "??", "i:1 t:x"},
      {"\n  insert into main.t values(-42,-1.5e-3,.5,5.,NULL,X'00fF','it''s','')  ;  \n",
       "insert into main.t ", "?rrr????", "i:-42 r:-1.5e-3 r:.5 r:5. null b:00ff t:it's t:"},
      {"INSERT OR REPLACE INTO [t t] (`a``b`) VALUES (9223372036854775807)",
       "INSERT OR REPLACE INTO [t t] (`a``b`) ", "?", "i:9223372036854775807"},
      {"INSERT INTO t VALUES (-9223372036854775808, -0.0, 'a\nb;c')", "INSERT INTO t ", "?r?",
       "i:-9223372036854775808 r:-0.0 t:a\nb;c"},
      // Left to SQLite as written: what it reads otherwise, or what is no
      // row of literals.
      {"INSERT INTO t VALUES (9223372036854775808)", nullptr, "", ""},
      {"INSERT INTO t VALUES (-9223372036854775809)", nullptr, "", ""},
      {"INSERT INTO t VALUES (0x10)", nullptr, "", ""},
      {"INSERT INTO t VALUES (1e)", nullptr, "", ""},
      {"INSERT INTO t VALUES (12abc)", nullptr, "", ""},
      {"INSERT INTO t VALUES (X'abc')", nullptr, "", ""},
      {"INSERT INTO t VALUES (X'zz')", nullptr, "", ""},
      {"INSERT INTO t VALUES ('open)", nullptr, "", ""},
      {"INSERT INTO t VALUES (1), (2)", nullptr, "", ""},
      {"INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING", nullptr, "", ""},
      {"INSERT INTO t VALUES (1) RETURNING a", nullptr, "", ""},
      {"INSERT INTO t VALUES (1 + 1)", nullptr, "", ""},
      {"INSERT INTO t VALUES (+1)", nullptr, "", ""},
      {"INSERT INTO t VALUES (- 1)", nullptr, "", ""},
      {"INSERT INTO t VALUES (TRUE)", nullptr, "", ""},
      {"INSERT INTO t VALUES (?)", nullptr, "", ""},
      {"INSERT INTO t VALUES (:a)", nullptr, "", ""},
      {"INSERT INTO t VALUES (1) -- done", nullptr, "", ""},
      {"INSERT INTO t VALUES (1);;", nullptr, "", ""},
      {"INSERT INTO t VALUES ()", nullptr, "", ""},
      {"INSERT INTO t DEFAULT VALUES", nullptr, "", ""},
      {"INSERT INTO t SELECT 1", nullptr, "", ""},
      {"INSERT INTO t (a, 'b') VALUES (1, 2)", nullptr, "", ""},
      {"INSERT INTO t (a) (b) VALUES (1)", nullptr, "", ""},
      {"/* x */ INSERT INTO t VALUES (1)", nullptr, "", ""},
      {"WITH x AS (SELECT 1) INSERT INTO t VALUES (1)", nullptr, "", ""},
      {"REPLACE INTO t VALUES (1)", nullptr, "", ""},
      {"UPDATE t SET a = 1", nullptr, "", ""},
  };
  for (const Case& c : cases) {
    std::string_view head;
    std::vector<LiteralValue> values;
    std::string code;
    const bool read = read_literal_insert(c.sql, head, values, code);
    EXPECT_EQ(read, c.head != nullptr) << c.sql;
    // A mismatch was already reported above, so the other cases still run. This also keeps a null
    // head out of the comparison, and the empty expectations of refused statements are not looked
    // at.
    if (!read || !c.head) continue;
    EXPECT_EQ(head, c.head) << c.sql;
    EXPECT_EQ(code, c.code) << c.sql;
    EXPECT_EQ(shown(values), c.values) << c.sql;
  }
  std::string_view head;
  std::vector<LiteralValue> values;
  std::string code;
  // With 2 as the last argument a row of three values is refused, while the calls above leave the
  // argument out and read a row of eight.
  EXPECT_FALSE(read_literal_insert("INSERT INTO t VALUES (1, 2, 3)", head, values, code, 2));
  // The code string alone decides the placeholders: each r becomes a CAST, so the column receives
  // a REAL, and each ? stays bare.
  EXPECT_EQ(literal_insert_shape("INSERT INTO t ", "?r?"),
            "INSERT INTO t VALUES (?, CAST(? AS REAL), ?)");
}

// Every cell of `table` as its storage class and exact content (a real's
// bits, a text's or blob's bytes), row by row.
std::string cells(engines::sqlite::Database& db, const std::string& table) {
  // The rowid order makes the result comparable between two databases. In t the id is the rowid.
  auto st = db.prepare("SELECT * FROM " + table + " ORDER BY rowid");
  std::string out;
  while (st.step()) {
    for (int i = 0; i < st.column_count(); ++i) {
      switch (st.storage_class(i)) {
        case 1:  // SQLITE_INTEGER
          out += "i" + std::to_string(st.int64(i));
          break;
        case 2: {  // SQLITE_FLOAT
          // Bits tell apart what a comparison of doubles would not: 0.0 gives r0000000000000000
          // and -0.0 would give r8000000000000000.
          const double d = st.real(i);
          std::uint64_t bits = 0;
          std::memcpy(&bits, &d, sizeof bits);
          out += fmt::format("r{:016x}", bits);
          break;
        }
        case 3:  // SQLITE_TEXT
          out += "t'" + std::string(st.text(i)) + "'";
          break;
        case 4:  // SQLITE_BLOB
          // The length goes first because a blob may itself contain the space and newline that
          // separate cells and rows. An empty blob is b0: and so differs from an empty text (t'')
          // and from NULL (n).
          out += "b" + std::to_string(st.blob(i).size()) + ":" + std::string(st.blob(i));
          break;
        default:
          out += "n";
      }
      out += ' ';
    }
    out += '\n';
  }
  return out;
}

// Reals SQLite converts at their limits, integers at 64 bits, texts and
// blobs of every kind, into columns of each affinity, rows of several
// shapes mixed, a failing row and a table made anew with other columns:
// the run stores cell for cell what the statements run one by one as
// written store, and fails where they fail, with their text.
TEST(LiteralInsert, RunStoresWhatTheStatementsAsWrittenStore) {
  const std::vector<std::string> values = {"0.1",
                                           "-0.0",
                                           "0.0",
                                           "1e-310",
                                           "4.9e-324",
                                           "2.2250738585072011e-308",
                                           "1.7976931348623157e308",
                                           "1e400",
                                           "-1e400",
                                           ".5",
                                           "5.",
                                           "0.30000000000000004",
                                           "123456789.123456789e-3",
                                           "1",
                                           "-7",
                                           "9223372036854775807",
                                           "-9223372036854775808",
                                           "9223372036854775808",
                                           "1e2",
                                           "007",
                                           "00.250",
                                           "'12'",
                                           "'1.50'",
                                           "' 3'",
                                           "'x''y'",
                                           "''",
                                           "'Ünïcødé\nž'",
                                           "X''",
                                           "X'00FF7f'",
                                           "NULL"};
  std::vector<std::string> script = {
      "CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, n NUMERIC, x TEXT, b BLOB)"};
  // Each of the 30 values takes two ids, so these rows use 1 to 60. The rows added later start at
  // 500 to stay clear of them.
  int id = 0;
  for (const std::string& v : values) {
    // The value goes into five columns here and into two in the next statement. The two forms
    // alternate, so the run meets a different head at every step.
    script.push_back(fmt::format(
        "INSERT INTO t (id, i, r, n, x, b) VALUES ({}, {}, {}, {}, {}, {})", ++id, v, v, v, v, v));
    script.push_back(
        fmt::format("insert into \"t\" values ({}, 1, {}, -2.5, 'k', {});", ++id, v, v));
  }
  // Rows of another form between rows of literals.
  script.push_back("INSERT INTO t (id, i, r, n, x, b) VALUES (500, 1, 2.5, 3, upper('x'), NULL)");
  // Two rows in one INSERT are not read as literals, yet this counts as a single statement in the
  // totals.
  script.push_back(
      "INSERT INTO t (id, i, r, n, x, b) VALUES (501, 1, 2.5, 3, 'y', NULL), (502, 2, -2.5, 4, "
      "'z', X'01')");
  script.push_back("INSERT INTO t (id, i, r, n, x, b) VALUES (503, 1, 2.5, 3, 'w', NULL)");
  script.push_back("INSERT INTO t (id, i) VALUES (1, 5)");          // the key is taken
  script.push_back("INSERT INTO t (id, i) VALUES (1000, 'a', 2)");  // more values than columns
  // The new t has two columns instead of six, and the second INSERT below repeats the head used
  // before the drop, so nothing prepared for the old table may decide how its values are stored.
  script.push_back("DROP TABLE t");
  script.push_back("CREATE TABLE t (id INTEGER PRIMARY KEY, r REAL)");
  script.push_back("INSERT INTO t (id, r) VALUES (1, 2.5)");
  script.push_back("insert into \"t\" values (2, 3.25);");
  // A column without a type has no affinity, so '12' stays a text and 1 an integer. The CHECK lets
  // NULL through, because NULL <> 'no' is NULL and not false.
  script.push_back("CREATE TABLE u (a CHECK (a <> 'no'))");
  for (const std::string& v : values) script.push_back(fmt::format("INSERT INTO u VALUES ({})", v));
  script.push_back("INSERT INTO u VALUES ('no')");  // the check fails

  // As written, one statement at a time.
  SqliteScratch plain;
  auto plain_db = engines::sqlite::Database::open(plain.profile().host);
  std::vector<std::string> plain_failures;
  for (const std::string& s : script) {
    // A failure is noted and the loop goes on, which is what continue_on_error asks of the run
    // below.
    try {
      plain_db->execute(s);
    } catch (const Error& e) {
      plain_failures.push_back(e.text());
    }
  }
  // In script order: the taken key, the surplus value and the failed CHECK.
  ASSERT_EQ(plain_failures.size(), 3u);

  SqliteScratch ours;
  auto r = fixtures::request(ours.profile(), "main");
  std::string sql;
  // Some statements bring their own semicolon and get only a newline, so none is followed by a
  // second one.
  for (const std::string& s : script) sql += s + (s.ends_with(';') ? "\n" : ";\n");
  r.sql = sql;
  r.continue_on_error = true;
  Events events;
  const RestoreResult res = run_restore(r);
  // The script has 102 statements, of which 99 succeed.
  EXPECT_EQ(res.total, script.size());
  EXPECT_EQ(res.success, script.size() - 3);
  std::vector<std::string> failures;
  // Each event is a JSON object for one statement. Failures are gathered in the order they arrive,
  // so the comparison below covers their order as well as their text.
  for (const std::string& e : events.take()) {
    const auto v = boost::json::parse(e).as_object();
    if (!v.at("ok").as_bool()) failures.push_back(std::string(v.at("error").as_string()));
  }
  EXPECT_EQ(failures, plain_failures);
  auto ours_db = engines::sqlite::Database::open(ours.profile().host);
  const std::string want_t = cells(*plain_db, "t");
  const std::string want_u = cells(*plain_db, "u");
  // Guards against comparing two empty results: t now holds the rows of the second table, and 3.25
  // with id 2 reads i2 r400a000000000000.
  ASSERT_NE(want_t.find("i2 r"), std::string::npos) << want_t;
  // All 30 values were stored, NULL among them, and the refused 'no' was not.
  EXPECT_EQ(plain_db->query_value("SELECT count(*) FROM u"), std::to_string(values.size()));
  EXPECT_EQ(cells(*ours_db, "t"), want_t);
  EXPECT_EQ(cells(*ours_db, "u"), want_u);
}

}  // namespace
}  // namespace quorsql::restore
