/*
 * Asks a server for its version and character sets with statements chosen by engine. The
 * Connection overload opens a session, or refuses, and hands over to the Session overload, which
 * picks the MySQL or PostgreSQL reader. The MySQL reader fetches charsets and collations
 * separately and joins them in assemble_charsets, while the PostgreSQL one fills in names alone.
 * No state is kept between calls.
 */
#include "catalog/charsets.hpp"

#include <algorithm>
#include <unordered_map>

#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "records/codec.hpp"
#include "records/module_record.hpp"
#include "records/write.hpp"

namespace quorsql::records {

template <>
struct RecordDesc<catalog::ServerCharset> {
  using Self = catalog::ServerCharset;
  static constexpr std::string_view name = "ServerCharset";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(charset), QUORSQL_FIELD(description),
                      QUORSQL_FIELD(default_collation), QUORSQL_FIELD(collations));
};

}  // namespace quorsql::records

namespace quorsql::catalog {
QUORSQL_DEFINE_MODULE_RECORD(ServerCharset)
}  // namespace quorsql::catalog

namespace quorsql::catalog {
namespace {

// The version only labels the dialog; a server that refuses it still has
// charsets to offer.
template <typename Run>
std::string version_or_empty(const Run& run, std::string_view sql) {
  // Only Error is swallowed here; any other exception type still leaves the function. An answer
  // without rows counts as an empty version too.
  try {
    const TextRows rows = run(sql);
    return rows.rows.empty() ? std::string() : text_at(rows.rows[0], 0);
  } catch (const Error&) {
    return {};
  }
}

ServerCharsets mysql_charsets(connections::Session& session) {
  auto run = [&](std::string_view sql) { return session.rows(sql); };
  ServerCharsets out;
  out.version = version_or_empty(run, "SELECT VERSION()");
  // These two statements are not guarded like the version: without either list there is no usable
  // answer, so a failure goes to the caller.
  const TextRows charsets = run("SHOW CHARACTER SET");
  const TextRows collations = run("SHOW COLLATION");
  out.charsets =
      assemble_charsets(tunnel_charset_rows(charsets.rows), tunnel_collation_rows(collations.rows));
  return out;
}

ServerCharsets pg_charsets(connections::Session& session) {
  auto run = [&](std::string_view sql) { return session.rows(sql); };
  ServerCharsets out;
  out.version = version_or_empty(run, "SELECT version()");
  // Tries the encoding numbers 0 to 200; pg_encoding_to_char returns an empty string for a number
  // without an encoding, and the WHERE clause drops those.
  const TextRows encodings = run(
      "SELECT pg_encoding_to_char(i) FROM generate_series(0,200) i WHERE pg_encoding_to_char(i) "
      "!= '' ORDER BY 1");
  out.charsets.reserve(encodings.rows.size());
  for (const auto& r : encodings.rows) out.charsets.push_back({text_at(r, 0), "", "", {}});
  return out;
}

}  // namespace

std::vector<ServerCharset> assemble_charsets(std::vector<CharsetRow> charsets,
                                             const std::vector<CollationRow>& collations) {
  std::stable_sort(charsets.begin(), charsets.end(),
                   [](const CharsetRow& a, const CharsetRow& b) { return a.name < b.name; });
  // The keys are views into the strings of `collations`, which the caller keeps alive for the
  // whole call. Copying that vector into a local that ends sooner would leave them dangling.
  std::unordered_map<std::string_view, std::vector<std::string>> groups;
  for (const auto& c : collations)
    if (!c.charset.empty()) groups[c.charset].push_back(c.name);
  std::vector<ServerCharset> out;
  out.reserve(charsets.size());
  for (auto& row : charsets) {
    ServerCharset s;
    if (auto it = groups.find(row.name); it != groups.end() && !it->second.empty()) {
      // Copied and not moved out of the group, so a second charset row with the same name gets the
      // full list as well. For utf8mb4 the byte order puts utf8mb4_0900_ai_ci before utf8mb4_bin.
      s.collations = it->second;
      std::sort(s.collations.begin(), s.collations.end());
    } else {
      s.collations = {row.default_collation};
    }
    // The moves come last because the lookup needs row.name and the fallback needs
    // row.default_collation while they still hold their texts.
    s.charset = std::move(row.name);
    s.description = std::move(row.description);
    s.default_collation = std::move(row.default_collation);
    out.push_back(std::move(s));
  }
  return out;
}

std::string server_charsets_json(const ServerCharsets& answer) {
  // An array of two: the server's version and its charsets.
  return records::to_json(std::make_pair(answer.version, answer.charsets));
}

ServerCharsets get_server_charsets(connections::Session& session) {
  switch (session.engine()) {
    case DbType::postgres:
      return pg_charsets(session);
    case DbType::sqlite:
      throw Error("SQLite does not use character sets.");
    default:
      return mysql_charsets(session);
  }
}

ServerCharsets get_server_charsets(const Connection& conn) {
  switch (conn.db_type) {
    case DbType::postgres:
      // The session is a temporary that lives until the whole return expression is done, so it
      // stays open for all the statements; the answer comes back by value and holds nothing of it.
      return get_server_charsets(*open_session(conn, "postgres"));
    case DbType::sqlite:
      throw Error("SQLite does not use character sets.");
    case DbType::mssql:
      refuse_mssql();
    default:
      // The session first, so an unreachable server fails once with its
      // own text; the tunnel sends each statement as a request of its own.
      return get_server_charsets(*open_session(conn, ""));
  }
}

}  // namespace quorsql::catalog
