#include "tunnels/http/streamed_query.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <limits>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "engines/mysql/mysql_error.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::tunnels::http {
namespace {

namespace json = boost::json;
using ec_t = boost::system::error_code;

[[noreturn]] void bad_reply(std::string_view why) {
  throw Error(ErrorKind::tunnel_bad_reply, fmt::format("Bad tunnel response: {}", why));
}

// The server's failure as a direct connection gives it.
Error server_failure(int64_t code, const std::string& sqlstate, const std::string& text) {
  if (code > 0 && code <= INT32_MAX)
    return engines::mysql::server_error(static_cast<unsigned>(code), sqlstate, text);
  return Error(text);
}

// The events of one reply object. Only what a result set's reply carries
// is kept: the top-level members, the lists of column facts, the rows and
// the failure that may close them; anything else is passed over.
class ReplyEvents {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit ReplyEvents(TunnelRowSink& sink) : sink_(sink) {}

  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_object_begin(ec_t&) {
    if (depth_ == 0 && started_) bad_reply("more than one reply");
    started_ = true;
    if (depth_ == 3 && in_rows()) bad_reply("a row is not a list");
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, ec_t&) {
    --depth_;
    return true;
  }
  bool on_array_begin(ec_t&) {
    ++depth_;
    if (depth_ == 2 && key_ == "rows") {
      give_head();
      rows_open_ = true;
    } else if (depth_ == 3 && in_rows()) {
      buf_.clear();
      ends_.clear();
      nulls_.clear();
    } else if (depth_ > 3 && in_rows()) {
      bad_reply("a cell is a list");
    }
    return true;
  }
  bool on_array_end(std::size_t, ec_t&) {
    if (depth_ == 3 && in_rows()) hand_row();
    if (depth_ == 2 && key_ == "rows") rows_open_ = false;
    --depth_;
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, ec_t&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, ec_t&) {
    part_.append(s.data(), s.size());
    if (depth_ == 1)
      key_ = part_;
    else if (depth_ == 2 && key_ == "broken")
      inner_key_ = part_;
    part_.clear();
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, ec_t&) {
    if (cell_level())
      buf_.append(s.data(), s.size());
    else
      part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, ec_t&) {
    if (cell_level()) {
      buf_.append(s.data(), s.size());
      end_cell(false, true);
      return true;
    }
    part_.append(s.data(), s.size());
    take_text(part_);
    part_.clear();
    return true;
  }
  bool on_number_part(json::string_view s, ec_t&) {
    if (cell_level()) buf_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t v, json::string_view s, ec_t&) {
    if (cell_level()) return number_cell(s);
    take_number(v < 0 ? std::optional<uint64_t>() : static_cast<uint64_t>(v), v);
    return true;
  }
  bool on_uint64(uint64_t v, json::string_view s, ec_t&) {
    if (cell_level()) return number_cell(s);
    take_number(v, v <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(v) : 0);
    return true;
  }
  bool on_double(double, json::string_view s, ec_t&) {
    if (cell_level()) return number_cell(s);
    take_number(std::nullopt, 0);
    return true;
  }
  bool on_bool(bool b, ec_t&) {
    if (cell_level()) {
      buf_ += b ? "true" : "false";
      end_cell(false, false);
    } else if (depth_ == 1 && key_ == "ok") {
      ok_ = b;
    } else if (depth_ == 2 && key_ == "binary") {
      binary_.push_back(b);
    }
    return true;
  }
  bool on_null(ec_t&) {
    if (cell_level()) {
      end_cell(true, false);
    } else if (depth_ == 2 && key_ == "binary") {
      binary_.push_back(false);
    } else if (depth_ == 2 && key_ == "types") {
      head_.types.push_back(0);
    } else if (depth_ == 2) {
      take_number(std::nullopt, 0);
    }
    return true;
  }
  bool on_comment_part(json::string_view, ec_t&) { return true; }
  bool on_comment(json::string_view, ec_t&) { return true; }

  TunnelStreamEnd finish() {
    if (!ok_) {
      // The same failure a reply sent whole gives.
      if (!error_) throw Error("unknown error");
      throw server_failure(errno_, sqlstate_, *error_);
    }
    if (broken_error_) throw server_failure(broken_errno_, broken_sqlstate_, *broken_error_);
    give_head();
    end_.rows = rows_;
    return end_;
  }

 private:
  bool in_rows() const { return rows_open_; }
  bool cell_level() const { return depth_ == 3 && rows_open_; }

  void give_head() {
    if (head_given_) return;
    head_given_ = true;
    if (!ok_) return;  // a failure is thrown at the end
    sink_.head(head_);
  }

  bool number_cell(json::string_view s) {
    buf_.append(s.data(), s.size());
    end_cell(false, false);
    return true;
  }
  // Closes the cell that `buf_` holds from the last end on. The bytes of a
  // binary column's cell take the place of its Base64.
  void end_cell(bool null, bool text) {
    const size_t ci = ends_.size();
    const size_t start = ci == 0 ? 0 : ends_.back();
    if (null) {
      buf_.resize(start);
    } else if (text && ci < binary_.size() && binary_[ci]) {
      b64_.assign(buf_, start);
      buf_.resize(start);
      if (!core::append_base64_decode(buf_, b64_))
        bad_reply("a cell of a binary column is not Base64");
    }
    ends_.push_back(buf_.size());
    nulls_.push_back(null);
  }
  void hand_row() {
    const size_t n = head_.columns.size();
    cells_.assign(n, std::nullopt);
    for (size_t ci = 0; ci < n && ci < ends_.size(); ++ci) {
      if (nulls_[ci]) continue;
      const size_t start = ci == 0 ? 0 : ends_[ci - 1];
      cells_[ci] = std::string_view(buf_).substr(start, ends_[ci] - start);
    }
    sink_.row(cells_);
    ++rows_;
  }

  void take_text(const std::string& v) {
    if (depth_ == 1) {
      if (key_ == "truncated")
        end_.truncated = v;
      else if (key_ == "error")
        error_ = v;
      else if (key_ == "sqlstate")
        sqlstate_ = v;
    } else if (depth_ == 2 && key_ == "columns") {
      head_.columns.push_back(v);
    } else if (depth_ == 2 && key_ == "dbs") {
      head_.origin_dbs.push_back(v);
    } else if (depth_ == 2 && key_ == "orgtables") {
      head_.origin_tables.push_back(v);
    } else if (depth_ == 2 && key_ == "orgnames") {
      head_.origin_columns.push_back(v);
    } else if (depth_ == 2 && key_ == "broken") {
      if (inner_key_ == "error")
        broken_error_ = v;
      else if (inner_key_ == "sqlstate")
        broken_sqlstate_ = v;
    }
  }
  // A number outside the rows: `u` when it is a whole number not below 0.
  void take_number(std::optional<uint64_t> u, int64_t i) {
    const uint64_t x = u.value_or(0);
    if (depth_ == 1) {
      if (key_ == "affected")
        end_.affected = x;
      else if (key_ == "insert_id")
        end_.insert_id = x;
      else if (key_ == "errno")
        errno_ = i;
    } else if (depth_ == 2) {
      if (key_ == "types")
        head_.types.push_back(static_cast<int32_t>(i));
      else if (key_ == "flags")
        head_.flags.push_back(x <= UINT32_MAX ? static_cast<uint32_t>(x) : 0);
      else if (key_ == "charsets")
        head_.charsets.push_back(x <= UINT32_MAX ? static_cast<uint32_t>(x) : 0);
      else if (key_ == "lengths")
        head_.lengths.push_back(x);
      else if (key_ == "decimals")
        head_.decimals.push_back(x <= UINT32_MAX ? static_cast<uint32_t>(x) : 0);
      else if (key_ == "broken" && inner_key_ == "errno")
        broken_errno_ = i;
    }
  }

  TunnelRowSink& sink_;
  int depth_ = 0;
  bool started_ = false;
  std::string key_, inner_key_, part_;
  TunnelResult head_;
  std::vector<bool> binary_;
  bool head_given_ = false;
  bool rows_open_ = false;
  bool ok_ = false;
  std::optional<std::string> error_, broken_error_;
  std::string sqlstate_, broken_sqlstate_;
  int64_t errno_ = 0, broken_errno_ = 0;
  std::string buf_;
  std::string b64_;  // a binary cell's Base64 while it is decoded into buf_
  std::vector<size_t> ends_;
  std::vector<bool> nulls_;
  std::vector<std::optional<std::string_view>> cells_;
  uint64_t rows_ = 0;
  TunnelStreamEnd end_;
};

// A reply whose rows come serialized: "S", the reply's JSON without its
// rows and a line break, then groups of rows as PHP's serialize() writes a
// list of lists of strings (`a:N:{i:0;a:C:{i:0;s:L:"bytes";i:1;N;}...}`),
// then a JSON object with how the rows ended. Each cell is its length and
// the server's bytes, so a cell is handed on from where it lies in the
// text, with nothing to unescape or decode. Parses what has come, row by
// row; a row cut by a piece's end waits for the next piece.
class SerializedReply {
 public:
  explicit SerializedReply(TunnelRowSink& sink) : sink_(sink) {}

  void feed(std::string_view plain) {
    if (state_ == State::tail) {
      tail_.append(plain.data(), plain.size());
      if (tail_.size() > kMaxJson) bad_reply("the end of the rows is too long");
      return;
    }
    // Rows are read where they lie in the piece; only a row cut by the
    // piece's end is kept, and the next piece goes after it.
    std::string_view text = plain;
    if (!pending_.empty()) {
      pending_.append(plain.data(), plain.size());
      text = pending_;
    }
    size_t at = 0;
    while (state_ != State::tail && step(text, at)) {
    }
    if (state_ == State::tail) {
      tail_.assign(text.substr(at));
      pending_.clear();
    } else if (!pending_.empty()) {
      pending_.erase(0, at);
    } else {
      pending_.assign(text.substr(at));
    }
    if (state_ == State::head && pending_.size() > kMaxJson)
      bad_reply("the columns' facts are too long");
  }

  TunnelStreamEnd finish() {
    if (state_ != State::tail) bad_reply("the reply ends early");
    ec_t ec;
    const json::value v = json::parse(tail_, ec);
    if (ec || !v.is_object()) bad_reply("the end of the rows is not an object");
    const json::object& o = v.as_object();
    if (const json::value* b = o.if_contains("broken")) {
      const json::object* e = b->if_object();
      if (e == nullptr) bad_reply("the failure that ends the rows is not an object");
      const json::value* text = e->if_contains("error");
      const json::value* code = e->if_contains("errno");
      const json::value* state = e->if_contains("sqlstate");
      throw server_failure(
          code != nullptr && code->is_int64() ? code->as_int64() : 0,
          state != nullptr && state->is_string() ? std::string(state->as_string()) : "",
          text != nullptr && text->is_string() ? std::string(text->as_string())
                                               : std::string("unknown error"));
    }
    TunnelStreamEnd end;
    if (const json::value* t = o.if_contains("truncated")) {
      if (!t->is_string()) bad_reply("the reason the rows stopped is not text");
      end.truncated = std::string(t->as_string());
    }
    end.rows = rows_;
    return end;
  }

 private:
  // Far above any head or end the endpoint writes.
  static constexpr size_t kMaxJson = 16u * 1024 * 1024;
  enum class State { head, groups, group, tail };

  // Reads from `text` at `at`: false when the text stops first (the
  // reading starts again there once more has come); text that is not of
  // this form is a bad reply.
  struct Reader {
    std::string_view text;
    size_t at;
    bool literal(char c) {
      if (at >= text.size()) return false;
      if (text[at] != c) bad_reply("the rows are not serialized as they should be");
      ++at;
      return true;
    }
    // Digits up to `end`, which is passed over.
    bool number(uint64_t& v, char end) {
      v = 0;
      for (size_t digits = 0;; ++digits) {
        if (at >= text.size()) return false;
        const char c = text[at];
        if (c == end && digits > 0) {
          ++at;
          return true;
        }
        if (c < '0' || c > '9' || digits >= 18) bad_reply("a length in the rows is not a number");
        v = v * 10 + static_cast<uint64_t>(c - '0');
        ++at;
      }
    }
    // `i:<n>;` with n = `want`.
    bool index(uint64_t want) {
      uint64_t k = 0;
      if (!literal('i') || !literal(':') || !number(k, ';')) return false;
      if (k != want) bad_reply("the rows are out of order");
      return true;
    }
    // One cell: `N;`, `s:L:"<L bytes>";`, or a whole number `i:<digits>;`.
    bool cell(std::optional<std::string_view>& out) {
      if (at >= text.size()) return false;
      const char kind = text[at++];
      if (kind == 'N') {
        out.reset();
        return literal(';');
      }
      if (kind == 'i') {
        if (!literal(':')) return false;
        const size_t from = at;
        const size_t semi = text.find(';', at);
        if (semi == std::string_view::npos) return false;
        for (size_t i = from; i < semi; ++i)
          if ((text[i] < '0' || text[i] > '9') && !(i == from && text[i] == '-'))
            bad_reply("a number in the rows is not a number");
        out = text.substr(from, semi - from);
        at = semi + 1;
        return true;
      }
      if (kind != 's') bad_reply("a cell is neither text nor NULL");
      uint64_t len = 0;
      if (!literal(':') || !number(len, ':') || !literal('"')) return false;
      if (text.size() - at < len + 2) return false;
      out = text.substr(at, len);
      at += len;
      return literal('"') && literal(';');
    }
  };

  // Takes one step of the reply from `text` at `at`: the head, a group's
  // opening or close, a row, or the start of the end. False when more must
  // come first.
  bool step(std::string_view text, size_t& at) {
    Reader r{text, at};
    switch (state_) {
      case State::head: {
        if (!r.literal('S')) return false;
        const size_t line = text.find('\n', r.at);
        if (line == std::string_view::npos) return false;
        ec_t ec;
        const json::value v = json::parse(text.substr(r.at, line - r.at), ec);
        if (ec) bad_reply("the columns' facts are not JSON");
        head_ = parse_tunnel_result(v);
        sink_.head(head_);
        at = line + 1;
        state_ = State::groups;
        return true;
      }
      case State::groups: {
        if (at >= text.size()) return false;
        if (text[at] == '{') {
          state_ = State::tail;
          return true;
        }
        uint64_t n = 0;
        if (!r.literal('a') || !r.literal(':') || !r.number(n, ':') || !r.literal('{'))
          return false;
        if (n == 0) bad_reply("a group of rows is empty");
        group_left_ = n;
        group_index_ = 0;
        state_ = State::group;
        at = r.at;
        return true;
      }
      case State::group: {
        if (group_left_ == 0) {
          if (!r.literal('}')) return false;
          state_ = State::groups;
          at = r.at;
          return true;
        }
        uint64_t cols = 0;
        if (!r.index(group_index_) || !r.literal('a') || !r.literal(':') || !r.number(cols, ':') ||
            !r.literal('{'))
          return false;
        if (cols != head_.columns.size()) bad_reply("a row has not one cell for each column");
        cells_.assign(cols, std::nullopt);
        for (size_t ci = 0; ci < cols; ++ci)
          if (!r.index(ci) || !r.cell(cells_[ci])) return false;
        if (!r.literal('}')) return false;
        sink_.row(cells_);
        ++rows_;
        ++group_index_;
        --group_left_;
        at = r.at;
        return true;
      }
      case State::tail:
        return false;
    }
    return false;
  }

  TunnelRowSink& sink_;
  State state_ = State::head;
  std::string pending_;
  std::string tail_;
  TunnelResult head_;
  std::vector<std::optional<std::string_view>> cells_;
  uint64_t group_left_ = 0, group_index_ = 0;
  uint64_t rows_ = 0;
};

// Hands on a reply that came whole, as the stream's rows would come.
TunnelStreamEnd hand_whole(const TunnelResult& r, TunnelRowSink& sink) {
  TunnelResult head;
  head.columns = r.columns;
  head.types = r.types;
  head.flags = r.flags;
  head.charsets = r.charsets;
  head.lengths = r.lengths;
  head.decimals = r.decimals;
  head.origin_dbs = r.origin_dbs;
  head.origin_tables = r.origin_tables;
  head.origin_columns = r.origin_columns;
  sink.head(head);
  std::vector<std::optional<std::string_view>> cells;
  for (size_t ri = 0; ri < r.rows.size(); ++ri) {
    const TunnelRow& row = r.rows[ri];
    cells.assign(r.columns.size(), std::nullopt);
    for (size_t ci = 0; ci < cells.size() && ci < row.size(); ++ci) {
      if (auto it = r.binary_cells.find({ri, ci}); it != r.binary_cells.end())
        cells[ci] = it->second;
      else if (row[ci])
        cells[ci] = *row[ci];
    }
    sink.row(cells);
  }
  return TunnelStreamEnd{r.rows.size(), r.truncated, r.affected, r.insert_id};
}

}  // namespace

struct TunnelReplyParser::Impl {
  explicit Impl(TunnelRowSink& sink) : sink(sink), parser(json::parse_options(), sink) {}
  TunnelRowSink& sink;
  json::basic_parser<ReplyEvents> parser;
  // The form is told by the reply's first byte: an endpoint that does not
  // know the serialized form answers JSON.
  bool begun = false;
  std::optional<SerializedReply> serialized;
};

TunnelReplyParser::TunnelReplyParser(TunnelRowSink& sink) : impl_(std::make_unique<Impl>(sink)) {}
TunnelReplyParser::~TunnelReplyParser() = default;

void TunnelReplyParser::feed(std::string_view plain) {
  if (!impl_->begun && !plain.empty()) {
    impl_->begun = true;
    if (plain.front() == 'S') impl_->serialized.emplace(impl_->sink);
  }
  if (impl_->serialized) {
    impl_->serialized->feed(plain);
    return;
  }
  ec_t ec;
  if (!plain.empty() && impl_->parser.done()) bad_reply("text after the reply");
  while (!plain.empty()) {
    const size_t used = impl_->parser.write_some(true, plain.data(), plain.size(), ec);
    if (ec) bad_reply(ec.message());
    // A complete reply followed by more text is no reply of the endpoint's.
    if (impl_->parser.done() && used < plain.size()) bad_reply("text after the reply");
    plain.remove_prefix(used);
  }
}

TunnelStreamEnd TunnelReplyParser::finish() {
  if (impl_->serialized) return impl_->serialized->finish();
  ec_t ec;
  impl_->parser.write_some(false, nullptr, 0, ec);
  if (ec || !impl_->parser.done()) bad_reply("the reply ends early");
  return impl_->parser.handler().finish();
}

TunnelStreamEnd tunnel_query_streamed(const records::Connection& conn, std::string_view database,
                                      std::string_view sql, const std::vector<std::string>& init,
                                      size_t init_tried, TunnelRowSink& sink) {
  if (!conn.http_tunnel) throw Error("No tunnel config");
  const records::HttpTunnelConfig& cfg = *conn.http_tunnel;
  json::object request = tunnel_request_body(conn, cfg, database, "query", sql);
  request["max_rows"] = kTunnelStreamMaxRows;
  // Cells as the server sent them: neither end escapes or parses them.
  request["row_form"] = "serialized";
  tunnel_put_init(request, init, init_tried);
  // Only a request that never left is sent again, and such a one handed
  // nothing on.
  return with_connect_retry([&]() -> TunnelStreamEnd {
    std::optional<TunnelReplyParser> parser;
    parser.emplace(sink);
    json::value whole =
        tunnel_send_streamed(cfg, request, [&](std::string_view plain) { parser->feed(plain); });
    if (whole.is_null()) return parser->finish();
    return hand_whole(parse_tunnel_result(whole), sink);
  });
}

}  // namespace quorsql::tunnels::http
