#include "connections/pool_registry.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "connections/connect_options.hpp"
#include "core/error.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::connections {
namespace {

using test::mysql_profile;
using test::pg_profile;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}

// Polls `gone` for up to ten seconds, then gives the end a moment to reach
// this side of the socket.
bool until_gone(const std::function<bool()>& gone) {
  for (int i = 0; i < 500; ++i) {
    if (gone()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::unique_ptr<engines::mysql::Connection> mysql_admin() {
  return engines::mysql::Connection::connect(mysql_connect_options(mysql_profile(), ""));
}

TEST(PoolRegistry, OnePoolPerKeyAndAFreshOneAfterClose) {
  QUORSQL_REQUIRE_SERVER(mysql);
  auto conn = mysql_profile("registry-key");
  const std::string db = testenv::mysql_server().database;
  auto a = get_mysql_pool(conn, db);
  auto b = get_mysql_pool(conn, db);
  EXPECT_EQ(a, b);
  auto other = get_mysql_pool(conn, "");
  EXPECT_NE(other, a);
  EXPECT_EQ(pool_key(conn, ""), "registry-key:" + conn.username + "@" + conn.host + ":" +
                                    std::to_string(conn.port) + "/");
  EXPECT_EQ(a->acquire()->query_value("SELECT DATABASE()"), db);
  EXPECT_EQ(other->acquire()->query_value("SELECT DATABASE()"), std::nullopt);

  // A pool that a feature closed is never handed out again.
  a->close();
  auto c = get_mysql_pool(conn, db);
  EXPECT_NE(c, a);
  EXPECT_EQ(cached_mysql_pool(conn, db), c);
  EXPECT_EQ(error_of([&] { a->acquire(); }), kPoolClosed);

  // close_pools empties one key, leaves the others, and is quiet when nothing is held.
  close_pools(conn, db);
  EXPECT_TRUE(c->is_closed());
  EXPECT_EQ(cached_mysql_pool(conn, db), nullptr);
  EXPECT_FALSE(other->is_closed());
  close_pools(conn, "never-used");
  close_pools(conn, "");
  EXPECT_TRUE(other->is_closed());
}

TEST(PoolRegistry, FailedCreationCachesNothing) {
  QUORSQL_REQUIRE_SERVER(mysql);
  auto conn = mysql_profile("registry-fail");
  conn.password = "wrong";
  const std::string err = error_of([&] { get_mysql_pool(conn, ""); });
  EXPECT_TRUE(err.starts_with("error returned from database: 1045 (28000): ")) << err;
  EXPECT_EQ(cached_mysql_pool(conn, ""), nullptr);
  conn.password = testenv::mysql_server().password;
  EXPECT_NE(get_mysql_pool(conn, ""), nullptr);

  auto tunnel = mysql_profile("registry-tunnel");
  tunnel.http_tunnel = records::HttpTunnelConfig{};
  tunnel.http_tunnel->enabled = true;
  EXPECT_EQ(error_of([&] { get_mysql_pool(tunnel, ""); }), kHttpTunnelRefused);
  EXPECT_EQ(cached_mysql_pool(tunnel, ""), nullptr);
  close_pools(conn, "");
}

TEST(PoolRegistry, SavingAProfileForgetsEveryPoolOfItsIdWithoutClosingIt) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  auto my = mysql_profile("saved-profile");
  auto pg = pg_profile("saved-profile");
  auto m1 = get_mysql_pool(my, "");
  auto m2 = get_mysql_pool(my, testenv::mysql_server().database);
  auto p1 = get_pg_pool(pg, "postgres");
  auto other = get_mysql_pool(mysql_profile("unrelated-profile"), "");
  auto held = m1->acquire();

  my.host = "changed.example";  // the saved profile's new settings
  forget_pools_for(my);
  EXPECT_EQ(cached_mysql_pool(mysql_profile("saved-profile"), ""), nullptr);
  EXPECT_EQ(cached_mysql_pool(mysql_profile("saved-profile"), testenv::mysql_server().database),
            nullptr);
  EXPECT_EQ(cached_pg_pool(pg, "postgres"), nullptr);
  EXPECT_EQ(cached_mysql_pool(mysql_profile("unrelated-profile"), ""), other);
  // A user in the middle of its work keeps its pool: the held connection and
  // further ones from the same pool go on working.
  for (auto* p : {m1.get(), m2.get()}) EXPECT_FALSE(p->is_closed());
  EXPECT_FALSE(p1->is_closed());
  EXPECT_EQ(held->query_value("SELECT 1"), "1");
  EXPECT_EQ(m2->acquire()->query_value("SELECT 1"), "1");
  EXPECT_EQ(p1->acquire()->query_value("SELECT 1"), "1");
  // The next use gets a new pool; the old one goes when its last user does.
  auto fresh = get_mysql_pool(mysql_profile("saved-profile"), "");
  EXPECT_NE(fresh, m1);
  std::weak_ptr<MysqlPool> old = m1;
  m1.reset();
  EXPECT_FALSE(old.expired());
  { auto gone = std::move(held); }
  EXPECT_TRUE(old.expired());
  close_pools(mysql_profile("saved-profile"), "");
  close_pools(mysql_profile("unrelated-profile"), "");
}

TEST(PoolRegistry, PoolSizesPerKind) {
  QUORSQL_REQUIRE_SERVER(mysql);
  auto conn = mysql_profile("sizes");
  auto cached = create_mysql_pool(conn, "");
  EXPECT_EQ(cached->settings().max_connections, 10u);
  EXPECT_EQ(cached->settings().acquire_timeout, std::chrono::seconds(30));
  EXPECT_EQ(cached->settings().idle_timeout, std::chrono::seconds(600));
  EXPECT_EQ(cached->settings().max_lifetime, std::chrono::seconds(1800));
  EXPECT_EQ(cached->size(), 1u) << "first connection opened at creation";

  conn.ssh = records::SshConfig{};
  conn.ssh->host = "jump.example";
  EXPECT_EQ(create_mysql_pool(conn, "")->settings().max_connections, 10u) << "SSH off";

  // Through an SSH "tunnel" whose local end is the server itself.
  const uint16_t server_port = conn.port;
  set_ssh_tunnel_starter(
      [&](const records::SshConfig&, const std::string&, uint16_t) { return server_port; });
  conn.ssh->enabled = true;
  auto tunneled = create_mysql_pool(conn, "");
  EXPECT_EQ(tunneled->settings().max_connections, 3u);
  std::vector<MysqlPool::Lease> leases;
  for (int i = 0; i < 3; ++i) leases.push_back(tunneled->acquire());
  EXPECT_EQ(tunneled->size(), 3u);

  auto one = open_mysql_pool_with_init(conn, "", {});
  EXPECT_EQ(one->settings().max_connections, 1u);
  one->close();
  set_ssh_tunnel_starter(nullptr);
}

TEST(PoolRegistry, SessionHooks) {
  QUORSQL_REQUIRE_SERVER(mysql);
  auto conn = mysql_profile("hooks");
  auto cached = create_mysql_pool(conn, "");
  EXPECT_EQ(cached->acquire()->query_value("SELECT @@SESSION.system_versioning_alter_history"),
            "KEEP");

  // A failing statement stops neither the next one nor the connection; the
  // cached pool's own statement does not run here.
  auto one = open_mysql_pool_with_init(conn, "",
                                       {"SET @a = 1", "SELECT no_such_function()", "SET @b = 2"});
  {
    auto c = one->acquire();
    EXPECT_EQ(c->query_value("SELECT CONCAT(@a, @b)"), "12");
    EXPECT_EQ(c->query_value("SELECT @@SESSION.system_versioning_alter_history"), "ERROR");
    EXPECT_EQ(c->query_value("SELECT 'a' || 'b'"), "ab") << "session statement still applies";
  }
  one->close();
}

// A session that ran the user's SQL comes back reset, its kept statements
// forgotten with the server's; the next borrower prepares them again.
TEST(PoolRegistry, ResetSessionsKeepNoStatements) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  using engines::StatementUse;
  const auto& my = testenv::mysql_server();
  {
    auto pool = create_mysql_pool(mysql_profile("kept-reset"), my.database);
    {
      auto lease = pool->acquire();
      lease->execute_params("SELECT ? + 1", {"1"}, StatementUse::kept);
      lease->execute("USE mysql");
    }
    {
      // Returned as it was: the statement stays.
      auto lease = pool->acquire();
      EXPECT_EQ(lease->statements().size(), 1u);
      lease.reset_on_return();
    }
    ASSERT_EQ(pool->size(), 1u);
    auto lease = pool->acquire();
    EXPECT_EQ(lease->statements().size(), 0u);
    EXPECT_EQ(lease->query_value("SELECT DATABASE()"), my.database);
    lease->execute_params("SELECT ? + 1", {"1"}, StatementUse::kept);
    EXPECT_EQ(lease->statements().size(), 1u);
    EXPECT_EQ(lease->query_value("SELECT 7"), "7");
  }
  {
    auto pool = create_pg_pool(pg_profile("kept-reset"), testenv::postgres_server().database);
    {
      auto lease = pool->acquire();
      lease->execute_params("SELECT $1::int + 1", {"1"}, StatementUse::kept);
      lease->execute("BEGIN");
      lease.reset_on_return();
    }
    ASSERT_EQ(pool->size(), 1u);
    auto lease = pool->acquire();
    EXPECT_EQ(lease->statements().size(), 0u);
    EXPECT_EQ(lease->query_value("SELECT count(*) FROM pg_prepared_statements"), "0");
    EXPECT_EQ(
        lease->execute_params("SELECT $1::int + 1", {"1"}, StatementUse::kept).row(0).value(0),
        "2");
  }
}

// A session the server ended just after it came back is not handed out,
// though it is within the quick test's moment: its socket shows the end.
TEST(PoolRegistry, SessionEndedByTheServerIsReplaced) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  auto admin = mysql_admin();
  {
    auto pool = create_mysql_pool(mysql_profile("killed"), testenv::mysql_server().database);
    unsigned long id = 0;
    {
      auto lease = pool->acquire();
      id = lease->thread_id();
    }
    admin->execute("KILL " + std::to_string(id));
    // The server ends the session in its own time; a loaded machine took
    // longer than any fixed pause.
    ASSERT_TRUE(until_gone([&] {
      return admin->query_value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                                std::to_string(id)) == "0";
    }));
    auto lease = pool->acquire();
    EXPECT_NE(lease->thread_id(), id);
    EXPECT_EQ(lease->query_value("SELECT 5"), "5");
  }
  {
    auto pool = create_pg_pool(pg_profile("killed"), testenv::postgres_server().database);
    int pid = 0;
    {
      auto lease = pool->acquire();
      pid = lease->backend_pid();
    }
    {
      auto other = create_pg_pool(pg_profile("killer"), testenv::postgres_server().database);
      {
        auto killer = other->acquire();
        killer->query_value("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
        // The backend leaves the activity list before its process, and so its
        // socket, is gone: both are waited for (the server runs on this host).
        ASSERT_TRUE(until_gone([&] {
          return killer->query_value("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = " +
                                     std::to_string(pid)) == "0" &&
                 ::kill(pid, 0) != 0 && errno == ESRCH;
        }));
      }
      other->close();
    }
    auto lease = pool->acquire();
    EXPECT_NE(lease->backend_pid(), pid);
    EXPECT_EQ(lease->query_value("SELECT 5"), "5");
  }
}

TEST(PoolRegistry, SqlitePoolsOpenExistingFilesOnly) {
  testenv::TempDir dir;
  records::Connection conn;
  conn.db_type = records::DbType::sqlite;
  conn.host = (dir / "none.db").string();
  conn.database = "ignored";
  const std::string err = error_of([&] { get_sqlite_pool(conn); });
  EXPECT_TRUE(err.starts_with("error returned from database: (code: 14) ")) << err;
  EXPECT_FALSE(std::filesystem::exists(dir / "none.db"));

  engines::sqlite::Database::open((dir / "a.db").string(),
                                  engines::sqlite::OpenMode::read_write_create)
      ->execute("CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE c(p REFERENCES p(id))");
  conn.host = "sqlite://" + (dir / "a.db").string();
  auto pool = get_sqlite_pool(conn);
  EXPECT_EQ(pool->settings().max_connections, 10u);
  EXPECT_NE(get_sqlite_pool(conn), pool) << "every call opens its own pool";
  auto c = pool->acquire();
  EXPECT_NE(error_of([&] { c->execute("INSERT INTO c VALUES (5)"); }), "")
      << "foreign keys are enforced";
}

// 100 borrowers on one pool of 10 against the real server: no deadlock, and
// the server never sees more than 10 sessions of the pool's account.
TEST(PoolRegistry, HundredBorrowersOnTenConnections) {
  QUORSQL_REQUIRE_SERVER(mysql);
  const auto& s = testenv::mysql_server();
  auto admin = mysql_admin();
  // An account of this test's own, so other clients of the server do not
  // show up in its session count.
  const std::string user = "quorsql_pool_stress";
  admin->execute("DROP USER IF EXISTS '" + user + "'@'%'");
  admin->execute("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'stress-pw'");
  admin->execute("GRANT SELECT ON `" + s.database + "`.* TO '" + user + "'@'%'");
  struct DropUser {
    engines::mysql::Connection& admin;
    std::string user;
    ~DropUser() {
      try {
        admin.execute("DROP USER IF EXISTS '" + user + "'@'%'");
      } catch (const Error&) {
      }
    }
  } drop_user{*admin, user};
  auto conn = mysql_profile("stress");
  conn.username = user;
  conn.password = "stress-pw";
  const std::string count_sql =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '" + user + "'";
  // The server drops a session a moment after the client said goodbye.
  auto sessions_gone = [&] {
    for (int i = 0; i < 200; ++i) {
      if (admin->query_value(count_sql) == "0") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(sessions_gone()) << "another client uses the account";

  auto pool = get_mysql_pool(conn, s.database);
  std::atomic<int> done{0};
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  int max_seen = 0;
  std::thread watcher([&] {
    while (!stop) {
      max_seen = std::max(max_seen, std::stoi(admin->query_value(count_sql).value_or("0")));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> borrowers;
  for (int i = 0; i < 100; ++i) {
    borrowers.emplace_back([&, i] {
      try {
        for (int k = 0; k < 5; ++k) {
          auto c = get_mysql_pool(conn, s.database)->acquire();
          if (c->query_value("SELECT " + std::to_string(i) + " + SLEEP(0.01)") != std::to_string(i))
            ++failures;
        }
      } catch (const Error&) {
        ++failures;
      }
      ++done;
    });
  }
  for (auto& t : borrowers) t.join();
  stop = true;
  watcher.join();
  EXPECT_EQ(done, 100);
  EXPECT_EQ(failures, 0);
  EXPECT_GE(max_seen, 2) << "the watcher saw the pool at work";
  EXPECT_LE(max_seen, 10);
  EXPECT_EQ(pool->size(), 10u);
  close_pools(conn, s.database);
  EXPECT_TRUE(sessions_gone()) << "close_pools ended every session";
}

}  // namespace
}  // namespace quorsql::connections
