// Duplicating and copying tables and views. The name choice and the view
// rewrite are pure; the copies run their statements one after another.
// Safe from any worker thread; nothing reserves a chosen name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"

namespace quorsql::schema {

// "{base}_copy{n}" for the first n = 1, 2, ... not among `taken` (byte for
// byte).
std::string pick_copy_name(const std::string& base, const std::vector<std::string>& taken);

// The definition with the view name after its first " VIEW " (any letter
// case) replaced by `quoted_new_name`; none when the text is not in that
// form. The old name may be quoted (a doubled quote character stays inside
// it) or bare, and qualified by dots: the whole qualified name is replaced.
std::optional<std::string> rename_view_in_ddl(std::string_view ddl,
                                              std::string_view quoted_new_name);

// A new table with the columns and rows of the source. MySQL family:
// CREATE TABLE ... LIKE, then an INSERT of the insertable columns only
// (generated columns compute their own values), which reads the source as
// it stood when it began and locks none of its rows. PostgreSQL refuses two
// different databases; SQLite copies inside its file; SQL Server refuses.
// Answers the rows the new table received.
uint64_t copy_table(const records::Connection& conn, const std::string& src_db,
                    const std::string& src_table, const std::string& dst_db,
                    const std::string& dst_table);

// Answers the name of the new table or view.
std::string duplicate_table(const records::Connection& conn, const std::string& database,
                            const std::string& table);
std::string duplicate_view(const records::Connection& conn, const std::string& database,
                           const std::string& view);

}  // namespace quorsql::schema
