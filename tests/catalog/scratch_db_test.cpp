// The scratch databases' clean-up: a drop the server refuses must not end
// the test program, and what it could not remove is said.
#include "support/scratch_db.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace quorsql::test {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<engines::mysql::Connection> admin() {
  engines::mysql::ConnectOptions o = mysql_server_options();
  o.database.reset();
  return engines::mysql::Connection::connect(o);
}

bool database_exists(const std::string& name) {
  return admin()->query_value(
             "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + name +
             "'") == "1";
}

// The database's folder on this machine, where the test server keeps it.
fs::path folder_of(const std::string& name) {
  const auto dir = admin()->query_value("SELECT @@datadir");
  EXPECT_TRUE(dir && fs::is_directory(*dir)) << "the test server's data folder is not here";
  return fs::path(dir.value_or("")) / name;
}

void write_file(const fs::path& p) { std::ofstream(p) << "left by a cut statement\n"; }

// A trigger name file without its trigger makes MariaDB refuse the drop with
// errno 39; the clean-up removes it and drops the database.
TEST(MysqlScratchDrop, StrayFileIsRemovedAndTheDatabaseDropped) {
  QUORSQL_REQUIRE_SERVER(mysql);
  std::string name;
  fs::path folder;
  {
    MysqlScratch db;
    name = db.name();
    folder = folder_of(name);
    db.sql("CREATE TABLE items (id INT)");
    db.sql("CREATE TRIGGER t_ins BEFORE INSERT ON items FOR EACH ROW SET @x = 1");
    write_file(folder / "orphan.TRN");
  }
  EXPECT_FALSE(database_exists(name));
  EXPECT_FALSE(fs::exists(folder));
}

// What cannot be removed (here a folder that holds a file) leaves the
// database: the test fails, naming it and what is left, and the program
// goes on.
TEST(MysqlScratchDrop, DatabaseThatStaysIsReportedNotThrown) {
  QUORSQL_REQUIRE_SERVER(mysql);
  static std::string name;
  static fs::path folder;
  EXPECT_NONFATAL_FAILURE(
      {
        MysqlScratch db;
        name = db.name();
        folder = folder_of(name);
        fs::create_directory(folder / "kept");
        write_file(folder / "kept" / "inside");
      },
      "is left on the server");
  EXPECT_TRUE(database_exists(name));
  EXPECT_TRUE(fs::exists(folder / "kept" / "inside"));
  fs::remove_all(folder / "kept");
  admin()->execute("DROP DATABASE `" + name + "`");
  EXPECT_FALSE(database_exists(name));
}

}  // namespace
}  // namespace quorsql::test
