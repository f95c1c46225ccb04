#include "restore/statement_runner.hpp"

#include <regex>

#include "core/text.hpp"

namespace quorsql::restore {

namespace {

// The SQL after the comments a dump writes ahead of a statement.
std::string_view past_comments(std::string_view sql) {
  std::string_view rest = sql;
  for (;;) {
    rest = core::trim_ascii(rest);
    if (rest.starts_with("--")) {
      const size_t end = rest.find('\n');
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    } else if (rest.starts_with("/*")) {
      const size_t end = rest.find("*/");
      if (end == std::string_view::npos) return {};
      rest = rest.substr(end + 2);
    } else {
      return rest;
    }
  }
}

}  // namespace

bool changes_rows(std::string_view sql) {
  const std::string_view rest = past_comments(sql);
  for (std::string_view word : {"insert", "update", "delete"}) {
    if (rest.size() > word.size() && core::ascii_lower(rest.substr(0, word.size())) == word &&
        core::is_ascii_space(rest[word.size()]))
      return true;
  }
  return false;
}

std::optional<std::string> created_language(const std::string& sql) {
  static const std::regex kCreate(
      R"re(^\s*create\s+(or\s+replace\s+)?(trusted\s+)?(procedural\s+)?language\s+("((?:[^"]|"")+)"|([A-Za-z_][A-Za-z0-9_$]*))\s*;?\s*$)re",
      std::regex::icase);
  const std::string_view rest = past_comments(sql);
  if (rest.empty() || rest.size() > 200) return std::nullopt;
  const std::string statement(rest);
  std::smatch m;
  if (!std::regex_match(statement, m, kCreate)) return std::nullopt;
  if (m[5].matched) {
    std::string name = m[5].str();
    for (size_t at = name.find("\"\""); at != std::string::npos; at = name.find("\"\"", at + 1))
      name.erase(at, 1);
    return name;
  }
  return core::ascii_lower(m[6].str());
}
}  // namespace quorsql::restore
