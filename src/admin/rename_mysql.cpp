#include "admin/rename_mysql.hpp"

#include "admin/rename_backup.hpp"
#include "admin/rename_executor.hpp"
#include "admin/rename_plan.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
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
                             const std::string& O) {
  Definitions d;
  for (const auto& t : plan.triggers)
    d.triggers.push_back(read_definition(
        server, "TRIGGER", t,
        "SHOW CREATE TRIGGER " + O + "." + engines::quote_ident(records::DbType::mysql, t), 2, 1));
  for (const auto& r : plan.routines) {
    const size_t space = r.find(' ');
    const std::string type = space == std::string::npos ? "PROCEDURE" : r.substr(0, space);
    const std::string name = space == std::string::npos ? r : r.substr(space + 1);
    d.routines.push_back(read_definition(
        server, type, name,
        "SHOW CREATE " + type + " " + O + "." + engines::quote_ident(records::DbType::mysql, name),
        2, 1));
  }
  for (const auto& v : plan.views)
    d.views.push_back(read_definition(
        server, "VIEW", v,
        "SHOW CREATE VIEW " + O + "." + engines::quote_ident(records::DbType::mysql, v), 1, {}));
  for (const auto& e : plan.events)
    d.events.push_back(read_definition(
        server, "EVENT", e,
        "SHOW CREATE EVENT " + O + "." + engines::quote_ident(records::DbType::mysql, e), 3, 1));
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

std::string kept_as_written(const std::string& old_name, const std::string& reference) {
  return fmt::format(
      "The definition was kept as written: {} may name the table or alias {} as well as the "
      "database {}; check it and change it by hand if it meant the database.",
      reference, old_name, old_name);
}

// Creates one object for the new schema and records how it went.
void recreate(RenameExecutor& exec, const SavedDefinition& d, const std::string& old_name,
              const std::string& new_name, RenameSteps& steps) {
  try {
    // A body where old.x may be a table's column is kept as written: a
    // rewrite could break it, and the step names what to check.
    // A trigger's head names the database itself and always follows it.
    const size_t body_at = d.kind == "TRIGGER" ? trigger_body_start(d.definition) : 0;
    const std::string_view body = std::string_view(d.definition).substr(body_at);
    const std::optional<std::string> ambiguous = ambiguous_schema_qualifier(body, old_name);
    const std::string text =
        ambiguous ? retarget_definition(d.definition.substr(0, body_at), old_name, new_name) +
                        std::string(body)
                  : retarget_definition(d.definition, old_name, new_name);
    const bool stripped = execute_definition(exec, text, d.sql_mode);
    if (ambiguous)
      push_rename_step(steps, d.kind, d.name, "warning", kept_as_written(old_name, *ambiguous));
    else if (stripped)
      push_rename_step(steps, d.kind, d.name, "warning", "", "definer_stripped");
    else if (literal_names_schema(text, old_name))
      push_rename_step(steps, d.kind, d.name, "warning", still_names_old(old_name));
    else
      push_rename_step(steps, d.kind, d.name, "ok");
  } catch (const std::exception& e) {
    push_rename_step(steps, d.kind, d.name, "error", e.what());
  }
}

void recreate_views(RenameExecutor& exec, const std::vector<SavedDefinition>& views,
                    const std::string& old_name, const std::string& new_name,
                    ProgressCounter& progress, RenameSteps& steps) {
  // A view that reads a later view fails until that one exists, so views go
  // in passes until a pass creates nothing more.
  std::vector<const SavedDefinition*> pending;
  for (const auto& v : views) pending.push_back(&v);
  while (!pending.empty()) {
    std::vector<std::pair<const SavedDefinition*, std::string>> failed;
    for (const SavedDefinition* v : pending) {
      try {
        const std::optional<std::string> ambiguous =
            ambiguous_schema_qualifier(v->definition, old_name);
        const bool stripped = execute_definition(
            exec, ambiguous ? v->definition : retarget_definition(v->definition, old_name, new_name),
            std::nullopt);
        progress.report("VIEW " + v->name);
        if (ambiguous)
          push_rename_step(steps, v->kind, v->name, "warning", kept_as_written(old_name, *ambiguous));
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

void repoint_defaults(RenameExecutor& server, const std::string& O, const std::string& N,
                      const std::string& new_name, RenameSteps& steps) {
  const std::string from = "val(" + O + ".";
  const std::string to = "val(" + N + ".";
  TextRowList rows;
  try {
    rows = server.query_rows(
        "SELECT TABLE_NAME, COLUMN_NAME, COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE "
        "TABLE_SCHEMA = ? AND INSTR(COLUMN_DEFAULT, ?) > 0",
        {new_name, from});
  } catch (const Error& e) {
    // Defaults past a cut would still call the old schema once it is
    // dropped: the failed step keeps it.
    if (tunnels::http::is_tunnel_cut(e)) {
      push_rename_step(steps, "DEFAULT", "", "error", e.what());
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
    const std::string sql = "ALTER TABLE " + N + "." +
                            engines::quote_ident(records::DbType::mysql, table) + " ALTER COLUMN " +
                            engines::quote_ident(records::DbType::mysql, column) + " SET DEFAULT " +
                            rewritten;
    try {
      server.execute(sql);
      push_rename_step(steps, "DEFAULT", table + "." + column, "ok", sql);
    } catch (const std::exception& e) {
      push_rename_step(steps, "DEFAULT", table + "." + column, "error",
                       std::string(e.what()) + " \u2014 " + sql);
    }
  }
}

}  // namespace

RenameDatabaseResult rename_mysql_database(const RenameProgressSink& sink,
                                           const records::Connection& conn,
                                           const std::string& old_name,
                                           const std::string& new_name) {
  const std::string O = engines::quote_ident(records::DbType::mysql, old_name);
  const std::string N = engines::quote_ident(records::DbType::mysql, new_name);

  // A: checks and inventory; nothing changes on the server.
  RenameExecutor server = RenameExecutor::open_server(conn);
  if (!server
           .query_rows("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?",
                       {new_name})
           .empty())
    throw Error::format("Database '{}' already exists.", new_name);
  const TextRowList schema = server.query_rows(
      "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
      "WHERE SCHEMA_NAME = ?",
      {old_name});
  if (schema.empty()) throw Error::format("Database '{}' not found.", old_name);
  const std::string charset = schema[0].size() > 0 ? schema[0][0] : "";
  const std::string collation = schema[0].size() > 1 ? schema[0][1] : "";

  const RenameDatabasePlan plan = build_rename_plan(server, conn.db_type, old_name);
  const Definitions defs = read_definitions(server, plan, O);
  const std::vector<GrantLine> grants = read_grant_lines(server, plan, old_name);

  RenameDatabaseResult result;
  RenameSteps& steps = result.steps;
  if (plan.grants_unreadable)
    push_rename_step(steps, "GRANT", "", "warning", "", "grants_unreadable");
  if (!defs.empty() || !grants.empty())
    result.backup_path = write_rename_backup(old_name, new_name, defs.in_file_order(), grants);

  // B: create the new schema.
  ProgressCounter progress(sink);
  progress.set_total(3 + 2 * defs.triggers.size() + defs.routines.size() + defs.views.size() +
                     defs.events.size() + grants.size());
  progress.report("CREATE DATABASE " + N);
  std::string create = "CREATE DATABASE " + N;
  if (!charset.empty()) create += " CHARACTER SET " + charset;
  if (!collation.empty()) create += " COLLATE " + collation;
  server.execute(create);
  push_rename_step(steps, "DATABASE", new_name, "ok",
                   "CHARACTER SET " + charset + " COLLATE " + collation);

  std::optional<RenameExecutor> old_schema;
  try {
    old_schema.emplace(RenameExecutor::open_database(conn, old_name));
  } catch (const std::exception&) {
    try {
      server.execute("DROP DATABASE " + N);
    } catch (const std::exception&) {
      // The open error is the one to answer.
    }
    throw;
  }

  // C: drop the triggers (a table with triggers cannot change schema) and
  // move every table in one statement, which the server applies whole.
  std::vector<SavedDefinition> dropped;
  bool failed = false;
  for (const auto& t : defs.triggers) {
    progress.report("DROP TRIGGER " + t.name);
    try {
      old_schema->execute("DROP TRIGGER " + O + "." +
                          engines::quote_ident(records::DbType::mysql, t.name));
      dropped.push_back(t);
    } catch (const std::exception& e) {
      push_rename_step(steps, "TRIGGER", t.name, "error", e.what());
      failed = true;
      break;
    }
  }
  if (!failed) {
    progress.report("RENAME TABLE");
    try {
      if (!plan.tables.empty()) {
        std::vector<std::string> pairs;
        for (const auto& t : plan.tables)
          pairs.push_back(O + "." + engines::quote_ident(records::DbType::mysql, t) + " TO " + N +
                          "." + engines::quote_ident(records::DbType::mysql, t));
        old_schema->execute("RENAME TABLE " + core::join(pairs, ", "));
      }
    } catch (const std::exception& e) {
      push_rename_step(steps, "TABLES", "", "error", e.what());
      failed = true;
    }
  }
  if (failed) {
    roll_back_rename(server, *old_schema, dropped, new_name, result.backup_path.value_or(""),
                     steps);
    old_schema->close();
    progress.finish();
    return result;
  }
  result.renamed = true;
  push_rename_step(steps, "TABLES", std::to_string(plan.tables.size()), "ok", "RENAME TABLE");
  old_schema->close();

  // D, E: defaults that call a sequence of the old schema, then the objects.
  repoint_defaults(server, O, N, new_name, steps);
  try {
    RenameExecutor fresh = RenameExecutor::open_database(conn, new_name);
    std::string start_mode;
    try {
      start_mode = cell0(fresh.query_rows("SELECT @@SESSION.sql_mode"));
    } catch (const Error&) {
    }
    for (const auto& r : defs.routines) {
      progress.report(r.kind + " " + r.name);
      recreate(fresh, r, old_name, new_name, steps);
    }
    try {
      // The routines left their sql_mode on the session; views take the
      // session's mode and must see the one it started with.
      fresh.execute("SET SESSION sql_mode = " + engines::mysql_quote_literal(start_mode));
    } catch (const Error&) {
    }
    recreate_views(fresh, defs.views, old_name, new_name, progress, steps);
    for (const auto* list : {&defs.triggers, &defs.events}) {
      for (const auto& d : *list) {
        progress.report(d.kind + " " + d.name);
        recreate(fresh, d, old_name, new_name, steps);
      }
    }
    fresh.close();
  } catch (const std::exception& e) {
    push_rename_step(steps, "DATABASE", new_name, "error", e.what());
  }

  // F: the grants, re-issued for the new schema.
  for (const auto& g : grants) {
    progress.report("GRANT " + g.account);
    const std::string sql = retarget_grant_line(g.line, old_name, new_name);
    try {
      server.execute(sql);
      push_rename_step(steps, "GRANT", g.account, "ok", sql);
    } catch (const std::exception& e) {
      push_rename_step(steps, "GRANT", g.account, "warning",
                       std::string(e.what()) + " \u2014 " + g.line);
    }
  }

  // G: the old schema goes only when nothing failed and no table is left.
  progress.report("DROP DATABASE " + O);
  if (has_failed_step(steps)) {
    push_rename_step(steps, "DATABASE", old_name, "warning", "", "old_kept");
  } else {
    std::optional<int64_t> left;
    try {
      left = core::parse_integer<int64_t>(cell0(server.query_rows(
          "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_TYPE "
          "<> 'VIEW'",
          {old_name})));
    } catch (const Error&) {
    }
    if (left != 0) {
      push_rename_step(steps, "DATABASE", old_name, "warning", "", "old_not_empty");
    } else {
      for (const auto& g : grants) {
        for (const auto& revoke : revoke_statements_for_grant(g.line)) {
          try {
            server.execute(revoke);
          } catch (const std::exception& e) {
            push_rename_step(steps, "GRANT", g.account, "warning",
                             std::string(e.what()) + " \u2014 " + revoke);
          }
        }
      }
      try {
        server.execute("DROP DATABASE " + O);
        result.old_dropped = true;
        push_rename_step(steps, "DATABASE", old_name, "ok", "DROP DATABASE");
      } catch (const std::exception& e) {
        push_rename_step(steps, "DATABASE", old_name, "warning", e.what());
      }
    }
  }
  progress.finish();
  return result;
}

}  // namespace quorsql::admin
