#include "import/row_import.hpp"

#include <cctype>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <variant>

#include <fmt/core.h>

#include "catalog/sources.hpp"
#include "catalog/table_engine.hpp"
#include "catalog/tables.hpp"
#include "connections/connect_options.hpp"
#include "connections/connection_lost.hpp"
#include "connections/mysql/galera_rows.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/file_forms.hpp"
#include "core/program_stop.hpp"
#include "core/running_work.hpp"
#include "core/text.hpp"
#include "core/unheard_outcomes.hpp"
#include "core/utf8.hpp"
#include "engines/column_types.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/postgres/pg_copy.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "import/made_table.hpp"
#include "import/program_end.hpp"
#include "import/row_writer.hpp"
#include "import/sqlite_rows.hpp"
#include "query/catalog_epoch.hpp"
#include "schema/drops.hpp"
#include "schema/sessions.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::import {

namespace {

using records::DbType;
using records::ImportRowsResult;

// The failure that ended the run, as the user reads it: a lost connection
// says so; a transaction the server ended is the server's own text, its
// kind and code kept.
std::string ended_text(const Error& e) {
  if (tunnels::http::tunnel_outcome_unknown(e) || tunnels::http::tunnel_refused_before_running(e)) {
    // Its own sentences; the answer goes on after a full stop of its own.
    std::string text = e.text();
    if (text.ends_with('.')) text.pop_back();
    return text;
  }
  if (connections::connection_lost(e))
    return fmt::format("The connection to the server was lost ({})", e.text());
  return e.text();
}

Error ended_error(const Error& cause, std::string text) {
  return Error(cause.kind(), text, cause.code(), cause.sqlstate());
}

// The rows the feed still brings, read to its end.
std::uint64_t rows_left(core::TableFeed* feed) {
  std::uint64_t n = 0;
  if (feed)
    while (auto block = feed->next()) n += block->rows();
  return n;
}

// The run's own outcome, for the next window when the one that sent the
// rows has gone.
void keep_for_next_window(const ImportRowsRequest& r, std::string outcome) {
  if (!r.window || !r.window->ended()) return;
  if (r.keep_outcome)
    r.keep_outcome(std::move(outcome));
  else
    core::keep_unheard_outcome(std::move(outcome));
}

// The rows of a request that did not arrive whole: in one transaction
// (`whole`) nothing of them is kept; otherwise what the earlier blocks
// stored stays, which is said, in a diagnostic line too, and kept for the
// next window when the one that sent the rows went away.
Error cut_short(const ImportRowsRequest& r, const Tally& tally, bool whole, const Error& e) {
  if (whole) return Error::format("{} (no row was stored)", e.text());
  if (tally.inserted() == 0) return e;
  Error out = Error::format("{} ({} rows before it were written)", e.text(), tally.inserted());
  // Read later, away from the wizard: it names where the rows went.
  const std::string profile = r.conn.name.empty() ? "" : " (" + r.conn.name + ")";
  std::string outcome = fmt::format(
      "The import into {} of {}{} did not receive all of its rows ({}). {} rows were stored; the "
      "rows after them did not arrive and were not stored.",
      r.table, r.database, profile, e.text(), tally.inserted());
  std::cerr << "[import] " << outcome << "\n";
  keep_for_next_window(r, std::move(outcome));
  return out;
}

bool cancel_asked(const ImportRowsRequest& r) { return r.cancel && r.cancel->load(); }

// A run stopped by cancel_import: what it leaves is said as cut_short says it.
Error cancelled_error(const ImportRowsRequest& r, const Tally& tally, bool whole) {
  if (whole || tally.inserted() == 0)
    return Error::format("{}: no row was stored.", kImportCancelled);
  const std::string profile = r.conn.name.empty() ? "" : " (" + r.conn.name + ")";
  std::string outcome = fmt::format(
      "The import into {} of {}{} was cancelled. {} rows were stored; the rows after "
      "them were not.",
      r.table, r.database, profile, tally.inserted());
  std::cerr << "[import] " << outcome << "\n";
  keep_for_next_window(r, std::move(outcome));
  return Error::format(
      "{}: the {} rows written before it stay stored; the rows after them were "
      "not written.",
      kImportCancelled, tally.inserted());
}

// The end of a run whose transaction the server ended while its rows went
// on. The statement it answered outside the transaction may have been
// undone with it or run by itself, committed: the server's answer does not
// tell, so its rows are said to be uncertain. What the transaction held
// before it is gone (the whole run's, when `whole`); the rest were not
// tried. `first`: the block's first row in the run.
Error ran_alone_error(const ImportRowsRequest& r, const Tally& tally, bool whole,
                      std::uint64_t first, const RunEnded& ended) {
  const Span alone = *ended.ran_alone;
  std::uint64_t total = first + r.rows.rows();
  std::string left;
  try {
    total += rows_left(r.more_rows.get());
    left = fmt::format("the {} rows", total - (first + alone.second));
  } catch (const Error&) {
    left = "the rows";  // the rest of the request did not arrive: not countable
  }
  const std::string stored =
      whole ? fmt::format(
                  "No row before row {} was stored: the import was one transaction, "
                  "which the server rolled back",
                  first + alone.first + 1)
            : fmt::format("{} rows were stored", tally.inserted());
  return ended_error(
      ended.error,
      fmt::format("{}. {}; rows {} to {} may or may not be stored (the server answered their "
                  "statement after it had ended the transaction): read the table again before "
                  "importing them again; {} after them were not tried.",
                  ended_text(ended.error), stored, first + alone.first + 1, first + alone.second,
                  left));
}

// Hands `write` the run's rows block by block: `r.rows`, then each block
// that follows through `r.more_rows` as it arrives (in `r.rows`), until the
// rows end or the tally is full. A full tally counts the rows it leaves
// untried (`tally.untried`, answered in `not_tried`). Throws the feed's
// fault (see cut_short); and on a lost connection one error with what was
// stored and what was not tried. `whole`: the run is one transaction, which
// the caller commits after this returns and rolls back when it throws.
template <typename Write>
void for_each_block(ImportRowsRequest& r, Tally& tally, bool whole, Write&& write) {
  struct Abandon {
    core::TableFeed* feed;
    ~Abandon() {
      if (feed) feed->abandon();
    }
  } abandon{r.more_rows.get()};
  std::uint64_t first = 0;
  for (;;) {
    if (cancel_asked(r)) throw cancelled_error(r, tally, whole);
    tally.start_block(first);
    try {
      if (!r.rows.empty()) write(r.rows);
    } catch (const RunEnded& ended) {
      const Error& e = ended.error;
      const std::string why = ended_text(e);
      if (ended.ran_alone) throw ran_alone_error(r, tally, whole, first, ended);
      if (whole)
        throw ended_error(
            e, fmt::format("{}. No row was stored: the import was one transaction, which {} "
                           "rolled back.",
                           why, r.conn.db_type == DbType::sqlite ? "SQLite" : "the server"));
      std::uint64_t total = first + r.rows.rows();
      // Numbered as the failed rows are, across the blocks.
      std::string maybe;
      std::uint64_t uncertain = 0;
      if (ended.uncertain) {
        uncertain = ended.uncertain->second - ended.uncertain->first;
        maybe = fmt::format(
            "; {} rows (rows {} to {}) may or may not be stored: read the table "
            "again before importing them again",
            uncertain, first + ended.uncertain->first + 1, first + ended.uncertain->second);
      }
      try {
        total += rows_left(r.more_rows.get());
      } catch (const Error&) {
        // The rest of the request did not arrive: its rows are untried too,
        // but cannot be counted.
        throw ended_error(e, fmt::format("{}. {} rows were stored{}; the rows after them were not "
                                         "tried.",
                                         why, tally.inserted(), maybe));
      }
      const ImportRowsResult& done = tally.so_far();
      std::string failed;
      if (done.skipped) failed += fmt::format(", {} skipped", done.skipped);
      if (!done.errors.empty()) failed += fmt::format(", {} failed", done.errors.size());
      const std::uint64_t left = tally.untried(total);
      throw ended_error(
          e, fmt::format("{}. {} rows were stored{}{}; {} rows were not tried.", why, done.inserted,
                         failed, maybe, left > uncertain ? left - uncertain : 0));
    }
    first += r.rows.rows();
    // Its room goes back to the reader for the rows that follow.
    if (r.more_rows) r.more_rows->give_back(std::move(r.rows));
    r.rows.clear();
    std::optional<core::TextTable> next;
    try {
      if (tally.full()) {
        // Rows the run throws away are not waited for.
        if (!tally.stops_at_first_failure()) tally.not_tried(first + rows_left(r.more_rows.get()));
        return;
      }
      if (!r.more_rows) return;
      next = r.more_rows->next();
    } catch (const Error& e) {
      if (cancel_asked(r)) throw cancelled_error(r, tally, whole);
      throw cut_short(r, tally, whole, e);
    }
    if (!next) return;
    r.rows = std::move(*next);
  }
}

// Rows of one PostgreSQL array statement.
constexpr std::size_t kPgBulkRows = 5000;

// The MySQL family on either road: the session holds the run, and its
// transactions keep all of their statements or none (over the tunnel a
// transaction goes in one request).
//
// "skip" writes together with INSERT IGNORE, which leaves existing rows
// untouched; any warning but a duplicate key undoes the transaction, so a
// bad value is found by the single-row writes, which are plain INSERTs whose
// duplicate-key failure is the skip.
//
// Where the server runs bulk executes (MariaDB on the pool road), a
// statement's rows go as one bulk execute of the one-row statement, which
// the server runs as that many single-row statements without parsing them
// again: the same values reach the same statement, faster than one long
// multi-row statement.
class MysqlWriter : public RowWriter {
 public:
  // Inside the session's transaction() a transaction of statements is a
  // savepoint of it, and one the server ended by itself ends the run.
  MysqlWriter(connections::Session& session, const InsertTarget& target, DuplicatePolicy policy,
              bool transactional)
      : session_(session),
        target_(target),
        policy_(policy),
        transactional_(transactional),
        one_(insert_rows_sql(
            target, policy == DuplicatePolicy::skip ? DuplicatePolicy::insert : policy, 1)),
        bulk_sql_(insert_rows_sql(target, policy, 1)),
        bulk_(session.mysql_statement(
            [](connections::MysqlSession& mysql) { return mysql.takes_bulk_execute(); })),
        request_bytes_(session.mysql_statement(
            [](connections::MysqlSession& mysql) { return mysql.request_bytes(); })) {
    if (bulk_) packet_bytes_ = server_packet_bytes(session);
  }
  bool batches() const override { return transactional_; }
  // A bulk execute carries one row's parameters however many rows it has:
  // a block's rows go as a few of them in one transaction, within `base`'s
  // bytes, each one's request built while the server runs the one before.
  // A failed one is cut as `base` cuts before its rows go one by one.
  StatementLimits limits(const StatementLimits& base) {
    base_ = base;
    if (!bulk_) return base;
    StatementLimits l = base;
    l.max_rows = kBulkRows;
    l.first_rows = kFirstBulkRows;
    l.max_params = static_cast<std::size_t>(-1);
    // A packet over the server's limit would cost the connection.
    if (packet_bytes_)
      l.max_bytes =
          std::min<std::uint64_t>(l.max_bytes, std::max<std::uint64_t>(*packet_bytes_ / 2, 1));
    return l;
  }
  std::optional<StatementLimits> retry_limits() const override {
    if (!bulk_) return std::nullopt;
    return base_;
  }
  ImportCounts write_together(const Rows& rows, const std::vector<Span>& spans) override {
    std::vector<connections::MysqlStatement> statements;
    statements.reserve(spans.size());
    for (const auto& [b, e] : spans) {
      if (bulk_)
        statements.push_back({bulk_sql_, {}, &rows, b, e});
      else
        statements.push_back({insert_rows_sql(target_, policy_, e - b), flatten(rows, b, e)});
    }
    // Any warning but one duplicate key per row left out undoes the
    // transaction: a value the statement stored changed, or a row it
    // dropped for another cause.
    connections::MysqlTransactionCheck check;
    if (policy_ == DuplicatePolicy::skip) {
      check.codes = {1062};
      for (const auto& [b, e] : spans) check.rows.push_back(e - b);
    }
    std::vector<connections::MysqlResult> results;
    // A statement the server answered after it had ended the transaction
    // is the run's end, said below with its rows: the session learns of it
    // as the run ends, as from any failure of the work.
    std::optional<connections::RanAfterTransactionEnded> ran_alone;
    try {
      results = session_.mysql_statement([&](connections::MysqlSession& mysql) {
        try {
          return mysql.road_transaction(statements, check);
        } catch (const connections::RanAfterTransactionEnded& e) {
          ran_alone = e;
          return std::vector<connections::MysqlResult>{};
        }
      });
    } catch (const Error& e) {
      // A server that logs statements, not rows, refuses bulk executes.
      if (bulk_ && is_mysql_error(e, kBulkNeedsRowLogging)) {
        bulk_ = false;
        // Multi-row statements of the text form, each within the base limits.
        std::vector<Span> cut;
        const std::size_t width = target_.columns.size();
        for (const auto& [b, e] : spans)
          for (std::size_t at = b; at < e;) {
            const std::size_t end = std::min(statement_end(rows, at, width, base_), e);
            cut.emplace_back(at, end);
            at = end;
          }
        return write_together(rows, cut);
      }
      throw;
    }
    if (ran_alone) throw RunEnded{*ran_alone, std::nullopt, spans.at(ran_alone->statement())};
    ImportCounts counts;
    for (std::size_t k = 0; k < spans.size() && k < results.size(); ++k)
      counts.add_statement(results[k].affected, spans[k].second - spans[k].first);
    return counts;
  }
  // A lost connection is not handed back to the pool.
  bool lost(const Error& e) override {
    session_.record_failure(e);
    return session_.lost(e);
  }
  std::uint64_t write_one(const Rows& rows, std::size_t row) override {
    try {
      return session_.execute(one_, flatten(rows, row, row + 1));
    } catch (const Error& e) {
      if (skips(e)) return 0;
      throw;
    }
  }
  // The rows one by one, as many in one call as a call carries: a batch
  // stops at its first failure, and the next starts after it.
  bool write_singles(const Rows& rows, std::size_t begin, std::size_t end, Tally& tally) override {
    ImportCounts counts;
    std::size_t j = begin;
    while (j < end && !tally.full()) {
      std::vector<connections::MysqlStatement> batch;
      std::uint64_t bytes = 0;
      for (std::size_t k = j; k < end && batch.size() < kRowsPerBatch; ++k) {
        const std::uint64_t row_bytes = one_.size() + rows.row_bytes(k);
        if (!batch.empty() && request_bytes_ && bytes + row_bytes > *request_bytes_) break;
        bytes += row_bytes;
        batch.push_back({one_, flatten(rows, k, k + 1)});
      }
      const connections::MysqlBatchReply reply = session_.mysql_statement(
          [&](connections::MysqlSession& mysql) { return mysql.batch(batch); });
      if (reply.results.empty()) throw Error(tunnels::http::kTunnelNoBatchResult);
      const std::size_t ran = std::min(reply.results.size(), batch.size());
      for (std::size_t k = 0; k < ran; ++k) {
        if (const auto* err = std::get_if<Error>(&reply.results[k])) {
          if (connections::ran_after_transaction_ended(*err)) {
            tally.add(counts);
            session_.record_failure(*err);  // the session learns the transaction is gone
            throw RunEnded{*err, std::nullopt, Span{j + k, j + k + 1}};
          }
          if (lost(*err)) {
            tally.add(counts);
            // The row that was running when the reply went, or each row of
            // the request from it on when not even that is known.
            std::optional<Span> uncertain;
            if (tunnels::http::tunnel_outcome_unknown(*err))
              uncertain =
                  Span{j + k, err->code() == tunnels::http::kOutcomeOfTheRest ? j + batch.size()
                                                                              : j + k + 1};
            throw RunEnded{*err, uncertain};
          }
          if (skips(*err))
            counts.add_statement(0, 1);
          else
            tally.fail(j + k, err->text());
        } else {
          counts.add_statement(std::get<connections::MysqlResult>(reply.results[k]).affected, 1);
        }
      }
      j += ran;
    }
    tally.add(counts);
    return true;
  }

 private:
  static constexpr int kBulkNeedsRowLogging = 4033;
  static constexpr std::size_t kRowsPerBatch = 1000;
  // Rows of one bulk execute: a quarter of a streamed request's block;
  // fewer rows per execute cost the server more than their build, which
  // runs while it works. Few enough that "skip" sees every duplicate's
  // warning (max_error_count 65535).
  static constexpr std::size_t kBulkRows = 4096;
  // Rows of a transaction's first bulk execute, whose build nothing
  // overlaps: few, so the server starts at once, and enough that it runs
  // longer than the build of the next one.
  static constexpr std::size_t kFirstBulkRows = 1024;

  // The largest packet the server takes; none when it does not say.
  static std::optional<std::uint64_t> server_packet_bytes(connections::Session& session) {
    const engines::TextRows limit = session.rows("SELECT @@max_allowed_packet");
    if (limit.rows.empty() || limit.rows[0].empty() || !limit.rows[0][0]) return std::nullopt;
    return core::parse_integer<std::uint64_t>(*limit.rows[0][0]);
  }

  bool skips(const Error& e) const {
    return policy_ == DuplicatePolicy::skip && is_mysql_error(e, 1062);
  }

  connections::Session& session_;
  InsertTarget target_;
  DuplicatePolicy policy_;
  bool transactional_;
  std::string one_;
  std::string bulk_sql_;
  bool bulk_;
  std::optional<std::uint64_t> request_bytes_;
  StatementLimits base_;
  std::optional<std::uint64_t> packet_bytes_;
};

// A plain insert into a table goes through COPY, which reads each value with
// its column type's input, as the cast of the INSERT does (a too long
// char(n) value is refused, not cut). A COPY that fails is rolled back and
// its rows take the INSERT road, which names the failing rows.
class PgWriter : public RowWriter {
 public:
  // Every write is a savepoint of the run's transaction: a failure inside
  // one leaves the transaction open, rolled back to where the step began.
  PgWriter(connections::Session& session, const InsertTarget& target, DuplicatePolicy policy,
           bool copies)
      : session_(session),
        target_(target),
        policy_(policy),
        one_(insert_rows_sql(target, policy, 1)),
        bulk_(pg_unnest_insert_sql(target, policy)) {
    if (copies && bulk_ && policy == DuplicatePolicy::insert) {
      std::vector<std::string> names;
      for (const auto& c : target.columns)
        names.push_back(engines::quote_ident(DbType::postgres, c));
      copy_ = "COPY " + target.table + " (" + core::join(names, ", ") + ") FROM STDIN";
      // The binary form spares the server reading every value's text, most
      // of its work, where each column's type has one written here.
      std::vector<engines::postgres::BinaryField> fields;
      for (std::size_t c = 0; c < target.columns.size(); ++c)
        if (c < target.pg_types.size())
          if (const auto f = engines::postgres::binary_field_for(target.pg_types[c]))
            fields.push_back(*f);
      if (fields.size() == target.columns.size()) binary_ = std::move(fields);
    }
  }
  bool batches() const override { return true; }
  // The array form has one parameter per column, so only rows and bytes
  // bound its statements.
  StatementLimits limits() const {
    StatementLimits l;
    if (bulk_) {
      l.max_rows = kPgBulkRows;
      l.max_params = static_cast<std::size_t>(-1);
    }
    return l;
  }
  ImportCounts write_together(const Rows& rows, const std::vector<Span>& spans) override {
    bool copy_failed = false;
    if (copy_) {
      try {
        return copy_together(rows, spans);
      } catch (const Error& e) {
        check_lost(e);
        copy_failed = true;
      }
    }
    ImportCounts counts;
    const std::size_t width = target_.columns.size();
    session_.savepoint([&] {
      for (const auto& [b, e] : spans)
        counts.add_statement(
            stored_rows(target_,
                        bulk_ ? session_.execute(*bulk_, pg_unnest_params(rows, b, e, width))
                              : session_.execute(insert_rows_sql(target_, policy_, e - b),
                                                 flatten(rows, b, e)),
                        e - b),
            e - b);
    });
    // The rows were good but COPY would not take them: it is not tried again.
    if (copy_failed) copy_.reset();
    return counts;
  }
  std::uint64_t write_one(const Rows& rows, std::size_t row) override {
    std::uint64_t affected = 0;
    session_.savepoint([&] { affected = session_.execute(one_, flatten(rows, row, row + 1)); });
    return stored_rows(target_, affected, 1);
  }
  bool lost(const Error& e) override {
    session_.record_failure(e);
    return session_.lost(e);
  }

 private:
  connections::Session& session_;
  InsertTarget target_;
  DuplicatePolicy policy_;
  std::string one_;
  std::optional<std::string> bulk_;
  std::optional<std::string> copy_;

  // The columns' binary fields while COPY's binary form is used: until a
  // value comes in a spelling it has none for, when that block and the
  // rest go in the text form.
  std::optional<std::vector<engines::postgres::BinaryField>> binary_;

  // A value with no binary field of its own: the block goes again as text.
  // Not an Error, so nothing takes it for the rows' failure.
  struct NotBinary {};

  ImportCounts copy_together(const Rows& rows, const std::vector<Span>& spans) {
    const auto bracket = session_.pipeline_bracket();
    // Binary only inside a bracket: a block given up half way for a value
    // with no binary field is rolled back to its savepoint here, which
    // savepoint(work) does only for an Error.
    if (binary_ && bracket) {
      try {
        return copy_block(rows, spans, bracket, true);
      } catch (const NotBinary&) {
        binary_.reset();
      }
      return copy_block(rows, spans, session_.pipeline_bracket(), false);
    }
    return copy_block(rows, spans, bracket, false);
  }

  // The rows go out in pieces of the server's own read size as they are
  // written: while it reads one, the next is made, so it never waits for a
  // large piece to be built (the first of a block most of all).
  // The savepoint of the block goes in one message with its COPY, so the
  // server does not wait a round trip between them.
  ImportCounts copy_block(const Rows& rows, const std::vector<Span>& spans,
                          const std::optional<connections::Session::PipelineBracket>& bracket,
                          bool binary) {
    namespace pg = engines::postgres;
    const std::size_t width = target_.columns.size();
    const std::size_t first = spans.front().first, last = spans.back().second;
    constexpr std::size_t kPiece = 64 << 10, kFirstPiece = 16 << 10;
    std::string data;
    data.reserve(kPiece + (kPiece >> 2));
    std::size_t r = first;
    std::size_t piece = kFirstPiece;
    bool trailer_sent = false;
    auto next = [&]() -> std::string_view {
      data.clear();
      if (binary && r == first) pg::append_binary_copy_header(data);
      for (; r < last && data.size() < piece; ++r) {
        if (binary) {
          pg::append_binary_row(data, width);
          for (std::size_t c = 0; c < width; ++c) {
            if (const auto v = rows.cell(r, c)) {
              if (!pg::append_binary_field(data, (*binary_)[c], *v)) throw NotBinary{};
            } else {
              pg::append_binary_null(data);
            }
          }
          continue;
        }
        for (std::size_t c = 0; c < width; ++c) {
          if (c) data += '\t';
          if (const auto v = rows.cell(r, c))
            pg::append_copy_text(data, *v);
          else
            data.append("\\N", 2);
        }
        data += '\n';
      }
      if (binary && r == last && !trailer_sent) {
        pg::append_binary_copy_trailer(data);
        trailer_sent = true;
      }
      piece = kPiece;
      return data;
    };
    const std::string sql = binary ? *copy_ + " WITH (FORMAT binary)" : *copy_;
    std::uint64_t stored = 0;
    // A failed COPY stands behind the savepoint of the bracket or of
    // savepoint(work), which undo it: it is handed on past the session's
    // statement, as a failure of the connection's own call.
    const auto copy = [&](const std::string& text) {
      std::exception_ptr failed;
      session_.pg_statement([&](pg::Connection& c) {
        try {
          stored = pg::copy_from_stdin(c, text, next, "the rows could not be sent");
        } catch (const Error&) {
          failed = std::current_exception();
        }
      });
      if (failed) std::rethrow_exception(failed);
    };
    if (bracket) {
      // As savepoint(work) leaves a failed step: rolled back, released.
      const auto undo = [&] {
        session_.execute(bracket->undo);
        session_.execute(bracket->keep);
      };
      try {
        copy(bracket->open + "; " + sql);
      } catch (const NotBinary&) {
        undo();
        throw;
      } catch (const Error& e) {
        check_lost(e);
        undo();
        throw;
      }
      session_.execute(bracket->keep);
    } else {
      session_.savepoint([&] { copy(sql); });
    }
    ImportCounts counts;
    counts.add_statement(stored, last - first);
    return counts;
  }
};

// SQLite writes one prepared single-row statement per row, inside the run's
// one transaction; a run of rows is a savepoint of it. A full disk may make
// SQLite roll the whole transaction back by itself: the session then
// refuses the next savepoint, which outside a transaction would open one of
// its own and commit its rows.
class SqliteWriter : public RowWriter {
 public:
  // The statement is prepared once and kept for every row of the run.
  SqliteWriter(connections::Session& session, const std::string& sql, SqliteColumns columns)
      : session_(session),
        stmt_(session.sqlite_statement(
            [&](engines::sqlite::Database& db) { return db.prepare_reused(sql); })),
        columns_(std::move(columns)) {}
  bool batches() const override { return false; }
  ImportCounts write_together(const Rows&, const std::vector<Span>&) override { return {}; }
  void singles(const std::function<void()>& work) override { session_.savepoint(work); }
  bool lost(const Error& e) override {
    session_.record_failure(e);
    return session_.lost(e);
  }
  std::uint64_t write_one(const Rows& rows, std::size_t r) override {
    const ImportRow row = flatten(rows, r, r + 1);
    return session_.sqlite_statement([&](engines::sqlite::Database& db) {
      stmt_.reset();
      stmt_.clear_bindings();
      bind_sqlite_row(stmt_, row, columns_);
      while (stmt_.step()) {
      }
      return static_cast<std::uint64_t>(db.changes());
    });
  }

 private:
  connections::Session& session_;
  engines::sqlite::Statement stmt_;
  SqliteColumns columns_;
};

// The text of a failed COMMIT of a run that was one transaction. A
// connection lost with the COMMIT's answer leaves it unknown whether the
// server committed: that is said, never "nothing".
Error not_committed(const Error& e) {
  if (connections::connection_lost(e))
    return Error::format(
        "The connection was lost at the COMMIT ({}): the rows may or may not be stored; read "
        "the table again before importing them again.",
        e.text());
  return Error::format("The rows could not be committed ({}); no row was stored.", e.text());
}

// `write` as the run's one transaction on `session`, committed when it
// returns. Throws what `write` threw, with nothing of the run kept (the
// session rolled it back, or the server had ended it), or not_committed().
void one_transaction(connections::Session& session, const std::function<void()>& write) {
  bool written = false;
  try {
    session.transaction([&] {
      write();
      written = true;
    });
  } catch (const Error& e) {
    if (!written) throw;
    throw not_committed(e);
  }
}

// Per requested column: the table keeps its values as bytes, so a value in
// the file's hex form is turned back into them.
std::vector<bool> mysql_byte_columns(connections::Session& session, const ImportRowsRequest& r) {
  auto rows = session.rows(
      "SELECT COLUMN_NAME, COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
      "COALESCE(NULLIF(?, ''), DATABASE()) AND TABLE_NAME = ?",
      {r.database, r.table});
  std::vector<bool> out;
  for (const auto& column : r.columns) {
    bool bytes = false;
    for (const auto& row : rows.rows)
      if (core::iequals_ascii(catalog::text_at(row, 0), column))
        bytes = engines::holds_bytes_type(catalog::text_at(row, 1), true);
    out.push_back(bytes);
  }
  return out;
}

ImportRowsResult import_mysql(ImportRowsRequest& r, DuplicatePolicy policy, Tally& tally,
                              bool& made) {
  InsertTarget t;
  t.engine = r.conn.db_type;
  t.table = schema::mysql_name(r.database, r.table);
  t.columns = r.columns;
  const auto session = connections::Session::open(r.conn, r.database);
  if (r.create_table) {
    make_table(*session, r, r.database, t.table);
    made = true;
  }
  if (r.rows.empty()) return tally.take();
  const bool transactional = catalog::mysql_table_rolls_back(*session, r.database, r.table);
  // Read before the stop at the program's end is set: that is for the
  // writes alone.
  const std::vector<bool> bytes = mysql_byte_columns(*session, r);
  const StatementAtProgramEnd at_end(*session, transactional);
  // A statement is at most half of what one call may carry.
  StatementLimits limits;
  if (const auto carried = session->mysql_statement(
          [](connections::MysqlSession& mysql) { return mysql.request_bytes(); }))
    limits.max_bytes =
        std::min<std::size_t>(limits.max_bytes, std::max<std::uint64_t>(*carried / 2, 1));
  // A request cut off half way stores nothing where the table can undo it
  // and the session holds one transaction across requests; elsewhere (a
  // tunnel request is a session of its own) each group of statements is a
  // transaction of one request.
  const bool whole = transactional && session->holds_across_requests();
  MysqlWriter w(*session, t, policy, transactional);
  // A key of 0 is the file's, not a call for the counter's next value.
  session->mysql_statement([](connections::MysqlSession& m) { m.hold_keys_as_given(); });
  const auto write = [&] {
    for_each_block(r, tally, whole, [&](ImportRows& rows) {
      decode_byte_cells(rows, bytes, t.engine);
      write_rows(w, rows, t.columns.size(), w.limits(limits), tally);
    });
  };
  if (whole)
    one_transaction(*session, write);
  else
    write();
  session->mysql_statement([](connections::MysqlSession& m) { m.put_back_settings(); });
  auto result = tally.take();
  if (auto alone = connections::rows_stay_on_this_node(*session, r.database, r.table))
    result.warnings = std::vector<std::string>{std::move(*alone)};
  return result;
}

ImportRowsResult import_pg(ImportRowsRequest& r, DuplicatePolicy policy, Tally& tally, bool& made) {
  const auto session = connections::Session::open(r.conn, r.database);
  const core::StopHandle interrupt(interrupt_at_program_end(*session));
  auto schema_name = session->pg_statement(
      [](engines::postgres::Connection& pg) { return pg.query_value("SELECT current_schema()"); });
  if (!schema_name)
    throw Error("No schema is selected: the search path names no schema that exists.");
  InsertTarget t;
  t.engine = DbType::postgres;
  t.table = schema::pg_name(*schema_name, r.table);
  t.columns = r.columns;
  if (r.create_table) {
    make_table(*session, r, *schema_name, t.table);
    made = true;
  }
  if (r.rows.empty()) return tally.take();
  // Every value is cast to its column's type as the server names it, so a
  // text parameter reaches a number, date or array column as that type. The
  // type is named with an explicit "no modifier" (-1): an explicit cast to
  // varchar(3), char(2) or bit(3) would cut a longer value, where the
  // assignment to the column refuses it. Without any modifier given the
  // server names char(n) and bit(n) "character" and "bit", which mean
  // char(1) and bit(1) and keep only the first character or bit.
  auto types = session->rows(
      "SELECT a.attname, pg_catalog.format_type(a.atttypid, -1) FROM "
      "pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid JOIN "
      "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND "
      "c.relname = $2 AND a.attnum > 0 AND NOT a.attisdropped",
      {*schema_name, r.table});
  for (const auto& column : r.columns) {
    std::string type;
    for (const auto& row : types.rows)
      if (catalog::text_at(row, 0) == column) type = catalog::text_at(row, 1);
    t.pg_types.push_back(type);
  }
  auto key = session->rows(
      "SELECT a.attname FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON c.oid = "
      "i.indrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN "
      "pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = ANY(i.indkey) WHERE "
      "i.indisprimary AND n.nspname = $1 AND c.relname = $2",
      {*schema_name, r.table});
  for (const auto& row : key.rows) t.pg_key.push_back(catalog::text_at(row, 0));
  t.pg_insert_rules =
      !session
           ->rows(
               "SELECT 1 FROM pg_catalog.pg_rewrite w JOIN pg_catalog.pg_class c ON "
               "c.oid = w.ev_class JOIN pg_catalog.pg_namespace n ON n.oid = "
               "c.relnamespace WHERE n.nspname = $1 AND c.relname = $2 AND w.ev_type "
               "= '3'",
               {*schema_name, r.table})
           .rows.empty();
  if (const auto refusal = insert_rules_refusal(t, policy)) throw Error(*refusal);
  std::vector<bool> bytes;
  for (const auto& type : t.pg_types) bytes.push_back(engines::holds_bytes_type(type, false));
  // COPY fills plain and partitioned tables; it would pass over a rule or
  // row security, and it stores a value given for an identity column that
  // INSERT refuses.
  auto copyable = session->rows(
      "SELECT (c.relkind IN ('r', 'p') AND NOT c.relhasrules AND NOT c.relrowsecurity AND NOT "
      "EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid AND a.attnum > "
      "0 AND NOT a.attisdropped AND (a.attidentity = 'a' OR a.attgenerated <> '') AND "
      "a.attname = ANY (string_to_array($3, chr(1)))))::text FROM pg_catalog.pg_class c JOIN "
      "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = "
      "$2",
      {*schema_name, r.table, core::join(r.columns, "\x01")});
  const bool copies = !copyable.rows.empty() && catalog::text_at(copyable.rows[0], 0) == "true";
  PgWriter w(*session, t, policy, copies);
  // A request cut off half way stores nothing.
  one_transaction(*session, [&] {
    for_each_block(r, tally, true, [&](ImportRows& rows) {
      decode_byte_cells(rows, bytes, DbType::postgres);
      write_rows(w, rows, t.columns.size(), w.limits(), tally);
    });
  });
  return tally.take();
}

ImportRowsResult import_sqlite(ImportRowsRequest& r, DuplicatePolicy policy, Tally& tally,
                               bool& made) {
  const auto session = connections::Session::open(r.conn, "");
  InsertTarget t;
  t.engine = DbType::sqlite;
  t.table = engines::quote_ident(DbType::sqlite, r.table);
  t.columns = r.columns;
  if (r.create_table) {
    make_table(*session, r, "", t.table);
    made = true;
  }
  if (!r.rows.empty()) {
    SqliteWriter w(*session, insert_rows_sql(t, policy, 1),
                   sqlite_columns(*session, r.table, r.columns));
    StatementLimits limits;
    limits.max_params = static_cast<std::size_t>(-1);
    // A request cut off half way stores nothing.
    one_transaction(*session, [&] {
      for_each_block(r, tally, true, [&](ImportRows& rows) {
        write_rows(w, rows, t.columns.size(), limits, tally);
      });
    });
  }
  return tally.take();
}

// `made` is set once the run's own CREATE has made the table it was asked
// to create.
ImportRowsResult import_on_engine(ImportRowsRequest& r, DuplicatePolicy policy, Tally& tally,
                                  bool& made) {
  switch (r.conn.db_type) {
    case DbType::mysql:
    case DbType::mariadb:
      return import_mysql(r, policy, tally, made);
    case DbType::postgres:
      return import_pg(r, policy, tally, made);
    case DbType::sqlite:
      return import_sqlite(r, policy, tally, made);
    default:
      throw Error(connections::kMssqlNotYet);
  }
}

std::string without_full_stop(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

// The run into a table it creates: every row stored, or no table left.
ImportRowsResult import_into_made_table(ImportRowsRequest& r, DuplicatePolicy policy) {
  Tally tally;
  tally.stop_at_first_failure();
  ImportRowsResult result;
  bool made = false, removed = false;
  try {
    result = import_on_engine(r, policy, tally, made);
  } catch (const Error& e) {
    // A table this run did not make is never removed.
    if (!made) throw;
    const std::string clause = remove_made_table(r, removed);
    // Rows written before the end went with the table.
    std::string text;
    if (cancel_asked(r) && removed)
      text = fmt::format("{}: no row was stored; {}.", kImportCancelled, clause);
    else if (removed)
      text = fmt::format("{}. No row is kept: {}.", without_full_stop(e.text()), clause);
    else
      text = fmt::format("{}. {}{}.", without_full_stop(e.text()),
                         static_cast<char>(std::toupper(static_cast<unsigned char>(clause[0]))),
                         clause.substr(1));
    throw Error(e.kind(), text, e.code(), e.sqlstate());
  }
  if (result.errors.empty()) return result;
  const std::string clause = remove_made_table(r, removed);
  ImportRowsResult refused;
  if (removed) {
    refused.errors.push_back(fmt::format(
        "No row was stored: a row did not fit the new table, so the import stopped there and {}.",
        clause));
  } else {
    // The rows before the failed one stay in a table that could not go.
    refused = result;
    refused.errors.insert(refused.errors.begin(),
                          fmt::format("The import stopped at a row that did not fit the new "
                                      "table, and {}.",
                                      clause));
    return refused;
  }
  for (auto& e : result.errors) refused.errors.push_back(std::move(e));
  return refused;
}

ImportRowsResult import_rows_body(ImportRowsRequest& r) {
  // The first block decides whether there is anything to write.
  if (r.more_rows && r.rows.empty()) {
    if (auto first = r.more_rows->next())
      r.rows = std::move(*first);
    else
      r.more_rows.reset();
  }
  if (r.rows.empty() && !r.create_table) return {};
  const DuplicatePolicy policy = duplicate_policy(r.on_duplicate);
  if (r.create_table && r.conn.db_type != DbType::mssql) return import_into_made_table(r, policy);
  Tally tally;
  bool made = false;
  return import_on_engine(r, policy, tally, made);
}

}  // namespace

ImportRowsResult import_rows_run(ImportRowsRequest r) {
  ImportAtProgramEnd at_end(r);
  // Told at once: the session's wind-down after it may take a while, and a
  // cut meanwhile must not also say the run was cut off.
  r.keep_outcome = [&at_end](std::string outcome) { at_end.told(std::move(outcome)); };
  try {
    return import_rows_body(r);
  } catch (const Error& e) {
    at_end.ended(e);
    throw;
  }
}

}  // namespace quorsql::import
