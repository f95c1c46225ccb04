// Every value comes back as it left: a table of awkward values and the
// Chinook sample, on MariaDB, PostgreSQL and SQLite, exported as CSV, JSON,
// XML and XLSX and read back with the program's own readers:
//  - the wizard's readers (ui/src/importwizard, run in Vitest by
//    roundtrip.test.ts), whose import_rows requests go to the server through
//    the command into a copy of the table;
//  - the back end's import commands: xml2db_execute for JSON and XML, and
//    for XLSX the preview the wizard asks for, sent through import_rows.
// The imported tables are read as the source is and compared value by
// value. The only differences allowed are the rows of kAllowed, each with
// its reason; a listed difference that no longer happens fails too.
#include <gtest/gtest.h>

#include <fmt/core.h>
#include <boost/json.hpp>

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>

#include "catalog/columns.hpp"
#include "catalog/tables.hpp"
#include "connections/pool_registry.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "engines/row_sink.hpp"
#include "export/export_commands.hpp"
#include "export/table_view_reader.hpp"
#include "export_fixture.hpp"
#include "import/commands.hpp"
#include "import/xlsx_reader.hpp"
#include "records/write.hpp"
#include "support/build_paths.hpp"
#include "support/command_call.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::exports {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Cell = std::optional<std::string>;
using records::DbType;

// ---- reading a table as the exports read it ----

struct Values {
  std::vector<std::string> columns;
  // Rows are looked up by key and not by position, so the imported table may return them in
  // another order.
  std::map<std::string, std::vector<Cell>> rows;  // by key text
  // Taken from the rows as read, so rows that share a key, which the map merges into one, still
  // count here.
  size_t count = 0;
};

// A sink that keeps the whole table in memory. The reader names the columns, then opens a row and
// hands over its cells one by one.
class Collect final : public engines::RowSink {
 public:
  void set_columns(std::vector<std::string> names, std::vector<std::string>) override {
    // The first set of names stays; a later call changes nothing.
    if (!has_) names_ = std::move(names), has_ = true;
  }
  bool has_columns() const override { return has_; }
  void begin_row() override { rows_.emplace_back(); }
  void cell(std::optional<std::string_view> t) override {
    // The view is copied into a string the row owns, and a missing view becomes NULL, apart from
    // an empty text.
    rows_.back().push_back(t ? Cell(std::string(*t)) : Cell());
  }
  void end_row() override {}
  uint64_t rows_total() const override { return rows_.size(); }
  // Asks for byte values as hex digits, so two byte cells are compared by content.
  engines::BytesText bytes_text() const override { return engines::BytesText::hex; }

  std::vector<std::string> names_;
  std::vector<std::vector<Cell>> rows_;
  bool has_ = false;
};

// The table's rows keyed by the text of `key` columns (matched without
// regard to ASCII case, as the readers may change it).
Values read_values(const records::Connection& conn, const std::string& db, const std::string& table,
                   const std::vector<std::string>& key) {
  Collect c;
  read_table_view({conn, db, table, {}, {}, {}}, c);
  Values v;
  v.columns = c.names_;
  // Positions of the key columns, gathered in the order of `key`, so the key text is built alike
  // for source and copy even when their columns are ordered differently.
  std::vector<size_t> at;
  for (const auto& k : key)
    for (size_t i = 0; i < v.columns.size(); ++i)
      if (core::iequals_ascii(v.columns[i], k)) at.push_back(i);
  // The key text joins the key cells with a bar after each: a key of 1 and 3402 gives "1|3402|".
  // The key must be unique, because a second row with the same text replaces the first in the map.
  // A table without a key would keep just its last row.
  for (auto& row : c.rows_) {
    std::string id;
    for (size_t i : at) id += (row[i] ? *row[i] : "NULL") + "|";
    v.rows[id] = std::move(row);
  }
  v.count = c.rows_.size();
  return v;
}

// ---- the allowed differences ----

struct Diff {
  // Some differences are not about one value. Column "<rows>" carries two row counts, column
  // "<error>" an import's message, and a want of "<column>" a column that did not come back.
  // Errors noted by import_request have an empty format and the road "import_rows".
  std::string engine, table, format, road, column, key;
  Cell want, got;
};

// A row covers a difference when its five texts all fit and `is` accepts the wanted and received
// cells. Rows are tried in order and the first that fits takes the difference.
struct Allowed {
  const char* engine;  // "*" for any
  const char* format;
  const char* road;  // "wizard" or "backend"
  const char* table;
  const char* column;
  std::function<bool(const Cell& want, const Cell& got)> is;
  const char* reason;
};

// "*" stands for anything only as the whole pattern; within a longer text it is an ordinary
// character.
bool fits(const char* pattern, const std::string& s) {
  return std::string_view(pattern) == "*" || core::iequals_ascii(pattern, s);
}

// The list is empty, so any difference at all fails the test. TearDown counts uses by position,
// which relies on the same list coming back from each call.
const std::vector<Allowed>& allowed() {
  static const std::vector<Allowed> kAllowed = {};
  return kAllowed;
}

// Quotes set a text apart from the bare NULL, so the value "NULL" prints with quotes. Control
// characters print as escapes: a line feed becomes \x0a.
std::string show(const Cell& c) {
  if (!c) return "NULL";
  std::string s = *c;
  if (s.size() > 60) s = s.substr(0, 60) + "...";
  std::string out = "\"";
  // The unsigned type keeps bytes of 0x80 and above from counting as negative, which would print
  // the parts of UTF-8 characters as control characters.
  for (unsigned char ch : s) out += ch < 0x20 ? fmt::format("\\x{:02x}", ch) : std::string(1, ch);
  return out + "\"";
}

// ---- the sources ----

std::string hex(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep the table index within 0 to 15: 0xFE gives 15 and 14, hence "FE".
  for (unsigned char b : bytes) out += std::string{d[b >> 4], d[b & 15]};
  return out;
}

// The Cell fields other than b are bound as text parameters, while b and the geometry are written
// into the statement as literals. An absent b means NULL, and an empty one means a value of zero
// bytes.
struct AwkwardRow {
  const char* id;
  Cell t, v, n20, n65, d, ts;
  std::optional<std::string> b;  // bytes
  bool geometry;
};

std::vector<AwkwardRow> awkward_rows() {
  using namespace std::string_literals;
  // The byte values need the s suffix: it keeps the literal's full length, whereas a plain literal
  // starting with \x00 would end up empty. The numbers are beyond ordinary types:
  // 12345678901234567890 exceeds a signed 64-bit integer, and the first n65 has 35 digits before
  // the point and 30 after, far more than a double keeps.
  return {
      {"1", "", std::nullopt, "12345678901234567890",
       "12345678901234567890123456789012345.123456789012345678901234567890", "2024-02-01",
       "2024-02-01 10:11:12.123456", "\x00\x01\xff\xfe'\"\\\r\n"s, true},
      {"2", std::nullopt, "", "-99999999999999999999", "-0.000000000000000000000000000001",
       "1999-12-31", "1999-12-31 23:59:59", ""s, false},
      {"3", "O'Brien \"quoted\" back\\slash \\N \\\\", "tab\there", "0", "0", "0001-01-01",
       "2000-01-01 00:00:00", "hello"s, true},
      {"4", "line1\r\nline2\nline3\rline4", " spaced ", "7", "1.5", std::nullopt, std::nullopt,
       std::nullopt, false},
      {"5", "emoji \xF0\x9F\x98\x80 \xC4\x8D\xC5\xBE\xC5\xA1 \xE4\xB8\xAD\xE6\x96\x87", "NULL",
       std::nullopt, std::nullopt, "2024-02-29", "2024-02-29 12:00:00.5", "\x80"s, true},
      {"6", "ctrl \x01\x02\x1f bell\x07 end", "=1+2", "1", "1", "2024-01-01", "2024-01-01 00:00:00",
       std::nullopt, false},
      {"7", "1.2.2024", "007", "10", "10", "2024-12-31", "2024-12-31 23:59:59.999999", ""s, false},
      {"8", "<tag a=\"1\">&amp;</tag> ]]>", "1E+05", "-1", "-1", "2024-06-15",
       "2024-06-15 06:15:00", "\x01"s, false},
      {"9", "  ", "\"", "5", "5", "2024-06-16", "2024-06-16 06:16:00", std::nullopt, false},
  };
}

// `database` stays empty for SQLite, whose profile names the file. `keep` holds the scratch
// database for as long as the Source lives.
struct Source {
  std::string engine;
  records::Connection profile;
  std::string database;
  std::function<void(const std::string&)> sql;
  std::function<void(const std::string&, const std::vector<Cell>&)> exec;
  std::shared_ptr<void> keep;
};

// Binary mode writes line ends unchanged, which matters for scripts whose text values contain
// them.
void save(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text, so a missing script shows up later, as lines
// not found or too few tables.
std::string load_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string chinook(const std::string& file) {
  return load_file(std::string(QUORSQL_CHINOOK_DIR) + "/" + file);
}

// Drops the script's lines that make and enter a database of its own.
std::string without_lines(std::string script, std::initializer_list<const char*> lines) {
  // Each line is removed once, at its first occurrence. One that is not found fails the test,
  // since the script would then work on a database of its own and not on the scratch one.
  for (const char* line : lines) {
    const size_t at = script.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) script.erase(at, std::strlen(line));
  }
  return script;
}

// The script reaches the client through its standard input, from a file that lasts until the
// command has ended. A failed assertion leaves just this function, and the caller goes on.
void run_client(const std::string& command, const std::string& script) {
  testenv::TempDir dir;
  const fs::path file = dir.path() / "script.sql";
  save(file, script);
  const auto r = testing::run_command(command + " < " + testing::shell_quote(file.string()));
  ASSERT_EQ(r.status, 0) << r.output.substr(0, 2000);
}

// Builds the scratch database, the table `awkward` and the Chinook tables, then fills `awkward`
// through the engine's own exec. A name other than "mariadb" and "postgres" means SQLite.
Source make_source(const std::string& engine) {
  Source s;
  s.engine = engine;
  if (engine == "mariadb") {
    auto db = std::make_shared<test::MysqlScratch>();
    s.profile = db->profile();
    s.database = db->name();
    s.sql = [db](const std::string& q) { db->sql(q); };
    s.exec = [db](const std::string& q, const std::vector<Cell>& p) {
      auto lease = connections::get_mysql_pool(db->profile(), db->name())->acquire();
      lease->execute_params(q, engines::mysql::TextParams(p.begin(), p.end()));
    };
    s.keep = db;
    // The inserts below name no columns, so the column order here has to match theirs.
    s.sql(
        "CREATE TABLE awkward (id INT PRIMARY KEY, t TEXT, v VARCHAR(100), n20 DECIMAL(20,0), "
        "n65 DECIMAL(65,30), d DATE, ts DATETIME(6), b BLOB, g GEOMETRY) CHARACTER SET utf8mb4");
    const auto& srv = testenv::mysql_server();
    // The client is pointed at the scratch database by name, which is why the script's own DROP,
    // CREATE and USE lines have to go.
    run_client(fmt::format("MYSQL_PWD={} mariadb -h {} -P {} -u {} {}",
                           testing::shell_quote(srv.password), srv.host, srv.port,
                           testing::shell_quote(srv.user), testing::shell_quote(s.database)),
               without_lines(chinook("Chinook_MySql.sql"),
                             {"DROP DATABASE IF EXISTS `Chinook`;", "CREATE DATABASE `Chinook`;",
                              "USE `Chinook`;"}));
  } else if (engine == "postgres") {
    auto db = std::make_shared<test::PgScratch>();
    s.profile = db->profile();
    s.database = db->name();
    s.sql = [db](const std::string& q) { db->sql(q); };
    s.exec = [db](const std::string& q, const std::vector<Cell>& p) {
      auto lease = connections::get_pg_pool(db->profile(), db->name())->acquire();
      lease->execute_params(q, engines::postgres::TextParams(p.begin(), p.end()));
    };
    s.keep = db;
    s.sql(
        "CREATE TABLE awkward (id integer PRIMARY KEY, t text, v varchar(100), n20 numeric(20,0), "
        "n65 numeric(65,30), d date, ts timestamp(6), b bytea, g point)");
    const auto& srv = testenv::postgres_server();
    // Without ON_ERROR_STOP, psql carries on after a failed statement and still exits with 0, so
    // the status check in run_client would miss it.
    run_client(fmt::format("PGPASSWORD={} psql -q -v ON_ERROR_STOP=1 -h {} -p {} -U {} -d {}",
                           testing::shell_quote(srv.password), srv.host, srv.port,
                           testing::shell_quote(srv.user), testing::shell_quote(s.database)),
               without_lines(chinook("Chinook_PostgreSql.sql"),
                             {"DROP DATABASE IF EXISTS chinook;", "CREATE DATABASE chinook;",
                              "\\c chinook;"}));
  } else {
    auto db = std::make_shared<test::SqliteScratch>();
    s.profile = db->profile();
    s.sql = [db](const std::string& q) { db->sql(q); };
    // Opens the file anew for each statement. This closure copies the profile and does not hold
    // the scratch database, so `keep` is what keeps the file there.
    s.exec = [p = s.profile](const std::string& q, const std::vector<Cell>& params) {
      auto st = engines::sqlite::Database::open(p.host, engines::sqlite::OpenMode::read_write);
      auto stmt = st->prepare(q);
      stmt.bind_texts(engines::sqlite::TextParams(params.begin(), params.end()));
      // A prepared SQLite statement does its work when stepped, so the empty loop is what runs the
      // insert.
      while (stmt.step()) {
      }
    };
    s.keep = db;
    // SQLite treats DECIMAL columns as numeric, so a 20-digit integer too large for 64 bits is
    // stored as a floating-point number. The comparison starts from what the table holds, not from
    // the text in awkward_rows.
    s.sql(
        "CREATE TABLE awkward (id INTEGER PRIMARY KEY, t TEXT, v VARCHAR(100), n20 DECIMAL(20,0), "
        "n65 DECIMAL(65,30), d DATE, ts DATETIME, b BLOB, g GEOMETRY)");
    run_client("sqlite3 " + testing::shell_quote(s.profile.host), chinook("Chinook_Sqlite.sql"));
  }
  for (const AwkwardRow& r : awkward_rows()) {
    // These literals stay NULL when the row has no value. An empty b still becomes a quoted empty
    // literal, so it is stored as zero bytes and not as NULL.
    std::string bytes = "NULL", geometry = "NULL";
    const std::string h = r.b ? hex(*r.b) : "";
    if (engine == "mariadb") {
      if (r.b) bytes = "X'" + h + "'";
      if (r.geometry) geometry = "ST_GeomFromText('LINESTRING(1 2, 3.5 -4)')";
      s.exec("INSERT INTO awkward VALUES (" + std::string(r.id) + ", ?, ?, ?, ?, ?, ?, " + bytes +
                 ", " + geometry + ")",
             {r.t, r.v, r.n20, r.n65, r.d, r.ts});
    } else if (engine == "postgres") {
      // PostgreSQL reads bytea from a text with a leading \x: row 5, the single byte 80, becomes
      // '\x80'::bytea.
      if (r.b) bytes = "'\\x" + h + "'::bytea";
      if (r.geometry) geometry = "'(1,2.5)'::point";
      s.exec("INSERT INTO awkward VALUES (" + std::string(r.id) +
                 ", $1, $2, $3::numeric, $4::numeric, $5::date, $6::timestamp, " + bytes + ", " +
                 geometry + ")",
             {r.t, r.v, r.n20, r.n65, r.d, r.ts});
    } else {
      if (r.b) bytes = "X'" + h + "'";
      // SQLite has no geometry type of its own, so five plain bytes stand in the column.
      if (r.geometry) geometry = "X'0001020304'";
      s.exec("INSERT INTO awkward VALUES (" + std::string(r.id) + ", ?, ?, ?, ?, ?, ?, " + bytes +
                 ", " + geometry + ")",
             {r.t, r.v, r.n20, r.n65, r.d, r.ts});
    }
  }
  return s;
}

// ---- the round trip ----

const char* kFormats[] = {"csv", "json", "xml", "xlsx"};

// One test runs one engine. The helpers add what differs to diffs_ without failing, and TearDown
// then weighs the whole list against the allowed rows.
class RoundTrip : public ::testing::Test {
 protected:
  // Gives the primary key columns in table order. They are read from the source table and used for
  // its copies too.
  std::vector<std::string> key_of(const Source& s, const std::string& table) {
    std::vector<std::string> key;
    for (const auto& c : catalog::table_columns(s.profile, s.database, table))
      if (c.primary_key) key.push_back(c.name);
    return key;
  }

  std::map<std::string, std::string> types_of(const Source& s, const std::string& table) {
    std::map<std::string, std::string> types;
    for (const auto& c : catalog::table_columns(s.profile, s.database, table))
      types[c.name] = c.col_type;
    return types;
  }

  // An empty table of the source's columns, types and key.
  void copy_structure(const Source& s, const std::string& table, const std::string& copy) {
    // LIKE takes over columns and indexes but no foreign keys, so a copy can be filled without the
    // tables it would refer to. The same holds for the PostgreSQL form below.
    if (s.engine == "mariadb") {
      s.sql("CREATE TABLE `" + copy + "` LIKE `" + table + "`");
    } else if (s.engine == "postgres") {
      s.sql("CREATE TABLE \"" + copy + "\" (LIKE \"" + table +
            "\" INCLUDING DEFAULTS INCLUDING "
            "CONSTRAINTS INCLUDING INDEXES)");
    } else {
      std::string ddl;
      {
        // The inner block closes the statement and the connection before s.sql writes to the same
        // file; a statement left in the middle of its rows holds a read lock.
        auto db =
            engines::sqlite::Database::open(s.profile.host, engines::sqlite::OpenMode::read_only);
        auto st = db->prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
        st.bind_text(1, table);
        ASSERT_TRUE(st.step());
        ddl = std::string(st.text(0));
      }
      // Matches the start of the statement up to the table name, be it in brackets, double quotes,
      // backticks or bare. CREATE TABLE [Album] becomes CREATE TABLE "album_json_w", and the
      // column list after it stays as it was.
      static const std::regex head(R"(^CREATE TABLE\s+(\[[^\]]+\]|"[^"]+"|`[^`]+`|\S+))");
      s.sql(std::regex_replace(ddl, head, "CREATE TABLE \"" + copy + "\"",
                               std::regex_constants::format_first_only));
    }
  }

  void compare(const Source& s, const std::string& table, const std::string& format,
               const std::string& road, const Values& want, const Values& got) {
    // The loop below walks the wanted rows, so an extra row in the copy would go unseen without
    // this count.
    if (got.count != want.count)
      diffs_.push_back({s.engine, table, format, road, "<rows>", "", std::to_string(want.count),
                        std::to_string(got.count)});
    for (size_t c = 0; c < want.columns.size(); ++c) {
      std::optional<size_t> at;
      // Columns are paired by name without regard to ASCII case, so a copy may order them
      // differently.
      for (size_t k = 0; k < got.columns.size(); ++k)
        if (core::iequals_ascii(got.columns[k], want.columns[c])) at = k;
      if (!at) {
        diffs_.push_back(
            {s.engine, table, format, road, want.columns[c], "", "<column>", std::nullopt});
        continue;
      }
      for (const auto& [key, row] : want.rows) {
        ++compared_;
        auto it = got.rows.find(key);
        // A row missing from the copy is reported once for each wanted column that the copy has.
        const Cell g = it == got.rows.end() ? Cell("<no row>") : it->second[*at];
        // NULL and the empty text are unequal here, so a reader that swaps one for the other shows
        // up as a difference.
        if (g != row[c])
          diffs_.push_back({s.engine, table, format, road, want.columns[c], key, row[c], g});
      }
    }
  }

  // Sends the rows as serialized JSON through the registered command, so argument parsing is
  // tested along with the import.
  void import_request(const Source& s, const std::string& table, const json::value& columns,
                      const json::value& rows) {
    json::object args;
    args["conn"] = json::parse(records::to_json(s.profile));
    args["database"] = s.database;
    args["table"] = table;
    args["columns"] = columns;
    args["rows"] = rows;
    args["onDuplicate"] = "insert";
    // The table has to exist already: copy_structure runs before each call, so the values land in
    // the source's column types and not in guessed ones.
    args["createTable"] = false;
    const auto answer = json::parse(test::call_command(
        test::commands_of<import::register_commands>(), "import_rows", json::serialize(args)));
    const auto& errors = answer.at("errors").as_array();
    // Only the first error is noted. The caller compares the tables regardless, so lost rows are
    // listed as well.
    if (!errors.empty())
      diffs_.push_back({s.engine, table, "", "import_rows", "<error>", "", std::nullopt,
                        std::string(errors[0].as_string())});
  }

  // Works in two passes. The first exports each table in each format, runs the back end's imports
  // and notes the files meant for the wizard. The second runs the wizard's readers once over all
  // those files and imports the requests they wrote.
  void run_engine(const std::string& engine) {
    Source s = make_source(engine);
    testenv::TempDir dir;
    // The list is taken before any copy exists, so the copies made below are not exported in turn.
    std::vector<std::string> tables = catalog::list_table_names(s.profile, s.database);
    ASSERT_GE(tables.size(), 12u) << "awkward and the 11 Chinook tables";
    json::array manifest;
    struct Pending {
      std::string table, file, copy;
    };
    std::vector<Pending> wizard;
    std::map<std::string, Values> sources;
    for (const std::string& table : tables) {
      const auto key = key_of(s, table);
      const Values want = read_values(s.profile, s.database, table, key);
      // Kept for the second pass, which compares against the same values without reading the
      // source again.
      sources[table] = want;
      for (const char* format : kFormats) {
        const std::string file = engine + "_" + table + "." + format;
        const fs::path path = dir.path() / file;
        ASSERT_EQ(export_table_view(s.profile, s.database, table, std::nullopt, std::nullopt, {},
                                    path, testing::options_for(format)),
                  want.count)
            << file;
        // The format and a suffix keep the copies of a table apart: Album gives album_xlsx_b from
        // the preview, album_json_x_ as the prefix for xml2db_execute and album_json_w for the
        // wizard.
        const std::string base = core::ascii_lower(table) + "_" + format;
        if (std::string_view(format) == "xlsx") {
          // The wizard's XLSX road: the back end's preview, sent as it comes.
          auto preview = import::xlsx_preview(
              import::xlsx_sheet_grid(core::read_file(path), "Sheet1"), 1, 2, 9999999);
          json::array cols, rows;
          for (const auto& h : preview.headers) cols.emplace_back(h);
          for (const auto& row : preview.rows) {
            json::array r;
            // NULL has to go as a JSON null; sent as "" it would come back as an empty text.
            for (const auto& c : row) r.emplace_back(c ? json::value(*c) : json::value(nullptr));
            rows.emplace_back(std::move(r));
          }
          copy_structure(s, table, base + "_b");
          import_request(s, base + "_b", cols, rows);
          compare(s, table, format, "backend", want,
                  read_values(s.profile, s.database, base + "_b", key));
          // XLSX ends here and gets no manifest entry, so the Vitest run does not see it.
          continue;
        }
        // CSV skips this block and is tested on the wizard's road alone, while JSON and XML take
        // both roads.
        if (std::string_view(format) != "csv") {
          json::object args;
          args["path"] = path.string();
          args["conn"] = json::parse(records::to_json(s.profile));
          args["database"] = s.database;
          args["options"] = json::object{{"table_prefix", base + "_x_"}, {"relations", false}};
          const auto answer =
              json::parse(test::call_command(test::commands_of<import::register_commands>(),
                                             "xml2db_execute", json::serialize(args)));
          // The answer may list several tables. The first is taken as a fallback, and any whose
          // row count equals the source's replaces it: for 9 source rows, answers of 1 and then 9
          // rows choose the second, and 9 and then 1 keep the first.
          std::string made;
          for (const auto& t : answer.as_array()) {
            if (!t.at("error").is_null())
              diffs_.push_back({engine, table, format, "backend", "<error>", "", std::nullopt,
                                std::string(t.at("error").as_string())});
            if (t.at("rows_inserted").to_number<uint64_t>() == want.count || made.empty())
              made = std::string(t.at("table").as_string());
          }
          compare(s, table, format, "backend", want, read_values(s.profile, s.database, made, key));
        }
        json::object entry;
        entry["file"] = file;
        entry["type"] = std::string_view(format) == "csv" ? "txt" : format;
        json::object types;
        for (const auto& [name, type] : types_of(s, table)) types[name] = type;
        entry["types"] = std::move(types);
        manifest.push_back(std::move(entry));
        wizard.push_back({table, file, base + "_w"});
      }
    }
    // The manifest is written once all exports are done, because the single Vitest run below takes
    // its work from this folder.
    save(dir.path() / "manifest.json", json::serialize(manifest));
    // The command changes to the UI folder so that the test path resolves there, and finds the
    // exports through the environment variable. Error output is merged in so that a failure
    // message can show it.
    const auto run = testing::run_command(
        "cd " + testing::shell_quote(QUORSQL_UI_DIR) +
        " && QUORSQL_ROUNDTRIP_DIR=" + testing::shell_quote(dir.path().string()) +
        " npx vitest run src/importwizard/roundtrip.test.ts 2>&1");
    ASSERT_EQ(run.status, 0) << run.output.substr(0, 4000);
    for (const Pending& p : wizard) {
      // The run must leave a request beside each export, named after it:
      // sqlite_Album.json.request.json for sqlite_Album.json.
      const fs::path req = dir.path() / (p.file + ".request.json");
      ASSERT_TRUE(fs::exists(req)) << p.file;
      const json::value r = json::parse(core::read_file(req));
      copy_structure(s, p.table, p.copy);
      import_request(s, p.copy, r.at("columns"), r.at("rows"));
      // The format is whatever follows the last dot of the file name.
      const std::string format = p.file.substr(p.file.rfind('.') + 1);
      compare(s, p.table, format, "wizard", sources[p.table],
              read_values(s.profile, s.database, p.copy, key_of(s, p.table)));
    }
  }

  // Runs even when the test body ended early. An empty engine_ means run_engine was never reached,
  // and then there is nothing to weigh.
  void TearDown() override {
    if (engine_.empty()) return;
    std::vector<size_t> used(allowed().size(), 0);
    size_t unexplained = 0;
    for (const Diff& d : diffs_) {
      bool ok = false;
      // Stops at the first row that fits. Where two rows cover the same difference the later one
      // gets no count, and the check at the end reports it as no longer happening.
      for (size_t i = 0; i < allowed().size() && !ok; ++i) {
        const Allowed& a = allowed()[i];
        if (fits(a.engine, d.engine) && fits(a.format, d.format) && fits(a.road, d.road) &&
            fits(a.table, d.table) && fits(a.column, d.column) && a.is(d.want, d.got)) {
          ++used[i];
          ok = true;
        }
      }
      // Prints the first 80 unexplained differences and goes on counting the rest, so the total
      // below is complete.
      if (!ok && ++unexplained <= 80)
        ADD_FAILURE() << d.engine << " " << d.table << " " << d.format << " " << d.road << " "
                      << d.column << " [" << d.key << "]: " << show(d.got) << " for "
                      << show(d.want);
    }
    std::cout << "[round trip] " << engine_ << ": " << compared_ << " values compared, "
              << diffs_.size() << " differences\n";
    EXPECT_EQ(unexplained, 0u) << "differences no row of kAllowed explains";
    for (size_t i = 0; i < allowed().size(); ++i) {
      // Rows for other engines are passed over, since this test saw only its own. A row with the
      // engine "*" must therefore be used in each engine's run.
      if (fits(allowed()[i].engine, engine_)) {
        EXPECT_GT(used[i], 0u) << "no longer happens: " << allowed()[i].reason;
      }
    }
  }

  // GoogleTest builds a new fixture object for each test, so the differences of one engine do not
  // reach the next.
  std::vector<Diff> diffs_;
  std::string engine_;
  size_t compared_ = 0;
};

TEST_F(RoundTrip, MariaDb) {
  QUORSQL_REQUIRE_SERVER(mysql);
  // Set after the server check, because TearDown takes a name here as a sign that the engine was
  // run.
  engine_ = "mariadb";
  run_engine(engine_);
}

TEST_F(RoundTrip, Postgres) {
  QUORSQL_REQUIRE_SERVER(postgres);
  engine_ = "postgres";
  run_engine(engine_);
}

// Needs no server, but the sqlite3 client loads the sample and the wizard's pass still runs
// through npx.
TEST_F(RoundTrip, Sqlite) {
  engine_ = "sqlite";
  run_engine(engine_);
}

}  // namespace
}  // namespace quorsql::exports
