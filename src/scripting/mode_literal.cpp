#include "scripting/mode_literal.hpp"

#include "core/text.hpp"

namespace quorsql::scripting {

std::string mode_literal_body(std::string_view mode) {
  return core::doubled(core::doubled(mode, '\\'), '\'');
}

std::string mode_wrapped(std::string_view mode, std::string_view create) {
  return "SET @quor_sql_mode = @@SESSION.sql_mode;\nSET SESSION sql_mode = '" +
         mode_literal_body(mode) + "';\nDELIMITER ;;\n" + std::string(create) +
         ";;\nDELIMITER ;\nSET SESSION sql_mode = @quor_sql_mode;\n";
}

}  // namespace quorsql::scripting
