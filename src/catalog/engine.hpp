// What the catalog takes from the records and engine layers: the profile,
// its engine kind, the catalog records, identifier quoting and bind
// placeholders per engine.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/connection.hpp"
#include "records/results.hpp"

namespace quorsql::catalog {

using records::ColumnInfo;
using records::Connection;
using records::DbType;
using records::ForeignKeyInfo;
using records::FunctionInfo;
using records::IndexInfo;
using records::is_mysql_family;

// "$n" on PostgreSQL, "@Pn" on SQL Server, "?" elsewhere.
std::string placeholder_for(uint64_t number, DbType engine);

}  // namespace quorsql::catalog
