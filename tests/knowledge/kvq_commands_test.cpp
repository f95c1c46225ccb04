// knowledge_insert_batch, knowledge_infer, knowledge_verify_facts and
// knowledge_run_kvq: the scripts they send, their events and answers, and
// the readers of INFER output and the grading as tables of cases.
#include <cmath>
#include "assistant/knowledge/infer.hpp"
#include "assistant/knowledge/insert.hpp"
#include "assistant/knowledge/verify.hpp"

#include <boost/json/serialize.hpp>

#include "knowledge_fixture.hpp"
#include "support/build_paths.hpp"

namespace quorsql::assistant::knowledge {
namespace {

using testing::KnowledgeFixture;
namespace fs = std::filesystem;

// Checks the commands that send scripts to the add-on, both from the outside and through the
// helpers they are built on. The plain TEST cases call the helpers directly: building INSERT
// statements, reading ranked output and grading facts. The TEST_F cases send JSON through the
// command table, then compare the answer with the exact script the fake logged. SetUp prepares a
// model named geo, so a script is expected to begin with the USE line for its folder. Patch files
// belong in that model's own patch folder.
class KvqCommandsTest : public KnowledgeFixture {
 protected:
  void SetUp() override {
    KnowledgeFixture::SetUp();
    model_ = make_model("geo").string();
  }
  std::string use() const { return "USE \"" + model_ + "\";\n"; }
  std::string patch(const std::string& name) const { return (patches("geo") / name).string(); }
  std::string model_;
};

// Values are trimmed, a double quote becomes an apostrophe and a backslash becomes a slash. A
// value therefore cannot close the quoted string it is placed in: Fr"ance is sent as Fr'ance.
TEST(InsertStatement, PlainAndCompose) {
  records::Fact f{"  Fr\"ance ", "capital\\city", " Paris\t"};
  struct Case {
    records::InsertOptions options;
    // Only the exact lower-case "compose" adds options; "Compose" gives the plain statement and
    // drops them. A missing alpha falls back to 0.10, while a missing layer or confidence is left
    // out. Layer 0 is a real value and is written. Fractions are rounded to two decimals, so 0.256
    // becomes 0.26.
    std::string tail;
  } cases[] = {
      {{"knn", 0.5, 3, 0.9}, ";"},
      {{"Compose", 0.5, 3, 0.9}, ";"},
      {{"compose", std::nullopt, std::nullopt, std::nullopt}, " ALPHA 0.10 MODE COMPOSE;"},
      {{"compose", 0.256, 0, 0.5}, " AT LAYER 0 CONFIDENCE 0.50 ALPHA 0.26 MODE COMPOSE;"},
      {{"compose", 1.0, 12, std::nullopt}, " AT LAYER 12 ALPHA 1.00 MODE COMPOSE;"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(insert_statement(f, c.options),
              "INSERT INTO EDGES (entity, relation, target) VALUES (\"Fr'ance\", "
              "\"capital/city\", \"Paris\")" +
                  c.tail)
        << c.options.mode;
  // The ending is compared with exact case, so "kb.VLP" gets a second one. An empty name is not
  // refused here and becomes just ".vlp".
  EXPECT_EQ(patch_file_name("kb.vlp"), "kb.vlp");
  EXPECT_EQ(patch_file_name("kb"), "kb.vlp");
  EXPECT_EQ(patch_file_name("kb.VLP"), "kb.VLP.vlp");
  EXPECT_EQ(patch_file_name(""), ".vlp");
}

TEST_F(KvqCommandsTest, InsertBatchScriptEventsAndReport) {
  // No alpha is given, so the script below must show the default 0.10. The spaces around France
  // must be gone there as well.
  const std::string args =
      R"({"model":"geo","patchName":"kb","options":{"mode":"compose","at_layer":4},
    "facts":[{"entity":" France ","relation":"capital","target":"Paris"},
             {"entity":"?Spain","relation":"capital","target":"Madrid"},
             {"entity":"!Italy","relation":"capital","target":"Rome"}]})";
  // The count and the list follow different rules. "Inserted:!Italy" raises the count to 2, but
  // with no space after the colon it does not confirm that entity. So !Italy is listed next to
  // ?Spain, for which no line was printed.
  EXPECT_EQ(ok("knowledge_insert_batch", args),
            R"({"inserted":2,"failed":["?Spain","!Italy"],"patch_file":"kb.vlp"})");
  EXPECT_EQ(kelvo_script(),
            use() + "BEGIN PATCH \"" + patch("kb.vlp") +
                "\";\n"
                "INSERT INTO EDGES (entity, relation, target) VALUES (\"France\", \"capital\", "
                "\"Paris\") AT LAYER 4 ALPHA 0.10 MODE COMPOSE;\n"
                "INSERT INTO EDGES (entity, relation, target) VALUES (\"?Spain\", \"capital\", "
                "\"Madrid\") AT LAYER 4 ALPHA 0.10 MODE COMPOSE;\n"
                "INSERT INTO EDGES (entity, relation, target) VALUES (\"!Italy\", \"capital\", "
                "\"Rome\") AT LAYER 4 ALPHA 0.10 MODE COMPOSE;\n"
                "SAVE PATCH;\n");
  // No step here creates the patch folder. The command has to make it before it can start the
  // add-on there.
  EXPECT_EQ(kelvo_cwd(), patches("geo").string());
  // One event goes out per "Inserted:" line, not per fact, so ?Spain sends nothing and done stops
  // at 2 of 3.
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                "knowledge-insert {\"done\":1,\"total\":3,\"current\":\"Inserted: France \u2014 "
                "capital \u2192 Paris\"}",
                R"(knowledge-insert {"done":2,"total":3,"current":"Inserted:!Italy"})"}));
  EXPECT_TRUE(fs::is_regular_file(patches("geo") / "kb.vlp"));
}

TEST(InsertReport, UnconfirmedEntities) {
  // " B " and "B" trim to the same key, so a single line confirms both facts.
  std::vector<records::Fact> facts = {
      {"A", "r", "t"}, {" B ", "r", "t"}, {"B", "q", "t"}, {"C", "r", "t"}};
  // Leading spaces before "Inserted:" are accepted, which confirms A. "Inserted:C" lacks the space
  // after the colon, so C stays unconfirmed, and the last line has no entity at all. The count of
  // 2 is below the four facts, so the names are compared.
  const std::string out = "Inserted: B \u2014 r\n  Inserted: A\nInserted:C\nInserted: \u2014\n";
  EXPECT_EQ(unconfirmed_entities(out, facts, 2), (std::vector<std::string>{"C"}));
  // As many confirmations as facts: nothing is reported, whatever the keys.
  EXPECT_TRUE(unconfirmed_entities("", facts, 4).empty());
}

TEST_F(KvqCommandsTest, InsertBatchRefusals) {
  // With the add-on gone, the errors that still come first show the order of the checks: empty
  // facts, then the file name, then the add-on.
  set_env("QUORSQL_KELVO_PATH", std::nullopt);
  const std::string opts = R"("options":{"mode":"knn"})";
  EXPECT_EQ(
      err("knowledge_insert_batch", R"({"model":"geo","patchName":"kb","facts":[],)" + opts + "}"),
      "Nema redaka za upis");
  const std::string one = R"("facts":[{"entity":"a","relation":"b","target":"c"}],)";
  // The doubled escape reaches the command as a single backslash after JSON decoding. Separators,
  // a colon and the two dot names are refused, since the name is joined to the patch folder.
  for (std::string name : {"../kb", "a\\\\b", "c:d", ".", ".."})
    EXPECT_EQ(err("knowledge_insert_batch",
                  R"({"model":"geo","patchName":")" + name + "\"," + one + opts + "}"),
              "Neispravno ime datoteke");
  EXPECT_EQ(err("knowledge_insert_batch", R"({"model":"geo","patchName":"kb",)" + one + opts + "}"),
            "The KELVO add-on is not installed");
  set_env("QUORSQL_KELVO_PATH", FAKE_KELVO_PATH);
  EXPECT_EQ(
      err("knowledge_insert_batch", R"({"model":"nope","patchName":"kb",)" + one + opts + "}"),
      "Model 'nope' was not found or has not been prepared");
  // The model is checked before any folder is made, so a refused call leaves no empty patch folder
  // behind.
  EXPECT_FALSE(fs::exists(patches("nope")));
  // A name the add-on would read as another file never reaches it.
  EXPECT_NE(
      err("knowledge_insert_batch", R"({"model":"geo","patchName":"k\"b",)" + one + opts + "}")
          .find("cannot be handed to the KELVO add-on"),
      std::string::npos);
  EXPECT_FALSE(kelvo_ran());
  // A failing run answers the error; the events sent stay the only trace.
  fake_prints("Inserted: a \u2014 b\n", "index locked\n", 1);
  EXPECT_EQ(err("knowledge_insert_batch", R"({"model":"geo","patchName":"kb",)" + one + opts + "}"),
            "KVQ error: index locked");
  // Events are never cleared within a test, so a total of one also proves that the refusals above
  // sent none.
  EXPECT_EQ(events().size(), 1u);
  // An entity of the wrong JSON type is refused with an error that names the argument holding it.
  EXPECT_NE(err("knowledge_insert_batch",
                R"({"model":"geo","patchName":"kb","facts":[{"entity":1}],)" + opts + "}")
                .find("facts"),
            std::string::npos);
}

// A ranked line has a one-digit rank, a dot and a space. The token runs to the first parenthesis
// and the number from there to a percent sign or comma. "5. f(x) (3%)" is therefore cut at f, and
// "x) (3" is no number, so the percent is 0. A bad number keeps the line with 0, as in "2. Berlin
// (7.5)", where neither end mark follows. A line without a valid rank or parenthesis gives no
// item.
TEST(InferReader, Lines) {
  using Item = records::InferenceItem;
  struct Case {
    std::string line;
    std::vector<Item> items;
  } cases[] = {
      {"3. Paris (41.5%)", {{"Paris", 41.5}}},
      {"1. the (12.25%, logit 3.1)\r", {{"the", 12.25}}},
      {"  2.   New York   ( 7.0 %)  ", {{"New York", 7.0}}},
      {"10. Rome (1.2%)", {}},
      {"2. Berlin (7.5)", {{"Berlin", 0}}},
      {"4. (2%)", {{"", 2}}},
      {"5. f(x) (3%)", {{"f", 0}}},
      {"6. x (1e1%)", {{"x", 10}}},
      {"7. y (-2.5,)", {{"y", -2.5}}},
      {"8. z (+.5%)", {{"z", 0.5}}},
      {"9. w (abc%)", {{"w", 0}}},
      {"1 no dot (3%)", {}},
      {"1. no parenthesis 3%", {}},
      {"Using model", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_infer_output(c.line), c.items) << c.line;
  // Infinity and NaN are accepted as words, and 1e999 overflows to infinity instead of dropping
  // the line. The longer form nan(1) counts as unreadable and gives 0. NaN is unequal even to
  // itself, so these cannot go in the table above.
  auto odd = read_infer_output("1. a (inf%)\n2. b (NaN%)\n3. c (1e999%)\n4. d (nan(1)%)");
  ASSERT_EQ(odd.size(), 4u);
  EXPECT_TRUE(std::isinf(odd[0].percent));
  EXPECT_TRUE(std::isnan(odd[1].percent));
  EXPECT_TRUE(std::isinf(odd[2].percent));
  EXPECT_EQ(odd[3].percent, 0);
  EXPECT_EQ(read_infer_output("1. a (1%)\nnoise\n2. b (2%)").size(), 2u);
}

TEST_F(KvqCommandsTest, InferScriptAndAnswer) {
  // This patch makes Lyon the answer to the exact prompt "The capital of France is". Finding Lyon
  // further down shows that the patch took effect.
  write_file(
      patches("geo") / "kb.vlp",
      R"({"operations":[{"op":"insert","entity":"France","relation":"capital","target":"Lyon"}]})");
  fs::create_directories(patches("geo") / "dir.vlp");
  // Only kb.vlp reaches the script. A missing file, a folder, a name with a path in it and a name
  // without its ending are skipped with no error. The prompt keeps its leading space, unlike the
  // values of a fact.
  EXPECT_EQ(ok("knowledge_infer",
               R"({"model":"geo","prompt":" The capital of France is","top":2,
                   "applyPatches":["missing.vlp","kb.vlp","dir.vlp","../geo/kb.vlp","kb"]})"),
            R"([{"token":"the","percent":60.0},{"token":"a","percent":30.0}])");
  EXPECT_EQ(kelvo_script(), use() + "APPLY PATCH \"" + patch("kb.vlp") +
                                "\";\nINFER \" The capital of France is\" TOP 2;\n");
  ok("knowledge_infer",
     R"({"model":"geo","prompt":"The capital of France is","applyPatches":["kb.vlp"]})");
  EXPECT_NE(
      ok("knowledge_infer",
         R"({"model":"geo","prompt":"The capital of France is","top":1,"applyPatches":["kb.vlp"]})")
          .find(R"("token":"Lyon")"),
      std::string::npos);

  // A null top means 5, and other values are held within 1 to 20: 0 is raised to 1, 21 and 1000
  // are lowered to 20.
  struct Top {
    std::string given;
    std::string sent;
  } tops[] = {{"null", "5"}, {"0", "1"}, {"21", "20"}, {"1000", "20"}, {"7", "7"}};
  for (const Top& t : tops) {
    ok("knowledge_infer",
       R"({"model":"geo","prompt":"say \"hi\" \\ there","top":)" + t.given + "}");
    // Quotes and backslashes are replaced as in facts, so the prompt cannot end its own INFER
    // string.
    EXPECT_EQ(kelvo_script(), use() + "INFER \"say 'hi' / there\" TOP " + t.sent + ";\n");
  }
  // Ranks from 10 on are no ranked lines.
  EXPECT_EQ(ok("knowledge_infer", R"({"model":"geo","prompt":"p","top":12})").find("ten"),
            std::string::npos);
  // A successful run without ranked lines is an empty list, not an error.
  fake_prints("nothing ranked\n", "", 0);
  EXPECT_EQ(ok("knowledge_infer", R"({"model":"geo","prompt":"p"})"), "[]");
  // JSON has no way to write infinity, so the percent is answered as null and the token is kept.
  fake_prints("1. a (inf%)\n", "", 0);
  EXPECT_EQ(ok("knowledge_infer", R"({"model":"geo","prompt":"p"})"),
            R"([{"token":"a","percent":null}])");
}

TEST(Verification, PromptsBlocksAndGrades) {
  // Underscores and hyphens turn into spaces in the relation only; the entity is just trimmed, so
  // Jean-Luc keeps its hyphen.
  EXPECT_EQ(verification_prompt({" France ", " capital_city ", "x"}),
            "The capital city of France is");
  EXPECT_EQ(verification_prompt({"France", "capital-city", "x"}), "The capital city of France is");
  EXPECT_EQ(verification_prompt({"Jean-Luc", "birth_place", "x"}),
            "The birth place of Jean-Luc is");

  using Items = std::vector<records::InferenceItem>;
  // "ok" means the first token matches, "weak" that a later one does, "fail" that none does. Case
  // is ignored, and a token may be the beginning of the target: "Par" is long enough for Paris,
  // "Pa" is not. It does not work the other way, so "Parisian" fails. In the fourth case from the
  // end London leads at 40 and Paris comes second, hence "weak".
  struct Case {
    Items block;
    std::string status;
  } cases[] = {
      {{{"Paris", 50}}, "ok"},
      {{{"paris", 50}}, "ok"},
      {{{"PARIS", 50}}, "ok"},
      {{{"Par", 50}}, "ok"},
      {{{"Pa", 50}}, "fail"},
      {{{"Parisian", 50}}, "fail"},
      {{{"London", 40}, {"Paris", 30}, {"Rome", 20}}, "weak"},
      {{{"London", 40}, {"Rome", 20}, {"paris", 1}}, "weak"},
      {{{"London", 40}, {"Rome", 20}}, "fail"},
  };
  const records::Fact fact{"France", "capital", " Paris "};
  for (const Case& c : cases) {
    records::VerifiedFact v = grade_fact(fact, &c.block);
    EXPECT_EQ(v.status, c.status) << c.block.front().token;
    EXPECT_EQ(v.top_token, c.block.front().token);
    EXPECT_EQ(v.top_percent, c.block.front().percent);
    // The target is trimmed for the comparison only; the caller gets its own text back.
    EXPECT_EQ(v.target, " Paris ");
  }
  // Ignoring case also covers accented letters, so É matches é here.
  EXPECT_TRUE(token_matches("ÉCOLE", "école normale"));
  // A null block stands for a fact that got no output, and is graded as a failure with empty
  // values.
  records::VerifiedFact none = grade_fact(fact, nullptr);
  EXPECT_EQ(none.status, "fail");
  EXPECT_EQ(none.top_token, "");
  EXPECT_EQ(none.top_percent, 0);

  // A line with rank 1 starts a new block. "1.5 is no rank" has no space after the dot, so it is
  // ignored and does not split the first block.
  auto blocks = split_infer_blocks(
      "Using x\n1. a (1%)\n2. b (2%)\n1.5 is no rank\nno rank\n1. c (3%)\n2. d (4%)");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].size(), 2u);
  EXPECT_EQ(blocks[1], (Items{{"c", 3}, {"d", 4}}));
  // The rank counts only at the start of a line, so the "1. x" inside the header opens no block.
  EXPECT_EQ(split_infer_blocks("header 1. x\n1. a (1%)\n").size(), 1u);
}

TEST_F(KvqCommandsTest, VerifyFacts) {
  // The patch writes capital_city and the fact below capital-city. Both read as "capital city" in
  // the prompt, so the patched answer applies.
  write_file(
      patches("geo") / "kb.vlp",
      R"({"operations":[{"op":"insert","entity":"France","relation":"capital_city","target":"Paris"}]})");
  const std::string facts =
      R"([{"entity":" France ","relation":"capital-city","target":"paris "},
          {"entity":"Spain","relation":"capital","target":"a"},
          {"entity":"Peru","relation":"capital","target":"Lima"}])";
  const std::string answer =
      ok("knowledge_verify_facts",
         R"({"model":"geo","applyPatches":["kb.vlp","none.vlp"],"facts":)" + facts + "}");
  // For Spain the target "a" is found below the leading token "the", so it is weak. An exact match
  // has no minimum length. top_token names the first token even when another one matched.
  EXPECT_EQ(
      answer,
      R"([{"entity":" France ","relation":"capital-city","target":"paris ","status":"ok","top_token":"Paris","top_percent":60.0},)"
      R"({"entity":"Spain","relation":"capital","target":"a","status":"weak","top_token":"the","top_percent":60.0},)"
      R"({"entity":"Peru","relation":"capital","target":"Lima","status":"fail","top_token":"the","top_percent":60.0}])");
  // All facts share one script with one INFER each, in the order given. The output blocks can then
  // be paired with the facts by position.
  EXPECT_EQ(kelvo_script(), use() + "APPLY PATCH \"" + patch("kb.vlp") +
                                "\";\n"
                                "INFER \"The capital city of France is\" TOP 3;\n"
                                "INFER \"The capital of Spain is\" TOP 3;\n"
                                "INFER \"The capital of Peru is\" TOP 3;\n");

  // Fewer blocks than facts: the rest fail with no token.
  fake_prints("1. x (5%)\n", "", 0);
  EXPECT_EQ(
      ok("knowledge_verify_facts",
         R"({"model":"geo","facts":[{"entity":"a","relation":"b","target":"x"},{"entity":"c","relation":"d","target":"e"}]})"),
      R"([{"entity":"a","relation":"b","target":"x","status":"ok","top_token":"x","top_percent":5.0},)"
      R"({"entity":"c","relation":"d","target":"e","status":"fail","top_token":"","top_percent":0.0}])");
  set_env("FAKE_KELVO_MODE", std::nullopt);
  // A null patch list counts as empty. With no facts the add-on is still started, because the
  // logged script has become the USE line alone.
  EXPECT_EQ(ok("knowledge_verify_facts", R"({"model":"geo","facts":[],"applyPatches":null})"),
            "[]");
  EXPECT_EQ(kelvo_script(), use());
  // The start of the answer only shows that a result came back. The real check is the script
  // below, where both parts of the prompt have been cleaned.
  EXPECT_EQ(ok("knowledge_verify_facts",
               R"({"model":"geo","facts":[{"entity":"E\"1","relation":"r\\s","target":"t"}]})")
                .substr(0, 2),
            "[{");
  EXPECT_EQ(kelvo_script(), use() + "INFER \"The r/s of E'1 is\" TOP 3;\n");
}

TEST_F(KvqCommandsTest, Console) {
  write_file(patches("geo") / "kb.vlp", R"({"operations":[]})");
  const std::string user = "PRINT \"a \\\\ \"\"b\";\nPRINT \"second\"";
  // The script holds quotes, backslashes and a line break, so the library writes the JSON instead
  // of escaping by hand.
  boost::json::object args{
      {"model", "geo"}, {"script", user}, {"applyPatches", boost::json::array{"kb.vlp", "x.vlp"}}};
  EXPECT_EQ(ok("knowledge_run_kvq", boost::json::serialize(args)),
            R"("Using )" + model_ + R"(\nApplied )" + patch("kb.vlp") + R"(\na \\\\ \nsecond\n")");
  // The user's script follows the prefix unchanged. Quotes and backslashes are not replaced here
  // as they are in facts and prompts.
  EXPECT_EQ(kelvo_script(), use() + "APPLY PATCH \"" + patch("kb.vlp") + "\";\n" + user);

  // A blank script is neither refused nor trimmed; the answer is just what the USE line prints.
  EXPECT_EQ(ok("knowledge_run_kvq", R"({"model":"geo","script":"   "})"),
            R"("Using )" + model_ + R"(\n")");
  EXPECT_EQ(kelvo_script(), use() + "   ");
  // An output line that starts with "Error:" once its leading spaces are removed turns the call
  // into a failure, even when the user's own PRINT wrote it.
  EXPECT_EQ(
      err("knowledge_run_kvq", R"({"model":"geo","script":"PRINT \"  Error: from the user\";"})"),
      "KVQ error: Error: from the user");
  // Windows line ends become plain line feeds, and the error stream is left out when the exit code
  // is 0.
  fake_prints("a\r\nb\r\n", "noise on stderr\n", 0);
  EXPECT_EQ(ok("knowledge_run_kvq", R"({"model":"geo","script":"x"})"), R"("a\nb\n")");
  fake_prints("", "", 0);
  EXPECT_EQ(ok("knowledge_run_kvq", R"({"model":"geo","script":"x"})"), R"("")");
  EXPECT_EQ(err("knowledge_run_kvq", R"({"model":"a/b","script":"x"})"),
            "Model 'a/b' was not found or has not been prepared");
}

}  // namespace
}  // namespace quorsql::assistant::knowledge
