// The one source connection of a copied table: the copy's own reads of the
// table (its options, user types, counters, triggers and rows) run on one
// connections::Session, opened on first use and given back when the table
// is done. The catalog readers the preparation calls keep taking the
// profile.
//
// MySQL family: a pooled connection or the HTTP tunnel; PostgreSQL: one
// lease of the profile's pool; SQLite: the file opened once. SQL Server has
// no session here: its reads go through its client.
// One thread at a time; not copyable.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "catalog/sources.hpp"
#include "connections/mysql_session.hpp"
#include "connections/session.hpp"
#include "records/connection.hpp"

namespace quorsql::transfer {

class SourceSession {
 public:
  SourceSession(const records::Connection& profile, const std::string& database)
      : profile_(profile), database_(database) {}
  SourceSession(const SourceSession&) = delete;
  SourceSession& operator=(const SourceSession&) = delete;

  const records::Connection& profile() const { return profile_; }
  const std::string& database() const { return database_; }
  records::DbType engine() const { return profile_.db_type; }

  // One statement's rows as text: `?` placeholders for the MySQL family and
  // SQLite, `$n` for PostgreSQL, each bound as a nullable text. Throws Error
  // with the pool's, driver's or tunnel's text; on SQL Server, always.
  catalog::TextRows rows(std::string_view sql, const catalog::Params& params = {});

  // The job's session, opened on first use. Throws as rows(); on SQL
  // Server, always.
  connections::Session& session();

 private:
  const records::Connection& profile_;
  const std::string& database_;
  std::unique_ptr<connections::Session> session_;
};

}  // namespace quorsql::transfer
