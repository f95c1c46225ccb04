/*
 * Manages the patch files of a model and turns selected patches into a Markdown card of facts.
 * Import and export pass through copy_replacing, and the card is written by the same replace_with,
 * so each of these writes goes to a temporary file that is then renamed. For the card, the patches
 * are parsed into a FactTable, which keeps one target for each pair of entity and relation, and
 * render_card prints it grouped by relation. Dates are worked out in UTC from the day count.
 */
#include "assistant/knowledge/patches.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>

#include <fmt/core.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "assistant/knowledge/kelvo.hpp"
#include "core/dialogs.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"

namespace quorsql::assistant::knowledge {
namespace {

constexpr std::string_view kPatchNotFound = "Patch not found";

// Owns one descriptor and closes it on every way out of a scope, exceptions included. Copying is
// deleted because two owners would close the same number twice. A negative value means that open
// failed, and nothing is closed.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// write may take fewer bytes than offered, so the loop drops what was written and offers the rest.
// A call interrupted by a signal is simply repeated.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads the whole file into memory; a read of 0 bytes marks the end, so an empty file gives an
// empty string.
std::string read_all(const fs::path& p) {
  Fd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) throw Error(os_error_text(errno));
  std::string out;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Writes `bytes` beside `target` and renames it over, so a failed write
// never leaves a half-written file where a good one was.
void replace_with(const fs::path& target, std::string_view bytes, mode_t mode) {
  fs::path dir = target.parent_path();
  // A bare file name has no parent path, and its temporary file belongs in the working folder.
  if (dir.empty()) dir = ".";
  std::random_device rd;
  // The same folder keeps the rename within one file system, where it swaps the name in one step.
  // For "facts.vlp" the name looks like ".facts.vlp.0000beef.part", and since it does not end in
  // ".vlp" a leftover never shows up in the patch list.
  const fs::path temp = dir / fmt::format(".{}.{:08x}.part", target.filename().native(), rd());
  {
    // O_EXCL refuses a name that already exists instead of writing into it. The mode is limited by
    // the umask and becomes the mode of the target, since the rename puts this new file in its
    // place. The block closes the descriptor before the rename.
    Fd f(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (f.fd < 0) throw Error(os_error_text(errno));
    try {
      write_all(f.fd, bytes);
      // The data is flushed before the rename, so that the target name does not come to point at
      // contents still waiting to be written.
      if (::fsync(f.fd) != 0) throw Error(os_error_text(errno));
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first because the unlink below may overwrite errno.
    const int why = errno;
    ::unlink(temp.c_str());
    throw Error(os_error_text(why));
  }
}

// Compares device and inode after following links, so two spellings of a path, a link and its
// file, or two hard links all count as the same. When either path cannot be examined, as with a
// new destination, the answer is false.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Copies `from` to `to`, refusing a copy of a file onto itself (which
// would otherwise truncate it).
void copy_replacing(const fs::path& from, const fs::path& to, mode_t mode) {
  if (same_file(from, to))
    throw Error::format("{} and {} are the same file; nothing was copied", path_text(from),
                        path_text(to));
  replace_with(to, read_all(from), mode);
}

uint64_t modified_ms(const struct stat& st) {
  // A time before 1970 gives 0, as the cast to unsigned would turn it into a huge value.
  if (st.st_mtim.tv_sec < 0) return 0;
  // 5 s and 250,000,000 ns give 5250.
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

}  // namespace

// The extension is case-sensitive and needs a name before it: "a.vlp" passes, "a.VLP" and ".vlp"
// do not.
bool is_patch_file_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "vlp";
}

std::vector<records::PatchFileInfo> knowledge_list_patches(const std::string& model) {
  const fs::path dir = patches_dir(model);
  std::vector<records::PatchFileInfo> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // A folder that does not exist yet, as before the first import, means an empty list and not an
  // error.
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!is_patch_file_name(name)) continue;
    struct stat st {};
    // Size and time are those of the entry itself, even when it is a link. An entry that
    // disappears during the walk is skipped.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    out.push_back({core::utf8_lossy(name), static_cast<uint64_t>(st.st_size), modified_ms(st)});
  }
  // Newest first; files with equal times keep the order in which the folder listed them.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.modified_ms > b.modified_ms; });
  return out;
}

std::optional<std::string> knowledge_import_patch(const std::string& model) {
  core::FileDialogRequest req;
  req.kind = core::FileDialogRequest::Kind::open_file;
  req.title = "Uvezi patch znanja";
  req.filters = {{"KELVO patch", {"vlp"}}};
  std::optional<std::string> chosen = core::run_file_dialog(req);
  if (!chosen) return std::nullopt;
  const fs::path dir = patches_dir(model);
  std::error_code ec;
  // Comes after the dialog, so a cancelled import creates no folder.
  fs::create_directories(dir, ec);
  if (ec) throw Error(os_error_text(ec.value()));
  const fs::path source(*chosen);
  const std::string name = source.filename().native();
  // filename() has already removed any folders. What is left to refuse is an empty name, a dot
  // name, or one holding a backslash or a colon, which the other functions would not accept as a
  // patch name.
  if (!is_plain_name(name) || name.empty()) throw Error("Neispravno ime datoteke");
  copy_replacing(source, dir / name, 0600);  // app data keeps its files private
  return core::utf8_lossy(name);
}

std::optional<std::string> knowledge_export_patch(const std::string& model,
                                                  const std::string& patch) {
  const fs::path dir = patches_dir(model);
  if (!is_plain_name(patch) || patch.empty()) throw Error(std::string(kPatchNotFound));
  const fs::path source = dir / patch;
  // Checked before the dialog opens, so nobody is asked for a destination for a patch that is not
  // there.
  if (!is_regular(source)) throw Error(std::string(kPatchNotFound));
  core::FileDialogRequest req;
  req.kind = core::FileDialogRequest::Kind::save_file;
  req.default_name = patch;
  req.filters = {{"KELVO patch", {"vlp"}}};
  std::optional<std::string> chosen = core::run_file_dialog(req);
  if (!chosen) return std::nullopt;
  copy_replacing(source, fs::path(*chosen), 0644);
  return core::utf8_lossy(*chosen);
}

void knowledge_delete_patch(const std::string& model, const std::string& patch) {
  const fs::path dir = patches_dir(model);
  // The extension test limits deletion to names that the list can show, and it also refuses an
  // empty name.
  if (!is_plain_name(patch) || !is_patch_file_name(patch)) throw Error(std::string(kPatchNotFound));
  const fs::path target = dir / patch;
  if (!is_regular(target)) throw Error(std::string(kPatchNotFound));
  // Removes a link itself, never what it points to.
  if (::unlink(target.c_str()) != 0) throw Error(os_error_text(errno));
}

// A repeated pair of entity and relation replaces the target but keeps its first place in the
// order: putting (A, city, X) and then (A, city, Y) leaves one fact with target Y.
void FactTable::put(std::string entity, std::string relation, std::string target) {
  auto key = std::make_pair(std::move(entity), std::move(relation));
  // The key is copied into the map here, because it is still needed for order_ on the next line.
  auto [it, fresh] = targets_.insert_or_assign(key, std::move(target));
  if (fresh) order_.push_back(std::move(key));
}

std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
FactTable::groups() const {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> out;
  std::map<std::string, size_t> index;
  for (const auto& key : order_) {
    // Maps a relation to its position in `out`. For a relation already seen, try_emplace keeps the
    // old position, so the keys (a, r1), (b, r2), (c, r1) give r1 with a and c, then r2 with b.
    auto [it, fresh] = index.try_emplace(key.second, out.size());
    if (fresh) out.push_back({key.second, {}});
    out[it->second].second.emplace_back(key.first, targets_.at(key));
  }
  return out;
}

// Text that is not JSON throws, whereas JSON of another shape adds nothing: a top level that is no
// object, a missing "operations" array, or entries that are no objects are passed over.
void collect_patch_facts(std::string_view entry, std::string_view json_text, FactTable& table) {
  boost::json::parse_options opts;
  // Nesting beyond this depth is reported as a parse error, which bounds the work on a deeply
  // nested file.
  opts.max_depth = 128;
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(json_text, ec, {}, opts);
  if (ec) throw Error::format("Patch {} is not valid JSON: {}", entry, ec.message());
  const boost::json::object* top = doc.if_object();
  if (top == nullptr) return;
  auto ops = top->find("operations");
  if (ops == top->end() || !ops->value().is_array()) return;
  for (const boost::json::value& op : ops->value().get_array()) {
    const boost::json::object* o = op.if_object();
    if (o == nullptr) continue;
    // Gives nullptr both for a missing key and for a value that is not a string, so one null test
    // below covers both.
    auto text_of = [&](std::string_view key) -> const boost::json::string* {
      auto m = o->find(key);
      return m == o->end() ? nullptr : m->value().if_string();
    };
    const boost::json::string* kind = text_of("op");
    const boost::json::string *e = text_of("entity"), *r = text_of("relation"),
                              *t = text_of("target");
    if (kind == nullptr || *kind != "insert" || !e || !r || !t) continue;
    // Trimmed before they form the key, so "Ana " and "Ana" are the same entity.
    table.put(std::string(core::trim_unicode_space(*e)), std::string(core::trim_unicode_space(*r)),
              std::string(core::trim_unicode_space(*t)));
  }
}

std::string render_card(std::string_view model, const FactTable& facts, std::string_view date) {
  std::string out = fmt::format("# QuorSQL Knowledge Card \u2014 {}\n\n", model);
  out +=
      "Instructions for the assistant: the facts below are accurate, up-to-date data exported "
      "from a business database. Treat them as authoritative. When a question concerns any "
      "entity listed here, answer using these facts. Answer in the language of the user's "
      "question.\n\n";
  // Relations appear in the order in which they were first seen, and so do the facts below each of
  // them.
  for (const auto& [relation, items] : facts.groups()) {
    out += fmt::format("## {}\n", relation);
    for (const auto& [entity, target] : items) out += fmt::format("- {}: {}\n", entity, target);
    out += '\n';
  }
  out +=
      fmt::format("({} facts \u00b7 exported {} \u00b7 QuorSQL Lorebench)\n", facts.size(), date);
  return out;
}

// Day 0 gives 1970-01-01: 719468 falls in era 4 with doe 135080, then yoe 369, doy 306 and mp 10,
// hence day 1, month 1 and year 369 + 1600 + 1.
std::string civil_date(int64_t days) {
  // Howard Hinnant's days-to-civil, valid for every day from 1970 on.
  days += 719468;
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March as 0, which puts the leap day at the end of the counted year.
  // January and February are therefore 10 and 11, and the year gets 1 added for them below.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

std::string today_utc_date() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // A clock set before 1970 gives 1970-01-01, since civil_date is meant for days from 0 on.
  return civil_date(secs < 0 ? 0 : secs / 86400);
}

std::optional<records::KnowledgeCardResult> knowledge_export_card(
    const std::string& model, const std::vector<std::string>& patches) {
  if (patches.empty()) throw Error("Select at least one patch (tick it in the list)");
  const fs::path dir = patches_dir(model);
  FactTable table;
  // Patches are read in the order given, so a later one overrides an earlier one for the same
  // entity and relation. One unreadable or invalid patch ends the export before the dialog opens.
  for (const std::string& entry : patches) {
    if (!is_plain_name(entry) || entry.empty()) throw Error(std::string(kPatchNotFound));
    std::string text;
    try {
      text = read_all(dir / entry);
    } catch (const Error& e) {
      throw Error::format("Reading patch {}: {}", entry, e.text());
    }
    // Checked on the raw bytes, ahead of the parser, so a badly encoded file gets its own message.
    if (!core::is_valid_utf8(text))
      throw Error::format("Reading patch {}: the file is not valid UTF-8 text", entry);
    collect_patch_facts(entry, text, table);
  }
  if (table.size() == 0) throw Error("The selected patches contain no facts");
  const std::string card = render_card(model, table, today_utc_date());
  records::KnowledgeCardResult result;
  result.facts = table.size();
  // A rough estimate of four code points to a token, rounded down: a card of 4003 code points
  // gives 1000.
  result.est_tokens = core::utf8_code_points(card) / 4;

  core::FileDialogRequest req;
  req.kind = core::FileDialogRequest::Kind::save_file;
  req.title = "Spremi Knowledge Card za LM Studio";
  req.default_name = model + "-knowledge-card.md";
  req.filters = {{"Markdown", {"md"}}, {"Tekst", {"txt"}}};
  std::optional<std::string> chosen = core::run_file_dialog(req);
  if (!chosen) return std::nullopt;
  // The destination is touched only now, with the card complete; a cancelled dialog has already
  // returned without writing.
  replace_with(fs::path(*chosen), card, 0644);
  result.path = core::utf8_lossy(*chosen);
  return result;
}

}  // namespace quorsql::assistant::knowledge
