// The fixed catalog query texts of SQL Server; "{}" marks where a name goes; the column
// and index queries scope the table to its schema ({0}: schema, {1}: name).
#pragma once

namespace quorsql::engines::mssql::sql {

// Covers the whole database, one row per column pair. The sort keeps the pairs of a key together
// and in key order, and the last column carries that order as the ordinal.
inline constexpr const char* kForeignKeysSql =
    R"sql(SELECT OBJECT_SCHEMA_NAME(fk.parent_object_id) + N'.' + OBJECT_NAME(fk.parent_object_id), cp.name, OBJECT_SCHEMA_NAME(fk.referenced_object_id) + N'.' + OBJECT_NAME(fk.referenced_object_id), cr.name, fk.name, CAST(fkc.constraint_column_id AS INT) FROM sys.foreign_keys fk JOIN sys.foreign_key_columns fkc ON fkc.constraint_object_id = fk.object_id JOIN sys.columns cp ON cp.object_id = fkc.parent_object_id AND cp.column_id = fkc.parent_column_id JOIN sys.columns cr ON cr.object_id = fkc.referenced_object_id AND cr.column_id = fkc.referenced_column_id ORDER BY 1, fk.name, fkc.constraint_column_id)sql";
// INFORMATION_SCHEMA.TABLES lists views too; the type filter keeps them out.
inline constexpr const char* kBaseTablesSql =
    R"sql(SELECT TABLE_SCHEMA + '.' + TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE' ORDER BY TABLE_SCHEMA, TABLE_NAME)sql";
inline constexpr const char* kViewsSql =
    R"sql(SELECT TABLE_SCHEMA + '.' + TABLE_NAME FROM INFORMATION_SCHEMA.VIEWS ORDER BY TABLE_SCHEMA, TABLE_NAME)sql";
// {0} is an SQL expression and stands without quotes, while {1} sits inside a literal. Both parts
// filter on schema and name, since a table of the same name in another schema would otherwise mark
// its key columns here. The LEFT JOIN keeps columns outside the primary key, for which IS_PK is 0.
inline constexpr const char* kColumnsSql =
    R"sql(SELECT c.COLUMN_NAME, c.DATA_TYPE, c.IS_NULLABLE, c.COLUMN_DEFAULT, CASE WHEN pk.COLUMN_NAME IS NOT NULL THEN CAST(1 AS BIT) ELSE CAST(0 AS BIT) END AS IS_PK, CAST(c.CHARACTER_MAXIMUM_LENGTH AS INT) AS CHAR_LEN, CAST(c.NUMERIC_PRECISION AS INT)        AS NUM_PREC, CAST(c.NUMERIC_SCALE AS INT)            AS NUM_SCALE FROM INFORMATION_SCHEMA.COLUMNS c LEFT JOIN ( SELECT ku.COLUMN_NAME FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS tc JOIN INFORMATION_SCHEMA.KEY_COLUMN_USAGE ku ON tc.CONSTRAINT_SCHEMA = ku.CONSTRAINT_SCHEMA AND tc.CONSTRAINT_NAME = ku.CONSTRAINT_NAME WHERE tc.CONSTRAINT_TYPE = 'PRIMARY KEY' AND tc.TABLE_SCHEMA = {0} AND tc.TABLE_NAME = N'{1}' ) pk ON c.COLUMN_NAME = pk.COLUMN_NAME WHERE c.TABLE_SCHEMA = {0} AND c.TABLE_NAME = N'{1}' ORDER BY c.ORDINAL_POSITION)sql";
// The sys views supply what INFORMATION_SCHEMA lacks, such as identity, computed and persisted
// columns. An alias type is replaced by its system type, so the script does not depend on the
// alias existing. The collation is NULL unless it differs from the database default. max_length
// counts bytes, so nvarchar(50) arrives as 100. Seed and increment are sql_variant values and are
// cast to text to be read like the others.
inline constexpr const char* kScriptColumnsSql =
    R"sql(SELECT c.name, CASE WHEN ty.is_user_defined = 1 THEN TYPE_NAME(c.system_type_id) ELSE ty.name END, CAST(c.max_length AS INT), CAST(c.precision AS INT), CAST(c.scale AS INT), c.is_nullable, c.is_identity, c.is_computed, CASE WHEN c.collation_name IS NOT NULL AND c.collation_name <> CAST(DATABASEPROPERTYEX(DB_NAME(), 'Collation') AS NVARCHAR(128)) THEN c.collation_name END, CAST(ic.seed_value AS NVARCHAR(40)), CAST(ic.increment_value AS NVARCHAR(40)), cc.definition, CAST(ISNULL(cc.is_persisted, 0) AS BIT), dc.name, dc.definition FROM sys.columns c JOIN sys.types ty ON ty.user_type_id = c.user_type_id LEFT JOIN sys.identity_columns ic ON ic.object_id = c.object_id AND ic.column_id = c.column_id LEFT JOIN sys.computed_columns cc ON cc.object_id = c.object_id AND cc.column_id = c.column_id LEFT JOIN sys.default_constraints dc ON dc.parent_object_id = c.object_id AND dc.parent_column_id = c.column_id WHERE c.object_id = {} ORDER BY c.column_id)sql";
// Selects the keys this table owns, not those pointing at it. The order by constraint_column_id
// keeps the referencing and referenced columns paired.
inline constexpr const char* kScriptForeignKeysSql =
    R"sql(SELECT fk.name, OBJECT_SCHEMA_NAME(fk.referenced_object_id), OBJECT_NAME(fk.referenced_object_id), pc.name, rc.name, fk.delete_referential_action_desc, fk.update_referential_action_desc FROM sys.foreign_keys fk JOIN sys.foreign_key_columns fkc ON fkc.constraint_object_id = fk.object_id JOIN sys.columns pc ON pc.object_id = fkc.parent_object_id AND pc.column_id = fkc.parent_column_id JOIN sys.columns rc ON rc.object_id = fkc.referenced_object_id AND rc.column_id = fkc.referenced_column_id WHERE fk.parent_object_id = {} ORDER BY fk.name, fkc.constraint_column_id)sql";
// FOR XML PATH('') joins the key columns into ",id,name" and STUFF removes the first character,
// leaving "id,name". Included columns are left out. The name test drops the unnamed row that
// stands for a heap.
inline constexpr const char* kIndexesSql =
    R"sql(SELECT i.name AS idx_name, CAST(i.is_unique AS BIT) AS is_unique, i.type_desc, STUFF((SELECT ',' + c.name FROM sys.index_columns ic2 JOIN sys.columns c ON ic2.object_id = c.object_id AND ic2.column_id = c.column_id WHERE ic2.object_id = i.object_id AND ic2.index_id = i.index_id AND ic2.is_included_column = 0 ORDER BY ic2.key_ordinal FOR XML PATH('')), 1, 1, '') AS cols FROM sys.indexes i JOIN sys.tables t ON i.object_id = t.object_id WHERE t.object_id = OBJECT_ID(N'{}') AND i.name IS NOT NULL)sql";
// Indexes behind primary keys and unique constraints are excluded because the keys query scripts
// them; listing them here would create them twice. Types 1 and 2 are the clustered and
// nonclustered rowstore indexes. Within an index the key columns come first in key order, then the
// included ones.
inline constexpr const char* kScriptIndexesSql =
    R"sql(SELECT i.name, i.is_unique, i.type_desc, c.name, ic.is_descending_key, ic.is_included_column, i.filter_definition FROM sys.indexes i JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id WHERE i.object_id = {} AND i.is_primary_key = 0 AND i.is_unique_constraint = 0 AND i.type IN (1, 2) AND i.is_hypothetical = 0 ORDER BY i.name, ic.is_included_column, ic.key_ordinal, ic.index_column_id)sql";
// The CASE puts the primary key ahead of the unique constraints, and key_ordinal gives the columns
// in the order the constraint declares them.
inline constexpr const char* kScriptKeysSql =
    R"sql(SELECT kc.name, kc.type, i.type_desc, c.name, ic.is_descending_key FROM sys.key_constraints kc JOIN sys.indexes i ON i.object_id = kc.parent_object_id AND i.index_id = kc.unique_index_id JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id WHERE kc.parent_object_id = {} ORDER BY CASE kc.type WHEN 'PK' THEN 0 ELSE 1 END, kc.name, ic.key_ordinal)sql";
// A database that is offline or being restored cannot be opened, so it is not offered.
inline constexpr const char* kDatabasesSql =
    R"sql(SELECT name FROM sys.databases WHERE state_desc = 'ONLINE' ORDER BY name)sql";
// The server stores the definition with its outer parentheses, so it can follow the word CHECK
// directly.
inline constexpr const char* kScriptChecksSql =
    R"sql(SELECT name, definition FROM sys.check_constraints WHERE parent_object_id = {} ORDER BY name)sql";
// The definition is NULL for an encrypted trigger. The disabled state is read separately because
// the definition text does not contain it.
inline constexpr const char* kScriptTriggersSql =
    R"sql(SELECT t.name, OBJECT_DEFINITION(t.object_id), t.is_disabled FROM sys.triggers t WHERE t.parent_id = {} ORDER BY t.name)sql";

}  // namespace quorsql::engines::mssql::sql
