/*
 * Records each piece of running work as an entry in a JSON journal on disk, and turns entries left
 * behind into texts for the user. A RunningWork adds its entry when built and takes it out in
 * leave(), each time as one read-change-write under the journal's store lock. recover_cut_off_work
 * goes through the entries whose process is gone, end_own_running_work through those of this very
 * process. Both group entries by target, let cut_off_text clear the partial files, and only then
 * rewrite the journal. Texts about an unreadable journal are collected on the way and passed on
 * with the others.
 */
#include "core/running_work.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include <fmt/core.h>
#include <boost/json.hpp>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/stored_file.hpp"
#include "core/unheard_outcomes.hpp"
#include "core/unique_fd.hpp"

namespace quorsql::core {

namespace {

namespace fs = std::filesystem;

constexpr const char* kJournalName = "running_work.json";

fs::path journal_path() { return app_data_dir() / kJournalName; }

// One journal record. pid, started and boot together name the process, since a pid alone is used
// again; partial is empty for work that keeps no file of its own.
struct Entry {
  std::string id;
  std::string what;
  std::string target;
  std::string partial;
  std::int64_t pid = 0;
  std::string started;     // the process's start time, in clock ticks after boot
  std::string boot;        // the kernel's boot id
  std::int64_t began = 0;  // unix time the work began
};

std::string first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Read once per process, as the id cannot change before the next boot.
std::string boot_id() {
  static const std::string id = first_line("/proc/sys/kernel/random/boot_id");
  return id;
}

// Field 22 of /proc/<pid>/stat; empty when there is no such process. The
// command name (field 2) may hold blanks and parentheses: the fields are
// counted after its last ')'.
std::string start_time(std::int64_t pid) {
  const std::string stat = first_line(fmt::format("/proc/{}/stat", pid).c_str());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  // What follows the last ')' begins with field 3, so n starts there. In "42 (a) b) S 1 ..." the
  // cut falls after "b)", S is read as field 3 and the 20th word read is field 22.
  for (int n = 3; n <= 22 && rest >> field; ++n)
    if (n == 22) return field;
  return "";
}

// The boot is compared first because start times count from boot and could match by chance across
// two boots. A pid that now belongs to a later process shows another start time and counts as
// gone.
bool still_running(const Entry& e) {
  if (e.boot != boot_id()) return false;
  const std::string now = start_time(e.pid);
  return !now.empty() && now == e.started;
}

// Two draws of eight hex digits each give a 16-digit id, by which leave() finds its own entry
// among those of other instances.
std::string new_id() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

constexpr StoreNames kJournalNames{"record of running work", "entries"};

// The entries of a journal's text; Error saying what is wrong when it is
// not a list of whole entries.
std::vector<Entry> parse_journal(const std::string& text) {
  boost::system::error_code pec;
  const boost::json::value v = boost::json::parse(text, pec);
  if (pec) throw Error::format("not JSON: {}", pec.message());
  if (!v.is_array()) throw Error("not a JSON array");
  std::vector<Entry> out;
  for (const auto& item : v.as_array()) {
    const auto* o = item.if_object();
    // Answers null for an item that is no object, a missing key and a value that is no string
    // alike, so the one test below covers all three.
    const auto text_of = [&](const char* k) -> const boost::json::string* {
      const auto* f = o ? o->if_contains(k) : nullptr;
      return f ? f->if_string() : nullptr;
    };
    const auto* pid = o ? o->if_contains("pid") : nullptr;
    const auto *id = text_of("id"), *what = text_of("what"), *target = text_of("target"),
               *partial = text_of("partial"), *started = text_of("started"),
               *boot = text_of("boot");
    const auto* began = o ? o->if_contains("began") : nullptr;
    // The number named in the text counts from 1: with two entries already taken, a bad third one
    // is reported as entry 3.
    if (!id || !what || !target || !partial || !started || !boot || !pid || !pid->is_int64() ||
        !began || !began->is_int64())
      throw Error(fmt::format("entry {} is not a whole record of work", out.size() + 1));
    out.push_back(Entry{std::string(*id), std::string(*what), std::string(*target),
                        std::string(*partial), pid->as_int64(), std::string(*started),
                        std::string(*boot), began->as_int64()});
  }
  return out;
}

// The entries of the journal, read by the rule of every stored file. A
// journal that cannot be read goes aside and `told` gets the text that says
// where.
// REQUIRES: store_lock<journal_path>() held.
std::vector<Entry> read_journal(const fs::path& file, std::vector<std::string>& told) {
  StoredRead<std::vector<Entry>> read =
      read_stored_file_or_aside(file, kJournalNames, parse_journal);
  if (read.kept_aside)
    told.push_back(*read.kept_aside +
                   " Work cut off before this start may have left hidden \".part-\" files beside "
                   "the files it wrote.");
  return std::move(read.value);
}

void write_journal(const fs::path& file, const std::vector<Entry>& entries) {
  // An empty list is stored as no file at all, which reads back as an empty list. Removing a file
  // that is not there sets no error, so this also holds when nothing was ever written.
  if (entries.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) throw Error::format("Cannot remove {}: {}", file.string(), ec.message());
    return;
  }
  JsonWriter w(true);
  w.begin_array();
  for (const Entry& e : entries) {
    w.begin_object();
    w.key("began");
    w.value(e.began);
    w.key("boot");
    w.value(e.boot);
    w.key("id");
    w.value(e.id);
    w.key("partial");
    w.value(e.partial);
    w.key("pid");
    w.value(e.pid);
    w.key("started");
    w.value(e.started);
    w.key("target");
    w.value(e.target);
    w.key("what");
    w.value(e.what);
    w.end_object();
  }
  w.end_array();
  write_file_atomic(file, w.take(), 0600);
}

// Below 1048576 the exact count is given; 1572864 becomes "1.5 MB".
std::string size_text(std::uintmax_t bytes) {
  if (bytes < 1024 * 1024) return fmt::format("{} bytes", bytes);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// Removes the partial file of work cut off and says what became of it.
// Whatever the journal says, only a hidden ".<target name>.part-" file
// beside the target is ever removed, and only while no process holds it.
// `gone` is set when there was no file. `ours`: the work is this ending
// process's own, whose writer may still hold the file.
std::string clear_partial(const fs::path& target, const fs::path& partial, bool& gone, bool ours) {
  // For the target /d/a.sql the partial must lie in /d and its name must begin with ".a.sql.part-"
  // and go on after it. A name that ends at the dash is refused too, as is a path in another
  // folder. The journal is a file on disk, so its paths are checked before anything is deleted.
  const std::string head = "." + target.filename().string() + ".part-";
  const std::string name = partial.filename().string();
  if (partial.parent_path() != target.parent_path() || name.size() <= head.size() ||
      !name.starts_with(head))
    return fmt::format(
        "the record named {} as its partial file, which is not one; it was left "
        "alone",
        partial.string());
  std::error_code ec;
  if (!fs::is_regular_file(partial, ec)) {
    gone = true;
    return fmt::format("it left no partial file ({} is not there)", partial.string());
  }
  // Kept apart from ec: a size that cannot be read changes only the wording, not whether the file
  // is removed.
  std::error_code size_ec;
  const std::uintmax_t size = fs::file_size(partial, size_ec);
  UniqueFd fd(::open(partial.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return fmt::format("its partial file {} could not be opened ({}) and is still there",
                       partial.string(), std::strerror(errno));
  // LOCK_NB makes a held lock an answer instead of a wait. The lock is skipped for this process's
  // own work, because flock treats a second open of the same file as a stranger even within one
  // process, and the writer's own lock would refuse it. The descriptor stays open to the end of
  // the function, so a lock taken here covers the removal.
  if (!ours && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return fmt::format(
        "its partial file {} is held by another running program and was left "
        "in place",
        partial.string());
  fs::remove(partial, ec);
  if (ec)
    return fmt::format("its partial file {} could not be removed ({}) and is still there",
                       partial.string(), ec.message());
  return fmt::format("its partial file {} ({}) was removed", partial.string(),
                     size_ec ? std::string("of unknown size") : size_text(size));
}

// The user's words for one piece of work cut off: its entries (one per
// partial file it had) share the process and the target.
std::string cut_off_text(const std::vector<Entry>& parts, bool ours = false) {
  // Callers pass a group with at least one entry; what, target and began are taken from the first.
  const Entry& e = parts.front();
  if (e.partial.empty())
    return fmt::format(
        "{} into {} was cut off: the program ended before the work was complete. What it wrote "
        "where the database cannot undo it stays; read {} again before you run the work again.",
        e.what, e.target, e.target);
  std::vector<std::string> partials;
  bool all_gone = true;
  for (const Entry& p : parts) {
    bool gone = false;
    partials.push_back(clear_partial(fs::path(e.target), fs::path(p.partial), gone, ours));
    // Stays true only if every partial was missing, the sign that the work may have moved its file
    // into place before it ended.
    all_gone = all_gone && gone;
  }
  std::error_code ec;
  const fs::path target(e.target);
  const bool target_there = fs::exists(target, ec);
  std::string kept;
  if (!target_there) {
    kept = fmt::format("No file was written at {}", e.target);
  } else {
    const auto changed = fs::last_write_time(target, ec);
    const auto changed_unix = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::file_clock::to_sys(changed).time_since_epoch())
                                  .count();
    // The file took its place just before the end, or was the one before.
    kept = !ec && all_gone && changed_unix >= e.began
               ? fmt::format(
                     "The file at {} was written after the work began and may be "
                     "complete; check it before you use it",
                     e.target)
               : fmt::format("The file at {} is as it was before the work began", e.target);
  }
  std::string text =
      fmt::format("{} to {} was cut off: the program ended before the work was complete. {}; ",
                  e.what, e.target, kept);
  for (std::size_t i = 0; i < partials.size(); ++i) text += (i == 0 ? "" : "; ") + partials[i];
  return text + ".";
}

}  // namespace

// Paths are made absolute because a later start may run in another working folder, and
// clear_partial compares the two parent folders as written.
RunningWork::RunningWork(std::string what, const fs::path& target, const fs::path& partial)
    : RunningWork(std::move(what), fs::absolute(target).string(), fs::absolute(partial).string(),
                  0) {}

RunningWork::RunningWork(std::string what, std::string target)
    : RunningWork(std::move(what), std::move(target), std::string(), 0) {}

// The unnamed int carries nothing; it sets this constructor apart from the public one that takes
// two paths, to which strings would convert.
RunningWork::RunningWork(std::string what, std::string target, std::string partial, int) {
  std::vector<std::string> told;
  try {
    // target is copied, not moved, as the catch below still prints it.
    Entry e{new_id(),
            std::move(what),
            target,
            std::move(partial),
            static_cast<std::int64_t>(::getpid()),
            start_time(::getpid()),
            boot_id(),
            std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count()};
    change_stored_file(
        store_lock<journal_path>(), [&] { return read_journal(journal_path(), told); },
        [&](std::vector<Entry>& entries) { entries.push_back(e); },
        [](const std::vector<Entry>& entries) { write_journal(journal_path(), entries); });
    // Set only after the journal was written, so an empty id_ means there is no entry to take out.
    id_ = e.id;
  } catch (const Error& err) {
    std::cerr << "[work] " << target << " is not in the record of running work (" << err.text()
              << "); if the program is cut off while it is written, the next start will not "
                 "say so\n";
  }
  // A journal kept aside is said even when the new one could not be
  // written; no window asked for this, so the next one hears it.
  for (auto& t : told) keep_unheard_outcome(std::move(t));
}

RunningWork::~RunningWork() { leave(); }

void RunningWork::told(std::string outcome) {
  // The outcome is kept before the entry goes: if the process dies between the two steps, the next
  // start may say too much, but the outcome is not lost.
  keep_unheard_outcome(std::move(outcome));
  leave();
}

void RunningWork::leave() {
  // Makes a second call do nothing, so the destructor may follow told(). If the rewrite fails id_
  // stays set, and the destructor then tries once more.
  if (id_.empty()) return;
  std::vector<std::string> aside;
  try {
    change_stored_file(
        store_lock<journal_path>(), [&] { return read_journal(journal_path(), aside); },
        [&](std::vector<Entry>& entries) {
          // Matches by id alone; if the entry has already been taken out, nothing is erased and
          // that is no error.
          std::erase_if(entries, [&](const Entry& e) { return e.id == id_; });
        },
        [](const std::vector<Entry>& entries) { write_journal(journal_path(), entries); });
    id_.clear();
  } catch (const Error& err) {
    std::cerr << "[work] the record of finished work could not be removed (" << err.text()
              << "); the next start may say it was cut off\n";
  }
  for (auto& t : aside) keep_unheard_outcome(std::move(t));
}

std::size_t end_own_running_work() {
  std::vector<std::string> told;
  std::size_t ended = 0;
  try {
    // Held from the read to the rewrite, so no other instance changes the journal between them; it
    // is released before the texts are passed on.
    std::lock_guard held(store_lock<journal_path>());
    const fs::path file = journal_path();
    std::vector<Entry> entries = read_journal(file, told);
    const std::int64_t pid = ::getpid();
    const std::string started = start_time(pid);
    std::vector<Entry> others;
    std::vector<std::vector<Entry>> mine;
    for (const Entry& e : entries) {
      if (e.pid != pid || e.started != started || e.boot != boot_id()) {
        others.push_back(e);
        continue;
      }
      // One target is one piece of work: three entries, two of them for the same target, make two
      // groups, two texts and an answer of 2.
      auto same = std::find_if(mine.begin(), mine.end(),
                               [&](const auto& group) { return group.front().target == e.target; });
      if (same == mine.end())
        mine.push_back({e});
      else
        same->push_back(e);
    }
    for (const auto& group : mine) told.push_back(cut_off_text(group, true));
    ended = mine.size();
    // Written after the partial files are cleared. If the process dies before this, the entries
    // remain and the next start goes through them again, finding those files gone.
    if (!mine.empty()) write_journal(file, others);
  } catch (const Error& err) {
    std::cerr << "[work] the record of running work could not be read at the end (" << err.text()
              << "); the next start says what it holds\n";
  }
  for (auto& t : told) {
    // Printed first, since the next line moves the text away.
    std::cerr << "[work] " << t << "\n";
    keep_unheard_outcome(std::move(t));
  }
  return ended;
}

std::vector<std::string> recover_cut_off_work() {
  // Held throughout, so two instances starting together cannot both report the same work: the
  // second reads the journal the first has rewritten. Errors are not caught here and reach the
  // caller.
  std::lock_guard held(store_lock<journal_path>());
  const fs::path file = journal_path();
  std::vector<std::string> told;
  std::vector<Entry> entries = read_journal(file, told);
  std::vector<Entry> running;
  std::vector<std::vector<Entry>> cut_off;
  for (const Entry& e : entries) {
    if (still_running(e)) {
      running.push_back(e);
      continue;
    }
    auto same = std::find_if(cut_off.begin(), cut_off.end(), [&](const auto& group) {
      const Entry& f = group.front();
      // The process is compared as well as the target, because entries of several dead processes
      // may be left; two runs that each wrote the same target give two texts.
      return f.pid == e.pid && f.started == e.started && f.boot == e.boot && f.target == e.target;
    });
    if (same == cut_off.end())
      cut_off.push_back({e});
    else
      same->push_back(e);
  }
  for (const auto& group : cut_off) told.push_back(cut_off_text(group));
  // Equal sizes mean every entry is still running, so the file is left untouched.
  if (running.size() != entries.size()) write_journal(file, running);
  return told;
}

}  // namespace quorsql::core
