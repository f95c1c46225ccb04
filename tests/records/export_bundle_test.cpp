/*
 * Fixes the JSON form of an export: an outer bundle of version, salt, nonce and data, and a
 * payload that holds connections together with SSH key files. Both are read from text, so repeated
 * fields and trailing characters can be detected. The bundle tests cover shape alone and decode
 * nothing, and the payload tests cover which parts may be left out. Each record is also written
 * and read back to show that nothing is lost.
 */
#include "records/export_bundle.hpp"

#include <gtest/gtest.h>

#include "records/read.hpp"
#include "records/write.hpp"
#include "test_util.hpp"

namespace quorsql::records {
namespace {

using test_support::text_error;
using test_support::text_message;

// The id `p1` is also the key under which the tests below file an SSH key attachment.
const char* kProfile = R"({"id":"p1","db_type":"mysql","host":"h","port":1,"username":"u"})";

// Reading checks types and presence only. Versions 0 and 3 are accepted, and `not hex` passes as
// data, so a caller has to judge the version and decode the strings itself.
TEST(ExportBundleRecord, ReadsAnyVersionInRangeAndRefusesTheRest) {
  struct Case {
    std::string json;
    std::string error;  // without position; "" when read
  };
  // The version must fit an unsigned 32-bit integer: 4294967296 is 2^32, one more than the largest
  // value. `2.0` is refused as floating point. A fifth array element and text after the closing
  // brace give the same trailing characters message.
  const Case cases[] = {
      {R"({"version":2,"salt":"s","nonce":"n","data":"d"})", ""},
      {R"({"version":3,"salt":"zz","nonce":"","data":"not hex","comment":[1]})", ""},
      {R"({"version":0,"salt":"","nonce":"","data":""})", ""},
      {R"([2,"s","n","d"])", ""},
      {R"({"version":2.0,"salt":"s","nonce":"n","data":"d"})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"version":"2","salt":"s","nonce":"n","data":"d"})",
       R"(invalid type: string "2", expected u32)"},
      {R"({"version":-1,"salt":"s","nonce":"n","data":"d"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296,"salt":"s","nonce":"n","data":"d"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":2,"salt":"s","salt":"t","nonce":"n","data":"d"})", "duplicate field `salt`"},
      {R"({"version":2,"salt":"s","nonce":"n"})", "missing field `data`"},
      {R"({"version":2,"salt":null,"nonce":"n","data":"d"})",
       "invalid type: null, expected a string"},
      {R"([2,"s","n"])", "invalid length 3, expected struct ExportBundle with 4 elements"},
      {R"([2,"s","n","d","e"])", "trailing characters"},
      {R"("bundle")", R"(invalid type: string "bundle", expected struct ExportBundle)"},
      {R"({"version":2,"salt":"s","nonce":"n","data":"d"} x)", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_message<ExportBundle>(c.json), c.error) << c.json;
}

// The input has its keys in reverse, and the output must follow field order. The quote inside the
// salt checks escaping, and the expected text ends at the brace with no line break.
TEST(ExportBundleRecord, PrettyFormHasTheFourKeysInOrder) {
  const auto b =
      export_bundle_from_json_text(R"({"data":"ab","nonce":"0c","salt":"\"x","version":2})");
  const std::string text = export_bundle_to_pretty_json(b);
  EXPECT_EQ(
      text,
      "{\n  \"version\": 2,\n  \"salt\": \"\\\"x\",\n  \"nonce\": \"0c\",\n  \"data\": \"ab\"\n}");
  EXPECT_EQ(export_bundle_from_json_text(text), b);
}

// `ssh_keys` may be absent and is then empty, but null is refused because the field is a map, not
// an optional. In the array form the outer brackets are the payload and the inner ones its list of
// connections, so `[[profile]]` is a complete payload.
TEST(ExportPayloadRecord, Reading) {
  const std::string p = kProfile;
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {"{\"connections\":[" + p + "]}", ""},
      {R"({"connections":[],"ssh_keys":{}})", ""},
      {"[[" + p + "]]", ""},
      {R"({"connections":[],"ssh_keys":null})", "invalid type: null, expected a map"},
      {R"({"ssh_keys":{}})", "missing field `connections`"},
      {R"({"connections":[],"ssh_keys":{"p1":{"filename":"k"}}})", "missing field `content_b64`"},
      {R"({"connections":[],"ssh_keys":{"p1":"k"}})",
       R"(invalid type: string "k", expected struct SshKeyAttachment)"},
      {R"({"connections":[{"db_type":"mysql"}]})", "missing field `host`"},
      {R"([])", "invalid length 0, expected struct ExportPayload with 2 elements"},
      // A version-1 payload (a bare list of profiles) is not a version-2 one.
      {"[" + p + "]", "invalid type: map, expected a sequence"},
      {"[[" + p + "],{},1]", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_message<ExportPayload>(c.json), c.error) << c.json;
  // Positions come with the errors of the payload, which the import answers as they are.
  EXPECT_EQ(text_error<ExportPayload>(R"({"ssh_keys":{}})"),
            "missing field `connections` at line 1 column 15");
}

// The keys of `ssh_keys` are data, not field names, so the rule against repeated fields does not
// apply and the last value wins. `nobody` is kept although no connection has that id, which gives
// two entries. The winning entry also shows the array form of an attachment.
TEST(ExportPayloadRecord, RepeatedKeyNameKeepsTheLaterAttachment) {
  const auto payload = export_payload_from_json_text(
      R"({"connections":[],"ssh_keys":{"p1":{"filename":"a","content_b64":"QQ=="},)"
      R"("nobody":{"filename":"n","content_b64":""},"p1":["b","Qg=="]}})");
  ASSERT_EQ(payload.ssh_keys.size(), 2u);
  EXPECT_EQ(payload.ssh_keys.at("p1"), (SshKeyAttachment{"b", "Qg=="}));
}

// An empty key map is written as `{}` rather than left out, and the connection inside is written
// with all its keys, as it is on its own.
TEST(ExportPayloadRecord, CompactFormRoundTrips) {
  ExportPayload payload;
  payload.connections.push_back(read_text<Connection>(kProfile));
  EXPECT_EQ(export_payload_to_json(payload),
            R"({"connections":[{"id":"p1","name":"","db_type":"mysql","host":"h","port":1,)"
            R"("username":"u","password":"","database":null,"ssh":null,"ssl":null,)"
            R"("http_tunnel":null,"queries_path":null,"color":null,"mssql_auth":null,)"
            R"("pipe_name":null}],"ssh_keys":{}})");
  payload.ssh_keys["p1"] = {"id_ed25519", "AAAA"};
  const std::string text = export_payload_to_json(payload);
  EXPECT_NE(text.find(R"("ssh_keys":{"p1":{"filename":"id_ed25519","content_b64":"AAAA"}})"),
            std::string::npos);
  // Equality after reading back covers the connection and the attachment together.
  EXPECT_EQ(export_payload_from_json_text(text), payload);
}

}  // namespace
}  // namespace quorsql::records
