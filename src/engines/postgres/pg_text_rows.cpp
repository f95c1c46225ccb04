/*
 * Runs a statement to its end and copies the whole result into memory, so its size is bounded only
 * by what the statement answers.
 */
#include "engines/postgres/pg_text_rows.hpp"

namespace quorsql::engines::postgres {

TextRows text_rows(Connection& conn, std::string_view sql, const TextParams& params,
                   StatementUse use) {
  const Result res = conn.execute_params(sql, params, use);
  TextRows out;
  for (const auto& c : res.columns()) out.columns.push_back(c.name);
  out.rows.reserve(res.size());
  for (size_t r = 0; r < res.size(); ++r) {
    const Row row = res.row(r);
    // Cells start as none, so a NULL needs no step of its own and stays distinct from an empty
    // string.
    TextRow cells(row.size());
    for (size_t c = 0; c < row.size(); ++c)
      if (auto v = row.value(c)) cells[c] = std::string(*v);
    out.rows.push_back(std::move(cells));
  }
  return out;
}

}  // namespace quorsql::engines::postgres
