// Text values bound to the `?` placeholders of a prepared statement. A
// statement is used by one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <mysql.h>

namespace quorsql::engines::mysql {

using TextParams = std::vector<std::optional<std::string>>;

// Binds `values` as strings (nullopt as NULL). The driver reads the values
// and their lengths at execute time, so this object and `values` must live
// until the statement has been executed.
// Throws Error when the statement has another number of placeholders.
class StmtTextBinds {
 public:
  StmtTextBinds(MYSQL_STMT* stmt, const TextParams& values);
  StmtTextBinds(const StmtTextBinds&) = delete;
  StmtTextBinds& operator=(const StmtTextBinds&) = delete;

 private:
  std::vector<MYSQL_BIND> binds_;
  std::vector<unsigned long> lengths_;
  std::vector<my_bool> nulls_;
};

}  // namespace quorsql::engines::mysql
