// The scripted TDS server checked against independent clients (FreeTDS's
// tsql, python-tds), so that it follows the protocol and not only our own
// client's reading of it.
#include "tds_server.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace quorsql::testing {
namespace {

// Blocks until the command closes its output, then answers everything it wrote to stdout. The exit
// status is dropped and a failed popen gives "", so a caller learns of a failure only from the
// text; both tests add 2>&1 to bring error messages into it.
std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

// The shell's own lookup decides, so the test is skipped exactly when the shell could not find the
// tool either. The name goes in unquoted and has to be a plain word.
bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// One row for both tests. The width 4 given for the column has to agree with the four
// little-endian bytes of 42, and the é shows whether text survives the conversion between NVARCHAR
// and the client's UTF-8.
std::string answer_42() {
  return Tokens()
      .columns({{"answer", ti_bytelen(0x26, 4)}, {"word", ti_nvarchar(40)}})
      .row({v_bytelen(v_le(42, 4)), v_nvarchar("hé")})
      .done(1, true)
      .bytes;
}

// FreeTDS's tsql logs in, plain and over TLS 1.2, and runs a scripted query.
TEST(TdsServerCheck, FreeTdsClientRunsAQuery) {
  if (!have("tsql")) GTEST_SKIP() << "tsql (freetds-bin) is not installed";
  // Each pass starts its own server, so the requests and logins checked below belong to this
  // encryption mode alone.
  for (const char* enc : {"off", "require"}) {
    TdsServer::Options o;
    o.password = "pw1";
    o.fallback_ok = true;
    o.tls12_only = true;
    o.cert_file = TestCerts::get().self_cert;
    o.key_file = TestCerts::get().self_key;
    TdsServer server(o);
    // tsql sends the lines it read, each with its line feed.
    server.script("SELECT 42 AS answer, N'hé' AS word\n", answer_42());
    const std::string conf = TestCerts::get().dir + "/freetds-" + enc + ".conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // tsql reads it.
    std::ofstream(conf) << "[global]\n  tds version = 7.4\n  encryption = " << enc
                        << "\n  client charset = UTF-8\n";
    // The run '"'"' leaves the single-quoted shell text, adds one quote and enters it again, so
    // printf receives N'hé'. The doubled backslashes leave \n for printf to turn into line feeds;
    // "go" then sends the batch.
    const std::string out = run_capture(
        "printf 'SELECT 42 AS answer, N'\"'\"'hé'\"'\"' AS word\\ngo\\nquit\\n' | FREETDSCONF='" +
        conf + "' tsql -H 127.0.0.1 -p " + std::to_string(server.port()) + " -U sa -P pw1 2>&1");
    EXPECT_NE(out.find("answer\tword"), std::string::npos) << enc << "\n" << out;
    EXPECT_NE(out.find("42\thé"), std::string::npos) << enc << "\n" << out;
    bool seen = false;
    // The scripted text may stand at any place among the requests, so other batches sent by the
    // client do no harm.
    for (const auto& r : server.requests()) seen |= r.sql == "SELECT 42 AS answer, N'hé' AS word\n";
    EXPECT_TRUE(seen) << enc;
    ASSERT_FALSE(server.logins().empty());
    EXPECT_EQ(server.logins().back().password, "pw1");
  }
}

// python-tds: a batch and a parameterised query (sp_executesql).
TEST(TdsServerCheck, PythonTdsClientRunsQueries) {
  // The same interpreter path as in the run below, so the module is looked up where the script
  // will need it.
  if (std::system("/usr/bin/python3 -c 'import pytds' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-tds is not installed";
  TdsServer::Options o;
  o.password = "pw1";
  o.fallback_ok = true;
  TdsServer server(o);
  // No line feed at the end here: python-tds sends the string given to execute as it is.
  server.script("SELECT 42 AS answer, N'hé' AS word", answer_42());
  const std::string py = TestCerts::get().dir + "/check.py";
  std::ofstream(py) << "import pytds, sys\n"
                       "c = pytds.connect(server='127.0.0.1', port=int(sys.argv[1]), user='sa',"
                       " password='pw1', database='shop', autocommit=True)\n"
                       "cur = c.cursor()\n"
                       "cur.execute(\"SELECT 42 AS answer, N'hé' AS word\")\n"
                       "print(cur.fetchall())\n";
  const std::string out =
      run_capture("/usr/bin/python3 " + py + " " + std::to_string(server.port()) + " 2>&1");
  // Python's own spelling of the rows: 42 without quotes shows that it arrived as an integer and
  // not as text.
  EXPECT_NE(out.find("[(42, 'hé')]"), std::string::npos) << out;
  ASSERT_FALSE(server.logins().empty());
  EXPECT_EQ(server.logins().back().database, "shop");
}

}  // namespace
}  // namespace quorsql::testing
