#include "admin/rename_records.hpp"

#include "core/json_writer.hpp"

namespace quorsql::admin {
namespace {

void write_texts(core::JsonWriter& w, const char* key, const std::vector<std::string>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& s : items) w.value(s);
  w.end_array();
}

void write_step(core::JsonWriter& w, const RenameStep& s) {
  w.begin_object();
  w.key("kind");
  w.value(s.kind);
  w.key("name");
  w.value(s.name);
  w.key("status");
  w.value(s.status);
  w.key("message");
  w.value(s.message);
  if (s.code) {
    w.key("code");
    w.value(*s.code);
  }
  w.end_object();
}

}  // namespace

void push_rename_step(RenameSteps& steps, std::string kind, std::string name, std::string status,
                      std::string message, std::optional<std::string> code) {
  steps.push_back(RenameStep{std::move(kind), std::move(name), std::move(status),
                             std::move(message), std::move(code)});
}

bool has_failed_step(const RenameSteps& steps) {
  for (const auto& s : steps)
    if (s.status == "error") return true;
  return false;
}

std::string rename_plan_json(const RenameDatabasePlan& p) {
  core::JsonWriter w;
  w.begin_object();
  w.key("supported");
  w.value(p.supported);
  w.key("native");
  w.value(p.native);
  write_texts(w, "tables", p.tables);
  write_texts(w, "views", p.views);
  write_texts(w, "triggers", p.triggers);
  write_texts(w, "routines", p.routines);
  write_texts(w, "events", p.events);
  write_texts(w, "grant_accounts", p.grant_accounts);
  w.key("grants_unreadable");
  w.value(p.grants_unreadable);
  w.key("active_sessions");
  if (p.active_sessions)
    w.value(*p.active_sessions);
  else
    w.null();
  w.end_object();
  return w.take();
}

std::string rename_result_json(const RenameDatabaseResult& r) {
  core::JsonWriter w;
  w.begin_object();
  w.key("steps");
  w.begin_array();
  for (const auto& s : r.steps) write_step(w, s);
  w.end_array();
  w.key("renamed");
  w.value(r.renamed);
  w.key("old_dropped");
  w.value(r.old_dropped);
  w.key("backup_path");
  if (r.backup_path)
    w.value(*r.backup_path);
  else
    w.null();
  w.key("tasks_updated");
  w.value(r.tasks_updated);
  w.key("connection_updated");
  w.value(r.connection_updated);
  w.key("queries_folder_moved");
  w.value(r.queries_folder_moved);
  w.end_object();
  return w.take();
}

std::string rename_progress_json(const RenameProgress& p) {
  core::JsonWriter w;
  w.begin_object();
  w.key("done");
  w.value(p.done);
  w.key("total");
  w.value(p.total);
  w.key("step");
  w.value(p.step);
  w.end_object();
  return w.take();
}

}  // namespace quorsql::admin
