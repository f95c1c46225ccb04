/*
 * Both calls share one lazily opened session; profile and database name are held by reference, so
 * they must outlive this object.
 */
#include "transfer/source_session.hpp"

#include "core/error.hpp"

namespace quorsql::transfer {

connections::Session& SourceSession::session() {
  if (profile_.db_type == records::DbType::mssql) catalog::refuse_mssql();
  if (!session_) session_ = connections::Session::open(profile_, database_);
  return *session_;
}

catalog::TextRows SourceSession::rows(std::string_view sql, const catalog::Params& params) {
  return session().rows(sql, params);
}

}  // namespace quorsql::transfer
