#include "connections/export_file.hpp"

#include <sys/stat.h>

#include <deque>
#include <regex>

#include <gtest/gtest.h>

#include "connections/connection_store.hpp"
#include "connections/secrets_crypto.hpp"
#include "core/codec.hpp"
#include "core/dialogs.hpp"
#include "core/error.hpp"
#include "records/connection.hpp"
#include "records/export_bundle.hpp"
#include "secrets_fixture.hpp"

namespace quorsql::connections {
namespace {
namespace fs = std::filesystem;
using records::Connection;

Connection profile(std::string id) {
  Connection c;
  c.id = std::move(id);
  c.name = "name of " + c.id;
  c.host = "db.example";
  c.port = 5432;
  c.db_type = records::DbType::postgres;
  c.username = "u";
  c.password = "pw of " + c.id;
  return c;
}

Connection with_ssh(std::string id, std::string auth, std::optional<fs::path> key) {
  Connection c = profile(std::move(id));
  c.ssh = records::SshConfig{};
  c.ssh->host = "bastion";
  c.ssh->username = "me";
  c.ssh->auth_method = std::move(auth);
  c.ssh->passphrase = "phrase of " + c.id;
  if (key) c.ssh->private_key_path = key->string();
  return c;
}

// A bundle's text around any plaintext, sealed with our primitives (which
// the Python checks below hold to the format).
std::string sealed_file(std::string_view plain, const std::string& pass, uint32_t version = 2) {
  const std::string salt = random_bytes(16), nonce = random_bytes(12);
  records::ExportBundle b;
  b.version = version;
  b.salt = core::hex_encode(salt);
  b.nonce = core::hex_encode(nonce);
  b.data = core::hex_encode(aes256_gcm_seal(pbkdf2_sha256_key(pass, salt, 100000), nonce, plain));
  return records::export_bundle_to_pretty_json(b);
}

std::string conn_json(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id +
         R"(","name":"n","db_type":"mysql","host":"h","port":3306,"username":"u","password":"p")" +
         extra + "}";
}

class ExportTest : public testing::SecretsFixture {
 protected:
  void SetUp() override {
    SecretsFixture::SetUp();
    core::set_dialog_provider(
        [this](const core::FileDialogRequest& r) -> std::optional<std::string> {
          requests_.push_back(r);
          if (answers_.empty()) return std::nullopt;
          auto a = answers_.front();
          answers_.pop_front();
          return a;
        });
  }
  void TearDown() override {
    core::set_dialog_provider(nullptr);
    SecretsFixture::TearDown();
  }
  void store(const std::vector<Connection>& list) {
    std::lock_guard lock(connection_store_lock());
    save_connections(list);
  }
  fs::path connections_file() const { return app_dir() / "connections.json"; }
  // Imports `text` through the dialog; answers the error text or "".
  std::string import_text(const std::string& text, const std::string& pass,
                          unsigned* count = nullptr) {
    const fs::path p = tmp_ / "in.enc";
    write_text(p, text);
    answers_.push_back(p.string());
    try {
      unsigned n = import_connections(pass);
      if (count) *count = n;
      return "";
    } catch (const Error& e) {
      return e.text();
    }
  }

  std::deque<std::optional<std::string>> answers_;
  std::vector<core::FileDialogRequest> requests_;
};

TEST_F(ExportTest, ExportSelectsInStoreOrderAndWritesThePrettyBundle) {
  store({profile("a"), profile("b"), profile("c")});
  const fs::path out = tmp_ / "out.enc";
  answers_.push_back(out.string());
  EXPECT_EQ(export_connections("pass", {"c", "zz", "a", "c"}), out.string());

  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].kind, core::FileDialogRequest::Kind::save_file);
  EXPECT_EQ(requests_[0].title, "Eksportuj konekcije");
  ASSERT_EQ(requests_[0].filters.size(), 1u);
  EXPECT_EQ(requests_[0].filters[0].label, "QuorSQL konekcije");
  EXPECT_EQ(requests_[0].filters[0].extensions, std::vector<std::string>{"enc"});
  EXPECT_TRUE(std::regex_match(requests_[0].default_name,
                               std::regex(R"(quorsql_connections_\d{8}_\d{6}\.enc)")))
      << requests_[0].default_name;

  const std::string text = read_text(out);
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\{\n  \"version\": 2,\n  \"salt\": \"[0-9a-f]{32}\",\n  \"nonce\": "
                       "\"[0-9a-f]{24}\",\n  \"data\": \"([0-9a-f]{2})+\"\n\\}")))
      << text;
  auto payload = open_export(text, "pass");
  ASSERT_EQ(payload.connections.size(), 2u);
  EXPECT_EQ(payload.connections[0], profile("a"));  // secrets in clear
  EXPECT_EQ(payload.connections[1], profile("c"));
  EXPECT_TRUE(payload.ssh_keys.empty());

  // A second export of the same profiles shares nothing with the first.
  answers_.push_back((tmp_ / "out2.enc").string());
  export_connections("pass", {"a", "c"});
  auto one = records::export_bundle_from_json_text(text);
  auto two = records::export_bundle_from_json_text(read_text(tmp_ / "out2.enc"));
  EXPECT_NE(one.salt, two.salt);
  EXPECT_NE(one.nonce, two.nonce);
  EXPECT_NE(one.data, two.data);

  // Every profile when no id is given.
  answers_.push_back(out.string());
  export_connections("pass", {});
  EXPECT_EQ(open_export(read_text(out), "pass").connections.size(), 3u);
}

// Browser mode has no file dialog: the typed path is written and read, and
// no dialog is asked for.
TEST_F(ExportTest, AGivenPathIsWrittenAndReadWithoutADialog) {
  store({profile("a"), profile("b")});
  const fs::path out = tmp_ / "typed dir" / "profiles.enc";
  fs::create_directories(out.parent_path());
  EXPECT_EQ(export_connections("pass", {}, out.string()), out.string());
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(open_export(read_text(out), "pass").connections.size(), 2u);

  testenv::TempDir other;
  ::setenv("XDG_DATA_HOME", other.path().c_str(), 1);
  set_credential_store(std::make_shared<testing::FakeCredentialStore>());
  EXPECT_EQ(import_connections("pass", out.string()), 2u);
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(load_connections().size(), 2u);
}

TEST_F(ExportTest, NothingToExportAndCancelledDialogWriteNothing) {
  auto error_of = [&](std::vector<std::string> ids) {
    try {
      export_connections("p", ids);
    } catch (const Error& e) {
      return std::string(e.text());
    }
    return std::string();
  };
  EXPECT_EQ(error_of({}), "Nema konekcija za eksport");
  store({profile("a")});
  EXPECT_EQ(error_of({"b"}), "Nema konekcija za eksport");
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(error_of({"a"}), "Otkazano");
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_EQ(
      [&] {
        try {
          import_connections("p");
        } catch (const Error& e) {
          return std::string(e.text());
        }
        return std::string();
      }(),
      "Otkazano");
  EXPECT_EQ(requests_.back().title, "Uvezi konekcije");
  EXPECT_EQ(requests_.back().kind, core::FileDialogRequest::Kind::open_file);
}

TEST_F(ExportTest, KeyFilesTravelToAFreshInstallation) {
  const fs::path key = tmp_ / "keys" / "id_ed25519";
  write_text(key, "-----BEGIN OPENSSH PRIVATE KEY-----\nbytes\x01\x02\n");
  Connection keyed = with_ssh("0123456789-abcdef", "key", key);
  keyed.ssh->enabled = false;  // not looked at
  Connection pw_auth = with_ssh("pw-auth", "password", key);
  Connection gone = with_ssh("gone", "key", tmp_ / "keys" / "missing");
  Connection tunnel = profile("tunnel");
  tunnel.http_tunnel = records::HttpTunnelConfig{};
  tunnel.http_tunnel->key = std::string(64, 'a');
  store({keyed, pw_auth, gone, tunnel});

  const fs::path out = tmp_ / "out.enc";
  answers_.push_back(out.string());
  ::testing::internal::CaptureStderr();
  export_connections("pass phrase", {});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.rfind("[export] SSH key read error for gone: ", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  auto payload = open_export(read_text(out), "pass phrase");
  ASSERT_EQ(payload.ssh_keys.size(), 1u);
  EXPECT_EQ(payload.ssh_keys.at(keyed.id).filename, "id_ed25519");
  EXPECT_EQ(core::base64_decode(payload.ssh_keys.at(keyed.id).content_b64), read_text(key));

  // Another installation: its own app data and master key.
  testenv::TempDir other;
  ::setenv("XDG_DATA_HOME", other.path().c_str(), 1);
  set_credential_store(std::make_shared<testing::FakeCredentialStore>());
  answers_.push_back(out.string());
  EXPECT_EQ(import_connections("pass phrase"), 4u);
  auto list = load_connections();
  ASSERT_EQ(list.size(), 4u);
  const fs::path copied = other.path() / "com.quorsql.app" / "ssh_keys" / "01234567_id_ed25519";
  EXPECT_EQ(read_text(copied), read_text(key));
  struct stat st {};
  ASSERT_EQ(::stat(copied.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(copied.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  Connection expect_keyed = keyed;
  expect_keyed.ssh->private_key_path = copied.string();
  EXPECT_EQ(list[0], expect_keyed);
  EXPECT_EQ(list[1], pw_auth);  // no attachment: the exporter's path stays
  EXPECT_EQ(list[2], gone);
  EXPECT_EQ(list[3], tunnel);
  const std::string stored = read_text(other.path() / "com.quorsql.app" / "connections.json");
  EXPECT_EQ(stored.find("pw of"), std::string::npos);
  EXPECT_EQ(stored.find("phrase of"), std::string::npos);
  EXPECT_EQ(stored.find(std::string(64, 'a')), std::string::npos);

  // Importing the same file again adds nothing and writes no key file.
  fs::remove(copied);
  answers_.push_back(out.string());
  EXPECT_EQ(import_connections("pass phrase"), 0u);
  EXPECT_FALSE(fs::exists(copied));
  EXPECT_EQ(load_connections(), list);
}

TEST_F(ExportTest, KeyPathNamingADeviceIsNotRead) {
  store({with_ssh("dev", "key", fs::path("/dev/zero"))});
  answers_.push_back((tmp_ / "out.enc").string());
  ::testing::internal::CaptureStderr();
  export_connections("p", {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[export] SSH key read error for dev: /dev/zero: not a regular file\n");
  EXPECT_TRUE(open_export(read_text(tmp_ / "out.enc"), "p").ssh_keys.empty());
}

TEST_F(ExportTest, ImportAppendsOnlyNewIdsAndLeavesStoredProfilesAlone) {
  Connection kept = profile("same");
  kept.name = "mine";
  store({kept});
  Connection theirs = profile("same");
  theirs.name = "theirs";
  records::ExportPayload p;
  p.connections = {theirs, profile("new1"), profile("new2")};
  p.ssh_keys["same"] = {"id_rsa", core::base64_encode("k")};
  unsigned count = 0;
  EXPECT_EQ(import_text(records::export_bundle_to_pretty_json(seal_export(p, "x")), "x", &count),
            "");
  EXPECT_EQ(count, 2u);
  auto list = load_connections();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], kept);
  EXPECT_EQ(list[1].id, "new1");
  EXPECT_EQ(list[2].id, "new2");
  // The skipped profile brings no key file along.
  EXPECT_FALSE(fs::exists(app_dir() / "ssh_keys"));
}

TEST_F(ExportTest, OlderAndLenientFilesImport) {
  // Version 1: a bare list, no key files, paths unchanged.
  const std::string v1 =
      "[" +
      conn_json(
          "v1",
          R"(,"ssh":{"enabled":true,"host":"b","port":22,"username":"u","auth_method":"key","private_key_path":"/keys/id"})") +
      "]";
  unsigned count = 0;
  EXPECT_EQ(import_text(sealed_file(v1, "pw", 1), "pw", &count), "");
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(*load_connections()[0].ssh->private_key_path, "/keys/id");
  EXPECT_FALSE(fs::exists(app_dir() / "ssh_keys"));

  // No ssh_keys member, and upper-case hex.
  std::string text = sealed_file(R"({"connections":[)" + conn_json("v2") + "]}", "pw");
  auto b = records::export_bundle_from_json_text(text);
  for (auto& ch : b.salt) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (auto& ch : b.data) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(import_text(records::export_bundle_to_pretty_json(b), "pw", &count), "");
  EXPECT_EQ(count, 1u);

  // An attachment for a profile without SSH settings: the file, no path.
  const std::string nossh =
      R"({"connections":[)" + conn_json("abcdefghij") +
      R"(],"ssh_keys":{"abcdefghij":{"filename":"k.pem","content_b64":"a2V5"}}})";
  EXPECT_EQ(import_text(sealed_file(nossh, ""), "", &count), "");  // empty passphrase works
  EXPECT_EQ(read_text(app_dir() / "ssh_keys" / "abcdefgh_k.pem"), "key");
  EXPECT_FALSE(load_connections().back().ssh.has_value());

  // A short or multi-byte id still names a file inside ssh_keys.
  const std::string odd =
      R"({"connections":[)" + conn_json("ab") + "," + conn_json("1234567ž9") +
      R"(],"ssh_keys":{"ab":{"filename":"k","content_b64":""},"1234567ž9":{"filename":"k","content_b64":""}}})";
  EXPECT_EQ(import_text(sealed_file(odd, "pw"), "pw", &count), "");
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(fs::exists(app_dir() / "ssh_keys" / "ab_k"));
  EXPECT_TRUE(fs::exists(app_dir() / "ssh_keys" / "1234567_k"));
}

// Files that must be refused with nothing written: no key file, no change
// of connections.json.
TEST_F(ExportTest, HostileOrBrokenFilesAreRefusedAndWriteNothing) {
  store({profile("stored")});
  const std::string before = read_text(connections_file());
  auto payload = [](const std::string& id, const std::string& filename,
                    const std::string& b64 = "a2V5") {
    // A good attachment first, so a late refusal would show as a written file.
    return R"({"connections":[)" + conn_json("goodgood-1") + "," + conn_json(id) +
           R"(],"ssh_keys":{"goodgood-1":{"filename":"ok","content_b64":"a2V5"},")" + id +
           R"(":{"filename":")" + filename + R"(","content_b64":")" + b64 + R"("}}})";
  };
  const std::string good = sealed_file(payload("x", "id"), "pw");
  auto with = [&](auto change) {
    auto b = records::export_bundle_from_json_text(good);
    change(b);
    return records::export_bundle_to_pretty_json(b);
  };
  std::string no_connections_error;
  try {
    records::export_payload_from_json_text("{}");
  } catch (const Error& e) {
    no_connections_error = e.text();
  }
  ASSERT_FALSE(no_connections_error.empty());

  struct Row {
    std::string name;
    std::string file;
    std::string error;  // exact, or a prefix when it ends with "..."
  };
  const std::vector<Row> rows = {
      {"not json", "hello", "The file is not a valid QuorSQL export"},
      {"member missing", R"({"version":2,"salt":"00","nonce":"00"})",
       "The file is not a valid QuorSQL export"},
      {"version as text", R"({"version":"2","salt":"","nonce":"","data":""})",
       "The file is not a valid QuorSQL export"},
      {"negative version", R"({"version":-1,"salt":"","nonce":"","data":""})",
       "The file is not a valid QuorSQL export"},
      {"unknown version", with([](auto& b) { b.version = 3; }), "Unsupported format version: 3"},
      {"odd salt", with([](auto& b) { b.salt += "a"; }), "Odd number of digits"},
      {"bad nonce digit", with([](auto& b) { b.nonce[0] = 'z'; }),
       "Invalid character 'z' at position 0"},
      {"bad data digit", with([](auto& b) { b.data[3] = 'g'; }),
       "Invalid character 'g' at position 3"},
      {"non-ASCII digit", with([](auto& b) { b.salt = "0é0"; }),
       "Invalid character 'é' at position 1"},
      {"short nonce", with([](auto& b) { b.nonce = b.nonce.substr(0, 16); }),
       "The file is not a valid QuorSQL export (its nonce has 8 bytes instead of 12)"},
      {"long nonce", with([](auto& b) { b.nonce += "00000000"; }),
       "The file is not a valid QuorSQL export (its nonce has 16 bytes instead of 12)"},
      {"wrong passphrase", sealed_file(payload("x", "id"), "other"),
       "Wrong password or corrupted file"},
      {"cut data", with([](auto& b) { b.data = b.data.substr(0, 20); }),
       "Wrong password or corrupted file"},
      {"changed data", with([](auto& b) { b.data[0] = b.data[0] == '0' ? '1' : '0'; }),
       "Wrong password or corrupted file"},
      {"not UTF-8", "{\"version\":2,\"salt\":\"\xff\"}", "invalid UTF-8 at position 21"},
      {"payload without connections", sealed_file("{}", "pw"), no_connections_error},
      {"parent step as file name", sealed_file(payload("x", ".."), "pw"),
       "The SSH key file name \"..\" in this export is not a plain file name; nothing was "
       "imported"},
      {"path in file name", sealed_file(payload("x", "../../.bashrc"), "pw"),
       "The SSH key file name \"../../.bashrc\" in this export is not a plain file name; "
       "nothing was imported"},
      {"backslash in file name", sealed_file(payload("x", "a\\\\b"), "pw"),
       "The SSH key file name \"a\\b\" in this export is not a plain file name; nothing was "
       "imported"},
      {"empty file name", sealed_file(payload("x", ""), "pw"),
       "The SSH key file name \"\" in this export is not a plain file name; nothing was "
       "imported"},
      {"path in id", sealed_file(payload("../../x", "id"), "pw"),
       "The profile id \"../../x\" in this export cannot name an SSH key file; nothing was "
       "imported"},
      {"bad Base64", sealed_file(payload("x", "id", "a2V5!"), "pw"), "SSH key decode error: ..."},
      {"shared key file name", sealed_file(payload("goodgood-2", "ok"), "pw"),
       "Two profiles in this export would share the SSH key file ..."},
      // Short enough itself, but not with the room the atomic write's temporary name needs.
      {"file name without room for the temporary name",
       sealed_file(payload("x", std::string(238, 'k')), "pw"),
       "The SSH key file name \"x_" + std::string(238, 'k') +
           "\" is too long; nothing was imported"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string error = import_text(r.file, "pw");
    if (r.error.size() > 3 && r.error.substr(r.error.size() - 3) == "...")
      EXPECT_EQ(error.rfind(r.error.substr(0, r.error.size() - 3), 0), 0u) << error;
    else
      EXPECT_EQ(error, r.error);
    EXPECT_EQ(read_text(connections_file()), before);
    EXPECT_FALSE(fs::exists(app_dir() / "ssh_keys"));
    EXPECT_FALSE(fs::exists(tmp_ / ".bashrc"));
  }
  // The good file itself imports, as the control.
  EXPECT_EQ(import_text(good, "pw"), "");
  EXPECT_TRUE(fs::exists(app_dir() / "ssh_keys" / "x_id"));
}

TEST_F(ExportTest, KeyFileOfASavedProfileIsNeverTakenOver) {
  const fs::path used = app_dir() / "ssh_keys" / "abcdefgh_id";
  write_text(used, "mine");
  Connection mine = with_ssh("abcdefgh-old", "key", used);
  store({mine});
  const std::string text = sealed_file(
      R"({"connections":[)" +
          conn_json(
              "abcdefgh-new",
              R"(,"ssh":{"enabled":true,"host":"b","port":22,"username":"u","auth_method":"key"})") +
          R"(],"ssh_keys":{"abcdefgh-new":{"filename":"id","content_b64":"a2V5"}}})",
      "pw");
  std::string error = import_text(text, "pw");
  EXPECT_EQ(error.rfind("The SSH key file " + used.string() + " already belongs", 0), 0u) << error;
  EXPECT_EQ(read_text(used), "mine");
  EXPECT_EQ(load_connections().size(), 1u);
}

TEST_F(ExportTest, UnreadableImportFileChangesNothing) {
  store({profile("a")});
  const std::string before = read_text(connections_file());
  answers_.push_back((tmp_ / "does-not-exist.enc").string());
  try {
    import_connections("pw");
    ADD_FAILURE() << "imported a missing file";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.text()).find("does-not-exist.enc"), std::string::npos);
  }
  EXPECT_EQ(read_text(connections_file()), before);
}

// Both directions against Python's cryptography package.
TEST_F(ExportTest, BundlesMatchAnIndependentImplementation) {
  const fs::path key = tmp_ / "id_rsa";
  write_text(key, "KEY\x00\xff bytes");
  store({with_ssh("py-1", "key", key), profile("py-2")});
  const fs::path ours = tmp_ / "ours.enc";
  answers_.push_back(ours.string());
  export_connections("pässword", {});

  const char* script = R"(
import json, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
mode, path, passphrase = sys.argv[1], sys.argv[2], sys.argv[3].encode("utf-8")
def derive(salt):
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=100000).derive(passphrase)
if mode == "open":
    text = open(path, encoding="utf-8").read()
    b = json.loads(text)
    assert list(b) == ["version", "salt", "nonce", "data"], list(b)
    assert b["version"] == 2
    for k in ("salt", "nonce", "data"):
        assert b[k] == b[k].lower(), k
    salt, nonce = bytes.fromhex(b["salt"]), bytes.fromhex(b["nonce"])
    assert len(salt) == 16 and len(nonce) == 12
    plain = AESGCM(derive(salt)).decrypt(nonce, bytes.fromhex(b["data"]), None)
    sys.stdout.write(plain.decode("utf-8"))
else:
    import os, base64
    payload = {"connections": [{"id": "from-python-1", "name": "py", "db_type": "postgres",
        "host": "h", "port": 5432, "username": "u", "password": "py-secret",
        "ssh": {"enabled": True, "host": "b", "port": 22, "username": "u", "auth_method": "key",
                "private_key_path": "C:/elsewhere/id_py", "passphrase": "py-phrase"}}],
        "ssh_keys": {"from-python-1": {"filename": "id_py",
                     "content_b64": base64.b64encode(b"python key").decode()}}}
    salt, nonce = os.urandom(16), os.urandom(12)
    data = AESGCM(derive(salt)).encrypt(nonce, json.dumps(payload).encode(), None)
    out = {"version": 2, "salt": salt.hex(), "nonce": nonce.hex(), "data": data.hex()}
    open(path, "w").write(json.dumps(out, indent=2))
)";
  auto [status, plain] =
      testing::run_python(tmp_.path(), script, "open '" + ours.string() + "' 'pässword'");
  ASSERT_EQ(status, 0) << plain;
  auto payload = records::export_payload_from_json_text(plain);
  ASSERT_EQ(payload.connections.size(), 2u);
  EXPECT_EQ(payload.connections[0].password, "pw of py-1");
  EXPECT_EQ(*payload.connections[0].ssh->passphrase, "phrase of py-1");
  EXPECT_EQ(core::base64_decode(payload.ssh_keys.at("py-1").content_b64), read_text(key));

  const fs::path theirs = tmp_ / "theirs.enc";
  auto [status2, out2] =
      testing::run_python(tmp_.path(), script, "seal '" + theirs.string() + "' 'pässword'");
  ASSERT_EQ(status2, 0) << out2;
  answers_.push_back(theirs.string());
  EXPECT_EQ(import_connections("pässword"), 1u);
  auto list = load_connections();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].password, "py-secret");
  EXPECT_EQ(*list[2].ssh->passphrase, "py-phrase");
  EXPECT_EQ(*list[2].ssh->private_key_path, (app_dir() / "ssh_keys" / "from-pyt_id_py").string());
  EXPECT_EQ(read_text(app_dir() / "ssh_keys" / "from-pyt_id_py"), "python key");
}

}  // namespace
}  // namespace quorsql::connections
