/*
 * Exercises where the master key comes from (key file, credential store or a new one), what is
 * left on disk and in the store, and how values are sealed and opened with it. The fixture gives
 * each test its own data folder and an in-memory store, and installing a store empties the cached
 * key, which is how a test stands in for a new process. The tests arrange files and store first,
 * call the key functions, then compare the result, the exact error text, the log on standard error
 * and the state left behind. Key, cache and store are shared by the process, so that order
 * matters.
 */
#include "connections/secrets.hpp"

#include <sys/stat.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "connections/secrets_crypto.hpp"
#include "core/codec.hpp"
#include "core/error.hpp"
#include "secrets_fixture.hpp"

namespace quorsql::connections {
namespace {
namespace fs = std::filesystem;
using testing::SecretsFixture;

// The text of the file secret.os. The file tells a later start that the key was put in the store,
// so a missing entry means it was removed, not that this is a first use.
constexpr char kMarker[] = "master key is stored in the OS credential store\n";

// The form in which a key is kept in the file and in the store: 32 bytes become 44 Base64
// characters.
std::string text_of(const MasterKey& k) {
  return core::base64_encode(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

// Permission bits only, without the file type. A file that cannot be examined gives 0, which fails
// the comparison with 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Turns a row's template into real text, since the keys are random and cannot be written in the
// table. "{A}|" becomes the 44 characters of key A and the bar, 45 in all; erasing from position
// 43 removes the final "=" together with the bar and leaves 43.
std::string fill(std::string s, const std::string& a, const std::string& b,
                 const std::string& fresh) {
  for (auto [ph, v] :
       {std::pair<std::string, std::string>{"{A}", a}, {"{B}", b}, {"{NEW}", fresh}}) {
    // The search restarts from the beginning after each replacement. It ends because Base64 text
    // holds no braces, so a value never brings its own placeholder back.
    for (size_t at; (at = s.find(ph)) != std::string::npos;) s.replace(at, ph.size(), v);
  }
  // A trailing "|" stands for "drop the character before it".
  if (s.size() >= 2 && s.back() == '|') s.erase(s.size() - 2);
  return s;
}

// One row of where the master key comes from and what is left behind.
struct KeyCase {
  // Becomes part of the test's name, so letters, digits and underscores only. The rows use
  // designated initializers, which must follow the order of these fields; moving a field means
  // reordering the rows.
  const char* name;
  std::optional<std::string> key_file = {};  // content of secret.key before
  std::optional<std::string> entry = {};     // credential entry before
  // Whether secret.os is there before the call.
  bool marker = false;
  bool available = true;
  // Differs from `available`: here the store answers that an entry exists but is locked, while an
  // unavailable store can say nothing about its contents.
  bool locked = false;
  // Reads still work and only storing is refused, which is noticed after a new key has been made.
  bool write_fails = false;
  bool sealed = false;  // connections.json holds a sealed value
  // Expected: the key's text (or the error), then the state afterwards.
  std::string key = {};
  // When set, the call must throw exactly this text and give no key; {KEYFILE} stands for the path
  // of secret.key.
  std::optional<std::string> error = {};
  // Empty means the file must not exist afterwards, so a row that leaves it out still checks
  // something. The same goes for the entry below.
  std::optional<std::string> key_file_after = {};
  std::optional<std::string> entry_after = {};
  bool marker_after = false;
  // Compared with the whole of standard error: the empty default demands silence.
  std::string log = {};
  int reads = -1;  // -1: not checked
  int writes = -1;
};

// Found by GoogleTest through the parameter's type; without it a failure would print the row as
// raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class MasterKeyTable : public SecretsFixture, public ::testing::WithParamInterface<KeyCase> {};

// Runs one row: arrange the folder and the store, ask for the key once, then check the answer, the
// files, the entry and the number of store calls. Errors are caught rather than left to end the
// test, because the state after a refusal matters as much as the message.
TEST_P(MasterKeyTable, GivesTheKeyFilesAndLogLines) {
  const KeyCase& c = GetParam();
  // Two random keys for each run, so that a row with both a file and an entry can tell which one
  // was used.
  const std::string a = text_of(random_key_bytes());
  const std::string b = text_of(random_key_bytes());
  fs::create_directories(app_dir());
  // The new key does not exist yet, hence the empty last argument; {NEW} has a meaning only in the
  // expected fields.
  if (c.key_file) write_text(app_dir() / "secret.key", fill(*c.key_file, a, b, ""));
  if (c.entry) store_->entry = fill(*c.entry, a, b, "");
  if (c.marker) write_text(app_dir() / "secret.os", kMarker);
  store_->available = c.available;
  store_->locked = c.locked;
  store_->write_fails = c.write_fails;
  // Only the prefix of the value counts for this row: it shows that something was sealed earlier,
  // so making a new key would orphan it.
  if (c.sealed) write_text(app_dir() / "connections.json", R"([{"password": "enc:v1:AAAA"}])");

  ::testing::internal::CaptureStderr();
  std::optional<MasterKey> key;
  std::string error;
  try {
    key = master_key_get_or_create();
  } catch (const Error& e) {
    error = e.text();
  }
  // The capture ends before the first check, so the checks' own messages stay out of the log.
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(log, c.log);
  if (c.error) {
    std::string expected = *c.error;
    const std::string kf_text = (app_dir() / "secret.key").string();
    // The folder is different on each run, so the path is put in here; 9 is the length of the
    // placeholder.
    for (size_t at; (at = expected.find("{KEYFILE}")) != std::string::npos;)
      expected.replace(at, 9, kf_text);
    EXPECT_EQ(error, expected);
    EXPECT_FALSE(key.has_value());
  } else {
    // Stops the test here, as the remaining checks need the key or would only repeat the failure.
    ASSERT_TRUE(key.has_value()) << error;
  }
  const std::string fresh = key ? text_of(*key) : "";
  if (key) {
    // For {NEW} this compares the key with itself and proves nothing, so the two checks below make
    // sure that neither A nor B was taken.
    EXPECT_EQ(fresh, fill(c.key, a, b, fresh));
    if (c.key == "{NEW}") {
      EXPECT_NE(fresh, a);
      EXPECT_NE(fresh, b);
    }
  }

  const fs::path kf = app_dir() / "secret.key";
  if (c.key_file_after) {
    ASSERT_TRUE(fs::exists(kf));
    EXPECT_EQ(read_text(kf), fill(*c.key_file_after, a, b, fresh));
    // The mode is checked only where the call made the file. One written by the test has the mode
    // the process gives by default.
    if (!c.key_file) {
      EXPECT_EQ(mode_of(kf), 0600u);
    }
  } else {
    EXPECT_FALSE(fs::exists(kf));
  }
  if (c.entry_after) {
    ASSERT_TRUE(store_->entry.has_value());
    EXPECT_EQ(*store_->entry, fill(*c.entry_after, a, b, fresh));
  } else {
    EXPECT_FALSE(store_->entry.has_value());
  }
  const fs::path marker = app_dir() / "secret.os";
  EXPECT_EQ(fs::exists(marker), c.marker_after);
  if (c.marker_after) {
    EXPECT_EQ(read_text(marker), kMarker);
    // As with the key file, a marker that was there before keeps whatever mode the test gave it.
    if (!c.marker) {
      EXPECT_EQ(mode_of(marker), 0600u);
    }
  }
  if (c.reads >= 0) {
    EXPECT_EQ(store_->reads, c.reads);
  }
  if (c.writes >= 0) {
    EXPECT_EQ(store_->writes, c.writes);
  }

  // Served from the cache afterwards: the store is not asked again.
  if (key) {
    // Counted just before the second call, so the reads of the first do not matter.
    int reads = store_->reads;
    EXPECT_EQ(text_of(master_key_get_or_create()), fresh);
    EXPECT_EQ(store_->reads, reads);
  }
}

// The same refusal is expected with and without a good entry in the store: a key file that is
// present but unusable stops the search.
const std::string kUnreadableKeyFile =
    "The key file {KEYFILE} cannot be read (it does not hold a key). The saved passwords are "
    "sealed with the key in it and stay as they are; nothing was changed. Give the file back its "
    "read rights for this user (or restore it from a backup) and restart QuorSQL.";

// Includes the line end, since logs are compared whole. The deletion test below expects the same
// line.
const std::string kRemoved =
    "[secrets] master key was removed from the OS store; values encrypted with it are "
    "unreadable\n";

// The rows fix an order. A key file is used first and the store is not read; next comes the entry
// in the store; a new key is made only when neither exists and nothing is sealed. The rows with
// `sealed` show the difference: a missing or damaged key is then an error with no write, where
// otherwise it is replaced. If the store cannot take the new key, it goes to secret.key and no new
// marker is written.
INSTANTIATE_TEST_SUITE_P(
    States, MasterKeyTable,
    ::testing::Values(
        KeyCase{.name = "FirstUse",
                .key = "{NEW}",
                .entry_after = "{NEW}",
                .marker_after = true,
                .log = ""},
        KeyCase{.name = "KeyFileWinsAndEntryIsNotRead",
                .key_file = "{A}",
                .entry = "{B}",
                .key = "{A}",
                .key_file_after = "{A}",
                .entry_after = "{B}",
                .log = "",
                .reads = 0},
        KeyCase{.name = "KeyFileWithWhiteSpace",
                .key_file = "  {A}\n",
                .key = "{A}",
                .key_file_after = "  {A}\n",
                .log = "",
                .reads = 0},
        // 43 characters: the padding is required. The secrets may be
        // sealed with what the file holds, so it is neither passed over nor
        // replaced.
        KeyCase{.name = "UnpaddedKeyFileIsAnError",
                .key_file = "{A}|",
                .entry = "{B}",
                .error = kUnreadableKeyFile,
                .key_file_after = "{A}|",
                .entry_after = "{B}",
                .log = "",
                .reads = 0,
                .writes = 0},
        KeyCase{.name = "GarbageKeyFileWithoutAnySecretIsAnErrorToo",
                .key_file = "garbage",
                .error = kUnreadableKeyFile,
                .key_file_after = "garbage",
                .log = "",
                .writes = 0},
        KeyCase{.name = "EntryWithMarker",
                .entry = "{B}",
                .marker = true,
                .key = "{B}",
                .entry_after = "{B}",
                .marker_after = true,
                .log = "",
                .writes = 0},
        KeyCase{.name = "MalformedEntry",
                .entry = "not a key",
                .key = "{NEW}",
                .entry_after = "{NEW}",
                .marker_after = true,
                .log = "[secrets] master key in OS store is malformed, generating a new one\n"},
        KeyCase{.name = "EntryRemovedWhileMarkerPresent",
                .marker = true,
                .key = "{NEW}",
                .entry_after = "{NEW}",
                .marker_after = true,
                .log = kRemoved},
        KeyCase{.name = "LockedWithMarker",
                .marker = true,
                .available = false,
                .error = "The system keyring is locked or unavailable (bus is down). Unlock it "
                         "and try again.",
                .marker_after = true,
                .log = "",
                .writes = 0},
        KeyCase{.name = "LockedEntry",
                .entry = "{B}",
                .marker = true,
                .locked = true,
                .error = "The system keyring is locked (collection is locked), and it holds the "
                         "master key of the saved passwords. Unlock it and try again.",
                .entry_after = "{B}",
                .marker_after = true,
                .log = "",
                .writes = 0},
        KeyCase{.name = "LockedEntryWithoutMarker",
                .entry = "{B}",
                .locked = true,
                .error = "The system keyring is locked (collection is locked), and it holds the "
                         "master key of the saved passwords. Unlock it and try again.",
                .entry_after = "{B}",
                .log = "",
                .writes = 0},
        KeyCase{.name = "MalformedEntryWhileSealed",
                .entry = "not a key",
                .sealed = true,
                .error = "The master key in the system keyring (entry \"QuorSQL/master-key\") is "
                         "damaged, and saved passwords were sealed with it. Restore the entry and "
                         "try again. The saved passwords stay as they are; nothing was changed.",
                .entry_after = "not a key",
                .log = "",
                .writes = 0},
        KeyCase{.name = "EntryRemovedWhileSealed",
                .marker = true,
                .sealed = true,
                .error = "The master key is missing from the system keyring (entry "
                         "\"QuorSQL/master-key\"), and saved passwords were sealed with it. "
                         "Unlock the keyring that holds it, or restore the entry, and try again. "
                         "The saved passwords stay as they are; nothing was changed.",
                .marker_after = true,
                .log = "",
                .writes = 0},
        KeyCase{.name = "NoKeyAnywhereWhileSealed",
                .sealed = true,
                .error = "The key of the saved passwords cannot be found: there is no {KEYFILE} "
                         "and the system keyring holds no QuorSQL master key. Restore the key "
                         "file, or unlock the keyring that holds the key, and try again. The "
                         "saved passwords stay as they are; nothing was changed.",
                .log = "",
                .writes = 0},
        KeyCase{.name = "UnavailableWhileSealed",
                .available = false,
                .sealed = true,
                .error = "The key of the saved passwords cannot be found: there is no {KEYFILE} "
                         "and the system keyring cannot be used (bus is down). Start the keyring, "
                         "or restore the key file, and try again. The saved passwords stay as "
                         "they are; nothing was changed.",
                .log = "",
                .writes = 0},
        KeyCase{.name = "UnavailableWithoutMarker",
                .available = false,
                .key = "{NEW}",
                .key_file_after = "{NEW}",
                .log = "[secrets] OS credential store unavailable (bus is down), using file "
                       "fallback\n",
                .writes = 0},
        KeyCase{.name = "WriteRefused",
                .write_fails = true,
                .key = "{NEW}",
                .key_file_after = "{NEW}",
                .log = "[secrets] cannot write to OS credential store (write refused), using "
                       "file fallback\n"},
        KeyCase{.name = "WriteRefusedAfterRemoval",
                .marker = true,
                .write_fails = true,
                .key = "{NEW}",
                .key_file_after = "{NEW}",
                .marker_after = true,
                .log = kRemoved +
                       "[secrets] cannot write to OS credential store (write refused), using "
                       "file fallback\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives the single tests a suite name of their own, on the same fixture as the table.
class SecretsTest : public SecretsFixture {};

// With the marker present and the store down, the key is known to exist but cannot be had, so the
// call throws. That failure must not be remembered: once the store is back, the next call reads
// the entry.
TEST_F(SecretsTest, FailureLeavesTheCacheEmptySoTheNextCallRetries) {
  write_text(app_dir() / "secret.os", kMarker);
  store_->available = false;
  EXPECT_THROW(master_key_get_or_create(), Error);
  store_->available = true;
  store_->entry = text_of(random_key_bytes());
  EXPECT_EQ(text_of(master_key_get_or_create()), *store_->entry);
}

TEST_F(SecretsTest, UnresolvableAppDataFolderIsReported) {
  ::unsetenv("XDG_DATA_HOME");
  // HOME is the second place the data folder can come from, so both variables have to be gone. The
  // fixture puts back only XDG_DATA_HOME; HOME is saved and restored here.
  const char* home = std::getenv("HOME");
  std::string saved = home ? home : "";
  ::unsetenv("HOME");
  std::string error;
  try {
    master_key_get_or_create();
  } catch (const Error& e) {
    error = e.text();
  }
  // Restored before the check, and reached also after an error because the exception was caught.
  // An unset or empty HOME stays unset.
  if (!saved.empty()) ::setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(error.rfind("app_data_dir: ", 0), 0u) << error;
}

TEST_F(SecretsTest, SimultaneousFirstUsesMakeOneKey) {
  // Sized before the threads start, so each writes to its own element and the vector never moves.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = text_of(master_key_get_or_create()); });
  for (auto& t : threads) t.join();
  // One write shows that the threads did not each make a key. With two, the later would replace
  // the earlier in the store, and values sealed with the first could not be opened after a
  // restart.
  EXPECT_EQ(store_->writes, 1);
  for (const auto& k : seen) EXPECT_EQ(k, *store_->entry);
}

TEST_F(SecretsTest, DecodeMasterKey) {
  std::string good = text_of(random_key_bytes());
  // 32 bytes fill ten groups of three with two left over, so 11 groups of four characters, the
  // last ending in a single "=".
  ASSERT_EQ(good.size(), 44u);
  EXPECT_TRUE(decode_master_key(good));
  EXPECT_TRUE(decode_master_key(" \t" + good + "\r\n"));
  EXPECT_FALSE(decode_master_key(good.substr(0, 43)));  // padding missing
  EXPECT_FALSE(decode_master_key(good + "="));          // surplus padding
  // 31 and 33 bytes also encode to 44 characters, so the length of the text cannot tell them from
  // a key; the number of decoded bytes must be checked.
  EXPECT_FALSE(decode_master_key(core::base64_encode(std::string(31, 'x'))));
  EXPECT_FALSE(decode_master_key(core::base64_encode(std::string(33, 'x'))));
  std::string bad = good;
  bad[5] = '-';  // URL-safe alphabet is not ours
  EXPECT_FALSE(decode_master_key(bad));
  // The symbol before "=" carries two bits past the last byte; they must be zero.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string stray = good;
  // Position 43 is the "=", so 42 is the last real symbol. Its value is a multiple of 4, because
  // the two spare bits are zero; setting the lowest bit always gives a different symbol that
  // stands for the same 32 bytes.
  stray[42] = alphabet[alphabet.find(good[42]) | 1];
  EXPECT_FALSE(decode_master_key(stray));
  EXPECT_FALSE(decode_master_key(""));
}

// Sealing the same text twice must differ, because each value gets its own random nonce; both
// still open to the same text.
TEST_F(SecretsTest, EncryptedValuesHaveTheirShapeAndRoundTrip) {
  for (std::string clear : {std::string("p"), std::string("pässwörd ✓"), std::string(100, 'x')}) {
    std::string one = secret_encrypt(clear);
    std::string two = secret_encrypt(clear);
    EXPECT_NE(one, two);
    EXPECT_EQ(one.rfind("enc:v1:", 0), 0u);
    // Seven characters of prefix, then the Base64 of a 12-byte nonce, the sealed text at its own
    // length and a 16-byte tag. For "p" that is 29 bytes, 40 characters, 47 in all.
    EXPECT_EQ(one.size(), 7 + 4 * ((28 + clear.size() + 2) / 3));
    bool plain = false;
    EXPECT_EQ(secret_decrypt(one, plain), clear);
    EXPECT_EQ(secret_decrypt(two, plain), clear);
    EXPECT_FALSE(plain);
  }
  // Empty stays empty, so a password that is not set can be told apart without a key. Text that
  // already has the prefix is returned unchanged.
  EXPECT_EQ(secret_encrypt(""), "");
  EXPECT_EQ(secret_encrypt("enc:v1:typed"), "enc:v1:typed");
}

// A value that cannot be opened is not an exception: it comes back as stored, with one line in the
// log. Plain text also comes back as stored, but silently and with the flag set.
TEST_F(SecretsTest, DecryptOfPlainAndBrokenValues) {
  const MasterKey key = master_key_get_or_create();
  const std::string k(reinterpret_cast<const char*>(key.data()), key.size());
  // Seals with the key in use but without secret_encrypt, so a row can hold bytes that are not
  // valid text. Such a value passes the tag check and fails only at the UTF-8 check.
  auto sealed_value = [&](std::string_view plain) {
    std::string nonce = random_bytes(12);
    return "enc:v1:" + core::base64_encode(nonce + aes256_gcm_seal(k, nonce, plain));
  };
  // A fixed key and nonce give a well-formed value from another installation: shape and length are
  // right, and only the tag fails.
  const std::string other_key(32, '\x42');
  const std::string nonce(12, '\x01');
  const std::string foreign =
      "enc:v1:" + core::base64_encode(nonce + aes256_gcm_seal(other_key, nonce, "x"));
  struct Row {
    std::string stored;
    // Set for text without the exact lower-case prefix. The empty value is not reported as plain.
    bool sets_plain;
    std::string log;  // empty: none
  };
  // 11 bytes cannot hold the nonce and are too short. 12 bytes hold a nonce but no tag, which is
  // reported like a wrong key.
  const std::vector<Row> rows = {
      {"", false, ""},
      {"ab", true, ""},
      {"ENC:V1:abc", true, ""},
      {"enc:v1:", false, "[secrets] encrypted value is too short\n"},
      {"enc:v1:" + core::base64_encode(std::string(11, 'n')), false,
       "[secrets] encrypted value is too short\n"},
      {"enc:v1:" + core::base64_encode(std::string(12, 'n')), false,
       "[secrets] cannot decrypt (master key changed)\n"},
      {foreign, false, "[secrets] cannot decrypt (master key changed)\n"},
      {"enc:v1:not base64!", false, "[secrets] encrypted value is not valid Base64\n"},
      {sealed_value("\xff\xfe"), false, "[secrets] invalid UTF-8 at position 0\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.stored);
    bool plain = false;
    ::testing::internal::CaptureStderr();
    std::string out = secret_decrypt(r.stored, plain);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.log);
    // One check for the plain and the broken rows alike: the stored text is never lost or replaced
    // by something shorter.
    EXPECT_EQ(out, r.stored);
    EXPECT_EQ(plain, r.sets_plain);
    // The flag is never cleared.
    bool set = true;
    secret_decrypt(r.stored, set);
    EXPECT_TRUE(set);
  }
}

// The two directions differ on purpose in what they do without a key: sealing throws, since it has
// nothing to give back, while opening logs the same text and returns the value still sealed.
TEST_F(SecretsTest, LockedKeyringFailsEncryptionAndLeavesValuesEncrypted) {
  std::string stored = secret_encrypt("hunter2");
  write_text(app_dir() / "secret.os", kMarker);
  // A new process: the cache is empty and the keyring is locked.
  auto locked = std::make_shared<testing::FakeCredentialStore>();
  locked->available = false;
  // Installing the store also empties the cache; without that, the key from the first line would
  // still serve and nothing would fail.
  set_credential_store(locked);
  const std::string text =
      "The system keyring is locked or unavailable (bus is down). Unlock it and try again.";
  try {
    secret_encrypt("other");
    ADD_FAILURE() << "encryption succeeded without a key";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()), text);
  }
  bool plain = false;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(secret_decrypt(stored, plain), stored);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[secrets] " + text + "\n");
  // An unavailable store leads to a key file only when no marker says the key is in the store.
  // Here a new file key would shadow the real one at the next start.
  EXPECT_FALSE(fs::exists(app_dir() / "secret.key"));
}

// Deletion covers the entry, the cached key and the file whose path is given. The marker stays,
// which is why the next use reports a removal instead of passing for a first use.
TEST_F(SecretsTest, DeleteMasterKeyRemovesEntryAndGivenFileAndForgetsTheKey) {
  std::string stored = secret_encrypt("hunter2");
  ASSERT_TRUE(store_->entry);
  // The contents do not matter, since the file is removed without being read as a key.
  write_text(app_dir() / "secret.key", "junk");
  delete_master_key(app_dir() / "secret.key");
  EXPECT_FALSE(store_->entry);
  EXPECT_FALSE(fs::exists(app_dir() / "secret.key"));
  EXPECT_TRUE(fs::exists(app_dir() / "secret.os"));
  // The cache is gone too: the next use sees the entry missing with the
  // marker present and makes a new key, under which the old value is dead.
  bool plain = false;
  ::testing::internal::CaptureStderr();
  // connections.json does not exist here, so nothing counts as sealed and a new key is made; the
  // old value then fails its tag check and comes back unchanged.
  EXPECT_EQ(secret_decrypt(stored, plain), stored);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            kRemoved + "[secrets] cannot decrypt (master key changed)\n");
  // A missing entry passes silently, an unavailable store is logged.
  ::testing::internal::CaptureStderr();
  // The decryption above stored a new key, so the entry has to be taken out again. The single line
  // expected below comes from the second call.
  store_->entry.reset();
  delete_master_key();
  store_->available = false;
  delete_master_key();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[secrets] cannot delete master key: bus is down\n");
}

// The argument must match in full and in case; a value after "=" or a leading space makes it
// another argument. Giving it twice is the same as once.
TEST_F(SecretsTest, PurgeSwitchMatchesOnlyTheExactArgument) {
  struct Row {
    std::vector<const char*> args;
    bool purges;
  };
  const std::vector<Row> rows = {
      {{"quorsql", "--purge-secrets"}, true},
      {{"--purge-secrets"}, true},  // argv[0] counts too
      {{"quorsql", "x", "--purge-secrets", "--purge-secrets"}, true},
      {{"quorsql"}, false},
      {{"quorsql", "--PURGE-SECRETS"}, false},
      {{"quorsql", "--purge-secrets=1"}, false},
      {{"quorsql", " --purge-secrets"}, false},
  };
  for (const auto& r : rows) {
    // Entry and file are set again for each row, as an earlier row may have purged the entry.
    store_->entry = "some key text";
    write_text(app_dir() / "secret.key", "file");
    // Unlike a real argv, the vector has no null pointer after its last element, so the count
    // alone marks the end.
    EXPECT_EQ(purge_secrets_switch(static_cast<int>(r.args.size()), r.args.data()), r.purges);
    EXPECT_EQ(store_->entry.has_value(), !r.purges);
    EXPECT_TRUE(fs::exists(app_dir() / "secret.key"));  // the file always stays
  }
}

TEST_F(SecretsTest, UndecryptableMessage) {
  EXPECT_EQ(undecryptable_secret_message("SSH password"),
            "The saved SSH password could not be decrypted — the system keyring is locked or "
            "the encryption key is missing. Unlock the keyring and restart QuorSQL, or re-enter "
            "the SSH password.");
}

// A value a locked keyring left sealed is opened where it is sent, with the
// key the store finds (the keyring asked again); with none to be had, the
// store's own text says why, and no key is made for it.
TEST_F(SecretsTest, ASealedValueIsOpenedWhereItIsSentAndNoKeyIsMadeForIt) {
  const std::string sealed = secret_encrypt("pw ✓");
  // The "ran: " in front keeps a returned value apart from an error text, so one string comparison
  // covers both outcomes.
  auto error_of = [](const std::function<std::string()>& f) -> std::string {
    try {
      return "ran: " + f();
    } catch (const Error& e) {
      return e.text();
    }
  };
  // Without an opener (a program that installed none) the value is refused.
  EXPECT_EQ(records::clear_secret("plain", "password"), "plain");
  // Values that are not sealed need no opener and pass through unchanged.
  EXPECT_EQ(records::clear_secret("", "password"), "");
  EXPECT_EQ(error_of([&] { return records::clear_secret(sealed, "password"); }),
            undecryptable_secret_message("password"));
  // The opener is shared by the whole process. It is taken out again at the end, so that a test
  // running later starts without one.
  records::set_secret_opener(&secret_open);
  struct Case {
    const char* name;
    // Changes the store after it was put back to the good state; a plain function pointer is
    // enough because the lambdas capture nothing.
    void (*arrange)(testing::FakeCredentialStore& store);
    std::string answer;
  };
  const std::string locked =
      "The system keyring is locked (collection is locked), and it holds the master key of the "
      "saved passwords. Unlock it and try again.";
  const std::vector<Case> cases = {
      {"the key in the keyring", [](testing::FakeCredentialStore&) {}, "ran: pw ✓"},
      {"the keyring locked", [](testing::FakeCredentialStore& s) { s.locked = true; }, locked},
      {"the key gone", [](testing::FakeCredentialStore& s) { s.entry.reset(); },
       "The master key is missing from the system keyring (entry \"QuorSQL/master-key\"), and "
       "saved passwords were sealed with it. Unlock the keyring that holds it, or restore the "
       "entry, and try again."},
      {"another key",
       [](testing::FakeCredentialStore& s) { s.entry = text_of(random_key_bytes()); },
       undecryptable_secret_message("password")},
  };
  // The entry that really sealed the value, kept because two of the cases remove or replace it.
  const std::string entry = *store_->entry;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_credential_store(store_);  // empties the cached key
    // Undoes what the case before did, so the cases do not depend on their order.
    store_->entry = entry;
    store_->locked = false;
    c.arrange(*store_);
    // Counts only grow over the test, so each case compares with its own starting point: at least
    // one more read, and not one more write.
    const int reads = store_->reads, writes = store_->writes;
    EXPECT_EQ(error_of([&] { return records::clear_secret(sealed, "password"); }), c.answer);
    EXPECT_GT(store_->reads, reads) << "the keyring was not asked";
    EXPECT_EQ(store_->writes, writes) << "a key was made";
    EXPECT_FALSE(fs::exists(app_dir() / "secret.key"));
  }
  records::set_secret_opener(nullptr);
}

// Values checked against Python's cryptography package in both directions.
TEST_F(SecretsTest, EncryptedValuesMatchAnIndependentImplementation) {
  const MasterKey key = master_key_get_or_create();
  const std::string key_b64 = text_of(key);
  // Quotes, a dollar sign and multi-byte characters; the text itself is not put on the command
  // line.
  const std::string clear = "pä$$ \"w0rd\" ✓";
  const std::string ours = secret_encrypt(clear);
  // Splits the value at byte 12 into the nonce and the sealed text with its tag, with no
  // associated data. It prints two lines: the opened text in Base64, so that no character in it
  // can break the line, and the same text sealed again under a nonce of its own.
  const char* script = R"(
import base64, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key = base64.b64decode(sys.argv[1])
blob = base64.b64decode(sys.argv[2][len("enc:v1:"):])
clear = AESGCM(key).decrypt(blob[:12], blob[12:], None)
sys.stdout.write(base64.b64encode(clear).decode() + "\n")
import os
nonce = os.urandom(12)
theirs = "enc:v1:" + base64.b64encode(nonce + AESGCM(key).encrypt(nonce, clear, None)).decode()
sys.stdout.write(theirs + "\n")
)";
  // Key and value go in single quotes, which is fine because neither Base64 nor the prefix
  // contains one.
  auto [status, out] = testing::run_python(tmp_.path(), script, "'" + key_b64 + "' '" + ours + "'");
  // The output includes the script's error messages, so a missing Python package shows up here as
  // the reason for the failure.
  ASSERT_EQ(status, 0) << out;
  auto nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(core::base64_decode(out.substr(0, nl)), clear);
  std::string theirs = out.substr(nl + 1);
  while (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
  bool plain = false;
  EXPECT_EQ(secret_decrypt(theirs, plain), clear);
  EXPECT_FALSE(plain);
}

}  // namespace
}  // namespace quorsql::connections
