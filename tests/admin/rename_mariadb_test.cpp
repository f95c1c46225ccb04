// Renaming a MariaDB database by moving its tables, against the real server,
// once on the pool and once through the HTTP tunnel: every object and grant
// follows, the backup file is written first, and a failure before the
// tables moved leaves the old database whole.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

#include <gtest/gtest.h>

#include "admin/rename_database.hpp"
#include "admin/rename_plan.hpp"
#include "connections/connection_store.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "grid/grid_ops.hpp"
#include "grid/page_read.hpp"
#include "support/scratch_db.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::admin {
namespace {

namespace fs = std::filesystem;
namespace my = engines::mysql;
using test::unique_name;
using Strings = std::vector<std::string>;

std::string text_of(const my::Row& row, size_t i) {
  auto v = i < row.size() ? row.value(i) : std::nullopt;
  return v ? std::string(*v) : std::string("NULL");
}

// The database name as a privilege pattern that matches only itself.
std::string escaped(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '_' || c == '%') out += '\\';
    out += c;
  }
  return out;
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// A database "<base>_db" with two tables, a view chain (v1 reads v2), three
// triggers, a function, a procedure, an event and accounts granted on the
// database (as written and wildcard-escaped), a table and a procedure.
class MariadbRename : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    if (GetParam()) QUORSQL_REQUIRE_SERVER(tunnel);
    const auto& s = testenv::mysql_server();
    my::ConnectOptions o;
    o.host = s.host;
    o.port = static_cast<uint16_t>(s.port);
    o.user = s.user;
    o.password = s.password;
    admin_ = my::Connection::connect(o);
    base_ = unique_name("qren");
    old_ = base_ + "_db";
    new_ = base_ + "_moved";
    home_ = fs::temp_directory_path() / unique_name("qren-home-");
    fs::create_directories(home_ / "queries" / old_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("USERPROFILE");
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);

    if (GetParam()) {
      profile_ = testenv::tunnel_profile();
      profile_.id = unique_name("tunnel-");
    } else {
      profile_.id = unique_name("profile-");
      profile_.db_type = records::DbType::mariadb;
      profile_.host = s.host;
      profile_.port = static_cast<uint16_t>(s.port);
      profile_.username = s.user;
      profile_.password = s.password;
    }
    profile_.name = "rename profile";
    profile_.database = old_;
    profile_.queries_path = (home_ / "queries").string();

    const std::string D = "`" + old_ + "`";
    sql("CREATE DATABASE " + D + " CHARACTER SET latin1 COLLATE latin1_swedish_ci");
    sql("CREATE TABLE " + D + ".t1 (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20))");
    sql("CREATE TABLE " + D +
        ".t2 (id INT PRIMARY KEY, t1_id INT, n INT DEFAULT 0, "
        "FOREIGN KEY (t1_id) REFERENCES " +
        D + ".t1 (id))");
    sql("INSERT INTO " + D + ".t1 (name) VALUES ('a'), ('b'), (NULL)");
    sql("INSERT INTO " + D + ".t2 VALUES (1, 1, 5), (2, 2, 7)");
    sql("CREATE VIEW " + D + ".v2 AS SELECT id, name FROM " + D + ".t1");
    sql("CREATE VIEW " + D + ".v1 AS SELECT id FROM " + D + ".v2 WHERE id > 1");
    sql("SET SESSION sql_mode = 'STRICT_TRANS_TABLES'");
    sql("CREATE TRIGGER " + D + ".tr1 BEFORE INSERT ON " + D +
        ".t1 FOR EACH ROW SET NEW.name = UPPER(NEW.name)");
    sql("CREATE TRIGGER " + D + ".tr2 BEFORE INSERT ON " + D +
        ".t2 FOR EACH ROW SET NEW.n = NEW.n + 1");
    sql("CREATE TRIGGER " + D + ".tr3 AFTER INSERT ON " + D +
        ".t2 FOR EACH ROW UPDATE t1 SET name = 'seen' WHERE id = NEW.t1_id");
    sql("CREATE FUNCTION " + D +
        ".f_total() RETURNS INT READS SQL DATA RETURN (SELECT SUM(n) FROM " + D + ".t2)");
    sql("CREATE PROCEDURE " + D +
        ".p_load(IN x INT) INSERT INTO t2 (id, t1_id, n) VALUES (x, 1, x)");
    sql("CREATE EVENT " + D +
        ".e_tidy ON SCHEDULE EVERY 1 DAY DISABLE DO DELETE FROM t2 WHERE n < 0");
    sql("SET SESSION sql_mode = DEFAULT");
    for (const auto& u : {"u1", "u2", "u3"}) {
      users_.push_back(base_ + u);
      sql("CREATE USER '" + users_.back() + "'@'%'");
    }
    sql("GRANT SELECT, INSERT ON " + D + ".* TO '" + users_[0] + "'@'%'");
    sql("GRANT SELECT ON `" + escaped(old_) + "`.* TO '" + users_[1] + "'@'%' WITH GRANT OPTION");
    sql("GRANT UPDATE ON " + D + ".t1 TO '" + users_[2] + "'@'%'");
    sql("GRANT EXECUTE ON PROCEDURE " + D + ".p_load TO '" + users_[2] + "'@'%'");
    {
      std::lock_guard l(connections::connection_store_lock());
      connections::save_connections({profile_});
    }
    // The second trigger of t2 may have left its server copy: the rename's
    // drop of the old database must meet only what the rename left.
    clear_trigger_copies(old_);
  }

  void TearDown() override {
    if (!admin_) return;
    for (const auto& db : {old_, new_}) {
      connections::close_pools(profile_, db);
      clear_trigger_copies(db);
      try {
        sql("DROP DATABASE IF EXISTS `" + db + "`");
      } catch (const Error& e) {
        // A folder left behind would meet a later process of the same id
        // (CREATE DATABASE: "database exists"): it fails here, naming what
        // the server could not remove.
        ADD_FAILURE() << e.what() << "\n" << folder_left(db);
      }
    }
    connections::close_pools(profile_, "");
    for (const auto& u : users_) sql("DROP USER IF EXISTS '" + u + "'@'%'");
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void sql(const std::string& s) { admin_->execute(s); }
  // The server's folder of `db`: the test servers run on this host.
  fs::path folder_of(const std::string& db) {
    return fs::path(column("SELECT @@datadir").at(0)) / db;
  }
  // The files that folder still holds, for a DROP DATABASE that found it
  // not empty (1010).
  std::string folder_left(const std::string& db) {
    const fs::path folder = folder_of(db);
    std::error_code ec;
    std::string out = "left in " + folder.string() + ":";
    for (const auto& entry : fs::directory_iterator(folder, ec))
      out += " " + entry.path().filename().string();
    if (ec) out += " (unreadable: " + ec.message() + ")";
    return out;
  }
  // While a CREATE TRIGGER adds to a table's triggers, MariaDB keeps a copy
  // of the table's trigger file (<table>.TRG-); under the DDL of other tests
  // running at once it now and then leaves that copy behind after the
  // statement has ended, and DROP DATABASE, which does not know the name,
  // then fails (1010, errno 39). Such a copy is the server's own leftover:
  // removed here and named on stderr. Nothing else is touched.
  void clear_trigger_copies(const std::string& db) {
    std::error_code ec;
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(folder_of(db), ec))
      if (entry.path().filename().string().ends_with(".TRG-")) copies.push_back(entry.path());
    for (const auto& copy : copies) {
      std::cerr << "removing " << copy.filename() << ", which the server left in " << db << "\n";
      fs::remove(copy, ec);
    }
  }
  Strings column(const std::string& query) {
    Strings out;
    auto r = admin_->query(query);
    while (auto row = r.next()) out.push_back(text_of(*row, 0));
    return out;
  }
  // Every object of the database with its definition, and the checksums
  // of its tables: what must come through a rename (or a rollback) whole.
  std::map<std::string, std::string> objects(const std::string& db) {
    std::map<std::string, std::string> out;
    const std::string D = "`" + db + "`";
    auto add = [&](const std::string& key, const std::string& query, size_t col) {
      auto r = admin_->query(query);
      if (auto row = r.next()) out[key] = text_of(*row, col);
    };
    for (const auto& t : {"t1", "t2"})
      add(std::string("checksum ") + t, "CHECKSUM TABLE " + D + "." + t, 1);
    for (const auto& tr : {"tr1", "tr2", "tr3"}) {
      add(std::string("trigger ") + tr, "SHOW CREATE TRIGGER " + D + "." + tr, 2);
      add(std::string("trigger mode ") + tr, "SHOW CREATE TRIGGER " + D + "." + tr, 1);
    }
    add("function", "SHOW CREATE FUNCTION " + D + ".f_total", 2);
    add("procedure", "SHOW CREATE PROCEDURE " + D + ".p_load", 2);
    add("procedure mode", "SHOW CREATE PROCEDURE " + D + ".p_load", 1);
    add("event", "SHOW CREATE EVENT " + D + ".e_tidy", 3);
    for (const auto& v : {"v1", "v2"}) {
      auto rows = column("SELECT COUNT(*) FROM " + D + "." + v);
      if (!rows.empty()) out[std::string("view rows ") + v] = rows[0];
    }
    return out;
  }
  Strings schemata(const std::string& db) {
    return column("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + db +
                  "'");
  }
  Strings grants_of(const std::string& user) {
    return column("SHOW GRANTS FOR '" + user + "'@'%'");
  }

  std::unique_ptr<my::Connection> admin_;
  std::string base_, old_, new_;
  fs::path home_;
  records::Connection profile_;
  Strings users_;
};

TEST_P(MariadbRename, PlanListsWhatTheRenameCarries) {
  const RenameDatabasePlan plan = rename_database_plan(profile_, old_);
  EXPECT_TRUE(plan.supported);
  EXPECT_FALSE(plan.native);
  EXPECT_EQ(plan.tables, (Strings{"t1", "t2"}));
  EXPECT_EQ(plan.views, (Strings{"v1", "v2"}));
  EXPECT_EQ(plan.triggers, (Strings{"tr1", "tr2", "tr3"}));
  EXPECT_EQ(plan.routines, (Strings{"FUNCTION f_total", "PROCEDURE p_load"}));
  EXPECT_EQ(plan.events, (Strings{"e_tidy"}));
  EXPECT_EQ(plan.grant_accounts, (Strings{"'" + users_[0] + "'@'%'", "'" + users_[1] + "'@'%'",
                                          "'" + users_[2] + "'@'%'"}));
  EXPECT_FALSE(plan.grants_unreadable);
  EXPECT_EQ(plan.active_sessions, std::nullopt);
  EXPECT_EQ(rename_database_plan(profile_, base_ + "_none"),
            (RenameDatabasePlan{true, false, {}, {}, {}, {}, {}, {}, false, std::nullopt}));
}

TEST_P(MariadbRename, EverythingFollowsTheNewName) {
  const auto before = objects(old_);
  ASSERT_EQ(before.size(), 14u);
  std::vector<RenameProgress> events;
  const RenameProgressSink sink = [&](const RenameProgress& p) { events.push_back(p); };
  const RenameDatabaseResult r = rename_database(sink, profile_, old_, new_, false);

  std::string report;
  for (const auto& s : r.steps)
    report += s.kind + " " + s.name + " " + s.status + " " + s.message + "\n";
  EXPECT_TRUE(r.renamed) << report;
  EXPECT_TRUE(r.old_dropped) << report << folder_left(old_);
  EXPECT_FALSE(has_failed_step(r.steps)) << report;
  EXPECT_TRUE(schemata(old_).empty());
  EXPECT_EQ(schemata(new_), Strings{new_});
  EXPECT_EQ(column("SELECT DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA WHERE "
                   "SCHEMA_NAME = '" +
                   new_ + "'"),
            Strings{"latin1_swedish_ci"});
  // The same objects and rows; only the schema they name has changed.
  auto expected = before;
  for (auto& [key, value] : expected) {
    for (size_t at; (at = value.find("`" + old_ + "`")) != std::string::npos;)
      value.replace(at, old_.size() + 2, "`" + new_ + "`");
  }
  EXPECT_EQ(objects(new_), expected);

  // The objects work in their new home: triggers fire, the routines read it.
  sql("CALL `" + new_ + "`.p_load(9)");
  EXPECT_EQ(column("SELECT n FROM `" + new_ + "`.t2 WHERE id = 9"), Strings{"10"});
  EXPECT_EQ(column("SELECT `" + new_ + "`.f_total()"), Strings{"22"});
  EXPECT_EQ(column("SELECT name FROM `" + new_ + "`.t1 WHERE id = 1"), Strings{"seen"});

  // Grants name the new database only; one on the whole database with
  // its wildcards escaped, whichever form it was made in.
  const std::string N = "`" + new_ + "`";
  const std::string escaped_new = "`" + escaped(new_) + "`";
  EXPECT_EQ(grants_of(users_[0]),
            (Strings{"GRANT USAGE ON *.* TO `" + users_[0] + "`@`%`",
                     "GRANT SELECT, INSERT ON " + escaped_new + ".* TO `" + users_[0] + "`@`%`"}));
  EXPECT_EQ(grants_of(users_[1]), (Strings{"GRANT USAGE ON *.* TO `" + users_[1] + "`@`%`",
                                           "GRANT SELECT ON " + escaped_new + ".* TO `" +
                                               users_[1] + "`@`%` WITH GRANT OPTION"}));
  const Strings third = grants_of(users_[2]);
  for (const auto& line : third) EXPECT_EQ(line.find(old_), std::string::npos) << line;
  EXPECT_EQ(third.size(), 3u);

  // Progress: one event per step, then the last one at done == total.
  ASSERT_FALSE(events.empty());
  const uint64_t total = 3 + 2 * 3 + 2 + 2 + 1 + 4;
  EXPECT_EQ(events.front(), (RenameProgress{0, total, "CREATE DATABASE `" + new_ + "`"}));
  EXPECT_EQ(events.back(), (RenameProgress{total, total, ""}));
  ASSERT_EQ(events.size(), total + 1);
  for (uint64_t i = 0; i < total; ++i) EXPECT_EQ(events[i].done, i);
  EXPECT_EQ(events[1].step, "DROP TRIGGER tr1");
  EXPECT_EQ(events[4].step, "RENAME TABLE");

  // The stored references follow: the saved profile and the query folder.
  EXPECT_TRUE(r.connection_updated);
  {
    std::lock_guard l(connections::connection_store_lock());
    EXPECT_EQ(connections::load_connections_file().at(0).database, new_);
  }
  EXPECT_TRUE(r.queries_folder_moved);
  EXPECT_TRUE(fs::is_directory(home_ / "queries" / new_));
  EXPECT_FALSE(fs::exists(home_ / "queries" / old_));

  // The backup, written before anything changed, in the Downloads folder.
  ASSERT_TRUE(r.backup_path);
  const fs::path backup(*r.backup_path);
  EXPECT_EQ(backup.parent_path(), home_ / "Downloads");
  EXPECT_TRUE(backup.filename().string().starts_with("quorsql_rename_" + old_ + "_"));
  const std::string text = core::read_file(backup);
  const std::string user = testenv::mysql_server().user;
  const std::string definer = "DEFINER=`" + user + "`@`%`";
  const std::string O = "`" + old_ + "`";
  const std::string stamp = text.substr(text.find(", ") + 2, 19);
  const std::string golden =
      "-- QuorSQL: rename database `" + old_ + "` -> `" + new_ + "`, " + stamp + "\n" +
      "-- Definitions as they were before the rename. Tables are moved, not copied,\n"
      "-- so they are not in this file.\n\nDELIMITER ;;\n"
      "\n-- FUNCTION f_total\nSET SESSION sql_mode = 'STRICT_TRANS_TABLES';;\n"
      "CREATE " +
      definer +
      " FUNCTION `f_total`() RETURNS int(11)\n    READS SQL DATA\n"
      "RETURN (SELECT SUM(n) FROM " +
      O +
      ".t2);;\n"
      "\n-- PROCEDURE p_load\nSET SESSION sql_mode = 'STRICT_TRANS_TABLES';;\n"
      "CREATE " +
      definer +
      " PROCEDURE `p_load`(IN x INT)\n"
      "INSERT INTO t2 (id, t1_id, n) VALUES (x, 1, x);;\n"
      "\n-- VIEW v1\nCREATE ALGORITHM=UNDEFINED " +
      definer + " SQL SECURITY DEFINER VIEW " + O + ".`v1` AS select `v2`.`id` AS `id` from " + O +
      ".`v2` where `v2`.`id` > 1;;\n"
      "\n-- VIEW v2\nCREATE ALGORITHM=UNDEFINED " +
      definer + " SQL SECURITY DEFINER VIEW " + O + ".`v2` AS select " + O + ".`t1`.`id` AS `id`," +
      O + ".`t1`.`name` AS `name` from " + O +
      ".`t1`;;\n"
      "\n-- TRIGGER tr1\nSET SESSION sql_mode = 'STRICT_TRANS_TABLES';;\n"
      "CREATE " +
      definer + " TRIGGER " + O + ".tr1 BEFORE INSERT ON " + O +
      ".t1 FOR EACH ROW SET NEW.name = UPPER(NEW.name);;\n"
      "\n-- TRIGGER tr2\nSET SESSION sql_mode = 'STRICT_TRANS_TABLES';;\n"
      "CREATE " +
      definer + " TRIGGER " + O + ".tr2 BEFORE INSERT ON " + O +
      ".t2 FOR EACH ROW SET NEW.n = NEW.n + 1;;\n"
      "\n-- TRIGGER tr3\nSET SESSION sql_mode = 'STRICT_TRANS_TABLES';;\n"
      "CREATE " +
      definer + " TRIGGER " + O + ".tr3 AFTER INSERT ON " + O +
      ".t2 FOR EACH ROW UPDATE t1 SET name = 'seen' WHERE id = NEW.t1_id;;\n"
      "\n-- EVENT e_tidy\nSET SESSION sql_mode = 'STRICT_TRANS_TABLES';;\n"
      "CREATE " +
      definer + " EVENT `e_tidy` ON SCHEDULE EVERY 1 DAY STARTS '" +
      column(
          "SELECT DATE_FORMAT(STARTS, '%Y-%m-%d %H:%i:%s') FROM information_schema.EVENTS "
          "WHERE EVENT_SCHEMA = '" +
          new_ + "'")
          .at(0) +
      "' ON COMPLETION NOT PRESERVE DISABLE DO DELETE FROM t2 WHERE n < 0;;\n"
      "\nDELIMITER ;\n\n-- Grants\n"
      "GRANT SELECT, INSERT ON " +
      O + ".* TO `" + users_[0] +
      "`@`%`;\n"
      "GRANT SELECT ON `" +
      escaped(old_) + "`.* TO `" + users_[1] +
      "`@`%` WITH GRANT OPTION;\n"
      "GRANT UPDATE ON " +
      O + ".`t1` TO `" + users_[2] +
      "`@`%`;\n"
      "GRANT EXECUTE ON PROCEDURE " +
      O + ".`p_load` TO `" + users_[2] + "`@`%`;\n";
  EXPECT_EQ(text, golden);
}

// The grid open on a table of the database while the rename runs: once the
// tables have moved, its page says the table left the old database, and
// the table answers its rows under the new name.
TEST_P(MariadbRename, AGridPageReadDuringTheRenameSaysTheTableMoved) {
  records::GridFilter by_name;
  by_name.conditions = {{"name", records::FilterOp::notempty, ""}};
  const records::GridSort by_id{"id", false};
  auto page = [&](const std::string& db) {
    return grid::query_table_data(profile_, db, "t1", 10, 0, by_name, by_id);
  };
  // The grid keeps the table's columns from this page.
  ASSERT_EQ(page(old_).rows.size(), 2u);
  std::string during = "no page read";
  const RenameProgressSink sink = [&](const RenameProgress& p) {
    // Reported before the old database is dropped, after the tables moved.
    if (p.step.starts_with("DROP DATABASE")) during = error_of([&] { page(old_); });
  };
  const RenameDatabaseResult r = rename_database(sink, profile_, old_, new_, false);
  ASSERT_TRUE(r.renamed);
  EXPECT_EQ(during, "The table \"t1\" is not in the database \"" + old_ +
                        "\" any more: it was dropped, renamed or moved to another database (a "
                        "database rename moves its tables first); nothing was read.");
  const records::QueryResult moved = page(new_);
  ASSERT_EQ(moved.rows.size(), 2u);
  EXPECT_EQ(*moved.rows[0][1], "a");
  EXPECT_EQ(*moved.rows[1][1], "b");
  // Afterwards the server itself refuses the old name: it is no database.
  try {
    page(old_);
    ADD_FAILURE() << "a page of the dropped database was read";
  } catch (const Error& e) {
    EXPECT_TRUE(is_mysql_error(e, 1049)) << e.what();
  }
}

TEST_P(MariadbRename, ADatabaseGrantDoesNotWidenToADatabaseItsNameMatches) {
  // The "_" of the new name would match the "X" of this one.
  const std::string sibling = base_ + "Xmoved";
  sql("CREATE DATABASE `" + sibling + "`");
  sql("CREATE TABLE `" + sibling + "`.secret (v INT)");
  sql("INSERT INTO `" + sibling + "`.secret VALUES (42)");
  const RenameProgressSink sink = [](const RenameProgress&) {};
  const RenameDatabaseResult r = rename_database(sink, profile_, old_, new_, false);
  ASSERT_TRUE(r.renamed);

  // Logged in as the account granted on the whole old database.
  my::ConnectOptions o;
  o.host = testenv::mysql_server().host;
  o.port = static_cast<uint16_t>(testenv::mysql_server().port);
  o.user = users_[0];
  const auto as_user = my::Connection::connect(o);
  std::string denied;
  try {
    as_user->query("SELECT v FROM `" + sibling + "`.secret").next();
  } catch (const Error& e) {
    denied = e.what();
  }
  sql("DROP DATABASE `" + sibling + "`");
  EXPECT_NE(denied.find("denied"), std::string::npos) << "the sibling database was readable";
  auto own = as_user->query("SELECT name FROM `" + new_ + "`.t1 WHERE id = 2");
  const auto row = own.next();
  ASSERT_TRUE(row);
  EXPECT_EQ(text_of(*row, 0), "b");
}

TEST_P(MariadbRename, BodiesNamingTheOldDatabaseUnquotedFollowIt) {
  const std::string D = "`" + old_ + "`";
  sql("CREATE FUNCTION " + D +
      ".f_bare() RETURNS INT READS SQL DATA RETURN (SELECT COUNT(*) FROM " + old_ + ".t1)");
  sql("CREATE PROCEDURE " + D + ".p_dynamic() BEGIN PREPARE s FROM 'SELECT * FROM " + old_ +
      ".t1'; EXECUTE s; END");
  const RenameProgressSink sink = [](const RenameProgress&) {};
  const RenameDatabaseResult r = rename_database(sink, profile_, old_, new_, false);
  ASSERT_TRUE(r.renamed);
  std::map<std::string, RenameStep> by_name;
  for (const auto& st : r.steps) by_name[st.kind + " " + st.name] = st;
  EXPECT_EQ(by_name["FUNCTION f_bare"].status, "ok") << by_name["FUNCTION f_bare"].message;
  // What a text holds cannot be rewritten: the step says so.
  EXPECT_EQ(by_name["PROCEDURE p_dynamic"].status, "warning");
  EXPECT_NE(by_name["PROCEDURE p_dynamic"].message.find(old_), std::string::npos);
  EXPECT_TRUE(r.old_dropped);
  // The function reads the moved table, not the dropped database.
  EXPECT_EQ(column("SELECT `" + new_ + "`.f_bare()"), Strings{"3"});
  const auto body = column(
      "SELECT ROUTINE_DEFINITION FROM information_schema.ROUTINES WHERE "
      "ROUTINE_SCHEMA = '" +
      new_ + "' AND ROUTINE_NAME = 'f_bare'");
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body[0].find(old_ + "."), std::string::npos) << body[0];
}

// A routine created under NO_BACKSLASH_ESCAPES: 'C:\' is a whole text
// there, so the text naming the old database stays as written and the
// reference after it follows the new name; the routine runs afterwards.
TEST_P(MariadbRename, ARoutineIsReadUnderTheSqlModeItWasCreatedUnder) {
  const std::string D = "`" + old_ + "`";
  sql("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
  sql("CREATE PROCEDURE " + D + ".p_path(OUT r TEXT) SET r = CONCAT('C:\\', '|', '" + old_ +
      ".t1', '|', (SELECT COUNT(*) FROM " + old_ + ".t1))");
  sql("SET SESSION sql_mode = DEFAULT");
  const RenameProgressSink sink = [](const RenameProgress&) {};
  const RenameDatabaseResult r = rename_database(sink, profile_, old_, new_, false);
  ASSERT_TRUE(r.renamed);
  EXPECT_TRUE(r.old_dropped);
  std::map<std::string, RenameStep> by_name;
  for (const auto& st : r.steps) by_name[st.kind + " " + st.name] = st;
  // The text still names the old database, which the rename leaves alone.
  EXPECT_EQ(by_name["PROCEDURE p_path"].status, "warning");
  EXPECT_NE(by_name["PROCEDURE p_path"].message.find("inside a text"), std::string::npos)
      << by_name["PROCEDURE p_path"].message;
  sql("CALL `" + new_ + "`.p_path(@path_out)");
  EXPECT_EQ(column("SELECT @path_out"), Strings{"C:\\|" + old_ + ".t1|3"});
  EXPECT_EQ(column("SELECT SQL_MODE FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '" +
                   new_ + "' AND ROUTINE_NAME = 'p_path'"),
            Strings{"NO_BACKSLASH_ESCAPES"});
}

// A table named like its database: au.name in a body is that table's
// column, so the body is kept as written and the step says why; the
// routine and the trigger still work in the new database.
TEST_P(MariadbRename, ATableNamedLikeItsDatabaseKeepsItsColumnReferences) {
  const std::string D = "`" + old_ + "`", T = D + ".`" + old_ + "`";
  sql("CREATE TABLE " + T + " (name VARCHAR(10), n INT)");
  sql("INSERT INTO " + T + " VALUES ('a', 1)");
  sql("CREATE PROCEDURE " + D + ".p_same() SELECT " + old_ + ".name FROM " + old_);
  sql("CREATE TRIGGER " + D + ".tr_same BEFORE UPDATE ON " + T +
      " FOR EACH ROW SET NEW.n = (SELECT COUNT(*) FROM " + old_ + " WHERE " + old_ +
      ".name = NEW.name) + 10");
  const RenameProgressSink sink = [](const RenameProgress&) {};
  const RenameDatabaseResult r = rename_database(sink, profile_, old_, new_, false);
  ASSERT_TRUE(r.renamed);
  std::map<std::string, RenameStep> by_name;
  for (const auto& st : r.steps) by_name[st.kind + " " + st.name] = st;
  for (const char* step : {"PROCEDURE p_same", "TRIGGER tr_same"}) {
    EXPECT_EQ(by_name[step].status, "warning") << step;
    EXPECT_NE(by_name[step].message.find(old_ + ".name"), std::string::npos)
        << by_name[step].message;
  }
  // The other bodies still follow the new name.
  EXPECT_EQ(by_name["FUNCTION f_total"].status, "ok") << by_name["FUNCTION f_total"].message;
  const std::string N = "`" + new_ + "`";
  sql("UPDATE " + N + ".`" + old_ + "` SET name = 'a'");
  EXPECT_EQ(column("SELECT n FROM " + N + ".`" + old_ + "`"), Strings{"11"});
  sql("USE " + N);
  EXPECT_EQ(column("SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '" +
                   new_ + "' AND ROUTINE_NAME = 'p_same'"),
            Strings{"1"});
  sql("CALL " + N + ".p_same()");
}

// The same table under a view, and a procedure whose one old.name is that
// table's column while old.t1 names a table of the database: the view is
// created again over the moved table, and the procedure's other references
// follow the new name, so both work once the old database is gone.
TEST_P(MariadbRename, ViewsAndBodiesOverATableNamedLikeItsDatabaseWorkAfterwards) {
  const std::string D = "`" + old_ + "`", T = D + ".`" + old_ + "`";
  sql("CREATE TABLE " + T + " (id INT, name VARCHAR(10))");
  sql("INSERT INTO " + T + " VALUES (1, 'a'), (2, 'b')");
  sql("CREATE VIEW " + D + ".v_same AS SELECT id, name FROM " + T + " WHERE id > 1");
  sql("CREATE PROCEDURE " + D + ".p_mixed() SELECT " + old_ + ".name, (SELECT COUNT(*) FROM " +
      old_ + ".t1) FROM " + old_);
  const RenameProgressSink sink = [](const RenameProgress&) {};
  const RenameDatabaseResult r = rename_database(sink, profile_, old_, new_, false);
  ASSERT_TRUE(r.renamed);
  std::map<std::string, RenameStep> by_name;
  for (const auto& st : r.steps) by_name[st.kind + " " + st.name] = st;
  EXPECT_NE(by_name["VIEW v_same"].status, "error") << by_name["VIEW v_same"].message;
  EXPECT_EQ(by_name["PROCEDURE p_mixed"].status, "warning");
  EXPECT_NE(by_name["PROCEDURE p_mixed"].message.find(old_ + ".name"), std::string::npos)
      << by_name["PROCEDURE p_mixed"].message;
  const auto body = column(
      "SELECT ROUTINE_DEFINITION FROM information_schema.ROUTINES WHERE "
      "ROUTINE_SCHEMA = '" +
      new_ + "' AND ROUTINE_NAME = 'p_mixed'");
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body[0].find(old_ + ".t1"), std::string::npos) << body[0];
  EXPECT_NE(body[0].find(old_ + ".name"), std::string::npos) << body[0];
  EXPECT_TRUE(r.old_dropped);
  const std::string N = "`" + new_ + "`";
  EXPECT_EQ(column("SELECT name FROM " + N + ".v_same"), Strings{"b"});
  EXPECT_EQ(column("SELECT COUNT(*) FROM information_schema.VIEWS WHERE TABLE_SCHEMA = '" + new_ +
                   "' AND TABLE_NAME = 'v_same' AND VIEW_DEFINITION LIKE '%`" + new_ + "`.`" +
                   old_ + "`%'"),
            Strings{"1"});
  sql("USE " + N);
  EXPECT_EQ(column("CALL " + N + ".p_mixed()"), (Strings{"a", "b"}));
}

TEST_P(MariadbRename, AFailedTriggerDropRollsBack) {
  const auto before = objects(old_);
  const auto tr2 = column("SHOW CREATE TRIGGER `" + old_ + "`.tr2");
  // The second trigger disappears just before the rename drops it, so its
  // DROP fails after the first trigger is already gone.
  const RenameProgressSink sink = [&](const RenameProgress& p) {
    if (p.step == "DROP TRIGGER tr2") sql("DROP TRIGGER `" + old_ + "`.tr2");
  };
  const RenameDatabaseResult r = rename_database(sink, profile_, old_, new_, false);
  EXPECT_FALSE(r.renamed);
  EXPECT_FALSE(r.old_dropped);
  EXPECT_TRUE(r.backup_path);
  ASSERT_GE(r.steps.size(), 3u);
  EXPECT_EQ(r.steps[0],
            (RenameStep{"DATABASE", new_, "ok", "CHARACTER SET latin1 COLLATE latin1_swedish_ci",
                        std::nullopt}));
  EXPECT_EQ(r.steps[1].kind, "TRIGGER");
  EXPECT_EQ(r.steps[1].name, "tr2");
  EXPECT_EQ(r.steps[1].status, "error");
  EXPECT_NE(r.steps[1].message.find("Trigger does not exist"), std::string::npos)
      << r.steps[1].message;
  EXPECT_EQ(r.steps.back(), (RenameStep{"DATABASE", new_, "warning", "", "rolled_back"}));
  EXPECT_EQ(r.steps.size(), 3u);
  EXPECT_TRUE(schemata(new_).empty());
  EXPECT_FALSE(r.connection_updated);
  EXPECT_TRUE(fs::is_directory(home_ / "queries" / old_));

  // Put back what the test itself took away; the rest must be as it was.
  const std::string D = "`" + old_ + "`";
  sql("SET SESSION sql_mode = 'STRICT_TRANS_TABLES'");
  sql("CREATE TRIGGER " + D + ".tr2 BEFORE INSERT ON " + D +
      ".t2 FOR EACH ROW SET NEW.n = NEW.n + 1");
  sql("SET SESSION sql_mode = DEFAULT");
  EXPECT_EQ(objects(old_), before);
  EXPECT_EQ(column("SHOW CREATE TRIGGER `" + old_ + "`.tr2"), tr2);
}

TEST_P(MariadbRename, AFailedTableMoveRecreatesEveryTrigger) {
  const auto before = objects(old_);
  // A table of the same name in the new database makes RENAME TABLE fail
  // after all three triggers were dropped.
  const RenameProgressSink sink = [&](const RenameProgress& p) {
    if (p.step == "RENAME TABLE") sql("CREATE TABLE `" + new_ + "`.t2 (x INT)");
  };
  const RenameDatabaseResult r = rename_database(sink, profile_, old_, new_, false);
  EXPECT_FALSE(r.renamed);
  ASSERT_EQ(r.steps.size(), 3u);
  EXPECT_EQ(r.steps[1].kind, "TABLES");
  EXPECT_EQ(r.steps[1].status, "error");
  EXPECT_EQ(r.steps[2].code, "rolled_back");
  EXPECT_TRUE(schemata(new_).empty());
  EXPECT_EQ(objects(old_), before);
}

TEST_P(MariadbRename, RefusalsChangeNothing) {
  sql("CREATE DATABASE `" + new_ + "`");
  std::vector<RenameProgress> events;
  const RenameProgressSink sink = [&](const RenameProgress& p) { events.push_back(p); };
  EXPECT_EQ(error_of([&] { rename_database(sink, profile_, old_, new_, false); }),
            "Database '" + new_ + "' already exists.");
  EXPECT_EQ(
      error_of([&] { rename_database(sink, profile_, base_ + "_none", base_ + "_x", false); }),
      "Database '" + base_ + "_none' not found.");
  EXPECT_EQ(error_of([&] { rename_database(sink, profile_, old_, "a/b", false); }),
            "The new name contains a character that is not allowed (` \" ] / \\).");
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(fs::exists(home_ / "Downloads"));
  EXPECT_EQ(schemata(old_), Strings{old_});
}

// Only the tunnel's endpoint cuts answers.
class MariadbRenameOverTunnel : public MariadbRename {};

TEST_P(MariadbRenameOverTunnel, ACutListStopsTheRenameBeforeAnythingChanges) {
  // A host that cuts every answer after 2 rows: the list of tables and
  // views (t1, t2, v1, v2) loses the views, which the old database's drop
  // would take with it. (A trigger past the cut would make the server
  // refuse the table move; two triggers fit.)
  sql("DROP TRIGGER `" + old_ + "`.tr3");
  profile_.http_tunnel->url = testenv::capped_tunnel_url(2);
  auto inventory = [&] {
    return column(
        "SELECT CONCAT((SELECT GROUP_CONCAT(TABLE_NAME ORDER BY TABLE_NAME) FROM "
        "information_schema.TABLES WHERE TABLE_SCHEMA = '" +
        old_ +
        "'), ' ', (SELECT "
        "GROUP_CONCAT(ROUTINE_NAME ORDER BY ROUTINE_NAME) FROM information_schema.ROUTINES WHERE "
        "ROUTINE_SCHEMA = '" +
        old_ +
        "'), ' ', (SELECT GROUP_CONCAT(TRIGGER_NAME ORDER BY "
        "TRIGGER_NAME) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '" +
        old_ + "'))");
  };
  EXPECT_EQ(inventory(), Strings{"t1,t2,v1,v2 f_total,p_load tr1,tr2"});
  std::vector<RenameProgress> events;
  const RenameProgressSink sink = [&](const RenameProgress& p) { events.push_back(p); };
  const std::string cut =
      "The HTTP tunnel cut the answer off at 2 rows (the 200000-row limit), and this step needs "
      "the whole answer, so it stopped.";
  EXPECT_EQ(error_of([&] { rename_database(sink, profile_, old_, new_, false); }), cut);
  EXPECT_EQ(error_of([&] { rename_database_plan(profile_, old_); }), cut);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(schemata(new_).empty());
  EXPECT_EQ(schemata(old_), Strings{old_});
  EXPECT_EQ(inventory(), Strings{"t1,t2,v1,v2 f_total,p_load tr1,tr2"});
}

TEST_P(MariadbRename, AnEmptyDatabaseNeedsNoBackup) {
  const std::string empty = base_ + "_empty";
  const std::string moved = base_ + "_empty2";
  sql("CREATE DATABASE `" + empty + "`");
  std::vector<RenameProgress> events;
  const RenameProgressSink sink = [&](const RenameProgress& p) { events.push_back(p); };
  const RenameDatabaseResult r = rename_database(sink, profile_, empty, moved, false);
  sql("DROP DATABASE IF EXISTS `" + moved + "`");
  sql("DROP DATABASE IF EXISTS `" + empty + "`");
  EXPECT_TRUE(r.renamed);
  EXPECT_TRUE(r.old_dropped);
  EXPECT_EQ(r.backup_path, std::nullopt);
  EXPECT_EQ(events, (std::vector<RenameProgress>{{0, 3, "CREATE DATABASE `" + moved + "`"},
                                                 {1, 3, "RENAME TABLE"},
                                                 {2, 3, "DROP DATABASE `" + empty + "`"},
                                                 {3, 3, ""}}));
  ASSERT_GE(r.steps.size(), 3u);
  EXPECT_EQ(r.steps[1], (RenameStep{"TABLES", "0", "ok", "RENAME TABLE", std::nullopt}));
  EXPECT_EQ(r.steps[2], (RenameStep{"DATABASE", empty, "ok", "DROP DATABASE", std::nullopt}));
  EXPECT_FALSE(r.connection_updated);  // the stored profile names another database
}

INSTANTIATE_TEST_SUITE_P(Roads, MariadbRename, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tunnel" : "Pool"; });
INSTANTIATE_TEST_SUITE_P(Roads, MariadbRenameOverTunnel, ::testing::Values(true),
                         [](const auto&) { return "Tunnel"; });

}  // namespace
}  // namespace quorsql::admin

namespace quorsql::admin {
namespace {

// An account with every privilege on one database only: it cannot read the
// grant tables and cannot name another account as a definer.
TEST(MariadbRenameLimited, DefinerRetryAndUnreadableGrants) {
  QUORSQL_REQUIRE_SERVER(mysql);
  const auto& s = testenv::mysql_server();
  my::ConnectOptions o;
  o.host = s.host;
  o.port = static_cast<uint16_t>(s.port);
  o.user = s.user;
  o.password = s.password;
  auto admin = my::Connection::connect(o);
  const std::string db = unique_name("qrenlim");
  const std::string user = db + "u";
  records::Connection limited;
  // Dropped however the case ends: a database or account left behind would
  // meet a later process of the same id.
  struct Cleanup {
    my::Connection& admin;
    const records::Connection& limited;
    const std::string &db, &user;
    ~Cleanup() {
      connections::close_pools(limited, "");
      try {
        admin.execute("DROP DATABASE IF EXISTS `" + db + "`");
        admin.execute("DROP USER IF EXISTS '" + user + "'@'%'");
      } catch (const Error& e) {
        ADD_FAILURE() << e.what();
      }
    }
  } cleanup{*admin, limited, db, user};
  admin->execute("CREATE DATABASE `" + db + "`");
  admin->execute("CREATE TABLE `" + db + "`.t (x INT)");
  admin->execute("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'pw'");
  admin->execute("GRANT ALL ON `" + db + "`.* TO '" + user + "'@'%'");

  limited.id = unique_name("limited-");
  limited.db_type = records::DbType::mariadb;
  limited.host = s.host;
  limited.port = static_cast<uint16_t>(s.port);
  limited.username = user;
  limited.password = "pw";
  {
    RenameExecutor server = RenameExecutor::open_server(limited);
    const RenameDatabasePlan plan = build_rename_plan(server, limited.db_type, db);
    EXPECT_EQ(plan.tables, Strings{"t"});
    EXPECT_TRUE(plan.grants_unreadable);
    EXPECT_TRUE(plan.grant_accounts.empty());

    RenameExecutor exec = RenameExecutor::open_database(limited, db);
    const std::string other = "DEFINER=`" + s.user + "`@`%`";
    EXPECT_TRUE(
        execute_definition(exec, "CREATE " + other + " VIEW v AS SELECT x FROM t", std::nullopt));
    EXPECT_FALSE(execute_definition(exec, "CREATE VIEW w AS SELECT x FROM t", std::nullopt));
    EXPECT_TRUE(execute_definition(
        exec, "CREATE " + other + " TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.x = 1",
        std::string("NO_ENGINE_SUBSTITUTION")));
    const std::string refused = error_of(
        [&] { execute_definition(exec, "CREATE VIEW v AS SELECT nope FROM t", std::nullopt); });
    EXPECT_NE(refused.find("1054"), std::string::npos) << refused;
    exec.close();
  }
  auto value = [&](const std::string& q) {
    auto r = admin->query(q);
    auto row = r.next();
    return row ? text_of(*row, 0) : std::string("none");
  };
  EXPECT_EQ(value("SELECT DEFINER FROM information_schema.VIEWS WHERE TABLE_SCHEMA = '" + db +
                  "' AND TABLE_NAME = 'v'"),
            user + "@%");
  EXPECT_EQ(
      value("SELECT SQL_MODE FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '" + db + "'"),
      "NO_ENGINE_SUBSTITUTION");
}

}  // namespace
}  // namespace quorsql::admin
