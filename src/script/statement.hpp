// The statements a script is cut into, as every splitter here gives them
// and every reader of a script (the restore, the transfer) takes them.
// Plain values: no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorsql::script {

// What a statement of a script is, as the splitter tells it apart while
// cutting: the reader of a statement goes by its kind, never by reading the
// text again.
enum class StatementKind {
  sql,              // one statement for the server
  copy_from_stdin,  // PostgreSQL "COPY ... FROM stdin" with its data (copy_from_stdin_parts)
  psql_connect,     // psql's "\\c" or "\\connect" line, as written (psql_connect_database)
  include,          // a client line that reads another script file (included_file)
  delimiter,        // the MySQL client's DELIMITER line, as written; it changes the
                    // splitting only and runs nowhere
};

struct Statement {
  std::string text;
  StatementKind kind = StatementKind::sql;
  // From a skimming splitter (StatementSplitter::skim), whose `text` is the
  // statement's start alone: whether every byte of the whole statement was
  // UTF-8. True from any other.
  bool all_utf8 = true;

  bool operator==(const Statement&) const = default;
};

// Statements held in strings that are used again: the first `count` of
// `items` are statements, the rest keep their memory for the next ones, so
// a long script is split without an allocation per statement.
struct StatementBuffers {
  std::vector<Statement> items;
  std::size_t count = 0;
};

}  // namespace quorsql::script
