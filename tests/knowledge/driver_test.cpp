// Finding the add-on, the folders of its data, and running one KVQ script
// through the process driver against fake_kelvo.
#include <sys/stat.h>

#include <chrono>

#include "assistant/knowledge/kelvo.hpp"
#include "assistant/knowledge/kvq.hpp"
#include "knowledge_fixture.hpp"
#include "support/build_paths.hpp"

namespace quorsql::assistant::knowledge {
namespace {

using testing::KnowledgeFixture;

// Each test arranges files and environment variables under the fixture's temporary folder, calls
// one function of the knowledge code and compares the result or the exact error text. The lookup
// tests need only files that look like programs, which `program` writes; the process tests start
// the real fake_kelvo binary. That child takes its orders from the environment, so the mode or the
// prepared output has to be set before `run_kvq`, and what it logged can be read only afterwards.
class DriverTest : public KnowledgeFixture {
 protected:
  fs::path program(const fs::path& p) {
    write_file(p, "#!/bin/sh\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }
};

TEST_F(DriverTest, LookupTriesEachPlaceInTurn) {
  const fs::path exe_dir = tmp_ / "bin";
  const fs::path plugins = app_dir() / "plugins" / "kelvo";
  const fs::path path_dir = tmp_ / "on-path";
  fs::create_directories(exe_dir);
  fs::create_directories(tmp_ / "a-folder");

  // A folder and a missing file in the variable are passed over.
  for (const fs::path& bad : {tmp_ / "a-folder", tmp_ / "missing"}) {
    // The variable keeps its last value, "missing", through the steps below, so those also show
    // that a bad setting does not end the search.
    set_env("QUORSQL_KELVO_PATH", bad.string());
    EXPECT_EQ(find_kelvo_in(exe_dir), std::nullopt) << bad;
  }
  // Places are filled from the last in rank to the first. Each new file must win over those
  // already there; in the opposite order the checks would say nothing about precedence.
  program(path_dir / "kelvo");
  set_env("PATH", "relative/dir:" + path_dir.string());
  EXPECT_EQ(find_kelvo_in(exe_dir), path_dir / "kelvo");
  program(plugins / "kelvo.exe");
  EXPECT_EQ(find_kelvo_in(exe_dir), plugins / "kelvo.exe");
  program(exe_dir / "kelvo.exe");
  EXPECT_EQ(find_kelvo_in(exe_dir), exe_dir / "kelvo.exe");
  program(exe_dir / "kelvo");
  EXPECT_EQ(find_kelvo_in(exe_dir), exe_dir / "kelvo");
  const fs::path chosen = program(tmp_ / "chosen");
  set_env("QUORSQL_KELVO_PATH", chosen.string());
  EXPECT_EQ(find_kelvo_in(exe_dir), chosen);
}

TEST_F(DriverTest, LookupWithoutAppData) {
  set_env("QUORSQL_KELVO_PATH", std::nullopt);
  set_env("XDG_DATA_HOME", std::nullopt);
  set_env("HOME", std::nullopt);
  try {
    // With neither a variable nor a program folder, the search gets as far as the app data folder,
    // and its error comes through instead of an empty result.
    find_kelvo_in(std::nullopt);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()), "app_data_dir: Cannot find the home folder (HOME is not set)");
  }
  // Found earlier, the program does not need app data at all.
  set_env("QUORSQL_KELVO_PATH", FAKE_KELVO_PATH);
  EXPECT_EQ(find_kelvo_in(std::nullopt), fs::path(FAKE_KELVO_PATH));
}

TEST_F(DriverTest, ModelAndPatchFolders) {
  make_model("llama 3.1");
  EXPECT_EQ(model_dir("llama 3.1"), models() / "llama 3.1.vindex");
  EXPECT_EQ(patches_dir("llama 3.1"), patches("llama 3.1"));

  fs::create_directories(models() / "bare.vindex");
  // Here index.json is itself a folder. The name exists, yet the model must still count as not
  // found.
  fs::create_directories(models() / "dirindex.vindex" / "index.json");
  // Model "x" has to exist before the next check, or the call would fail merely for want of a
  // model.
  make_model("x");
  // NUL would cut the name short at the system call and name model "x".
  EXPECT_THROW(model_dir(std::string("x\0", 2)), Error);
  // Names with separators or a colon give the same text as a model that is absent.
  for (std::string name : {"bare", "dirindex", "missing", "../models/x", "a\\b", "c:d"}) {
    try {
      model_dir(name);
      ADD_FAILURE() << name;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()), model_not_found_text(name));
    }
  }
  for (std::string name : {".", "..", "a/b", "a\\b", "c:"}) {
    EXPECT_THROW(patches_dir(name), Error) << name;
  }
}

TEST_F(DriverTest, KvqTextAndPaths) {
  // KVQ texts stand between double quotes, so inner ones become single quotes, and backslashes
  // become slashes.
  EXPECT_EQ(kvq_text("C:\\models\\a.vindex"), "C:/models/a.vindex");
  EXPECT_EQ(kvq_text("say \"hi\""), "say 'hi'");
  EXPECT_EQ(kvq_text("plain text, ünïcode"), "plain text, ünïcode");
  EXPECT_EQ(kvq_path("/data/m.vindex"), "/data/m.vindex");
  // A path the add-on would read as another file is refused.
  for (std::string p : {"/data/a\"b.vindex", "/data/a\\b", "/data/bad\xff"})
    EXPECT_THROW(kvq_path(p), Error) << p;
}

TEST(KvqOutcome, Judging) {
  // An empty `failure` means success. With a nonzero exit the error stream speaks first and
  // standard output only if that is blank; with exit 0 a line must begin with "Error:" after
  // trimming, so "see Error: later" passes.
  struct Case {
    int exit;
    std::string out, err;
    std::optional<std::string> failure;
  } cases[] = {
      {0, "ok\n", "warning\n", std::nullopt},
      {1, "the line\n", " \t\n", "KVQ error: the line"},
      {1, "", "", "KVQ error: "},
      {2, "out\n", "  bad model \n", "KVQ error: bad model"},
      {0, "a\nb\n  Error: disk full  \n", "", "KVQ error: Error: disk full"},
      {0, "error: lower case\nsee Error: later\n", "", std::nullopt},
      {0, "\u3000Error: wide blank\n", "", "KVQ error: Error: wide blank"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kvq_failure(c.exit, c.out, c.err), c.failure) << c.out << "|" << c.err;
}

TEST_F(DriverTest, ScriptTravelsAsOneArgument) {
  const std::string script = "PRINT \"line one\";\nPRINT \"it's \\ fine\";\n  PRINT \"x\"";
  const std::string out = run_kvq(FAKE_KELVO_PATH, tmp_.path(), script);
  // Comparing the whole argument list would reveal any splitting, quoting or escaping of line
  // breaks, quotes and the backslash.
  EXPECT_EQ(kelvo_args(), (std::vector<std::string>{"kvq", script}));
  EXPECT_EQ(kelvo_cwd(), tmp_.path().string());
  EXPECT_EQ(out, "line one\nit's \\ fine\nx\n");
}

TEST_F(DriverTest, OutputLinesAndFailures) {
  // Carriage returns are dropped and the unfinished "three" still counts as a line, gaining a line
  // break in the returned text.
  fake_prints("one\r\ntwo\r\nthree", "", 0);
  std::vector<std::string> seen;
  EXPECT_EQ(
      run_kvq(FAKE_KELVO_PATH, tmp_.path(), "X", [&](std::string_view l) { seen.emplace_back(l); }),
      "one\ntwo\nthree\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));

  // Both encoding cases exit with 0, so the bytes alone must fail the run: \xc3 needs a
  // continuation byte, which \x28 is not, and \xff never occurs in UTF-8.
  struct Case {
    std::string out, err;
    int code;
    std::string failure;
  } cases[] = {
      {"only line\n", "   \n", 3, "KVQ error: only line"},
      {"", "", 1, "KVQ error: "},
      {"l1\nl2\n  Error: no such relation  \n", "", 0, "KVQ error: Error: no such relation"},
      {"good\nbad \xc3\x28\n", "", 0,
       "The output of the KELVO add-on is not valid UTF-8 text (standard output)"},
      {"", "\xff\n", 0, "The output of the KELVO add-on is not valid UTF-8 text (standard error)"},
  };
  for (const Case& c : cases) {
    fake_prints(c.out, c.err, c.code);
    try {
      run_kvq(FAKE_KELVO_PATH, tmp_.path(), "X");
      ADD_FAILURE() << "no error for " << c.failure;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()), c.failure);
    }
  }
}

TEST_F(DriverTest, FullErrorPipeDoesNotStall) {
  // The fake's USE looks for the model's index.json and would exit with 1 before reaching PRINT.
  make_model("m");
  set_env("FAKE_KELVO_MODE", "big_stderr");
  const auto start = std::chrono::steady_clock::now();
  const std::string out =
      run_kvq(FAKE_KELVO_PATH, tmp_.path(),
              "USE \"" + (models() / "m.vindex").string() + "\";\nPRINT \"done\";");
  // A search rather than an equality, because USE prints a line of its own first.
  EXPECT_NE(out.find("done\n"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(DriverTest, StartFailures) {
  // Longer than Linux takes in one argument: refused before anything starts.
  try {
    // 200 * 1024 is 204800 bytes, above the 131072 Linux allows for one argument with 4 KiB pages.
    run_kvq(FAKE_KELVO_PATH, tmp_.path(), std::string(200 * 1024, 'x'));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.text()).starts_with(
        "Failed to start the kelvo sidecar: Argument list too long (os error 7)"))
        << e.text();
  }
  EXPECT_FALSE(kelvo_ran());
  // The length 3 is spelled out because the literal would otherwise end at its NUL, as would the
  // argument handed to the child.
  EXPECT_THROW(run_kvq(FAKE_KELVO_PATH, tmp_.path(), std::string("a\0b", 3)), Error);
  EXPECT_FALSE(kelvo_ran());

  // Written without execute permission, unlike the files from `program`, hence error 13.
  write_file(tmp_ / "not-a-program", "text");
  try {
    run_kvq(tmp_ / "not-a-program", tmp_.path(), "X");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()),
              "Failed to start the kelvo sidecar: Permission denied (os error 13)");
  }
  try {
    // The program exists here; the missing working folder alone causes error 2.
    run_kvq(FAKE_KELVO_PATH, tmp_ / "no-such-folder", "X");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()),
              "Failed to start the kelvo sidecar: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace quorsql::assistant::knowledge
