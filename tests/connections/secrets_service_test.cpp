// The master key against a real Secret Service: a private D-Bus session with
// gnome-keyring-daemon, unlocked for the test, in a throw-away home folder.
// The outer test starts that session and runs the inner test inside it.
#include <unistd.h>

#include <gtest/gtest.h>

#include "connections/secrets.hpp"
#include "core/codec.hpp"
#include "secrets_fixture.hpp"

namespace quorsql::connections {
namespace {
namespace fs = std::filesystem;

std::string text_of(const MasterKey& k) {
  return core::base64_encode(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

TEST(SecretServiceTest, KeepsTheMasterKeyInARealSecretService) {
  for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"}) {
    if (!fs::exists(tool)) {
      if (testenv::in_ci()) FAIL() << tool << " is missing";
      GTEST_SKIP() << tool << " is missing";
    }
  }
  testenv::TempDir home;
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string h = home.path().string();
  // The keyring's own password only unlocks this throw-away keyring.
  const std::string cmd =
      "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY HOME='" + h +
      "' XDG_DATA_HOME='" + h + "/data' XDG_RUNTIME_DIR='" + h +
      "/run' QUORSQL_SECRET_SERVICE_INNER=1 dbus-run-session -- sh -c '"
      "head -c 24 /dev/urandom | base64 | tr -d \"\\n\" | "
      "gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" "
      "--gtest_also_run_disabled_tests --gtest_filter=SecretServiceInner.DISABLED_*' '" +
      std::string(self) + "' 2>&1";
  auto [status, out] = testing::run_command(cmd);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Runs only inside the session the test above starts.
TEST(SecretServiceInner, DISABLED_StoreReadDelete) {
  ASSERT_NE(std::getenv("QUORSQL_SECRET_SERVICE_INNER"), nullptr);
  const fs::path app = fs::path(std::getenv("XDG_DATA_HOME")) / "com.quorsql.app";
  auto service = make_secret_service_store();
  set_credential_store(service);
  ASSERT_EQ(service->read().status, CredentialStore::Status::missing) << service->read().error;

  ::testing::internal::CaptureStderr();
  MasterKey key = master_key_get_or_create();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(app / "secret.key"));
  EXPECT_TRUE(fs::exists(app / "secret.os"));
  auto got = service->read();
  ASSERT_EQ(got.status, CredentialStore::Status::ok) << got.error;
  EXPECT_EQ(got.secret, text_of(key));

  // A fresh cache finds the same key in the service.
  std::string stored = secret_encrypt("hunter2");
  set_credential_store(make_secret_service_store());
  EXPECT_EQ(text_of(master_key_get_or_create()), text_of(key));
  bool plain = false;
  EXPECT_EQ(secret_decrypt(stored, plain), "hunter2");

  delete_master_key();
  EXPECT_EQ(service->read().status, CredentialStore::Status::missing);
  EXPECT_EQ(service->remove().status, CredentialStore::Status::missing);
  ::testing::internal::CaptureStderr();
  MasterKey fresh = master_key_get_or_create();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[secrets] master key was removed from the OS store; values encrypted with it are "
            "unreadable\n");
  EXPECT_NE(text_of(fresh), text_of(key));
  EXPECT_EQ(service->read().secret, text_of(fresh));
  delete_master_key();
}

}  // namespace
}  // namespace quorsql::connections
