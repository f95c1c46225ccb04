/*
 * Reads JSON and JSON Lines files for the import, in one pass to learn their structure and in
 * another to produce rows. for_each_record feeds the file through JsonText and hands on each
 * finished record. analyze_json_file counts elements and records values under their path;
 * for_each_json_record later walks the records the same way and looks each path up in the model to
 * find a table or column. The two walks must therefore build paths alike, from the root name down
 * to the treatment of nested arrays. Read failures and malformed input are thrown as Error.
 */
#include "import/xml2db_json.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/value_stack.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "import/xml2db_names.hpp"

namespace quorsql::import {

namespace {

namespace json = boost::json;

// A whole document reaches the parser in pieces of at most this size, so a string, key or number
// may be split between two calls; the handler's part callbacks exist for that.
constexpr std::size_t kReadBuffer = 8192;

json::parse_options parse_options() {
  json::parse_options o;
  // Deeper nesting is a parse error, which also bounds the recursion of scan_json_value and
  // fill_json_rows.
  o.max_depth = 127;
  return o;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) throw Error("Cannot open file: " + std::string(std::strerror(errno)));
  // On some platforms fopen succeeds on a directory and only the first read fails; this check
  // reports it as a file that cannot be opened.
  struct stat st {};
  if (fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode))
    throw Error("Cannot open file: " + std::string(std::strerror(EISDIR)));
  return f;
}

// Line and column (from 1) of the byte after `text`, continuing `line`/`col`.
void advance_position(std::string_view text, std::size_t& line, std::size_t& col) {
  // Columns count bytes, so a two-byte UTF-8 character moves the column by two.
  for (char c : text) {
    if (c == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
}

// A number's decimal value as sign, significant digits and the power of
// ten of the first digit; none for text that is not a finite number.
struct DecimalValue {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; empty for zero
  long long exponent = 0;
  bool operator==(const DecimalValue&) const = default;
};

// Reduces a number to a form in which equal values compare equal however they are written. The
// value is 0.digits times ten to the power `exponent`: 1000 leaves digits 1 and point 4, while 1e3
// leaves digits 1, point 1 and e 3, so both end with exponent 4.
std::optional<DecimalValue> decimal_value(std::string_view t) {
  DecimalValue v;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) v.negative = t[i++] == '-';
  long long point = 0;
  bool any = false, after_point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.' && !after_point) {
      after_point = true;
    } else if (c >= '0' && c <= '9') {
      any = true;
      // Leading zeros are not significant, but those after the point still shift it: 0.05 leaves
      // digits 5 and point -1.
      if (v.digits.empty() && c == '0') {
        if (after_point) --point;
        continue;
      }
      v.digits += c;
      if (!after_point) ++point;
    } else {
      break;
    }
  }
  if (!any) return std::nullopt;
  long long e = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    // from_chars rejects a leading plus sign, so it is skipped here.
    if (i < t.size() && t[i] == '+') ++i;
    const auto r = std::from_chars(t.data() + i, t.data() + t.size(), e);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    i = t.size();
  }
  if (i != t.size()) return std::nullopt;
  while (!v.digits.empty() && v.digits.back() == '0') v.digits.pop_back();
  if (v.digits.empty()) return DecimalValue{};  // zero, whatever its sign
  v.exponent = point + e;
  return v;
}

// Whether `d`, the parser's double for the number written `text`, has the
// same decimal value as that text in its shortest form.
bool double_holds(std::string_view text, double d) {
  // Without a precision, to_chars writes the shortest text that reads back as `d`. 1.10 passes, as
  // both sides reduce to digits 11; 0.12345678901234567890 fails, because the double comes back as
  // 0.12345678901234568. An infinity is written without digits, so decimal_value gives none and
  // the answer is false.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  if (r.ec != std::errc()) return false;
  const auto written = decimal_value(text);
  const auto held = decimal_value(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  return written && held && *written == *held;
}

// The library's own document builder, but a number that a double cannot
// hold (more digits than it keeps, or beyond its range) stays the text the
// file wrote, as a string value, so no value is changed on its way to a
// DECIMAL or text column. Integers within 64 bits and numbers a double
// holds exactly in value are numbers as before.
class ExactNumberHandler {
 public:
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack st;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(std::size_t n, json::error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t n, json::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    // Keeps the first pieces of a number split between two writes; the final callback brings only
    // the rest of its text.
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
    // The integer arrives complete, but pieces collected for it must go, or they would end up in
    // front of the next double's text.
    number_.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
    number_.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, json::string_view s, json::error_code&) {
    // Only now is the text whole: the pieces 12.3 and 45 make 12.345, and both the check and the
    // fallback string need all of it.
    number_.append(s.data(), s.size());
    if (double_holds(number_, d))
      st.push_double(d);
    else
      st.push_string(number_);
    number_.clear();
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  std::string number_;
};

// One JSON text through the parser, piece by piece; the error names its
// line and column.
class JsonText {
 public:
  JsonText() : parser_(parse_options()) {
    parser_.reset();
    parser_.handler().st.reset();
  }
  // Returns the error message, or nothing.
  std::optional<std::string> write(std::string_view piece) {
    json::error_code ec;
    // `true` says that more input may follow. The parser stops early without an error when the
    // document is complete and something other than white space comes next, as in `{} {}`; the
    // lines below turn that into an error.
    const std::size_t used = parser_.write_some(true, piece.data(), piece.size(), ec);
    if (!ec && used < piece.size()) {
      ec = json::error::extra_data;
      parser_.fail(ec);
    }
    if (ec) return failure(piece.substr(0, used), ec);
    advance_position(piece, line_, col_);
    return std::nullopt;
  }
  std::optional<std::string> finish() {
    json::error_code ec;
    // `false` marks the end of the input. Without this call a truncated document would go
    // unnoticed and a bare number such as 12 would stay unfinished, so finish() has to succeed
    // before release().
    parser_.write_some(false, nullptr, 0, ec);
    if (ec) return failure({}, ec);
    return std::nullopt;
  }
  json::value release() { return parser_.handler().st.release(); }

 private:
  std::string failure(std::string_view used, const json::error_code& ec) {
    advance_position(used, line_, col_);
    return fmt::format("{} at line {} column {}", ec.message(), line_, col_);
  }
  json::basic_parser<ExactNumberHandler> parser_;
  std::size_t line_ = 1, col_ = 1;
};

// Calls `record` with each record of the file, in file order.
void for_each_record(const std::string& path, bool lines,
                     const std::function<void(const json::value&)>& record) {
  File f = open_file(path);
  char buf[kReadBuffer];
  // The whole document is parsed before the first record goes out, so a syntax error anywhere
  // means that none was delivered. The elements of a top-level array are the records, an empty
  // array has none, and any other document is a single record.
  if (!lines) {
    JsonText text;
    for (;;) {
      const std::size_t got = std::fread(buf, 1, sizeof buf, f.get());
      if (got < sizeof buf && std::ferror(f.get()))
        throw Error("JSON error: " + std::string(std::strerror(errno)));
      if (got > 0)
        if (auto e = text.write(std::string_view(buf, got))) throw Error("JSON error: " + *e);
      if (got < sizeof buf) break;
    }
    if (auto e = text.finish()) throw Error("JSON error: " + *e);
    f.reset();
    const json::value doc = text.release();
    if (doc.is_array())
      for (const auto& v : doc.as_array()) record(v);
    else
      record(doc);
    return;
  }
  std::string line;
  std::size_t number = 0;
  // Blank lines are skipped but counted, so messages carry the file's own line numbers. An array
  // on a line stays one record, unlike a top-level array in the other mode. When a line throws,
  // the records of earlier lines have already been passed on.
  auto take_line = [&] {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!core::is_valid_utf8(line))
      throw Error(fmt::format("Cannot read line {}: stream did not contain valid UTF-8", number));
    if (core::trim_unicode_space(line).empty()) return;
    JsonText text;
    std::optional<std::string> e = text.write(line);
    if (!e) e = text.finish();
    if (e) throw Error(fmt::format("JSON error on line {}: {}", number, *e));
    record(text.release());
  };
  for (;;) {
    const std::size_t got = std::fread(buf, 1, sizeof buf, f.get());
    if (got < sizeof buf && std::ferror(f.get()))
      throw Error(fmt::format("Cannot read line {}: {}", number + 1, std::strerror(errno)));
    std::string_view piece(buf, got);
    while (!piece.empty()) {
      const std::size_t nl = piece.find('\n');
      if (nl == std::string_view::npos) {
        line.append(piece);
        break;
      }
      line.append(piece.substr(0, nl));
      piece.remove_prefix(nl + 1);
      take_line();
      line.clear();
    }
    if (got < sizeof buf) break;
  }
  // The last line may lack a newline, in which case it is still waiting in `line`.
  if (!line.empty()) take_line();
}

using Member = std::pair<std::string_view, const json::value*>;

// Sorting by name makes the order of rows, and so their ids, independent of the member order in
// the file. The result points into `o`, which must outlive it.
std::vector<Member> sorted_members(const json::object& o) {
  std::vector<Member> out;
  out.reserve(o.size());
  for (const auto& kv : o) out.emplace_back(kv.key(), &kv.value());
  std::stable_sort(out.begin(), out.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  return out;
}

// Null is left out, so it is neither recorded by the scan nor written to a cell.
bool is_scalar(const json::value& v) { return v.is_bool() || v.is_number() || v.is_string(); }

// `names` is the path to `v`, used as a stack: what is pushed for a member is popped after its
// recursion. An array directly inside an array adds no level and no count, and fill_json_rows has
// to treat it the same way.
void scan_json_value(Xml2DbScan& scan, std::vector<std::string>& names, const json::value& v) {
  if (v.is_array()) {
    for (const auto& e : v.as_array()) scan_json_value(scan, names, e);
  } else if (v.is_object()) {
    for (const auto& [name, value] : sorted_members(v.as_object())) {
      if (value->is_array()) {
        names.emplace_back(name);
        // The path is marked as repeated even for an empty or one-element array. Each element is
        // counted, null included, just as fill_json_rows calls open_row_for_path for each.
        scan.repeated_paths.insert(path_key(names));
        for (const auto& e : value->as_array()) {
          count_element(scan, names);
          scan_json_value(scan, names, e);
        }
        names.pop_back();
      } else if (value->is_object()) {
        names.emplace_back(name);
        count_element(scan, names);
        scan_json_value(scan, names, *value);
        names.pop_back();
      } else if (is_scalar(*value)) {
        record_value(scan, names, name, json_scalar_text(*value));
      }
    }
  } else if (is_scalar(v)) {
    record_value(scan, names, std::nullopt, json_scalar_text(v));
  }
}

// The walk of one record into rows, the JSON twin of the XML row reader.
class RecordRows {
 public:
  // The walker keeps references, so the model and the counters must outlive it. The counters are
  // not reset between records, so ids run on through the whole file.
  RecordRows(const Xml2DbModel& model, std::vector<std::int64_t>& next_id)
      : model_(model), next_id_(next_id) {}

  std::vector<JsonRecordRow> json_record_rows(const std::string& root, const json::value& record) {
    rows_.clear();
    names_.assign(1, root);
    // Table 0 is taken to be the root's table, and its row has no parent id.
    const std::size_t r = new_import_row(0, std::nullopt);
    fill_json_rows(record, r);
    return std::move(rows_);
  }

 private:
  std::size_t new_import_row(std::size_t table, std::optional<std::string> parent_id) {
    const Xml2DbTable& t = model_.tables[table];
    JsonRecordRow row;
    row.table = table;
    row.cells.resize(1 + (t.parent_key ? 1 : 0) + t.columns.size());
    // The counters start at 0 and are raised before use, so the first id of a table is 1.
    row.cells[0] = std::to_string(++next_id_[table]);
    if (t.parent_key) row.cells[1] = std::move(parent_id);
    rows_.push_back(std::move(row));
    // Callers get an index because adding further rows may reallocate the vector and leave a
    // reference dangling.
    return rows_.size() - 1;
  }
  std::size_t open_row_for_path(std::size_t r) {
    const auto it = model_.table_by_path.find(path_key(names_));
    // A path without a table of its own keeps the enclosing row, which lets the fields of a nested
    // object become columns of its parent.
    if (it == model_.table_by_path.end()) return r;
    return new_import_row(it->second, rows_[r].cells[0]);
  }
  // The empty string is stored as the empty text; null never reaches here.
  void place_json_value(std::size_t r, const std::optional<std::string_view>& member,
                        std::string text) {
    const auto it = model_.column_by_key.find(field_key(path_key(names_), member));
    if (it == model_.column_by_key.end()) return;
    JsonRecordRow& row = rows_[r];
    // A column number has meaning only within its own table, so a value whose column belongs to a
    // different table is dropped.
    if (it->second.table != row.table) return;
    // Data columns follow `_id` and, where present, the parent key: column 2 of a child table is
    // cell 4.
    const std::size_t offset = model_.tables[row.table].parent_key ? 2 : 1;
    row.cells[it->second.column + offset] = std::move(text);
  }
  void fill_json_rows(const json::value& v, std::size_t r) {
    if (v.is_array()) {
      for (const auto& e : v.as_array()) fill_json_rows(e, r);
    } else if (v.is_object()) {
      for (const auto& [name, value] : sorted_members(v.as_object())) {
        if (value->is_array()) {
          names_.emplace_back(name);
          for (const auto& e : value->as_array()) fill_json_rows(e, open_row_for_path(r));
          names_.pop_back();
        } else if (value->is_object()) {
          names_.emplace_back(name);
          fill_json_rows(*value, open_row_for_path(r));
          names_.pop_back();
        } else if (is_scalar(*value)) {
          place_json_value(r, name, json_scalar_text(*value));
        }
      }
    } else if (is_scalar(v)) {
      place_json_value(r, std::nullopt, json_scalar_text(v));
    }
  }

  const Xml2DbModel& model_;
  std::vector<std::int64_t>& next_id_;
  std::vector<std::string> names_;
  std::vector<JsonRecordRow> rows_;
};

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension after the last "."; none when the only "." starts the name.
std::optional<std::string_view> extension(std::string_view path) {
  const std::string_view name = file_name(path);
  const std::size_t dot = name.rfind('.');
  // `.json` has no extension, while `report.` has an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

ImportFileKind import_file_kind(std::string_view path) {
  const auto ext = extension(path);
  if (!ext || !core::is_valid_utf8(*ext)) return ImportFileKind::Xml;
  if (core::iequals_ascii(*ext, "json")) return ImportFileKind::Json;
  if (core::iequals_ascii(*ext, "jsonl") || core::iequals_ascii(*ext, "ndjson"))
    return ImportFileKind::JsonLines;
  return ImportFileKind::Xml;
}

std::string json_root_name(std::string_view path) {
  std::string_view name = file_name(path);
  // Only the last extension is cut: `data.v2.json` gives `data.v2`.
  if (extension(path)) name = name.substr(0, name.rfind('.'));
  if (!core::is_valid_utf8(name) || core::trim_unicode_space(name).empty()) return "root";
  return std::string(name);
}

std::string json_scalar_text(const json::value& v) {
  if (v.is_bool()) return v.get_bool() ? "1" : "0";
  if (v.is_int64()) return std::to_string(v.get_int64());
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  if (v.is_double()) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v.get_double());
    std::string text(buf, static_cast<std::size_t>(r.ptr - buf));
    // A double of 3 is written as 3 and becomes 3.0, which keeps it apart from an integer. Text
    // with a point or an exponent stays as it is, and the `n` covers inf and nan.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
  }
  // A JSON string is the value as written, spaces included.
  if (v.is_string()) return std::string(v.get_string());
  return {};
}

Xml2DbScan analyze_json_file(const std::string& path, bool lines) {
  Xml2DbScan scan;
  const std::string root = json_root_name(path);
  scan.root = root;
  std::vector<std::string> names{root};
  for_each_record(path, lines, [&](const json::value& record) {
    count_element(scan, names);
    scan_json_value(scan, names, record);
  });
  return scan;
}

void for_each_json_record(const std::string& path, bool lines, const Xml2DbModel& model,
                          const std::function<void(std::vector<JsonRecordRow>&&)>& each) {
  // The root name begins every path key, so it must equal the one used in analyze_json_file. Both
  // derive it from the file name; a file renamed between the two passes would no longer match its
  // model.
  const std::string root = json_root_name(path);
  std::vector<std::int64_t> next_id(model.tables.size(), 0);
  RecordRows walker(model, next_id);
  for_each_record(path, lines,
                  [&](const json::value& record) { each(walker.json_record_rows(root, record)); });
}

std::vector<std::vector<JsonRecordRow>> read_json_records(const std::string& path, bool lines,
                                                          const Xml2DbModel& model) {
  // Holds the rows of all records in memory at once, whereas for_each_json_record hands them over
  // record by record.
  std::vector<std::vector<JsonRecordRow>> records;
  for_each_json_record(path, lines, model, [&](std::vector<JsonRecordRow>&& rows) {
    records.push_back(std::move(rows));
  });
  return records;
}

}  // namespace quorsql::import
