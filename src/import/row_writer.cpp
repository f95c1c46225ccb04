/*
 * Drives a RowWriter over one block, going from large transactions to single rows as failures
 * require. Rows are grouped into spans, one per statement, and tried together; a failed group is
 * retried span by span, then in smaller pieces, then row by row. Each step relies on the failed
 * one having stored nothing. Results gather in the Tally, and RunEnded passes through every catch
 * here because it is not an Error.
 */
#include "import/row_writer.hpp"

#include <algorithm>

#include <fmt/core.h>

namespace quorsql::import {

namespace {

std::string width_error(const Rows& rows, std::size_t row, std::size_t width) {
  return fmt::format("the row has {} values for {} columns", rows.width(row), width);
}

// Statements per transaction: enough to spread the commit's flush over many
// rows, few enough that a failure repeats little.
constexpr std::size_t kStatementsPerTransaction = 20;

void write_singles(RowWriter& w, const Rows& rows, std::size_t begin, std::size_t end,
                   Tally& tally) {
  if (w.write_singles(rows, begin, end, tally)) return;
  // Counts stay local until singles returns, since the writer may still fail to keep rows whose
  // writes succeeded. Those rows are then reported as failed with that error.
  ImportCounts counts;
  std::vector<std::size_t> stored;
  try {
    w.singles([&] {
      for (std::size_t j = begin; j < end && !tally.full(); ++j) {
        try {
          counts.add_statement(w.write_one(rows, j), 1);
          stored.push_back(j);
        } catch (const Error& e) {
          w.check_lost(e);
          tally.fail(j, e.text());
        }
      }
    });
    tally.add(counts);
  } catch (const Error& e) {
    w.check_lost(e);
    // Past the cap the rows are counted as not tried, not listed.
    for (std::size_t j : stored) {
      if (tally.full()) break;
      tally.fail(j, e.text());
    }
  }
}

bool try_together(RowWriter& w, const Rows& rows, const std::vector<Span>& spans, Tally& tally) {
  // A lone row gains nothing from a group attempt, so it goes straight to the single-row path,
  // which names its error.
  if (spans.empty() || (spans.size() == 1 && spans[0].second - spans[0].first < 2)) return false;
  try {
    tally.add(w.write_together(rows, spans));
    return true;
  } catch (const Error& e) {
    w.check_lost(e, Span{spans.front().first, spans.back().second});
    return false;  // rolled back: smaller steps find the failing rows
  }
}

// The rows of a failed statement: in the writer's smaller statements where
// it has them, each tried together, and one by one where that fails.
void write_pieces(RowWriter& w, const Rows& rows, const Span& span, std::size_t width,
                  Tally& tally) {
  const std::optional<StatementLimits> smaller = w.batches() ? w.retry_limits() : std::nullopt;
  // If the smaller limits would not cut the span, trying it again would only repeat the statement
  // that failed.
  if (!smaller || statement_end(rows, span.first, width, *smaller) >= span.second)
    return write_singles(w, rows, span.first, span.second, tally);
  for (std::size_t b = span.first; b < span.second && !tally.full();) {
    // The cut looks at the whole block, so it is held to the end of the failed span.
    const std::size_t e = std::min(statement_end(rows, b, width, *smaller), span.second);
    if (!try_together(w, rows, {{b, e}}, tally)) write_singles(w, rows, b, e, tally);
    b = e;
  }
}

}  // namespace

void write_rows(RowWriter& w, const Rows& rows, std::size_t width, const StatementLimits& limits,
                Tally& tally) {
  StatementLimits first = limits;
  if (limits.first_rows) first.max_rows = std::min(limits.max_rows, limits.first_rows);
  std::size_t i = 0;
  while (i < rows.rows() && !tally.full()) {
    if (rows.width(i) != width) {
      tally.fail(i, width_error(rows, i, width));
      ++i;
      continue;
    }
    std::vector<Span> spans;
    std::size_t end = i;
    while (spans.size() < kStatementsPerTransaction && end < rows.rows() &&
           rows.width(end) == width) {
      // Only the opening span uses the first_rows limit. With first_rows 200 and max_rows 1000,
      // and no other limit reached, the spans are 0 to 200, 200 to 1200 and so on, up to row 19200
      // after 20 statements.
      const std::size_t e = statement_end(rows, end, width, spans.empty() ? first : limits);
      spans.emplace_back(end, e);
      end = e;
    }
    if (w.batches() && try_together(w, rows, spans, tally)) {
      i = end;
      continue;
    }
    for (const Span& span : spans) {
      if (tally.full()) break;
      // A group of one span has just failed as a whole, so only larger groups are tried again span
      // by span.
      if (w.batches() && spans.size() > 1 && try_together(w, rows, {span}, tally)) continue;
      write_pieces(w, rows, span, width, tally);
    }
    i = end;
  }
}

ImportRow flatten(const Rows& rows, std::size_t begin, std::size_t end) {
  ImportRow params;
  for (std::size_t r = begin; r < end; ++r)
    for (std::size_t c = 0; c < rows.width(r); ++c) {
      const auto v = rows.cell(r, c);
      params.push_back(v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
    }
  return params;
}

}  // namespace quorsql::import
