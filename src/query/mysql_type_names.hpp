// Type names of HTTP-tunnel result columns. The endpoint sends only the
// MySQL field type number of each column, no flags, so these names carry no
// UNSIGNED, BOOLEAN or BLOB words. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorsql::query {

// The name of one field type number; VARCHAR for every number not listed.
std::string mysql_type_code_name(int32_t code);
// mysql_type_code_name of each code, in order.
std::vector<std::string> mysql_type_names(const std::vector<int32_t>& codes);

}  // namespace quorsql::query
