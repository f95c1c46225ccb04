// Column types between engines, as tables of (source engine, target engine,
// source type, expected target type).
#include "transfer/type_mapping.hpp"

#include <gtest/gtest.h>

namespace quorsql::transfer {
namespace {

using records::DbType;
// Pins the type text a column gets when its table moves from one engine to another, and the
// helpers that take such a text apart. One table holds a row for each pairing and type; the tests
// after it check that a list of common types lands on something SQLite can store, that normalized
// texts, arguments and label lengths come out right, and which types count as binary for an
// engine. The tests share only the short engine names and do not depend on each other's order.
constexpr DbType My = DbType::mysql;
constexpr DbType Maria = DbType::mariadb;
constexpr DbType Pg = DbType::postgres;
constexpr DbType Lite = DbType::sqlite;
constexpr DbType Ms = DbType::mssql;

// One row of the mapping table. Both engines belong to it because the same text can differ by
// source: time becomes INTERVAL in PostgreSQL when it comes from MySQL, but TIME from SQL Server.
struct Case {
  DbType from;
  DbType to;
  const char* type;
  const char* want;
};

// Lengths and precisions are bounded by what the target can hold. A utf8mb4 character takes up to
// 4 bytes and a MySQL row 65535, so 16383 is the longest VARCHAR kept and 16384 turns into
// LONGTEXT; for SQL Server the step to NVARCHAR(MAX) comes after 4000. Precision and scale are cut
// separately: numeric(100,40) becomes DECIMAL(38,38) for SQL Server, and decimal(100,40) becomes
// DECIMAL(65,30) for MySQL.
TEST(TransferMapType, TableOfCases) {
  // Unsigned MySQL integers need a wider type because PostgreSQL has no unsigned ones: int reaches
  // 4294967295, past INTEGER, and bigint needs 20 digits, hence NUMERIC(20,0). An ENUM takes the
  // length of its longest label, 3 for 'a','bb','ccc', while a SET can hold them all joined by
  // commas, 1 + 2 + 3 + 2 = 8. The source engine decides what a name means: timestamp is a date
  // and time in MySQL but a binary row version in SQL Server, so from there it maps to BYTEA.
  const Case cases[] = {
      // Same engine and the MySQL family: untouched, case and blanks kept.
      {My, My, "int(11) unsigned", "int(11) unsigned"},
      {My, Maria, " int(11)  Unsigned", " int(11)  Unsigned"},
      {Maria, My, "uuid", "uuid"},
      {Pg, Pg, "character varying(5)", "character varying(5)"},
      // MySQL to PostgreSQL, unsigned widening and the small integers.
      {My, Pg, "int(10) unsigned", "BIGINT"},
      {My, Pg, "bigint(20) unsigned", "NUMERIC(20,0)"},
      {My, Pg, "smallint unsigned", "INTEGER"},
      {My, Pg, "tinyint unsigned", "SMALLINT"},
      {My, Pg, "mediumint unsigned", "INTEGER"},
      {My, Pg, "tinyint(1)", "BOOLEAN"},
      {My, Pg, "tinyint(4)", "SMALLINT"},
      {My, Pg, "bit(1)", "BOOLEAN"},
      {My, Pg, "bit", "BOOLEAN"},
      {My, Pg, "bit(8)", "BIGINT"},
      {My, Pg, "year", "SMALLINT"},
      {My, Pg, "int(10) unsigned zerofill", "BIGINT"},
      {My, Pg, "double precision", "DOUBLE PRECISION"},
      {My, Pg, "float", "REAL"},
      {My, Pg, "decimal(10,2) unsigned", "NUMERIC(10,2)"},
      {My, Pg, "varchar(40) character set utf8mb4 collate utf8mb4_bin", "VARCHAR(40)"},
      {My, Pg, "tinytext", "VARCHAR(255)"},
      {My, Pg, "longtext", "TEXT"},
      {My, Pg, "datetime(6)", "TIMESTAMP"},
      {My, Pg, "timestamp(3)", "TIMESTAMP"},
      // TIME is a duration of up to 838 hours there.
      {My, Pg, "time(4)", "INTERVAL"},
      {Maria, Pg, "time", "INTERVAL"},
      {Ms, Pg, "time", "TIME"},
      {My, Pg, "varbinary(300)", "BYTEA"},
      {My, Pg, "vector(4)", "BYTEA"},
      {My, Pg, "json", "JSON"},
      {Maria, Pg, "uuid", "UUID"},
      {Maria, Pg, "inet6", "VARCHAR(45)"},
      {My, Pg, "point", "TEXT"},
      // ENUM and SET lengths.
      {My, Pg, "enum('a','bb','ccc')", "VARCHAR(3)"},
      {My, Pg, "set('a','bb','ccc')", "VARCHAR(8)"},
      {My, Pg, "enum('')", "VARCHAR(255)"},
      {My, Pg, "enum('é','ab')", "VARCHAR(2)"},
      // Character lengths per target.
      {My, Pg, "varchar(20000)", "VARCHAR(20000)"},
      {My, Ms, "varchar(20000)", "NVARCHAR(MAX)"},
      {My, Ms, "char(10)", "NCHAR(10)"},
      {My, Ms, "varchar(4000)", "NVARCHAR(4000)"},
      {My, Ms, "varchar(4001)", "NVARCHAR(MAX)"},
      {My, Ms, "char(5000)", "NVARCHAR(MAX)"},
      {My, Pg, "varchar(0)", "VARCHAR(1)"},
      {Pg, My, "character varying(0)", "VARCHAR(1)"},
      {My, Ms, "varchar(0)", "NVARCHAR(1)"},
      {Pg, My, "character varying", "LONGTEXT"},
      {Pg, Ms, "character varying", "NVARCHAR(MAX)"},
      {Pg, My, "character varying(300)", "VARCHAR(300)"},
      {Pg, My, "character(300)", "VARCHAR(300)"},
      {Pg, My, "character(20)", "CHAR(20)"},
      {Pg, My, "character(20000)", "LONGTEXT"},
      {Pg, My, "character", "CHAR(1)"},
      {Pg, My, "character varying(16384)", "LONGTEXT"},
      {Pg, My, "character varying(16383)", "VARCHAR(16383)"},
      {My, Pg, "char(20000000)", "CHAR(10485760)"},
      // Decimals.
      // Without a precision: the widest decimal of the target.
      {Pg, My, "numeric", "DECIMAL(65,30)"},
      {Pg, Maria, "numeric", "DECIMAL(65,30)"},
      {Pg, Ms, "numeric", "DECIMAL(38,10)"},
      {Pg, Lite, "numeric(10,2)", "NUMERIC(10,2)"},
      // SQLite's NUMERIC keeps 15 digits: wider values keep their text.
      {Pg, Lite, "numeric(15,2)", "NUMERIC(15,2)"},
      {Pg, Lite, "numeric(16,2)", "TEXT"},
      {Pg, Lite, "numeric", "TEXT"},
      {Maria, Lite, "decimal(35,5)", "TEXT"},
      {My, Lite, "bigint(20) unsigned", "TEXT"},
      {My, Lite, "int(10) unsigned", "INTEGER"},
      {Pg, My, "numeric(100,50)", "DECIMAL(65,30)"},
      {Ms, My, "decimal(100,40)", "DECIMAL(65,30)"},
      {Ms, Pg, "decimal(100,40)", "NUMERIC(100,40)"},
      {Pg, Ms, "numeric(100,40)", "DECIMAL(38,38)"},
      {Pg, My, "numeric(0,0)", "DECIMAL(1,0)"},
      {Pg, My, "numeric(5)", "DECIMAL(5,0)"},
      {Pg, My, "money", "DECIMAL(19,2)"},
      {Ms, Pg, "money", "NUMERIC(19,4)"},
      {Ms, Pg, "smallmoney", "NUMERIC(10,4)"},
      // PostgreSQL specials.
      {Pg, My, "bit varying", "VARCHAR(64)"},
      {Pg, My, "bit varying(20)", "VARCHAR(20)"},
      {Pg, My, "bit(20000)", "VARCHAR(8000)"},
      {Pg, My, "bit(0)", "VARCHAR(1)"},
      {Pg, My, "interval", "VARCHAR(64)"},
      {Pg, My, "inet", "VARCHAR(45)"},
      {Pg, My, "integer[]", "LONGTEXT"},
      {Pg, My, "mood", "LONGTEXT"},
      {Pg, My, "timestamp(6) without time zone", "DATETIME(6)"},
      {Pg, My, "timestamp with time zone", "DATETIME(6)"},
      {Pg, My, "time with time zone", "TIME(6)"},
      {Pg, My, "bytea", "LONGBLOB"},
      {Pg, My, "jsonb", "JSON"},
      {Pg, My, "uuid", "CHAR(36)"},
      {Pg, My, "xml", "LONGTEXT"},
      {Pg, Ms, "xml", "XML"},
      {Pg, Ms, "boolean", "BIT"},
      {Pg, Ms, "double precision", "FLOAT(53)"},
      {Pg, My, "smallint", "SMALLINT"},
      {Pg, My, "oid", "BIGINT"},
      {Pg, My, "real", "FLOAT"},
      // SQL Server sources.
      {Ms, Pg, "nvarchar(max)", "TEXT"},
      {Ms, My, "nvarchar(max)", "LONGTEXT"},
      {Ms, Pg, "timestamp", "BYTEA"},
      {Ms, Pg, "rowversion", "BYTEA"},
      {Ms, My, "uniqueidentifier", "CHAR(36)"},
      {Ms, Pg, "datetimeoffset", "TIMESTAMP"},
      {Ms, Pg, "tinyint", "SMALLINT"},
      // 0 to 255 needs the unsigned type on the MySQL family.
      {Ms, My, "tinyint", "TINYINT UNSIGNED"},
      {Ms, Maria, "tinyint", "TINYINT UNSIGNED"},
      {Ms, Lite, "tinyint", "INT2"},
      {Ms, My, "bit", "TINYINT(1)"},
      {Ms, My, "sysname", "LONGTEXT"},
      {Ms, Pg, "nchar(10)", "CHAR(10)"},
      {Ms, My, "image", "LONGBLOB"},
      {Ms, My, "float", "DOUBLE"},
      {Ms, My, "real", "FLOAT"},
      {Ms, Pg, "smalldatetime", "TIMESTAMP"},
      {Ms, Pg, "xml", "XML"},
      {Ms, Pg, "sql_variant", "TEXT"},
      // SQLite sources.
      {Lite, My, "", "LONGBLOB"},
      {Lite, Pg, "VARCHAR(10)", "VARCHAR(10)"},
      {Lite, Pg, "TEXT", "TEXT"},
      {Lite, Pg, "NVARCHAR(20)", "VARCHAR(20)"},
      {Lite, My, "POINT", "BIGINT"},
      {Lite, Pg, "FLOAT", "DOUBLE PRECISION"},
      {Lite, Pg, "STRING", "TEXT"},
      {Lite, Pg, "BLOB", "BYTEA"},
      {Lite, Pg, "INTEGER", "BIGINT"},
      {Lite, Pg, "NUMERIC", "NUMERIC"},
      {Lite, Ms, "BOOLEAN", "BIT"},
      {Lite, Ms, "DATETIME", "DATETIME2"},
      {Lite, Pg, "JSON", "JSON"},
      // The widths a copy into SQLite names come back; any other integer may
      // hold 8 bytes.
      {Pg, Lite, "smallint", "INT2"},
      {Pg, Lite, "integer", "INT4"},
      {Pg, Lite, "bigint", "INTEGER"},
      {Lite, Pg, "INT2", "SMALLINT"},
      {Lite, Pg, "int4", "INTEGER"},
      {Lite, My, "INT1", "TINYINT"},
      {Lite, My, "INT3", "MEDIUMINT"},
      {Lite, Pg, "INT", "BIGINT"},
      {Lite, Pg, "SMALLINT", "BIGINT"},
      // Malformed texts never fail.
      {My, Pg, "varchar)(5", "TEXT"},
      {My, Pg, "decimal(x,y)", "NUMERIC"},
      {Pg, My, "character varying(99999999999)", "LONGTEXT"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run shows every wrong
  // row with its engines and source type.
  for (const auto& c : cases)
    EXPECT_EQ(transfer_map_type(c.from, c.to, c.type), c.want)
        << records::db_type_to_json(c.from) << " -> " << records::db_type_to_json(c.to) << ": "
        << c.type;
}

// Names that a source engine does not have, such as enum from SQL Server, must still end in a type
// SQLite can store, so each listed name is tried from all three engines.
TEST(TransferMapType, AnySourceToSqliteGivesAStorageClass) {
  const char* types[] = {"int",   "varchar(3)", "decimal(5,2)", "json",      "datetime",
                         "blob",  "bit(1)",     "double",       "enum('a')", "uuid",
                         "point", "char(2)",    "time",         "date"};
  for (DbType from : {My, Pg, Ms})
    for (const char* t : types) {
      const std::string out = transfer_map_type(from, Lite, t);
      // INT1 to INT4 name an integer's width; SQLite gives them INTEGER's affinity.
      const bool integer = out == "INTEGER" || (out.size() == 4 && out.starts_with("INT") &&
                                                out[3] >= '1' && out[3] <= '4');
      // The open parenthesis makes a bare NUMERIC fail this check; only one with its precision
      // passes.
      EXPECT_TRUE(integer || out == "REAL" || out.starts_with("NUMERIC(") || out == "TEXT" ||
                  out == "BLOB")
          << t << " gave " << out;
    }
}

TEST(TransferTypeParts, NormalizeArgsAndEnumLengths) {
  EXPECT_EQ(normalize_type_text(" varchar(40) character set utf8mb4 collate utf8mb4_bin "),
            "VARCHAR(40)");
  // UNSIGNED is dropped along with ZEROFILL, so the normalized text alone no longer tells the
  // sign; code that widens unsigned columns has to learn it from the original text.
  EXPECT_EQ(normalize_type_text("int(10) unsigned zerofill"), "INT(10)");
  EXPECT_EQ(normalize_type_text("bigint signed"), "BIGINT");
  EXPECT_EQ(type_args("DECIMAL( 10 , +2 )"), (std::vector<uint32_t>{10, 2}));
  // MAX is no number, so the list is empty, the same as for empty parentheses.
  EXPECT_EQ(type_args("NVARCHAR(MAX)"), std::vector<uint32_t>{});
  // The closing parenthesis comes before the opening one, so there is no text between them to read
  // and the list stays empty.
  EXPECT_EQ(type_args("X)("), std::vector<uint32_t>{});
  EXPECT_EQ(type_args("X()"), std::vector<uint32_t>{});
  EXPECT_EQ(enum_set_text_length("ENUM", false), 255u);
  // A plain split at commas: a label holding a comma counts as two.
  EXPECT_EQ(enum_set_text_length("SET('a,b','c')", true), 5u);
  std::string huge = "SET(";
  // 70 labels of 1000 characters and 69 commas make 70069, which the result cuts to 65535.
  for (int i = 0; i < 70; ++i) huge += (i ? ",'" : "'") + std::string(1000, 'x') + "'";
  EXPECT_EQ(enum_set_text_length(huge + ")", true), 65535u);
}

TEST(TransferIsBinaryType, PerEngineWithoutShortcut) {
  EXPECT_TRUE(is_binary_type(My, "varbinary(16)"));
  EXPECT_TRUE(is_binary_type(Maria, "longblob"));
  EXPECT_FALSE(is_binary_type(My, "varchar(16)"));
  EXPECT_TRUE(is_binary_type(Pg, "bytea"));
  EXPECT_FALSE(is_binary_type(Pg, "text"));
  EXPECT_TRUE(is_binary_type(Lite, ""));
  EXPECT_TRUE(is_binary_type(Lite, "BLOB"));
  EXPECT_TRUE(is_binary_type(Ms, "image"));
  // rowversion is an 8-byte binary counter in SQL Server, which agrees with its mapping to BYTEA
  // in the table above.
  EXPECT_TRUE(is_binary_type(Ms, "rowversion"));
  // A MAX length alone does not make a type binary: nvarchar holds text at any length.
  EXPECT_FALSE(is_binary_type(Ms, "nvarchar(max)"));
}

}  // namespace
}  // namespace quorsql::transfer
