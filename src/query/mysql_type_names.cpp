#include "query/mysql_type_names.hpp"

namespace quorsql::query {

std::string mysql_type_code_name(int32_t code) {
  switch (code) {
    case 0:
    case 246:
      return "DECIMAL";
    case 1:
      return "TINYINT";
    case 2:
      return "SMALLINT";
    case 3:
      return "INT";
    case 4:
      return "FLOAT";
    case 5:
      return "DOUBLE";
    case 6:
      return "NULL";
    case 7:
      return "TIMESTAMP";
    case 8:
      return "BIGINT";
    case 9:
      return "MEDIUMINT";
    case 10:
      return "DATE";
    case 11:
      return "TIME";
    case 12:
    case 14:
      return "DATETIME";
    case 13:
      return "YEAR";
    case 16:
      return "BIT";
    case 245:
      return "JSON";
    case 249:
      return "TINYTEXT";
    case 250:
      return "MEDIUMTEXT";
    case 251:
      return "LONGTEXT";
    case 252:
      return "TEXT";
    case 254:
      return "CHAR";
    case 255:
      return "GEOMETRY";
    default:
      return "VARCHAR";
  }
}

std::vector<std::string> mysql_type_names(const std::vector<int32_t>& codes) {
  std::vector<std::string> out;
  out.reserve(codes.size());
  for (int32_t c : codes) out.push_back(mysql_type_code_name(c));
  return out;
}

}  // namespace quorsql::query
