// Where a statement splitter puts the statements it cuts: a list that
// takes each one, or buffers used again (StatementBuffers). The rules of
// their memory live here too, so the splitter and the file reader free a
// buffer one long statement grew alike. For the splitter's own files and
// the file reader; one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "script/statement.hpp"

namespace quorsql::script {

// A line longer than this is held in pieces until it ends, and the
// statement it goes into is grown to take it at once; a buffer grown past
// it by one long statement is freed rather than kept for the next.
inline constexpr std::size_t kLongLine = 1 << 20;

// Frees a string's memory when one long statement left it large.
inline void release_if_large(std::string& s) {
  if (s.capacity() > kLongLine) std::string().swap(s);
}

class StatementOut {
 public:
  explicit StatementOut(std::vector<Statement>& list) : list_(&list) {}
  explicit StatementOut(StatementBuffers& reused) : reused_(&reused) {}

  // A copy of `statement`.
  void add(std::string_view statement, StatementKind kind, bool all_utf8 = true);

  // `text` is all or part of `statement`, which is left empty either way.
  // `keep_capacity`: the next statement may well be as long (a list then
  // gets the bytes moved and `statement` its memory back).
  void add_from(std::string& statement, std::string_view text, StatementKind kind,
                bool keep_capacity, bool all_utf8 = true);

 private:
  std::vector<Statement>* list_ = nullptr;
  StatementBuffers* reused_ = nullptr;
};

}  // namespace quorsql::script
