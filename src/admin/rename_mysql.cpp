#include "admin/rename_mysql.hpp"

#include <optional>
#include <string>
#include <vector>

#include "admin/rename_backup.hpp"
#include "admin/rename_executor.hpp"
#include "admin/rename_plan.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "dump_text/definition_retarget.hpp"
#include "dump_text/rows.hpp"
#include "engines/quote.hpp"
#include "query/catalog_epoch.hpp"
#include "script/sql_lexer.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::admin {
namespace {

class ProgressCounter {
 public:
  explicit ProgressCounter(const RenameProgressSink& sink) : sink_(sink) {}
  void set_total(uint64_t total) { total_ = total; }
  void report(std::string step) {
    if (sink_) send(RenameProgress{done_, total_, std::move(step)});
    ++done_;
  }
  void finish() {
    if (sink_) send(RenameProgress{total_, total_, ""});
  }

 private:
  void send(const RenameProgress& p) {
    try {
      sink_(p);
    } catch (const std::exception&) {
      // A window that cannot be told does not stop the rename.
    }
  }
  const RenameProgressSink& sink_;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
};

struct Definitions {
  std::vector<SavedDefinition> triggers, routines, views, events;

  std::vector<SavedDefinition> in_file_order() const {
    std::vector<SavedDefinition> out = routines;
    out.insert(out.end(), views.begin(), views.end());
    out.insert(out.end(), triggers.begin(), triggers.end());
    out.insert(out.end(), events.begin(), events.end());
    return out;
  }
  bool empty() const {
    return triggers.empty() && routines.empty() && views.empty() && events.empty();
  }
};

std::string cell0(const TextRowList& rows) {
  return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

SavedDefinition read_definition(RenameExecutor& server, const std::string& kind,
                                const std::string& name, const std::string& sql,
                                size_t definition_column, std::optional<size_t> mode_column) {
  FetchedDefinition f = fetch_definition(server, sql, definition_column, mode_column);
  return SavedDefinition{kind, name, std::move(f.definition), std::move(f.extra)};
}

Definitions read_definitions(RenameExecutor& server, const RenameDatabasePlan& plan,
                             const std::string& old_quoted) {
  Definitions d;
  for (const auto& t : plan.triggers)
    d.triggers.push_back(read_definition(
        server, "TRIGGER", t,
        "SHOW CREATE TRIGGER " + old_quoted + "." + engines::quote_ident(records::DbType::mysql, t),
        2, 1));
  for (const auto& r : plan.routines) {
    const size_t space = r.find(' ');
    const std::string type = space == std::string::npos ? "PROCEDURE" : r.substr(0, space);
    const std::string name = space == std::string::npos ? r : r.substr(space + 1);
    d.routines.push_back(read_definition(server, type, name,
                                         "SHOW CREATE " + type + " " + old_quoted + "." +
                                             engines::quote_ident(records::DbType::mysql, name),
                                         2, 1));
  }
  for (const auto& v : plan.views)
    d.views.push_back(read_definition(
        server, "VIEW", v,
        "SHOW CREATE VIEW " + old_quoted + "." + engines::quote_ident(records::DbType::mysql, v), 1,
        {}));
  for (const auto& e : plan.events)
    d.events.push_back(read_definition(
        server, "EVENT", e,
        "SHOW CREATE EVENT " + old_quoted + "." + engines::quote_ident(records::DbType::mysql, e),
        3, 1));
  return d;
}

std::vector<GrantLine> read_grant_lines(RenameExecutor& server, const RenameDatabasePlan& plan,
                                        const std::string& old_name) {
  std::vector<GrantLine> out;
  for (const auto& account : plan.grant_accounts) {
    for (const auto& row : server.query_rows("SHOW GRANTS FOR " + account)) {
      std::string line = row.empty() ? std::string() : row[0];
      if (grant_line_names_schema(line, old_name))
        out.push_back(GrantLine{account, std::move(line)});
    }
  }
  return out;
}

// Dynamic SQL in a text still reaches the old database, which the rename
// then drops: the step says so.
std::string still_names_old(const std::string& old_name) {
  return fmt::format(
      "The definition still names the database {} inside a text (dynamic SQL), which the rename "
      "does not rewrite; change it by hand.",
      old_name);
}

// Creates one object for the new schema and records how it went.
void recreate(RenameExecutor& exec, const SavedDefinition& d, const std::string& old_name,
              dump_text::DefinitionRetarget& retarget, RenameSteps& steps) {
  try {
    // A reference that may be a table's column as well is kept as written:
    // a rewrite could break it, and the step names what to check.
    const dump_text::RetargetedDefinition moved = retarget(d.definition, d.kind, d.sql_mode);
    const bool stripped = execute_definition(exec, moved.text, d.sql_mode);
    if (moved.kept)
      push_rename_step(steps, d.kind, d.name, "warning",
                       dump_text::kept_reference_warning(*moved.kept, old_name));
    else if (stripped)
      push_rename_step(steps, d.kind, d.name, "warning", "", "definer_stripped");
    else if (literal_names_schema(moved.text, old_name,
                                  script::mysql_quoting(d.sql_mode.value_or(""))))
      push_rename_step(steps, d.kind, d.name, "warning", still_names_old(old_name));
    else
      push_rename_step(steps, d.kind, d.name, "ok");
  } catch (const std::exception& e) {
    push_rename_step(steps, d.kind, d.name, "error", e.what());
  }
}

void recreate_views(RenameExecutor& exec, const std::vector<SavedDefinition>& views,
                    const std::string& old_name, dump_text::DefinitionRetarget& retarget,
                    ProgressCounter& progress, RenameSteps& steps) {
  // A view that reads a later view fails until that one exists, so views go
  // in passes until a pass creates nothing more.
  std::vector<const SavedDefinition*> pending;
  for (const auto& v : views) pending.push_back(&v);
  while (!pending.empty()) {
    std::vector<std::pair<const SavedDefinition*, std::string>> failed;
    for (const SavedDefinition* v : pending) {
      try {
        // The server writes a view's tables as schema.table and its
        // columns as table.column: over a table named like the schema the
        // catalog tells them apart.
        const dump_text::RetargetedDefinition text = retarget(v->definition, "VIEW", std::nullopt);
        const bool stripped = execute_definition(exec, text.text, std::nullopt);
        progress.report("VIEW " + v->name);
        if (text.kept)
          push_rename_step(steps, v->kind, v->name, "warning",
                           dump_text::kept_reference_warning(*text.kept, old_name));
        else if (stripped)
          push_rename_step(steps, v->kind, v->name, "warning", "", "definer_stripped");
        else
          push_rename_step(steps, v->kind, v->name, "ok");
      } catch (const std::exception& e) {
        failed.emplace_back(v, e.what());
      }
    }
    if (failed.size() == pending.size()) {
      for (auto& [v, error] : failed) {
        progress.report("VIEW " + v->name);
        push_rename_step(steps, v->kind, v->name, "error", std::move(error));
      }
      return;
    }
    pending.clear();
    for (auto& f : failed) pending.push_back(f.first);
  }
}

// What the steps of one rename share: the names, the server session, the
// inventory read before anything changes, and the result each step adds to.
struct RenameRun {
  RenameRun(const RenameProgressSink& sink, const records::Connection& profile,
            const std::string& from, const std::string& to)
      : conn(profile),
        old_name(from),
        new_name(to),
        old_quoted(engines::quote_ident(records::DbType::mysql, from)),
        new_quoted(engines::quote_ident(records::DbType::mysql, to)),
        server(RenameExecutor::open_server(profile)),
        progress(sink) {}

  const records::Connection& conn;
  const std::string& old_name;
  const std::string& new_name;
  const std::string old_quoted;  // the names as identifiers in statements
  const std::string new_quoted;
  RenameExecutor server;  // no default database
  ProgressCounter progress;

  std::string charset, collation;  // of the old schema, for the new one
  RenameDatabasePlan plan;
  // What the old schema holds, read before its tables move: where a
  // definition's old.x may be column x of a table or alias called old,
  // the names tell the two apart.
  dump_text::DatabaseNames names;
  Definitions defs;
  std::vector<GrantLine> grants;

  // The old schema's own session while its triggers go and its tables move.
  std::optional<RenameExecutor> old_schema;
  RenameDatabaseResult result;

  RenameSteps& steps() { return result.steps; }
  std::string qualified_old(const std::string& name) const {
    return old_quoted + "." + engines::quote_ident(records::DbType::mysql, name);
  }
  std::string qualified_new(const std::string& name) const {
    return new_quoted + "." + engines::quote_ident(records::DbType::mysql, name);
  }
};

// Checks and inventory; nothing changes on the server. The definitions and
// grants are saved to the backup file before any of them is touched.
void take_inventory(RenameRun& run) {
  if (!run.server
           .query_rows("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?",
                       {run.new_name})
           .empty())
    throw Error::format("Database '{}' already exists.", run.new_name);
  const TextRowList schema = run.server.query_rows(
      "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
      "WHERE SCHEMA_NAME = ?",
      {run.old_name});
  if (schema.empty()) throw Error::format("Database '{}' not found.", run.old_name);
  run.charset = schema[0].size() > 0 ? schema[0][0] : "";
  run.collation = schema[0].size() > 1 ? schema[0][1] : "";

  run.plan = build_rename_plan(run.server, run.conn.db_type, run.old_name);
  run.names = dump_text::mysql_database_names(run.server.session(), run.old_name);
  run.defs = read_definitions(run.server, run.plan, run.old_quoted);
  run.grants = read_grant_lines(run.server, run.plan, run.old_name);
  if (run.plan.grants_unreadable)
    push_rename_step(run.steps(), "GRANT", "", "warning", "", "grants_unreadable");
  if (!run.defs.empty() || !run.grants.empty())
    run.result.backup_path =
        write_rename_backup(run.old_name, run.new_name, run.defs.in_file_order(), run.grants);
}

// The new schema with the old one's character set and collation, and a
// session on the old one; a failure to open that drops the new schema again.
void create_new_schema(RenameRun& run) {
  const Definitions& defs = run.defs;
  run.progress.set_total(3 + 2 * defs.triggers.size() + defs.routines.size() + defs.views.size() +
                         defs.events.size() + run.grants.size());
  run.progress.report("CREATE DATABASE " + run.new_quoted);
  std::string create = "CREATE DATABASE " + run.new_quoted;
  if (!run.charset.empty()) create += " CHARACTER SET " + run.charset;
  if (!run.collation.empty()) create += " COLLATE " + run.collation;
  run.server.execute(create);
  push_rename_step(run.steps(), "DATABASE", run.new_name, "ok",
                   "CHARACTER SET " + run.charset + " COLLATE " + run.collation);
  try {
    run.old_schema.emplace(RenameExecutor::open_database(run.conn, run.old_name));
  } catch (const std::exception&) {
    try {
      run.server.execute("DROP DATABASE " + run.new_quoted);
    } catch (const std::exception&) {
      // The open error is the one to answer.
    }
    throw;
  }
}

// Drops the triggers (a table with triggers cannot change schema) and moves
// every table in one statement, which the server applies whole. Answers
// false when that failed and the rename was rolled back.
bool move_tables(RenameRun& run) {
  std::vector<SavedDefinition> dropped;
  bool failed = false;
  for (const auto& t : run.defs.triggers) {
    run.progress.report("DROP TRIGGER " + t.name);
    try {
      run.old_schema->execute("DROP TRIGGER " + run.qualified_old(t.name));
      dropped.push_back(t);
    } catch (const std::exception& e) {
      push_rename_step(run.steps(), "TRIGGER", t.name, "error", e.what());
      failed = true;
      break;
    }
  }
  if (!failed) {
    run.progress.report("RENAME TABLE");
    try {
      if (!run.plan.tables.empty()) {
        std::vector<std::string> pairs;
        for (const auto& t : run.plan.tables)
          pairs.push_back(run.qualified_old(t) + " TO " + run.qualified_new(t));
        run.old_schema->execute("RENAME TABLE " + core::join(pairs, ", "));
      }
    } catch (const std::exception& e) {
      push_rename_step(run.steps(), "TABLES", "", "error", e.what());
      failed = true;
    }
  }
  if (failed) {
    roll_back_rename(run.server, *run.old_schema, dropped, run.new_name,
                     run.result.backup_path.value_or(""), run.steps());
  } else {
    run.result.renamed = true;
    // Columns kept for the old database's tables describe tables that are gone.
    query::note_catalog_change();
    push_rename_step(run.steps(), "TABLES", std::to_string(run.plan.tables.size()), "ok",
                     "RENAME TABLE");
  }
  run.old_schema->close();
  return !failed;
}

// Defaults that call a sequence of the old schema ("nextval(old.s)") call
// the new one's.
void repoint_defaults(RenameRun& run) {
  const std::string from = "val(" + run.old_quoted + ".";
  const std::string to = "val(" + run.new_quoted + ".";
  TextRowList rows;
  try {
    rows = run.server.query_rows(
        "SELECT TABLE_NAME, COLUMN_NAME, COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE "
        "TABLE_SCHEMA = ? AND INSTR(COLUMN_DEFAULT, ?) > 0",
        {run.new_name, from});
  } catch (const Error& e) {
    // Defaults past a cut would still call the old schema once it is
    // dropped: the failed step keeps it.
    if (tunnels::http::is_tunnel_cut(e)) {
      push_rename_step(run.steps(), "DEFAULT", "", "error", e.what());
      return;
    }
    return;  // read as: no default names the old schema
  }
  for (const auto& row : rows) {
    const std::string table = row.size() > 0 ? row[0] : "";
    const std::string column = row.size() > 1 ? row[1] : "";
    std::string value = row.size() > 2 ? row[2] : "";
    std::string rewritten;
    for (size_t pos = 0;;) {
      size_t hit = value.find(from, pos);
      if (hit == std::string::npos) {
        rewritten += value.substr(pos);
        break;
      }
      rewritten += value.substr(pos, hit - pos) + to;
      pos = hit + from.size();
    }
    const std::string sql = "ALTER TABLE " + run.qualified_new(table) + " ALTER COLUMN " +
                            engines::quote_ident(records::DbType::mysql, column) + " SET DEFAULT " +
                            rewritten;
    try {
      run.server.execute(sql);
      push_rename_step(run.steps(), "DEFAULT", table + "." + column, "ok", sql);
    } catch (const std::exception& e) {
      push_rename_step(run.steps(), "DEFAULT", table + "." + column, "error",
                       std::string(e.what()) + " \u2014 " + sql);
    }
  }
}

// Routines, views, triggers and events, created again in the new schema on
// a session of its own; each one's outcome is a step.
void recreate_objects(RenameRun& run) {
  try {
    RenameExecutor fresh = RenameExecutor::open_database(run.conn, run.new_name);
    std::optional<std::string> start_mode;
    try {
      start_mode = cell0(fresh.query_rows("SELECT @@SESSION.sql_mode"));
    } catch (const Error&) {
      // Unread: the views below run under the mode the routines leave, and
      // one that fails under it is an error step of its own.
    }
    dump_text::DefinitionRetarget retarget(run.old_name, run.new_name, [&] { return run.names; });
    for (const auto& r : run.defs.routines) {
      run.progress.report(r.kind + " " + r.name);
      recreate(fresh, r, run.old_name, retarget, run.steps());
    }
    if (start_mode) {
      try {
        // The routines left their sql_mode on the session; views take the
        // session's mode and must see the one it started with.
        fresh.execute("SET SESSION sql_mode = " + engines::mysql_quote_literal(*start_mode));
      } catch (const Error&) {
        // A view that fails under the mode left is an error step of its own.
      }
    }
    recreate_views(fresh, run.defs.views, run.old_name, retarget, run.progress, run.steps());
    for (const auto* list : {&run.defs.triggers, &run.defs.events}) {
      for (const auto& d : *list) {
        run.progress.report(d.kind + " " + d.name);
        recreate(fresh, d, run.old_name, retarget, run.steps());
      }
    }
    fresh.close();
  } catch (const std::exception& e) {
    push_rename_step(run.steps(), "DATABASE", run.new_name, "error", e.what());
  }
}

// The grants on the old schema, issued again for the new one.
void reissue_grants(RenameRun& run) {
  for (const auto& g : run.grants) {
    run.progress.report("GRANT " + g.account);
    const std::string sql = retarget_grant_line(g.line, run.old_name, run.new_name);
    try {
      run.server.execute(sql);
      push_rename_step(run.steps(), "GRANT", g.account, "ok", sql);
    } catch (const std::exception& e) {
      push_rename_step(run.steps(), "GRANT", g.account, "warning",
                       std::string(e.what()) + " \u2014 " + g.line);
    }
  }
}

// The old schema goes, with its grants, only when no step failed and no
// table is left in it.
void drop_old_schema(RenameRun& run) {
  run.progress.report("DROP DATABASE " + run.old_quoted);
  if (has_failed_step(run.steps())) {
    push_rename_step(run.steps(), "DATABASE", run.old_name, "warning", "", "old_kept");
    return;
  }
  std::optional<int64_t> left;
  try {
    left = core::parse_integer<int64_t>(cell0(run.server.query_rows(
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_TYPE "
        "<> 'VIEW'",
        {run.old_name})));
  } catch (const Error&) {
    // Uncounted reads as not empty: the old schema is kept.
  }
  if (left != 0) {
    push_rename_step(run.steps(), "DATABASE", run.old_name, "warning", "", "old_not_empty");
    return;
  }
  for (const auto& g : run.grants) {
    for (const auto& revoke : revoke_statements_for_grant(g.line)) {
      try {
        run.server.execute(revoke);
      } catch (const std::exception& e) {
        push_rename_step(run.steps(), "GRANT", g.account, "warning",
                         std::string(e.what()) + " \u2014 " + revoke);
      }
    }
  }
  try {
    run.server.execute("DROP DATABASE " + run.old_quoted);
    run.result.old_dropped = true;
    push_rename_step(run.steps(), "DATABASE", run.old_name, "ok", "DROP DATABASE");
  } catch (const std::exception& e) {
    push_rename_step(run.steps(), "DATABASE", run.old_name, "warning", e.what());
  }
}

}  // namespace

RenameDatabaseResult rename_mysql_database(const RenameProgressSink& sink,
                                           const records::Connection& conn,
                                           const std::string& old_name,
                                           const std::string& new_name) {
  RenameRun run(sink, conn, old_name, new_name);
  take_inventory(run);
  create_new_schema(run);
  if (move_tables(run)) {
    repoint_defaults(run);
    recreate_objects(run);
    reissue_grants(run);
    drop_old_schema(run);
  }
  run.progress.finish();
  return std::move(run.result);
}

}  // namespace quorsql::admin
