// PostgreSQL's native rename against the real server, its plan's session
// count, and how the stored profile and the saved-query folder follow.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "admin/rename_database.hpp"
#include "admin/rename_plan.hpp"
#include "catalog/sources.hpp"
#include "connections/connection_store.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::admin {
namespace {

namespace fs = std::filesystem;
namespace pg = engines::postgres;
using test::unique_name;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

class PostgresRename : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(postgres);
    const auto& s = testenv::postgres_server();
    opts_.host = s.host;
    opts_.port = static_cast<uint16_t>(s.port);
    opts_.user = s.user;
    opts_.password = s.password;
    opts_.database = s.database;
    maint_ = pg::Connection::connect(opts_);
    old_ = unique_name("qren_pg");
    new_ = old_ + "_moved";
    maint_->execute("CREATE DATABASE \"" + old_ + "\"");
    home_ = fs::temp_directory_path() / unique_name("qren-pg-home-");
    fs::create_directories(home_ / "queries" / old_);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    profile_.id = unique_name("profile-");
    profile_.name = "pg profile";
    profile_.db_type = records::DbType::postgres;
    profile_.host = s.host;
    profile_.port = static_cast<uint16_t>(s.port);
    profile_.username = s.user;
    profile_.password = s.password;
    profile_.database = old_;
    profile_.queries_path = (home_ / "queries").string();
    records::Connection other = profile_;
    other.id = unique_name("other-");
    std::lock_guard l(connections::connection_store_lock());
    connections::save_connections({other, profile_});
  }
  void TearDown() override {
    if (!maint_) return;
    for (const auto& db : {old_, new_}) {
      connections::close_pools(profile_, db);
      maint_->execute("DROP DATABASE IF EXISTS \"" + db + "\" WITH (FORCE)");
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  std::unique_ptr<pg::Connection> session_on(const std::string& db) {
    pg::ConnectOptions o = opts_;
    o.database = db;
    return pg::Connection::connect(o);
  }
  bool exists(const std::string& db) {
    return maint_->execute_params("SELECT 1 FROM pg_database WHERE datname = $1", {db}).size() > 0;
  }

  pg::ConnectOptions opts_;
  std::unique_ptr<pg::Connection> maint_;
  std::string old_, new_;
  fs::path home_;
  records::Connection profile_;
};

TEST_F(PostgresRename, ASecondSessionBlocksUntilForced) {
  auto other = session_on(old_);
  // The tool's own pool on the database, as an open tab would hold it.
  catalog::pg_rows(profile_, old_, "SELECT 1");
  const RenameDatabasePlan plan = rename_database_plan(profile_, old_);
  EXPECT_TRUE(plan.supported);
  EXPECT_TRUE(plan.native);
  ASSERT_TRUE(plan.active_sessions);
  EXPECT_GE(*plan.active_sessions, 2);  // the other session and the tab's pool
  // The plan only looks: the tab's pool is still there.
  EXPECT_NE(connections::cached_pg_pool(profile_, old_), nullptr);

  const std::string refused = error_of([&] { rename_database({}, profile_, old_, new_, false); });
  EXPECT_NE(refused.find("being accessed by other users"), std::string::npos) << refused;
  EXPECT_TRUE(exists(old_));
  EXPECT_FALSE(exists(new_));
  EXPECT_TRUE(other->ping());

  const RenameDatabaseResult r = rename_database({}, profile_, old_, new_, true);
  EXPECT_TRUE(r.renamed);
  EXPECT_FALSE(r.old_dropped);
  ASSERT_FALSE(r.steps.empty());
  EXPECT_EQ(r.steps[0],
            (RenameStep{"DATABASE", new_, "ok", "ALTER DATABASE \u2026 RENAME TO", std::nullopt}));
  EXPECT_TRUE(exists(new_));
  EXPECT_FALSE(exists(old_));
  EXPECT_FALSE(other->ping());  // its session was ended

  // The stored profile of this id follows; the other profile keeps its name.
  EXPECT_TRUE(r.connection_updated);
  EXPECT_TRUE(r.queries_folder_moved);
  EXPECT_TRUE(fs::is_directory(home_ / "queries" / new_));
  std::lock_guard l(connections::connection_store_lock());
  const auto stored = connections::load_connections_file();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].database, old_);
  EXPECT_EQ(stored[1].database, new_);
}

TEST_F(PostgresRename, ATakenNameChangesNothing) {
  maint_->execute("CREATE DATABASE \"" + new_ + "\"");
  EXPECT_EQ(error_of([&] { rename_database({}, profile_, old_, new_, true); }),
            "Database '" + new_ + "' already exists.");
  EXPECT_TRUE(exists(old_));
}

TEST_F(PostgresRename, TheQueryFolderStaysInsideTheQueriesFolder) {
  // A folder already at the new path: nothing moves.
  fs::create_directories(home_ / "queries" / new_);
  RenameDatabaseResult r;
  retarget_after_rename(profile_, old_, new_, r);
  EXPECT_FALSE(r.queries_folder_moved);
  EXPECT_TRUE(fs::is_directory(home_ / "queries" / old_));
  const RenameStep exists_step{"APP", (home_ / "queries" / new_).string(), "warning", "",
                               "folder_exists"};
  EXPECT_NE(std::find(r.steps.begin(), r.steps.end(), exists_step), r.steps.end());

  // A server-supplied ".." would name the folder above: it is never moved.
  records::Connection inner = profile_;
  inner.queries_path = (home_ / "queries" / old_).string();
  RenameDatabaseResult dots;
  retarget_after_rename(inner, "..", "elsewhere", dots);
  EXPECT_FALSE(dots.queries_folder_moved);
  EXPECT_TRUE(fs::is_directory(home_ / "queries"));
  EXPECT_FALSE(fs::exists(home_ / "queries" / old_ / "elsewhere"));
  ASSERT_FALSE(dots.steps.empty());
  EXPECT_EQ(
      dots.steps.back(),
      (RenameStep{"APP", "..", "warning",
                  "The database name `..` cannot be used as a saved-query folder", std::nullopt}));
  RenameDatabaseResult up;
  retarget_after_rename(inner, "x", "..", up);
  EXPECT_FALSE(up.queries_folder_moved);
  // No stored profile names ".." or "x": nothing was saved.
  EXPECT_FALSE(dots.connection_updated);
  EXPECT_FALSE(up.connection_updated);
}

// A queries folder kept elsewhere and linked in under the database's name
// is listed as the database's queries; the link follows the rename, so the
// saved queries are still listed under the new name.
TEST_F(PostgresRename, ALinkedQueryFolderFollowsTheRename) {
  fs::remove_all(home_ / "queries" / old_);
  fs::create_directories(home_ / "kept");
  { std::ofstream(home_ / "kept" / "q1.sql") << "SELECT 1"; }
  fs::create_directory_symlink(home_ / "kept", home_ / "queries" / old_);
  RenameDatabaseResult r;
  retarget_after_rename(profile_, old_, new_, r);
  EXPECT_TRUE(r.queries_folder_moved);
  EXPECT_TRUE(fs::is_symlink(home_ / "queries" / new_));
  EXPECT_TRUE(fs::exists(home_ / "queries" / new_ / "q1.sql"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / "queries" / old_)));
  EXPECT_TRUE(fs::exists(home_ / "kept" / "q1.sql"));
}

}  // namespace
}  // namespace quorsql::admin
