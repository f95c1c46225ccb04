// Scripts of large rows on a MariaDB server whose max_allowed_packet is
// 16 MB: 600 pictures of 30 KB each are 36 MB of INSERT text, which must
// reach the stock client and our restore in statements the server takes,
// and come back byte for byte. A single row too large for the packet is
// refused by name instead of being written.
#include <gtest/gtest.h>

#include <filesystem>

#include "backup/database_dump.hpp"
#include "backup/sample_dump.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "restore/run.hpp"
#include "scripting/script_runner.hpp"
#include "scripting/sql_export.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::backup {
namespace {

namespace fs = std::filesystem;
using scripting::testing::run_command;
using scripting::testing::shell_quote;
using test::MysqlScratch;

constexpr const char* kPacket16M = "16777216";

// Sets the server's max_allowed_packet for the sessions opened while it
// lives (the session value cannot be set), and puts the old one back.
class GlobalPacket {
 public:
  explicit GlobalPacket(const std::string& bytes)
      : admin_(engines::mysql::Connection::connect(test::mysql_server_options())) {
    old_ = admin_->query_value("SELECT @@GLOBAL.max_allowed_packet").value_or("");
    admin_->execute("SET GLOBAL max_allowed_packet = " + bytes);
  }
  ~GlobalPacket() {
    if (!old_.empty()) admin_->execute("SET GLOBAL max_allowed_packet = " + old_);
  }

 private:
  std::unique_ptr<engines::mysql::Connection> admin_;
  std::string old_;
};

std::string value_of(const MysqlScratch& db, const std::string& sql) {
  auto lease = connections::get_mysql_pool(db.profile(), db.name())->acquire();
  return lease->query_value(sql).value_or("NULL");
}

// Count, then a digest of every picture in key order.
std::string pictures_digest(const MysqlScratch& db) {
  return value_of(
      db, "SELECT CONCAT(COUNT(*), ':', MD5(GROUP_CONCAT(MD5(img) ORDER BY id))) FROM pics");
}

// 600 rows of 30016 bytes each, every byte value among them.
void add_pictures(MysqlScratch& db) {
  db.sql("CREATE TABLE pics (id INT PRIMARY KEY, img LONGBLOB)");
  db.sql("INSERT INTO pics SELECT seq, REPEAT(UNHEX(SHA2(seq, 256)), 938) FROM seq_1_to_600");
}

scripting::testing::Run load_with_client(const MysqlScratch& db, const std::string& path) {
  const auto& s = testenv::mysql_server();
  return run_command("MYSQL_PWD=" + shell_quote(s.password) + " mariadb --protocol=TCP -h " +
                     s.host + " -P " + std::to_string(s.port) + " -u " + shell_quote(s.user) + " " +
                     shell_quote(db.name()) + " < " + shell_quote(path));
}

TEST(LargeRows, EveryScriptOfManyLargeRowsLoadsUnderTheServersPacket) {
  QUORSQL_REQUIRE_SERVER(mysql);
  GlobalPacket packet(kPacket16M);
  MysqlScratch src;
  add_pictures(src);
  const std::string want = pictures_digest(src);
  ASSERT_EQ(want.substr(0, 4), "600:");
  testenv::TempDir dir;

  struct Writer {
    const char* name;
    std::function<void(const std::string& path)> write;
  };
  const Writer writers[] = {
      {"dump",
       [&](const std::string& p) { write_database_dump(src.profile(), src.name(), p, true); }},
      {"tables export",
       [&](const std::string& p) {
         scripting::export_tables_sql(src.profile(), src.name(), {"pics"}, p, true);
       }},
      {"sample dump",
       [&](const std::string& p) {
         SampleDumpRequest req;
         req.database = src.name();
         req.tables = {"pics"};
         req.path = p;
         req.limit = 600;
         sample_dump_sql(src.profile(), req);
       }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string path = (dir / (std::string(w.name) + ".sql")).string();
    w.write(path);
    MysqlScratch by_client;
    const auto run = load_with_client(by_client, path);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(pictures_digest(by_client), want);
  }

  // Our own restore of the dump, statement by statement.
  const std::string dump = (dir / "dump.sql").string();
  MysqlScratch by_restore;
  restore::RestoreRequest r;
  r.conn = by_restore.profile();
  r.database = by_restore.name();
  r.file_path = dump;
  const records::RestoreResult res = restore::run_restore(r);
  EXPECT_EQ(res.success, res.total);
  EXPECT_EQ(pictures_digest(by_restore), want);
}

TEST(LargeRows, ARowLargerThanThePacketIsRefusedByName) {
  QUORSQL_REQUIRE_SERVER(mysql);
  GlobalPacket packet(kPacket16M);
  MysqlScratch src;
  src.sql("CREATE TABLE big (id INT PRIMARY KEY, img LONGBLOB)");
  // 9 MB is read in one packet but is 18 MB of hexadecimal text.
  src.sql("INSERT INTO big VALUES (1, REPEAT(UNHEX('00FF'), 4718592)), (2, 'small')");
  testenv::TempDir dir;
  const fs::path path = dir / "big.sql";
  try {
    write_database_dump(src.profile(), src.name(), path.string(), true);
    ADD_FAILURE() << "the dump of a row over the packet answered success";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Table `big`"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("max_allowed_packet of 16777216"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace quorsql::backup
