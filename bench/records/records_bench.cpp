// Record reading and writing against Boost.JSON on the same data, measured
// side by side in one run (best of several rounds):
//  - a 1,000,000-cell row argument (rows of text/null cells, as import_rows
//    carries them) read into the program's row type, from the parsed value
//    the command layer hands over, and from JSON text with our own parser;
//    compared with Boost.JSON parsing the same text;
//  - a 200 x 50 QueryResult written as its compact answer, compared with
//    Boost.JSON serialising the same data held as a value.
// Prints MB/s (of JSON text) and the ratio of our time to Boost.JSON's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "../common/rounds.hpp"
#include "records/read.hpp"
#include "records/results.hpp"
#include "records/write.hpp"

using quorsql::records::QueryResult;
using quorsql::records::Row;
using Rows = std::vector<Row>;

namespace {

template <typename F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times of each over `rounds` alternating runs, so a busy moment of the
// machine hits both sides alike; round i of one pairs with round i of the
// other.
struct Rounds {
  std::vector<double> a, b;
  double best_a() const { return *std::min_element(a.begin(), a.end()); }
  double best_b() const { return *std::min_element(b.begin(), b.end()); }
};

template <typename A, typename B>
Rounds alternating(int rounds, A&& a, B&& b) {
  Rounds r;
  for (int i = 0; i < rounds; ++i) {
    r.a.push_back(seconds(a));
    r.b.push_back(seconds(b));
  }
  return r;
}

Rows make_rows(size_t n_rows, size_t n_cols, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::string alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.,:;";
  const char* specials[] = {"\"", "\\", "\t", "\n", "\xC5\xA1", "\xC4\x91", "\xE2\x82\xAC"};
  Rows rows(n_rows);
  for (auto& row : rows) {
    row.reserve(n_cols);
    for (size_t c = 0; c < n_cols; ++c) {
      const uint32_t r = rng() % 100;
      if (r < 10) {
        row.emplace_back(std::nullopt);
        continue;
      }
      std::string s;
      if (r < 40) {
        s = std::to_string(rng() % 1000000);  // numbers as text, the common case
      } else {
        const size_t len = 1 + rng() % 40;
        for (size_t k = 0; k < len; ++k) {
          if (rng() % 50 == 0)
            s += specials[rng() % std::size(specials)];
          else
            s += alphabet[rng() % alphabet.size()];
        }
      }
      row.emplace_back(std::move(s));
    }
  }
  return rows;
}

boost::json::value rows_as_value(const Rows& rows) {
  boost::json::array a;
  a.reserve(rows.size());
  for (const auto& row : rows) {
    boost::json::array r;
    r.reserve(row.size());
    for (const auto& cell : row) {
      if (cell)
        r.emplace_back(boost::json::string(*cell));
      else
        r.emplace_back(nullptr);
    }
    a.emplace_back(std::move(r));
  }
  return a;
}

// Throughput of the best rounds, and the ratio of ours to Boost.JSON's time
// taken round by round (median, min, max).
void report(const char* what, const char* key, size_t bytes, const Rounds& r) {
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%-34s %9.1f MB/s   boost.json %9.1f MB/s\n", what, mb / r.best_a(), mb / r.best_b());
  quorsql::bench::print_paired_ratio(key, r.a, r.b);
}

}  // namespace

int main() {
  const int rounds = 7;

  // 20,000 rows x 50 columns = 1,000,000 cells.
  const Rows rows = make_rows(20000, 50, 7);
  const std::string rows_text = quorsql::records::to_json(rows);
  const boost::json::value rows_value = boost::json::parse(rows_text);
  std::printf("row argument: %zu cells, %zu bytes of JSON\n", rows.size() * rows[0].size(),
              rows_text.size());

  size_t sink = 0;
  auto boost_parse_once = [&] {
    auto v = boost::json::parse(rows_text);
    sink += v.as_array().size();
  };
  const Rounds read_value = alternating(
      rounds,
      [&] {
        auto r = quorsql::records::read<Rows>(rows_value);
        sink += r.size();
      },
      boost_parse_once);
  const Rounds read_text = alternating(
      rounds,
      [&] {
        auto r = quorsql::records::read_text<Rows>(rows_text);
        sink += r.size();
      },
      boost_parse_once);
  if (quorsql::records::read<Rows>(rows_value) != rows ||
      quorsql::records::read_text<Rows>(rows_text) != rows) {
    std::fprintf(stderr, "row argument did not read back equal\n");
    return 1;
  }
  report("read rows (parsed value)", "records_read_rows_value", rows_text.size(), read_value);
  report("read rows (JSON text)", "records_read_rows_text", rows_text.size(), read_text);

  // 200 x 50 query result page.
  QueryResult result;
  for (int c = 0; c < 50; ++c) {
    result.columns.push_back("column_" + std::to_string(c));
    result.column_types.push_back(c % 3 ? "VARCHAR" : "INT");
  }
  result.rows = make_rows(200, 50, 11);
  result.rows_total = 200;
  result.execution_ms = 12;
  result.query_id = "0f8e2c";
  const std::string answer = quorsql::records::to_json(result);
  boost::json::object as_value;
  {
    boost::json::array cols, types;
    for (const auto& s : result.columns) cols.emplace_back(boost::json::string(s));
    for (const auto& s : result.column_types) types.emplace_back(boost::json::string(s));
    as_value["columns"] = std::move(cols);
    as_value["column_types"] = std::move(types);
    as_value["rows"] = rows_as_value(result.rows);
    as_value["rows_total"] = result.rows_total;
    as_value["execution_ms"] = result.execution_ms;
    as_value["truncated"] = result.truncated;
    as_value["query_id"] = *result.query_id;
  }
  if (boost::json::parse(answer) != boost::json::value(as_value)) {
    std::fprintf(stderr, "query result texts differ in content\n");
    return 1;
  }
  std::printf("query result: 200 rows x 50 columns, %zu bytes of JSON\n", answer.size());
  const int write_rounds = 200;
  const Rounds write = alternating(
      write_rounds,
      [&] {
        auto s = quorsql::records::to_json(result);
        sink += s.size();
      },
      [&] {
        auto s = boost::json::serialize(as_value);
        sink += s.size();
      });
  report("write QueryResult", "records_write_query_result", answer.size(), write);
  return sink == 0 ? 1 : 0;
}
