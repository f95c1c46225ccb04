// Text columns in keys on a MySQL-family destination. MySQL and MariaDB
// index a TEXT column only with a prefix length (error 1170), so a column
// that a key or index covers whole arrives as a VARCHAR as wide as the
// longest value the source holds; where that is wider than a key may be,
// the column stays TEXT and its secondary indexes get a prefix. Each
// change is a note of the plan and the copy.
// Pure functions apart from text_key_longest, which reads the source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/connection.hpp"
#include "records/results.hpp"
#include "transfer/copy_statements.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::transfer {

// Characters of utf8mb4 text an InnoDB key holds (3072 bytes).
inline constexpr uint32_t kMysqlKeyChars = 768;
inline constexpr uint32_t kMysqlKeyBytes = 3072;
// The width a key column gets when the source holds no value in it.
inline constexpr uint32_t kEmptyTextKeyWidth = 255;

// The columns of `table` a destination key covers whole: the primary key,
// every index the copy creates without a prefix, the table's own foreign
// keys and the columns other tables' keys in the transfer reference.
std::vector<std::string> key_column_names(const std::string& table,
                                          const std::vector<records::ColumnInfo>& columns,
                                          const std::vector<records::IndexInfo>& indexes,
                                          const std::vector<ForeignKeyGroup>& keys,
                                          const std::vector<std::string>& tables);

// The key columns that the destination would get as TEXT. Empty unless the
// destination is of the MySQL family and the source is not.
std::vector<std::string> text_key_columns(const std::vector<records::ColumnInfo>& columns,
                                          const std::vector<std::string>& key_columns,
                                          records::DbType source, records::DbType destination);

// The key columns that the destination would get as a BLOB, which the MySQL
// family keys only with a prefix length (error 1170) and never in a
// foreign key. Empty unless the destination is of the MySQL family and
// the source is not.
std::vector<std::string> binary_key_columns(const std::vector<records::ColumnInfo>& columns,
                                            const std::vector<std::string>& key_columns,
                                            records::DbType source, records::DbType destination);

// The longest value of each of `names` in bytes, none where the column
// holds no value. Throws the source's error.
std::vector<std::optional<uint64_t>> binary_key_longest(connections::Session& source,
                                                        const std::string& table,
                                                        const std::vector<std::string>& names);

// As narrow_text_keys, in bytes: a column becomes VARBINARY of its longest
// value ("typeChanged: c: LONGBLOB → VARBINARY(n) (key column, longest
// value m bytes)"), or past kMysqlKeyBytes its secondary indexes get a
// prefix ("keyPrefixed: c: 3072 of m bytes"), or, in a primary or foreign
// key, it cannot be a key ("keyTooLong: c: longest value m bytes, more
// than a key holds (3072)").
std::vector<std::string> narrow_binary_keys(std::vector<records::ColumnInfo>& columns,
                                            std::vector<records::IndexInfo>& indexes,
                                            const std::vector<std::string>& names,
                                            const std::vector<std::optional<uint64_t>>& longest,
                                            const std::vector<std::string>& whole_only,
                                            records::DbType source, records::DbType destination);

// Keys, of one column or more, that pass what an InnoDB key holds
// (3072 bytes, utf8mb4 text at 4 bytes a character, other parts counted
// at 8): a secondary index that is not unique gets prefixes that share
// the room ("keyPrefixed: index i: n bytes in 3072"); a primary key or a
// unique index, whose prefix would refuse rows the source holds, cannot
// be made and says so ("keyTooLong: index i: n bytes, more than a key
// holds (3072)"), but for a unique index on MariaDB, which keys it by a
// hash. Only towards the MySQL family from outside it.
std::vector<std::string> fit_composite_keys(const std::vector<records::ColumnInfo>& columns,
                                            std::vector<records::IndexInfo>& indexes,
                                            records::DbType source, records::DbType destination);

// The longest value of each of `names` in characters, none where the
// column holds no value. Throws the source's error.
std::vector<std::optional<uint64_t>> text_key_longest(connections::Session& source,
                                                      const std::string& table,
                                                      const std::vector<std::string>& names);

// Applies the widths: each named column becomes the source's varchar of its
// width ("typeChanged: c: TEXT → VARCHAR(n) (key column, longest value m)"),
// or, past kMysqlKeyChars, stays and every secondary index on it gets a
// prefix ("keyPrefixed: c: 768 of m characters"). A column of a primary or
// foreign key (`whole_only`) takes no prefix: it stays, the server refuses
// the table, and the note says why ("keyTooLong: c: longest value m
// characters, more than a key holds (768)"). Answers the notes.
std::vector<std::string> narrow_text_keys(std::vector<records::ColumnInfo>& columns,
                                          std::vector<records::IndexInfo>& indexes,
                                          const std::vector<std::string>& names,
                                          const std::vector<std::optional<uint64_t>>& longest,
                                          const std::vector<std::string>& whole_only,
                                          records::DbType source, records::DbType destination);

}  // namespace quorsql::transfer
