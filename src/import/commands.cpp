#include "import/commands.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "command/args.hpp"
#include "core/dialogs.hpp"
#include "core/utf8.hpp"
#include "import/row_import.hpp"
#include "import/xlsx_reader.hpp"
#include "import/xml2db_run.hpp"
#include "records/analysis_results.hpp"
#include "records/write.hpp"

namespace quorsql::import {

namespace {

// The workbook travels as a JSON array of byte values.
std::string read_bytes(command::Args& args, std::string_view key) {
  const boost::json::value* v = args.lookup(key);
  if (v == nullptr) (void)args.required<boost::json::value>(key);  // the missing-key error
  if (!v->is_array()) throw args.invalid(key, "expected an array of bytes");
  std::string out;
  out.reserve(v->as_array().size());
  for (const auto& b : v->as_array()) {
    if (b.is_int64() && b.as_int64() >= 0 && b.as_int64() <= 255)
      out.push_back(static_cast<char>(b.as_int64()));
    else if (b.is_uint64() && b.as_uint64() <= 255)
      out.push_back(static_cast<char>(b.as_uint64()));
    else
      throw args.invalid(key, "expected an array of bytes (integers from 0 to 255)");
  }
  return out;
}

std::string preview_json(XlsxPreview p) {
  return records::to_json(
      records::XlsxPreview{std::move(p.headers), std::move(p.rows), p.total_rows});
}

std::string pick_import_file(const std::optional<std::string>& title,
                             const std::optional<std::string>& filter_label) {
  core::FileDialogRequest req;
  req.kind = core::FileDialogRequest::Kind::open_file;
  req.title = title.value_or("Select an XML or JSON file");
  req.filters = {{filter_label.value_or("XML / JSON files"), {"xml", "json", "jsonl", "ndjson"}}};
  const auto path = core::run_file_dialog(req);
  if (!path) return "null";
  return records::to_json(core::utf8_lossy(*path));
}

// Rows a window sends in parts, each a request of its own, to one import_rows
// run that writes them as they come: a page cannot build one request larger
// than its JavaScript engine's longest string. Internally synchronised: the
// commands reach it from any worker and the window's end from the IPC thread.
class RowFeeds {
 public:
  // A new feed for `window` (none: a caller that hears every answer).
  std::string open(const std::shared_ptr<core::WindowSession>& window) {
    auto entry = std::make_shared<Entry>();
    entry->feed = std::make_shared<core::TableFeed>();
    entry->window = window ? window->id() : 0;
    std::string id;
    {
      std::lock_guard lock(mu_);
      id = "rows-" + std::to_string(++next_);
      entries_[id] = entry;
    }
    if (window) {
      // Rows that stop short of their end are never taken as all of them.
      auto hook = window->on_end(
          [this, id] { end(id, "the window closed before the request's rows were all sent"); });
      std::lock_guard lock(mu_);
      entry->hook = std::move(hook);
    }
    return id;
  }

  // The run's handle on the feed; the feed is abandoned once the run lets
  // go of it. Throws when `id` is no open feed of that window.
  std::shared_ptr<core::TableFeed> take(const std::string& id,
                                        const std::shared_ptr<core::WindowSession>& window) {
    auto entry = find(id, window, /*ended_too=*/true);
    std::lock_guard lock(mu_);
    if (entry->taken) throw Error("These rows are already being imported.");
    entry->taken = true;
    // Rows the window closed before a worker took this run up: the run reads
    // how they ended, and nothing is left to end them again.
    if (entry->ended) entries_.erase(id);
    return core::TableFeed::consumer_of(entry->feed);
  }

  // Passes the block on, waiting while the run is behind. False once the
  // run takes no more rows (it ended, or its rows stopped).
  bool push(const std::string& id, const std::shared_ptr<core::WindowSession>& window,
            core::TextTable block) {
    auto entry = find(id, window);
    entry->feed->push(std::move(block));
    return !entry->feed->abandoned();
  }

  // The rows are all sent (`failure` empty), or they stop with `failure`.
  void end(const std::string& id, const std::string& failure) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(id);
      if (it == entries_.end()) return;
      entry = it->second;
      // Untaken rows stay until their run takes them (its request may reach
      // a worker after the close) or their window ends.
      const bool keep = !entry->taken && !entry->ended;
      const bool again = entry->ended;
      if (keep)
        entry->ended = true;
      else
        entries_.erase(it);
      if (again) return;
    }
    if (failure.empty()) {
      entry->feed->finish();
      return;
    }
    entry->feed->fail(failure);
    // With no run to read them, a push waiting for room would wait forever.
    bool taken = false;
    {
      std::lock_guard lock(mu_);
      taken = entry->taken;
    }
    if (!taken) entry->feed->abandon();
  }
  void end(const std::string& id, const std::shared_ptr<core::WindowSession>& window,
           const std::string& failure) {
    (void)find(id, window);
    end(id, failure);
  }

 private:
  struct Entry {
    std::shared_ptr<core::TableFeed> feed;
    uint64_t window = 0;
    bool taken = false;
    bool ended = false;  // finished or failed before a run took it
    core::WindowHook hook;
  };

  // Rows that have ended are found only by the run that takes them.
  std::shared_ptr<Entry> find(const std::string& id,
                              const std::shared_ptr<core::WindowSession>& window,
                              bool ended_too = false) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second->window != (window ? window->id() : 0) ||
        (it->second->ended && !ended_too))
      throw Error("No import is waiting for these rows (" + id + ").");
    return it->second;
  }

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
  std::uint64_t next_ = 0;
};

// The cancel flags of fed imports, by feed id, from the feed's opening to
// its run's end, so a cancel that comes before a worker took the run up is
// not lost. Internally synchronised: cancel_import comes from any thread.
class ImportCancels {
 public:
  void open(const std::string& feed, const std::shared_ptr<core::WindowSession>& window) {
    std::lock_guard lock(mu_);
    runs_[feed] = {window ? window->id() : 0, std::make_shared<std::atomic<bool>>(false)};
  }
  // The run's flag; a feed not opened here gets one of its own.
  std::shared_ptr<std::atomic<bool>> flag(const std::string& feed) {
    std::lock_guard lock(mu_);
    auto& run = runs_[feed];
    if (!run.flag) run.flag = std::make_shared<std::atomic<bool>>(false);
    return run.flag;
  }
  void finish(const std::string& feed) {
    std::lock_guard lock(mu_);
    runs_.erase(feed);
  }
  // True when that window's feed had not ended its run yet.
  bool cancel(const std::string& feed, const std::shared_ptr<core::WindowSession>& window) {
    std::lock_guard lock(mu_);
    auto it = runs_.find(feed);
    if (it == runs_.end() || it->second.window != (window ? window->id() : 0)) return false;
    it->second.flag->store(true);
    return true;
  }

 private:
  struct Run {
    std::uint64_t window = 0;
    std::shared_ptr<std::atomic<bool>> flag;
  };
  std::mutex mu_;
  std::map<std::string, Run> runs_;
};

ImportCancels& import_cancels() {
  static ImportCancels* cancels = new ImportCancels();
  return *cancels;
}

// Marks the run and ends its rows, so a run waiting for the next part wakes.
bool cancel_import(const std::string& feed, const std::shared_ptr<core::WindowSession>& window);

RowFeeds& row_feeds() {
  static RowFeeds* feeds = new RowFeeds();  // never destroyed: hooks may outlive main
  return *feeds;
}

bool cancel_import(const std::string& feed, const std::shared_ptr<core::WindowSession>& window) {
  if (!import_cancels().cancel(feed, window)) return false;
  try {
    row_feeds().end(feed, window, std::string(kImportCancelled));
  } catch (const Error&) {
    // Its rows were all sent already: the run sees the flag before its next block.
  }
  return true;
}

}  // namespace

void register_commands(command::CommandTable& table) {
  table.add("import_rows", command::Mode::task,
            [](command::Args& args) {
              ImportRowsRequest r;
              r.conn = args.required<records::Connection>("conn");
              r.database = args.required<std::string>("database");
              r.table = args.required<std::string>("table");
              r.columns = args.required<std::vector<std::string>>("columns");
              // Rows sent in parts (import_rows_open) or in this request.
              const auto feed = args.optional<std::string>("rowsFeed");
              struct Finish {
                std::optional<std::string> feed;
                ~Finish() {
                  if (feed) import_cancels().finish(*feed);
                }
              } finish{feed};
              if (feed) r.cancel = import_cancels().flag(*feed);
              r.more_rows = feed ? row_feeds().take(*feed, args.window()) : args.take_feed("rows");
              r.on_duplicate = args.required<std::string>("onDuplicate");
              r.create_table = args.required<bool>("createTable");
              r.new_columns = args.optional<std::vector<records::NewColumnDef>>("newColumns");
              r.window = args.window();
              return records::to_json(import_rows_run(std::move(r)));
            },
            {"rows"},
            // The page sends the rows last, so they are written as they arrive.
            {"conn", "database", "table", "columns", "onDuplicate", "createTable", "newColumns"});
  table.add("import_rows_open", command::Mode::at_once, [](command::Args& args) {
    const std::string feed = row_feeds().open(args.window());
    import_cancels().open(feed, args.window());
    return records::to_json(feed);
  });
  table.add("import_rows_part", command::Mode::task,
            [](command::Args& args) {
              const auto feed = args.required<std::string>("feed");
              core::TextTable block = args.take_table("rows");
              return records::to_json(row_feeds().push(feed, args.window(), std::move(block)));
            },
            {"rows"});
  table.add("import_rows_close", command::Mode::at_once, [](command::Args& args) {
    const auto feed = args.required<std::string>("feed");
    const auto complete = args.required<bool>("complete");
    row_feeds().end(feed, args.window(),
                    complete ? std::string() : "the window stopped sending the rows");
    return std::string("null");
  });
  // A fed run stops before its next block, rolls back what the engine can
  // undo and removes a table it made; its own answer says what is stored.
  table.add("cancel_import", command::Mode::at_once, [](command::Args& args) {
    const auto feed = args.required<std::string>("feed");
    return std::string(cancel_import(feed, args.window()) ? "true" : "false");
  });
  table.add("list_xlsx_sheets", command::Mode::task, [](command::Args& args) {
    const std::string bytes = read_bytes(args, "data");
    return records::to_json(xlsx_sheet_names(bytes));
  });
  table.add("parse_xlsx_preview", command::Mode::task, [](command::Args& args) {
    const std::string bytes = read_bytes(args, "data");
    const auto sheet = args.required<std::string>("sheet");
    const auto header_row = args.required<std::uint32_t>("headerRow");
    const auto first_data_row = args.required<std::uint32_t>("firstDataRow");
    const auto max_rows = args.required<std::uint32_t>("maxRows");
    return preview_json(
        xlsx_preview(xlsx_sheet_grid(bytes, sheet), header_row, first_data_row, max_rows));
  });
  table.add("xml2db_pick_file", command::Mode::task, [](command::Args& args) {
    const auto title = args.optional<std::string>("title");
    const auto filter_label = args.optional<std::string>("filterLabel");
    return pick_import_file(title, filter_label);
  });
  table.add("xml2db_analyze", command::Mode::task, [](command::Args& args) {
    const auto path = args.required<std::string>("path");
    const auto db_type = args.required<records::DbType>("dbType");
    const auto options = args.required<records::Xml2DbOptions>("options");
    return xml2db_analyze(path, db_type, options);
  });
  table.add("xml2db_execute", command::Mode::task, [](command::Args& args) {
    const auto path = args.required<std::string>("path");
    const auto conn = args.required<records::Connection>("conn");
    const auto database = args.required<std::string>("database");
    const auto options = args.required<records::Xml2DbOptions>("options");
    return xml2db_results_json(xml2db_run(path, conn, database, options));
  });
}

}  // namespace quorsql::import
