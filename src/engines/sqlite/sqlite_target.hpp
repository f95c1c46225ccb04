// How a profile's SQLite target names its file: a plain path, or a
// "sqlite:" / "sqlite://" URL whose query carries open options.
#pragma once

#include <string_view>

namespace quorsql::engines::sqlite {

struct TargetParts {
  std::string_view path;
  std::string_view query;  // after '?', URLs only
};

TargetParts split_target(std::string_view target);

}  // namespace quorsql::engines::sqlite
