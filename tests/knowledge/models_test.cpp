// knowledge_status, knowledge_prepare_model, the two pickers and
// knowledge_delete_model through the dispatcher.
#include "assistant/knowledge/models.hpp"

#include "core/error.hpp"
#include "knowledge_fixture.hpp"
#include "support/build_paths.hpp"

namespace quorsql::assistant::knowledge {
namespace {

using testing::KnowledgeFixture;
namespace fs = std::filesystem;
using Kind = core::FileDialogRequest::Kind;

// Follows a model folder through its life: it is listed, prepared by conversion or copying, and
// deleted. The tests build sources and model folders on disk, call a command through the table,
// then check the answer, the logged add-on arguments, the events and the files left behind. A
// folder counts as prepared only when it holds index.json as a regular file, and both the listing
// and deletion depend on that. Preparing takes a model name from the request or the source, cleans
// it and adds the .vindex ending to form the target folder.
class ModelsTest : public KnowledgeFixture {};

TEST_F(ModelsTest, StatusListsPreparedModels) {
  // Only regular files directly in the folder count towards the size: 1000 for the weights plus
  // 100 for index.json gives 1100. The 5000 bytes in sub and the link to the weights are left out.
  write_file(make_model("zeta") / "attn_weights.bin", std::string(1000, 'w'));
  write_file(models() / "zeta.vindex" / "sub" / "big.bin", std::string(5000, 'b'));
  write_file(models() / "zeta.vindex" / "index.json", std::string(100, ' '));
  fs::create_symlink(models() / "zeta.vindex" / "attn_weights.bin",
                     models() / "zeta.vindex" / "link.bin");
  // Either this file or attn_weights.bin is enough to set has_inference. The size of 3 is the two
  // bytes of index.json plus this one.
  write_file(make_model("Alpha") / "interleaved_kquant.bin", "k");
  // Names are sorted character by character, not by number, so m10 comes before m2.
  make_model("m10");
  make_model("m2");
  // make_model adds the ending again, giving twice.vindex.vindex. The list shows "twice", so the
  // ending is removed repeatedly.
  make_model("twice.vindex");
  make_model("");
  // This folder and the next two entries must stay out of the list: one has no index.json, one has
  // a folder in its place, and one is not a folder.
  fs::create_directories(models() / "noindex.vindex");
  fs::create_directories(models() / "dirindex.vindex" / "index.json");
  write_file(models() / "file.vindex", "x");
  // A folder without the .vindex ending is still listed, under its full name.
  write_file(models() / "plain" / "index.json", "{}");
  // The ending is matched with exact case, so only the added .vindex is removed and "caps.VINDEX"
  // remains.
  make_model("caps.VINDEX");

  EXPECT_EQ(ok("knowledge_status", "{}"),
            std::string(R"({"addon_present":true,"kelvo_path":")") + FAKE_KELVO_PATH +
                R"(","models":[)"
                R"({"name":"","size_bytes":2,"has_inference":false},)"
                R"({"name":"Alpha","size_bytes":3,"has_inference":true},)"
                R"({"name":"caps.VINDEX","size_bytes":2,"has_inference":false},)"
                R"({"name":"m10","size_bytes":2,"has_inference":false},)"
                R"({"name":"m2","size_bytes":2,"has_inference":false},)"
                R"({"name":"plain","size_bytes":2,"has_inference":false},)"
                R"({"name":"twice","size_bytes":2,"has_inference":false},)"
                R"({"name":"zeta","size_bytes":1100,"has_inference":true}]})");
}

TEST_F(ModelsTest, StatusWithoutAddOnOrModels) {
  // No step has created the models folder yet, so a missing folder has to read as an empty list,
  // not as an error.
  EXPECT_EQ(ok("knowledge_status", "{}"), std::string(R"({"addon_present":true,"kelvo_path":")") +
                                              FAKE_KELVO_PATH + R"(","models":[]})");
  make_model("a");
  set_env("QUORSQL_KELVO_PATH", std::nullopt);
  // Model "a" is on disk, yet it is not listed while the add-on is absent.
  EXPECT_EQ(ok("knowledge_status", "{}"),
            R"({"addon_present":false,"kelvo_path":null,"models":[]})");
  EXPECT_FALSE(kelvo_ran());
}

TEST_F(ModelsTest, CleanModelName) {
  // Letters and digits of any script are kept, along with the hyphen, underscore and dot. Each
  // other character becomes one hyphen, so a slash cannot lead out of the models folder. An empty
  // name stays empty.
  EXPECT_EQ(clean_model_name("my model/v1"), "my-model-v1");
  EXPECT_EQ(clean_model_name("Čćž_1.5-β٣"), "Čćž_1.5-β٣");
  EXPECT_EQ(clean_model_name("a:b\\c\"d e"), "a-b-c-d-e");
  EXPECT_EQ(clean_model_name(""), "");
}

TEST_F(ModelsTest, PrepareGgufWithProgress) {
  write_file(tmp_ / "src" / "llama-3.1.gguf", "gguf");
  // The tokenizer has to lie beside the GGUF file, or the command refuses before converting.
  write_file(tmp_ / "src" / "tokenizer.json", "{}");
  const std::string source = (tmp_ / "src" / "llama-3.1.gguf").string();
  // With a null name the file name is used without its last extension only, so the dot in 3.1
  // survives.
  EXPECT_EQ(ok("knowledge_prepare_model", R"({"sourcePath":")" + source + R"(","modelName":null})"),
            R"("llama-3.1")");
  const std::string target = (models() / "llama-3.1.vindex").string();
  EXPECT_EQ(kelvo_args(), (std::vector<std::string>{"convert", "gguf-to-vindex", source, "-o",
                                                    target, "--level", "inference", "--f16"}));
  EXPECT_EQ(kelvo_cwd(), models().string());
  // The shared end of each event: it closes the message string and adds the model name.
  const std::string m = R"(","model":"llama-3.1"})";
  // Each line the add-on prints becomes one "convert" event, between a single "start" and a single
  // "done".
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                R"(knowledge-prepare {"stage":"start","message":"Konvertiram GGUF u vindex...)" + m,
                R"(knowledge-prepare {"stage":"convert","message":"Reading )" + source + m,
                R"(knowledge-prepare {"stage":"convert","message":"layer 1/2)" + m,
                R"(knowledge-prepare {"stage":"convert","message":"Wrote )" + target + m,
                R"(knowledge-prepare {"stage":"done","message":"Model spreman.)" + m}));
  EXPECT_TRUE(fs::is_regular_file(models() / "llama-3.1.vindex" / "index.json"));

  // The same name again is refused before anything runs.
  forget_calls();
  EXPECT_EQ(err("knowledge_prepare_model", R"({"sourcePath":")" + source + R"("})"),
            "Model 'llama-3.1' already exists");
  EXPECT_FALSE(kelvo_ran());
}

TEST_F(ModelsTest, PrepareSafetensorsAndVindex) {
  // A folder holding a .safetensors file is handed over whole and takes the "extract" form of the
  // call. The cleaned name, not the one asked for, is used in the answer, the target path and the
  // events.
  write_file(tmp_ / "hf.v2" / "model.safetensors", "st");
  EXPECT_EQ(ok("knowledge_prepare_model",
               R"({"sourcePath":")" + (tmp_ / "hf.v2").string() + R"(","modelName":"my model"})"),
            R"("my-model")");
  EXPECT_EQ(kelvo_args(), (std::vector<std::string>{"extract", (tmp_ / "hf.v2").string(), "-o",
                                                    (models() / "my-model.vindex").string()}));
  EXPECT_EQ(
      events().front(),
      R"(knowledge-prepare {"stage":"start","message":"Ekstraktiram safetensors u vindex...","model":"my-model"})");

  // A folder with index.json is copied, even when it holds safetensors too.
  forget_calls();
  write_file(tmp_ / "ready.vindex" / "index.json", "{\"v\":1}");
  write_file(tmp_ / "ready.vindex" / "model.safetensors", "st");
  write_file(tmp_ / "ready.vindex" / "layers" / "0.bin", "L0");
  // The link points back to its own folder, so a copy that followed it would never reach an end.
  // It has to be copied as a link.
  fs::create_directory_symlink(tmp_ / "ready.vindex", tmp_ / "ready.vindex" / "loop");
  EXPECT_EQ(ok("knowledge_prepare_model",
               R"({"sourcePath":")" + (tmp_ / "ready.vindex").string() + R"("})"),
            R"("ready")");
  EXPECT_FALSE(kelvo_ran());
  EXPECT_EQ(read_file(models() / "ready.vindex" / "layers" / "0.bin"), "L0");
  EXPECT_TRUE(fs::is_symlink(models() / "ready.vindex" / "loop"));
  // Events from the first call are still in the list, so these are counted from the end. A copy
  // sends just "start" and "done".
  const auto ev = events();
  EXPECT_EQ(
      ev[ev.size() - 2],
      R"(knowledge-prepare {"stage":"start","message":"Copying the existing vindex...","model":"ready"})");
  EXPECT_EQ(ev.back(),
            R"(knowledge-prepare {"stage":"done","message":"Model spreman.","model":"ready"})");
}

TEST_F(ModelsTest, PrepareRefusals) {
  // The upper-case .GGUF is still recognised and gets as far as the tokenizer check. The
  // upper-case .SAFETENSORS in the next folder is not, and ends as an unknown format.
  write_file(tmp_ / "lonely.GGUF", "gguf");
  write_file(tmp_ / "caps" / "model.SAFETENSORS", "st");
  write_file(tmp_ / "notes.txt", "x");
  struct Case {
    std::string source;
    std::string error;
  } cases[] = {
      {(tmp_ / "missing.gguf").string(), "Putanja ne postoji: " + (tmp_ / "missing.gguf").string()},
      {(tmp_ / "lonely.GGUF").string(),
       "Pored GGUF datoteke nedostaje tokenizer.json.\nPreuzmite tokenizer.json sa HuggingFace "
       "stranice originalnog modela (Files \u2192 tokenizer.json) i spremite ga u isti folder kao "
       ".gguf, pa poku\u0161ajte ponovo."},
      {(tmp_ / "caps").string(),
       "Unknown format: expected a .gguf file, a safetensors folder or a .vindex"},
      {(tmp_ / "notes.txt").string(),
       "Unknown format: expected a .gguf file, a safetensors folder or a .vindex"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(err("knowledge_prepare_model", R"({"sourcePath":")" + c.source + R"("})"), c.error);
  // An iterator equal to the end iterator means an empty folder. Opening a missing folder would
  // throw, so this also shows that the models folder exists by now.
  EXPECT_EQ(fs::directory_iterator(models()), fs::directory_iterator());
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(kelvo_ran());

  // The source is missing too, but the add-on error is the one returned, so that check comes
  // first.
  set_env("QUORSQL_KELVO_PATH", std::nullopt);
  EXPECT_EQ(err("knowledge_prepare_model", R"({"sourcePath":")" + cases[0].source + R"("})"),
            "The KELVO add-on is not installed");
}

TEST_F(ModelsTest, FailedConversionRemovesTheFolder) {
  write_file(tmp_ / "m.gguf", "gguf");
  write_file(tmp_ / "tokenizer.json", "{}");
  const std::string args = R"({"sourcePath":")" + (tmp_ / "m.gguf").string() + R"("})";
  // The fake ends without a usable model. The last reason it gives appears in both the answer and
  // the "error" event.
  set_env("FAKE_KELVO_MODE", "no_index");
  EXPECT_EQ(err("knowledge_prepare_model", args),
            "Model preparation failed: conversion aborted: out of memory");
  // A leftover folder would make the next try with this name fail as already existing. The second
  // call below depends on this removal.
  EXPECT_FALSE(fs::exists(models() / "m.vindex"));
  EXPECT_EQ(
      events().back(),
      R"(knowledge-prepare {"stage":"error","message":"conversion aborted: out of memory","model":"m"})");

  // A failure without any text still sends an "error" event, with an empty message, and the answer
  // ends after its prefix.
  set_env("FAKE_KELVO_MODE", "fail_silently");
  EXPECT_EQ(err("knowledge_prepare_model", args), "Model preparation failed: ");
  EXPECT_EQ(events().back(), R"(knowledge-prepare {"stage":"error","message":"","model":"m"})");
  EXPECT_FALSE(fs::exists(models() / "m.vindex"));
}

TEST_F(ModelsTest, Pickers) {
  dialog_answers("/home/ana/models/llama.gguf");
  EXPECT_EQ(ok("knowledge_pick_model", "{}"), R"("/home/ana/models/llama.gguf")");
  // The byte 0xFF is not valid UTF-8 and cannot stand in JSON text. It is answered as the
  // replacement character, whose bytes are EF BF BD.
  dialog_answers("/home/ana/models/hf\xff");
  EXPECT_EQ(ok("knowledge_pick_model_dir", "{}"), "\"/home/ana/models/hf\xEF\xBF\xBD\"");
  const auto asked = dialogs();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].kind, Kind::open_file);
  EXPECT_EQ(asked[0].title, "Select a GGUF model (conversion starts automatically)");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].label, "GGUF modeli");
  EXPECT_EQ(asked[0].filters[0].extensions, std::vector<std::string>{"gguf"});
  EXPECT_EQ(asked[1].kind, Kind::pick_folder);
  EXPECT_EQ(asked[1].title, "Select a model folder (safetensors or .vindex)");
  EXPECT_TRUE(asked[1].filters.empty());

  // Closing the dialog without a choice is a normal answer, null, and not an error.
  dialog_answers(std::nullopt);
  EXPECT_EQ(ok("knowledge_pick_model", "{}"), "null");
  EXPECT_EQ(ok("knowledge_pick_model_dir", "{}"), "null");
}

TEST_F(ModelsTest, DeleteModel) {
  const fs::path dir = make_model("gone");
  write_file(tmp_ / "outside" / "keep.bin", "keep");
  // The two links lead out of the model folder. Deleting must remove the links themselves and
  // leave keep.bin alone.
  fs::create_directory_symlink(tmp_ / "outside", dir / "linked-folder");
  fs::create_symlink(tmp_ / "outside" / "keep.bin", dir / "linked-file");
  // Without index.json this folder is no prepared model, so the delete below is refused and the
  // folder stays.
  fs::create_directories(models() / "half.vindex");
  make_model("x");

  EXPECT_EQ(ok("knowledge_delete_model", R"({"model":"gone"})"), "null");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(read_file(tmp_ / "outside" / "keep.bin"), "keep");
  EXPECT_EQ(err("knowledge_delete_model", R"({"model":"gone"})"),
            "Model 'gone' was not found or has not been prepared");
  EXPECT_EQ(err("knowledge_delete_model", R"({"model":"half"})"),
            "Model 'half' was not found or has not been prepared");
  EXPECT_TRUE(fs::exists(models() / "half.vindex"));
  EXPECT_EQ(err("knowledge_delete_model", R"({"model":"..\\x"})"),
            "Model '..\\x' was not found or has not been prepared");
  // With the ending added, this path would lead to the real folder of model x. Only a check of the
  // name itself can refuse it, and x.vindex must still be there afterwards.
  EXPECT_EQ(err("knowledge_delete_model", R"({"model":"../models/x"})"),
            "Model '../models/x' was not found or has not been prepared");
  EXPECT_TRUE(fs::exists(models() / "x.vindex"));

  // A model folder that is itself a link loses only the link.
  write_file(tmp_ / "elsewhere.vindex" / "index.json", "{}");
  fs::create_directory_symlink(tmp_ / "elsewhere.vindex", models() / "linked.vindex");
  EXPECT_EQ(ok("knowledge_delete_model", R"({"model":"linked"})"), "null");
  EXPECT_TRUE(fs::exists(tmp_ / "elsewhere.vindex" / "index.json"));
}

}  // namespace
}  // namespace quorsql::assistant::knowledge
