#include "engines/mysql/mysql_stmt_params.hpp"

#include "core/error.hpp"
#include "engines/mysql/mysql_error.hpp"

namespace quorsql::engines::mysql {

StmtTextBinds::StmtTextBinds(MYSQL_STMT* stmt, const TextParams& values)
    : binds_(values.size(), MYSQL_BIND{}), lengths_(values.size(), 0), nulls_(values.size(), 0) {
  if (mysql_stmt_param_count(stmt) != values.size())
    throw Error("error returned from database: wrong number of bind values");
  if (values.empty()) return;
  for (size_t i = 0; i < values.size(); ++i) {
    MYSQL_BIND& b = binds_[i];
    b.buffer_type = MYSQL_TYPE_STRING;
    nulls_[i] = values[i] ? 0 : 1;
    b.is_null = &nulls_[i];
    if (values[i]) {
      b.buffer = const_cast<char*>(values[i]->data());
      lengths_[i] = values[i]->size();
      b.buffer_length = lengths_[i];
      b.length = &lengths_[i];
    }
  }
  if (mysql_stmt_bind_param(stmt, binds_.data()) != 0) throw Error(error_text(nullptr, stmt));
}

}  // namespace quorsql::engines::mysql
