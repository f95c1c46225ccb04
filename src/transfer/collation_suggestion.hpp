// A destination collation for one the destination lacks: the missing name
// is taken apart into character set, language and sensitivity, rebuilt in
// the naming styles of other server generations (utf8mb4_hr_0900_ai_ci,
// utf8mb4_uca1400_croatian_ai_ci, utf8mb4_croatian_ci), and the first one
// the destination offers wins, before general collations of the set.
// Pure function; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorsql::transfer {

// A name of `available`, spelled as listed there; none for an empty list.
std::optional<std::string> suggest_collation(std::string_view missing,
                                             const std::vector<std::string>& available,
                                             const std::optional<std::string>& default_collation);

}  // namespace quorsql::transfer
