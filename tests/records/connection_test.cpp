/*
 * Pins down how connection profiles and their SSH, SSL and HTTP tunnel settings are read from JSON
 * and written back. Records are read by two routes, from a parsed boost::json value and straight
 * from text, and the tests fix where the two agree and where their error messages differ. Exact
 * wording is compared, so a change to a field's order, type or default shows up here. The
 * stored-file test depends on two data files that hold the same profiles in indented and compact
 * form.
 */
#include "records/connection.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "records/read.hpp"
#include "records/write.hpp"
#include "support/build_paths.hpp"
#include "test_util.hpp"

namespace quorsql::records {
namespace {

using test_support::text_error;
using test_support::text_message;
using test_support::value_error;

// Binary mode keeps line ends untouched, which the byte comparison needs. A file that cannot be
// opened yields an empty string rather than an error, so the caller has to check for that.
std::string slurp(const std::string& name) {
  std::ifstream in(std::string(QUORSQL_RECORDS_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// These four fields have no default; leaving any of them out of an object is a fault.
const char* kMinimal = R"({"db_type":"mysql","host":"h","port":3306,"username":"u"})";

// Absent plain strings become empty and absent optionals stay unset. The writer still puts out all
// fifteen keys, using null for an unset optional instead of leaving the key out.
TEST(ConnectionRecord, MinimalObjectIsCompleteAndWritesAllKeys) {
  const Connection c = read<Connection>(boost::json::parse(kMinimal));
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(c.database, std::nullopt);
  EXPECT_EQ(to_json(c),
            R"({"id":"","name":"","db_type":"mysql","host":"h","port":3306,"username":"u",)"
            R"("password":"","database":null,"ssh":null,"ssl":null,"http_tunnel":null,)"
            R"("queries_path":null,"color":null,"mssql_auth":null,"pipe_name":null})");
}

// Faults in values that are present come before the check for missing fields. `{"db_type":"pg"}`
// therefore reports the unknown variant, not the missing host. Once the values are read, the first
// missing field in field order is named.
TEST(ConnectionRecord, ObjectFaults) {
  struct Case {
    const char* json;
    const char* error;
  };
  // An enum may be written as a string or as a map with one key whose value is null, so
  // `{"postgres":1}` fails on the 1. Variant names are matched with case. The port must be an
  // integer from 0 to 65535: 65536 and -1 are invalid values, while 3306.0 is an invalid type
  // although it is whole.
  const Case cases[] = {
      {R"({})", "missing field `db_type`"},
      {R"({"port":1,"username":"u"})", "missing field `db_type`"},
      {R"({"db_type":"mysql","host":"h"})", "missing field `port`"},
      {R"({"dbType":"mysql","host":"h","port":1,"username":"u"})", "missing field `db_type`"},
      {R"({"id":null,"db_type":"mysql","host":"h","port":1,"username":"u"})",
       "invalid type: null, expected a string"},
      {R"({"db_type":"mysql","host":"h","port":65536,"username":"u"})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"db_type":"mysql","host":"h","port":-1,"username":"u"})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"db_type":"mysql","host":"h","port":"3306","username":"u"})",
       R"(invalid type: string "3306", expected u16)"},
      {R"({"db_type":"mysql","host":"h","port":3306.0,"username":"u"})",
       "invalid type: floating point `3306.0`, expected u16"},
      {R"({"db_type":"MySQL","host":"h","port":1,"username":"u"})",
       "unknown variant `MySQL`, expected one of `mysql`, `mariadb`, `postgres`, `sqlite`, "
       "`mssql`"},
      {R"({"db_type":"pg"})",
       "unknown variant `pg`, expected one of `mysql`, `mariadb`, `postgres`, `sqlite`, `mssql`"},
      {R"({"db_type":2})", "invalid type: integer `2`, expected string or map"},
      {R"({"db_type":{"postgres":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"db_type":{}})", "invalid value: map, expected map with a single key"},
      {R"({"db_type":{"mysql":null,"sqlite":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"db_type":{"pg":null}})",
       "unknown variant `pg`, expected one of `mysql`, `mariadb`, `postgres`, `sqlite`, `mssql`"},
      {R"({"db_type":"mysql","host":"h","port":1,"username":"u","ssh":"x"})",
       R"(invalid type: string "x", expected struct SshConfig)"},
      {R"({"db_type":"mysql","host":"h","port":1,"username":"u","ssl":5})",
       "invalid type: integer `5`, expected struct SslConfig"},
      {R"({"db_type":"mysql","host":"h","port":1,"username":"u","http_tunnel":true})",
       "invalid type: boolean `true`, expected struct HttpTunnelConfig"},
      {R"("mysql")", R"(invalid type: string "mysql", expected struct Connection)"},
      {R"(null)", "invalid type: null, expected struct Connection"},
      // Parsed values are visited in ascending key order: `host` before `port`,
      // `db_type` before `value`-like keys, whatever order the text had.
      {R"({"port":"x","host":5,"db_type":"mysql","username":"u"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"username":1,"db_type":"x"})",
       "unknown variant `x`, expected one of `mysql`, `mariadb`, `postgres`, `sqlite`, `mssql`"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Connection>(c.json), c.error) << c.json;
}

// The text reader takes keys as they come and stops at the first bad one. These are the last two
// inputs of the table above, and each now reports the other fault: `port` stands before `host`,
// and `username` before `db_type`.
TEST(ConnectionRecord, TextVisitsKeysInTheOrderTheyStand) {
  EXPECT_EQ(text_message<Connection>(R"({"port":"x","host":5,"db_type":"mysql","username":"u"})"),
            R"(invalid type: string "x", expected u16)");
  EXPECT_EQ(text_message<Connection>(R"({"username":1,"db_type":"x"})"),
            "invalid type: integer `1`, expected a string");
}

// With 44 members, the order of visits must not depend on how the object stores them.
TEST(ConnectionRecord, LargeObjectsAreVisitedInKeyOrderToo) {
  // An object of many members (extra ones the record does not name).
  boost::json::object o;
  // A boost::json object iterates in insertion order, so the bad port would be met first if the
  // reader did not put the keys in order itself.
  o["port"] = "x";
  // The numbers 100 to 139 give names that sort between `db_type` and `host`, so the reader must
  // pass over all of them before it reaches the bad host.
  for (int i = 0; i < 40; ++i) o["extra" + std::to_string(100 + i)] = i;
  o["host"] = 5;
  o["db_type"] = "mysql";
  o["username"] = "u";
  try {
    (void)read<Connection>(o);
    // Without this line a read that wrongly succeeds would leave the test green, as the check on
    // the message sits in the handler.
    ADD_FAILURE() << "read succeeded";
  } catch (const ReadError& e) {
    EXPECT_STREQ(e.what(), "invalid type: integer `5`, expected a string");
  }
  // Replacing the two bad values in the same object shows that the extra members alone do not make
  // the read fail.
  o["host"] = "h";
  o["port"] = 1;
  EXPECT_EQ(read<Connection>(o).port, 1);
}

TEST(ConnectionRecord, NullAbsentAndEmptyAreDistinct) {
  // The extra text goes in just before the closing brace, so each argument must bring its own
  // leading comma. The base object also uses the map form of the enum and the lowest port, 0.
  auto with = [](const char* extra) {
    return read<Connection>(boost::json::parse(
        std::string(R"({"db_type":{"postgres":null},"host":"h","port":0,"username":"u")") + extra +
        "}"));
  };
  EXPECT_EQ(with("").db_type, DbType::postgres);
  EXPECT_EQ(with(R"(,"database":null)").database, std::nullopt);
  // Comparing with an empty string, not with nullopt, proves that the optional is set.
  EXPECT_EQ(with(R"(,"database":"")").database, std::string());
  EXPECT_EQ(with(R"(,"ssh":null)").ssh, std::nullopt);
  // The difference must survive writing too: an empty name is written as `""`, not as null.
  EXPECT_EQ(to_json(with(R"(,"database":"")")).find(R"("database":"")") != std::string::npos, true);
  // Keys that are no field are neither kept nor written back.
  EXPECT_EQ(to_json(with(R"(,"dbType":"x","Host":1)")), to_json(with("")));
}

// Eight elements suffice, because the fields after `database` can be defaulted when the array
// ends. `database` itself, at index 7, needs at least a null.
TEST(ConnectionRecord, ArrayForm) {
  const char* eight = R"(["i","n","sqlite","/tmp/a.db",0,"u","p",null])";
  const Connection c = read<Connection>(boost::json::parse(eight));
  EXPECT_EQ(c.host, "/tmp/a.db");
  EXPECT_EQ(c.db_type, DbType::sqlite);
  EXPECT_EQ(c.ssh, std::nullopt);
  EXPECT_EQ(read_text<Connection>(eight), c);

  struct Case {
    const char* json;
    const char* error;
  };
  // The stated length is the index at which reading gave up. For an empty array, id and name are
  // defaulted and `db_type` at index 2 fails, hence 2. With six elements the password at index 6
  // is defaulted and index 7 fails, so six and seven elements give the same message.
  const Case cases[] = {
      {R"([])", "invalid length 2, expected struct Connection with 15 elements"},
      {R"(["i","n"])", "invalid length 2, expected struct Connection with 15 elements"},
      {R"(["i","n","mysql","h"])", "invalid length 4, expected struct Connection with 15 elements"},
      {R"(["i","n","mysql","h",1,"u"])",
       "invalid length 7, expected struct Connection with 15 elements"},
      {R"(["i","n","mysql","h",1,"u","p"])",
       "invalid length 7, expected struct Connection with 15 elements"},
      {R"(["i","n","mysql","h",1,"u","p",null,null,null,null,null,null,null,null,null])",
       "invalid length 16, expected fewer elements in array"},
      {R"(["i","n","mysql","h","1"])", R"(invalid type: string "1", expected u16)"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Connection>(c.json), c.error) << c.json;
  // The text reader meets a sixteenth element where it expects the closing bracket, so it reports
  // trailing characters. The parsed-value reader knows the array's size and reports 16.
  EXPECT_EQ(text_message<Connection>(
                R"(["i","n","mysql","h",1,"u","p",null,null,null,null,null,null,null,null,null])"),
            "trailing characters");
}

// The repeated key is refused before its value is read and before missing fields are checked,
// although `port` is missing here. Column 43, counted from 1, is the colon right after the second
// `host`.
TEST(ConnectionRecord, FileRefusesRepeatedKeysWithPosition) {
  EXPECT_EQ(text_error<std::vector<Connection>>(
                "[\n  {\"db_type\": \"mysql\", \"host\": \"a\", \"host\": \"b\"}\n]"),
            "duplicate field `host` at line 2 column 43");
  // Repeated keys that are no field are passed over.
  EXPECT_EQ(text_error<std::vector<Connection>>(
                R"([{"x":1,"x":[{}],"db_type":"mysql","host":"a","port":1,"username":"u"}])"),
            "");
  // One faulty profile refuses the whole list.
  EXPECT_EQ(text_message<std::vector<Connection>>(
                R"([{"db_type":"mysql","host":"a","port":1,"username":"u"},{"db_type":"mysql"}])"),
            "missing field `host`");
  EXPECT_EQ(text_message<std::vector<Connection>>(R"({"db_type":"mysql"})"),
            "invalid type: map, expected a sequence");
}

// Reading and writing must lose nothing: the indented file has to come back byte for byte, and the
// same list must also produce the compact file.
TEST(ConnectionRecord, StoredFileRoundTripsByteForByte) {
  const std::string pretty = slurp("connections.json");
  const std::string compact = slurp("connections.compact.json");
  // Stops here when the data file could not be read, as an empty text would only give a confusing
  // parse error.
  ASSERT_FALSE(pretty.empty());
  const auto list = connection_list_from_json_text(pretty);
  ASSERT_EQ(list.size(), 3u);
  // The literal is split because a hex escape takes in as many hex digits as follow. Written in
  // one piece, `\x01` would swallow the `c` of `ctl`.
  EXPECT_EQ(list[1].color, std::string("tab\tand\x01"
                                       "ctl\x7f\n"));
  // An empty mode in the file is kept; the default `prefer` applies only to an absent key.
  EXPECT_EQ(list[2].ssl->mode, "");
  EXPECT_EQ(list[2].ssh->port, 22);
  EXPECT_EQ(connection_list_to_pretty_json(list), pretty);
  EXPECT_EQ(to_json(list), compact);
  // The command-argument form reads the same profiles.
  EXPECT_EQ(read<std::vector<Connection>>(boost::json::parse(compact)), list);
  EXPECT_EQ(connection_list_to_pretty_json({}), "[]");
  // Twelve characters reach just into the id's value. They show that a single profile starts at
  // the left margin, without the indentation it has inside a list.
  EXPECT_EQ(connection_to_pretty_json(list[0]).substr(0, 12), "{\n  \"id\": \"6");
}

// Defaults fill in for absent keys, never for values that are present. SSH starts with port 22 and
// SSL with mode `prefer`.
TEST(TransportSettings, EmptyObjectsTakeDefaults) {
  const auto ssh = read<SshConfig>(boost::json::parse("{}"));
  EXPECT_EQ(ssh, SshConfig{});
  EXPECT_EQ(ssh.port, 22);
  EXPECT_EQ(to_json(ssh), R"({"enabled":false,"host":"","port":22,"username":"","auth_method":"",)"
                          R"("password":null,"private_key_path":null,"passphrase":null})");
  const auto ssl = read<SslConfig>(boost::json::parse("{}"));
  EXPECT_EQ(ssl.mode, "prefer");
  EXPECT_EQ(to_json(ssl), R"({"enabled":false,"mode":"prefer","ca_cert":null,"client_cert":null,)"
                          R"("client_key":null,"accept_invalid_certs":false})");
  // An empty array works for this record because each of its elements can be defaulted. The same
  // input fails for SshConfig, at its password.
  EXPECT_EQ(to_json(read<HttpTunnelConfig>(boost::json::parse("[]"))),
            R"({"enabled":false,"url":"","key":"","php_time_limit":null,"php_memory_limit":null})");
  EXPECT_EQ(read<SslConfig>(boost::json::parse(R"({"mode":""})")).mode, "");
  // The mode is kept as plain text with its case, not matched against a list of variants.
  EXPECT_EQ(read<SslConfig>(boost::json::parse(R"({"mode":"VERIFY-CA"})")).mode, "VERIFY-CA");
  // Keys are matched with case, so `Port` is an unknown key and the default of 22 stands.
  EXPECT_EQ(read<SshConfig>(boost::json::parse(R"({"Port":1,"x":{"y":[1]}})")).port, 22);
  EXPECT_EQ(read<HttpTunnelConfig>(boost::json::parse(R"({"php_time_limit":"30"})")).php_time_limit,
            std::string("30"));
}

TEST(TransportSettings, Faults) {
  struct Case {
    std::string (*reader)(std::string_view);
    const char* json;
    const char* error;
  };
  // An empty SSH array reports 5, since the first five elements have defaults and the password at
  // index 5 has none. For SSL, `[true]` gets past the defaulted mode and fails at index 2. The PHP
  // time limit is a string field, so the number 30 is refused while `"30"` is read.
  const Case cases[] = {
      {value_error<SshConfig>, R"({"port":65536})", "invalid value: integer `65536`, expected u16"},
      {value_error<SshConfig>, R"({"port":22.5})",
       "invalid type: floating point `22.5`, expected u16"},
      {value_error<SshConfig>, R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {value_error<SshConfig>, R"({"host":null})", "invalid type: null, expected a string"},
      {value_error<SshConfig>, "null", "invalid type: null, expected struct SshConfig"},
      {value_error<SshConfig>, R"([true,"h",22,"u","password"])",
       "invalid length 5, expected struct SshConfig with 8 elements"},
      {value_error<SshConfig>, "[]", "invalid length 5, expected struct SshConfig with 8 elements"},
      {value_error<SshConfig>, R"([true,"h",22,"u","key",null,null,null,1])",
       "invalid length 9, expected fewer elements in array"},
      {value_error<SslConfig>, R"([true])",
       "invalid length 2, expected struct SslConfig with 6 elements"},
      {value_error<HttpTunnelConfig>, R"({"php_time_limit":30})",
       "invalid type: integer `30`, expected a string"},
      {value_error<HttpTunnelConfig>, R"([false,"","","",null,1])",
       "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reader(c.json), c.error) << c.json;

  // A first value of null still marks the key as seen, so an unset optional cannot serve as the
  // sign that a key has not come yet.
  EXPECT_EQ(text_message<SshConfig>(R"({"password":null,"password":"x"})"),
            "duplicate field `password`");
  EXPECT_EQ(
      read<SshConfig>(boost::json::parse(R"([true,"h",22,"u","key",null,null,null])")).enabled,
      true);
  // The last SSL element may be absent and then defaults to false, so five elements are enough for
  // six fields.
  EXPECT_FALSE(
      read<SslConfig>(boost::json::parse(R"([true,"m",null,null,null])")).accept_invalid_certs);
}

// The output order comes from the record, not from the input. Both the indented and the compact
// form must read back to an equal record, one through each reader.
TEST(TransportSettings, KeysReadInAnyOrderAreWrittenInFieldOrder) {
  const char* shuffled =
      R"({"passphrase":"pp","auth_method":"key","port":2200,"enabled":true,"host":"h",)"
      R"("private_key_path":"/k","username":"u","password":null})";
  const auto ssh = read_text<SshConfig>(shuffled);
  const std::string compact = to_json(ssh);
  EXPECT_EQ(compact, R"({"enabled":true,"host":"h","port":2200,"username":"u","auth_method":"key",)"
                     R"("password":null,"private_key_path":"/k","passphrase":"pp"})");
  EXPECT_EQ(read_text<SshConfig>(to_json(ssh, true)), ssh);
  EXPECT_EQ(read<SshConfig>(boost::json::parse(compact)), ssh);
}

}  // namespace
}  // namespace quorsql::records
