/*
 * Lists, prepares and deletes the model folders below the models folder, and opens the dialogs
 * that choose a source. Preparation checks the source, claims the target folder with mkdir, then
 * either copies a finished vindex or lets the add-on convert into that folder, sending progress
 * events along the way. An index.json in the folder is what marks a model as usable, both in the
 * listing and at the end of a conversion. The target folder on disk is the only state that
 * competing preparations share.
 */
#include "assistant/knowledge/models.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <unicode/uchar.h>

#include "assistant/knowledge/kelvo.hpp"
#include "assistant/knowledge/process.hpp"
#include "core/dialogs.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "records/codec.hpp"
#include "records/module_record.hpp"
#include "records/write.hpp"

namespace quorsql::assistant::knowledge {
namespace {

// The payload of the "knowledge-prepare" event.
struct PrepareProgress {
  // One of "start", "convert", "done" or "error", as sent by knowledge_prepare_model.
  std::string stage;
  // Fixed text for "start" and "done", a trimmed output line for "convert", the trimmed error text
  // for "error".
  std::string message;
  std::string model;
};

}  // namespace
}  // namespace quorsql::assistant::knowledge

namespace quorsql::records {

// A specialization cannot be written inside the sibling namespace assistant::knowledge, so that
// namespace is closed above and opened again below. It must also stand before the first use of the
// record in prepare_progress_json.
template <>
struct RecordDesc<assistant::knowledge::PrepareProgress> {
  using Self = assistant::knowledge::PrepareProgress;
  static constexpr std::string_view name = "PrepareProgress";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(stage), QUORSQL_FIELD(message), QUORSQL_FIELD(model));
};

}  // namespace quorsql::records

namespace quorsql::assistant::knowledge {
namespace {

QUORSQL_DEFINE_MODULE_RECORD(PrepareProgress)

}  // namespace
}  // namespace quorsql::assistant::knowledge

namespace quorsql::assistant::knowledge {
namespace {

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

void emit_prepare_progress(std::string_view stage, std::string_view message,
                           std::string_view model) {
  core::emit_event("knowledge-prepare", prepare_progress_json(stage, message, model));
}

// The last component without the part from its last dot on; a name whose
// only dot leads it is kept whole.
std::string file_stem_text(const std::string& source) {
  // Trailing "/" and "/." are dropped first, so "/m/phi.gguf/./" becomes "/m/phi.gguf" and then
  // "phi".
  std::string_view p(source);
  while (true) {
    // The size limits keep a lone "/" from shrinking to nothing; it yields an empty name below and
    // so "model".
    if (p.size() > 1 && p.ends_with("/")) {
      p.remove_suffix(1);
    } else if (p.size() > 2 && p.ends_with("/.")) {
      p.remove_suffix(2);
    } else {
      break;
    }
  }
  const size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "model";
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return core::utf8_lossy(name);
}

// Gives the text after the last dot in its own case, so callers choose how to compare: "a.GGUF"
// gives "GGUF". A name whose only dot leads it, such as ".gguf", has no extension.
std::string extension_of(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

// Looks at names directly in the folder and stops at the first match. The comparison is
// case-sensitive, and an unreadable folder counts as having none.
bool has_safetensors(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (extension_of(it->path().filename().native()) == "safetensors") return true;
  }
  return false;
}

// Copies a vindex folder; links are copied as links, so a link to a
// folder can never make the copy loop.
void copy_dir_recursive(const fs::path& from, const fs::path& to) {
  // The throwing overloads are used throughout this function, so the first failure leaves the
  // whole recursion as a filesystem_error, which knowledge_prepare_model turns into its "Copy
  // failed" text.
  fs::create_directories(to);
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    const fs::path target = to / e.path().filename();
    // symlink_status does not follow the link. With status instead, a link to a folder would take
    // the directory branch and be descended into.
    const fs::file_status st = e.symlink_status();
    if (fs::is_symlink(st)) {
      // copy_symlink fails on an existing name, so an entry already there is removed first. The
      // inner symlink_status also finds a link whose target is gone.
      if (fs::exists(fs::symlink_status(target))) fs::remove(target);
      fs::copy_symlink(e.path(), target);
    } else if (fs::is_directory(st)) {
      copy_dir_recursive(e.path(), target);
    } else {
      fs::copy_file(e.path(), target, fs::copy_options::overwrite_existing);
    }
  }
}

// An argument the add-on could take for an option is made a plain path.
std::string path_argument(const fs::path& p) {
  // "-x.gguf" becomes "./-x.gguf", which names the same file but no longer starts with a dash.
  if (p.native().starts_with("-")) return "./" + p.native();
  return p.native();
}

constexpr std::string_view kTokenizerMissing =
    "Pored GGUF datoteke nedostaje tokenizer.json.\n"
    "Preuzmite tokenizer.json sa HuggingFace stranice originalnog modela (Files \u2192 "
    "tokenizer.json) i spremite ga u isti folder kao .gguf, pa poku\u0161ajte ponovo.";

}  // namespace

uint64_t dir_size(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return 0;
  uint64_t total = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    // lstat describes the link itself, so links fail the regular file test below. An entry that
    // vanishes during the walk is skipped.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

records::KnowledgeStatus knowledge_status() {
  records::KnowledgeStatus status;
  std::optional<fs::path> kelvo = find_kelvo();
  if (!kelvo) return status;
  // Set before the models are looked up, so the early returns below still report the add-on as
  // present, with an empty list.
  status.addon_present = true;
  status.kelvo_path = path_text(*kelvo);
  fs::path models;
  try {
    models = models_dir();
  } catch (const Error&) {
    return status;  // no data root: no models, not a failure
  }
  std::error_code ec;
  fs::directory_iterator it(models, ec), end;
  if (ec) return status;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path dir = it->path();
    // Both tests follow links, so a linked model folder is listed like a real one. Folders without
    // an index.json, such as one still being converted, are left out.
    if (!is_folder(dir) || !is_regular(dir / "index.json")) continue;
    records::KnowledgeModelInfo info;
    info.name = path_text(dir.filename());
    while (info.name.ends_with(".vindex")) info.name.resize(info.name.size() - 7);
    // One of these files is enough to set the flag.
    for (const char* f : {"attn_weights.bin", "interleaved_q4k.bin", "interleaved_kquant.bin"})
      if (is_regular(dir / f)) {
        info.has_inference = true;
        break;
      }
    info.size_bytes = dir_size(dir);
    status.models.push_back(std::move(info));
  }
  // The names are compared byte by byte, so "Zeta" comes before "alpha".
  std::stable_sort(status.models.begin(), status.models.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return status;
}

// Works on whole code points: "My model/1" becomes "My-model-1". As "/" never survives, the result
// cannot reach into another folder when it is joined to the models path.
std::string clean_model_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const core::Utf8Char c = core::decode_utf8(name, i);
    if (c.length == 0) {
      out += '-';
      // An invalid sequence becomes one "-" however many bytes it spans, and the index moves past
      // it so that the loop goes on.
      i += core::utf8_invalid_length(name, i);
      continue;
    }
    const char32_t cp = c.code_point;
    // The general category adds number characters that the alphabetic property does not cover,
    // such as "7" or "½".
    const int8_t type = u_charType(static_cast<UChar32>(cp));
    const bool keep = cp == '-' || cp == '_' || cp == '.' ||
                      u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) ||
                      type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
                      type == U_OTHER_NUMBER;
    if (keep)
      out.append(name.substr(i, c.length));
    else
      out += '-';
    i += c.length;
  }
  return out;
}

std::string prepare_progress_json(std::string_view stage, std::string_view message,
                                  std::string_view model) {
  return records::to_json(
      PrepareProgress{std::string(stage), std::string(message), std::string(model)});
}

std::string knowledge_prepare_model(const std::string& source_path,
                                    const std::optional<std::string>& model_name) {
  // Each check on the add-on, the source and the name runs before the target folder is made, so a
  // refused request leaves no target folder behind.
  const fs::path kelvo = require_kelvo();
  const fs::path source(source_path);
  std::error_code ec;
  if (!fs::exists(source, ec)) throw Error::format("Putanja ne postoji: {}", source_path);
  const fs::path models = models_dir();
  fs::create_directories(models, ec);
  if (ec) throw Error(os_error_text(ec.value()));

  const std::string name = clean_model_name(model_name ? *model_name : file_stem_text(source_path));
  const fs::path target = models / (name + ".vindex");
  // symlink_status makes a dangling link count as taken too; following it would report the name as
  // free.
  if (fs::exists(fs::symlink_status(target, ec)))
    throw Error::format("Model '{}' already exists", name);

  // A file can only be a GGUF source, and its extension is matched without regard to ASCII case.
  // The other two formats are folders.
  const bool gguf =
      is_regular(source) && core::iequals_ascii(extension_of(source.filename().native()), "gguf");
  // A folder that has both an index.json and safetensors files is treated as a vindex: the copy
  // branch below is tested first.
  const bool vindex = is_folder(source) && is_regular(source / "index.json");
  const bool safetensors = is_folder(source) && has_safetensors(source);
  if (!gguf && !vindex && !safetensors)
    throw Error("Unknown format: expected a .gguf file, a safetensors folder or a .vindex");
  // The tokenizer is looked for beside the GGUF file, and its absence is reported before any
  // conversion starts.
  if (!vindex && gguf && !is_regular(source.parent_path() / "tokenizer.json"))
    throw Error(std::string(kTokenizerMissing));

  // Made here, exclusively, so two preparations of one name never share a folder.
  if (::mkdir(target.c_str(), 0755) != 0) {
    // Reached when another preparation created the folder after the check above; the caller sees
    // the same text in both cases.
    if (errno == EEXIST) throw Error::format("Model '{}' already exists", name);
    throw Error(os_error_text(errno));
  }

  if (vindex) {
    emit_prepare_progress("start", "Copying the existing vindex...", name);
    try {
      copy_dir_recursive(source, target);
    } catch (const fs::filesystem_error& e) {
      throw Error::format("Copy failed: {}", os_error_text(e.code().value()));
    }
    emit_prepare_progress("done", "Model spreman.", name);
    return name;
  }

  std::vector<std::string> args;
  std::string label;
  if (gguf) {
    // The target already exists but is empty at this point, and the add-on is asked to write into
    // it.
    args = {"convert",       "gguf-to-vindex", path_argument(source), "-o",
            target.native(), "--level",        "inference",           "--f16"};
    label = "Konvertiram GGUF u vindex";
  } else {
    args = {"extract", path_argument(source), "-o", target.native()};
    label = "Ekstraktiram safetensors u vindex";
  }
  emit_prepare_progress("start", label + "...", name);

  // Frees the name again, since a leftover folder would make the next attempt end in "already
  // exists". Errors of the removal are ignored so that the real cause reaches the caller.
  auto discard_target = [&] {
    std::error_code ignored;
    fs::remove_all(target, ignored);
  };
  ProcessResult r;
  try {
    // Runs in the models folder. Each line that is not blank becomes a "convert" event, which
    // gives the user progress while this call blocks.
    r = run_process(kelvo, args, models, [&](std::string_view line) {
      std::string_view t = core::trim_unicode_space(line);
      if (!t.empty()) emit_prepare_progress("convert", t, name);
    });
  } catch (const StartError& e) {
    discard_target();  // the folder we made is still empty
    throw Error::format("Failed to start kelvo: {}", e.text());
  }
  // A read or wait failure leaves the folder as the add-on left it.
  if (r.exit_code == 0 && is_regular(target / "index.json")) {
    // Exit code 0 is not enough to get here: index.json must be there too, the same file model_dir
    // asks for when the model is used later.
    emit_prepare_progress("done", "Model spreman.", name);
    return name;
  }
  discard_target();
  const std::string why(core::trim_unicode_space(r.err));
  // The event goes out before the throw, so listeners learn of the failure as well as the caller.
  emit_prepare_progress("error", why, name);
  throw Error::format("Model preparation failed: {}", why);
}

std::optional<std::string> knowledge_pick_model() {
  core::FileDialogRequest req;
  req.kind = core::FileDialogRequest::Kind::open_file;
  req.title = "Select a GGUF model (conversion starts automatically)";
  req.filters = {{"GGUF modeli", {"gguf"}}};
  auto chosen = core::run_file_dialog(req);
  if (!chosen) return std::nullopt;
  return core::utf8_lossy(*chosen);
}

std::optional<std::string> knowledge_pick_model_dir() {
  core::FileDialogRequest req;
  req.kind = core::FileDialogRequest::Kind::pick_folder;
  req.title = "Select a model folder (safetensors or .vindex)";
  auto chosen = core::run_file_dialog(req);
  if (!chosen) return std::nullopt;
  return core::utf8_lossy(*chosen);
}

void knowledge_delete_model(const std::string& model) {
  // This both checks the name and requires an index.json, so nothing is removed unless it is a
  // prepared model. The model's patches lie in another folder and are kept.
  const fs::path dir = model_dir(model);
  std::error_code ec;
  // remove_all never follows a link: a linked model folder loses only its link.
  fs::remove_all(dir, ec);
  if (ec) throw Error(os_error_text(ec.value()));
}

}  // namespace quorsql::assistant::knowledge
