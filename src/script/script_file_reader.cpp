#include "script/script_file_reader.hpp"

#include "script/statement_out.hpp"

namespace quorsql::script {

namespace {

constexpr std::size_t kBlockSize = 1 << 20;

}  // namespace

ScriptFileReader::ScriptFileReader(const std::string& path, ScriptDialect dialect, std::size_t skim)
    : source_(path), splitter_(dialect) {
  splitter_.skim(skim);
}

bool ScriptFileReader::fill() {
  if (finished_) return false;
  if (source_.read(block_, kBlockSize)) {
    splitter_.feed(block_, ready_);
  } else {
    splitter_.finish(ready_);
    finished_ = true;
  }
  return true;
}

bool ScriptFileReader::next(Statement& statement) {
  while (ready_from_ >= ready_.count) {
    ready_.count = 0;
    ready_from_ = 0;
    if (!fill()) return false;
  }
  // Swapped, not moved: the caller's old string holds a later statement,
  // unless one long statement made it large.
  Statement& ready = ready_.items[ready_from_++];
  statement.text.swap(ready.text);
  statement.kind = ready.kind;
  release_if_large(ready.text);
  return true;
}

}  // namespace quorsql::script
