#include "connections/commands.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "command/args.hpp"
#include "connections/connection_store.hpp"
#include "core/dialogs.hpp"
#include "core/error.hpp"
#include "secrets_fixture.hpp"
#include "support/command_call.hpp"

namespace quorsql::connections {
namespace {

class StoreCommandsTest : public testing::SecretsFixture {
 protected:
  void SetUp() override {
    SecretsFixture::SetUp();
    register_commands(table_);
  }
  void TearDown() override {
    core::set_dialog_provider(nullptr);
    SecretsFixture::TearDown();
  }
  // The command's answer text; throws its error.
  std::string call(const std::string& name, const std::string& args_json) {
    return test::call_command(table_, name, args_json);
  }
  std::string error_of(const std::string& name, const std::string& args_json) {
    try {
      call(name, args_json);
    } catch (const Error& e) {
      return e.text();
    }
    return "";
  }
  command::CommandTable table_;
};

TEST_F(StoreCommandsTest, CommandsAnswerTheirJsonValues) {
  EXPECT_EQ(table_.find("purge_local_data")->mode, command::Mode::at_once);
  for (const char* name : {"load_connections", "save_connection", "delete_connection",
                           "export_connections", "import_connections"})
    EXPECT_EQ(table_.find(name)->mode, command::Mode::task) << name;

  EXPECT_EQ(call("load_connections", "{}"), "[]");
  const std::string conn =
      R"({"id":"a","name":"n","db_type":"postgres","host":"h","port":5432,"username":"u","password":"p"})";
  EXPECT_EQ(call("save_connection", R"({"conn":)" + conn + "}"), "null");
  const std::string listed = call("load_connections", "{}");
  EXPECT_EQ(boost::json::parse(listed).as_array().size(), 1u);
  EXPECT_NE(listed.find(R"("password":"p")"), std::string::npos) << listed;

  const std::string path = (tmp_ / "with \"quote\".enc").string();
  core::set_dialog_provider([&](const core::FileDialogRequest&) { return path; });
  const std::string answered = call("export_connections", R"({"passphrase":"x","ids":[]})");
  EXPECT_EQ(boost::json::parse(answered).as_string(), path);
  EXPECT_EQ(call("import_connections", R"({"passphrase":"x"})"), "0");

  EXPECT_EQ(call("delete_connection", R"({"id":"a"})"), "null");
  EXPECT_EQ(call("load_connections", "{}"), "[]");
  EXPECT_EQ(call("purge_local_data", "{}"), "null");
}

TEST_F(StoreCommandsTest, InterfaceFieldsComeBackOnlyWhenSaved) {
  call("save_connection",
       R"({"conn":{"id":"g","db_type":"mysql","host":"h","port":3306,"username":"u",)"
       R"("group":"Production","timezone_offset_minutes":-330}})");
  call("save_connection",
       R"({"conn":{"id":"plain","db_type":"sqlite","host":"/tmp/a.db","port":0,"username":""}})");
  const boost::json::array listed = boost::json::parse(call("load_connections", "{}")).as_array();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].at("group").as_string(), "Production");
  EXPECT_EQ(listed[0].at("timezone_offset_minutes").as_int64(), -330);
  EXPECT_FALSE(listed[1].as_object().contains("group"));
  EXPECT_FALSE(listed[1].as_object().contains("timezone_offset_minutes"));
  EXPECT_EQ(error_of("save_connection",
                     R"({"conn":{"db_type":"mysql","host":"h","port":1,"username":"u",)"
                     R"("timezone_offset_minutes":"+60"}})"),
            "invalid args `conn` for command `save_connection`: invalid type: string \"+60\", "
            "expected i32");
}

TEST_F(StoreCommandsTest, ArgumentErrorsStopBeforeTheStoreIsTouched) {
  bool dialog = false;
  core::set_dialog_provider([&](const core::FileDialogRequest&) {
    dialog = true;
    return std::optional<std::string>();
  });
  EXPECT_EQ(error_of("save_connection", "{}"),
            "invalid args `conn` for command `save_connection`: command save_connection missing "
            "required key conn");
  EXPECT_NE(error_of("save_connection", R"({"conn":{"id":"a"}})"), "");
  EXPECT_NE(error_of("delete_connection", R"({"id":7})"), "");
  EXPECT_NE(error_of("export_connections", R"({"passphrase":"x"})"), "");
  EXPECT_NE(error_of("import_connections", R"({"passphrase":null})"), "");
  EXPECT_FALSE(dialog);
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "connections.json"));
}

// A profiles file that background work met unreadable (here a database
// rename's look at the profiles) is said by the next store command, once;
// one a command meets itself is said by that command only.
TEST_F(StoreCommandsTest, AnUnreadableFileMetElsewhereIsSaidByTheNextCommandOnce) {
  const auto file = app_dir() / "connections.json";
  const std::string save = R"({"conn":{"id":"a","name":"n","db_type":"mysql","host":"h",)"
                           R"("port":3306,"username":"u","password":"p"}})";
  for (const std::string command : {"load_connections", "save_connection", "delete_connection"}) {
    SCOPED_TRACE(command);
    const std::string args = command == "save_connection"     ? save
                             : command == "delete_connection" ? R"({"id":"a"})"
                                                              : "{}";
    write_text(file, "[not json");
    std::string met;
    ::testing::internal::CaptureStderr();
    try {
      std::lock_guard held(connection_store_lock());
      load_connections_file();
    } catch (const Error& e) {
      met = e.text();
    }
    ASSERT_NE(met.find("The file was kept as "), std::string::npos) << met;
    EXPECT_EQ(error_of(command, args), met);
    EXPECT_EQ(error_of(command, args), "");  // said once
    write_text(file, "[not json");
    const std::string own = error_of(command, args);
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(own.find("could not be read"), std::string::npos) << own;
    EXPECT_EQ(error_of("load_connections", "{}"), "");
    for (const auto& e : std::filesystem::directory_iterator(app_dir()))
      if (e.path().filename().string().starts_with("connections.json"))
        std::filesystem::remove(e.path());
  }
}

}  // namespace
}  // namespace quorsql::connections
