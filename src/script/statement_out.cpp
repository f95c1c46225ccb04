#include "script/statement_out.hpp"

namespace quorsql::script {

namespace {

// A reused buffer takes a statement at least this long by a swap, not a copy.
constexpr std::size_t kMoveFrom = 1 << 16;
// A buffer grown past this by one long statement is freed rather than
// kept for the next: a few of them would hold several large values.
constexpr std::size_t kKeepUpTo = kLongLine;

}  // namespace

void StatementOut::add(std::string_view statement, StatementKind kind, bool all_utf8) {
  if (list_) {
    list_->push_back({std::string(statement), kind, all_utf8});
    return;
  }
  if (reused_->count < reused_->items.size()) {
    reused_->items[reused_->count].text.assign(statement);
    reused_->items[reused_->count].kind = kind;
    reused_->items[reused_->count].all_utf8 = all_utf8;
  } else {
    reused_->items.push_back({std::string(statement), kind, all_utf8});
  }
  ++reused_->count;
}

void StatementOut::add_from(std::string& statement, std::string_view text, StatementKind kind,
                            bool keep_capacity, bool all_utf8) {
  const bool at_start = text.data() == statement.data();
  if (list_ && at_start) {
    // Moved out, not copied: statements of a dump can be megabytes.
    std::size_t size = text.size();
    statement.resize(size);
    // A list keeps every statement: none keeps room it does not use.
    if (statement.capacity() > size + size / 2 + kLongLine) statement.shrink_to_fit();
    list_->push_back({std::move(statement), kind, all_utf8});
    statement.clear();
    if (keep_capacity && size <= kKeepUpTo) statement.reserve(size);
  } else if (!list_ && at_start && text.size() >= kMoveFrom) {
    // A long one changes places with a buffer rather than being copied.
    statement.resize(text.size());
    if (reused_->count < reused_->items.size()) {
      reused_->items[reused_->count].text.swap(statement);
      reused_->items[reused_->count].kind = kind;
      reused_->items[reused_->count].all_utf8 = all_utf8;
    } else {
      reused_->items.push_back({std::move(statement), kind, all_utf8});
    }
    ++reused_->count;
  } else {
    add(text, kind, all_utf8);
  }
  statement.clear();
  release_if_large(statement);
}

}  // namespace quorsql::script
