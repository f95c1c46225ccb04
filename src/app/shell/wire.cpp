#include "app/shell/wire.hpp"

#include <algorithm>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>

#include "core/error.hpp"
#include "core/json_writer.hpp"

namespace quorsql::app::shell {
namespace {

// Record readers visit keys in ascending byte order, whatever order the page
// wrote them in; the parser already keeps the last of repeated keys.
void sort_keys(boost::json::value& v) {
  if (auto* arr = v.if_array()) {
    for (auto& item : *arr) sort_keys(item);
    return;
  }
  auto* obj = v.if_object();
  if (!obj) return;
  std::vector<std::pair<std::string, boost::json::value>> members;
  members.reserve(obj->size());
  for (auto& kv : *obj) {
    sort_keys(kv.value());
    members.emplace_back(std::string(kv.key()), std::move(kv.value()));
  }
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  obj->clear();
  for (auto& [k, v] : members) obj->emplace(k, std::move(v));
}

// The request of a parsed frame; the arguments are moved out of `doc`.
Request read_request(boost::json::value doc, std::string* partial_id) {
  auto* obj = doc.if_object();
  if (!obj) throw Error("request is not a JSON object");

  Request req;
  const auto* id = obj->if_contains("id");
  if (!id || !(id->is_int64() || id->is_uint64() || id->is_string()))
    throw Error("request has no number or text `id`");
  req.id_json = boost::json::serialize(*id);
  if (partial_id) *partial_id = req.id_json;

  const auto* cmd = obj->if_contains("cmd");
  if (!cmd || !cmd->is_string()) throw Error("request has no text `cmd`");
  req.cmd = std::string(cmd->get_string());

  auto* args = obj->if_contains("args");
  if (!args || args->is_null()) {
    req.args = boost::json::object();
  } else if (args->is_object()) {
    req.args = std::move(*args);
    sort_keys(req.args);
  } else {
    throw Error("request `args` is not an object");
  }
  return req;
}

}  // namespace

Request parse_request(std::string_view frame, std::string* partial_id) {
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(frame, ec);
  if (ec) throw Error("request is not valid JSON");
  return read_request(std::move(doc), partial_id);
}

namespace {

// Builds the frame's JSON value event by event, as boost::json's own parser
// does, except that a table argument goes straight into its table. Should a
// table argument turn out to hold anything but rows of texts and nulls, what
// was read of it is put back as JSON and it is read on as JSON.
class FrameReader {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  FrameReader(const TableArgs* table_args, std::size_t frame_bytes)
      : table_args_(table_args), frame_bytes_(frame_bytes) {
    values_.reset();
  }

  boost::json::value release() { return values_.release(); }
  // The command's name as it was read when the tables were.
  const std::string& tables_cmd() const { return tables_cmd_; }
  std::vector<std::pair<std::string, core::TextTable>> tables;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }

  bool on_object_begin(boost::system::error_code&) {
    if (in_table()) leave_table();
    const bool args = after_key_ && counts_.size() == 1 && key_ == "args";
    begin_value();
    counts_.push_back(0);
    if (args) {
      // Of repeated "args" the parser keeps the last.
      args_open_ = true;
      tables.clear();
    }
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) {
    values_.push_object(counts_.back());
    counts_.pop_back();
    if (counts_.size() == 1) args_open_ = false;
    return true;
  }
  bool on_array_begin(boost::system::error_code&) {
    if (in_table()) {
      if (table_depth_ == 1) {  // a row
        table().start_row();
        table_depth_ = 2;
        return true;
      }
      leave_table();
    } else if (table_key_now()) {
      // The member stays out of the JSON value; the table stands in for it.
      tables_cmd_ = cmd_;
      tables.emplace_back(key_, core::TextTable());
      table().reserve_for(frame_bytes_);
      table_depth_ = 1;
      after_key_ = false;
      return true;
    }
    begin_value();
    counts_.push_back(0);
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    if (in_table()) {
      --table_depth_;
      return true;
    }
    values_.push_array(counts_.back());
    counts_.pop_back();
    return true;
  }
  bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
    if (!key_open_) key_.clear();
    key_open_ = true;
    key_.append(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, boost::system::error_code&) {
    if (!key_open_) key_.clear();
    key_open_ = false;
    key_.append(s);
    if (counts_.size() == 1 && key_ == "cmd") cmd_.clear();
    // The parser keeps the last of repeated keys; so does a table argument.
    if (counts_.size() == 2 && args_open_)
      std::erase_if(tables, [&](const auto& t) { return t.first == key_; });
    after_key_ = true;  // pushed with its value, which may be a table
    return true;
  }
  bool on_string_part(std::string_view s, std::size_t, boost::system::error_code&) {
    string_text(s, false);
    return true;
  }
  bool on_string(std::string_view s, std::size_t, boost::system::error_code&) {
    string_text(s, true);
    return true;
  }
  bool on_number_part(std::string_view, boost::system::error_code&) {
    if (in_table()) leave_table();
    return true;
  }
  bool on_int64(std::int64_t v, std::string_view, boost::system::error_code&) {
    scalar();
    values_.push_int64(v);
    return true;
  }
  bool on_uint64(std::uint64_t v, std::string_view, boost::system::error_code&) {
    scalar();
    values_.push_uint64(v);
    return true;
  }
  bool on_double(double v, std::string_view, boost::system::error_code&) {
    scalar();
    values_.push_double(v);
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) {
    scalar();
    values_.push_bool(b);
    return true;
  }
  bool on_null(boost::system::error_code&) {
    if (table_depth_ == 2) {
      table().add_null();
      return true;
    }
    scalar();
    values_.push_null();
    return true;
  }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }

 private:
  bool in_table() const { return table_depth_ > 0; }
  core::TextTable& table() { return tables.back().second; }
  // An array begins as the value of a member of "args" that is a table.
  bool table_key_now() const {
    return after_key_ && counts_.size() == 2 && args_open_ && table_args_ && *table_args_ &&
           !cmd_.empty() && (*table_args_)(cmd_, key_);
  }
  // A value begins in the open array or object (after its key).
  void begin_value() {
    if (after_key_) {
      values_.push_key(key_);
      after_key_ = false;
    }
    if (!counts_.empty()) ++counts_.back();
  }
  // Text of a string value; `last` with its final bytes.
  void string_text(std::string_view s, bool last) {
    if (table_depth_ == 2) {
      if (cell_open_)
        table().extend_cell(s);
      else
        table().add_cell(s);
      cell_open_ = !last;
      return;
    }
    if (in_table()) leave_table();
    if (!string_open_) begin_value();
    string_open_ = !last;
    // The command's name, read before its arguments, says which are tables.
    if (counts_.size() == 1 && key_ == "cmd") cmd_.append(s);
    if (last)
      values_.push_string(s);
    else
      values_.push_chars(s);
  }
  void scalar() {
    if (in_table()) leave_table();
    begin_value();
  }
  // The table read so far is put back as JSON, its last row left open when
  // the reading stopped inside it.
  void leave_table() {
    core::TextTable t = std::move(tables.back().second);
    key_ = std::move(tables.back().first);
    tables.pop_back();
    const bool in_row = table_depth_ == 2;
    table_depth_ = 0;
    after_key_ = true;
    begin_value();
    counts_.push_back(t.rows());
    const auto push_cells = [&](std::size_t r) {
      for (std::size_t c = 0; c < t.width(r); ++c) {
        if (const auto v = t.cell(r, c))
          values_.push_string(*v);
        else
          values_.push_null();
      }
    };
    for (std::size_t r = 0; r + (in_row ? 1 : 0) < t.rows(); ++r) {
      push_cells(r);
      values_.push_array(t.width(r));
    }
    if (in_row) {
      push_cells(t.rows() - 1);
      counts_.push_back(t.width(t.rows() - 1));
    }
  }

  const TableArgs* table_args_;
  std::size_t frame_bytes_;
  boost::json::value_stack values_;
  std::vector<std::size_t> counts_;  // per open array or object: its values so far
  std::string key_, cmd_, tables_cmd_;
  bool key_open_ = false;
  bool after_key_ = false;
  bool args_open_ = false;
  bool string_open_ = false;
  bool cell_open_ = false;
  int table_depth_ = 0;  // 1 inside the table, 2 inside one of its rows
};

}  // namespace

Request parse_request(std::vector<std::string> pieces, std::string* partial_id,
                      const TableArgs& table_args) {
  std::size_t bytes = 0;
  for (const auto& piece : pieces) bytes += piece.size();
  boost::json::basic_parser<FrameReader> parser(boost::json::parse_options{}, &table_args, bytes);
  boost::system::error_code ec;
  constexpr std::size_t kTrimEvery = 8u << 20;
  std::size_t freed = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::size_t n =
        parser.write_some(i + 1 < pieces.size(), pieces[i].data(), pieces[i].size(), ec);
    // Text after the JSON value is not taken: the frame is no request.
    if (ec || n != pieces[i].size()) throw Error("request is not valid JSON");
    freed += pieces[i].size();
    std::string().swap(pieces[i]);
#ifdef __GLIBC__
    // Read pieces are freed below others still held, where the heap cannot
    // shrink; their pages go back now, so a large frame and what is read
    // from it are not resident side by side.
    if (freed >= kTrimEvery) {
      malloc_trim(0);
      freed = 0;
    }
#endif
  }
  if (pieces.empty()) parser.write_some(false, nullptr, 0, ec);
  if (ec || !parser.done()) throw Error("request is not valid JSON");
  FrameReader& reader = parser.handler();
  Request req = read_request(reader.release(), partial_id);
  if (reader.tables.empty() || req.cmd == reader.tables_cmd()) {
    req.tables = std::move(reader.tables);
    return req;
  }
  // A later "cmd" named another command, whose arguments are all JSON.
  for (auto& [key, table] : reader.tables) {
    boost::json::array rows;
    for (std::size_t r = 0; r < table.rows(); ++r) {
      boost::json::array& row = rows.emplace_back(boost::json::array()).as_array();
      for (std::size_t c = 0; c < table.width(r); ++c) {
        if (const auto v = table.cell(r, c))
          row.emplace_back(boost::json::string(*v));
        else
          row.emplace_back(nullptr);
      }
    }
    req.args.as_object()[key] = std::move(rows);
  }
  sort_keys(req.args);
  return req;
}

std::string ok_frame(std::string_view id_json, std::string_view value_json) {
  std::string out;
  out.reserve(id_json.size() + value_json.size() + 16);
  out += "{\"id\":";
  out += id_json;
  out += ",\"ok\":";
  out += value_json;
  out += '}';
  return out;
}

std::string err_frame(std::string_view id_json, std::string_view text) {
  std::string out = "{\"id\":";
  out += id_json;
  out += ",\"err\":";
  core::append_json_string(out, text);
  out += '}';
  return out;
}

std::string event_frame(std::string_view name, std::string_view payload_json) {
  std::string out = "{\"event\":";
  core::append_json_string(out, name);
  out += ",\"payload\":";
  // An event without payload still carries a JSON value.
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += '}';
  return out;
}

}  // namespace quorsql::app::shell
