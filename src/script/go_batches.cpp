#include "script/go_batches.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace quorsql::script {

namespace {

// Drops the consumed front of a line buffer once it is most of the buffer,
// so a long script does not keep what was already read.
void compact(std::string& buffer, std::size_t& from) {
  if (from == buffer.size()) {
    buffer.clear();
    from = 0;
  } else if (from > 65536 && from * 2 > buffer.size()) {
    buffer.erase(0, from);
    from = 0;
  }
}

}  // namespace

void GoBatchSplitter::feed(std::string_view piece, std::vector<std::string>& out) {
  pending_.append(piece);
  while (true) {
    std::size_t nl = pending_.find('\n', pending_from_);
    if (nl == std::string::npos) break;
    take_line(std::string_view(pending_).substr(pending_from_, nl + 1 - pending_from_), out);
    pending_from_ = nl + 1;
  }
  compact(pending_, pending_from_);
}

void GoBatchSplitter::finish(std::vector<std::string>& out) {
  if (pending_from_ < pending_.size()) {
    std::string last(std::string_view(pending_).substr(pending_from_));
    last += '\n';
    take_line(last, out);
  }
  pending_.clear();
  pending_from_ = 0;
  end_batch(out);
}

void GoBatchSplitter::take_line(std::string_view line, std::vector<std::string>& out) {
  std::string_view trimmed = core::trim_unicode_space(line);
  bool separator = core::iequals_ascii(trimmed, "GO") ||
                   (trimmed.size() > 2 && core::istarts_with_ascii(trimmed, "GO") &&
                    (trimmed[2] == ' ' || trimmed[2] == '\t'));
  if (separator) {
    end_batch(out);
    return;
  }
  // The line keeps its own end ("\r\n" too): a literal that spans lines
  // reaches the server as written.
  batch_.append(line);
  if (!batch_has_text_ && !trimmed.empty()) batch_has_text_ = true;
}

void GoBatchSplitter::end_batch(std::vector<std::string>& out) {
  if (batch_has_text_) out.push_back(std::move(batch_));
  batch_.clear();
  batch_has_text_ = false;
}

std::vector<std::string> mssql_split_go_batches(std::string_view script) {
  std::vector<std::string> out;
  GoBatchSplitter splitter;
  splitter.feed(script, out);
  splitter.finish(out);
  return out;
}

}  // namespace quorsql::script
