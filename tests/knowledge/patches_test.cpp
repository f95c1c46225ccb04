// The patch commands and the knowledge card: listing order, import and
// export through the dialogs, deletion that stays inside the folder, and
// the card against a golden file.
#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "assistant/knowledge/patches.hpp"
#include "core/utf8.hpp"
#include "knowledge_fixture.hpp"
#include "support/build_paths.hpp"

namespace quorsql::assistant::knowledge {
namespace {

using testing::KnowledgeFixture;
namespace fs = std::filesystem;
using Kind = core::FileDialogRequest::Kind;

// Nine entries that differ in one respect each: op spelling, missing op, a target that is a number
// or null, padding spaces, and an item that is no object. Together with kSecond they must give
// exactly 4 facts, and the golden card fixes which ones, so a change here needs a new golden file.
const char* kFirst =
    R"({"version":1,"operations":[
      {"op":"insert","entity":"France","relation":"capital","target":"Paris"},
      {"op":"insert","entity":"France","relation":"language","target":"French"},
      {"op":"delete","entity":"Spain","relation":"capital","target":"Lisbon"},
      {"op":"Insert","entity":"Spain","relation":"capital","target":"Lisbon"},
      {"entity":"Spain","relation":"capital","target":"Lisbon"},
      {"op":"insert","entity":"Spain","relation":"capital","target":7},
      {"op":"insert","entity":"Spain","relation":"capital","target":null},
      {"op":"insert","entity":" Spain ","relation":" capital ","target":" Madrid "},
      "not an object"]})";
// Names the France/capital pair of kFirst again with another target, and adds an entity made only
// of spaces. The J delimiter is needed because the text contains a closing parenthesis followed by
// a quote, which would end a plain raw string early.
const char* kSecond =
    R"J({"operations":[{"op":"insert","entity":"France","relation":"capital","target":"Paris (updated)"},
                      {"op":"insert","entity":"   ","relation":"capital","target":"x"}]})J";

class PatchesTest : public KnowledgeFixture {
 protected:
  // Writes the file first and sets its times afterwards, since a later write would move the
  // modification time back to now. mtime is in whole seconds since 1970 and may be negative.
  void patch_file(const std::string& name, const std::string& text, time_t mtime) {
    const fs::path p = patches("geo") / name;
    write_file(p, text);
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  }
};

TEST_F(PatchesTest, ListNewestFirst) {
  // No patch has been written yet, and the answer is an empty list rather than an error.
  EXPECT_EQ(ok("knowledge_list_patches", R"({"model":"geo"})"), "[]");
  patch_file("old.vlp", "12345", 1'000);
  patch_file("new.vlp", "1", 2'000);
  // Five seconds before 1970 would be -5000 ms; the list is expected to show 0 instead, which also
  // puts it last.
  patch_file("pre1970.vlp", "", -5);
  // This file and the next two carry the latest time, so they would head the list if they were let
  // in. The expected answer has none of them: the ending must be lower-case .vlp with a name
  // before it.
  patch_file("upper.VLP", "x", 3'000);
  patch_file(".vlp", "x", 3'000);
  patch_file("notes.txt", "x", 3'000);
  // A folder with the right ending is listed like a file. Its time is set after creation, and the
  // nanoseconds test the rounding: 1500 s + 999999999 ns must give 1500999 ms, cut off and not
  // rounded up to 1501000.
  fs::create_directories(patches("geo") / "folder.vlp");
  ::utimensat(AT_FDCWD, (patches("geo") / "folder.vlp").c_str(),
              std::array<timespec, 2>{{{1'500, 999'999'999}, {1'500, 999'999'999}}}.data(), 0);
  // The size of a directory depends on the file system, so the expected value is read from the
  // disk.
  struct stat folder {};
  ::lstat((patches("geo") / "folder.vlp").c_str(), &folder);
  EXPECT_EQ(ok("knowledge_list_patches", R"({"model":"geo"})"),
            R"([{"name":"new.vlp","size_bytes":1,"modified_ms":2000000},)"
            R"({"name":"folder.vlp","size_bytes":)" +
                std::to_string(folder.st_size) +
                R"(,"modified_ms":1500999},)"
                R"({"name":"old.vlp","size_bytes":5,"modified_ms":1000000},)"
                R"({"name":"pre1970.vlp","size_bytes":0,"modified_ms":0}])");
  // The fourth name holds two backslashes after C++ unescaping, and JSON turns those into one, so
  // the command sees a\b.
  for (std::string model : {"..", ".", "a/b", "a\\\\b", "c:"})
    EXPECT_NE(err("knowledge_list_patches", R"({"model":")" + model + "\"}").find("was not found"),
              std::string::npos);
}

TEST_F(PatchesTest, ImportCopiesIntoTheFolder) {
  write_file(tmp_ / "picked" / "facts.vlp", "v1");
  dialog_answers((tmp_ / "picked" / "facts.vlp").string());
  EXPECT_EQ(ok("knowledge_import_patch", R"({"model":"geo"})"), R"("facts.vlp")");
  EXPECT_EQ(read_file(patches("geo") / "facts.vlp"), "v1");
  auto asked = dialogs();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, Kind::open_file);
  EXPECT_EQ(asked[0].title, "Uvezi patch znanja");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].label, "KELVO patch");
  EXPECT_EQ(asked[0].filters[0].extensions, std::vector<std::string>{"vlp"});

  write_file(tmp_ / "picked" / "facts.vlp", "version two");
  // The dialog answer set above still holds, so the same path is picked again. A patch of the same
  // name is replaced without an error.
  EXPECT_EQ(ok("knowledge_import_patch", R"({"model":"geo"})"), R"("facts.vlp")");
  EXPECT_EQ(read_file(patches("geo") / "facts.vlp"), "version two");

  // The patch itself, chosen again, is refused and left whole.
  dialog_answers((patches("geo") / "facts.vlp").string());
  EXPECT_NE(err("knowledge_import_patch", R"({"model":"geo"})").find("are the same file"),
            std::string::npos);
  // Opening the target for writing before comparing the two paths could empty the only copy; the
  // unchanged text shows that the refusal comes first.
  EXPECT_EQ(read_file(patches("geo") / "facts.vlp"), "version two");

  // The root path has no last component to take a patch name from.
  dialog_answers("/");
  EXPECT_EQ(err("knowledge_import_patch", R"({"model":"geo"})"), "Neispravno ime datoteke");
  dialog_answers((tmp_ / "missing.vlp").string());
  EXPECT_EQ(err("knowledge_import_patch", R"({"model":"geo"})"),
            "No such file or directory (os error 2)");
  // No path stands for a dismissed dialog: the answer is null, and the folder of the model must
  // not appear as a side effect.
  dialog_answers(std::nullopt);
  EXPECT_EQ(ok("knowledge_import_patch", R"({"model":"fresh"})"), "null");
  EXPECT_FALSE(fs::exists(patches("fresh")));
}

TEST_F(PatchesTest, ExportAndDeleteStayInTheFolder) {
  patch_file("kb.vlp", "facts", 1'000);
  // Differs from kb.vlp only in case, so the test needs a file system that tells the two apart.
  patch_file("kb.VLP", "upper", 1'000);
  fs::create_directories(patches("geo") / "dir.vlp");
  write_file(tmp_ / "outside.vlp", "not ours");
  fs::create_symlink(tmp_ / "outside.vlp", patches("geo") / "link.vlp");

  dialog_answers((tmp_ / "out" / "copy.vlp").string());
  fs::create_directories(tmp_ / "out");
  EXPECT_EQ(ok("knowledge_export_patch", R"({"model":"geo","patch":"kb.vlp"})"),
            "\"" + (tmp_ / "out" / "copy.vlp").string() + "\"");
  EXPECT_EQ(read_file(tmp_ / "out" / "copy.vlp"), "facts");
  auto asked = dialogs();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, Kind::save_file);
  EXPECT_EQ(asked[0].title, "");
  EXPECT_EQ(asked[0].default_name, "kb.vlp");
  // Export takes the upper-case ending and overwrites the earlier copy, while the delete further
  // down refuses the same name.
  EXPECT_EQ(ok("knowledge_export_patch", R"({"model":"geo","patch":"kb.VLP"})"),
            "\"" + (tmp_ / "out" / "copy.vlp").string() + "\"");
  EXPECT_EQ(read_file(tmp_ / "out" / "copy.vlp"), "upper");

  // Joining an absolute path to a folder with the / operator of std::filesystem drops the folder,
  // so a plain join would reach this file.
  const std::string outside = (tmp_ / "outside.vlp").string();
  // The dialog would still answer with a usable path, so each refusal has to come from the patch
  // name. "../geo/kb.vlp" leads back to a patch that exists and is refused all the same: a name
  // must not be a path.
  for (std::string patch : {"dir.vlp", "none.vlp", "../geo/kb.vlp", outside.c_str(), "..", ""}) {
    EXPECT_EQ(err("knowledge_export_patch", R"({"model":"geo","patch":")" + patch + "\"}"),
              "Patch not found")
        << patch;
    EXPECT_EQ(err("knowledge_delete_patch", R"({"model":"geo","patch":")" + patch + "\"}"),
              "Patch not found")
        << patch;
  }
  EXPECT_EQ(err("knowledge_delete_patch", R"({"model":"geo","patch":"kb.VLP"})"),
            "Patch not found");
  EXPECT_EQ(err("knowledge_export_patch", R"({"model":"fresh","patch":"kb.vlp"})"),
            "Patch not found");

  dialog_answers(std::nullopt);
  EXPECT_EQ(ok("knowledge_export_patch", R"({"model":"geo","patch":"kb.vlp"})"), "null");

  EXPECT_EQ(ok("knowledge_delete_patch", R"({"model":"geo","patch":"kb.vlp"})"), "null");
  EXPECT_FALSE(fs::exists(patches("geo") / "kb.vlp"));
  // Deleting the link must not follow it; the file it points to keeps its text.
  EXPECT_EQ(ok("knowledge_delete_patch", R"({"model":"geo","patch":"link.vlp"})"), "null");
  EXPECT_EQ(read_file(tmp_ / "outside.vlp"), "not ours");
  // A second delete of the same patch is an error, not a silent success.
  EXPECT_EQ(err("knowledge_delete_patch", R"({"model":"geo","patch":"kb.vlp"})"),
            "Patch not found");
}

TEST_F(PatchesTest, CardMatchesTheGoldenFile) {
  FactTable table;
  collect_patch_facts("first.vlp", kFirst, table);
  collect_patch_facts("second.vlp", kSecond, table);
  // Collecting the same patch again must not add facts: the size is still 4. The date is passed
  // in, so the card is the same on any day.
  collect_patch_facts("second.vlp", kSecond, table);
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(render_card("geo", table, "2024-02-29"),
            read_file(fs::path(KNOWLEDGE_TEST_DATA) / "knowledge_card.md"));
}

TEST(CardDate, CivilDates) {
  EXPECT_EQ(civil_date(0), "1970-01-01");
  EXPECT_EQ(civil_date(19'782), "2024-02-29");
  // 2000 is divisible by 400 and so has a 29 February, unlike 2100 below.
  EXPECT_EQ(civil_date(11'016), "2000-02-29");
  EXPECT_EQ(civil_date(47'540), "2100-02-28");  // 2100 is no leap year
  EXPECT_EQ(civil_date(47'541), "2100-03-01");
  EXPECT_EQ(civil_date(2'932'896), "9999-12-31");
}

TEST_F(PatchesTest, ExportCard) {
  patch_file("first.vlp", kFirst, 1);
  patch_file("second.vlp", kSecond, 1);
  const fs::path target = tmp_ / "card.md";
  dialog_answers(target.string());
  const std::string answer =
      ok("knowledge_export_card", R"({"model":"geo","patches":["first.vlp","second.vlp"]})");
  const std::string card = read_file(target);
  std::string expected = read_file(fs::path(KNOWLEDGE_TEST_DATA) / "knowledge_card.md");
  // The golden file carries a fixed date of 10 characters, and the command writes today's. If the
  // golden date changes, find returns npos and replace throws.
  expected.replace(expected.find("2024-02-29"), 10, today_utc_date());
  EXPECT_EQ(card, expected);
  // est_tokens is the count of code points, not bytes, divided by 4 without remainder: 403 code
  // points would give 100.
  EXPECT_EQ(answer, R"({"path":")" + target.string() + R"(","facts":4,"est_tokens":)" +
                        std::to_string(core::utf8_code_points(card) / 4) + "}");
  auto asked = dialogs();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, Kind::save_file);
  EXPECT_EQ(asked[0].title, "Spremi Knowledge Card za LM Studio");
  EXPECT_EQ(asked[0].default_name, "geo-knowledge-card.md");
  ASSERT_EQ(asked[0].filters.size(), 2u);
  EXPECT_EQ(asked[0].filters[0].label, "Markdown");
  EXPECT_EQ(asked[0].filters[0].extensions, std::vector<std::string>{"md"});
  EXPECT_EQ(asked[0].filters[1].label, "Tekst");
  EXPECT_EQ(asked[0].filters[1].extensions, std::vector<std::string>{"txt"});

  dialog_answers(std::nullopt);
  // The card from the first export has to go, or the check below could not tell whether the
  // dismissed dialog still wrote one.
  fs::remove(target);
  EXPECT_EQ(ok("knowledge_export_card", R"({"model":"geo","patches":["first.vlp"]})"), "null");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(PatchesTest, CardErrors) {
  patch_file("empty.vlp", R"([{"op":"insert"}])", 1);
  patch_file("noops.vlp", R"({"ops":[]})", 1);
  patch_file("broken.vlp", R"({"operations":[)", 1);
  patch_file("trailing.vlp", R"({} x)", 1);
  patch_file("latin1.vlp", "{\"a\":\"\xe9\"}", 1);
  // These two files mark the nesting limit: 129 open arrays are refused as invalid JSON, while 128
  // parse and merely hold no facts.
  patch_file("deep.vlp", std::string(129, '[') + std::string(129, ']'), 1);
  patch_file("deep128.vlp", std::string(128, '[') + std::string(128, ']'), 1);
  // A usable answer is ready, yet the last check expects that no dialog was shown: patches are
  // read and checked before the user is asked for a target.
  dialog_answers((tmp_ / "never.md").string());
  struct Case {
    std::string patches;
    std::string error_start;
  } cases[] = {
      {"[]", "Select at least one patch (tick it in the list)"},
      {R"(["empty.vlp","noops.vlp","deep128.vlp"])", "The selected patches contain no facts"},
      {R"(["../geo/empty.vlp"])", "Patch not found"},
      {R"(["missing.vlp","broken.vlp"])",
       "Reading patch missing.vlp: No such file or directory (os error 2)"},
      {R"(["broken.vlp"])", "Patch broken.vlp is not valid JSON: "},
      {R"(["trailing.vlp"])", "Patch trailing.vlp is not valid JSON: "},
      {R"(["deep.vlp"])", "Patch deep.vlp is not valid JSON: "},
      {R"(["latin1.vlp"])", "Reading patch latin1.vlp: "},
  };
  // Only the start is compared, because some messages go on with details of the failure. With
  // missing.vlp listed before broken.vlp, the first failure is the one reported.
  for (const Case& c : cases) {
    const std::string e =
        err("knowledge_export_card", R"({"model":"geo","patches":)" + c.patches + "}");
    EXPECT_TRUE(e.starts_with(c.error_start)) << e;
  }
  EXPECT_EQ(err("knowledge_export_card", R"({"model":"a:b","patches":["x.vlp"]})"),
            "Model 'a:b' was not found or has not been prepared");
  EXPECT_TRUE(dialogs().empty());
}

}  // namespace
}  // namespace quorsql::assistant::knowledge
