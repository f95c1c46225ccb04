#include "import/mysql_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/table_engine.hpp"
#include "catalog/text_rows.hpp"
#include "connections/mysql/galera_rows.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/column_types.hpp"
#include "import/made_table.hpp"
#include "import/program_end.hpp"
#include "import/row_blocks.hpp"
#include "schema/sessions.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::import {
namespace {

using records::ImportRowsResult;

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
          // Stopped as the program ends: no row after it is tried, so
          // nothing is left running at the server once the program is gone.
          if (core::program_stopping()) {
            tally.add(counts);
            throw RunEnded{*err, std::nullopt};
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

}  // namespace

ImportRowsResult import_mysql(connections::Session& session, ImportRowsRequest& r,
                              DuplicatePolicy policy, Tally& tally, bool& made) {
  InsertTarget t;
  t.engine = r.conn.db_type;
  t.table = schema::mysql_name(r.database, r.table);
  t.columns = r.columns;
  if (r.create_table) {
    make_table(session, r, r.database, t.table);
    made = true;
  }
  if (r.rows.empty()) return tally.take();
  const bool transactional = catalog::mysql_table_rolls_back(session, r.database, r.table);
  // Read before the stop at the program's end is set: that is for the
  // writes alone.
  const std::vector<bool> bytes = mysql_byte_columns(session, r);
  const StatementAtProgramEnd at_end(session, transactional);
  // A statement is at most half of what one call may carry.
  StatementLimits limits;
  if (const auto carried = session.mysql_statement(
          [](connections::MysqlSession& mysql) { return mysql.request_bytes(); }))
    limits.max_bytes =
        std::min<std::size_t>(limits.max_bytes, std::max<std::uint64_t>(*carried / 2, 1));
  // A request cut off half way stores nothing where the table can undo it
  // and the session holds one transaction across requests; elsewhere (a
  // tunnel request is a session of its own) each group of statements is a
  // transaction of one request.
  const bool whole = transactional && session.holds_across_requests();
  MysqlWriter w(session, t, policy, transactional);
  // A key of 0 is the file's, not a call for the counter's next value.
  session.mysql_statement([](connections::MysqlSession& m) { m.hold_keys_as_given(); });
  const auto write = [&] {
    for_each_block(r, tally, whole, [&](ImportRows& rows) {
      decode_byte_cells(rows, bytes, t.engine);
      write_rows(w, rows, t.columns.size(), w.limits(limits), tally);
    });
  };
  if (whole)
    one_transaction(session, write);
  else
    write();
  session.mysql_statement([](connections::MysqlSession& m) { m.put_back_settings(); });
  auto result = tally.take();
  if (auto alone = connections::rows_stay_on_this_node(session, r.database, r.table))
    result.warnings = std::vector<std::string>{std::move(*alone)};
  return result;
}

}  // namespace quorsql::import
