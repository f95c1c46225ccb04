// The tunnel road of MysqlSession: every request is a server session of its
// own, opened by the `init` statements; the endpoint's limits are asked once.
#include <fmt/core.h>

#include <algorithm>
#include <charconv>

#include "connections/connect_options.hpp"
#include "connections/mysql/mysql_road.hpp"
#include "connections/mysql/script_session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/mysql/mysql_number_text.hpp"
#include "engines/mysql/mysql_prepared_reader.hpp"
#include "engines/mysql/mysql_stream.hpp"
#include "engines/mysql/mysql_text_statement.hpp"
#include "engines/mysql/mysql_types.hpp"
#include "engines/quote.hpp"
#include "tunnels/http/envelope.hpp"
#include "tunnels/http/streamed_query.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::connections {
namespace {

namespace http = tunnels::http;

MysqlResult from_tunnel(http::TunnelResult&& r) {
  MysqlResult out;
  out.rows.columns = std::move(r.columns);
  out.rows.rows = std::move(r.rows);
  out.affected = r.affected;
  out.insert_id = r.insert_id;
  out.truncated = std::move(r.truncated);
  return out;
}

template <typename T>
T at_or_zero(const std::vector<T>& list, size_t i) {
  return i < list.size() ? list[i] : T{0};
}

// The columns of a tunnel reply as the pool's reader describes them, named
// by the one MySQL type table.
std::vector<engines::mysql::Column> tunnel_columns(const http::TunnelResult& r) {
  std::vector<engines::mysql::Column> out(r.columns.size());
  // An older endpoint names no origins: they stay unknown, not none.
  const bool origins = r.origin_dbs.size() == out.size() && r.origin_tables.size() == out.size() &&
                       r.origin_columns.size() == out.size();
  for (size_t i = 0; i < out.size(); ++i) {
    engines::mysql::Column& c = out[i];
    c.name = r.columns[i];
    c.type = static_cast<enum_field_types>(at_or_zero(r.types, i));
    c.flags = at_or_zero(r.flags, i);
    c.charsetnr = at_or_zero(r.charsets, i);
    c.length = static_cast<unsigned long>(at_or_zero(r.lengths, i));
    c.decimals = i < r.decimals.size() ? r.decimals[i] : engines::mysql::kNotFixedDecimals;
    c.type_name = engines::mysql::mysql_field_type_name(at_or_zero(r.types, i), c.flags,
                                                        c.charsetnr, c.length);
    if (origins) {
      c.db = r.origin_dbs[i];
      c.org_table = r.origin_tables[i];
      c.org_name = r.origin_columns[i];
      c.origin_known = true;
    }
  }
  return out;
}

// The FLOAT columns whose text is the server's six significant digits: those
// without a fixed scale (a FLOAT(7,2) is written with its places in full).
std::vector<size_t> float_digits_cut(std::span<const engines::mysql::Column> columns) {
  std::vector<size_t> out;
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].type == MYSQL_TYPE_FLOAT &&
        columns[i].decimals >= engines::mysql::kNotFixedDecimals)
      out.push_back(i);
  return out;
}

// A BIT value the endpoint sent as its number, as the big-endian bytes the
// pool's reader gives: as many as the column's width takes.
std::optional<std::string> bit_bytes(const std::string& number, unsigned long width) {
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  size_t n = width == 0 ? 8 : std::min<size_t>(8, (width + 7) / 8);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[n - 1 - i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// Hands each row of a tunnel reply on as the pool's reader gives it: the
// text of each cell, and the bytes of each cell of a byte or BIT column,
// never the text put in their place.
void hand_rows(const http::TunnelResult& r, std::span<const engines::mysql::Column> columns,
               const std::function<void(const engines::mysql::Row&)>& fn) {
  const size_t n = columns.size();
  std::vector<const char*> values(n);
  std::vector<unsigned long> lengths(n);
  std::vector<std::optional<std::string>> bits(n);
  for (size_t ri = 0; ri < r.rows.size(); ++ri) {
    const http::TunnelRow& cells = r.rows[ri];
    for (size_t ci = 0; ci < n; ++ci) {
      const std::string* v = nullptr;
      if (auto it = r.binary_cells.find({ri, ci}); it != r.binary_cells.end()) {
        v = &it->second;
      } else if (ci < cells.size() && cells[ci]) {
        v = &*cells[ci];
        if (columns[ci].type == MYSQL_TYPE_BIT) {
          bits[ci] = bit_bytes(*v, columns[ci].length);
          if (bits[ci]) v = &*bits[ci];
        }
      }
      values[ci] = v ? v->data() : nullptr;
      lengths[ci] = v ? static_cast<unsigned long>(v->size()) : 0;
    }
    fn(engines::mysql::Row(columns, values.data(), lengths.data()));
  }
}

// Hands each row of a streamed tunnel read on as the pool's reader gives
// it, as the rows arrive.
class TunnelRowsOut final : public http::TunnelRowSink {
 public:
  using Columns = std::function<void(std::span<const engines::mysql::Column>)>;
  using Rows = std::function<void(const engines::mysql::Row&)>;
  TunnelRowsOut(Columns on_columns, Rows on_row)
      : on_columns_(std::move(on_columns)), on_row_(std::move(on_row)) {}

  void head(const http::TunnelResult& head) override {
    columns_ = tunnel_columns(head);
    values_.assign(columns_.size(), nullptr);
    lengths_.assign(columns_.size(), 0);
    bits_.assign(columns_.size(), std::nullopt);
    if (on_columns_) on_columns_(columns_);
  }
  const std::vector<engines::mysql::Column>& columns() const { return columns_; }
  void row(std::span<const std::optional<std::string_view>> cells) override {
    for (size_t ci = 0; ci < columns_.size(); ++ci) {
      std::optional<std::string_view> v = ci < cells.size() ? cells[ci] : std::nullopt;
      // The endpoint sends a BIT value as its number.
      if (v && columns_[ci].type == MYSQL_TYPE_BIT) {
        bits_[ci] = bit_bytes(std::string(*v), columns_[ci].length);
        if (bits_[ci]) v = *bits_[ci];
      }
      values_[ci] = v ? v->data() : nullptr;
      lengths_[ci] = v ? static_cast<unsigned long>(v->size()) : 0;
    }
    on_row_(engines::mysql::Row(columns_, values_.data(), lengths_.data()));
  }

 private:
  Columns on_columns_;
  Rows on_row_;
  std::vector<engines::mysql::Column> columns_;
  std::vector<const char*> values_;
  std::vector<unsigned long> lengths_;
  std::vector<std::optional<std::string>> bits_;
};

constexpr uint64_t kFirstTunnelPage = 5000;
constexpr const char* kTunnelRowTooLarge =
    "A single row is too large for one request over the HTTP tunnel (raise the script's "
    "memory_limit).";
constexpr const char* kTunnelRefusesBulk = "A bulk execute cannot go through the HTTP tunnel.";
constexpr const char* kTunnelTransactionTooLarge =
    "This transaction is too large for one request through the HTTP tunnel, and a "
    "transaction goes whole or not at all; nothing of it was run.";

// Hands the typed rows of a table read on to a RowSink as the pool's
// stream does, with each column marked as read by mysql_exact_float_select
// (a DOUBLE) given back as the FLOAT it is: the text the pool's prepared
// reader writes for that value, in a column named FLOAT.
class ExactFloatRows {
 public:
  explicit ExactFloatRows(engines::RowSink& out) : out_(out) {}
  // The marks of the page about to be read.
  void mark(std::vector<bool> floats) { floats_ = std::move(floats); }
  MysqlTypedSink typed() {
    return {[this](std::span<const engines::mysql::Column> columns) { take(columns); },
            [this](const engines::mysql::Row& row) { hand_on(row); }};
  }
  // Names the columns of a result without rows, as the pool's stream does.
  void name_if_unnamed() {
    if (!out_.has_columns() && !columns_.empty())
      engines::mysql::name_mysql_columns(columns_, out_);
  }

 private:
  bool exact(size_t i) const { return i < floats_.size() && floats_[i]; }
  void take(std::span<const engines::mysql::Column> columns) {
    columns_.assign(columns.begin(), columns.end());
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!exact(i)) continue;
      engines::mysql::Column& c = columns_[i];
      c.type = MYSQL_TYPE_FLOAT;
      c.decimals = engines::mysql::kNotFixedDecimals;
      c.type_name =
          engines::mysql::mysql_field_type_name(MYSQL_TYPE_FLOAT, c.flags, c.charsetnr, c.length);
    }
    values_.assign(columns_.size(), nullptr);
    lengths_.assign(columns_.size(), 0);
    texts_.assign(columns_.size(), std::string());
  }
  void hand_on(const engines::mysql::Row& row) {
    for (size_t i = 0; i < columns_.size() && i < row.size(); ++i) {
      const std::optional<std::string_view> v = row.value(i);
      values_[i] = v ? v->data() : nullptr;
      lengths_[i] = v ? static_cast<unsigned long>(v->size()) : 0;
      if (!v || !exact(i)) continue;
      // The DOUBLE holds the FLOAT's value exactly, so the narrowing is exact.
      if (const std::optional<double> d = core::parse_double(*v)) {
        texts_[i] = engines::mysql::mysql_float_text(static_cast<float>(*d));
        values_[i] = texts_[i].data();
        lengths_[i] = static_cast<unsigned long>(texts_[i].size());
      }
    }
    engines::mysql::spool_mysql_row(engines::mysql::Row(columns_, values_.data(), lengths_.data()),
                                    out_);
  }

  engines::RowSink& out_;
  std::vector<bool> floats_;
  std::vector<engines::mysql::Column> columns_;
  std::vector<const char*> values_;
  std::vector<unsigned long> lengths_;
  std::vector<std::string> texts_;
};

// The HTTP tunnel: every request is a server session of its own, opened by
// the `init` statements; the endpoint's limits are asked once.
struct MysqlTunnelRoad final : MysqlSession::State {
  std::vector<std::string> init;
  // The session's own opening statements, tried as the pool road tries
  // them (their failures passed over); what follows them in `init` (held
  // settings, a script's state) must hold, or the request runs nothing.
  std::vector<std::string> opening;
  std::optional<http::TunnelLimits> limits;

  size_t init_tried() const {
    size_t k = 0;
    while (k < init.size() && k < opening.size() && init[k] == opening[k]) ++k;
    return k;
  }

  std::string text(std::string_view sql, const MysqlParams& params) const {
    return params.empty() ? std::string(sql) : mysql_inline_params(sql, params);
  }
  const http::TunnelLimits& endpoint_limits() {
    if (!limits) limits = http::tunnel_limits(conn);
    return *limits;
  }
  http::TunnelResult query(std::string_view sql) {
    if (init.empty()) return http::tunnel_query(conn, database, sql);
    // `init` is carried by batch requests; a one-statement batch answers
    // as the query would.
    http::TunnelBatchReply raw =
        http::tunnel_batch_read(conn, database, {std::string(sql)}, init, init_tried());
    if (raw.results.empty()) throw Error(http::kTunnelNoBatchResult);
    if (std::holds_alternative<std::string>(raw.results[0])) throw failure_of(raw, 0);
    return std::move(std::get<http::TunnelResult>(raw.results[0]));
  }
  MysqlBatchReply send(const std::vector<std::string>& statements,
                       const std::vector<http::TunnelWarningCheck>& checks = {}) {
    http::TunnelBatchReply reply =
        http::tunnel_batch(conn, database, statements, init, init_tried(), checks);
    MysqlBatchReply out;
    out.stopped = reply.stopped;
    for (size_t i = 0; i < reply.results.size(); ++i) {
      auto& entry = reply.results[i];
      if (std::holds_alternative<std::string>(entry))
        out.results.emplace_back(failure_of(reply, i));
      else
        out.results.emplace_back(from_tunnel(std::move(std::get<http::TunnelResult>(entry))));
    }
    return out;
  }
  // The reply of a transaction sent as one request (START TRANSACTION
  // first, COMMIT last) whose own reply was lost: a statement before the
  // COMMIT that the script stopped in left the transaction uncommitted,
  // and its session's end rolled it back, so it failed with nothing kept.
  // Only an outcome unknown at the COMMIT, or one unknown from an earlier
  // statement on, may have been committed.
  static MysqlBatchReply one_request_transaction(MysqlBatchReply reply, size_t statements) {
    for (size_t i = 0; i < reply.results.size(); ++i) {
      Error* e = std::get_if<Error>(&reply.results[i]);
      if (e == nullptr || !http::tunnel_outcome_unknown(*e)) continue;
      if (i + 1 < statements && e->code() == http::kOutcomeOfOneStatement)
        *e = Error(ErrorKind::tunnel_script_failed,
                   fmt::format("{} It was inside a transaction that had not reached its COMMIT, "
                               "which the server rolled back: nothing of it was kept.",
                               e->text()));
      else
        *e = Error(e->kind(),
                   fmt::format("{} The transaction may or may not have been committed.", e->text()),
                   e->code());
    }
    return reply;
  }
  // The failed entry's Error with the server's code and SQLSTATE, as the
  // pool road gives it; only the text when the endpoint sent no code.
  static Error failure_of(const http::TunnelBatchReply& reply, size_t i) {
    if (i < reply.errors.size() && reply.errors[i]) return *reply.errors[i];
    return Error(std::get<std::string>(reply.results[i]));
  }

  bool tunnel() const override { return true; }
  MysqlResult rows(std::string_view sql, const MysqlParams& params) override {
    const std::string one = text(sql, params);
    if (!statement_only_reads(one)) return from_tunnel(written(one));
    http::TunnelResult r = query(one);
    // Readers take these rows as the whole list; a reader that can use a
    // part reads through read() with MysqlCutOff::report.
    http::require_complete(r);
    return from_tunnel(std::move(r));
  }
  uint64_t execute(std::string_view sql, const MysqlParams& params) override {
    const std::string one = text(sql, params);
    if (init.empty()) return http::tunnel_exec(conn, database, one).affected;
    return checked_results(send({one})).at(0).affected;
  }
  uint64_t execute_script(std::string_view) override { throw Error(kHttpTunnelRefused); }
  std::vector<std::string> texts(const std::vector<MysqlStatement>& statements) const {
    std::vector<std::string> out;
    out.reserve(statements.size());
    for (const MysqlStatement& s : statements) {
      if (s.bulk_rows) throw Error(kTunnelRefusesBulk);
      out.push_back(text(s.sql, s.params));
    }
    return out;
  }
  MysqlBatchReply batch(const std::vector<MysqlStatement>& statements) override {
    return send(texts(statements));
  }
  // The whole transaction in one request: its session ends with the
  // request, so one that did not reach its COMMIT left nothing behind. A
  // check is made by the endpoint right after each statement, in the same
  // run, so every statement runs once.
  std::vector<MysqlResult> transaction(const std::vector<MysqlStatement>& statements,
                                       const MysqlTransactionCheck& check) override {
    const std::vector<std::string> sql = texts(statements);
    const http::TunnelLimits& l = endpoint_limits();
    http::BatchPacker packer(l.batch_bytes, http::kBatchStatements - 3);
    for (const std::string& one : sql)
      if (!packer.add(one.size()) || (l.statement_bytes && one.size() > *l.statement_bytes))
        throw Error(kTunnelTransactionTooLarge);
    std::vector<std::string> all;
    // Every warning is listed for the check.
    if (check) all.push_back("SET SESSION max_error_count = 65535");
    all.push_back("START TRANSACTION");
    const size_t first = all.size();
    std::vector<http::TunnelWarningCheck> checks(all.size());
    for (size_t i = 0; i < sql.size(); ++i) {
      all.push_back(sql[i]);
      http::TunnelWarningCheck& c = checks.emplace_back();
      if (check && i < check.rows.size()) {
        c.on = true;
        c.codes = check.codes;
        c.rows = check.rows[i];
      }
    }
    all.push_back("COMMIT");
    std::vector<MysqlResult> out =
        checked_results(one_request_transaction(send(all, checks), all.size()), all.size());
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(first));
    out.pop_back();
    return out;
  }
  std::optional<uint64_t> request_bytes() override { return endpoint_limits().batch_bytes; }
  // Rows as they arrive; only a reader that takes a part may read so.
  MysqlReadEnd streamed(std::string_view sql, TunnelRowsOut& out) {
    http::TunnelStreamEnd end =
        http::tunnel_query_streamed(conn, database, sql, init, init_tried(), out);
    MysqlReadEnd read_end{end.rows, std::move(end.truncated), float_digits_cut(out.columns())};
    // A result set has a column at least; the endpoint names none for a
    // statement the server answered with a count.
    if (out.columns().empty()) read_end.affected = end.affected;
    return read_end;
  }
  // A statement that may write and answers rows (INSERT ... RETURNING):
  // through the write path, which runs it once and records its outcome.
  // Its rows come whole or not at all: the host stops a statement whose
  // rows it cuts short, and what it stored by then is not known.
  http::TunnelResult written(std::string_view sql) {
    http::TunnelResult r;
    if (init.empty()) {
      r = http::tunnel_exec(conn, database, sql);
    } else {
      http::TunnelBatchReply raw =
          http::tunnel_batch(conn, database, {std::string(sql)}, init, init_tried());
      if (raw.results.empty()) throw Error(http::kTunnelNoBatchResult);
      if (std::holds_alternative<std::string>(raw.results[0])) throw failure_of(raw, 0);
      r = std::move(std::get<http::TunnelResult>(raw.results[0]));
    }
    if (r.truncated)
      throw Error(fmt::format(
          "The HTTP tunnel's host cut the rows of this statement short ({}) and stopped it: it "
          "may or may not have changed data before it stopped.",
          *r.truncated));
    return r;
  }
  MysqlReadEnd read(std::string_view sql, const MysqlParams& params, const MysqlTypedSink& sink,
                    MysqlCutOff cut) override {
    const std::string one = text(sql, params);
    if (!statement_only_reads(one)) {
      const http::TunnelResult r = written(one);
      const std::vector<engines::mysql::Column> columns = tunnel_columns(r);
      if (sink.columns) sink.columns(columns);
      hand_rows(r, columns, sink.row);
      return with_count(r, MysqlReadEnd{r.rows.size(), std::nullopt, float_digits_cut(columns)});
    }
    if (cut == MysqlCutOff::report) {
      TunnelRowsOut out(sink.columns, sink.row);
      return streamed(one, out);
    }
    http::TunnelResult r = query(one);
    if (cut == MysqlCutOff::fail) http::require_complete(r);
    const std::vector<engines::mysql::Column> columns = tunnel_columns(r);
    if (sink.columns) sink.columns(columns);
    hand_rows(r, columns, sink.row);
    return with_count(r, MysqlReadEnd{r.rows.size(), r.truncated, float_digits_cut(columns)});
  }
  // `end` with the affected count of a reply that carries no result set.
  static MysqlReadEnd with_count(const http::TunnelResult& r, MysqlReadEnd end) {
    if (r.columns.empty()) end.affected = r.affected;
    return end;
  }
  // The display texts are what the pool's reader spools of the same rows.
  MysqlReadEnd stream(std::string_view sql, engines::RowSink& sink, const MysqlParams& params,
                      MysqlCutOff cut) override {
    return read(
        sql, params,
        {nullptr,
         [&](const engines::mysql::Row& row) { engines::mysql::spool_mysql_row(row, sink); }},
        cut);
  }
  // A table in pages from kFirstTunnelPage rows on, a page cut short read
  // again at half its size.
  uint64_t pages(const MysqlPageSql& page_sql, const MysqlTypedSink& sink) {
    uint64_t page = kFirstTunnelPage, offset = 0;
    bool named = false;
    for (;;) {
      http::TunnelResult r;
      try {
        r = query(page_sql(page, offset));
      } catch (const Error& e) {
        // The script died on the host, mostly of its memory_limit: a page
        // is a SELECT, so it is asked again smaller, as a cut one is.
        if (e.kind() != ErrorKind::tunnel_script_failed) throw;
        r.truncated = "memory";
      }
      if (r.truncated) {
        if (page == 1) throw Error(kTunnelRowTooLarge);
        page /= 2;
        continue;
      }
      const std::vector<engines::mysql::Column> columns = tunnel_columns(r);
      if (!named) sink.columns(columns);
      named = true;
      hand_rows(r, columns, sink.row);
      const uint64_t n = r.rows.size();
      offset += n;
      if (n < page) return offset;
    }
  }
  bool interrupt() const override { return false; }
  // ---- script runs
  std::unique_ptr<MysqlScriptRun::Road> script_run(MysqlScriptSink sink,
                                                   const MysqlScriptOptions& options) override {
    // Each request of the run goes with its own `init`: the session's, then
    // what the script set so far.
    auto send_with = [this](const std::vector<std::string>& statements,
                            std::vector<std::string> with, bool no_database) {
      std::swap(init, with);
      std::string in;  // the script dropped the session's database: none
      if (no_database) std::swap(database, in);
      const auto put_back = [&] {
        init = std::move(with);
        if (no_database) std::swap(database, in);
      };
      try {
        MysqlBatchReply reply = send(statements);
        put_back();
        return reply;
      } catch (...) {
        put_back();
        throw;
      }
    };
    return tunnel_script_run(endpoint_limits(), init, database, send_with, std::move(sink),
                             options);
  }

  // Counted transactions, kept statements, held settings.
  std::vector<std::string> held;  // the held settings, at the end of `init`
  MysqlCountedRun counted_transaction(
      const std::vector<MysqlCountedStatement>& statements) override {
    constexpr size_t kUnchecked = static_cast<size_t>(-1);
    std::vector<std::string> all{"START TRANSACTION"};
    std::vector<size_t> at, guard_at;  // batch positions of each statement and its guard
    for (const MysqlCountedStatement& c : statements) {
      if (c.statement.bulk_rows) throw Error(kTunnelRefusesBulk);
      at.push_back(all.size());
      all.push_back(text(c.statement.sql, c.statement.params));
      guard_at.push_back(kUnchecked);
      if (!c.expected) continue;
      const bool returned = c.count == MysqlCountedStatement::Count::returned_rows;
      all.push_back(
          fmt::format("SET @quorsql_count = {}", returned ? "FOUND_ROWS()" : "ROW_COUNT()"));
      guard_at.back() = all.size();
      // A scalar subquery of two rows is an error on every MySQL and
      // MariaDB version, which plain SQL outside a stored program has no
      // other way to raise; the rows come from a derived table so that the
      // server cannot skip it.
      all.push_back(fmt::format(
          "SET @quorsql_guard = (SELECT 1 FROM (SELECT 1 AS a UNION ALL SELECT 2) AS two "
          "WHERE @quorsql_count <> {})",
          *c.expected));
    }
    all.push_back("COMMIT");
    const http::TunnelLimits& l = endpoint_limits();
    http::BatchPacker packer(l.batch_bytes, http::kBatchStatements);
    for (const std::string& one : all)
      if (!packer.add(one.size()) || (l.statement_bytes && one.size() > *l.statement_bytes))
        throw Error(kTunnelTransactionTooLarge);

    MysqlBatchReply reply = one_request_transaction(send(all), all.size());
    MysqlCountedRun out;
    for (size_t i = 0; i < statements.size(); ++i) {
      if (at[i] >= reply.results.size()) break;
      auto& entry = reply.results[at[i]];
      if (auto* failure = std::get_if<Error>(&entry)) throw *failure;
      const MysqlResult& r = std::get<MysqlResult>(entry);
      if (r.truncated) throw http::tunnel_cut_error(r.rows.rows.size(), *r.truncated);
      out.counts.push_back(statements[i].count == MysqlCountedStatement::Count::returned_rows
                               ? r.rows.rows.size()
                               : r.affected);
      if (guard_at[i] == kUnchecked) continue;
      // The count's own statement failing is a failure like any other.
      if (guard_at[i] - 1 < reply.results.size())
        if (auto* failure = std::get_if<Error>(&reply.results[guard_at[i] - 1])) throw *failure;
      if (guard_at[i] < reply.results.size() &&
          std::holds_alternative<Error>(reply.results[guard_at[i]])) {
        // The server stopped before COMMIT, and the request's end rolled
        // the transaction back.
        out.stopped_at = i;
        return out;
      }
    }
    checked_results(std::move(reply), all.size());
    return out;
  }
  // Nothing outlives a request, so there is nothing to put back.
  void hold_setting(std::string set_sql, std::string /*put_back_sql*/, bool check_now) override {
    // Unchecked here, it is checked by the endpoint as the first request
    // that carries it opens: a refusal fails that request before any of it
    // runs.
    if (check_now) execute(set_sql, {});
    init.push_back(set_sql);
    held.push_back(std::move(set_sql));
  }
  void put_back_settings() override {
    for (; !held.empty(); held.pop_back()) {
      auto it = std::find(init.rbegin(), init.rend(), held.back());
      if (it != init.rend()) init.erase(std::next(it).base());
    }
  }
  // Writes with their warnings, and a transaction across calls. Each write
  // is followed in its request by SHOW COUNT(*) WARNINGS (the exact count,
  // as the pool's warning count: SHOW WARNINGS lists only max_error_count of
  // them) and, when texts are asked for, SHOW WARNINGS; a diagnostic
  // statement keeps the warnings of the one before.
  MysqlWriteReply write_batch(const std::vector<MysqlStatement>& statements,
                              size_t messages) override {
    static const std::string count = "SHOW COUNT(*) WARNINGS";
    const std::string list = warnings_sql(messages);
    const size_t per = messages > 0 ? 3 : 2;
    const uint64_t looks = count.size() + (messages > 0 ? list.size() : 0);
    MysqlWriteReply out;
    try {
      const std::vector<std::string> sql = texts(statements);
      http::BatchPacker packer(endpoint_limits().batch_bytes, http::kBatchStatements / per);
      for (size_t from = 0; from < sql.size();) {
        std::vector<std::string> request;
        size_t end = from;
        packer.clear();
        for (; end < sql.size() && packer.add(sql[end].size() + looks); ++end) {
          request.push_back(sql[end]);
          request.push_back(count);
          if (messages > 0) request.push_back(list);
        }
        MysqlBatchReply reply = send(request);
        for (size_t k = 0; k < end - from; ++k) {
          const size_t at = k * per;
          if (at >= reply.results.size()) {
            out.failure = Error(http::kTunnelStoppedBatch);
            return out;
          }
          if (auto* failed = std::get_if<Error>(&reply.results[at])) {
            out.failure = *failed;
            return out;
          }
          MysqlWrite& w = out.done.emplace_back();
          w.affected = std::get<MysqlResult>(reply.results[at]).affected;
          for (size_t look = 1; look < per; ++look) {
            if (at + look >= reply.results.size()) {
              out.failure = Error(http::kTunnelStoppedBatch);
              return out;
            }
            if (auto* failed = std::get_if<Error>(&reply.results[at + look])) {
              out.failure = *failed;
              return out;
            }
            const engines::TextRows& rows = std::get<MysqlResult>(reply.results[at + look]).rows;
            if (look == 2) {
              w.messages = warning_messages(rows);
            } else if (!rows.rows.empty() && !rows.rows[0].empty() && rows.rows[0][0]) {
              const std::string& n = *rows.rows[0][0];
              std::from_chars(n.data(), n.data() + n.size(), w.warnings);
            }
          }
        }
        from = end;
      }
    } catch (const Error& e) {
      out.failure = e;
    }
    return out;
  }
  void start_transaction() override { throw Error(kTunnelSpanningTransaction); }

  // Table reads with values and in display texts, and the server session id.
  uint64_t read_table(std::string_view, const MysqlPageSql& page_sql, const MysqlParams& params,
                      const MysqlTypedSink& sink) override {
    return pages(
        [&](uint64_t limit, uint64_t offset) { return text(page_sql(limit, offset), params); },
        sink);
  }
  uint64_t stream_table(std::string_view, const MysqlTablePageSql& page, engines::RowSink& sink,
                        const MysqlParams& params) override {
    ExactFloatRows rows(sink);
    const uint64_t n = pages(
        [&](uint64_t limit, uint64_t offset) {
          MysqlTablePage p = page(limit, offset);
          rows.mark(std::move(p.exact_floats));
          return text(p.sql, params);
        },
        rows.typed());
    rows.name_if_unnamed();
    return n;
  }
  std::optional<uint64_t> server_session_id() override { return std::nullopt; }
};
}  // namespace

std::unique_ptr<MysqlSession::State> open_tunnel_road(const records::Connection& conn,
                                                      std::string database,
                                                      std::vector<std::string> init) {
  auto s = std::make_unique<MysqlTunnelRoad>();
  s->conn = conn;
  s->database = std::move(database);
  s->opening = init;
  s->init = std::move(init);
  return s;
}

std::string mysql_inline_params(std::string_view sql, const MysqlParams& params) {
  bool bytes = false;
  for (const auto& v : params) bytes = bytes || (v && !core::is_valid_utf8(*v));
  if (!bytes) return http::tunnel_inline_params(sql, params);
  // Each byte value first goes in as a marker literal that no other value
  // can hold (a fresh random part per call), which is then replaced by the
  // value's X'..' literal: the placeholders are found by the tunnel's own
  // scanner only.
  const std::string nonce = http::new_tunnel_key();
  MysqlParams marked = params;
  std::vector<std::pair<std::string, std::string>> swaps;
  for (size_t i = 0; i < marked.size(); ++i) {
    if (!marked[i] || core::is_valid_utf8(*marked[i])) continue;
    std::string marker = fmt::format("quorsql-bytes-{}-{}", nonce, i);
    swaps.emplace_back(engines::mysql_quote_literal(marker),
                       http::tunnel_bytes_literal(*marked[i]));
    marked[i] = std::move(marker);
  }
  const std::string marked_sql = http::tunnel_inline_params(sql, marked);
  // The markers stand in the order of their values: one pass puts each
  // literal in, so a statement of many byte values costs its length once.
  std::string out;
  size_t done = 0;
  for (const auto& [marker, literal] : swaps)
    if (const size_t at = marked_sql.find(marker, done); at != std::string::npos) {
      out.append(marked_sql, done, at - done);
      out += literal;
      done = at + marker.size();
    }
  out.append(marked_sql, done);
  return out;
}

}  // namespace quorsql::connections
