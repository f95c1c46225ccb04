/*
 * Walks the connection's results from the current one on, freeing row sets and summing affected
 * counts until none is left.
 */
#include "engines/mysql/mysql_answer.hpp"

#include "engines/mysql/mysql_error.hpp"

namespace quorsql::engines::mysql {

uint64_t drain_answer(MYSQL* conn) {
  uint64_t affected = 0;
  for (;;) {
    if (MYSQL_RES* r = mysql_store_result(conn)) {
      mysql_free_result(r);
    } else if (mysql_field_count(conn) != 0) {
      // Columns were announced but no result came, so storing the rows failed.
      throw driver_error(conn);
    } else {
      affected += mysql_affected_rows(conn);
    }
    const int more = mysql_next_result(conn);
    if (more > 0) throw driver_error(conn);
    if (more < 0) return affected;
  }
}

}  // namespace quorsql::engines::mysql
