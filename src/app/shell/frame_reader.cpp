#include "app/shell/frame_reader.hpp"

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
  boost::json::object sorted(obj->storage());
  sorted.reserve(obj->size());
  for (auto* kv : core::members_in_key_order(*obj)) {
    sort_keys(kv->value());
    sorted.emplace(kv->key(), std::move(kv->value()));
  }
  *obj = std::move(sorted);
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

// The blocks a streamed table's rows are passed on in (RowBlocks).
constexpr std::size_t kFirstBlockRows = 2048;
constexpr std::size_t kBlockRows = 16384;
constexpr std::size_t kBlockBytes = 2u << 20;
// Room past the bytes at which a block is passed on, so the row that
// crosses them does not make the block's text grow (and be copied).
constexpr std::size_t kBlockSlack = 256u << 10;
constexpr std::size_t kFirstBlockBytes = 1u << 20;
// A block given back is filled again unless a row far larger than most made
// it grow past this: such room is freed instead of kept for the feed's life.
constexpr std::size_t kReusedRoomMax = 4 * (kBlockBytes + kBlockSlack);

// The rows of a handed-over table on their way to its feed, in blocks: a
// small first one, so the command starts writing at once, then larger ones.
// With the feed's lead these bound what a streamed request holds, whatever
// its size.
class RowBlocks {
 public:
  // The feed the command reads; `frame_bytes` sizes the first block.
  std::shared_ptr<core::TableFeed> start(std::size_t frame_bytes) {
    feed_ = std::make_shared<core::TableFeed>();
    feed_->reuse_blocks();
    block_.reserve_for(std::min(frame_bytes, kFirstBlockBytes));
    return feed_;
  }
  // The block the rows are read into.
  core::TextTable& block() { return block_; }
  // After each row: a full block is passed on.
  void row_ended() {
    const std::size_t rows = passed_ == 0 ? kFirstBlockRows : kBlockRows;
    if (block_.rows() >= rows || block_.text_bytes() >= kBlockBytes) pass();
  }
  void pass() {
    if (block_.empty()) return;
    // Rows nobody wants any more (abandoned, or the command let go of its
    // feed) are only read, not kept. push() waits while the command is
    // behind.
    if (!feed_->abandoned()) feed_->push(std::move(block_));
    block_ = next_block();
    ++passed_;
  }
  // The rows ended with their frame.
  void finish() { feed_->finish(); }
  // The rows end with `text`: a row left open is dropped, the whole rows
  // before it are passed on, then the feed fails.
  void fail(bool row_open, const std::string& text) {
    if (row_open) block_.drop_last_row();
    pass();
    feed_->fail(text);
  }

 private:
  // One the command gave back, so the blocks' memory is allocated once per
  // feed (the lead, and the blocks on each side of it) and reused.
  core::TextTable next_block() {
    if (auto spare = feed_->spare(); spare && spare->room_bytes() <= kReusedRoomMax)
      return std::move(*spare);
    core::TextTable fresh;
    fresh.reserve_for(kBlockBytes + kBlockSlack);
    return fresh;
  }

  std::shared_ptr<core::TableFeed> feed_;
  core::TextTable block_;
  std::size_t passed_ = 0;
};

constexpr const char* kGoesOn =
    "the request goes on after its streamed rows, which must be its last argument";

// Pushes the rows of `t` as the JSON they were read from, each an array of
// texts and nulls. With `last_row_open` the last row's cells are pushed but
// its array is left for the caller to close.
void push_table_json(boost::json::value_stack& values, const core::TextTable& t,
                     bool last_row_open) {
  for (std::size_t r = 0; r < t.rows(); ++r) {
    for (std::size_t c = 0; c < t.width(r); ++c) {
      if (const auto v = t.cell(r, c))
        values.push_string(*v);
      else
        values.push_null();
    }
    if (!(last_row_open && r + 1 == t.rows())) values.push_array(t.width(r));
  }
}

// A whole table as the JSON array it was read from.
boost::json::value table_json(const core::TextTable& t) {
  boost::json::value_stack values;
  values.reset();
  push_table_json(values, t, false);
  values.push_array(t.rows());
  return values.release();
}

// Builds the frame's JSON value event by event, as boost::json's own parser
// does, except that a table argument goes straight into its table. Should a
// table argument turn out to hold anything but rows of texts and nulls, what
// was read of it is put back as JSON and it is read on as JSON, unless it
// streams: its request is handed over when it begins, and such a fault then
// fails its feed with the text the command's argument reader would give.
//
// Each handler does the step of the mode it is in; `in_row_` says where in
// a table (either kind) the reading stands.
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

  // The whole frame read without a hand-over: its JSON and its tables.
  boost::json::value release() { return values_.release(); }
  std::vector<std::pair<std::string, core::TextTable>>& tables() { return tables_; }
  // The request's id as JSON text once it was read whole; empty before.
  const std::string& id_json() const { return id_json_; }
  // The command's name as it was read when the tables were.
  const std::string& tables_cmd() const { return tables_cmd_; }
  bool handed_over() const { return mode_ == Mode::stream || mode_ == Mode::stream_end; }

  // After the hand-over: the frame ended whole, and so do the rows.
  void finish_stream() { streamed_.finish(); }
  // After the hand-over: the streamed rows end with `text` (or the fault
  // found): the whole rows read before it are passed on, then the feed
  // fails.
  void end_stream(const std::string& text) {
    streamed_.fail(mode_ == Mode::stream && in_row_, stream_fault_.empty() ? text : stream_fault_);
    in_row_ = false;
    mode_ = Mode::stream_end;
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code& ec) {
    if (handed_over() && closes_left_ != 0) return fault(ec, kGoesOn);
    return true;
  }

  bool on_object_begin(boost::system::error_code& ec) {
    switch (mode_) {
      case Mode::json:
        return open_object();
      case Mode::table:
        leave_table();
        return open_object();
      case Mode::stream:
      case Mode::stream_end:
        return stream_value(ec, boost::json::object());
    }
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code& ec) {
    switch (mode_) {
      case Mode::json:
      case Mode::table:  // never: an object in a table left it
        return close_object();
      case Mode::stream:
        return fault(ec, kGoesOn);
      case Mode::stream_end:
        return close_after_stream(ec);
    }
    return true;
  }
  bool on_array_begin(boost::system::error_code& ec) {
    switch (mode_) {
      case Mode::json:
        if (const TableArg rule = table_rule(); rule.table) return begin_table(rule);
        return open_array();
      case Mode::table:
        if (!in_row_) return start_row();
        leave_table();  // a list in a cell
        return open_array();
      case Mode::stream:
        if (!in_row_) return start_row();
        return stream_value(ec, boost::json::array());
      case Mode::stream_end:
        return stream_value(ec, boost::json::array());
    }
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code& ec) {
    switch (mode_) {
      case Mode::json:
        return close_array();
      case Mode::table:
        return in_row_ ? end_row() : end_table();
      case Mode::stream:
        return in_row_ ? end_streamed_row() : end_streamed_table();
      case Mode::stream_end:
        return fault(ec, kGoesOn);
    }
    return true;
  }
  bool on_key_part(std::string_view s, std::size_t, boost::system::error_code& ec) {
    if (handed_over()) return fault(ec, kGoesOn);
    return key_text(s, false);
  }
  bool on_key(std::string_view s, std::size_t, boost::system::error_code& ec) {
    if (handed_over()) return fault(ec, kGoesOn);
    return key_text(s, true);
  }
  bool on_string_part(std::string_view s, std::size_t, boost::system::error_code& ec) {
    return string_text(s, false, ec);
  }
  bool on_string(std::string_view s, std::size_t, boost::system::error_code& ec) {
    return string_text(s, true, ec);
  }
  bool on_number_part(std::string_view, boost::system::error_code&) {
    if (mode_ == Mode::table) leave_table();
    return true;
  }
  bool on_int64(std::int64_t v, std::string_view, boost::system::error_code& ec) {
    if (handed_over()) return stream_value(ec, v);
    if (at_id()) id_json_ = std::to_string(v);
    begin_scalar(true);
    values_.push_int64(v);
    return true;
  }
  bool on_uint64(std::uint64_t v, std::string_view, boost::system::error_code& ec) {
    if (handed_over()) return stream_value(ec, v);
    if (at_id()) id_json_ = std::to_string(v);
    begin_scalar(true);
    values_.push_uint64(v);
    return true;
  }
  bool on_double(double v, std::string_view, boost::system::error_code& ec) {
    if (handed_over()) return stream_value(ec, v);
    begin_scalar();
    values_.push_double(v);
    return true;
  }
  bool on_bool(bool b, boost::system::error_code& ec) {
    if (handed_over()) return stream_value(ec, b);
    begin_scalar();
    values_.push_bool(b);
    return true;
  }
  bool on_null(boost::system::error_code& ec) {
    if (in_row_) {
      table().add_null();
      return true;
    }
    if (handed_over()) return stream_value(ec, nullptr);
    begin_scalar();
    values_.push_null();
    return true;
  }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }

 private:
  enum class Mode {
    json,        // building the request's JSON value
    table,       // a table argument, read whole into tables_
    stream,      // a handed-over table's rows, passed to its feed in blocks
    stream_end,  // after them: only the ends of the arguments and the request
  };

  // ---- JSON ----

  bool open_object() {
    const bool args = after_key_ && counts_.size() == 1 && key_ == "args";
    begin_value();
    counts_.push_back(0);
    if (args) {
      // Of repeated "args" the parser keeps the last.
      args_open_ = true;
      tables_.clear();
      args_keys_.clear();
    }
    return true;
  }
  bool close_object() {
    values_.push_object(counts_.back());
    counts_.pop_back();
    if (counts_.size() == 1) args_open_ = false;
    return true;
  }
  bool open_array() {
    begin_value();
    counts_.push_back(0);
    return true;
  }
  bool close_array() {
    values_.push_array(counts_.back());
    counts_.pop_back();
    return true;
  }
  bool key_text(std::string_view s, bool last) {
    if (!key_open_) key_.clear();
    key_open_ = !last;
    key_.append(s);
    if (!last) return true;
    if (counts_.size() == 1 && key_ == "cmd") cmd_.clear();
    if (counts_.size() == 1 && key_ == "id") {
      id_read_ = false;
      id_json_.clear();
      id_text_.clear();
    }
    // The parser keeps the last of repeated keys; so does a table argument.
    if (counts_.size() == 2 && args_open_) {
      std::erase_if(tables_, [&](const auto& t) { return t.first == key_; });
      args_keys_.push_back(key_);
    }
    after_key_ = true;  // pushed with its value, which may be a table
    return true;
  }
  // Text of a string; `last` with its final bytes.
  bool string_text(std::string_view s, bool last, boost::system::error_code& ec) {
    if (in_row_) return cell_text(s, last);
    switch (mode_) {
      case Mode::json:
        break;
      case Mode::table:
        leave_table();
        break;
      case Mode::stream:
      case Mode::stream_end:
        fault_text_.append(s);
        return !last || stream_value(ec, boost::json::string(fault_text_));
    }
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
    return true;
  }
  bool at_id() const { return counts_.size() == 1 && after_key_ && key_ == "id"; }
  // A number, boolean or null begins; `id_like`: an integer, which may be
  // the request's id.
  void begin_scalar(bool id_like = false) {
    if (mode_ == Mode::table) leave_table();
    if (at_id()) id_read_ = id_like;
    begin_value();
  }
  // A value begins in the open array or object (after its key).
  void begin_value() {
    if (after_key_) {
      values_.push_key(key_);
      after_key_ = false;
    }
    if (!counts_.empty()) ++counts_.back();
  }

  // ---- a table read whole ----

  // How the array that begins now is read: a table when it is the value of a
  // member of "args" that the command takes as one.
  TableArg table_rule() const {
    if (!(after_key_ && counts_.size() == 2 && args_open_ && table_args_ && *table_args_ &&
          !cmd_.empty()))
      return {};
    return (*table_args_)(cmd_, key_);
  }
  // The member stays out of the JSON value; the table stands in for it.
  bool begin_table(const TableArg& rule) {
    tables_cmd_ = cmd_;
    tables_.emplace_back(key_, core::TextTable());
    mode_ = Mode::table;
    in_row_ = false;
    after_key_ = false;
    if (streams_now(rule))
      hand_over();
    else
      table().reserve_for(frame_bytes_);
    return true;
  }
  core::TextTable& table() {
    return mode_ == Mode::stream ? streamed_.block() : tables_.back().second;
  }
  bool start_row() {
    table().start_row();
    in_row_ = true;
    return true;
  }
  bool cell_text(std::string_view s, bool last) {
    if (cell_open_)
      table().extend_cell(s);
    else
      table().add_cell(s);
    cell_open_ = !last;
    return true;
  }
  bool end_row() {
    in_row_ = false;
    return true;
  }
  bool end_table() {
    mode_ = Mode::json;
    return true;
  }
  // The table read so far is put back as JSON, its last row left open when
  // the reading stopped inside it.
  void leave_table() {
    core::TextTable t = std::move(tables_.back().second);
    key_ = std::move(tables_.back().first);
    tables_.pop_back();
    const bool in_row = in_row_;
    mode_ = Mode::json;
    in_row_ = false;
    after_key_ = true;
    begin_value();
    counts_.push_back(t.rows());
    push_table_json(values_, t, in_row);
    if (in_row) counts_.push_back(t.width(t.rows() - 1));
  }

  // ---- a table streamed to its command ----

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
    std::string key = std::move(tables_.back().first);
    tables_.pop_back();
    for (auto& [k, t] : tables_) req.tables.emplace_back(k, core::TableFeed::whole(std::move(t)));
    tables_.clear();
    req.tables.emplace_back(std::move(key),
                            core::TableFeed::consumer_of(streamed_.start(frame_bytes_)));
    stream_key_ = req.tables.back().first;
    counts_.clear();
    closes_left_ = 2;
    mode_ = Mode::stream;
    (*early_)(std::move(req));
  }
  bool end_streamed_row() {
    in_row_ = false;
    streamed_.row_ended();
    return true;
  }
  bool end_streamed_table() {
    streamed_.pass();
    mode_ = Mode::stream_end;
    return true;
  }
  // After the streamed table only the ends of the arguments and of the
  // request may follow.
  bool close_after_stream(boost::system::error_code& ec) {
    if (closes_left_ == 0) return fault(ec, kGoesOn);
    --closes_left_;
    return true;
  }
  // A value in a streamed table where its rows or cells must be, or after
  // it: the text the argument reader gives for it.
  bool stream_value(boost::system::error_code& ec, const boost::json::value& v) {
    if (mode_ == Mode::stream_end) return fault(ec, kGoesOn);
    std::string detail = "the value could not be read";
    try {
      if (in_row_)
        records::read<std::optional<std::string>>(v);
      else
        records::read<core::TextTable::Row>(v);
    } catch (const records::ReadError& e) {
      detail = e.what();
    }
    return fault(ec, command::invalid_arg(cmd_, stream_key_, detail).text());
  }
  // Reading stops after the hand-over; end_stream fails the feed with `text`.
  bool fault(boost::system::error_code& ec, std::string text) {
    stream_fault_ = std::move(text);
    ec = boost::json::error::syntax;
    return false;
  }

  const TableArgs* table_args_;
  std::size_t frame_bytes_;
  const std::function<void(Request)>* early_;
  Mode mode_ = Mode::json;
  bool in_row_ = false;     // table or stream: inside one of its rows
  bool cell_open_ = false;  // in a row: a cell's text has more parts to come

  // JSON
  boost::json::value_stack values_;
  std::vector<std::size_t> counts_;  // per open array or object: its values so far
  std::string key_, cmd_, tables_cmd_;
  std::vector<std::string> args_keys_;  // the members of "args" so far
  bool key_open_ = false;
  bool after_key_ = false;
  bool args_open_ = false;
  bool string_open_ = false;
  bool id_read_ = false;
  std::string id_json_, id_text_;  // the request's id, as JSON and as read

  // Tables read whole
  std::vector<std::pair<std::string, core::TextTable>> tables_;

  // Streaming: the rows, the objects left to close, and why reading stopped
  // when the rows or what follows them were at fault (empty: the JSON
  // itself).
  RowBlocks streamed_;
  int closes_left_ = 0;
  std::string stream_key_, fault_text_, stream_fault_;
};

constexpr const char* kNotJson = "request is not valid JSON";
constexpr const char* kTooDeep = "request is nested more than 32 levels deep";

boost::json::parse_options frame_options(FrameText text) {
  boost::json::parse_options o;
  // Checking text known to be UTF-8 again would be a second pass over
  // every byte of the largest requests.
  o.allow_invalid_utf8 = text == FrameText::utf8;
  return o;
}

}  // namespace

struct RequestReader::Parser {
  Parser(TableArgs a, std::size_t frame_bytes, std::function<void(Request)> e, FrameText text)
      : table_args(std::move(a)),
        early(std::move(e)),
        json(frame_options(text), &table_args, frame_bytes, &early) {}
  TableArgs table_args;
  std::function<void(Request)> early;
  boost::json::basic_parser<FrameReader> json;
  bool broken = false;  // a fault was found; later pieces are not read
};

RequestReader::RequestReader(TableArgs table_args, std::size_t frame_bytes,
                             std::function<void(Request)> early, FrameText text)
    : parser_(
          std::make_unique<Parser>(std::move(table_args), frame_bytes, std::move(early), text)) {}

RequestReader::~RequestReader() = default;

bool RequestReader::handed_over() const { return parser_->json.handler().handed_over(); }

void RequestReader::abandon(const std::string& text) {
  if (parser_->broken) return;
  parser_->broken = true;
  if (FrameReader& reader = parser_->json.handler(); reader.handed_over()) reader.end_stream(text);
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
    if (!reader.handed_over()) {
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
    if (!reader.handed_over()) throw Error(kNotJson);
    return std::nullopt;
  }
  boost::system::error_code ec;
  parser_->json.write_some(false, nullptr, 0, ec);
  if (ec || !parser_->json.done()) {
    parser_->broken = true;
    if (!reader.handed_over()) throw Error(kNotJson);
    reader.end_stream(kNotJson);
    return std::nullopt;
  }
  if (reader.handed_over()) {
    reader.finish_stream();
    return std::nullopt;
  }
  Request req = read_request(reader.release(), partial_id);
  if (reader.tables().empty() || req.cmd == reader.tables_cmd()) {
    for (auto& [key, table] : reader.tables())
      req.tables.emplace_back(std::move(key), core::TableFeed::whole(std::move(table)));
    return req;
  }
  // A later "cmd" named another command, whose arguments are all JSON.
  for (auto& [key, table] : reader.tables()) req.args.as_object()[key] = table_json(table);
  sort_keys(req.args);
  return req;
}

}  // namespace quorsql::app::shell
