#include "restore/run.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connections/connection_lost.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/watchdog.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/postgres/pg_pipeline.hpp"
#include "engines/quote.hpp"
#include "restore/cancel.hpp"
#include "restore/counts.hpp"
#include "restore/prepare.hpp"
#include "restore/program_end.hpp"
#include "restore/report.hpp"
#include "restore/script_source.hpp"
#include "restore/statement_runner.hpp"
#include "restore/texts.hpp"
#include "script/go_batches.hpp"
#include "script/script_bytes.hpp"
#include "script/statement.hpp"

namespace quorsql::restore {

namespace {

// Statements that run together go to the server in groups of at most
// this many (or this many bytes): few round trips, and a failure or a
// cancel never waits long for the rest of its group.
constexpr std::size_t kTogetherCount = 1000;
constexpr std::size_t kTogetherBytes = 1 << 20;

// How many statements of a group the server answers for at once: as many
// as took, at the last group's pace, a thousandth of the time limit (at
// most 64), so a statement is timed nearly alone. The first group is
// answered statement by statement.
std::size_t answered_together(std::chrono::steady_clock::duration per_statement,
                              std::chrono::milliseconds limit) {
  if (per_statement <= per_statement.zero()) return 1;
  const auto fit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit) /
                   (1000 * per_statement);
  return static_cast<std::size_t>(std::clamp<decltype(fit)>(fit, 1, 64));
}

// The statement loop of PostgreSQL and SQLite: answers the success count
// or throws the stopping error. `Statements` is RunStatements or
// ReadAheadStatements.
template <typename Statements>
std::uint64_t run_restore_statements(StatementRunner& runner, Statements& statements,
                                     std::uint64_t total, bool continue_on_error,
                                     std::chrono::milliseconds limit, bool one_transaction,
                                     RunProgress& progress, const RunCancel& cancel) {
  core::Watchdog watchdog([&runner] { runner.interrupt(); }, limit);
  Report report(total, continue_on_error, statements.dialect(), limit);
  report.track(progress, one_transaction, cancel);
  report.on_lost_connection([&runner](const Error& e) { return runner.lost(e); }, one_transaction);
  struct Waiting {
    std::uint64_t index;
    HeldStatement held;
  };
  std::deque<Waiting> waiting;
  std::size_t waiting_bytes = 0;
  std::vector<HeldStatement*> texts;
  std::chrono::steady_clock::duration pace{};  // per statement, in the last group
  // Sends what waits, group by group. Those a failure left unrun go again
  // when the run goes on after it.
  auto run_waiting = [&] {
    while (!waiting.empty()) {
      texts.clear();
      for (Waiting& w : waiting) texts.push_back(&w.held);
      // A stop that came as one statement ended reaches the next one, so
      // the failure that follows is the stop's.
      bool stopped = false;
      const auto started = std::chrono::steady_clock::now();
      watchdog.arm();
      const engines::postgres::PipelineEnd end =
          runner.run_together(texts, answered_together(pace, limit), [&](std::size_t k) {
            stopped = watchdog.disarm() || stopped;
            report.done(waiting[k].index, waiting[k].held.sql);
            watchdog.arm();
          });
      stopped = watchdog.disarm() || stopped;
      std::size_t used = end.done;
      pace = used ? (std::chrono::steady_clock::now() - started) / static_cast<std::int64_t>(used)
                  : pace.zero();
      if (end.failure && used < waiting.size()) {
        if (runner.lost(*end.failure)) {
          std::vector<Report::Sent> unanswered;
          const std::size_t last = std::min(used + end.unanswered, waiting.size());
          for (std::size_t k = used + 1; k < last; ++k)
            unanswered.push_back({waiting[k].index, waiting[k].held.sql});
          report.connection_gone(waiting[used].index, waiting[used].held.sql, *end.failure,
                                 unanswered);
        }
        if (continue_on_error && runner.transaction_ended(*end.failure))
          report.transaction_ended(waiting[used].index, waiting[used].held.sql, *end.failure);
        report.outcome(waiting[used].index, waiting[used].held.sql, &*end.failure, stopped);
        runner.after_failure(*end.failure);
        ++used;
      }
      waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(used));
      if (cancel.seen()) throw cancelled();
    }
    waiting_bytes = 0;
  };
  StatementToRun next;
  const script::Statement& statement = next.statement;
  const std::string& sql = statement.text;
  for (std::uint64_t i = 0; statements.next(next); ++i) {
    if (cancel.seen()) throw cancelled();
    if (!next.left_out && !next.include && runner.runs_together(statement)) {
      waiting_bytes += sql.size();
      waiting.push_back({i, {std::move(next.statement.text), std::nullopt, {}}});
      if (waiting.size() >= kTogetherCount || waiting_bytes >= kTogetherBytes) run_waiting();
      continue;
    }
    run_waiting();
    if (next.left_out) {
      report.left_out(i, sql);
      continue;
    }
    if (next.include) {
      report.include(i, sql, *next.include);
      continue;
    }
    const core::TimedRun ran = core::timed_run(&watchdog, [&] { runner.execute(statement); });
    const std::optional<Error>& failure = ran.failure;
    if (failure && runner.lost(*failure)) report.connection_gone(i, sql, *failure, {});
    if (failure && continue_on_error && runner.transaction_ended(*failure))
      report.transaction_ended(i, sql, *failure);
    if constexpr (requires { statements.done_event(i); }) {
      if (!failure) report.use_ready_event(statements.done_event(i));
    }
    report.outcome(i, sql, failure ? &*failure : nullptr, ran.timed_out, true,
                   failure ? std::nullopt : runner.take_note());
  }
  run_waiting();
  return report.success();
}

std::vector<std::string> mysql_init_statements(const RestoreRequest& r) {
  std::vector<std::string> init{"SET NAMES utf8mb4"};
  // The script runs under the server's own settings, as the stock client
  // runs it: a pooled session's PIPES_AS_CONCAT would turn its || into
  // concatenation and be stored with its routines, triggers and views, and
  // its time zone would move the TIMESTAMPs the script writes. A dump sets
  // what it needs itself. Over the tunnel these run after the endpoint's
  // own session settings, so both roads restore alike.
  init.push_back("SET SESSION sql_mode = @@GLOBAL.sql_mode");
  init.push_back("SET SESSION time_zone = @@GLOBAL.time_zone");
  if (r.set_max_packet) init.push_back("SET SESSION max_allowed_packet = 268435456");
  if (r.disable_fk_checks) {
    init.push_back("SET FOREIGN_KEY_CHECKS=0");
    init.push_back("SET UNIQUE_CHECKS=0");
  }
  return init;
}

// The MySQL family on either road: the session's script run takes the
// statements one at a time and answers for each (see MysqlScriptRun).
RestoreResult restore_mysql(connections::Session& job, const RestoreRequest& r,
                            RunStatements& statements, std::uint64_t total,
                            std::chrono::milliseconds limit, RunProgress& progress,
                            const RunCancel& cancel) {
  // The global packet limit is raised only when asked, and put back on
  // every way out of the run.
  std::optional<std::string> old_packet;
  if (r.set_max_packet) {
    try {
      const engines::TextRows packet = job.rows("SELECT @@GLOBAL.max_allowed_packet");
      if (!packet.rows.empty()) old_packet = packet.rows[0].at(0);
      job.execute("SET GLOBAL max_allowed_packet = 268435456");
    } catch (const Error&) {
      old_packet.reset();  // no privilege: the run goes on with the server's value
    }
  }
  struct PacketRestore {
    connections::Session& job;
    std::optional<std::string>& old;
    ~PacketRestore() {
      if (!old || !core::text_detail::all_digits(*old)) return;
      try {
        job.execute("SET GLOBAL max_allowed_packet = " + *old);
      } catch (...) {
        // Left raised: a larger limit refuses nothing, and the run's answer stands.
      }
    }
  } packet_restore{job, old_packet};
  Report report(total, r.continue_on_error, statements.dialect(), limit);
  connections::MysqlScriptOptions options;
  options.time_limit = limit;
  options.one_transaction = r.autocommit.value_or(false);
  report.track(progress, options.one_transaction, cancel);
  const bool holds = job.holds_across_requests();
  report.on_lost_connection(connections::mysql_connection_lost, options.one_transaction, holds);
  // Client lines that read other files go to the run unsent, as skipped
  // ones, so their outcomes keep their place among the statements'.
  std::map<std::uint64_t, Include> includes;
  const connections::MysqlScriptSink sink = [&](const connections::MysqlScriptOutcome& o) {
    if (auto it = includes.find(o.index); it != includes.end()) {
      const Include include = std::move(it->second);
      includes.erase(it);
      report.include(o.index, o.statement, include);
    } else if (o.skipped) {
      report.left_out(o.index, o.statement);
    } else if (o.reply_lost) {
      // Whether the run's one transaction was committed is as unknown
      // as the rest once its COMMIT went with them.
      std::vector<Report::Sent> unanswered;
      for (const auto& s : o.unanswered) unanswered.push_back({s.index, s.statement});
      report.connection_gone(o.index, o.statement, *o.failure, unanswered,
                             options.one_transaction && !o.commit_unanswered);
    } else {
      // The run's one transaction went with this failure (the session
      // asked the server): the run ends here.
      if (o.transaction_ended && r.continue_on_error)
        report.transaction_ended(o.index, o.statement, *o.failure);
      report.outcome(o.index, o.statement, o.failure, o.timed_out, !o.cause_follows);
    }
  };
  // The script run is the MySQL session's own, opened as one call of the
  // job: it holds that session for the whole script and sends each
  // statement itself, on either road.
  connections::MysqlScriptRun run = job.mysql_statement(
      [&](connections::MysqlSession& c) { return c.script_run(sink, options); });
  // The file is read, split and prepared on a thread of its own while the
  // server runs the statement before: a dump's INSERTs are large, and the
  // server would otherwise wait for each to be cut.
  ReadAheadStatements ahead(statements, total, false);
  StatementToRun next;
  for (std::uint64_t index = 0; ahead.next(next); ++index) {
    if (cancel.seen()) throw cancelled();
    if (next.include) {
      includes.emplace(index, std::move(*next.include));
      run.skip(std::move(next.statement.text));
    } else if (next.left_out) {
      run.skip(std::move(next.statement.text));
    } else {
      run.add(std::move(next.statement.text));
    }
  }
  run.finish();
  return {report.success(), total};
}

// Hands every GO batch of the script to `visit` in order, blank ones too:
// a file is read in blocks, so memory stays flat however large it is.
template <typename Visit>
void for_each_go_batch(const RestoreRequest& r, const Visit& visit) {
  script::GoBatchSplitter splitter;
  std::vector<std::string> batches;
  const auto hand_over = [&] {
    for (const std::string& b : batches) visit(b);
    batches.clear();
  };
  if (r.file_path) {
    script::ScriptByteSource source(*r.file_path);
    std::string block;
    while (source.read(block, kPieceSize)) {
      splitter.feed(block, batches);
      hand_over();
    }
  } else if (r.sql) {
    splitter.feed(*r.sql, batches);
  }
  splitter.finish(batches);
  hand_over();
}

// SQL Server runs the script as GO batches, each reported as the other
// engines report a statement. The script is read once before connecting:
// a file must be readable and UTF-8, which its batches are sent as, and
// the batches that are not blank give the total.
RestoreResult restore_mssql_script(const RestoreRequest& r, script::ScriptDialect dialect,
                                   std::chrono::milliseconds limit, RunProgress& progress,
                                   const RunCancel& cancel) {
  std::uint64_t total = 0;
  std::uint64_t seen = 0;
  for_each_go_batch(r, [&](const std::string& batch) {
    ++seen;
    if (r.file_path && !core::is_valid_utf8(batch))
      throw Error::format("{}batch {} is not valid UTF-8", script::kCannotReadSqlFile, seen);
    if (!core::trim_unicode_space(batch).empty()) ++total;
  });
  auto client = engines::mssql::mssql_connect(r.conn, r.database);
  Report report(total, r.continue_on_error, dialect, limit);
  report.track(progress, false, cancel);
  std::uint64_t index = 0;
  for_each_go_batch(r, [&](const std::string& batch) {
    const std::string_view text = core::trim_unicode_space(batch);
    if (text.empty()) return;
    if (cancel.seen()) throw cancelled();
    std::optional<Error> failure;
    try {
      engines::mssql::mssql_execute(client, text);
    } catch (const Error& e) {
      failure = e;
    }
    report.outcome(index++, text, failure ? &*failure : nullptr, false);
  });
  return {report.success(), total};
}

// The server's version text; empty when it cannot be read, so the
// statements are then prepared without version rules.
std::string server_version(connections::Session& session) {
  try {
    const engines::TextRows result = session.rows("SELECT VERSION()");
    return result.rows.empty() ? "" : engines::text_at(result.rows[0], 0);
  } catch (const Error&) {
    return {};
  }
}

// Refuses a script that creates tables whose names differ only in case
// before anything runs when the server folds table names: there the
// second CREATE (or its DROP TABLE IF EXISTS) would meet the first table
// and replace it with its rows.
void refuse_folded_names(connections::Session& session, const ScriptCounts& counts) {
  if (counts.case_pairs.empty()) return;
  const engines::TextRows result = session.rows("SELECT @@lower_case_table_names");
  const std::string folding = result.rows.empty() ? "" : engines::text_at(result.rows[0], 0);
  if (folding == "0") return;
  std::vector<std::string> pairs;
  for (const auto& [first, second] : counts.case_pairs)
    pairs.push_back(engines::quote_ident(records::DbType::mysql, first) + " and " +
                    engines::quote_ident(records::DbType::mysql, second));
  throw Error("The script creates tables whose names differ only in case (" +
              core::join(pairs, ", ") +
              "), and this server folds table names to lower case (lower_case_table_names = " +
              (folding.empty() ? std::string("unknown") : folding) +
              "): each pair would become one table, the later replacing the earlier with its "
              "rows. Nothing was run. Restore it into a server that keeps the case of table "
              "names (lower_case_table_names = 0), or rename one table of each pair first.");
}

RestoreResult run_restore_tracked(const RestoreRequest& r, std::chrono::milliseconds time_limit,
                                  RunProgress& progress, const RunCancel& cancel) {
  if (!r.file_path && (!r.sql || r.sql->empty()))
    throw Error("Nothing to restore: choose an SQL file or enter SQL text.");
  const records::DbType engine = r.conn.db_type;
  // How the script is cut and read, for the whole run.
  const script::ScriptDialect dialect = dialect_for(engine);
  if (engine == records::DbType::mssql)
    return restore_mssql_script(r, dialect, time_limit, progress, cancel);
  if (r.file_path) refuse_dump_archive(*r.file_path);
  const ScriptCounts counts = count_script(r, dialect);
  // The MySQL family's session is opened before the statements are
  // prepared: which rules apply depends on the server's version.
  std::unique_ptr<connections::Session> mysql_job;
  std::string version;
  if (records::is_mysql_family(engine)) {
    mysql_job = connections::Session::of(
        connections::MysqlSession::dedicated(r.conn, r.database, mysql_init_statements(r)));
    if (!mysql_job->carries_bytes() && !counts.all_utf8)
      throw Error(
          "The script holds bytes that are not UTF-8 (binary values or text of another character "
          "set), which the HTTP tunnel cannot carry as they stand; nothing was run. Restore it "
          "over a direct connection, or from a dump with binary values written in hex.");
    refuse_folded_names(*mysql_job, counts);
    version = server_version(*mysql_job);
  }
  const StatementPrepFlags flags = detect_statement_flags(engine, version, r.strip_definer);
  const std::uint64_t total = counts.total(flags, r.drop_if_exists);
  RunStatements statements(r, flags, dialect);
  if (mysql_job)
    return restore_mysql(*mysql_job, r, statements, total, time_limit, progress, cancel);
  if (engine == records::DbType::postgres) {
    // DDL is transactional here, so the one transaction holds the whole
    // script; a script that opens and closes its own is refused, since its
    // COMMIT would end ours half way.
    const bool one_transaction = r.autocommit.value_or(false);
    if (one_transaction && counts.controls_transaction)
      throw Error(
          "The script has its own BEGIN, COMMIT or ROLLBACK, so it cannot run in one "
          "transaction; nothing was run. Run it without one transaction.");
    PgStatementRunner runner(r);
    RestoreResult result{0, total};
    runner.run_script([&] {
      result.success = run_restore_statements(runner, statements, total, r.continue_on_error,
                                              time_limit, one_transaction, progress, cancel);
    });
    return result;
  }
  // SQLite: one transaction unless asked otherwise or the script holds its
  // own; a failure that stops the run rolls it back.
  SqliteStatementRunner runner(r);
  const bool one_transaction = r.autocommit.value_or(!counts.controls_transaction);
  ReadAheadStatements ahead(statements, total, core::event_sink_installed());
  RestoreResult result{0, total};
  const auto work = [&] {
    result.success = run_restore_statements(runner, ahead, total, r.continue_on_error, time_limit,
                                            one_transaction, progress, cancel);
  };
  if (one_transaction)
    runner.job().transaction(work);
  else
    work();
  return result;
}

}  // namespace

RestoreResult run_restore(const RestoreRequest& r, std::chrono::milliseconds time_limit) {
  // The program's end stops the run as its Stop does.
  RestoreAtProgramEnd at_end(r.conn, r.database, r.window);
  RunProgress& progress = at_end.progress();
  try {
    return run_restore_tracked(r, time_limit, progress, at_end.cancel());
  } catch (const connections::CommitUnanswered& e) {
    // What ran is known; whether the run's COMMIT took is not.
    const Error unanswered(e.kind(),
                           texts::commit_unanswered(progress.total, progress.done, e.text()),
                           e.code(), e.sqlstate());
    at_end.ended(unanswered);
    throw unanswered;
  } catch (const Error& e) {
    at_end.ended(e);
    throw;
  }
}

}  // namespace quorsql::restore
