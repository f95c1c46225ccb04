#include "app/shell/wire.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>

#include "command/args.hpp"
#include "core/error.hpp"
#include "core/json_writer.hpp"
#include "records/read.hpp"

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

// A streamed table's rows go to its feed in blocks: a small first one, so
// the command starts writing at once, then larger ones. With the feed's
// lead these bound what a streamed request holds, whatever its size.
constexpr std::size_t kFirstBlockRows = 2048;
constexpr std::size_t kBlockRows = 16384;
constexpr std::size_t kBlockBytes = 2u << 20;
// Room past the bytes at which a block is passed on, so the row that
// crosses them does not make the block's text grow (and be copied).
constexpr std::size_t kBlockSlack = 256u << 10;
constexpr std::size_t kFirstBlockBytes = 1u << 20;

// Builds the frame's JSON value event by event, as boost::json's own parser
// does, except that a table argument goes straight into its table. Should a
// table argument turn out to hold anything but rows of texts and nulls, what
// was read of it is put back as JSON and it is read on as JSON, unless it
// streams: its request is handed over when it begins, and such a fault then
// fails its feed with the text the command's argument reader would give.
class FrameReader {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  FrameReader(const TableArgs* table_args, std::size_t frame_bytes,
              const std::function<void(Request)>* early)
      : table_args_(table_args), frame_bytes_(frame_bytes), early_(early) {
    values_.reset();
  }

  boost::json::value release() { return values_.release(); }
  // The request's id as JSON text once it was read whole; empty before.
  const std::string& id_json() const { return id_json_; }
  // The command's name as it was read when the tables were.
  const std::string& tables_cmd() const { return tables_cmd_; }
  std::vector<std::pair<std::string, core::TextTable>> tables;

  // Set once the request was handed over: its table's rows go here.
  std::shared_ptr<core::TableFeed> feed;
  // Why reading stopped after the hand-over, when the rows or what follows
  // them were at fault (empty: the JSON itself).
  std::string stream_fault;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code& ec) {
    if (feed && closes_left_ != 0) return fault(ec, kGoesOn);
    return true;
  }

  bool on_object_begin(boost::system::error_code& ec) {
    if (feed) return stream_value(ec, boost::json::object());
    if (in_table()) leave_table();
    const bool args = after_key_ && counts_.size() == 1 && key_ == "args";
    begin_value();
    counts_.push_back(0);
    if (args) {
      // Of repeated "args" the parser keeps the last.
      args_open_ = true;
      tables.clear();
      args_keys_.clear();
    }
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code& ec) {
    if (feed) {
      // After a streamed table only the ends of the arguments and of the
      // request may follow.
      if (in_table() || closes_left_ == 0) return fault(ec, kGoesOn);
      --closes_left_;
      return true;
    }
    values_.push_object(counts_.back());
    counts_.pop_back();
    if (counts_.size() == 1) args_open_ = false;
    return true;
  }
  bool on_array_begin(boost::system::error_code& ec) {
    if (feed) {
      if (table_depth_ != 1) return stream_value(ec, boost::json::array());
      table().start_row();
      table_depth_ = 2;
      return true;
    }
    if (in_table()) {
      if (table_depth_ == 1) {  // a row
        table().start_row();
        table_depth_ = 2;
        return true;
      }
      leave_table();
    } else if (const TableArg rule = table_rule(); rule.table) {
      // The member stays out of the JSON value; the table stands in for it.
      tables_cmd_ = cmd_;
      tables.emplace_back(key_, core::TextTable());
      table_depth_ = 1;
      after_key_ = false;
      if (streams_now(rule))
        hand_over();
      else
        table().reserve_for(frame_bytes_);
      return true;
    }
    begin_value();
    counts_.push_back(0);
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code& ec) {
    if (feed) {
      if (table_depth_ == 0) return fault(ec, kGoesOn);
      if (--table_depth_ == 1) {
        if (block_full()) pass_block();
      } else {
        pass_block();
      }
      return true;
    }
    if (in_table()) {
      --table_depth_;
      return true;
    }
    values_.push_array(counts_.back());
    counts_.pop_back();
    return true;
  }
  bool on_key_part(std::string_view s, std::size_t, boost::system::error_code& ec) {
    if (feed) return fault(ec, kGoesOn);
    if (!key_open_) key_.clear();
    key_open_ = true;
    key_.append(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, boost::system::error_code& ec) {
    if (feed) return fault(ec, kGoesOn);
    if (!key_open_) key_.clear();
    key_open_ = false;
    key_.append(s);
    if (counts_.size() == 1 && key_ == "cmd") cmd_.clear();
    if (counts_.size() == 1 && key_ == "id") {
      id_read_ = false;
      id_json_.clear();
      id_text_.clear();
    }
    // The parser keeps the last of repeated keys; so does a table argument.
    if (counts_.size() == 2 && args_open_) {
      std::erase_if(tables, [&](const auto& t) { return t.first == key_; });
      args_keys_.push_back(key_);
    }
    after_key_ = true;  // pushed with its value, which may be a table
    return true;
  }
  bool on_string_part(std::string_view s, std::size_t, boost::system::error_code&) {
    if (feed && table_depth_ != 2) {
      fault_text_.append(s);
      return true;
    }
    string_text(s, false);
    return true;
  }
  bool on_string(std::string_view s, std::size_t, boost::system::error_code& ec) {
    if (feed && table_depth_ != 2) {
      fault_text_.append(s);
      return stream_value(ec, boost::json::string(fault_text_));
    }
    string_text(s, true);
    return true;
  }
  bool on_number_part(std::string_view, boost::system::error_code&) {
    if (in_table() && !feed) leave_table();
    return true;
  }
  bool on_int64(std::int64_t v, std::string_view, boost::system::error_code& ec) {
    if (feed) return stream_value(ec, v);
    if (at_id()) id_json_ = std::to_string(v);
    scalar(true);
    values_.push_int64(v);
    return true;
  }
  bool on_uint64(std::uint64_t v, std::string_view, boost::system::error_code& ec) {
    if (feed) return stream_value(ec, v);
    if (at_id()) id_json_ = std::to_string(v);
    scalar(true);
    values_.push_uint64(v);
    return true;
  }
  bool on_double(double v, std::string_view, boost::system::error_code& ec) {
    if (feed) return stream_value(ec, v);
    scalar();
    values_.push_double(v);
    return true;
  }
  bool on_bool(bool b, boost::system::error_code& ec) {
    if (feed) return stream_value(ec, b);
    scalar();
    values_.push_bool(b);
    return true;
  }
  bool on_null(boost::system::error_code& ec) {
    if (table_depth_ == 2) {
      table().add_null();
      return true;
    }
    if (feed) return stream_value(ec, nullptr);
    scalar();
    values_.push_null();
    return true;
  }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }

 private:
  static constexpr const char* kGoesOn =
      "the request goes on after its streamed rows, which must be its last argument";

  bool in_table() const { return table_depth_ > 0; }
  core::TextTable& table() { return feed ? block_ : tables.back().second; }
  // How the array that begins now is read: a table when it is the value of a
  // member of "args" that the command takes as one.
  TableArg table_rule() const {
    if (!(after_key_ && counts_.size() == 2 && args_open_ && table_args_ && *table_args_ &&
          !cmd_.empty()))
      return {};
    return (*table_args_)(cmd_, key_);
  }
  // The request can be handed over now: it has its id and command, and
  // every other argument of the command came before this table.
  bool streams_now(const TableArg& rule) const {
    if (!early_ || !*early_ || rule.streams_after.empty() || !id_read_) return false;
    for (const auto& k : rule.streams_after)
      if (std::find(args_keys_.begin(), args_keys_.end(), k) == args_keys_.end()) return false;
    return true;
  }
  // Closes the arguments and the request with what was read, hands the
  // request over with the table's feed, and reads the rows on into blocks.
  void hand_over() {
    values_.push_object(counts_[1]);
    values_.push_object(counts_[0]);
    Request req = read_request(values_.release(), nullptr);
    values_.reset();
    core::TextTable none;
    feed = std::make_shared<core::TableFeed>();
    std::string key = std::move(tables.back().first);
    tables.pop_back();
    for (auto& [k, t] : tables) req.tables.emplace_back(k, core::TableFeed::whole(std::move(t)));
    tables.clear();
    req.tables.emplace_back(std::move(key), core::TableFeed::consumer_of(feed));
    stream_key_ = req.tables.back().first;
    counts_.clear();
    closes_left_ = 2;
    block_.reserve_for(std::min(frame_bytes_, kFirstBlockBytes));
    (*early_)(std::move(req));
  }
  bool block_full() const {
    const std::size_t rows = blocks_passed_ == 0 ? kFirstBlockRows : kBlockRows;
    return block_.rows() >= rows || block_.text_bytes() >= kBlockBytes;
  }
  void pass_block() {
    if (block_.empty()) return;
    // Rows nobody wants any more (abandoned, or the command let go of its
    // feed) are only read, not kept. push() waits while the command is
    // behind.
    if (!feed->abandoned()) feed->push(std::move(block_));
    block_ = core::TextTable();
    block_.reserve_for(kBlockBytes + kBlockSlack);
    ++blocks_passed_;
  }
  // A value in a streamed table where its rows or cells must be, or after
  // it: the text the argument reader gives for it.
  bool stream_value(boost::system::error_code& ec, const boost::json::value& v) {
    if (table_depth_ == 0) return fault(ec, kGoesOn);
    std::string detail = "the value could not be read";
    try {
      if (table_depth_ == 1)
        records::read<core::TextTable::Row>(v);
      else
        records::read<std::optional<std::string>>(v);
    } catch (const records::ReadError& e) {
      detail = e.what();
    }
    return fault(ec, command::invalid_arg(cmd_, stream_key_, detail).text());
  }
  bool fault(boost::system::error_code& ec, std::string text) {
    stream_fault = std::move(text);
    ec = boost::json::error::syntax;
    return false;
  }

 public:
  // The streamed rows end with `text` (or the fault found): the whole rows
  // read before it are passed on, then the feed fails.
  void end_stream(const std::string& text) {
    if (table_depth_ == 2) block_.drop_last_row();
    table_depth_ = 0;
    pass_block();
    feed->fail(stream_fault.empty() ? text : stream_fault);
  }

 private:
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
    if (counts_.size() == 1 && key_ == "id") {
      id_text_.append(s);
      if (last) {
        id_read_ = true;
        id_json_ = boost::json::serialize(boost::json::string(id_text_));
      }
    }
    if (last)
      values_.push_string(s);
    else
      values_.push_chars(s);
  }
  bool at_id() const { return counts_.size() == 1 && after_key_ && key_ == "id"; }
  // `id_like`: an integer, which may be the request's id.
  void scalar(bool id_like = false) {
    if (in_table()) leave_table();
    if (counts_.size() == 1 && after_key_ && key_ == "id") id_read_ = id_like;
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
  const std::function<void(Request)>* early_;
  boost::json::value_stack values_;
  std::vector<std::size_t> counts_;  // per open array or object: its values so far
  std::string key_, cmd_, tables_cmd_;
  std::vector<std::string> args_keys_;  // the members of "args" so far
  bool key_open_ = false;
  bool after_key_ = false;
  bool args_open_ = false;
  bool string_open_ = false;
  bool cell_open_ = false;
  bool id_read_ = false;
  std::string id_json_, id_text_;  // the request's id, as JSON and as read
  int table_depth_ = 0;  // 1 inside the table, 2 inside one of its rows
  // Streaming: the rows not yet passed on, the objects left to close.
  core::TextTable block_;
  std::size_t blocks_passed_ = 0;
  int closes_left_ = 0;
  std::string stream_key_, fault_text_;
};

constexpr const char* kNotJson = "request is not valid JSON";
constexpr const char* kTooDeep = "request is nested more than 32 levels deep";

}  // namespace

struct RequestReader::Parser {
  Parser(TableArgs a, std::size_t frame_bytes, std::function<void(Request)> e)
      : table_args(std::move(a)),
        early(std::move(e)),
        json(boost::json::parse_options{}, &table_args, frame_bytes, &early) {}
  TableArgs table_args;
  std::function<void(Request)> early;
  boost::json::basic_parser<FrameReader> json;
  bool broken = false;  // a fault was found; later pieces are not read
};

RequestReader::RequestReader(TableArgs table_args, std::size_t frame_bytes,
                             std::function<void(Request)> early)
    : parser_(std::make_unique<Parser>(std::move(table_args), frame_bytes, std::move(early))) {}

RequestReader::~RequestReader() = default;

bool RequestReader::handed_over() const { return parser_->json.handler().feed != nullptr; }

void RequestReader::abandon(const std::string& text) {
  if (parser_->broken) return;
  parser_->broken = true;
  if (FrameReader& reader = parser_->json.handler(); reader.feed) reader.end_stream(text);
}

const std::string& RequestReader::id_json() const { return parser_->json.handler().id_json(); }

void RequestReader::read(std::string_view piece, std::string* partial_id) {
  if (parser_->broken) return;
  boost::system::error_code ec;
  const std::size_t n = parser_->json.write_some(true, piece.data(), piece.size(), ec);
  // Text after the JSON value is not taken: the frame is no request.
  if (ec || n != piece.size()) {
    parser_->broken = true;
    FrameReader& reader = parser_->json.handler();
    // A frame too deep to read is still a request when its id came first;
    // other faults leave the frame no request at all.
    const bool too_deep = ec == boost::json::error::too_deep;
    const char* text = too_deep ? kTooDeep : kNotJson;
    if (!reader.feed) {
      if (partial_id && too_deep) *partial_id = reader.id_json();
      throw Error(text);
    }
    reader.end_stream(text);
    return;
  }
}

std::optional<Request> RequestReader::finish(std::string* partial_id) {
  FrameReader& reader = parser_->json.handler();
  if (parser_->broken) {
    if (!reader.feed) throw Error(kNotJson);
    return std::nullopt;
  }
  boost::system::error_code ec;
  parser_->json.write_some(false, nullptr, 0, ec);
  if (ec || !parser_->json.done()) {
    parser_->broken = true;
    if (!reader.feed) throw Error(kNotJson);
    reader.end_stream(kNotJson);
    return std::nullopt;
  }
  if (reader.feed) {
    reader.feed->finish();
    return std::nullopt;
  }
  Request req = read_request(reader.release(), partial_id);
  if (reader.tables.empty() || req.cmd == reader.tables_cmd()) {
    for (auto& [key, table] : reader.tables)
      req.tables.emplace_back(std::move(key), core::TableFeed::whole(std::move(table)));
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

Request parse_request(std::vector<std::string> pieces, std::string* partial_id,
                      const TableArgs& table_args) {
  std::size_t bytes = 0;
  for (const auto& piece : pieces) bytes += piece.size();
  RequestReader reader(table_args, bytes);
  for (auto& piece : pieces) {
    reader.read(piece, partial_id);
    // Let go of once read, so the frame and what is read of it are not
    // held side by side.
    std::string().swap(piece);
  }
  return *reader.finish(partial_id);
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
