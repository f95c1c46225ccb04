// Reading a script file statement by statement: the file's bytes
// (ScriptByteSource: gzip'd or not) go through a StatementSplitter a block
// at a time, so memory does not grow with the file. A reader belongs to
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "script/script_bytes.hpp"
#include "script/sql_lexer.hpp"
#include "script/statement.hpp"
#include "script/statement_splitter.hpp"

namespace quorsql::script {

// next() gives one statement after the other. Statements are the file's
// bytes as they stand, whatever their character set; a UTF-8 byte-order
// mark at its start is skipped.
class ScriptFileReader {
 public:
  // Throws quorsql::Error "Cannot read the SQL file: {}" when the file
  // cannot be opened.
  // `skim`: the statements' text holds their first `skim` bytes alone
  // (StatementSplitter::skim); 0 for whole statements.
  ScriptFileReader(const std::string& path, ScriptDialect dialect, std::size_t skim = 0);
  ScriptFileReader(const ScriptFileReader&) = delete;
  ScriptFileReader& operator=(const ScriptFileReader&) = delete;

  // The next statement into `statement` (whose memory the reader keeps for
  // a later one); false at the end of the file. Throws quorsql::Error "Cannot read the SQL file:
  // {}" when reading fails.
  bool next(Statement& statement);

  // Bytes of the file read so far.
  std::uint64_t bytes_read() const { return source_.file_bytes_read(); }

 private:
  bool fill();

  ScriptByteSource source_;
  StatementSplitter splitter_;
  StatementBuffers ready_;
  std::size_t ready_from_ = 0;
  std::string block_;
  bool finished_ = false;
};

}  // namespace quorsql::script
