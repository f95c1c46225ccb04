// The XML/JSON import run against the real servers: MariaDB on the pool and
// through the HTTP tunnel, PostgreSQL and SQLite. Each imports the same
// hostile files, and the files are rebuilt from the tables and compared
// with their sources.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>

#include "catalog/sources.hpp"
#include "command/args.hpp"
#include "core/dialogs.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "import/commands.hpp"
#include "import/test_targets.hpp"
#include "import/xml2db_run.hpp"
#include "records/write.hpp"
#include "support/command_call.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::import {
namespace {

using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using Cells = std::vector<catalog::TextCell>;

using testing::make_target;
using testing::Target;

// Quotes for the engine but does not escape, so it suits only the fixed names of these tests. A
// name that holds the quote character itself has to be doubled by the caller.
std::string q(const Target& t, const std::string& name) {
  return records::is_mysql_family(t.profile.db_type) ? "`" + name + "`" : "\"" + name + "\"";
}

// Every xml2db-progress event of the test, as "code:table:done/total".
class Events {
 public:
  // The sink belongs to the whole process and the callback keeps this pointer, so only one Events
  // object should live at a time and it must not be moved. Events with other names are ignored.
  Events() {
    core::set_event_sink([this](std::string_view name, std::string_view payload) {
      if (name != "xml2db-progress") return;
      const auto v = boost::json::parse(payload);
      // Guards both lists, so that an event arriving on another thread cannot change them while a
      // test copies them out.
      std::lock_guard lock(mu_);
      seen_.push_back(fmt::format("{}:{}:{}/{}", std::string(v.at("code").as_string()),
                                  std::string(v.at("table").as_string()),
                                  v.at("rows_done").to_number<uint64_t>(),
                                  v.at("rows_total").to_number<uint64_t>()));
      payloads_.push_back(v);
    });
  }
  // Takes the callback away before the lists and the mutex it uses are destroyed. An event sent
  // after this no longer reaches the object.
  ~Events() { core::set_event_sink(nullptr); }
  std::vector<std::string> codes(std::string_view code) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    // The colon is part of the comparison, so a code matches only as a whole and not as the start
    // of a longer one. The order of arrival is kept.
    for (const auto& s : seen_)
      if (s.rfind(std::string(code) + ":", 0) == 0) out.push_back(s);
    return out;
  }
  std::vector<boost::json::value> payloads() {
    std::lock_guard lock(mu_);
    return payloads_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
  std::vector<boost::json::value> payloads_;
};

// The content is written in binary mode, so line ends and multi-byte characters reach the importer
// unchanged. The temporary stream closes before the path is returned.
std::string write_file(const testenv::TempDir& dir, const std::string& name,
                       const std::string& text) {
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

// Escapes just enough for both text and attribute values in double quotes. ">" and the apostrophe
// stay as they are, which is why the expected library has "&lt;b>" where the source has
// "&lt;b&gt;".
std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// At 3001 characters this is beyond the 2047 a Varchar may hold, so it pushes the title column to
// LongText. The two-byte letter in the middle would show damage if the text were cut or counted by
// bytes.
const std::string kLongText = std::string(1500, 'L') + "ž" + std::string(1500, 'M');

// The hostile library: quotes, backslashes, emoji, markup characters,
// a long text, a padded value, an empty attribute and a missing one.
std::string library_xml() {
  // Two authors in the first book make author a table, while title and note occur at most once per
  // book and stay columns. The third book has neither lang nor author, and its title is a CDATA
  // section full of markup characters.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<library name=\"O'Brien &amp; \\\\ Sons\">\n"
         "  <book id=\"1\" lang=\"en\"><title>It's \"quoted\" \\n</title><author>Ann 😀</author>"
         "<author>Bo &lt;b&gt;</author><note>  padded  </note></book>\n"
         "  <book id=\"2\" lang=\"\"><title>" +
         kLongText +
         "</title><author>Cy</author></book>\n"
         "  <book id=\"3\"><title><![CDATA[a <raw> & b]]></title></book>\n</library>\n";
}

// What the tables give back, written in the source's order: a value keeps
// its spaces, white space between elements is gone, an empty value stays.
std::string library_expected() {
  // Differs from the source only in spelling: no declaration, no line breaks between elements, the
  // CDATA title escaped, and quotes written as &quot;. The doubled backslash, the padded note and
  // lang="" must come back exactly.
  return "<library name=\"O'Brien &amp; \\\\ Sons\"><book id=\"1\" lang=\"en\"><title>It's "
         "&quot;quoted&quot; "
         "\\n</title><author>Ann 😀</author><author>Bo "
         "&lt;b></author><note>  padded  </note></book><book "
         "id=\"2\" lang=\"\"><title>" +
         kLongText +
         "</title><author>Cy</author></book><book id=\"3\"><title>a &lt;raw> "
         "&amp; b</title></book></library>";
}

// The order title, authors, note is fixed in this code and not stored in the tables, so the source
// file has to keep to it for the comparison to work.
std::string rebuild_library(const Target& t) {
  auto text = [](const catalog::TextCell& c) { return c ? xml_escape(*c) : std::string(); };
  // Keeps NULL and empty apart: a NULL attribute is left out, an empty one is written as lang="".
  // The second and third books differ in just this.
  auto attr = [&](const char* name, const catalog::TextCell& c) {
    return c ? fmt::format(" {}=\"{}\"", name, text(c)) : std::string();
  };
  std::string out;
  // Column 1 is _id. Ids follow the order of the file, so sorting by them restores it.
  for (const auto& lib : t.rows("SELECT " + q(t, "_id") + ", " + q(t, "name") + " FROM " +
                                q(t, "library") + " ORDER BY 1")) {
    out += "<library" + attr("name", lib[1]) + ">";
    // The cells are _id, id, lang, title and note, in this order; the indexes below depend on it.
    // _id links the authors, while id is the attribute from the file.
    for (const auto& b :
         t.rows(fmt::format("SELECT {}, {}, {}, {}, {} FROM {} WHERE {} = {} ORDER BY 1",
                            q(t, "_id"), q(t, "id"), q(t, "lang"), q(t, "title"), q(t, "note"),
                            q(t, "book"), q(t, "library_id"), *lib[0]))) {
      out += "<book" + attr("id", b[1]) + attr("lang", b[2]) + ">";
      if (b[3]) out += "<title>" + text(b[3]) + "</title>";
      // Authors are found through the generated key and sorted by their own _id, which brings Ann
      // before Bo as in the source.
      for (const auto& a :
           t.rows(fmt::format("SELECT {} FROM {} WHERE {} = {} ORDER BY {}", q(t, "_text"),
                              q(t, "author"), q(t, "book_id"), *b[0], q(t, "_id"))))
        out += "<author>" + text(a[0]) + "</author>";
      if (b[4]) out += "<note>" + text(b[4]) + "</note>";
      out += "</book>";
    }
    out += "</library>";
  }
  return out;
}

// The same library as JSON: a member per column, arrays for the children.
const char* kLibraryJson = R"([
 {"id": 1, "title": "It's \"quoted\" \\n", "price": 9.5, "meta": {"pages": 300, "lang": "en"},
  "authors": [{"name": "Ann 😀"}, {"name": "Bo <b>"}], "tags": ["x", "y"]},
 {"id": 2, "title": "O'Brien & Sons", "price": -0.25, "meta": {"pages": 12}, "authors": [], "tags": ["z"]},
 {"id": 3, "title": "", "price": 1e21, "gone": null}
])";

// Rebuilt from the tables: NULL members and empty arrays are left out,
// numbers come back as numbers.
boost::json::value rebuild_library_json(const Target& t) {
  // The result is later compared as serialized text, and Boost.JSON writes members in the order
  // they were inserted. The members below must therefore be added in the order the source file has
  // them.
  boost::json::array out;
  // Parses the cell's text back into a JSON number. It dereferences the cell, so the caller checks
  // for NULL first.
  auto number = [](const catalog::TextCell& c) { return boost::json::parse(*c); };
  // meta_pages and meta_lang are the flattened members of the nested meta object. They are put
  // together again below.
  for (const auto& r : t.rows(fmt::format("SELECT {}, {}, {}, {}, {}, {} FROM {} ORDER BY 1",
                                          q(t, "_id"), q(t, "id"), q(t, "title"), q(t, "price"),
                                          q(t, "meta_pages"), q(t, "meta_lang"), q(t, "books")))) {
    boost::json::object o;
    if (r[1]) o["id"] = number(r[1]);
    // An empty title is a value and is kept, as in the third book; only NULL leaves the member
    // out.
    if (r[2]) o["title"] = *r[2];
    if (r[3]) o["price"] = number(r[3]);
    boost::json::object meta;
    if (r[4]) meta["pages"] = number(r[4]);
    if (r[5]) meta["lang"] = *r[5];
    // The third book has no meta, so both its columns are NULL and no empty object may appear.
    if (!meta.empty()) o["meta"] = meta;
    boost::json::array authors, tags;
    for (const auto& a :
         t.rows(fmt::format("SELECT {} FROM {} WHERE {} = {} ORDER BY {}", q(t, "name"),
                            q(t, "authors"), q(t, "books_id"), *r[0], q(t, "_id"))))
      authors.push_back(boost::json::object{{"name", *a[0]}});
    for (const auto& a :
         t.rows(fmt::format("SELECT {} FROM {} WHERE {} = {} ORDER BY {}", q(t, "_text"),
                            q(t, "tags"), q(t, "books_id"), *r[0], q(t, "_id"))))
      tags.push_back(boost::json::string(*a[0]));
    if (!authors.empty()) o["authors"] = authors;
    if (!tags.empty()) o["tags"] = tags;
    out.push_back(o);
  }
  return out;
}

// Starts from the source text and removes what tables cannot give back: the empty authors array of
// the second book and the null member of the third. Erasing from a Boost.JSON object moves the
// last member into the gap; here that puts tags right after meta, the place where the rebuilt
// object has it.
boost::json::value library_json_expected() {
  boost::json::value v = boost::json::parse(kLibraryJson);
  auto& books = v.as_array();
  books[1].as_object().erase("authors");
  books[2].as_object().erase("gone");
  return v;
}

// One "table:rows:ok" line per table, with the error text in place of ok, so that a failed import
// shows its reason in the test output.
std::vector<std::string> results_text(const std::vector<Xml2DbTableResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results)
    out.push_back(fmt::format("{}:{}:{}", r.table, r.rows_inserted, r.error.value_or("ok")));
  return out;
}

class Xml2DbRun : public ::testing::TestWithParam<std::string> {
 protected:
  // The parameter picks the target. The three server engines are checked before make_target is
  // called; SQLite needs no server and has no check.
  void SetUp() override {
    if (GetParam() == "mariadb") QUORSQL_REQUIRE_SERVER(mysql);
    if (GetParam() == "tunnel") QUORSQL_REQUIRE_SERVER(tunnel);
    if (GetParam() == "postgres") QUORSQL_REQUIRE_SERVER(postgres);
    target_ = make_target(GetParam());
  }
  Target target_;
  testenv::TempDir dir_;
};

TEST_P(Xml2DbRun, XmlRoundTripWithRelationsAndEvents) {
  Events events;
  const std::string path = write_file(dir_, "library.xml", library_xml());
  records::Xml2DbOptions options;
  // SQLite runs with a batch size of 1 and the others with 500, far above the row counts here. The
  // expected tables are the same for both extremes.
  options.batch_size = GetParam() == "sqlite" ? 1 : 500;
  const auto results = xml2db_run(path, target_.profile, target_.database, options);
  // Results list parents before children, although the XML reader delivers the rows the other way
  // round.
  EXPECT_EQ(results_text(results),
            (std::vector<std::string>{"library:1:ok", "book:3:ok", "author:3:ok"}));
  EXPECT_EQ(rebuild_library(target_), library_expected());

  const bool sqlite = GetParam() == "sqlite";
  // SQLite's database is a file and has no server-side database to look for, so this step is left
  // out there.
  EXPECT_EQ(events.codes("checkingDatabase").size(), sqlite ? 0u : 1u);
  // The totals come from the analysis and are known before the first row is written, hence 0/3 for
  // book and author.
  EXPECT_EQ(events.codes("creatingTable"),
            (std::vector<std::string>{"creatingTable:library:0/1", "creatingTable:book:0/3",
                                      "creatingTable:author:0/3"}));
  EXPECT_EQ(events.codes("done"),
            (std::vector<std::string>{"done:library:1/1", "done:book:3/3", "done:author:3/3"}));
  // MySQL has its index in CREATE TABLE; SQLite rebuilds each child table
  // with its reference, then indexes it.
  const std::size_t relation_steps = records::is_mysql_family(target_.profile.db_type) ? 2 : 4;
  // library has no parent, so book and author are the two tables with relations: one step each for
  // the MySQL family and two each for PostgreSQL and SQLite.
  EXPECT_EQ(events.codes("addingRelations").size(), relation_steps);

  // The foreign key holds: a child row without its parent is refused.
  {
    EXPECT_THROW(target_.sql("INSERT INTO " + q(target_, "author") + " (" + q(target_, "_id") +
                             ", " + q(target_, "book_id") + ") VALUES (99, 99)"),
                 std::exception);
  }
  // "_id" is the table's key: a second row with the same id is refused, and
  // on SQLite the key written on its own line still keys that column alone.
  EXPECT_THROW(
      target_.sql("INSERT INTO " + q(target_, "book") + " (" + q(target_, "_id") + ") VALUES (1)"),
      std::exception);
  if (sqlite) {
    // pk is above 0 only for columns of the primary key, so a single row means a key of one
    // column, and "1" says it is NOT NULL. The column name notnull is quoted because it is also an
    // SQLite keyword.
    EXPECT_EQ(target_.rows("SELECT name, \"notnull\" FROM pragma_table_info('book') WHERE pk > 0"),
              (std::vector<Cells>{{"_id", "1"}}));
  }

  // A second run replaces the tables: the same rows, not twice as many.
  const auto again = xml2db_run(path, target_.profile, target_.database, options);
  // Uses the same options, so drop_existing is still at its default. This also shows that tables
  // linked by foreign keys can be replaced on every engine.
  EXPECT_EQ(results_text(again), results_text(results));
  EXPECT_EQ(rebuild_library(target_), library_expected());
}

TEST_P(Xml2DbRun, JsonRoundTrip) {
  Events events;
  const std::string path = write_file(dir_, "books.json", kLibraryJson);
  // Empty options stand for all defaults, batch size included.
  const auto results = xml2db_run(path, target_.profile, target_.database, {});
  // The nested meta object makes no table of its own. The empty authors array adds no row, so the
  // two authors both belong to the first book.
  EXPECT_EQ(results_text(results),
            (std::vector<std::string>{"books:3:ok", "authors:2:ok", "tags:3:ok"}));
  // Comparing serialized text checks member order and number form as well: 1e21 has to return as
  // the same double after its trip through the column.
  EXPECT_EQ(boost::json::serialize(rebuild_library_json(target_)),
            boost::json::serialize(library_json_expected()));
  // JSON progress counts records of the root table. Three records stay far below the step of 500,
  // so the only event is the closing one.
  EXPECT_EQ(events.codes("copying"), std::vector<std::string>{"copying:books:3/3"});
}

// NULL and the empty text stay apart as the file keeps them (XML null="true"
// against an empty element, JSON null against ""), and a number a double
// cannot hold arrives as the file wrote it.
TEST_P(Xml2DbRun, NullEmptyTextAndLongNumbersArriveAsWritten) {
  // Both kinds of nothing occur in one file: a is marked null in the first row, while b and c are
  // empty elements. The numbers and letters in the other row make sure each field has a column.
  const std::string xml = write_file(dir_, "marks.xml",
                                     "<rows><row><a null=\"true\"/><b></b><c>x</c></row>"
                                     "<row><a>1</a><b>y</b><c></c></row></rows>");
  EXPECT_EQ(results_text(xml2db_run(xml, target_.profile, target_.database, {})),
            (std::vector<std::string>{"rows:1:ok", "row:2:ok"}));
  // The first row must give NULL for a but an empty string for b. A reader that treated the two
  // alike would fail in one of these cells.
  EXPECT_EQ(target_.rows(fmt::format("SELECT {}, {}, {} FROM {} ORDER BY {}", q(target_, "a"),
                                     q(target_, "b"), q(target_, "c"), q(target_, "row"),
                                     q(target_, "_id"))),
            (std::vector<Cells>{{std::nullopt, "", "x"}, {"1", "y", ""}}));

  // n is null in the first record and s is empty, so the two are told apart in JSON as well.
  // Neither value of big survives a double unchanged.
  const std::string json =
      write_file(dir_, "nums.json",
                 R"([{"big": 123456789012345678901234567890, "s": "", "n": null, "k": 1},
          {"big": 0.10000000000000000555, "s": "x", "n": "y", "k": 2}])");
  EXPECT_EQ(results_text(xml2db_run(json, target_.profile, target_.database, {})),
            (std::vector<std::string>{"nums:2:ok"}));
  // Sorted by k, a small integer that repeats the file order. Both big values return digit for
  // digit, which a DOUBLE column could not do.
  EXPECT_EQ(target_.rows(fmt::format("SELECT {}, {}, {} FROM {} ORDER BY {}", q(target_, "big"),
                                     q(target_, "s"), q(target_, "n"), q(target_, "nums"),
                                     q(target_, "k"))),
            (std::vector<Cells>{{"123456789012345678901234567890", "", std::nullopt},
                                {"0.10000000000000000555", "x", "y"}}));
}

// Each value becomes the parameter that SetUp and make_target compare by its exact text, so a new
// engine has to be known in both places.
INSTANTIATE_TEST_SUITE_P(Engines, Xml2DbRun,
                         ::testing::Values("mariadb", "tunnel", "postgres", "sqlite"));

TEST(Xml2DbRunSqlite, ProgressEveryTwoThousandRowsAndFiveHundredRecords) {
  SqliteScratch db;
  testenv::TempDir dir;
  {
    Events events;
    std::string xml = "<r>";
    // With the root's own row this makes 5000 rows, enough to pass the steps at 2000 and 4000 but
    // not the next one at 6000.
    for (int i = 0; i < 4999; ++i) xml += "<e v='" + std::to_string(i) + "'/>";
    xml += "</r>";
    const auto results = xml2db_run(write_file(dir, "big.xml", xml), db.profile(), "", {});
    EXPECT_EQ(results_text(results), (std::vector<std::string>{"r:1:ok", "e:4999:ok"}));
    // After the 2000th and 4000th row, one event per table; rows still
    // buffered count as done.
    EXPECT_EQ(events.codes("copying"),
              (std::vector<std::string>{"copying:r:0/1", "copying:e:2000/4999", "copying:r:0/1",
                                        "copying:e:4000/4999"}));
  }
  {
    Events events;
    std::string lines;
    // Every record is followed by an empty line. The 1200 rows show that these lines count neither
    // as records nor in the totals.
    for (int i = 0; i < 1200; ++i) lines += "{\"n\": " + std::to_string(i) + "}\n\n";
    const auto results = xml2db_run(write_file(dir, "many.jsonl", lines), db.profile(), "", {});
    EXPECT_EQ(results_text(results), std::vector<std::string>{"many:1200:ok"});
    // An event follows every 500 records, and one more closes the rest of 200.
    EXPECT_EQ(events.codes("copying"),
              (std::vector<std::string>{"copying:many:500/1200", "copying:many:1000/1200",
                                        "copying:many:1200/1200"}));
    // The numbers 0 to 1199 add up to 1199 × 1200 / 2 = 719400, so a lost or doubled row would
    // show even if the count still matched.
    EXPECT_EQ(
        catalog::open_session(db.profile(), "")->rows("SELECT count(*), sum(n) FROM many").rows[0],
        (Cells{"1200", "719400"}));
  }
  {
    Events events;
    // An empty array still gives a table named after the file, with no rows. As nothing is copied,
    // no copying event is sent.
    const auto results = xml2db_run(write_file(dir, "empty.json", "[]"), db.profile(), "", {});
    EXPECT_EQ(results_text(results), std::vector<std::string>{"empty:0:ok"});
    EXPECT_TRUE(events.codes("copying").empty());
  }
}

TEST(Xml2DbRunSqlite, RefusalsStopTheRun) {
  SqliteScratch db;
  testenv::TempDir dir;
  // Always runs against the same SQLite file, so the cases below build on each other's leftovers
  // and their order matters.
  auto error_of = [&](const std::string& path, const records::Xml2DbOptions& options) {
    try {
      xml2db_run(path, db.profile(), "", options);
    } catch (const Error& e) {
      return std::string(e.text());
    }
    return std::string("(no error)");
  };
  // A malformed file is refused by the analysis before any table exists.
  const std::string bad = error_of(write_file(dir, "bad.xml", "<a><b></a>"), {});
  EXPECT_EQ(bad.rfind("XML error: ", 0), 0u) << bad;
  // Has to run while the database is still untouched, since the later cases leave tables behind.
  EXPECT_TRUE(
      catalog::open_session(db.profile(), "")->rows("SELECT name FROM sqlite_master").rows.empty());
  EXPECT_EQ(
      error_of(write_file(dir, "bad.jsonl", "{}\n\n[1,\n"), {}).rfind("JSON error on line 3: ", 0),
      0u);

  // Without drop_existing a table that is there already stops the run at its
  // CREATE; the tables created before it stay.
  db.sql("CREATE TABLE e (x INTEGER)");
  records::Xml2DbOptions keep;
  keep.drop_existing = false;
  const std::string exists = error_of(write_file(dir, "t.xml", "<r><e/><e/></r>"), keep);
  EXPECT_EQ(exists,
            "CREATE TABLE `e` failed: error returned from database: (code: 1) table \"e\" already "
            "exists");
  // The tables created before the failure are not rolled back, so a caller who retries with
  // drop_existing off would now stop at r.
  EXPECT_EQ(catalog::open_session(db.profile(), "")
                ->rows("SELECT count(*) FROM sqlite_master WHERE name = 'r'")
                .rows[0],
            Cells{"1"});
}

TEST(Xml2DbRunPostgres, FailedIndexIsReportedAndTheForeignKeyStillRuns) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  testenv::TempDir dir;
  // Index names in PostgreSQL are unique within a schema and not per table, so this index on
  // another table blocks the idx_e_1 that the import wants to create.
  db.sql("CREATE TABLE other (x int); CREATE INDEX idx_e_1 ON other (x)");
  Events events;
  const auto results = xml2db_run(write_file(dir, "t.xml", "<r><e a='1'/><e a='2'/></r>"),
                                  db.profile(), db.name(), {});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].error, std::nullopt);
  // A failed relation is reported in the table's result and does not throw, because the rows are
  // already in place. The other tables keep a clean result.
  ASSERT_TRUE(results[1].error);
  EXPECT_EQ(results[1].error->rfind("FK/index: ", 0), 0u) << *results[1].error;
  EXPECT_NE(results[1].error->find("already exists"), std::string::npos) << *results[1].error;
  EXPECT_EQ(events.codes("done"), std::vector<std::string>{"done:r:1/1"});
  // fkError takes the place of done for this table, and 2/2 says that its rows were all copied.
  EXPECT_EQ(events.codes("fkError"), std::vector<std::string>{"fkError:e:2/2"});
  // contype 'f' selects foreign keys. Finding fk_e_1 shows that the constraint was still added
  // after the index before it had failed.
  EXPECT_EQ(catalog::pg_rows(db.profile(), db.name(),
                             "SELECT conname FROM pg_constraint WHERE contype = 'f'")
                .rows,
            std::vector<Cells>{Cells{"fk_e_1"}});
}

TEST(Xml2DbRunMariadb, CreatesTheDatabaseAndNamesItInEveryStatement) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  testenv::TempDir dir;
  // The name is passed to the import unescaped, with one backtick. In the SQL written by hand
  // below it has to be doubled.
  const std::string fresh = db.name() + "_new`x";
  // A database name with a backtick is created and used as it stands.
  const auto results =
      xml2db_run(write_file(dir, "t.xml", "<r><e a='1'/><e a='2'/></r>"), db.profile(), fresh, {});
  EXPECT_EQ(results_text(results), (std::vector<std::string>{"r:1:ok", "e:2:ok"}));
  // Connects to the scratch database and reads the new one by its qualified name, so the rows are
  // found only if the import wrote to the database it was given.
  const auto rows = catalog::mysql_rows(db.profile(), db.name(),
                                        "SELECT a FROM `" + db.name() + "_new``x`.`e` ORDER BY 1")
                        .rows;
  // The rows are already in memory, so the extra database can go before the comparison and is
  // removed even when that fails.
  db.sql("DROP DATABASE `" + db.name() + "_new``x`");
  EXPECT_EQ(rows, (std::vector<Cells>{Cells{"1"}, Cells{"2"}}));
}

// Runs a command by name with JSON text for its arguments, the way a caller outside C++ would, so
// argument names and error texts are tested along with the result.
std::string call(const std::string& name, const std::string& args) {
  return test::call_command(test::commands_of<register_commands>(), name, args);
}

TEST(Xml2DbCommands, ArgumentsAndAnswers) {
  SqliteScratch db;
  testenv::TempDir dir;
  const std::string path = write_file(dir, "t.xml", "<r><e a='1'/><e a='x'/></r>");
  boost::json::object conn = boost::json::parse(records::to_json(db.profile())).as_object();
  boost::json::object args{{"path", path}, {"conn", conn}, {"database", ""}};
  try {
    // Leaves options out on purpose. The refusal comes from reading the arguments, so no table has
    // been touched when the next call runs.
    call("xml2db_execute", boost::json::serialize(args));
    ADD_FAILURE() << "ran without options";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()),
              "invalid args `options` for command `xml2db_execute`: command xml2db_execute missing "
              "required key options");
  }
  // An empty object is enough: the key is required, but its members have defaults.
  args["options"] = boost::json::object{};
  EXPECT_EQ(
      call("xml2db_execute", boost::json::serialize(args)),
      R"([{"table":"r","rows_inserted":1,"error":null},{"table":"e","rows_inserted":2,"error":null}])");
  // The analysis takes an engine name and no connection, which lets it answer for SQL Server
  // without one. The prefix is given without its underscore and is completed to "imp_".
  const auto analysis = boost::json::parse(
      call("xml2db_analyze",
           boost::json::serialize(boost::json::object{
               {"path", path}, {"dbType", "mssql"}, {"options", {{"table_prefix", "imp"}}}})));
  // Column 2 follows _id and the parent key. The values 1 and x make it a text of one character.
  EXPECT_EQ(boost::json::serialize(analysis.at("tables").at(1).at("columns").at(2)),
            R"j({"name":"a","col_type":"NVARCHAR(1)","is_fk":false})j");
  EXPECT_EQ(analysis.at("tables").at(1).at("name"), "imp_e");
  EXPECT_EQ(std::string(analysis.at("ddl").as_string())
                .rfind("IF OBJECT_ID(N'[imp_r]', N'U') IS NOT NULL DROP TABLE [imp_r];", 0),
            0u);
}

TEST(Xml2DbCommands, PickFileAsksForOneImportFile) {
  std::vector<core::FileDialogRequest> asked;
  // The provider holds this variable by reference, so changing it later changes the next answer.
  // The path contains a byte that is not valid UTF-8.
  std::optional<std::string> answer = "/home/u/d\xff.json";
  core::set_dialog_provider([&](const core::FileDialogRequest& r) {
    asked.push_back(r);
    return answer;
  });
  // The answer is JSON and has to be valid UTF-8, so the stray byte is replaced by U+FFFD, which
  // is EF BF BD in UTF-8.
  EXPECT_EQ(call("xml2db_pick_file", "{}"), "\"/home/u/d\xef\xbf\xbd.json\"");
  // No answer stands for a cancelled dialog, which the command reports as null and not as an
  // error.
  answer.reset();
  EXPECT_EQ(call("xml2db_pick_file", R"({"title": "T", "filterLabel": "F"})"), "null");
  // The provider refers to local variables, so it is removed before they go out of scope, and
  // ahead of the ASSERT that could leave the test early.
  core::set_dialog_provider(nullptr);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].kind, core::FileDialogRequest::Kind::open_file);
  EXPECT_EQ(asked[0].title, "Select an XML or JSON file");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].label, "XML / JSON files");
  EXPECT_EQ(asked[0].filters[0].extensions,
            (std::vector<std::string>{"xml", "json", "jsonl", "ndjson"}));
  // Given texts replace the default title and filter label. The first call, with no arguments,
  // showed the defaults.
  EXPECT_EQ(asked[1].title, "T");
  EXPECT_EQ(asked[1].filters[0].label, "F");
}

}  // namespace
}  // namespace quorsql::import
