/*
 * Exercises saving, loading, deleting and purging of connection profiles against a real folder on
 * disk and a fake system keyring. Tests put profiles in through the store's functions or write the
 * JSON file by hand, then look at the result twice: through load_connections, which decrypts, and
 * through the raw file text, which shows what was really stored. The keyring entry and the folder
 * are shared state that tests change midway to play a lost, changed or locked master key. After
 * such a change the store is set again before the next call, so that the call meets the new state.
 */
#include "connections/connection_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "connections/pool_registry.hpp"
#include "connections/secrets.hpp"
#include "core/codec.hpp"
#include "core/error.hpp"
#include "records/connection.hpp"
#include "secrets_fixture.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::connections {
namespace {
namespace fs = std::filesystem;
using records::Connection;

// Masks off the file type bits, so a private file gives 0600. A failed stat gives 0, which matches
// none of the expected modes, so a missing file fails the comparison instead of passing.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The same id and password give equal profiles, so a test can compare a loaded list with a freshly
// built one. Without a password argument the secret is "pw-x", which is not empty and therefore
// gets encrypted on save.
Connection profile(std::string id, std::string password = "pw-" + std::string("x")) {
  Connection c;
  c.id = std::move(id);
  c.name = "name of " + c.id;
  c.host = "127.0.0.1";
  c.port = 3306;
  c.username = "root";
  c.password = std::move(password);
  return c;
}

// Keeps list order and repeated ids, so a comparison also proves positions and duplicates.
std::vector<std::string> ids_of(const std::vector<Connection>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

class StoreTest : public testing::SecretsFixture {
 protected:
  fs::path file() const { return app_dir() / "connections.json"; }
  std::string stored() const { return read_text(file()); }
  // Parses the file without decrypting. Secrets come back in their sealed form, unlike those from
  // load_connections.
  std::vector<Connection> stored_records() const {
    return records::connection_list_from_json_text(stored());
  }
};

TEST_F(StoreTest, FirstSaveCreatesAPrivateFileWithEncryptedSecrets) {
  EXPECT_TRUE(load_connections().empty());
  EXPECT_FALSE(fs::exists(file()));

  Connection c = profile("a", "s3cret");
  c.ssh = records::SshConfig{};
  c.ssh->password = "ssh-pw";
  c.ssh->passphrase = "";  // empty stays empty
  c.http_tunnel = records::HttpTunnelConfig{};
  c.http_tunnel->key = std::string(64, 'f');
  save_connection(c);

  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(app_dir()), 0700u);
  const std::string text = stored();
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');  // no line end after the bracket
  EXPECT_NE(text.find("\n  {\n    \"id\": \"a\""), std::string::npos) << text;
  auto raw = stored_records();
  // The assert ends the test here on a wrong count, before raw[0] is indexed.
  ASSERT_EQ(raw.size(), 1u);
  // rfind with start position 0 can match only at the beginning, so a result of 0 means the text
  // has this prefix. The same idiom is used for prefixes in the tests below.
  EXPECT_EQ(raw[0].password.rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(raw[0].ssh->password->rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(*raw[0].ssh->passphrase, "");
  EXPECT_EQ(raw[0].http_tunnel->key.rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(load_connections(), std::vector<Connection>{c});
}

TEST_F(StoreTest, ReplaceInPlaceAndDeleteByIdWithDuplicates) {
  {
    // The whole-list save is called with the store lock held. The block ends before
    // save_connection, which is called without the lock.
    std::lock_guard lock(connection_store_lock());
    save_connections(
        {profile("a"), profile("dup", "first"), profile("b"), profile("dup", "second")});
  }
  // Two entries carry this id. Saving replaces the first match, at index 1, and leaves "second" at
  // index 3, whereas the delete further down removes both.
  save_connection(profile("dup", "changed"));
  auto list = load_connections();
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"a", "dup", "b", "dup"}));
  EXPECT_EQ(list[1].password, "changed");
  EXPECT_EQ(list[3].password, "second");

  save_connection(profile("c"));
  EXPECT_EQ(ids_of(load_connections()), (std::vector<std::string>{"a", "dup", "b", "dup", "c"}));

  delete_connection("dup");
  EXPECT_EQ(ids_of(load_connections()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(StoreTest, ConcurrentSavesLoseNoProfile) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] { save_connection(profile("p" + std::to_string(i))); });
  // Threads finish in any order, so the ids are sorted before comparing. A save that worked from a
  // stale list would drop another thread's profile and leave fewer than eight.
  for (auto& t : threads) t.join();
  auto ids = ids_of(load_connections());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"}));
}

TEST_F(StoreTest, DeletingAnUnknownIdRewritesTheSameProfilesWithNewNonces) {
  save_connection(profile("a", "pw"));
  const std::string before = stored();
  delete_connection("nope");
  // The file is written again even though no id matched. Sealing the same password again gives
  // different text, so the bytes differ while the loaded profiles stay equal.
  EXPECT_NE(stored(), before);
  EXPECT_EQ(load_connections(), std::vector<Connection>{profile("a", "pw")});
}

TEST_F(StoreTest, ClearSecretsAreMigratedOnLoadAndEmptyOnesAreLeftAlone) {
  // Writing the JSON directly goes around the encryption, so the secret lies in the file exactly
  // as given.
  write_text(file(), records::connection_list_to_pretty_json({profile("a", "")}));
  const std::string untouched = stored();
  EXPECT_EQ(load_connections()[0].password, "");
  EXPECT_EQ(stored(), untouched);  // an empty secret is no reason to rewrite

  write_text(file(), records::connection_list_to_pretty_json({profile("a", "clear")}));
  // Loading alone brings about the rewrite: the caller gets "clear", and the file then holds the
  // sealed form with no save in between.
  EXPECT_EQ(load_connections()[0].password, "clear");
  EXPECT_EQ(stored_records()[0].password.rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(stored().find("clear"), std::string::npos);
}

TEST_F(StoreTest, UndecryptableSecretSurvivesSavesByteForByte) {
  save_connection(profile("a", "pw"));
  save_connection(profile("b", "pw"));
  const std::string dead = stored_records()[0].password;
  // Another key in the keyring: the value can no longer be decrypted.
  store_->entry = core::base64_encode(std::string(32, '\x07'));
  set_credential_store(store_);
  ::testing::internal::CaptureStderr();
  auto list = load_connections();
  // One line for each sealed secret that fails: profiles a and b hold one password each, so two
  // lines are expected.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[secrets] cannot decrypt (master key changed)\n"
            "[secrets] cannot decrypt (master key changed)\n");
  EXPECT_EQ(list[0].password, dead);
  // Only b gets a new secret. The value of a cannot be opened, so its sealed text must be carried
  // over unchanged; sealing it again or dropping it would lose the password should the old key
  // return.
  save_connection(profile("b", "fresh"));
  auto raw = stored_records();
  EXPECT_EQ(raw[0].password, dead);
  save_connection(profile("a", "retyped"));
  EXPECT_EQ(load_connections()[0].password, "retyped");
}

TEST_F(StoreTest, NoNewKeyWhileSealedSecretsExistWithoutTheirKey) {
  save_connection(profile("a", "pw"));
  const std::string before = stored();
  // The key is gone from the keyring that the marker names.
  store_->entry.reset();
  set_credential_store(store_);
  ::testing::internal::CaptureStderr();
  // Loading does not throw without the key; it hands out the sealed text as it stands in the file.
  EXPECT_EQ(load_connections()[0].password, stored_records()[0].password);
  try {
    save_connection(profile("b", "pw"));
    // Reached only if the save did not throw. Without it, a save that wrongly succeeds would skip
    // the catch block and its check of the message.
    ADD_FAILURE() << "saved with a new key";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()),
              "The master key is missing from the system keyring (entry \"QuorSQL/master-key\"), "
              "and saved passwords were sealed with it. Unlock the keyring that holds it, or "
              "restore the entry, and try again. The saved passwords stay as they are; nothing "
              "was changed.");
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stored(), before);
  // The refused save must leave no replacement key behind, neither in the keyring nor as a file.
  EXPECT_FALSE(store_->entry.has_value());
  EXPECT_FALSE(fs::exists(app_dir() / "secret.key"));
}

TEST_F(StoreTest, LockedKeyringStillAllowsDeletingButNotSavingClearSecrets) {
  save_connection(profile("a", "pw"));
  save_connection(profile("b", "pw"));
  auto locked = std::make_shared<testing::FakeCredentialStore>();
  locked->available = false;
  set_credential_store(locked);  // a new process whose keyring is locked
  const std::string text =
      "The system keyring is locked or unavailable (bus is down). Unlock it and try again.";
  ::testing::internal::CaptureStderr();
  // Deleting needs no key, because the secret of the remaining profile is already sealed and is
  // kept as it is. Saving c brings a clear password that must be sealed, so that call fails.
  EXPECT_NO_THROW(delete_connection("b"));
  // Taken after the delete, which changes the file, so the later comparison judges the failed save
  // alone.
  const std::string after_delete = stored();
  try {
    save_connection(profile("c", "clear"));
    ADD_FAILURE() << "saved without a master key";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()), text);
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stored(), after_delete);
  EXPECT_EQ(stored_records().size(), 1u);
}

TEST_F(StoreTest, UnreadableFileIsKeptAsideAndReportedNeverOverwritten) {
  fs::create_directories(app_dir());
  // Three ways to be unreadable: JSON that breaks off, bytes that are not valid UTF-8 before a
  // valid list, and valid JSON that is not a list.
  for (const std::string& garbage : {std::string("[{\"id\": broken"), std::string("\xff\xfe[]"),
                                     std::string("{\"not\": \"a list\"}")}) {
    SCOPED_TRACE(garbage);
    // The prefix also matches files set aside in an earlier round. Left in place, they would break
    // the count of exactly one further down.
    for (const auto& e : fs::directory_iterator(app_dir()))
      if (e.path().filename().string().rfind("connections.json", 0) == 0) fs::remove(e.path());
    write_text(file(), garbage);
    ::testing::internal::CaptureStderr();
    // Stays empty if the save does not throw, and then the search for the message below fails.
    std::string error;
    try {
      save_connection(profile("new"));
    } catch (const Error& e) {
      error = e.text();
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("could not be read"), std::string::npos) << error;
    EXPECT_EQ(log.rfind("[storage] ", 0), 0u) << log;
    EXPECT_FALSE(fs::exists(file()));  // the failed save wrote nothing
    std::vector<fs::path> asides;
    for (const auto& e : fs::directory_iterator(app_dir()))
      if (e.path().filename().string().rfind("connections.json.unreadable-", 0) == 0)
        asides.push_back(e.path());
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(read_text(asides[0]), garbage);
    EXPECT_NE(error.find(asides[0].string()), std::string::npos);
    // Later work starts a fresh list and leaves the kept file alone.
    save_connection(profile("new"));
    EXPECT_EQ(ids_of(load_connections()), std::vector<std::string>{"new"});
    EXPECT_EQ(read_text(asides[0]), garbage);
  }
}

TEST_F(StoreTest, NoClearSecretReachesAnyFileInAppData) {
  const std::vector<std::string> secrets = {
      "db-pass-Ω1", "ssh-pass-Ω2", "key-phrase-Ω3",
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};
  Connection a = profile("a", secrets[0]);
  a.ssh = records::SshConfig{};
  a.ssh->password = secrets[1];
  a.ssh->passphrase = secrets[2];
  Connection b = profile("b", secrets[0]);
  b.http_tunnel = records::HttpTunnelConfig{};
  b.http_tunnel->key = secrets[3];
  save_connection(a);
  save_connection(b);
  // Saving a again and deleting an unknown id both rewrite the list from loaded profiles, so the
  // search below also covers secrets that were decrypted and sealed once more.
  save_connection(a);
  delete_connection("nobody");
  ASSERT_EQ(load_connections().size(), 2u);
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string content = read_text(e.path());
    for (const auto& s : secrets)
      EXPECT_EQ(content.find(s), std::string::npos) << s << " in " << e.path();
  }
  EXPECT_GE(files, 2u);  // connections.json and the marker at least
}

TEST_F(StoreTest, DeletingAProfileRemovesOnlyItsCopiedKeyFile) {
  const fs::path keys = app_dir() / "ssh_keys";
  fs::create_directories(keys);
  const fs::path own = tmp_ / "id_user";  // the user's own key, never ours to delete
  write_text(own, "k");
  write_text(keys / "aaaaaaaa_id", "k");
  write_text(keys / "shared_id", "k");
  auto with_key = [](std::string id, const fs::path& p) {
    Connection c = profile(std::move(id));
    c.ssh = records::SshConfig{};
    c.ssh->auth_method = "key";
    c.ssh->private_key_path = p.string();
    return c;
  };
  {
    std::lock_guard lock(connection_store_lock());
    save_connections({with_key("a", keys / "aaaaaaaa_id"), with_key("u", own),
                      with_key("s1", keys / "shared_id"), with_key("s2", keys / "shared_id")});
  }
  // A key file goes only if it lies in ssh_keys and no remaining profile names it. The file of a
  // meets both conditions, that of u lies outside the folder, and shared_id stays until s2, its
  // last user, is deleted.
  delete_connection("a");
  delete_connection("u");
  delete_connection("s1");
  EXPECT_FALSE(fs::exists(keys / "aaaaaaaa_id"));
  EXPECT_TRUE(fs::exists(own));
  EXPECT_TRUE(fs::exists(keys / "shared_id"));  // s2 still uses it
  delete_connection("s2");
  EXPECT_FALSE(fs::exists(keys / "shared_id"));
}

TEST_F(StoreTest, PurgeRemovesLocalDataAndTheMasterKey) {
  // Nothing to delete: still answers and deletes the key.
  secret_encrypt("x");
  // Proves that a key exists before the purge; otherwise its absence afterwards would show
  // nothing.
  ASSERT_TRUE(store_->entry);
  EXPECT_NO_THROW(purge_local_data());
  EXPECT_FALSE(store_->entry);
  EXPECT_FALSE(fs::exists(app_dir() / "secret.os"));

  save_connection(profile("a"));
  for (const char* name : {"ai_connections.json", "scheduled_tasks.json",
                           "connections.json.unreadable-1", "secret.key", "ssh_keys/k1_id"})
    write_text(app_dir() / name, "x");
  write_text(app_dir() / "other.txt", "not ours");
  purge_local_data();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(app_dir())) left.push_back(e.path().filename());
  // Lock files stay: another instance may be waiting on one.
  std::sort(left.begin(), left.end());
  // The listing includes folders, so this also shows that ssh_keys itself is gone, not just the
  // key in it.
  EXPECT_EQ(left,
            (std::vector<std::string>{"connections.json.lock", "other.txt", "secret.key.lock"}));
  EXPECT_FALSE(store_->entry);
}

TEST_F(StoreTest, PurgeStopsAtTheFirstFileItCannotDelete) {
  save_connection(profile("a"));
  // A folder that is not empty cannot be deleted as a file.
  write_text(app_dir() / "ai_connections.json" / "inner", "x");
  write_text(app_dir() / "scheduled_tasks.json", "[]");
  write_text(app_dir() / "ssh_keys" / "k", "x");
  std::string error;
  try {
    purge_local_data();
  } catch (const Error& e) {
    error = e.text();
  }
  // The expected state fixes the order of the purge: connections.json goes first, then
  // ai_connections.json fails and is named at the start of the message. Scheduled tasks, key files
  // and the master key come later and stay, so sealed data is not left behind without its key.
  EXPECT_EQ(error.rfind((app_dir() / "ai_connections.json").string() + ": ", 0), 0u) << error;
  EXPECT_FALSE(fs::exists(app_dir() / "connections.json"));
  EXPECT_TRUE(fs::exists(app_dir() / "scheduled_tasks.json"));
  EXPECT_TRUE(fs::exists(app_dir() / "ssh_keys" / "k"));
  EXPECT_TRUE(store_->entry);
}

TEST_F(StoreTest, SavingOrDeletingAProfileForgetsItsPools) {
  QUORSQL_REQUIRE_SERVER(mysql);
  auto conn = test::mysql_profile("store-forgets-pools");
  auto before = get_mysql_pool(conn, "");
  save_connection(conn);
  // Whoever still holds the old pool finishes with it.
  EXPECT_FALSE(before->is_closed());
  EXPECT_EQ(before->acquire()->query_value("SELECT 1"), "1");
  auto again = get_mysql_pool(conn, "");
  // The old pool is still held here, so a new one cannot reuse its address and the pointers differ
  // for certain.
  EXPECT_NE(again, before);
  delete_connection(conn.id);
  // This lookup does not create a pool, unlike get_mysql_pool, so null means that the delete
  // dropped the entry.
  EXPECT_EQ(cached_mysql_pool(conn, ""), nullptr);
  EXPECT_FALSE(again->is_closed());
}

}  // namespace
}  // namespace quorsql::connections
