// The small rules that decide the bytes of export files: the ORDER BY of a
// cache read, delimited-text fields, SQL literals, XML names and escapes,
// and the header time of SQL exports. Pure functions apart from
// export_header_time (the clock); safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/connection.hpp"
#include "records/grid_filter.hpp"

namespace quorsql::exports {

using records::DbType;

// "_row_id" without a sort; with one, the three-group ordering of the
// cached JSON element (empty, numeric-looking, other), ties by _row_id.
std::string cache_sort_order_by(const std::optional<records::CacheSort>& sort);

// The value, quoted with `quote` (inner quotes doubled) when it holds the
// delimiter, the quote text, a line feed or a carriage return; never quoted
// when `quote` is empty.
std::string delimited_field(std::string_view value, std::string_view delimiter,
                            std::string_view quote);
void append_delimited_field(std::string& out, std::string_view value, std::string_view delimiter,
                            std::string_view quote);
// The same for a one-byte delimiter and quote, the usual case, told apart
// once for the file rather than for each field.
void append_delimited_field(std::string& out, std::string_view value, char delimiter, char quote);
// `value` always between `quote`s, a quote inside doubled.
void append_quoted_field(std::string& out, std::string_view value, std::string_view quote);

// "NULL" for none; the bare value when `numeric` and it is a well-formed
// number (-12.50, 1E+05); else a quoted literal for the engine.
std::string export_sql_literal(DbType engine, const std::optional<std::string>& value,
                               bool numeric);
bool is_well_formed_number(std::string_view value);

// The name the XML declaration gives for the sink's encoding label.
std::string xml_encoding_name(std::string_view label);
// A valid XML element name made from a column name.
std::string xml_element_name(std::string_view column);
// Element text for the XML export: characters XML cannot carry removed
// (controls other than tab, LF, CR; U+FFFE, U+FFFF), invalid UTF-8 as
// U+FFFD, & < > escaped and CR written as a reference so it reads back.
std::string xml_text_escape(std::string_view text);
void append_xml_text(std::string& out, std::string_view text);
// True when XML 1.0 can carry the text itself: valid UTF-8 without the
// control characters (other than tab, LF, CR), U+FFFE or U+FFFF that it
// forbids even as references.
bool xml_carries(std::string_view text);
// The attribute of an element holding the Base64 of a value XML cannot
// carry (core/file_forms.hpp).
std::string xml_base64_attribute();
// The same with the double quote escaped too, and the characters XML cannot
// carry written as U+FFFD instead of removed (spreadsheet cells, where a
// silently shorter value would pass unnoticed).
void append_xml_quoted_text(std::string& out, std::string_view text);
// & < > " ' escaped, the characters XML cannot carry handled as above.
std::string xml_escape_all(std::string_view text);

// The current UTC time as "%Y-%m-%d %H:%M:%S UTC".
std::string export_header_time();

}  // namespace quorsql::exports
