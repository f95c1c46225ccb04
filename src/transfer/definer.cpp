/*
 * Works out the DEFINER account for copied definitions by asking the destination for its current
 * user and quoting the answer; the setting and the engine are checked first, so no query runs
 * where the answer would not be used.
 */
#include "transfer/definer.hpp"

#include <exception>

#include "catalog/sources.hpp"
#include "core/text.hpp"

namespace quorsql::transfer {

std::string definer_account(std::string_view current_user) {
  // A user name may itself contain "@": a@b@% splits into user a@b and host %.
  const auto at = current_user.rfind('@');
  std::string user(at == std::string_view::npos ? current_user : current_user.substr(0, at));
  std::string host(at == std::string_view::npos ? "%" : current_user.substr(at + 1));
  return "`" + core::doubled(user, '`') + "`@`" + core::doubled(host, '`') + "`";
}

TargetDefiner resolve_target_definer(const records::Connection& destination,
                                     const std::string& database, bool adjust) {
  if (!adjust) return {TargetDefiner::Kind::off, ""};
  if (!records::is_mysql_family(destination.db_type)) return {TargetDefiner::Kind::no_account, ""};
  try {
    const auto rows = catalog::mysql_rows(destination, database, "SELECT CURRENT_USER()");
    // The tests run from the outside in, so each access is reached only once the row, the cell and
    // its value are known to exist.
    if (rows.rows.empty() || rows.rows[0].empty() || !rows.rows[0][0] || rows.rows[0][0]->empty())
      return {TargetDefiner::Kind::no_account, ""};
    return {TargetDefiner::Kind::account, definer_account(*rows.rows[0][0])};
  } catch (const std::exception&) {
    // Without the account the definitions lose their DEFINER, which the
    // destination then fills with the copying user.
    return {TargetDefiner::Kind::no_account, ""};
  }
}

}  // namespace quorsql::transfer
