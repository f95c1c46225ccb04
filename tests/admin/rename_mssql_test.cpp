// SQL Server's native rename and its plan: the exact texts sent to the
// scripted TDS server, in order, with and without ending other sessions.
#include <gtest/gtest.h>

#include "admin/rename_database.hpp"
#include "admin/rename_plan.hpp"
#include "core/error.hpp"
#include "engines/tds_fixture.hpp"

namespace quorsql::admin {
namespace {

namespace t = quorsql::testing;
using t::Tokens;
using Strings = std::vector<std::string>;

// The name travels as the parameter @P1, so it needs no quoting here. ALTER DATABASE takes
// identifiers instead, which is why the later texts carry bracketed names.
constexpr const char* kExists = "SELECT 1 FROM sys.databases WHERE name = @P1";
// The session running the count is left out through @@SPID, so the number covers other sessions
// only.
constexpr const char* kCount =
    "SELECT CAST(COUNT(*) AS BIGINT) FROM sys.dm_exec_sessions WHERE database_id = DB_ID(@P1) AND "
    "session_id <> @@SPID";

class MssqlRename : public ::testing::Test {
 protected:
  // The last argument makes setenv replace a value that is already set. The variable belongs to
  // the whole process and is not restored afterwards.
  void SetUp() override {
    // No folders or stored profiles of the developer's own are touched.
    ::setenv("XDG_DATA_HOME", ::testing::TempDir().c_str(), 1);
  }
  // GoogleTest builds a new fixture for each test, so scripts and recorded texts never carry over
  // between tests, but they do add up within one.
  t::ScriptedMssql ms;
  const std::string done = Tokens().done().bytes;
  // An empty result set for the existence query means the new name is free.
  const std::string no_row = Tokens().columns({t::int_col("")}).done(0, true, 0xFF).bytes;
  RenameDatabaseResult rename(const std::string& from, const std::string& to, bool force) {
    return rename_database({}, ms.profile(), from, to, force);
  }
  // Gives "" when nothing is thrown, so a search for an expected message then fails as it should.
  // Exceptions other than Error pass through and fail the test.
  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(MssqlRename, ForcedRenameWithBracketsInNames) {
  ms.server.script(kExists, {std::string("n'ew")}, no_row);
  // Inside brackets a closing bracket is doubled, so o]ld becomes [o]]ld], while the quote in n'ew
  // stays as it is.
  ms.server.script("ALTER DATABASE [o]]ld] SET SINGLE_USER WITH ROLLBACK IMMEDIATE", done);
  ms.server.script("ALTER DATABASE [o]]ld] MODIFY NAME = [n'ew]", done);
  // After MODIFY NAME the old name no longer exists, so multi-user has to be given back under the
  // new one.
  ms.server.script("ALTER DATABASE [n'ew] SET MULTI_USER", done);
  const RenameDatabaseResult r = rename("o]ld", "n'ew", true);
  EXPECT_TRUE(r.renamed);
  EXPECT_FALSE(r.old_dropped);
  EXPECT_EQ(r.backup_path, std::nullopt);
  ASSERT_FALSE(r.steps.empty());
  EXPECT_EQ(r.steps[0], (RenameStep{"DATABASE", "n'ew", "ok", "ALTER DATABASE \u2026 MODIFY NAME",
                                    std::nullopt}));
  EXPECT_EQ(ms.texts(),
            (Strings{kExists, "ALTER DATABASE [o]]ld] SET SINGLE_USER WITH ROLLBACK IMMEDIATE",
                     "ALTER DATABASE [o]]ld] MODIFY NAME = [n'ew]",
                     "ALTER DATABASE [n'ew] SET MULTI_USER"}));
  // Every login goes to master, because a session inside the database being renamed would itself
  // hold it in use.
  for (const auto& l : ms.server.logins()) EXPECT_EQ(l.database, "master");
}

TEST_F(MssqlRename, WithoutForceOnlyTheRenameIsSent) {
  ms.server.script(kExists, {std::string("b")}, no_row);
  ms.server.script("ALTER DATABASE [a] MODIFY NAME = [b]", done);
  EXPECT_TRUE(rename("a", "b", false).renamed);
  EXPECT_EQ(ms.texts(), (Strings{kExists, "ALTER DATABASE [a] MODIFY NAME = [b]"}));
}

TEST_F(MssqlRename, FailuresAndTheSingleUserState) {
  // A taken name stops before anything is changed.
  ms.server.script(kExists, {std::string("taken")},
                   Tokens().columns({t::int_col("")}).row({t::i32(1)}).done(1, true, 0xFF).bytes);
  // The existence check comes before SINGLE_USER even with force, so a taken name disconnects
  // nobody.
  EXPECT_EQ(error_of([&] { rename("a", "taken", true); }), "Database 'taken' already exists.");
  EXPECT_EQ(ms.texts(), Strings{kExists});

  // A failed MODIFY NAME gives multi-user back to the old name.
  ms.server.script(kExists, {std::string("b")}, no_row);
  ms.server.script("ALTER DATABASE [a] SET SINGLE_USER WITH ROLLBACK IMMEDIATE", done);
  ms.server.script("ALTER DATABASE [a] MODIFY NAME = [b]",
                   Tokens().error(5030, "The database could not be exclusively locked.").bytes);
  ms.server.script("ALTER DATABASE [a] SET MULTI_USER", done);
  const std::string failed = error_of([&] { rename("a", "b", true); });
  EXPECT_NE(failed.find("The database could not be exclusively locked."), std::string::npos);
  // MULTI_USER succeeded here, so the error must not claim that the database is still locked. This
  // check would also pass on an empty string; the one before it rules that out.
  EXPECT_EQ(failed.find("single-user"), std::string::npos) << failed;
  const Strings sent = ms.texts();
  // The texts of both calls are in the list, five in all, so only the last three are compared.
  EXPECT_EQ(Strings(sent.end() - 3, sent.end()),
            (Strings{"ALTER DATABASE [a] SET SINGLE_USER WITH ROLLBACK IMMEDIATE",
                     "ALTER DATABASE [a] MODIFY NAME = [b]", "ALTER DATABASE [a] SET MULTI_USER"}));

  // When multi-user cannot be restored, the answer says the database stays
  // single-user, on success as a warning and on failure in the error.
  ms.server.script("ALTER DATABASE [a] SET MULTI_USER",
                   Tokens().error(5069, "ALTER failed.").bytes);
  // Replies stay scripted between calls: the existence check, SINGLE_USER and the failing MODIFY
  // NAME answer as before, and only the MULTI_USER reply is replaced.
  const std::string locked = error_of([&] { rename("a", "b", true); });
  EXPECT_NE(locked.find("stays in single-user mode"), std::string::npos) << locked;
  ms.server.script("ALTER DATABASE [a] MODIFY NAME = [b]", done);
  ms.server.script("ALTER DATABASE [b] SET MULTI_USER",
                   Tokens().error(5069, "ALTER failed.").bytes);
  const RenameDatabaseResult r = rename("a", "b", true);
  EXPECT_TRUE(r.renamed);
  // Stops the test before steps[1] is read out of range. The rename itself is steps[0] and the
  // warning follows it.
  ASSERT_GE(r.steps.size(), 2u);
  EXPECT_EQ(r.steps[1].status, "warning");
  EXPECT_NE(r.steps[1].message.find("The database stays in single-user mode: "), std::string::npos);
  EXPECT_NE(r.steps[1].message.find("ALTER failed."), std::string::npos);

  // A SINGLE_USER refusal sends nothing more.
  ms.server.script("ALTER DATABASE [c] SET SINGLE_USER WITH ROLLBACK IMMEDIATE",
                   Tokens().error(5011, "User does not have permission.").bytes);
  ms.server.script(kExists, {std::string("d")}, no_row);
  const size_t before = ms.texts().size();
  EXPECT_NE(error_of([&] { rename("c", "d", true); }).find("User does not have permission."),
            std::string::npos);
  // The two new texts are the existence check and the refused SINGLE_USER. Neither MODIFY NAME nor
  // MULTI_USER may follow, since the state never changed.
  EXPECT_EQ(ms.texts().size(), before + 2);
}

TEST_F(MssqlRename, PlanCountsOtherSessions) {
  ms.server.script(kCount, {std::string("O'Brien")}, t::one_count(3));
  const RenameDatabasePlan plan = rename_database_plan(ms.profile(), "O'Brien");
  EXPECT_EQ(plan, (RenameDatabasePlan{true, true, {}, {}, {}, {}, {}, {}, false, 3}));
  // A failing count is no error: the number is unknown.
  ms.server.script(kCount, {std::string("gone")}, Tokens().error(297, "no access").bytes);
  // An unknown count must stay distinct from 0, which would say that nobody else is connected.
  EXPECT_EQ(rename_database_plan(ms.profile(), "gone").active_sessions, std::nullopt);
  // A login that fails is the plan's error.
  EXPECT_NE(error_of([&] { rename_database_plan(ms.profile("wrong"), "x"); }), "");
}

TEST(RenameRefusals, SqliteAndNameRulesComeFirst) {
  records::Connection lite;
  lite.db_type = records::DbType::sqlite;
  lite.host = "/nonexistent/file.db";
  auto error_of = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  };
  // The connection is SQLite in both calls, yet the blank name is reported first, so the name
  // rules run before the engine is looked at. Two spaces count as empty.
  EXPECT_EQ(error_of([&] { rename_database({}, lite, "a", "  ", false); }),
            "The new name is empty.");
  EXPECT_EQ(error_of([&] { rename_database({}, lite, "a", "b", false); }),
            "A SQLite database is a file; rename it by editing the connection.");
  // The plan does not throw for SQLite but comes back with its default values, even though the
  // file path does not exist.
  EXPECT_EQ(rename_database_plan(lite, "main"), RenameDatabasePlan{});
}

}  // namespace
}  // namespace quorsql::admin
