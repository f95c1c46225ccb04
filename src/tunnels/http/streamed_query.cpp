#include "tunnels/http/streamed_query.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>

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
    if (depth_ == 1) key_ = part_;
    else if (depth_ == 2 && key_ == "broken") inner_key_ = part_;
    part_.clear();
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, ec_t&) {
    if (cell_level()) buf_.append(s.data(), s.size());
    else part_.append(s.data(), s.size());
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
      throw failure(errno_, sqlstate_, *error_);
    }
    if (broken_error_) throw failure(broken_errno_, broken_sqlstate_, *broken_error_);
    give_head();
    end_.rows = rows_;
    return end_;
  }

 private:
  static Error failure(int64_t code, const std::string& sqlstate, const std::string& text) {
    if (code > 0 && code <= INT32_MAX)
      return engines::mysql::server_error(static_cast<unsigned>(code), sqlstate, text);
    return Error(text);
  }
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
      if (key_ == "truncated") end_.truncated = v;
      else if (key_ == "error") error_ = v;
      else if (key_ == "sqlstate") sqlstate_ = v;
    } else if (depth_ == 2 && key_ == "columns") {
      head_.columns.push_back(v);
    } else if (depth_ == 2 && key_ == "broken") {
      if (inner_key_ == "error") broken_error_ = v;
      else if (inner_key_ == "sqlstate") broken_sqlstate_ = v;
    }
  }
  // A number outside the rows: `u` when it is a whole number not below 0.
  void take_number(std::optional<uint64_t> u, int64_t i) {
    const uint64_t x = u.value_or(0);
    if (depth_ == 1) {
      if (key_ == "affected") end_.affected = x;
      else if (key_ == "insert_id") end_.insert_id = x;
      else if (key_ == "errno") errno_ = i;
    } else if (depth_ == 2) {
      if (key_ == "types") head_.types.push_back(static_cast<int32_t>(i));
      else if (key_ == "flags") head_.flags.push_back(x <= UINT32_MAX ? static_cast<uint32_t>(x) : 0);
      else if (key_ == "charsets")
        head_.charsets.push_back(x <= UINT32_MAX ? static_cast<uint32_t>(x) : 0);
      else if (key_ == "lengths") head_.lengths.push_back(x);
      else if (key_ == "decimals")
        head_.decimals.push_back(x <= UINT32_MAX ? static_cast<uint32_t>(x) : 0);
      else if (key_ == "broken" && inner_key_ == "errno") broken_errno_ = i;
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

// Hands on a reply that came whole, as the stream's rows would come.
TunnelStreamEnd hand_whole(const TunnelResult& r, TunnelRowSink& sink) {
  TunnelResult head;
  head.columns = r.columns;
  head.types = r.types;
  head.flags = r.flags;
  head.charsets = r.charsets;
  head.lengths = r.lengths;
  head.decimals = r.decimals;
  sink.head(head);
  std::vector<std::optional<std::string_view>> cells;
  for (size_t ri = 0; ri < r.rows.size(); ++ri) {
    const TunnelRow& row = r.rows[ri];
    cells.assign(r.columns.size(), std::nullopt);
    for (size_t ci = 0; ci < cells.size() && ci < row.size(); ++ci) {
      if (auto it = r.binary_cells.find({ri, ci}); it != r.binary_cells.end()) cells[ci] = it->second;
      else if (row[ci]) cells[ci] = *row[ci];
    }
    sink.row(cells);
  }
  return TunnelStreamEnd{r.rows.size(), r.truncated, r.affected, r.insert_id};
}

}  // namespace

struct TunnelReplyParser::Impl {
  explicit Impl(TunnelRowSink& sink) : parser(json::parse_options(), sink) {}
  json::basic_parser<ReplyEvents> parser;
};

TunnelReplyParser::TunnelReplyParser(TunnelRowSink& sink) : impl_(std::make_unique<Impl>(sink)) {}
TunnelReplyParser::~TunnelReplyParser() = default;

void TunnelReplyParser::feed(std::string_view plain) {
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
  ec_t ec;
  impl_->parser.write_some(false, nullptr, 0, ec);
  if (ec || !impl_->parser.done()) bad_reply("the reply ends early");
  return impl_->parser.handler().finish();
}

TunnelStreamEnd tunnel_query_streamed(const records::Connection& conn, std::string_view database,
                                      std::string_view sql, const std::vector<std::string>& init,
                                      size_t init_tried,
                                      TunnelRowSink& sink) {
  if (!conn.http_tunnel) throw Error("No tunnel config");
  const records::HttpTunnelConfig& cfg = *conn.http_tunnel;
  json::object request = tunnel_request_body(conn, cfg, database, "query", sql);
  request["max_rows"] = kTunnelStreamMaxRows;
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
