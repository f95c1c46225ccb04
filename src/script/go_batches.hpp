// Cutting SQL Server scripts into the batches a restore sends one by one:
// the lines between two GO lines. Pure text work, no failure; a splitter
// belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorsql::script {

// The batches of a SQL Server script: the lines between two GO lines (a line
// that reads GO, in any case, alone or before a blank and more text), each
// followed by "\n", not trimmed. A batch of white space only is left out.
std::vector<std::string> mssql_split_go_batches(std::string_view script);

// The same batch by batch: feed() the script in pieces of any size, then
// finish(). Complete batches are appended to `out` as they end.
class GoBatchSplitter {
 public:
  void feed(std::string_view piece, std::vector<std::string>& out);
  void finish(std::vector<std::string>& out);

 private:
  void take_line(std::string_view line, std::vector<std::string>& out);
  void end_batch(std::vector<std::string>& out);

  std::string pending_;
  std::size_t pending_from_ = 0;
  std::string batch_;
  bool batch_has_text_ = false;
};

}  // namespace quorsql::script
