// ai_connections.json: its exact form, tokens never in clear on disk, the
// encryption of a token found in clear, and files that cannot be read.
#include "assistant/ai_connection_store.hpp"

#include <regex>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "connections/secrets_fixture.hpp"
#include "core/error.hpp"
#include "core/json_writer.hpp"

namespace quorsql::assistant {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Each test works on the store's file in the fixture's application folder. The helpers turn JSON
// text into the list that the store takes and back into compact text, so whole lists can be
// compared as strings.
class AiConnectionStoreTest : public connections::testing::SecretsFixture {
 protected:
  fs::path file() const { return app_dir() / "ai_connections.json"; }

  // The text must hold a JSON array. The array is kept in a local of its own because the parsed
  // value it comes from is a temporary.
  static std::vector<json::value> values(std::string_view text) {
    auto a = json::parse(text).as_array();
    return {a.begin(), a.end()};
  }
  static std::string compact(const std::vector<json::value>& list) {
    core::JsonWriter w;
    w.begin_array();
    for (const auto& v : list) w.value(v);
    w.end_array();
    return w.take();
  }
  // The file with every encrypted token replaced by "ENC".
  std::string file_with_tokens_masked() const {
    // Only the marked form "enc:v1:" followed by Base64 characters is masked. A token left in
    // clear stays visible and breaks the comparison.
    return std::regex_replace(read_text(file()), std::regex("enc:v1:[A-Za-z0-9+/=]+"), "ENC");
  }
  // Makes the key unavailable, as in a later session with a locked keyring.
  void lock_keyring() {
    // Both halves are needed: the marker file says that the key lives in the system's credential
    // store, and the store put in place below cannot give it.
    write_text(app_dir() / "secret.os", "master key is stored in the OS credential store\n");
    auto locked = std::make_shared<connections::testing::FakeCredentialStore>();
    locked->available = false;
    set_credential_store(locked);
  }
};

// The members are deliberately out of order, so that the saved file shows the sorting.
constexpr std::string_view kRecord =
    R"({"username":"","token":"sk-live-123","name":"Work","id":"a1","apiType":"openai",)"
    R"("baseUrl":"https://api.example.com/v1","model":"gpt","systemPrompt":"Be brief",)"
    R"("sendSchema":true,"sendDataSample":false})";

TEST_F(AiConnectionStoreTest, NoFileLoadsEmptyAndCreatesNothing) {
  EXPECT_TRUE(read_ai_connections().empty());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(AiConnectionStoreTest, SaveWritesSortedPrettyArrayWithTheTokenEncrypted) {
  // Three kinds of entry go in: a full record, an object with an empty token and no id, and a bare
  // number. The last two must pass through as they are, and the empty token is not encrypted.
  write_ai_connections(values("[" + std::string(kRecord) + R"(,{"b":1,"token":""},7])"));
  EXPECT_EQ(file_with_tokens_masked(),
            "[\n"
            "  {\n"
            "    \"apiType\": \"openai\",\n"
            "    \"baseUrl\": \"https://api.example.com/v1\",\n"
            "    \"id\": \"a1\",\n"
            "    \"model\": \"gpt\",\n"
            "    \"name\": \"Work\",\n"
            "    \"sendDataSample\": false,\n"
            "    \"sendSchema\": true,\n"
            "    \"systemPrompt\": \"Be brief\",\n"
            "    \"token\": \"ENC\",\n"
            "    \"username\": \"\"\n"
            "  },\n"
            "  {\n"
            "    \"b\": 1,\n"
            "    \"token\": \"\"\n"
            "  },\n"
            "  7\n"
            "]");
  EXPECT_EQ(read_text(file()).find("sk-live-123"), std::string::npos);
  // The file is readable and writable by its owner only, that is 0600.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto loaded = read_ai_connections();
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].at("token"), "sk-live-123");
  // Both sides go through the same writer. The given record begins with username and the stored
  // one with apiType, so the order of members must not matter here.
  EXPECT_EQ(compact(loaded),
            compact(values("[" + std::string(kRecord) + R"(,{"b":1,"token":""},7])")));
}

TEST_F(AiConnectionStoreTest, EmptyListIsAnEmptyArray) {
  write_ai_connections({});
  EXPECT_EQ(read_text(file()), "[]");
  EXPECT_TRUE(read_ai_connections().empty());
}

TEST_F(AiConnectionStoreTest, OnlyTokenTextsAreTouchedAndNeedNoRewrite) {
  // This text is already in the store's exact form, so saving must give it back byte for byte.
  // Missing, numeric, null and empty tokens hold nothing to encrypt.
  const std::string text =
      "[\n  {\n    \"id\": \"x\"\n  },\n  {\n    \"token\": 5\n  },\n  {\n    \"token\": null\n  "
      "},\n"
      "  {\n    \"token\": \"\"\n  }\n]";
  write_ai_connections(values(text));
  EXPECT_EQ(read_text(file()), text);
  // An unchanged write time shows that the load did not write the file again; equal content alone
  // would not prove that.
  const auto before = fs::last_write_time(file());
  EXPECT_EQ(compact(read_ai_connections()),
            R"([{"id":"x"},{"token":5},{"token":null},{"token":""}])");
  EXPECT_EQ(fs::last_write_time(file()), before);
  EXPECT_EQ(read_text(file()), text);
}

TEST_F(AiConnectionStoreTest, ClearTokenIsEncryptedAtLoad) {
  // A token typed into the file by hand. The load answers it in clear and, as a side effect,
  // rewrites the file with the token encrypted and in the sorted, indented form.
  write_text(file(), R"([{"id":"h","token":"typed-by-hand"}])");
  auto loaded = read_ai_connections();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].at("token"), "typed-by-hand");
  EXPECT_EQ(read_text(file()).find("typed-by-hand"), std::string::npos);
  EXPECT_EQ(file_with_tokens_masked(),
            "[\n  {\n    \"id\": \"h\",\n    \"token\": \"ENC\"\n  }\n]");
  // The second load starts from the encrypted token, so this shows that what the first load wrote
  // can be decrypted again.
  EXPECT_EQ(read_ai_connections()[0].at("token"), "typed-by-hand");
}

TEST_F(AiConnectionStoreTest, AlreadyEncryptedTokenIsStoredUnchanged) {
  // A token that already carries the encrypted form is recognised and not encrypted a second time.
  // Otherwise one decryption at load would give back encrypted text instead of "abc".
  const std::string enc = connections::secret_encrypt("abc");
  write_ai_connections(values(R"([{"token":")" + enc + R"("}])"));
  EXPECT_EQ(read_text(file()), "[\n  {\n    \"token\": \"" + enc + "\"\n  }\n]");
}

TEST_F(AiConnectionStoreTest, LockedKeyring) {
  // Saved while the key is still at hand, so the file holds a properly encrypted token before the
  // keyring is locked.
  write_ai_connections(values(R"([{"id":"1","token":"t1"}])"));
  const std::string before = read_text(file());
  lock_keyring();
  const std::string locked =
      "The system keyring is locked or unavailable (bus is down). Unlock it and try again.";

  // A save fails and leaves the file; a load answers the tokens encrypted.
  try {
    write_ai_connections(values(R"([{"token":"new"}])"));
    ADD_FAILURE() << "saved without a key";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()), locked);
  }
  // The save has to fail before it touches the file, or the records already stored would be lost.
  EXPECT_EQ(read_text(file()), before);
  ::testing::internal::CaptureStderr();
  auto loaded = read_ai_connections();
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(loaded.size(), 1u);
  // The load succeeds so that the other fields of the records stay usable. The token keeps its
  // "enc:v1:" prefix, which is the form that run_ai_request refuses to send.
  EXPECT_TRUE(std::string(loaded[0].at("token").as_string()).starts_with("enc:v1:"));

  // A clear token cannot be migrated: the load fails with the key's text.
  write_text(file(), R"([{"token":"clear"}])");
  // Here the load cannot answer as above: the token would have to be encrypted first and there is
  // no key. The file must stay as it is, since it holds the only copy of the token.
  try {
    read_ai_connections();
    ADD_FAILURE() << "loaded a clear token that could not be encrypted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()), locked);
  }
  EXPECT_EQ(read_text(file()), R"([{"token":"clear"}])");
}

TEST_F(AiConnectionStoreTest, UnreadableFileIsKeptAsideAndReportedNeverOverwritten) {
  // Three ways to be unreadable: valid JSON that is not an array, an array followed by other text,
  // and no JSON at all.
  for (std::string text : {R"({"token":"x"})", "[1] x", "not json"}) {
    SCOPED_TRACE(text);
    write_text(file(), text);
    ::testing::internal::CaptureStderr();
    // Declared outside the try block because the checks after it need the text; it stays empty if
    // nothing is thrown.
    std::string error;
    try {
      read_ai_connections();
      ADD_FAILURE() << "an unreadable file was answered as a list";
    } catch (const Error& e) {
      error = e.text();
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[storage] "), std::string::npos) << log;
    // The file is moved away, not copied, so the next load finds no file and starts with an empty
    // list.
    EXPECT_FALSE(fs::exists(file()));
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(app_dir()))
      if (e.path().filename().string().starts_with("ai_connections.json.unreadable-"))
        aside.push_back(e.path());
    // Exactly one kept file is expected. That holds in later rounds only because each round
    // removes its own at the end.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(aside[0]), text);
    // Only the start and the end of the message are fixed; the reason between them depends on what
    // was wrong with the text. The end must name the kept file, so that the user can find it.
    EXPECT_TRUE(error.starts_with("The saved AI connections could not be read (")) << error;
    EXPECT_TRUE(error.ends_with(". The file was kept as " + aside[0].string() +
                                "; new AI connections will be saved to a fresh list."))
        << error;
    // Later work starts a fresh list and leaves the kept file alone.
    EXPECT_TRUE(read_ai_connections().empty());
    write_ai_connections(values(R"([{"id":"n"}])"));
    EXPECT_EQ(compact(read_ai_connections()), R"([{"id":"n"}])");
    EXPECT_EQ(read_text(aside[0]), text);
    // Removes both files, so the next round starts from an empty state.
    fs::remove(aside[0]);
    fs::remove(file());
  }
  // White space after the array is fine.
  write_text(file(), "[{\"a\":1}] \n\t\r");
  // Spaces, line breaks and tabs may follow the array, unlike the "x" in "[1] x" above.
  EXPECT_EQ(read_ai_connections().size(), 1u);
}

}  // namespace
}  // namespace quorsql::assistant

namespace quorsql::assistant {
namespace {

TEST_F(AiConnectionStoreTest, OneRecordSavesKeepWhatTheFileGainedMeanwhile) {
  save_ai_connection(json::parse(R"({"id":"a","token":"tk-a"})"));
  // Another instance rewrites the file with a record of its own.
  write_ai_connections(values(R"([{"id":"a","token":"tk-a"},{"id":"b","token":"tk-b"}])"));
  // The store has to read the file again before it adds this record. Saving from a list remembered
  // since the first call would drop "b".
  save_ai_connection(json::parse(R"({"id":"c","token":"tk-c"})"));
  // A record whose id is already in the list takes the place of the old one: "a" stays first and
  // is not added a second time at the end.
  save_ai_connection(json::parse(R"({"id":"a","token":"tk-a2","name":"changed"})"));
  EXPECT_EQ(compact(read_ai_connections()),
            R"([{"id":"a","name":"changed","token":"tk-a2"},{"id":"b","token":"tk-b"},)"
            R"({"id":"c","token":"tk-c"}])");
  delete_ai_connection("b");
  // Deleting an id that is not in the list is no error and changes nothing.
  delete_ai_connection("nothing");
  EXPECT_EQ(compact(read_ai_connections()),
            R"([{"id":"a","name":"changed","token":"tk-a2"},{"id":"c","token":"tk-c"}])");
  // The tokens here begin with "tk-", so one left in clear by a save or a delete would be found.
  EXPECT_EQ(file_with_tokens_masked().find("tk-"), std::string::npos);
  // A record must be an object whose id is a string. A missing id, a numeric id and an array are
  // all refused.
  for (const char* bad : {R"({"token":"x"})", R"({"id":7})", "[1]"})
    EXPECT_THROW(save_ai_connection(json::parse(bad)), Error) << bad;
}

}  // namespace
}  // namespace quorsql::assistant
