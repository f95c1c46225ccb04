#include "transfer/object_copy.hpp"

#include <unicode/unistr.h>

#include "catalog/pg_dependents.hpp"
#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "dump_text/definition_retarget.hpp"
#include "dump_text/dependency_order.hpp"
#include "dump_text/rows.hpp"
#include "engines/mssql/mssql_catalog.hpp"
#include "engines/quote.hpp"
#include "script/sql_lexer.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/definer.hpp"
#include "transfer/exec_sql.hpp"
#include "transfer/folded_names.hpp"
#include "transfer/plan.hpp"
#include "transfer/same_database.hpp"
#include "transfer/text_builders.hpp"
#include "transfer/view_casts.hpp"

namespace quorsql::transfer {

using records::DbType;

namespace {

bool is_procedure(const records::FunctionInfo& r) { return r.kind == "PROCEDURE"; }

using core::doubled;

// The database-qualified name, so that a pooled session moved elsewhere by
// the user's own SQL still reads the right object.
std::string mysql_qualified(std::string_view db, std::string_view name) {
  return engines::quote_ident(DbType::mysql, db) + "." + engines::quote_ident(DbType::mysql, name);
}

// The cell of the first row; none when there is no row or a NULL.
std::optional<std::string> cell(const catalog::TextRows& rows, size_t column) {
  if (rows.rows.empty() || rows.rows[0].size() <= column) return std::nullopt;
  return rows.rows[0][column];
}
// The same, telling a missing row (none) from a NULL (an empty cell).
std::optional<catalog::TextCell> rows_cell(const catalog::TextRows& rows, size_t column) {
  if (rows.rows.empty() || rows.rows[0].size() <= column) return std::nullopt;
  return rows.rows[0][column];
}

std::string trimmed_statement(std::string_view s) {
  std::string_view t = core::trim_ascii(s);
  while (!t.empty() && t.back() == ';') t = core::trim_ascii(t.substr(0, t.size() - 1));
  return std::string(t);
}

std::string read_view_definition(const records::Connection& src, const std::string& db,
                                 const std::string& view) {
  switch (src.db_type) {
    case DbType::mysql:
    case DbType::mariadb:
      return cell(catalog::mysql_rows(src, db, "SHOW CREATE VIEW " + mysql_qualified(db, view)), 1)
          .value_or("");
    case DbType::postgres: {
      // From pg_catalog: information_schema shows the definition to the
      // view's owner only, not to a role that may read it.
      const auto body = rows_cell(
          catalog::pg_rows(src, db,
                           "SELECT pg_get_viewdef(c.oid) FROM pg_class c JOIN pg_namespace n ON "
                           "n.oid = c.relnamespace WHERE c.relname = $1 AND c.relkind = 'v' AND "
                           "n.nspname = current_schema()",
                           {view}),
          0);
      if (!body) return "";
      return "CREATE OR REPLACE VIEW " + engines::quote_ident(DbType::postgres, view) + " AS\n" +
             body->value_or("");
    }
    case DbType::sqlite: {
      const auto s = catalog::open_session(src, "");
      return cell(s->rows("SELECT sql FROM sqlite_master WHERE type='view' AND name=?", {view}), 0)
          .value_or("");
    }
    case DbType::mssql:
      return engines::mssql::mssql_view_definition(src, db, view);
  }
  return "";
}

// Every overload of the name in the source's current schema, each readied
// for the destination's schema.
std::string read_pg_routine(const records::Connection& src, const std::string& db,
                            const records::FunctionInfo& r) {
  const auto rows = catalog::pg_rows(
      src, db,
      "SELECT pg_get_functiondef(p.oid), quote_ident(n.nspname) FROM pg_proc p JOIN pg_namespace "
      "n ON n.oid = p.pronamespace WHERE n.nspname = current_schema() AND p.proname = $1 AND "
      "p.prokind = $2 ORDER BY p.oid",
      {r.name, std::string(is_procedure(r) ? "p" : "f")});
  std::vector<std::string> parts;
  for (const auto& row : rows.rows) {
    if (row.size() < 2 || !row[0]) continue;
    parts.push_back(trimmed_statement(unqualified_pg_routine(*row[0], row[1].value_or(""))));
  }
  return core::join(parts, ";\n");
}

// A routine's definition and, from the MySQL family, the sql_mode it was
// created under.
struct RoutineDefinition {
  std::string text;
  std::optional<std::string> sql_mode;
};

RoutineDefinition read_routine_definition(const records::Connection& src, const std::string& db,
                                          const records::FunctionInfo& r) {
  switch (src.db_type) {
    case DbType::mysql:
    case DbType::mariadb: {
      // Procedure | sql_mode | Create Procedure | ...
      const auto rows = catalog::mysql_rows(
          src, db,
          std::string(is_procedure(r) ? "SHOW CREATE PROCEDURE " : "SHOW CREATE FUNCTION ") +
              mysql_qualified(db, r.name));
      if (rows.rows.empty()) throw Error(fmt::format("{} {} not found", r.kind, r.name));
      const auto& row = rows.rows[0];
      if (row.size() >= 3 && row[2] && !row[2]->empty()) return {*row[2], row[1]};
      if (row.size() >= 2) return {row[1].value_or(""), std::nullopt};
      return {};
    }
    case DbType::postgres:
      return {read_pg_routine(src, db, r), std::nullopt};
    case DbType::sqlite:
      throw Error("SQLite does not support stored routines.");
    case DbType::mssql:
      return {engines::mssql::mssql_routine_definition(src, db, r.name), std::nullopt};
  }
  return {};
}

// A definition read ahead of the run, or the text of its failure.
struct ReadView {
  std::string name;
  std::string definition;
  std::optional<std::string> error;
};

class ObjectCopy {
 public:
  ObjectCopy(const ProgressSink& progress, const records::Connection& src,
             const std::string& src_db, const records::Connection& dst, const std::string& dst_db,
             const ObjectCopyOptions& o)
      : progress_(progress),
        src_(src),
        src_db_(src_db),
        dst_(dst),
        dst_db_(dst_db),
        o_(o),
        // Into another engine the names lose their database; within the
        // family they name the destination's.
        retarget_(src_db, records::is_mysql_family(dst.db_type) ? dst_db : "",
                  [this] { return dump_text::mysql_database_names(src_, src_db_); }) {
    definer_ = resolve_target_definer(dst, dst_db, o.adjust_definer);
  }

  std::vector<TransferTableReport> run(const std::vector<std::string>& chosen,
                                       const std::vector<records::FunctionInfo>& routines) {
    // Views the destination would hold as one: none of them is created.
    std::vector<std::string> views = chosen;
    if (!chosen.empty() && folds_names(dst_)) {
      const auto clashes = folded_name_errors(chosen, engine_display_name(dst_.db_type));
      for (const auto& v : chosen)
        if (const auto it = clashes.find(v); it != clashes.end()) failed(v, it->second);
      if (!clashes.empty() && !o_.continue_on_error) return std::move(reports_);
      std::erase_if(views, [&](const std::string& v) { return clashes.count(v) != 0; });
    }
    if (src_.db_type == DbType::sqlite && dst_.db_type != DbType::sqlite && !views.empty()) {
      try {
        spellings_ = sqlite_name_spellings(src_);
      } catch (const std::exception&) {
        // Unread, names stay as the view texts spell them; a view whose
        // names do not resolve on the destination fails with the server's
        // error.
      }
    }
    for (const auto& v : ordered_views(views))
      if (!copy_view(v) && !o_.continue_on_error) return std::move(reports_);
    for (const auto& r : routines)
      if (!copy_routine(r) && !o_.continue_on_error) return std::move(reports_);
    return std::move(reports_);
  }

 private:
  void emit(const std::string& key, const char* status, std::string code,
            std::optional<std::string> detail = std::nullopt) {
    TransferProgress p;
    p.table = key;
    p.status = status;
    if (p.status == "error") {
      p.code = "error";
      p.message = std::move(code);
    } else {
      p.code = std::move(code);
    }
    p.detail = std::move(detail);
    progress_(p);
  }

  bool failed(const std::string& key, const std::string& error) {
    emit(key, "error", error);
    TransferTableReport r;
    r.table = key;
    r.error = error;
    reports_.push_back(std::move(r));
    return false;
  }

  void succeeded(const std::string& key, std::vector<std::string> warnings) {
    TransferTableReport r;
    r.table = key;
    r.warnings = std::move(warnings);
    reports_.push_back(std::move(r));
  }

  // A MySQL-family definition made to name the destination's database;
  // `warnings` gets what was kept as written.
  std::string retargeted(const std::string& definition, std::string_view kind,
                         const std::optional<std::string>& sql_mode,
                         std::vector<std::string>& warnings) {
    if (!records::is_mysql_family(src_.db_type)) return definition;
    auto moved = retarget_(definition, kind, sql_mode);
    if (moved.kept) warnings.push_back(dump_text::kept_reference_warning(*moved.kept, src_db_));
    return std::move(moved.text);
  }

  void drop_silently(const std::string& sql) {
    if (sql.empty()) return;
    try {
      transfer_exec_sql(dst_, dst_db_, sql);
    } catch (const std::exception&) {
      // The CREATE that follows reports what really matters.
    }
  }

  // A view that reads another chosen view is created after it; otherwise
  // the given order stands.
  std::vector<ReadView> ordered_views(const std::vector<std::string>& views) {
    std::vector<ReadView> read;
    for (const auto& v : views) {
      ReadView rv{v, "", std::nullopt};
      try {
        rv.definition = read_view_definition(src_, src_db_, v);
      } catch (const std::exception& e) {
        rv.error = e.what();
      }
      read.push_back(std::move(rv));
    }
    std::vector<std::string> names;
    std::vector<dump_text::DependencyPair> pairs;
    for (const auto& a : read) {
      names.push_back(a.name);
      for (const auto& b : read)
        if (&a != &b && !b.name.empty() && dump_text::references_name(a.definition, b.name))
          pairs.emplace_back(a.name, b.name);
    }
    std::vector<ReadView> out;
    for (const auto& name : dump_text::order_by_dependencies(names, pairs))
      for (auto& rv : read)
        if (rv.name == name && !rv.name.empty()) {
          out.push_back(std::move(rv));
          rv.name.clear();  // a name given twice is copied once
          break;
        }
    return out;
  }

  bool copy_view(const ReadView& v) {
    const std::string& key = v.name;
    emit(key, "schema", "fetchingViewDdl");
    if (v.error) return failed(key, *v.error);
    if (v.definition.empty()) return failed(key, "Prazan DDL view-a");
    if (o_.drop_if_exists) drop_silently(drop_view_statement(v.name, dst_.db_type));
    std::vector<std::string> warnings;
    std::string text;
    try {
      text = retargeted(v.definition, "VIEW", std::nullopt, warnings);
    } catch (const std::exception& e) {
      return failed(key, e.what());
    }
    text =
        view_text_for_engine(text, src_.db_type, dst_.db_type, spellings_ ? &*spellings_ : nullptr);
    text = view_replace_statement(text, definer_, dst_.db_type);
    text = apply_collation_map_to_text(text, o_.collation_map);
    emit(key, "schema", "creatingView", text);
    try {
      // || joins texts and a backslash is a character on the other engines:
      // MySQL and MariaDB read the view so once, and keep it in that form.
      if (records::is_mysql_family(dst_.db_type) && !records::is_mysql_family(src_.db_type) &&
          src_.db_type != DbType::mssql)
        transfer_exec_definition(dst_, dst_db_, text,
                                 std::string("PIPES_AS_CONCAT,NO_BACKSLASH_ESCAPES"));
      else
        transfer_exec_sql(dst_, dst_db_, text);
    } catch (const std::exception& e) {
      return failed(key, e.what());
    }
    emit(key, "done", "viewCreated");
    succeeded(key, std::move(warnings));
    return true;
  }

  bool copy_routine(const records::FunctionInfo& r) {
    const std::string key = routine_key(r);
    emit(key, "schema", "fetchingRoutineDdl");
    RoutineDefinition definition;
    try {
      definition = read_routine_definition(src_, src_db_, r);
    } catch (const std::exception& e) {
      return failed(key, e.what());
    }
    if (definition.text.empty()) return failed(key, "Prazan DDL rutine");
    if (o_.drop_if_exists && dst_.db_type == DbType::postgres) {
      // What depends on the destination's routine would stop the drop; the
      // routine is left as it is and the step says why.
      std::vector<std::string> dependents;
      try {
        dependents =
            catalog::pg_dependents(dst_, dst_db_, catalog::PgDependedKind::routine, {r.name});
      } catch (const std::exception& e) {
        return failed(key, e.what());
      }
      if (!dependents.empty())
        return failed(key, fmt::format("{} was not replaced: these objects on the destination "
                                       "depend on it and would be removed with it: {}",
                                       key, core::join(dependents, ", ")));
    }
    if (o_.drop_if_exists) drop_silently(drop_routine_statement(r, dst_.db_type));
    std::vector<std::string> warnings;
    std::string text;
    try {
      text = records::is_mysql_family(dst_.db_type)
                 ? retargeted(definition.text, is_procedure(r) ? "PROCEDURE" : "FUNCTION",
                              definition.sql_mode, warnings)
                 : definition.text;
    } catch (const std::exception& e) {
      return failed(key, e.what());
    }
    text = apply_collation_map_to_text(adjust_definer(definer_, text), o_.collation_map);
    emit(key, "schema", "creatingRoutine", text);
    try {
      transfer_exec_definition(dst_, dst_db_, text, definition.sql_mode);
    } catch (const std::exception& e) {
      return failed(key, e.what());
    }
    emit(key, "done", "routineCreated");
    succeeded(key, std::move(warnings));
    return true;
  }

  const ProgressSink& progress_;
  const records::Connection& src_;
  const std::string& src_db_;
  const records::Connection& dst_;
  const std::string& dst_db_;
  const ObjectCopyOptions& o_;
  dump_text::DefinitionRetarget retarget_;
  TargetDefiner definer_;
  std::vector<TransferTableReport> reports_;
  // An SQLite source's names as it spells them, read once.
  std::optional<NameSpellings> spellings_;
};

script::ScriptDialect dialect_of(DbType engine) {
  switch (engine) {
    case DbType::postgres:
      return script::ScriptDialect::postgres;
    case DbType::sqlite:
      return script::ScriptDialect::sqlite;
    default:
      return script::ScriptDialect::mysql_family;
  }
}

// Words of view texts that name no table or column even where one is
// spelled so.
bool is_view_keyword(std::string_view word) {
  static const char* const kWords[] = {
      "ALL",       "AND",    "AS",    "ASC",       "BETWEEN",  "BY",      "CASE",   "CAST",
      "CREATE",    "CROSS",  "DATE",  "DESC",      "DISTINCT", "ELSE",    "END",    "EXCEPT",
      "EXISTS",    "FROM",   "FULL",  "GROUP",     "HAVING",   "IN",      "INNER",  "INTERSECT",
      "IS",        "JOIN",   "LEFT",  "LIKE",      "LIMIT",    "NATURAL", "NOT",    "NULL",
      "OFFSET",    "ON",     "OR",    "ORDER",     "OUTER",    "RIGHT",   "SELECT", "TEMP",
      "TEMPORARY", "THEN",   "TIME",  "TIMESTAMP", "UNION",    "USING",   "VALUES", "VIEW",
      "WHEN",      "WHERE",  "WITH",  "TRUE",      "FALSE",    "IF",      "ESCAPE", "COLLATE",
      "GLOB",      "REGEXP", "MATCH", "ISNULL",    "NOTNULL",  "WINDOW",  "OVER",   "PARTITION"};
  const std::string upper = core::ascii_upper(word);
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](const char* w) { return upper == w; });
}

// A word followed by "(" names a function (count, max, ...), whatever
// column shares its name.
bool calls_function(std::string_view s, size_t after) {
  while (after < s.size() &&
         (s[after] == ' ' || s[after] == '\t' || s[after] == '\n' || s[after] == '\r'))
    ++after;
  return after < s.size() && s[after] == '(';
}

// The source's spelling of `name`, none when it names nothing known or is
// spelled two ways.
const std::string* known_spelling(const NameSpellings* spellings, std::string_view name) {
  if (spellings == nullptr) return nullptr;
  const auto it = spellings->find(core::ascii_lower(name));
  return it == spellings->end() || it->second.empty() ? nullptr : &it->second;
}

// Every quoted name of the source (`x`, "x" or [x], by its rules) quoted
// the destination's way; string literals, comments and the rest stay as
// they stand. With `spellings`, known names take the source's spelling.
std::string requote_names(std::string_view s, DbType source, DbType destination,
                          const NameSpellings* spellings) {
  script::SqlLexer lexer(dialect_of(source));
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    const script::Span span = lexer.next(s, pos);
    const std::string_view b = span.bytes;
    if (span.kind == script::SpanKind::word && !span.continued && !is_view_keyword(b) &&
        !calls_function(s, pos))
      if (const auto* spelled = known_spelling(spellings, b)) {
        out += engines::quote_ident(destination, *spelled);
        continue;
      }
    if (span.kind != script::SpanKind::name || !span.closed || span.continued || b.size() < 2) {
      out.append(b);
      continue;
    }
    const char close = b.front() == '[' ? ']' : b.front();
    std::string name;
    for (size_t j = 1; j + 1 < b.size(); ++j) {
      name += b[j];
      // A doubled quote stands for one; SQLite's [...] doubles nothing.
      if (close != ']' && b[j] == close && j + 2 < b.size() && b[j + 1] == close) ++j;
    }
    const auto* spelled = known_spelling(spellings, name);
    out += engines::quote_ident(destination, spelled ? *spelled : name);
  }
  return out;
}

}  // namespace

std::string routine_key(const records::FunctionInfo& routine) {
  std::string kind;
  icu::UnicodeString::fromUTF8(routine.kind).toLower().toUTF8String(kind);
  return routine.name + " (" + kind + ")";
}

std::string drop_view_statement(std::string_view view, DbType destination) {
  switch (destination) {
    case DbType::mysql:
    case DbType::mariadb:
    case DbType::postgres:
    case DbType::sqlite:
      return "DROP VIEW IF EXISTS " + engines::quote_ident(destination, view);
    case DbType::mssql: {
      // The bracketed name inside the literal keeps a dot in the name from
      // being read as a schema separator by OBJECT_ID.
      const auto bracketed = engines::quote_ident(DbType::mssql, view);
      return "IF OBJECT_ID(N'" + doubled(bracketed, '\'') + "', N'V') IS NOT NULL DROP VIEW " +
             bracketed;
    }
  }
  return "";
}

std::string drop_routine_statement(const records::FunctionInfo& routine, DbType destination) {
  const bool procedure = is_procedure(routine);
  switch (destination) {
    case DbType::mysql:
    case DbType::mariadb:
      return std::string(procedure ? "DROP PROCEDURE IF EXISTS " : "DROP FUNCTION IF EXISTS ") +
             engines::quote_ident(destination, routine.name);
    case DbType::postgres:
      // Never CASCADE: that would take the destination's triggers, defaults,
      // checks, indexes, views and generated columns with it.
      return fmt::format("DROP {} IF EXISTS {}", procedure ? "PROCEDURE" : "FUNCTION",
                         engines::quote_ident(destination, routine.name));
    case DbType::sqlite:
    case DbType::mssql:
      return "";
  }
  return "";
}

std::string view_text_for_engine(std::string_view text, DbType source, DbType destination,
                                 const NameSpellings* spellings) {
  std::string out = trimmed_statement(text);
  // SQLite has no CREATE OR REPLACE; the copy's DROP makes room instead.
  if (destination == DbType::sqlite && core::ascii_upper(out).rfind("CREATE OR REPLACE ", 0) == 0)
    out = "CREATE " + out.substr(18);
  if ((records::is_mysql_family(source) && records::is_mysql_family(destination)) ||
      source == destination || source == DbType::mssql || destination == DbType::mssql)
    return out;
  if (records::is_mysql_family(source)) {
    // ALGORITHM, DEFINER and SQL SECURITY exist only in the MySQL family.
    const std::string upper = core::ascii_upper(out);
    const size_t view = upper.find(" VIEW ");
    if (upper.rfind("CREATE ", 0) == 0 && view != std::string::npos && view > 6)
      out = "CREATE" + out.substr(view);
  }
  // The MySQL family has no "::"; the casts it can read become CAST().
  if (source == DbType::postgres && records::is_mysql_family(destination))
    out = pg_casts_as_mysql(out);
  return requote_names(out, source, destination, source == DbType::sqlite ? spellings : nullptr);
}

NameSpellings sqlite_name_spellings(const records::Connection& source) {
  NameSpellings out;
  const auto add = [&](const std::string& name) {
    auto [it, fresh] = out.emplace(core::ascii_lower(name), name);
    if (!fresh && it->second != name) it->second.clear();
  };
  const auto session = catalog::open_session(source, "");
  const auto relations = session->rows(
      "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE "
      "'sqlite\\_%' ESCAPE '\\'");
  for (const auto& r : relations.rows) {
    const std::string relation = catalog::text_at(r, 0);
    add(relation);
    for (const auto& c : session->rows("SELECT name FROM pragma_table_info(?)", {relation}).rows)
      add(catalog::text_at(c, 0));
  }
  return out;
}

std::vector<TransferTableReport> copy_views_and_routines(
    const ProgressSink& progress, const records::Connection& source, const std::string& source_db,
    const std::vector<std::string>& views, const std::vector<records::FunctionInfo>& routines,
    const records::Connection& destination, const std::string& destination_db,
    const ObjectCopyOptions& options) {
  refuse_same_database(source, source_db, destination, destination_db);
  if (destination.db_type == DbType::sqlite && (!views.empty() || !routines.empty()))
    check_sqlite_destination(destination);
  return ObjectCopy(progress, source, source_db, destination, destination_db, options)
      .run(views, routines);
}

}  // namespace quorsql::transfer
