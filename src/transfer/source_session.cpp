#include "transfer/source_session.hpp"

#include "catalog/sources_drivers.hpp"
#include "core/error.hpp"

namespace quorsql::transfer {

connections::MysqlSession& SourceSession::mysql() {
  if (!mysql_) mysql_.emplace(profile_, database_);
  return *mysql_;
}

engines::postgres::Connection& SourceSession::pg() {
  if (!pg_) pg_.emplace(connections::get_pg_pool(profile_, database_)->acquire());
  return **pg_;
}

engines::sqlite::Database& SourceSession::sqlite() {
  if (!sqlite_) sqlite_.emplace(profile_);
  return **sqlite_;
}

catalog::TextRows SourceSession::rows(std::string_view sql, const catalog::Params& params) {
  switch (profile_.db_type) {
    case records::DbType::mysql:
    case records::DbType::mariadb:
      return mysql().rows(sql, params).rows;
    case records::DbType::postgres:
      return catalog::pg_text_rows(pg(), sql, params);
    case records::DbType::sqlite:
      return catalog::sqlite_text_rows(sqlite(), sql, params);
    case records::DbType::mssql:
      break;
  }
  catalog::refuse_mssql();
}

}  // namespace quorsql::transfer
