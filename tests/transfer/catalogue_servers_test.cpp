// The column types of the hostile fixtures of MariaDB, PostgreSQL and
// SQLite (the tables the dump tests load, with a few more types), read
// from the real source catalog, planned for every destination engine and
// created there through the transfer's executor without error. Towards SQL
// Server, which has no server here, every mapped type is one of its types.
#include <gtest/gtest.h>

#include <set>

#include "core/text.hpp"
#include "support/scratch_db.hpp"
#include "transfer/schema_copy.hpp"
#include "transfer/type_mapping.hpp"

namespace quorsql::transfer {
namespace {

using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;

// Every base type name SQL Server knows that the mapping may write.
bool is_mssql_type(const std::string& type) {
  static const std::set<std::string> kTypes = {
      "BIT",      "SMALLINT", "INT",  "BIGINT",    "REAL",      "FLOAT", "DECIMAL",         "NCHAR",
      "NVARCHAR", "DATE",     "TIME", "DATETIME2", "VARBINARY", "XML",   "UNIQUEIDENTIFIER"};
  return kTypes.count(type.substr(0, type.find('('))) == 1;
}

struct Destinations {
  MysqlScratch maria;
  PgScratch pg;
  SqliteScratch lite;
};

// Creates `table` of the source on every destination, then checks that
// each has all of its columns.
void create_everywhere(const records::Connection& src, const std::string& src_db,
                       const std::string& table, const std::vector<std::string>& pg_types = {}) {
  Destinations d;
  // The copy creates a PostgreSQL source's own types on a PostgreSQL
  // destination before its tables.
  for (const auto& s : pg_types) d.pg.sql(s);
  const auto columns = catalog::table_columns(src, src_db, table);
  ASSERT_FALSE(columns.empty()) << table;
  struct Target {
    const records::Connection& profile;
    std::string database;
  };
  for (const Target& t : {Target{d.maria.profile(), d.maria.name()},
                          Target{d.pg.profile(), d.pg.name()}, Target{d.lite.profile(), "main"}}) {
    const std::string sql = testing::create_sql_for(src, src_db, table, t.profile);
    SCOPED_TRACE(sql);
    ASSERT_NO_THROW(transfer_exec_sql(t.profile, t.database, sql));
    EXPECT_EQ(catalog::table_columns(t.profile, t.database, table).size(), columns.size());
  }
  for (const auto& c : columns) {
    const std::string ms = transfer_map_type(src.db_type, DbType::mssql, c.col_type);
    EXPECT_TRUE(src.db_type == DbType::mssql || is_mssql_type(ms)) << c.col_type << " -> " << ms;
  }
}

TEST(TransferTypeCatalogue, MariadbHostileFixture) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch src;
  src.sql("CREATE SEQUENCE `s;q` START WITH 7 NOCACHE");
  src.sql(
      "CREATE TABLE `kid\nx` (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, p INT, "
      "s VARCHAR(200), t TEXT, b VARBINARY(300), bl BLOB, bits BIT(13), d DECIMAL(40,20), "
      "f FLOAT, g DOUBLE, dt DATETIME(6), ts TIMESTAMP(3) NULL, dd DATE, tm TIME(4), y YEAR, "
      "e ENUM('a','b''c'), st SET('x','y'), j JSON, n INT DEFAULT nextval(`s;q`), "
      "ti TINYINT, tb TINYINT(1), us SMALLINT UNSIGNED, mi MEDIUMINT, ui INT UNSIGNED, "
      "c CHAR(3), tt TINYTEXT, mt MEDIUMTEXT, lt LONGTEXT, bn BINARY(4), lb LONGBLOB, "
      "u UUID, i4 INET4, i6 INET6, bo BOOL, nu NUMERIC, dz DECIMAL(65,30) ZEROFILL, "
      "pt POINT, gm GEOMETRY, `a``b` INT, vc VARCHAR(1000) CHARACTER SET utf8mb4 COLLATE "
      "utf8mb4_bin)");
  create_everywhere(src.profile(), src.name(), "kid\nx");
}

TEST(TransferTypeCatalogue, PostgresHostileFixture) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  const std::vector<std::string> types = {
      "CREATE TYPE mood AS ENUM ('ok', 'it''s')",
      "CREATE DOMAIN us_postal AS text CHECK (VALUE ~ '^[0-9]{5}$')"};
  for (const auto& s : types) src.sql(s);
  src.sql(
      "CREATE TABLE \"kid\nx\" (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, p int, "
      "s text, b bytea, n numeric, f float8, r real, ts timestamptz, t time, iv interval, "
      "a int[], j jsonb, m mood, bits bit varying(20), ip inet, sm smallint, se serial, "
      "bo boolean, c char(5), vc varchar(300), vn varchar, nm numeric(12,3), big "
      "numeric(100,50), mo money, d date, tsn timestamp(6) without time zone, ttz time with "
      "time zone, js json, u uuid, x xml, ci cidr, ma macaddr, b1 bit(1), b0 bit(20000), "
      "nam name, pt point, tv tsvector, zip us_postal, \"q\"\"uote\" int)");
  create_everywhere(src.profile(), src.name(), "kid\nx", types);
}

TEST(TransferTypeCatalogue, SqliteHostileFixture) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  SqliteScratch src;
  src.sql(
      "CREATE TABLE \"kid\nx\" (id INTEGER PRIMARY KEY, p INT REFERENCES \"pa$$rent;\"(id), s "
      "TEXT, b BLOB, r REAL, big NUMERIC, g AS (id * 2), untyped, v VARCHAR(10), nv "
      "NVARCHAR(20), dt DATETIME, d DATE, bo BOOLEAN, fl FLOAT, db DOUBLE, st STRING, js JSON, "
      "de DECIMAL(10,2), cl CLOB, \"q\"\"uote\" INT)");
  create_everywhere(src.profile(), "main", "kid\nx");
}

}  // namespace
}  // namespace quorsql::transfer
