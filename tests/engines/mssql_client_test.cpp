// Our TDS client against the scripted server: encryption and certificate
// choices, login failures, result sets, every wire type, parameters.
#include "engines/mssql/mssql_client.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "tds_fixture.hpp"
#include "tds_server.hpp"

namespace quorsql::engines::mssql {
namespace {

using testing::TdsServer;
using testing::TestCerts;
using testing::Tokens;
namespace t = quorsql::testing;

// ssl is left unset, which asks for encryption but accepts any certificate, so servers with a
// self-signed one work without further settings.
records::Connection profile(uint16_t port) {
  records::Connection c;
  c.db_type = records::DbType::mssql;
  c.host = "127.0.0.1";
  c.port = port;
  c.username = "sa";
  c.password = "Secret'1 x";
  return c;
}

// The trusted pair is signed by the test CA. The other is self-signed and passes only where the
// client does not check.
TdsServer::Options tls_options(bool trusted) {
  TdsServer::Options o;
  o.cert_file = trusted ? TestCerts::get().cert : TestCerts::get().self_cert;
  o.key_file = trusted ? TestCerts::get().key : TestCerts::get().self_key;
  return o;
}

records::SslConfig ssl(const std::string& mode, bool accept_invalid) {
  records::SslConfig s;
  s.enabled = true;
  s.mode = mode;
  s.accept_invalid_certs = accept_invalid;
  return s;
}

// Certificate checks trust only the test CA (OpenSSL's default paths honour
// SSL_CERT_FILE), and only while the guard lives.
struct TrustTestCa {
  // The final 1 replaces a value that is already set. The environment belongs to the whole
  // process, so the guard must exist before the first checked connection and stay until the last.
  TrustTestCa() {
    setenv("SSL_CERT_FILE", TestCerts::get().ca.c_str(), 1);
    setenv("SSL_CERT_DIR", TestCerts::get().dir.c_str(), 1);
  }
  ~TrustTestCa() {
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
  }
};

// Empty text means that the login worked; the client is then dropped at once and its connection
// closes. Exceptions other than Error are not caught.
std::string login_error(const records::Connection& c, const std::string& db = "") {
  try {
    mssql_connect(c, db);
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}

TEST(MssqlEncryption, ProfileSslMapsToLevelAndCheck) {
  struct Case {
    std::optional<records::SslConfig> ssl;
    MssqlEncryption want;
  };
  // A disabled block counts as no block at all, whatever its mode says, so it gives the same
  // result as nullopt.
  auto off = ssl("verify-full", false);
  off.enabled = false;
  // The second value of each result says whether the certificate is checked. verify-full checks
  // even with accept_invalid_certs set, while for require, prefer, verify-ca, allow and an empty
  // mode the check is the opposite of that flag. An empty mode asks for the same level as prefer.
  const std::vector<Case> cases = {
      {std::nullopt, {kEncryptOn, false}},
      {off, {kEncryptOn, false}},
      {ssl("verify-full", true), {kEncryptReq, true}},
      {ssl("require", true), {kEncryptReq, false}},
      {ssl("require", false), {kEncryptReq, true}},
      {ssl("disable", true), {kEncryptNotSup, true}},
      {ssl("prefer", true), {kEncryptOn, false}},
      {ssl("verify-ca", false), {kEncryptOn, true}},
      {ssl("allow", true), {kEncryptOn, false}},
      {ssl("", false), {kEncryptOn, true}},
  };
  // The index in the failure text points to the row of the table.
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(mssql_encryption(cases[i].ssl), cases[i].want) << i;
  // Unknown words (compared exactly) are refused, never read as the default.
  for (const char* word : {"Verify-Full", "verify_full", "strict", "on"}) {
    try {
      mssql_encryption(ssl(word, false));
      ADD_FAILURE() << word << " was accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()),
                std::string("Unknown SSL mode \"") + word +
                    "\" for SQL Server: use disable, prefer, require, verify-ca or verify-full.");
    }
  }
}

// Each row of the encryption table against a server with a CA-signed or a
// self-signed certificate.
TEST(MssqlConnect, EncryptionAndCertificateRows) {
  const auto& certs = TestCerts::get();
  TrustTestCa trust;
  // sent is the encryption byte that the client must offer, trusted_cert picks the server's
  // certificate, and ok tells whether the login must succeed.
  struct Case {
    const char* what;
    std::optional<records::SslConfig> ssl;
    bool trusted_cert;
    uint8_t sent;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"no ssl accepts any certificate", std::nullopt, false, kEncryptOn, true},
      {"verify-full, trusted", ssl("verify-full", false), true, kEncryptReq, true},
      {"verify-full ignores accept_invalid_certs", ssl("verify-full", true), false, kEncryptReq,
       false},
      {"require accepting invalid", ssl("require", true), false, kEncryptReq, true},
      {"require validating", ssl("require", false), false, kEncryptReq, false},
      {"prefer validating, trusted", ssl("prefer", false), true, kEncryptOn, true},
      {"prefer validating, self-signed", ssl("prefer", false), false, kEncryptOn, false},
      {"prefer accepting invalid", ssl("prefer", true), false, kEncryptOn, true},
  };
  for (const auto& c : cases) {
    TdsServer::Options o;
    o.cert_file = c.trusted_cert ? certs.cert : certs.self_cert;
    o.key_file = c.trusted_cert ? certs.key : certs.self_key;
    // A fresh server for each case, so the bytes it recorded come from that case alone.
    TdsServer server(o);
    server.script(
        "SELECT 1",
        Tokens().columns({{"", t::ti_fixed(0x38)}}).row({t::v_le(1, 4)}).done(1, true).bytes);
    auto p = profile(server.port());
    p.ssl = c.ssl;
    if (c.ok) {
      try {
        MssqlClient client = mssql_connect(p, "");
        // A successful connect is not enough: the session must be encrypted and must still carry a
        // query and its answer afterwards.
        EXPECT_TRUE(client.connection().encrypted()) << c.what;
        auto rows = mssql_query_rows(client, "SELECT 1");
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(mssql_cell_text(rows[0].cells[0]), "1") << c.what;
      } catch (const Error& e) {
        ADD_FAILURE() << c.what << ": " << e.text();
      }
    } else {
      // The streamed text is evaluated only when the check fails, so a passing case does not log
      // in a second time.
      EXPECT_TRUE(login_error(p).starts_with("MSSQL login: the server certificate was rejected"))
          << c.what << ": " << login_error(p);
    }
    // Calling front on an empty vector is undefined, so this ASSERT must stand before the next
    // check.
    ASSERT_FALSE(server.client_encryption_bytes().empty()) << c.what;
    // The offer is checked for refused logins too, since the client sends it before it sees the
    // certificate.
    EXPECT_EQ(server.client_encryption_bytes().front(), c.sent) << c.what;
  }
}

TEST(MssqlConnect, HostNameIsChecked) {
  TrustTestCa trust;
  TdsServer server(tls_options(true));
  auto p = profile(server.port());
  p.ssl = ssl("verify-full", false);
  p.host = ".";  // localhost, which the certificate names
  // Success under verify-full shows that the dot was turned into localhost before the name check;
  // a certificate does not name a dot.
  EXPECT_EQ(login_error(p), "");
  p.host = "127.0.0.2";  // reaches nothing: no server listens there
  // The text begins with connect and not login, so the failure came before any exchange with a
  // server.
  EXPECT_TRUE(login_error(p).starts_with("MSSQL connect: ")) << login_error(p);
}

// SQL Server itself speaks TLS 1.2 inside PRELOGIN: the server's last
// handshake flight then follows the client's.
TEST(MssqlConnect, TlsOneTwoServer) {
  TrustTestCa trust;
  auto o = tls_options(true);
  // Under TLS 1.3 the client's message ends the handshake, so a client that stops reading after
  // its own last message would pass with that version and fail here.
  o.tls12_only = true;
  TdsServer server(o);
  server.script(
      "SELECT 1",
      Tokens().columns({{"", t::ti_fixed(0x38)}}).row({t::v_le(1, 4)}).done(1, true).bytes);
  auto p = profile(server.port());
  // Full checking is on, so certificate and host name are verified in the older handshake as well.
  p.ssl = ssl("verify-full", false);
  MssqlClient client = mssql_connect(p, "");
  EXPECT_TRUE(client.connection().encrypted());
  EXPECT_EQ(mssql_query_rows(client, "SELECT 1").size(), 1u);
}

TEST(MssqlConnect, DisableSendsNotSupported) {
  {
    // Without certificate files the server offers no encryption, which suits a client that turns
    // it off.
    TdsServer server({});
    auto p = profile(server.port());
    p.ssl = ssl("disable", false);
    MssqlClient client = mssql_connect(p, "");
    EXPECT_FALSE(client.connection().encrypted());
    // The whole list is compared: one connection made one offer, with no second try at another
    // level.
    EXPECT_EQ(server.client_encryption_bytes(), std::vector<uint8_t>{kEncryptNotSup});
  }
  {
    auto o = tls_options(true);
    // Here the two sides cannot agree. The client must stop with its own message and not go on in
    // plain text or switch encryption on against the profile.
    o.encryption = kEncryptReq;
    TdsServer server(o);
    auto p = profile(server.port());
    p.ssl = ssl("disable", false);
    EXPECT_EQ(login_error(p),
              "MSSQL login: the server requires encryption, which this connection turns off");
  }
  {
    // The opposite conflict: a profile without SSL options still insists on encryption, so there
    // is no fall back to plain text.
    TdsServer server({});  // no certificate: encryption not supported
    EXPECT_EQ(
        login_error(profile(server.port())),
        "MSSQL login: the server does not support encryption, which this connection requires");
  }
}

TEST(MssqlConnect, LoginFailures) {
  // Self-signed is enough, as the profiles in this test set no SSL options.
  auto o = tls_options(false);
  o.denied_database = "secret_db";
  TdsServer server(o);
  auto p = profile(server.port());
  p.password = "wrong";
  // The server's message is kept whole, with the login stage in front and the error number behind.
  EXPECT_EQ(login_error(p), "MSSQL login: Login failed for user 'sa'. (error 18456)");
  p = profile(server.port());
  EXPECT_EQ(login_error(p, "secret_db"),
            "MSSQL login: Cannot open database \"secret_db\" requested by the login. The login "
            "failed. (error 4060)");
  EXPECT_EQ(login_error(p, "shop"), "");
  // Refused logins are recorded too: index 0 is the wrong password, 1 is secret_db and 2 is shop.
  auto logins = server.logins();
  ASSERT_EQ(logins.size(), 3u);
  EXPECT_EQ(logins[2].database, "shop");
  EXPECT_EQ(logins[2].password, "Secret'1 x");  // unscrambled by the server as the protocol says
  EXPECT_EQ(logins[2].tds_version, 0x74000004u);
  EXPECT_EQ(login_error(p, ""), "");
  // An empty database name is sent as it is, which leaves the choice to the server, unlike the
  // catalog listing that names master.
  EXPECT_EQ(server.logins().back().database, "");

  // Taken before the cases that must fail on the client's side, so that each connection they cause
  // can be counted.
  const int before = server.connections();
  // A password that still has this prefix was never decrypted. It is refused before connecting, so
  // the encrypted text does not go to the server as if it were the password.
  p.password = "enc:v1:AAAA";
  EXPECT_EQ(login_error(p),
            "The saved password could not be decrypted — the system keyring is locked or the "
            "encryption key is missing. Unlock the keyring and restart QuorSQL, or re-enter the "
            "password.");
  p.mssql_auth = "Windows";  // not exactly "windows": still a SQL login
  EXPECT_TRUE(login_error(p).starts_with("The saved password could not be decrypted"));
  // The password still has the prefix, yet the error is now about Windows authentication, so the
  // prefix check belongs to SQL logins only.
  p.mssql_auth = "windows";  // the password is not looked at
  EXPECT_EQ(login_error(p),
            "MSSQL login: integrated Windows authentication is not supported on this platform");
  // Setting a pipe name wins over host and port and over the login method, which is still windows
  // here.
  p.pipe_name = "";
  EXPECT_EQ(login_error(p), "Named Pipe open: named pipes are not supported on this platform");
  // Only the integrated login reached the server (its accept may lag).
  for (int i = 0; i < 100 && server.connections() < before + 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above waits at most 100 * 10 ms, about one second. The count is exact, so a
  // connection made by the undecrypted password or by the pipe case would show as well.
  EXPECT_EQ(server.connections(), before + 1);
}

TEST(MssqlConnect, RefusedPort) {
  // A server is started and dropped just to learn a port number that was free a moment ago and has
  // no listener now. The port is copied out because the server ends with its block.
  uint16_t port;
  {
    TdsServer gone({});
    port = gone.port();
  }
  EXPECT_EQ(login_error(profile(port)), "MSSQL connect: Connection refused");
}

// One server per test. p() gives a profile for it, and mssql_run_query opens its own connection
// from that profile, while tests that need a lasting session call mssql_connect themselves.
class MssqlStatements : public ::testing::Test {
 protected:
  MssqlStatements() : server_(tls_options(false)) {}
  records::Connection p() { return profile(server_.port()); }
  TdsServer server_;
};

TEST_F(MssqlStatements, FirstSetWithRowsIsAnswered) {
  // The first set has a column but no rows, and the second has one row. The three calls below
  // treat this answer differently.
  const std::string sql = "SELECT 1 AS a WHERE 1 = 0;\nSELECT 2 AS x";
  server_.script(sql, Tokens()
                          .columns({{"a", t::ti_bytelen(0x26, 4)}})
                          .done(0, true, 0xFD, 1)
                          .columns({{"x", t::ti_bytelen(0x26, 4)}})
                          .row({t::v_bytelen(t::v_le(2, 4))})
                          .done(1, true)
                          .bytes);
  // This call passes over the empty first set and answers with the second, so the column is x and
  // not a.
  auto r = mssql_run_query(p(), "", sql, {}, 200);
  EXPECT_EQ(r.columns, std::vector<std::string>{"x"});
  EXPECT_EQ(r.column_types, std::vector<std::string>{"Intn"});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "2");
  EXPECT_FALSE(r.query_id);
  MssqlClient c = mssql_connect(p(), "");
  // mssql_query_rows takes the first set even though it is empty, while mssql_batch_results
  // returns both.
  EXPECT_TRUE(mssql_query_rows(c, sql).empty());
  EXPECT_EQ(mssql_batch_results(c, sql).size(), 2u);
  // Byte-exact text on the wire, as UTF-16 after the header block.
  EXPECT_EQ(server_.requests().back().raw.substr(22), t::utf16(sql));
}

TEST_F(MssqlStatements, EmptySelectKeepsItsColumns) {
  server_.script("SELECT id, name FROM t WHERE 1 = 0",
                 Tokens()
                     .columns({{"id", t::ti_bytelen(0x26, 4)}, {"name", t::ti_nvarchar(100)}})
                     .done(0, true)
                     .bytes);
  // The INSERT answers with a row count but no column description, which is what sets it apart
  // from an empty SELECT.
  server_.script("INSERT INTO t VALUES (1)", Tokens().done(1, true).bytes);
  auto r = mssql_run_query(p(), "", "SELECT id, name FROM t WHERE 1 = 0", {});
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(r.column_types, (std::vector<std::string>{"Intn", "NVarchar"}));
  // No set has rows here, so the empty one is used and its column names and types still reach the
  // caller.
  EXPECT_TRUE(r.rows.empty());
  auto ins = mssql_run_query(p(), "", "INSERT INTO t VALUES (1)", {});
  EXPECT_TRUE(ins.columns.empty());
  // The server reported one affected row, but rows_total counts returned rows, so it stays 0.
  EXPECT_EQ(ins.rows_total, 0u);
  EXPECT_FALSE(ins.truncated);
}

TEST_F(MssqlStatements, RowLimit) {
  // Builds an answer with n rows holding 0 to n - 1, and a closing count that agrees with them.
  auto rows = [](int n) {
    Tokens tk;
    tk.columns({{"n", t::ti_fixed(0x38)}});
    for (int i = 0; i < n; ++i) tk.row({t::v_le(i, 4)});
    return tk.done(n, true).bytes;
  };
  server_.script("SELECT 250", rows(250));
  server_.script("SELECT 200", rows(200));
  struct Case {
    const char* sql;
    uint64_t max;
    size_t kept;
    bool truncated;
  };
  // Exactly 200 rows under a limit of 200 is not truncated, so the client must see a further row
  // before it says so. A limit of 0 keeps nothing and is still truncated, because rows were there.
  for (const Case& c : {Case{"SELECT 250", 200, 200, true}, Case{"SELECT 200", 200, 200, false},
                        Case{"SELECT 250", 0, 0, true}}) {
    auto r = mssql_run_query(p(), "", c.sql, {}, c.max);
    EXPECT_EQ(r.rows.size(), c.kept) << c.sql << " " << c.max;
    // The total follows the rows kept, 200 in the first case, and not the 250 that the server
    // sent.
    EXPECT_EQ(r.rows_total, c.kept);
    EXPECT_EQ(r.truncated, c.truncated) << c.sql << " " << c.max;
  }
}

// One row holding every wire type the client decodes, then a row of NULLs
// through NBCROW.
TEST_F(MssqlStatements, EveryType) {
  // The length is given because the first byte is zero; without it the string would end there and
  // be empty. The first three groups are stored low byte first, so 00 11 22 33 prints as 33221100,
  // while the last eight bytes keep their order.
  const std::string guid("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16);
  const std::string cyrillic_1251 = "\xCF\xF0\xE8";            // "При" in windows-1251
  // This collation also holds zero bytes and needs its length. It makes the client read the same
  // column type as windows-1251 and not as Latin-1.
  const std::string cyrillic_coll("\x19\x04\xD0\x00\x00", 5);  // ru-RU locale id
  // Columns, values, nulls and wanted texts are matched by position, so a new type needs an entry
  // at the same place in each list.
  std::vector<Tokens::Col> cols = {
      {"i1", t::ti_fixed(0x30)},
      {"bit", t::ti_fixed(0x32)},
      {"i2", t::ti_fixed(0x34)},
      {"i4", t::ti_fixed(0x38)},
      {"i8", t::ti_fixed(0x7F)},
      {"sdt", t::ti_fixed(0x3A)},
      {"f4", t::ti_fixed(0x3B)},
      {"f8", t::ti_fixed(0x3E)},
      {"money", t::ti_fixed(0x3C)},
      {"dt", t::ti_fixed(0x3D)},
      {"money4", t::ti_fixed(0x7A)},
      {"guid", t::ti_bytelen(0x24, 16)},
      {"intn", t::ti_bytelen(0x26, 8)},
      {"bitn", t::ti_bytelen(0x68, 1)},
      {"dec", t::ti_decimal(38, 4)},
      {"fltn", t::ti_bytelen(0x6D, 8)},
      {"moneyn", t::ti_bytelen(0x6E, 8)},
      {"dtn", t::ti_bytelen(0x6F, 8)},
      {"date", t::ti_date()},
      {"time", t::ti_scaled(0x29, 7)},
      {"dt2", t::ti_scaled(0x2A, 3)},
      {"dto", t::ti_scaled(0x2B, 0)},
      {"vb", t::ti_varbinary(10)},
      {"vc", t::ti_varchar(10, t::kLatin1Collation)},
      {"ru", t::ti_varchar(10, cyrillic_coll)},
      {"nv", t::ti_nvarchar(20)},
      {"xml", t::ti_xml()},
      {"txt", t::ti_text(t::kLatin1Collation)},
  };
  // Money counts ten-thousandths, so 123400 is 12.34, and its high half comes first. A datetime
  // counts 1/300 seconds: 300 * 3661 + 299 is 01:01:01 and 299/300, shown as .997. The small one
  // counts days and minutes, so 1 and 61 give 1900-01-02 01:01. The decimal's leading zero byte
  // means negative, and 123456789 at scale 4 becomes -12345.6789.
  std::vector<std::string> values = {
      t::v_le(200, 1),
      t::v_le(1, 1),
      t::v_le(static_cast<uint16_t>(-2), 2),
      t::v_le(static_cast<uint32_t>(-3), 4),
      t::v_le(static_cast<uint64_t>(-4), 8),
      t::v_le(1, 2) + t::v_le(61, 2),                    // 1900-01-02 01:01
      t::v_le(0x3DCCCCCD, 4),                            // 0.1f
      t::v_le(0x3FF8000000000000ull, 8),                 // 1.5
      t::v_le(0, 4) + t::v_le(123400, 4),                // 12.34
      t::v_le(45000, 4) + t::v_le(300 * 3661 + 299, 4),  // 2023-03-17 01:01:01.997
      t::v_le(static_cast<uint32_t>(-5), 4),             // -0.0005
      t::v_bytelen(guid),
      t::v_bytelen(t::v_le(1ull << 40, 8)),
      t::v_bytelen(t::v_le(0, 1)),
      t::v_bytelen(std::string("\x00", 1) + t::v_le(123456789, 8) +
                   std::string(8, '\0')),                             // negative
      t::v_bytelen(t::v_le(0x3FB999999999999Aull, 8)),                // 0.1
      t::v_bytelen(t::v_le(0x7FFFFFFF, 4) + t::v_le(0xFFFFFFFF, 4)),  // money max
      t::v_bytelen(t::v_le(0, 4) + t::v_le(0, 4)),
      t::v_bytelen(t::v_le(739006, 3)),
      t::v_bytelen(t::v_le(452967890000ull, 5)),  // 12:34:56.789
      t::v_bytelen(t::v_le(3723004, 4) + t::v_le(739006, 3)),
      t::v_bytelen(t::v_le(84600, 3) + t::v_le(739006, 3) + t::v_le(120, 2)),
      t::v_varchar("\xAB\x01"),
      t::v_varchar("caf\xE9"),
      t::v_varchar(cyrillic_1251),
      t::v_nvarchar("€ and 😀"),
      t::v_plp(t::utf16("<a>x</a>"), 3),
      t::v_text("long"),
  };
  // The form of NULL depends on the type: a zero length byte, a two-byte mark, the long-value
  // mark, or a single zero for text. The entries for the fixed types only hold the positions; the
  // last part of this list is what gets sent.
  std::vector<std::string> nulls = {
      t::v_null_bytelen(), t::v_null_bytelen(), t::v_null_bytelen(), t::v_null_bytelen(),
      t::v_null_bytelen(), t::v_null_bytelen(), t::v_null_bytelen(), t::v_null_bytelen(),
      t::v_null_bytelen(), t::v_null_bytelen(), t::v_null_bytelen(), t::v_null_bytelen(),
      t::v_null_bytelen(), t::v_null_bytelen(), t::v_null_bytelen(), t::v_null_bytelen(),
      t::v_null_bytelen(), t::v_null_bytelen(), t::v_null_bytelen(), t::v_null_bytelen(),
      t::v_null_bytelen(), t::v_null_bytelen(), t::v_null_short(),   t::v_null_short(),
      t::v_null_short(),   t::v_null_short(),   t::v_null_plp(),     std::string(1, '\0')};
  // NULL in the fixed columns is only possible through the NBCROW bitmap.
  std::vector<std::optional<std::string>> nbc(cols.size());
  server_.script("SELECT types",
                 Tokens().columns(cols).row(values).nbc_row(nbc).done(2, true).bytes);
  auto r = mssql_run_query(p(), "", "SELECT types", {});
  ASSERT_EQ(r.rows.size(), 2u);
  // Dates count days from 0001-01-01, so 739006 is 2024-05-01. At scale 7 the time counts 100 ns
  // steps, and 452967890000 of them are 12:34:56.789; at scale 3 it counts milliseconds, so
  // 3723004 is 01:02:03.004. The offset value is stored in UTC: 84600 seconds is 23:30, and 120
  // minutes more give 01:30 on the next day.
  const std::vector<std::optional<std::string>> want = {
      "200",
      "1",
      "-2",
      "-3",
      "-4",
      "1900-01-02 01:01:00",
      "0.1",
      "1.5",
      "12.34",
      "2023-03-17 01:01:01.997",  // fractions kept
      "-0.0005",
      "33221100-5544-7766-8899-aabbccddeeff",
      "1099511627776",
      "0",
      "-12345.6789",
      "0.1",
      "922337203685477.5807",
      "1900-01-01 00:00:00",
      "2024-05-01",
      "12:34:56.7890000",
      "2024-05-01 01:02:03.004",
      "2024-05-02 01:30:00 +02:00",  // local time and offset
      "0xab01",
      "caf\xC3\xA9",
      "\xD0\x9F\xD1\x80\xD0\xB8",
      "€ and 😀",
      "<a>x</a>",
      "long"};
  EXPECT_EQ(r.rows[0], want);
  EXPECT_EQ(r.rows[1], std::vector<std::optional<std::string>>(cols.size()));
  // The names follow the wire type and not the collation or the value: both varchar columns are
  // BigVarChar, and the nullable money column reads Money like the fixed one.
  EXPECT_EQ(r.column_types, (std::vector<std::string>{"Int1",       "Bit",
                                                      "Int2",       "Int4",
                                                      "Int8",       "Datetime4",
                                                      "Float4",     "Float8",
                                                      "Money",      "Datetime",
                                                      "Money4",     "Guid",
                                                      "Intn",       "Bitn",
                                                      "Decimaln",   "Floatn",
                                                      "Money",      "Datetimen",
                                                      "Daten",      "Timen",
                                                      "Datetime2",  "DatetimeOffsetn",
                                                      "BigVarBin",  "BigVarChar",
                                                      "BigVarChar", "NVarchar",
                                                      "Xml",        "Text"}));
  // Nullable columns may also carry NULL inline.
  std::vector<Tokens::Col> ncols(cols.begin() + 11, cols.end());
  std::vector<std::string> nvals(nulls.begin() + 11, nulls.end());
  server_.script("SELECT nulls", Tokens().columns(ncols).row(nvals).done(1, true).bytes);
  auto n = mssql_run_query(p(), "", "SELECT nulls", {});
  ASSERT_EQ(n.rows.size(), 1u);
  EXPECT_EQ(n.rows[0], std::vector<std::optional<std::string>>(ncols.size()));
}

TEST_F(MssqlStatements, LongValuesAndParameters) {
  // As UTF-16 this is 200000 bytes, more than one TDS packet can hold, so the client has to join
  // the value across packets as well as across its pieces.
  const std::string big(100000, 'x');
  server_.script("SELECT big",
                 Tokens()
                     .columns({{"b", t::ti_nvarchar(0xFFFF)}, {"v", t::ti_varbinary(0xFFFF)}})
                     .row({t::v_plp(t::utf16(big), 8000), t::v_plp(std::string(5000, '\x01'))})
                     .done(1, true)
                     .bytes);
  auto r = mssql_run_query(p(), "", "SELECT big", {});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], big);
  // Binary is shown as 0x and two hex digits a byte: 2 + 2 * 5000 characters.
  EXPECT_EQ(r.rows[0][1]->size(), 2u + 10000u);

  const std::string stmt = "UPDATE t SET a = @P1 WHERE b = @P2 OR c = @P3";
  // The answer holds two row counts, and the client returns their sum: 2 + 3 = 5.
  server_.script(stmt, Tokens().done(2, true, 0xFF).done(3, true, 0xFF).bytes);
  MssqlClient c = mssql_connect(p(), "");
  // The é takes two bytes in UTF-8 but one UTF-16 unit, so the text is 4001 bytes and 4000 units
  // long. It is declared nvarchar(max) all the same, so the choice goes by bytes, which can only
  // pick the larger type too early and never too late.
  const std::string long_text = std::string(3999, 'y') + "é";  // 4001 bytes
  EXPECT_EQ(mssql_execute_params(c, stmt, {long_text, std::nullopt, "O'Neil"}), 5u);
  const auto req = server_.requests().back();
  // Parameters travel beside the statement in a procedure call, so the SQL text arrives unchanged
  // and the quote in O'Neil needs no escaping.
  EXPECT_TRUE(req.rpc);
  EXPECT_EQ(req.sql, stmt);
  // A NULL has no length to go by and is declared nvarchar(4000), like the short text.
  EXPECT_EQ(req.declarations, "@P1 nvarchar(max),@P2 nvarchar(4000),@P3 nvarchar(4000)");
  EXPECT_EQ(req.param_names, (std::vector<std::string>{"@P1", "@P2", "@P3"}));
  EXPECT_EQ(req.param_types,
            (std::vector<std::string>{"nvarchar(max)", "nvarchar(4000)", "nvarchar(4000)"}));
  EXPECT_EQ(req.params,
            (std::vector<std::optional<std::string>>{long_text, std::nullopt, "O'Neil"}));

  server_.script("UPDATE t SET a = 1 WHERE 1 = 0", Tokens().done(0, true, 0xFF).bytes);
  // An empty parameter list is allowed, and an update that matches no row gives 0 and not an
  // error.
  EXPECT_EQ(mssql_execute_params(c, "UPDATE t SET a = 1 WHERE 1 = 0", {}), 0u);

  server_.script("SELECT @P1", Tokens()
                                   .columns({{"", t::ti_nvarchar(8000)}})
                                   .row({t::v_nvarchar("v")})
                                   .done(1, true, 0xFF)
                                   .bytes);
  auto q = mssql_run_query(p(), "", "SELECT @P1", {"v"});
  ASSERT_EQ(q.rows.size(), 1u);
  // A column without a name keeps its empty name; the client does not make one up.
  EXPECT_EQ(q.columns, std::vector<std::string>{""});
  EXPECT_EQ(q.rows[0][0], "v");
}

TEST_F(MssqlStatements, ErrorMidStreamThenReusable) {
  // A complete first result comes before the error. The client must read on to the end of the
  // answer, pass over the information message, and then throw although rows had already arrived.
  server_.script("SELECT 1; SELECT * FROM missing",
                 Tokens()
                     .columns({{"a", t::ti_fixed(0x38)}})
                     .row({t::v_le(1, 4)})
                     .done(1, true, 0xFD, 1)
                     .info(5701, "Changed database context")
                     .error(208, "Invalid object name 'missing'.")
                     .done(0, false, 0xFD, 2)
                     .bytes);
  server_.script(
      "SELECT 2",
      Tokens().columns({{"b", t::ti_fixed(0x38)}}).row({t::v_le(2, 4)}).done(1, true).bytes);
  MssqlClient c = mssql_connect(p(), "");
  try {
    mssql_batch_results(c, "SELECT 1; SELECT * FROM missing");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(), "Invalid object name 'missing'. (error 208)");
  }
  EXPECT_THROW(mssql_execute(c, "SELECT 1\nGO\nSELECT 2"), Error);  // unscripted: server error
  // Both failed answers must have been read to their end. Bytes left over from them would be taken
  // for the start of this one.
  auto rows = mssql_query_rows(c, "SELECT 2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(mssql_cell_text(rows[0].cells[0]), "2");
  // The same connection served all of it, so the client recovered without quietly connecting
  // again.
  EXPECT_EQ(server_.connections(), 1);
}

TEST_F(MssqlStatements, MalformedAnswerFailsCleanly) {
  // The answer announces an integer of four bytes and stops after the first. The client must
  // notice the end and report it, neither reading past its buffer nor returning a half-filled row.
  server_.script("SELECT bad", Tokens().columns({{"a", t::ti_fixed(0x38)}}).raw("\xD1\x01").bytes);
  MssqlClient c = mssql_connect(p(), "");
  try {
    mssql_query_rows(c, "SELECT bad");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(), "TDS protocol error: answer ends inside a token");
  }
}

}  // namespace
}  // namespace quorsql::engines::mssql

namespace quorsql::engines::mssql {
namespace {

// Inside a transaction every request carries its descriptor, as SQL Server
// demands (the scripted server refuses the others with error 3989); after a
// commit or a rollback they carry none again.
TEST(MssqlTransactions, RequestsCarryTheOpenTransactionsDescriptor) {
  testing::ScriptedMssql ms;
  // Only SELECT 1 is scripted; the scripted server answers BEGIN, COMMIT and ROLLBACK itself and
  // hands out the descriptors. The same script also serves the call with a parameter, as it is
  // found by the statement text.
  ms.server.script(
      "SELECT 1",
      Tokens().columns({{"", t::ti_fixed(0x38)}}).row({t::v_le(1, 4)}).done(1, true).bytes);
  MssqlClient c = mssql_connect(ms.profile(), "");
  // Both ways of ending run on one connection, so the second round also shows that the first left
  // no descriptor behind.
  for (const char* end : {"COMMIT TRANSACTION", "ROLLBACK TRANSACTION"}) {
    mssql_execute(c, "BEGIN TRANSACTION");
    EXPECT_EQ(mssql_query_rows(c, "SELECT 1").size(), 1u);
    // Parameters use another kind of request than plain text, and that one must carry the
    // descriptor as well.
    EXPECT_EQ(mssql_execute_params(c, "SELECT 1", {"x"}), 1u);
    mssql_execute(c, end);
    EXPECT_EQ(mssql_query_rows(c, "SELECT 1").size(), 1u);
  }
  // Each round sends five requests: begin, query, query with a parameter, end, query. The rounds
  // therefore start at 0 and 5, and the size is asserted before indexing.
  const auto req = ms.server.requests();
  ASSERT_EQ(req.size(), 10u);
  for (size_t first : {0u, 5u}) {
    // BEGIN goes out with 0, because the descriptor only comes back in its answer.
    EXPECT_EQ(req[first].transaction, 0u);
    EXPECT_NE(req[first + 1].transaction, 0u);
    EXPECT_EQ(req[first + 2].transaction, req[first + 1].transaction);
    // The request that ends the transaction still belongs to it and carries its descriptor; only
    // the next one is back to 0.
    EXPECT_EQ(req[first + 3].transaction, req[first + 1].transaction);
    EXPECT_EQ(req[first + 4].transaction, 0u);
  }
  // The second transaction has a descriptor of its own, so the client must take each new one from
  // the server and not keep the first.
  EXPECT_NE(req[1].transaction, req[6].transaction);
}

}  // namespace
}  // namespace quorsql::engines::mssql
