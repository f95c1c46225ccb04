// The HTTP tunnel: pure rules (keys, envelopes, budgets, decoding, literal
// inlining) and the generated endpoint that scripts/testenv serves with
// php -S in front of MariaDB.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "core/codec.hpp"
#include "core/dialogs.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/http_client.hpp"
#include "core/utf8.hpp"
#include "engines/quote.hpp"
#include "support/testenv.hpp"
#include "support/tunnel_profile.hpp"
#include "tunnels/commands.hpp"
#include "tunnels/http/endpoint_script.hpp"
#include "tunnels/http/envelope.hpp"
#include "tunnels/http/operations.hpp"
#include "tunnels/http/reply_text.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::tunnels::http {
namespace {

namespace json = boost::json;

// Runs f and gives the text of the Error it throws. The "<no error>" answer is kept apart from an
// empty text, because an Error can carry an empty one. An exception of another type passes through
// and fails the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "<no error>";
}

// 64 hex digits, which parse to a key of 32 bytes.
const std::string kKey(64, 'a');

// --- pure rules ---------------------------------------------------------------

TEST(TunnelKey, ParsesAndRefusesAsSpecified) {
  // Blanks around the key are dropped and upper case digits are accepted, as happens with a key
  // pasted by hand.
  EXPECT_EQ(parse_tunnel_key("  " + std::string(64, 'F') + "\t").size(), 32u);
  // An odd number of digits cannot be hex at all, so 63 fails as hex. 62 digits are valid hex for
  // 31 bytes and fail on the length instead.
  EXPECT_EQ(error_of([] { parse_tunnel_key(std::string(63, 'a')); }),
            "Tunnel key is not valid hex");
  EXPECT_EQ(error_of([] { parse_tunnel_key(std::string(62, 'a')); }),
            "Tunnel key must be 32 bytes (64 hex chars)");
  // The length is right here, 64 characters, so only the last character can be what is refused.
  EXPECT_EQ(error_of([] { parse_tunnel_key(std::string(63, 'a') + "g"); }),
            "Tunnel key is not valid hex");
  const std::string a = new_tunnel_key();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, new_tunnel_key());
}

TEST(TunnelEnvelope, RoundTripsAndRefusesShortOrTampered) {
  const std::string key = parse_tunnel_key(kKey);
  const std::string sealed = tunnel_encrypt(key, "{\"ok\":true}");
  // The envelope adds 12 + 16 = 28 bytes to the 11 of the plaintext, 39 in all.
  EXPECT_EQ(sealed.size(), 12u + 11u + 16u);
  EXPECT_EQ(tunnel_decrypt(key, sealed), "{\"ok\":true}");
  EXPECT_NE(tunnel_encrypt(key, "x"), tunnel_encrypt(key, "x"));  // fresh nonce each time
  std::string tampered = sealed;
  // One flipped bit must fail the whole envelope. The message is the same as for a wrong key,
  // since a failed authentication does not tell the two apart.
  tampered[14] ^= 1;
  EXPECT_EQ(error_of([&] { tunnel_decrypt(key, tampered); }),
            "Tunnel response failed to decrypt (wrong key or corrupted)");
  EXPECT_EQ(error_of([&] { tunnel_decrypt(parse_tunnel_key(std::string(64, 'b')), sealed); }),
            "Tunnel response failed to decrypt (wrong key or corrupted)");
  // 27 bytes is one less than the 28 an envelope takes with nothing inside, so the length is
  // refused with its own message.
  EXPECT_EQ(error_of([&] { tunnel_decrypt(key, std::string(27, 'x')); }),
            "Tunnel response too short");
}

// A limit that is absent, empty, negative, not a number or too large to hold gives the default of
// 25000 ms. 30 seconds give 27000, which leaves 3 seconds of the script's time unspent, while 1
// second is used whole. Both 0, which means unlimited, and 100000 end at the cap of 300000.
TEST(TunnelBudgets, TimeBudgetFromPhpTimeLimit) {
  struct Case {
    std::optional<std::string> limit;
    uint64_t ms;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, 25000},
                                         {"", 25000},
                                         {"abc", 25000},
                                         {"-5", 25000},
                                         {"+", 25000},
                                         {"30", 27000},
                                         {" +30 ", 27000},
                                         {"1", 1000},
                                         {"0", 300000},
                                         {"100000", 300000},
                                         {"99999999999999999999", 25000}}) {
    records::HttpTunnelConfig cfg;
    cfg.php_time_limit = c.limit;
    EXPECT_EQ(tunnel_max_ms(cfg), c.ms) << c.limit.value_or("<absent>");
  }
}

// K, M and G count in powers of 1024, so 256M is 256 * 1024 * 1024 = 268435456. A 0 comes back for
// -1, for an empty text, for a suffix without digits and for a fraction, so it does not stand for
// a real limit.
TEST(TunnelBudgets, PhpSizes) {
  struct Case {
    const char* text;
    uint64_t bytes;
  };
  for (const Case& c : std::vector<Case>{{"256M", 268435456},
                                         {"1G", 1073741824},
                                         {"512k", 524288},
                                         {"8388608", 8388608},
                                         {" 64K ", 65536},
                                         {"-1", 0},
                                         {"", 0},
                                         {"K", 0},
                                         {"1.5G", 0}})
    EXPECT_EQ(php_size_bytes(c.text), c.bytes) << c.text;
}

TEST(TunnelReplies, StatusTextsAndExcerpts) {
  EXPECT_EQ(http_status_text(502), "502 Bad Gateway");
  EXPECT_EQ(http_status_text(403), "403 Forbidden");
  // A code without a known name still gives a text, with a placeholder in the name's place.
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
  // The excerpt loses its tags and has each run of blanks and line breaks made one space, so a PHP
  // warning page reads as a single sentence after the message.
  EXPECT_EQ(with_reply_excerpt("Tunnel response failed to decrypt (wrong key or corrupted)",
                               "<br />\n<b>Warning</b>:  Undefined   variable $x in\n"
                               "<b>/srv/t.php</b> on line <b>3</b><br />\n"),
            "Tunnel response failed to decrypt (wrong key or corrupted). The server answered: "
            "Warning: Undefined variable $x in /srv/t.php on line 3");
  // A reply sealed with another key is noise, not text.
  std::string noise;
  // 7 and 32 share no factor, so the 64 steps give each value from 0 to 31 twice: 0, 7, 14, 21,
  // 28, 3 and so on. All of them are control characters, and the message stays without an excerpt.
  for (int i = 0; i < 64; ++i) noise += static_cast<char>(i * 7 % 32);
  EXPECT_EQ(with_reply_excerpt("m", noise), "m");
  EXPECT_EQ(with_reply_excerpt("Tunnel response too short", "Forbidden!"),
            "Tunnel response too short. The server answered: Forbidden!");
  EXPECT_EQ(with_reply_excerpt("m", ""), "m");
}

TEST(TunnelScript, FillsPlaceholdersAndChecksLimits) {
  const std::string_view tpl = endpoint_template();
  // Each placeholder must stand in the template exactly once, so the second search starts just
  // past the first hit and has to find nothing.
  for (const char* p : {"__QUOR_TUNNEL_KEY__", "__QUOR_TIME_LIMIT__", "__QUOR_MEMORY_LIMIT__"}) {
    const size_t at = tpl.find(p);
    ASSERT_NE(at, std::string_view::npos) << p;
    EXPECT_EQ(tpl.find(p, at + 1), std::string_view::npos) << p;
  }
  // The limits are normalized before they are written: " 30 " loses its blanks and "256m" gets an
  // upper case suffix.
  const std::string script = build_tunnel_script(kKey, " 30 ", "256m");
  EXPECT_NE(script.find("$QUOR_KEY_HEX = '" + kKey + "';"), std::string::npos);
  EXPECT_NE(script.find("$QUOR_TIME_LIMIT = '30';"), std::string::npos);
  EXPECT_NE(script.find("$QUOR_MEMORY_LIMIT = '256M';"), std::string::npos);
  // No placeholder may be left over, whatever its name.
  EXPECT_EQ(script.find("__QUOR_"), std::string::npos);
  // An absent limit and an empty one are written the same way, as an empty PHP string.
  const std::string empty = build_tunnel_script(kKey, std::nullopt, "");
  EXPECT_NE(empty.find("$QUOR_TIME_LIMIT = '';"), std::string::npos);
  EXPECT_NE(empty.find("$QUOR_MEMORY_LIMIT = '';"), std::string::npos);
  // Both spellings of unlimited are accepted, 0 for the time and -1 for the memory. The -1 is
  // refused as a time just below.
  EXPECT_NO_THROW(build_tunnel_script(kKey, "0", "-1"));

  // Digits alone are not enough: a number of eight digits is refused with the same message as a
  // unit, a sign or a fraction.
  for (const char* bad : {"12345678", "30s", "-1", "1.5"})
    EXPECT_EQ(error_of([&] { build_tunnel_script(kKey, bad, std::nullopt); }),
              "max_execution_time must be whole seconds (0 = unlimited), not \"" +
                  std::string(bad) + "\"");
  // A memory limit needs whole digits and at most a one-letter suffix, so "256MB" is refused
  // although "256M" passes. Its digits are bounded too, as "12345678M" shows.
  for (const char* bad : {"1.5G", "M", "12345678M", "256MB"})
    EXPECT_EQ(
        error_of([&] { build_tunnel_script(kKey, std::nullopt, bad); }),
        "memory_limit must look like 256M, 1G or -1 (unlimited), not \"" + std::string(bad) + "\"");
  // A key that could break out of the PHP string never reaches the file.
  EXPECT_EQ(error_of([] { build_tunnel_script("';system('x');'", std::nullopt, std::nullopt); }),
            "Tunnel key is not valid hex");
}

TEST(TunnelScript, ProposedFileNameTellsNothingOfTheKey) {
  std::vector<std::string> names;
  // The provider stands in for the file dialog. It notes the name proposed to the user and then
  // answers as a cancelled dialog, so no script is saved.
  core::set_dialog_provider([&](const core::FileDialogRequest& r) -> std::optional<std::string> {
    names.push_back(r.default_name);
    return std::nullopt;
  });
  // Twice with the profile's key, once with a new one.
  std::vector<std::string> keys;
  for (const std::optional<std::string>& given :
       {std::optional<std::string>(kKey), std::optional<std::string>(kKey),
        std::optional<std::string>()}) {
    const json::value answer =
        json::parse(generate_tunnel_script(given, std::nullopt, std::nullopt));
    keys.emplace_back(answer.at("key").as_string());
  }
  // The provider is shared by the whole process and its lambda refers to this test's names. It is
  // taken out before the assertions, because a failed ASSERT returns at once and would leave it
  // installed.
  core::set_dialog_provider(nullptr);
  // A key that was given comes back unchanged, and only the third call, which had none, makes a
  // new one.
  EXPECT_EQ(keys[0], kKey);
  ASSERT_EQ(names.size(), 3u);
  const std::regex shape("quor_[0-9a-f]{8}\\.php");
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_TRUE(std::regex_match(names[i], shape));
    // "quor_" is 5 characters long, so the 8 from position 5 are the random-looking digits of the
    // name. They may not occur anywhere in the key, since the file name ends up in the tunnel's
    // URL.
    EXPECT_EQ(keys[i].find(names[i].substr(5, 8)), std::string::npos) << keys[i];
  }
  // The same key twice must give two names, so the name cannot be computed from the key alone.
  EXPECT_NE(names[0], names[1]);
}

// A dialog closed without a name writes nothing and answers the key alone.
TEST(TunnelScript, ACancelledDialogSavesNothing) {
  core::set_dialog_provider(
      [](const core::FileDialogRequest&) -> std::optional<std::string> { return std::nullopt; });
  const json::value answer = json::parse(
      generate_tunnel_script(std::string(kKey), std::nullopt, std::nullopt, std::nullopt));
  core::set_dialog_provider(nullptr);
  // The key is still answered, so a caller has it even though no file was saved.
  EXPECT_EQ(answer.at("key").as_string(), kKey);
  EXPECT_TRUE(answer.at("saved_path").is_null());
}

// Browser mode: a typed path takes the dialog's place; the script holding
// the key is written there, private to the user.
TEST(TunnelScript, AGivenPathIsWrittenWithoutADialog) {
  // The provider only records that it was called. With a path given, it must not be.
  bool asked = false;
  core::set_dialog_provider([&](const core::FileDialogRequest&) -> std::optional<std::string> {
    asked = true;
    return std::nullopt;
  });
  testenv::TempDir dir;
  const std::string path = (dir.path() / "quor_typed.php").string();
  const json::value answer =
      json::parse(generate_tunnel_script(std::string(kKey), std::nullopt, std::nullopt, path));
  core::set_dialog_provider(nullptr);
  EXPECT_FALSE(asked);
  EXPECT_EQ(answer.at("saved_path").as_string(), path);
  // The file is compared with a script built anew from the same key and limits. This works because
  // the script depends on nothing else, such as a time or a random value.
  EXPECT_EQ(core::read_file(path), build_tunnel_script(kKey, std::nullopt, std::nullopt));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the bits for the file's type. 0600 lets only the owner read and write the
  // script, which holds the key in plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TunnelLiterals, QuoteAndInline) {
  // The backslash and the quote are both doubled. With the quote alone doubled, the backslash
  // would escape its first half and end the literal early.
  EXPECT_EQ(engines::mysql_quote_literal("a\\'b"), "'a\\\\''b'");
  EXPECT_EQ(engines::mysql_quote_literal(""), "''");
  struct Case {
    const char* sql;
    std::vector<TunnelCell> params;
    const char* out;
  };
  // Each ? outside quotes takes the next value in order, and a null value becomes NULL. Doubled
  // quotes and escaped ones do not end a string, so a ? after them is still text. With too few
  // values the remaining ? stays, and surplus values are ignored. A ? after "--" does take a
  // value, which is why '2' lands in the comment.
  for (const Case& c : std::vector<Case>{
           {"SELECT ?", {std::string("x")}, "SELECT 'x'"},
           {"SELECT ?, ?", {std::nullopt, std::string("o'k")}, "SELECT NULL, 'o''k'"},
           {"SELECT '?', \"?\", `?`, ?", {std::string("1")}, "SELECT '?', \"?\", `?`, '1'"},
           {"SELECT 'it''s ?', ?", {std::string("1")}, "SELECT 'it''s ?', '1'"},
           {"SELECT 'a\\'?', ?", {std::string("1")}, "SELECT 'a\\'?', '1'"},
           {"SELECT `a``?`, ?", {std::string("1")}, "SELECT `a``?`, '1'"},
           {"SELECT ?, ?", {std::string("1")}, "SELECT '1', ?"},
           {"SELECT ? -- ?",
            {std::string("1"), std::string("2"), std::string("3")},
            "SELECT '1' -- '2'"},
           {"SELECT 'é?', ?", {std::string("☃")}, "SELECT 'é?', '☃'"}})
    EXPECT_EQ(tunnel_inline_params(c.sql, c.params), c.out) << c.sql;
  // A value ending in a backslash is the hard case: written once, it would swallow the closing
  // quote of its literal.
  EXPECT_EQ(tunnel_bind_sql("WHERE a = ? AND b = ?", {"x", "y\\"}),
            "WHERE a = 'x' AND b = 'y\\\\'");
}

TEST(TunnelDecoding, CellsBinaryBitAndWriteShape) {
  // The length is given because the last byte is a NUL, which would end the string when read as
  // plain C text.
  const std::string bad_utf8("\xff\xfe\x00", 3);
  // Bytes are marked by column: a text cell that looks like Base64, or
  // like the old "b64:" mark, is text.
  json::value reply = json::parse(
      R"({"ok":true,"columns":["t","b","bit","n",7],"types":[253,252,16,246],)"
      R"("binary":[false,true,false,false],"rows":[)"
      R"(["b64:)" +
      core::base64_encode("héllo") + R"(",")" + core::base64_encode(bad_utf8) +
      R"(","682","12.50"],)"
      R"([null,")" +
      core::base64_encode("héllo") + R"(","0","",5],"not a row"],"truncated":"memory"})");
  // The reply holds entries of the wrong shape: the column name 7 and the row "not a row" are
  // passed over, while the number 5 in the second row is kept as the text "5".
  TunnelResult r = parse_tunnel_result(reply);
  EXPECT_EQ(r.columns, (std::vector<std::string>{"t", "b", "bit", "n"}));
  EXPECT_EQ(r.types, (std::vector<int32_t>{253, 252, 16, 246}));
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0][0], "b64:" + core::base64_encode("héllo"));
  // Bytes that are not UTF-8 show a placeholder in the row, and the bytes themselves stay in
  // binary_cells under the row and column. Code that needs the value must look there and not in
  // the row.
  EXPECT_EQ(r.rows[0][1], "<binary 3 bytes>");
  EXPECT_EQ(r.rows[0][2], "682");
  EXPECT_EQ(r.binary_cells.at({0, 1}), bad_utf8);
  EXPECT_EQ(r.binary_cells.count({0, 0}), 0u);
  // A JSON null has no value at all, which keeps it apart from the empty string in column 3 of the
  // same row.
  EXPECT_FALSE(r.rows[1][0].has_value());
  EXPECT_EQ(r.rows[1][1], "héllo");  // bytes that are UTF-8 read as text
  EXPECT_EQ(r.binary_cells.at({1, 1}), "héllo");
  EXPECT_EQ(r.rows[1][2], "0");
  EXPECT_EQ(r.rows[1][3], "");
  EXPECT_EQ(r.rows[1][4], "5");
  EXPECT_EQ(r.truncated, "memory");
  // A binary cell that is not Base64 is a broken reply, not a text.
  EXPECT_EQ(error_of([] {
              parse_tunnel_result(json::parse(
                  R"({"ok":true,"columns":["b"],"types":[252],"binary":[true],"rows":[["%%"]]})"));
            }),
            "Bad tunnel response: a cell of a binary column is not Base64");

  // The literal follows the column's type and the binary mark. Text is quoted, marked bytes are
  // written in hex, and columns of types 16 and 246 go unquoted with their digits as received, so
  // 12.50 keeps its last zero.
  EXPECT_EQ(tunnel_cell_literal(r, 0, 0), engines::mysql_quote_literal(*r.rows[0][0]));
  EXPECT_EQ(tunnel_cell_literal(r, 0, 1), "X'FFFE00'");
  EXPECT_EQ(tunnel_cell_literal(r, 0, 2), "682");
  EXPECT_EQ(tunnel_cell_literal(r, 0, 3), "12.50");
  EXPECT_EQ(tunnel_cell_literal(r, 1, 0), "NULL");
  // A row past the end is written as NULL instead of failing.
  EXPECT_EQ(tunnel_cell_literal(r, 5, 0), "NULL");
  // The column is found without regard to case, so "create table" finds "Create Table".
  EXPECT_EQ(tunnel_row_get({"Table", "Create Table"}, {std::string("t"), std::string("DDL")},
                           "create table"),
            "DDL");
  // The column exists but the row is shorter than the list of columns, and this gives no value
  // either.
  EXPECT_FALSE(tunnel_row_get({"a"}, {}, "a").has_value());
  EXPECT_FALSE(tunnel_row_get({"a"}, {std::string("1")}, "b").has_value());

  // Only the number of rows and the reason for the cut matter to the notice, so the rows
  // themselves can be empty.
  TunnelResult cut;
  cut.rows.resize(12345);
  cut.truncated = "memory";
  EXPECT_EQ(tunnel_truncation_notice(cut),
            "Result cut off at 12345 rows over the HTTP tunnel (the host's PHP memory_limit). "
            "Add a LIMIT or a narrower WHERE.");
  cut.truncated = "rows";
  EXPECT_NE(tunnel_truncation_notice(cut)->find("(the 200000-row limit)"), std::string::npos);
  EXPECT_FALSE(tunnel_truncation_notice(TunnelResult{}).has_value());
  // require_complete is for steps that cannot work on part of an answer: it throws where the
  // notice only informs. The advice about memory_limit comes only with the memory reason, since
  // raising it would not move the row limit.
  EXPECT_EQ(error_of([&] { require_complete(cut); }),
            "The HTTP tunnel cut the answer off at 12345 rows (the 200000-row limit), and this "
            "step needs the whole answer, so it stopped.");
  cut.truncated = "memory";
  EXPECT_EQ(error_of([&] { require_complete(cut); }),
            "The HTTP tunnel cut the answer off at 12345 rows (the host's PHP memory_limit), and "
            "this step needs the whole answer, so it stopped. Raise the tunnel script's "
            "memory_limit.");
  EXPECT_EQ(error_of([] { require_complete(TunnelResult{}); }), "<no error>");

  // The reply to a write has no columns, only the number of rows affected and the insert id.
  TunnelResult write =
      parse_tunnel_result(json::parse(R"({"ok":true,"affected":3,"insert_id":9})"));
  EXPECT_TRUE(write.columns.empty());
  EXPECT_EQ(write.affected, 3u);
  EXPECT_EQ(write.insert_id, 9u);
  // An empty error text is passed on as it is. In the next reply "ok" is 1 and not true, which
  // counts as a failure, and "unknown error" fills in for the text it lacks.
  EXPECT_EQ(error_of([] { parse_tunnel_result(json::parse(R"({"ok":false,"error":""})")); }), "");
  EXPECT_EQ(error_of([] { parse_tunnel_result(json::parse(R"({"ok":1})")); }), "unknown error");
}

TEST(TunnelTransport, RequestKeysGoSortedByName) {
  // boost::json::object keeps its keys in the order they were set. They are set out of order here,
  // so the sorted text has to come from tunnel_request_text.
  json::object o;
  o["v"] = 3;
  o["op"] = "query";
  o["max_rows"] = 200000;
  o["sql"] = "SELECT \"a\"";
  o["db"] = "";
  EXPECT_EQ(tunnel_request_text(o),
            R"({"db":"","max_rows":200000,"op":"query","sql":"SELECT \"a\"","v":3})");
  EXPECT_EQ(tunnel_request_text({}), "{}");
}

TEST(TunnelTransport, AReplyThatIsNotJsonNamesWhereItStops) {
  EXPECT_EQ(parse_tunnel_reply(R"({"ok":true})").at("ok"), true);
  // Lines and columns count from 1. Two blanks precede the broken word on the second line, which
  // puts it at column 3.
  const std::string broken = error_of([] { parse_tunnel_reply("{\"ok\":\n  tru}"); });
  EXPECT_TRUE(broken.starts_with("Bad tunnel response: ")) << broken;
  EXPECT_TRUE(broken.ends_with(" at line 2 column 3")) << broken;  // where "tru" begins
  // The object is complete, and what follows it is the error: the x is the fourth character.
  const std::string trailing = error_of([] { parse_tunnel_reply("{} x"); });
  EXPECT_TRUE(trailing.ends_with(" at line 1 column 4")) << trailing;
  EXPECT_TRUE(error_of([] { parse_tunnel_reply(""); }).starts_with("Bad tunnel response: "));
}

TEST(TunnelTransport, FailsBeforeTheNetworkOnBadSettings) {
  // The checks run before anything is sent, and each step below mends one setting to reach the
  // next check: no config, then a key that is still encrypted, then a blank URL.
  records::Connection conn;
  EXPECT_EQ(error_of([&] { tunnel_query(conn, "", "SELECT 1"); }), "No tunnel config");
  EXPECT_EQ(error_of([&] { tunnels::tunnel_ping(conn); }), "No tunnel config");
  conn.http_tunnel = records::HttpTunnelConfig{};
  conn.http_tunnel->url = "http://127.0.0.1:1/never";
  // This is a key still in its stored, encrypted form. It must not reach the hex check, whose
  // message would send the user looking for a typing mistake.
  conn.http_tunnel->key = "enc:v1:abc";
  EXPECT_EQ(error_of([&] { tunnel_query(conn, "", "SELECT 1"); }),
            "The saved tunnel key could not be decrypted — the system keyring is locked or the "
            "encryption key is missing. Unlock the keyring and restart QuorSQL, or re-enter the "
            "tunnel key.");
  conn.http_tunnel->key = kKey;
  conn.http_tunnel->url = "  ";
  EXPECT_EQ(error_of([&] { tunnel_query(conn, "", "SELECT 1"); }), "Tunnel URL is empty");
  // With the key and the URL both in order, only the connection itself is left to fail, and the
  // message changes to one about the request.
  conn.http_tunnel->url = "http://127.0.0.1:1/never";
  const std::string refused = error_of([&] { tunnel_query(conn, "", "SELECT 1"); });
  EXPECT_TRUE(refused.starts_with("Tunnel request failed: ")) << refused;
}

// --- against the generated endpoint --------------------------------------------

using testenv::tunnel_profile;

// Sends a body as it is, past the tunnel client's own sealing, checks and repeats, so a test can
// send what the client never would and see the bare status and headers.
core::HttpResponse raw_post(const std::string& url, const std::string& body,
                            const std::string& method = "POST") {
  core::HttpRequest r;
  r.method = method;
  r.url = url;
  r.body = body;
  return core::tunnel_http_client().send(r);
}

// Seals whatever object it is given. Missing or invalid fields stay so, because refusing them is
// the endpoint's part.
std::string sealed(const json::object& request, const std::string& key_hex) {
  return tunnel_encrypt(parse_tunnel_key(key_hex), json::serialize(request));
}

// Seconds since 1970, the unit of a request's "ts".
int64_t now() { return std::time(nullptr); }

// The copy of the endpoint the test servers' address reaches, as its
// answer to a ping names it: a request that runs is sealed for it.
std::string endpoint_record() {
  const auto& ep = testenv::tunnel_endpoint();
  // A ping needs no record of its own, so it can be used to ask for the one that other requests
  // must name.
  const json::object ping{
      {"v", kTunnelProtocol}, {"ts", now()}, {"op", "ping"}, {"nonce", random_hex(16)}};
  const auto r = raw_post(ep.url, sealed(ping, ep.key));
  const json::value reply = json::parse(tunnel_decrypt(parse_tunnel_key(ep.key), r.body));
  return std::string(reply.at("record").as_string());
}

// A request as the client seals it, with `nonce` (none when empty).
json::object request(std::string_view op, std::string_view sql, const std::string& nonce) {
  // Starts from the body the client builds and then sets the fields that belong to a single
  // sending: version, time, nonce and record.
  json::object o =
      tunnel_request_body(tunnel_profile(), {}, testenv::mysql_server().database, op, sql);
  o["v"] = kTunnelProtocol;
  // As far ahead as the window allows: a record the endpoint began anew
  // starts there, and this computer's clock is the host's.
  o["ts"] = now() + kClockWindow;
  if (!nonce.empty()) o["nonce"] = nonce;
  // This sends a ping each time, so building a request already needs the endpoint to be up.
  o["record"] = endpoint_record();
  return o;
}

// The page is compared byte by byte with every refusal, so a change to the endpoint's page has to
// be made here as well.
constexpr std::string_view kNotFoundPage =
    "<!DOCTYPE html><html><head><title>404 Not Found</title></head><body><h1>Not "
    "Found</h1></body></html>";

// Shared by the tests that need the PHP endpoint. SetUp runs before each of them and makes the
// handshake, so a test may send its own sealed requests straight away.
class TunnelEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(tunnel);
    // The endpoint's record of requests exists before a test sends requests
    // of its own making: a new record refuses those stamped before it began,
    // which the program's client answers by sending them again.
    tunnel_handshake(*tunnel_profile().http_tunnel);
  }
  // The database on the MySQL test server that the statements run in.
  const std::string& db() const { return testenv::mysql_server().database; }
};

// The test servers write the endpoint once, when they start: after a rebuild
// that changed it, every tunnel test would pass or fail on the old one.
TEST_F(TunnelEndpoint, TheServedScriptIsThisBuilds) {
  const std::filesystem::path served =
      std::filesystem::path(testenv::php_server().dir) / "tunnel.php";
  std::ifstream in(served, std::ios::binary);
  ASSERT_TRUE(in) << served;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The texts are compared inside EXPECT_TRUE, because EXPECT_EQ would print both scripts in full
  // when they differ.
  EXPECT_TRUE(text ==
              build_tunnel_script(testenv::tunnel_endpoint().key, std::nullopt, std::nullopt))
      << served << " is not the endpoint this build makes: restart the test servers "
      << "(scripts/testenv stop DIR, then start DIR) after changing it";
}

TEST_F(TunnelEndpoint, PingAnswersItsProtocolWithoutCredentials) {
  records::Connection conn = tunnel_profile();
  conn.http_tunnel->enabled = false;  // the ping does not look at it
  json::value info = json::parse(tunnels::tunnel_ping(conn));
  EXPECT_EQ(info.at("protocol").as_int64(), kTunnelProtocol);
  EXPECT_EQ(info.at("app_protocol").as_int64(), kTunnelProtocol);
  EXPECT_TRUE(info.at("mysqli").as_bool());
  EXPECT_TRUE(info.at("openssl").as_bool());
  EXPECT_TRUE(std::string_view(info.at("php").as_string()).starts_with("8."));
  // The served script was built without limits, so it reports an empty request for memory.
  EXPECT_EQ(info.at("requested_memory_limit").as_string(), "");
  EXPECT_EQ(info.at("post_max_size").as_string(), "8M");

  const std::string key = testenv::tunnel_endpoint().key;
  // Each older protocol version still gets an answer to a ping, even without a nonce. A client can
  // then learn that the script and the program differ instead of seeing a missing file.
  for (int v = 1; v <= static_cast<int>(kTunnelProtocol); ++v) {
    auto r = raw_post(testenv::tunnel_endpoint().url,
                      sealed({{"v", v}, {"ts", now()}, {"op", "ping"}}, key));
    EXPECT_EQ(r.status, 200) << v;
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  }
  // The address with little memory makes the two limits pull apart: 32 MB of memory against 8 MB
  // for a request.
  const TunnelLimits small = tunnel_limits(tunnel_profile(testenv::tunnel_endpoint().small_url));
  EXPECT_EQ(small.memory_bytes, 32u * 1024 * 1024);
  EXPECT_EQ(small.post_max_bytes, 8u * 1024 * 1024);
  // In numbers: 8388608 / 6 = 1398101, and 33554432 / 3 = 11184810, so the smaller one decides the
  // size of a batch.
  EXPECT_EQ(small.batch_bytes, 1398101u);  // 8M post_max_size / 6 is below 32M / 3
  // Nine tenths of post_max_size, 8388608 * 0.9, rounded down.
  EXPECT_EQ(small.statement_bytes, 7549747u);
  // An endpoint that cannot be asked leaves the defaults.
  const TunnelLimits none = tunnel_limits(tunnel_profile("http://127.0.0.1:1/nothing.php"));
  // No exception reaches the caller here: batches use the general cap, and a statement has no
  // limit that is known.
  EXPECT_EQ(none.batch_bytes, kByteBudgetCap);
  EXPECT_FALSE(none.statement_bytes);
}

TEST(BatchPacker, FillsByBytesAndByCountAndNeverLeavesABatchEmpty) {
  // A budget of 100 bytes and at most 3 entries. add answers whether the entry fits, and on false
  // the caller has to send the batch, clear it and add the entry again.
  BatchPacker bytes(100, 3);
  // Without this exception a statement larger than the budget would be refused by every empty
  // batch and could never be sent.
  EXPECT_TRUE(bytes.add(500));  // the first joins whatever its size
  EXPECT_FALSE(bytes.add(1));
  bytes.clear();
  EXPECT_TRUE(bytes.add(60));
  EXPECT_TRUE(bytes.add(40));  // exactly the budget
  EXPECT_FALSE(bytes.add(1));
  // The refused byte was not counted: 60 + 40 = 100 bytes in 2 entries.
  EXPECT_EQ(bytes.count(), 2u);
  EXPECT_EQ(bytes.bytes(), 100u);
  // Three bytes are far below the 1000 allowed, so it is the number of entries that refuses the
  // fourth.
  BatchPacker count(1000, 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(count.add(1));
  EXPECT_FALSE(count.add(1));
}

TEST_F(TunnelEndpoint, EveryRejectedRequestLooksLikeAMissingFile) {
  const auto& ep = testenv::tunnel_endpoint();
  // A well-formed key that is not the endpoint's own.
  const std::string other_key(64, 'c');
  // The endpoint answers this ping when it is sealed with its key, so in the cases that use it
  // only the key or the server's setup is at odds.
  const json::object ping{{"v", 3}, {"ts", now()}, {"op", "ping"}};
  struct Case {
    const char* what;
    std::string url, body, method;
  };
  // Each case breaks one thing. Pings of older versions are answered, but a query must have the
  // current version, which is why the one of protocol 3 is otherwise complete.
  const std::vector<Case> cases = {
      {"GET", ep.url, "", "GET"},
      {"empty body", ep.url, "", "POST"},
      {"wrong key", ep.url, sealed(ping, other_key), "POST"},
      {"version past the script's", ep.url,
       sealed({{"v", kTunnelProtocol + 1}, {"ts", now()}, {"op", "ping"}}, ep.key), "POST"},
      {"version 0", ep.url, sealed({{"v", 0}, {"ts", now()}, {"op", "ping"}}, ep.key), "POST"},
      {"no version", ep.url, sealed({{"ts", now()}, {"op", "ping"}}, ep.key), "POST"},
      {"empty plaintext", ep.url, tunnel_encrypt(parse_tunnel_key(ep.key), ""), "POST"},
      {"not JSON", ep.url, tunnel_encrypt(parse_tunnel_key(ep.key), "{v:3"), "POST"},
      {"unknown op", ep.url, sealed(request("drop", "", random_hex(16)), ep.key), "POST"},
      // Without a nonce a request could be run twice.
      {"query without nonce", ep.url, sealed(request("query", "SELECT 1", ""), ep.key), "POST"},
      {"query with a short nonce", ep.url, sealed(request("query", "SELECT 1", "abc"), ep.key),
       "POST"},
      {"query of protocol 3", ep.url,
       sealed(
           [&] {
             // Built by the same helper as a good request, so the version is the only difference.
             json::object o = request("query", "SELECT 1", random_hex(16));
             o["v"] = 3;
             return o;
           }(),
           ep.key),
       "POST"},
      {"php -n, no mysqli", ep.bare_url, sealed(ping, ep.key), "POST"},
  };
  // Status, page, content type and the absent X-Powered-By must all match. A single difference
  // would tell a caller without the key that a script is there.
  for (const Case& c : cases) {
    auto r = raw_post(c.url, c.body, c.method);
    EXPECT_EQ(r.status, 404) << c.what;
    EXPECT_EQ(r.body, kNotFoundPage) << c.what;
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=UTF-8") << c.what;
    EXPECT_FALSE(r.header("X-Powered-By").has_value()) << c.what;
  }
  // An empty plaintext still seals to 12 + 16 = 28 bytes, so that case above sends a real envelope
  // and is not the empty body over again.
  EXPECT_EQ(tunnel_encrypt(parse_tunnel_key(ep.key), "").size(), 28u);
}

TEST_F(TunnelEndpoint, ClockWindowIsThreeHundredSeconds) {
  const auto& ep = testenv::tunnel_endpoint();
  const std::string key = parse_tunnel_key(ep.key);
  // Even a refused time is answered with status 200 and a sealed reply. The sender has shown that
  // it holds the key, so it may learn the reason, unlike the requests that get the missing page.
  auto reply_for = [&](int64_t ts) {
    auto r = raw_post(ep.url, sealed({{"v", 3}, {"ts", ts}, {"op", "ping"}}, ep.key));
    EXPECT_EQ(r.status, 200);
    return json::parse(tunnel_decrypt(key, r.body)).as_object();
  };
  // A few seconds of slack for the time between here and the script.
  EXPECT_TRUE(reply_for(now() + 295).at("ok").as_bool());
  EXPECT_TRUE(reply_for(now() - 295).at("ok").as_bool());
  // Both sides of the window are tried, 5 seconds beyond the 300, and a time of 0 as the extreme.
  for (int64_t ts : {now() + 305, now() - 305, int64_t{0}}) {
    json::object o = reply_for(ts);
    EXPECT_FALSE(o.at("ok").as_bool());
    EXPECT_EQ(o.at("error").as_string(), "Request timestamp outside allowed window");
    EXPECT_EQ(o.at("errno").as_int64(), 0);
  }
}

TEST_F(TunnelEndpoint, EveryCellTypeRoundTrips) {
  const records::Connection conn = tunnel_profile();
  // Every byte value once, including NUL, quotes and bytes that are not UTF-8.
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  tunnel_exec(conn, db(), "DROP TABLE IF EXISTS tunnel_cells");
  tunnel_exec(conn, db(),
              "CREATE TABLE tunnel_cells (id INT PRIMARY KEY, b BLOB, bits BIT(64), "
              "d DECIMAL(65,30), g GEOMETRY, t TEXT, e TEXT, n TEXT, "
              "dt DATETIME(6)) CHARACTER SET utf8mb4");
  const std::string text = "emoji 😀 quote ' backslash \\ end";
  // Only the text goes through a parameter. The decimal uses all 65 digits, 35 before the point
  // and 30 after, far more than a floating point number could carry.
  TunnelResult ins = tunnel_exec(
      conn, db(),
      tunnel_inline_params(
          "INSERT INTO tunnel_cells VALUES (1, X'" + core::hex_encode_upper(all_bytes) +
              "', b'1111111111111111111111111111111111111111111111111111111111111111', "
              "'12345678901234567890123456789012345.123456789012345678901234567891', "
              "ST_GeomFromText('POINT(1 2)'), ?, '', NULL, '2024-02-29 23:59:59.123456')",
          {text}));
  EXPECT_EQ(ins.affected, 1u);

  TunnelResult r = tunnel_query(conn, db(), "SELECT * FROM tunnel_cells");
  ASSERT_EQ(r.rows.size(), 1u);
  const TunnelRow& row = r.rows[0];
  EXPECT_EQ(r.binary_cells.at({0, 1}), all_bytes);
  EXPECT_EQ(row[1], "<binary 256 bytes>");
  // 64 one bits are 2^64 - 1, beyond a signed 64-bit number, so the value has to travel as text.
  EXPECT_EQ(row[2], "18446744073709551615");
  EXPECT_EQ(row[3], "12345678901234567890123456789012345.123456789012345678901234567891");
  // The server's own HEX gives a second view of the geometry's bytes to compare with, without
  // writing its format down here.
  TunnelResult hex = tunnel_query(conn, db(), "SELECT HEX(g) FROM tunnel_cells");
  EXPECT_EQ(core::hex_encode_upper(r.binary_cells.at({0, 4})), *hex.rows[0][0]);
  EXPECT_EQ(row[5], text);
  EXPECT_EQ(row[6], "");
  EXPECT_FALSE(row[7].has_value());
  EXPECT_EQ(row[8], "2024-02-29 23:59:59.123456");
  EXPECT_FALSE(r.truncated.has_value());

  // The literals written from the rows read give back the same row.
  std::string values;
  // Starts at column 1 because the id is the primary key: the copy gets id 2 in front of the
  // literals made from row 1.
  for (size_t c = 1; c < r.columns.size(); ++c) values += ", " + tunnel_cell_literal(r, 0, c);
  tunnel_exec(conn, db(), "INSERT INTO tunnel_cells VALUES (2" + values + ")");
  // The join gives one row only if each column is equal in both. The NULL column is tested with IS
  // NULL, since NULL = NULL is not true in SQL.
  TunnelResult same = tunnel_query(
      conn, db(),
      "SELECT COUNT(*) FROM tunnel_cells a JOIN tunnel_cells b ON a.id = 1 AND b.id = 2 "
      "AND a.b = b.b AND a.bits = b.bits AND a.d = b.d AND ST_Equals(a.g, b.g) AND a.t = b.t "
      "AND a.e = b.e AND b.n IS NULL AND a.dt = b.dt");
  EXPECT_EQ(same.rows[0][0], "1");
  tunnel_exec(conn, db(), "DROP TABLE tunnel_cells");
}

TEST_F(TunnelEndpoint, TextThatLooksLikeBytesStaysText) {
  // Text cells that look like the endpoint's Base64 come back as written;
  // real bytes still come back as bytes.
  TunnelResult r = tunnel_query(
      tunnel_profile(), db(),
      "SELECT 'b64:aGVsbG8=' AS t, CAST('b64:aGVsbG8=' AS BINARY) AS b, 'aGVsbG8=' AS plain, "
      "X'00FF' AS raw");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "b64:aGVsbG8=");
  // The cast makes this a column of bytes. They happen to be valid UTF-8, so they can be read in
  // the row as text and are held in binary_cells too.
  EXPECT_EQ(r.rows[0][1], "b64:aGVsbG8=");
  EXPECT_EQ(r.binary_cells.at({0, 1}), "b64:aGVsbG8=");
  EXPECT_EQ(r.rows[0][2], "aGVsbG8=");
  // Neither text column has an entry among the bytes, so the mark follows the column's type and
  // not the look of its content.
  EXPECT_EQ(r.binary_cells.count({0, 0}) + r.binary_cells.count({0, 2}), 0u);
  // The explicit length keeps the leading NUL from making this an empty string.
  EXPECT_EQ(r.binary_cells.at({0, 3}), std::string("\x00\xff", 2));
  EXPECT_EQ(r.rows[0][3], "<binary 2 bytes>");
}

TEST_F(TunnelEndpoint, ReplayedRequestsAndSwappedRepliesAreRefused) {
  const auto& ep = testenv::tunnel_endpoint();
  const std::string key = parse_tunnel_key(ep.key);
  const records::Connection conn = tunnel_profile();
  tunnel_exec(conn, db(), "DROP TABLE IF EXISTS tunnel_replay");
  tunnel_exec(conn, db(), "CREATE TABLE tunnel_replay (v INT)");
  // One sealed INSERT, as captured on its way, sent three times.
  const std::string insert =
      sealed(request("exec", "INSERT INTO tunnel_replay VALUES (1)", random_hex(16)), ep.key);
  std::vector<json::object> replies;
  for (int i = 0; i < 3; ++i) {
    // The same sealed bytes go out each time. Sent through the client, each would be a new request
    // with its own nonce, and none would be a replay.
    auto r = raw_post(ep.url, insert);
    // A replay is answered too, with status 200, and the refusal stands inside the sealed reply.
    ASSERT_EQ(r.status, 200) << i;
    replies.push_back(json::parse(tunnel_decrypt(key, r.body)).as_object());
  }
  EXPECT_EQ(replies[0].at("ok"), true);
  for (int i : {1, 2}) {
    EXPECT_EQ(replies[i].at("ok"), false) << i;
    EXPECT_EQ(replies[i].at("error"),
              "Request refused: the tunnel script has already received this request once (a "
              "replay).")
        << i;
  }
  // One row shows that the repeats were refused before their statement ran, not after.
  EXPECT_EQ(tunnel_query(conn, db(), "SELECT COUNT(*) FROM tunnel_replay").rows[0][0], "1");

  // A reply recorded for one request, served for another: a host that
  // answers with what it saw before.
  auto answer = raw_post(ep.url, sealed(request("query", "SELECT 2", random_hex(16)), ep.key));
  ASSERT_EQ(answer.status, 200);
  const auto& php = testenv::php_server();
  // The reply is stored still sealed with the right key, so it decrypts without complaint. Only
  // its tie to the request it answered can give it away.
  std::ofstream(std::filesystem::path(php.dir) / "tunnel_recorded.bin", std::ios::binary)
      << answer.body;
  std::ofstream(std::filesystem::path(php.dir) / "tunnel_recorded.php")
      << "<?php header('Content-Type: application/octet-stream'); "
         "readfile(__DIR__ . '/tunnel_recorded.bin');";
  const records::Connection swapped = tunnel_profile(php.url + "/tunnel_recorded.php");
  const std::string refused =
      "The tunnel's reply does not answer this request (a replayed or swapped reply); it was not "
      "used.";
  // A read can simply fail: nothing was changed, so the message needs no word on whether it ran.
  EXPECT_EQ(error_of([&] { tunnel_query(swapped, db(), "SELECT 1"); }), refused);
  // A write whose reply is swapped may have run: the endpoint is asked,
  // and an answer swapped too leaves it unknown, said so.
  EXPECT_EQ(error_of([&] { tunnel_exec(swapped, db(), "DELETE FROM tunnel_replay"); }),
            "The tunnel's reply was lost (" + refused +
                "), and whether the request ran cannot be "
                "learned (" +
                refused + "): its statements may or may not have run.");
  // The DELETE went only to the recorded page, so the table is removed over the real endpoint.
  tunnel_exec(conn, db(), "DROP TABLE tunnel_replay");
}

TEST_F(TunnelEndpoint, AStatementLargerThanTheHostAllowsSaysSo) {
  // post_max_size is 8M, and this host's PHP drops a larger body before the
  // script runs: the script sees an empty request.
  const std::string big(9 * 1024 * 1024, 'x');
  const records::Connection host = tunnel_profile(testenv::post_max_tunnel_url());
  // Shows that this host works in general, so the failure below can only come from the size.
  EXPECT_EQ(tunnel_exec(host, db(), "SELECT 1").affected, 0u);  // a small one passes
  const std::string message =
      error_of([&] { tunnel_exec(host, db(), "SELECT LENGTH('" + big + "')"); });
  // The message is cut to 300 characters when printed, because it could otherwise carry the 9 MB
  // statement into the log.
  EXPECT_TRUE(message.starts_with("The statement is too large for the HTTP tunnel: its request ("))
      << message.substr(0, 300);
  // 8 MB written in KB: 8 * 1024 = 8192.
  EXPECT_NE(message.find("is larger than the host's post_max_size (8192 KB)"), std::string::npos)
      << message.substr(0, 300);
}

TEST_F(TunnelEndpoint, SessionParsesBackslashLiteralsWhateverTheServerMode) {
  records::Connection conn = tunnel_profile();
  // init runs before the statements; the endpoint's own mode fix runs first
  // and an init that sets the mode is the user's choice, so check the
  // default session.
  TunnelResult r =
      tunnel_query(conn, db(),
                   "SELECT @@SESSION.sql_mode, " + engines::mysql_quote_literal("a\\'b") +
                       ", @@character_set_connection");
  EXPECT_EQ(r.rows[0][0]->find("NO_BACKSLASH_ESCAPES"), std::string::npos);
  // The literal has its backslash doubled. Under NO_BACKSLASH_ESCAPES both would be kept and the
  // text would come back one character longer.
  EXPECT_EQ(r.rows[0][1], "a\\'b");
  EXPECT_EQ(r.rows[0][2], "utf8mb4");
}

TEST_F(TunnelEndpoint, RowCapIsReportedOnlyWhenRowsWereLeft) {
  const records::Connection conn = tunnel_profile();
  // seq_1_to_200000 is a table of MariaDB's sequence engine that yields those numbers. Exactly as
  // many rows as the cap are a whole answer, so the count alone must not mark it as cut.
  TunnelResult exact = tunnel_query(conn, db(), "SELECT seq FROM seq_1_to_200000");
  EXPECT_EQ(exact.rows.size(), 200000u);
  EXPECT_FALSE(exact.truncated.has_value());
  TunnelResult over = tunnel_query(conn, db(), "SELECT seq FROM seq_1_to_200001");
  EXPECT_EQ(over.rows.size(), 200000u);
  EXPECT_EQ(over.truncated, "rows");
  // The rows kept are the first ones, up to the cap, and the one beyond it is what was left out.
  EXPECT_EQ(over.rows.back()[0], "200000");
}

TEST_F(TunnelEndpoint, MemoryAndTimeGuardsCutTheResult) {
  // 200000 rows of 1000 characters come to about 200 MB, far past the 32 MB this address has.
  TunnelResult mem = tunnel_query(tunnel_profile(testenv::tunnel_endpoint().small_url), db(),
                                  "SELECT REPEAT('x', 1000) FROM seq_1_to_200000");
  EXPECT_EQ(mem.truncated, "memory");
  EXPECT_GT(mem.rows.size(), 0u);
  EXPECT_LT(mem.rows.size(), 200000u);
  // The guard looks at the memory once every 256 rows, so a cut always falls on a multiple of
  // that.
  EXPECT_EQ(mem.rows.size() % 256, 0u);

  records::Connection slow = tunnel_profile();
  slow.http_tunnel->php_time_limit = "1";  // a budget of 1000 ms
  // Wide rows, so the server sends them as they come instead of holding
  // thousands of tiny ones in its network buffer past the budget.
  TunnelResult time =
      tunnel_query(slow, db(), "SELECT SLEEP(0.01), REPEAT('x', 4000) FROM seq_1_to_5000");
  EXPECT_EQ(time.truncated, "time");
  // 256 rows at 10 ms each take about 2.56 seconds. The budget of 1 second is already spent when
  // the clock is first looked at, so the result ends there.
  EXPECT_EQ(time.rows.size(), 256u);
}

TEST_F(TunnelEndpoint, BatchStopsAtItsFailingStatement) {
  const records::Connection conn = tunnel_profile();
  tunnel_exec(conn, db(), "DROP TABLE IF EXISTS tunnel_batch");
  tunnel_exec(conn, db(), "CREATE TABLE tunnel_batch (v INT)");
  TunnelBatchReply reply =
      tunnel_batch(conn, db(),
                   {"INSERT INTO tunnel_batch VALUES (1)", "INSERT INTO no_such_table VALUES (2)",
                    "INSERT INTO tunnel_batch VALUES (3)"},
                   {"SET @seen = 41"});
  // The results end with the failing statement: one success and one error text, and nothing for
  // the third, which was not started.
  ASSERT_EQ(reply.results.size(), 2u);
  EXPECT_EQ(std::get<TunnelResult>(reply.results[0]).affected, 1u);
  EXPECT_NE(std::get<std::string>(reply.results[1]).find("no_such_table"), std::string::npos);
  // The flag tells of a batch ended by the time budget. A statement that failed is found in the
  // results instead, so a caller has to look at both.
  EXPECT_FALSE(reply.stopped);
  // The insert before the error stays, as nothing rolls the batch back.
  EXPECT_EQ(tunnel_query(conn, db(), "SELECT GROUP_CONCAT(v) FROM tunnel_batch").rows[0][0], "1");

  // The checked form turns the first error in a batch into an exception, so its callers get either
  // every result or none.
  const std::string failure = error_of([&] {
    tunnel_batch_checked(conn, db(), {"SELECT 1", "SELECT * FROM no_such_table", "SELECT 3"});
  });
  EXPECT_NE(failure.find("no_such_table"), std::string::npos) << failure;
  std::vector<TunnelResult> ok = tunnel_batch_checked(conn, db(), {"SET @x = 5", "SELECT @x"});
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[1].rows[0][0], "5");  // one session for the whole batch

  // The first statement runs even past the budget; the next is not started.
  records::Connection slow = conn;
  slow.http_tunnel->php_time_limit = "1";
  // The sleep of 1.2 seconds is longer than the budget of 1, which is then used up before the
  // second statement.
  TunnelBatchReply cut = tunnel_batch(slow, db(), {"SELECT SLEEP(1.2)", "SELECT 2"});
  EXPECT_EQ(cut.results.size(), 1u);
  EXPECT_TRUE(cut.stopped);
  // In the checked form a batch that was cut is an error too, since its last results are absent.
  EXPECT_EQ(error_of([&] {
              tunnel_batch_checked(slow, db(), {"SELECT SLEEP(1.2)", "SELECT 2"});
            }),
            "The tunnel stopped the batch before its end (time limit).");
  tunnel_exec(conn, db(), "DROP TABLE tunnel_batch");
}

// A session that cannot be opened as asked runs nothing: a database gone
// since a script chose it must not send the request's statements to the
// profile's own.
TEST_F(TunnelEndpoint, AFailedOpeningStatementFailsTheRequest) {
  const records::Connection conn = tunnel_profile();
  // The table must not exist beforehand, because its absence is what later proves that the
  // statement did not run.
  tunnel_exec(conn, db(), "DROP TABLE IF EXISTS tunnel_init_gone");
  struct Case {
    const char* what;
    std::vector<std::string> init;
    int code;
  };
  for (const Case& c : {Case{"a database dropped", {"USE tunnel_no_such_database"}, 1049},
                        Case{"a later one of several", {"SET @a = 1", "THIS IS NOT SQL"}, 1064}}) {
    SCOPED_TRACE(c.what);
    // Error's kind and code are needed here, which error_of drops. When nothing is thrown, the
    // text "ran" shows up in the failed checks.
    const Error e = [&] {
      try {
        tunnel_batch(conn, db(), {"CREATE TABLE tunnel_init_gone (v INT)"}, c.init);
      } catch (const Error& e) {
        return e;
      }
      return Error("ran");
    }();
    EXPECT_EQ(e.kind(), ErrorKind::mysql) << e.text();
    // The server's own number comes through: 1049 for an unknown database and 1064 for a syntax
    // error.
    EXPECT_EQ(e.code(), c.code) << e.text();
    // The request's statement would have created this table. In the second case the first opening
    // statement had succeeded, and that is still not enough to go on.
    EXPECT_TRUE(tunnel_query(conn, db(), "SHOW TABLES LIKE 'tunnel_init_gone'").rows.empty());
  }
  // A session's own opening statements are tried, as a direct session
  // tries them: one the server refuses is passed over.
  const TunnelBatchReply tried = tunnel_batch(
      conn, db(), {"SELECT @a"}, {"SET SESSION max_allowed_packet = 1024", "SET @a = 7"}, 1);
  // The session value of max_allowed_packet is read-only, so the server refuses to set it. The
  // opening statement after it still ran, as @a is 7.
  ASSERT_EQ(tried.results.size(), 1u);
  EXPECT_EQ(std::get<TunnelResult>(tried.results[0]).rows.at(0).at(0), "7");
}

// A statement with bytes that are not UTF-8 (a dump's image, written as
// it is) reaches the server as those bytes, in every place a request
// carries a statement.
TEST_F(TunnelEndpoint, StatementsWithBytesThatAreNotUtf8ArriveAsTheyAre) {
  const records::Connection conn = tunnel_profile();
  tunnel_exec(conn, db(), "DROP TABLE IF EXISTS tunnel_bytes");
  tunnel_exec(conn, db(), "CREATE TABLE tunnel_bytes (id INT, b LONGBLOB)");
  // The length is given because the bytes include NULs: 19 written characters and the literal's
  // closing NUL make 20.
  const std::string png("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\xff\xfe\xc3", 20);
  // The bytes have to be invalid UTF-8, or the test would pass without trying what it is about.
  ASSERT_FALSE(core::is_valid_utf8(png));
  // The bytes go into the literal as they are, which works because none of them is a quote or a
  // backslash.
  auto insert = [&](int id) {
    return "INSERT INTO tunnel_bytes VALUES (" + std::to_string(id) + ", _binary'" + png + "')";
  };
  tunnel_exec(conn, db(), insert(1));
  tunnel_batch_checked(conn, db(), {insert(2), insert(3)});
  // As an opening statement, too: a variable set from the bytes.
  tunnel_batch(conn, db(), {"INSERT INTO tunnel_bytes VALUES (4, @png)"},
               {"SET @png = _binary'" + png + "'"});
  const TunnelResult r =
      tunnel_query(conn, db(), "SELECT id, HEX(b) FROM tunnel_bytes ORDER BY id");
  // One row from the single statement, two from the batch and one by way of the opening statement.
  ASSERT_EQ(r.rows.size(), 4u);
  // Compared as hex from the server, so the check does not depend on how bytes travel back in a
  // reply.
  for (const TunnelRow& row : r.rows) EXPECT_EQ(row[1], core::hex_encode_upper(png)) << *row[0];
  tunnel_exec(conn, db(), "DROP TABLE tunnel_bytes");
}

TEST_F(TunnelEndpoint, TransportMessages) {
  const auto& php = testenv::php_server();
  const std::filesystem::path dir = php.dir;
  // Puts a script into the folder PHP serves and gives its URL. The stream is a temporary that
  // closes at the end of its statement, so the file is complete before anyone asks for it.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return php.url + "/" + name;
  };
  // An old script: the same endpoint speaking protocol 2.
  std::string old = build_tunnel_script(testenv::tunnel_endpoint().key, std::nullopt, std::nullopt);
  const std::string current = fmt::format("define('QUOR_PROTOCOL', {});", kTunnelProtocol);
  // If the endpoint's wording changes, find gives npos and replace throws, so the test fails here
  // instead of running on a script that was never made old.
  old.replace(old.find(current), current.size(),
              fmt::format("define('QUOR_PROTOCOL', {});", kOutdatedProtocol));
  // Scripts before the nonce do not repeat it in their replies.
  const std::string echo = "$reply['nonce'] = $quor_reply_nonce;";
  old.replace(old.find(echo), echo.size(), "");
  struct Case {
    std::string url;
    std::string message;
  };
  // Each answer leads to its own advice, so the messages are compared whole. The statement sent is
  // tiny, which is why the one about size speaks of 0 KB.
  const std::vector<Case> cases = {
      {write("tunnel_v2.php", old),
       fmt::format("The tunnel script on the server is outdated (protocol v{}, this app needs "
                   "v{}). Download the script again and replace the file on the server.",
                   kOutdatedProtocol, kTunnelProtocol)},
      {php.url + "/no_such_tunnel.php",
       "Endpoint returned 404 — wrong URL, or the script rejected the key (re-download the script "
       "and upload it again)."},
      {write("tunnel_502.php", "<?php http_response_code(502);"),
       "Endpoint returned HTTP 502 Bad Gateway — the script failed on the server, most often by "
       "running out of PHP memory_limit or time. The host's error log has the details."},
      {write("tunnel_403.php", "<?php http_response_code(403);"),
       "Endpoint returned HTTP 403 Forbidden"},
      // A web server's own limit on the request's size.
      {write("tunnel_413.php", "<?php http_response_code(413);"),
       "The statement is too large for the HTTP tunnel: the web server refused its request (0 KB) "
       "as too large (HTTP 413 Payload Too Large). Raise the web server's request size limit, or "
       "send a smaller statement."},
      {write("tunnel_warning.php",
             "<?php echo \"<b>Warning</b>:  memory\\n  almost gone on line 3\";"),
       "Tunnel response failed to decrypt (wrong key or corrupted). The server answered: Warning: "
       "memory almost gone on line 3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { tunnel_query(tunnel_profile(c.url), db(), "SELECT 1"); }), c.message)
        << c.url;
  // An answer that breaks off after its status line failed in the reading.
  const std::string cut = error_of([&] {
    // The header promises 1000 bytes and only 9 follow, so the status arrives and the body does
    // not.
    tunnel_query(tunnel_profile(write("tunnel_cut.php",
                                      "<?php header('Content-Length: 1000'); echo 'cut short';")),
                 db(), "SELECT 1");
  });
  EXPECT_TRUE(cut.starts_with("Tunnel response read failed: ")) << cut;
  // Only the start is compared, because the rest of the server's message depends on its product
  // and version.
  EXPECT_EQ(error_of([&] { tunnel_query(tunnel_profile(), db(), "SELEC 1"); }).substr(0, 78),
            "error returned from database: 1064 (42000): You have an error in your SQL synt");
  // The text goes on after "(PHP" with details of the host, so the comparison stops at these 34
  // characters.
  EXPECT_EQ(tunnel_test_connection(tunnel_profile()).substr(0, 34),
            "Connected through HTTP tunnel (PHP");
}

}  // namespace
}  // namespace quorsql::tunnels::http
