// One statement through the HTTP tunnel with its rows handed on as they
// arrive: the endpoint seals its reply in pieces as it reads the rows, and
// each piece is opened and parsed as it comes, so neither end holds the
// whole result. An endpoint that answers whole (an older script, or a
// statement without rows) is read as tunnel_query reads it and handed on
// the same way.
//
// No state; blocks its thread. The sink is called on that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::tunnels::http {

// Rows over no row cap of their own: the endpoint holds none of them, so
// only its time and memory guards can cut a streamed result.
inline constexpr uint64_t kTunnelStreamMaxRows = 2147483647;

class TunnelRowSink {
 public:
  virtual ~TunnelRowSink() = default;
  // Once, before any row: the result's columns and their types (`rows` and
  // `binary_cells` empty). Also for a statement without a result set.
  virtual void head(const TunnelResult& head) = 0;
  // Each row in order: per column its text, or its bytes for a column the
  // endpoint marks binary; none for NULL. Valid for the call.
  virtual void row(std::span<const std::optional<std::string_view>> cells) = 0;
};

struct TunnelStreamEnd {
  uint64_t rows = 0;                     // rows handed on
  std::optional<std::string> truncated;  // "rows", "memory" or "time"
  uint64_t affected = 0;
  uint64_t insert_id = 0;
};

// `sql` on `database` after `init` (whose errors are ignored), rows to
// `sink`. A request that never reached the endpoint is sent once more. A
// failure throws the Error a direct connection gives (kind, number,
// SQLSTATE), also one that broke the rows off after some were handed on.
TunnelStreamEnd tunnel_query_streamed(const records::Connection& conn, std::string_view database,
                                      std::string_view sql, const std::vector<std::string>& init,
                                      size_t init_tried, TunnelRowSink& sink);

// Parses a streamed reply's plain text as it comes, piece by piece, and
// hands its head and rows to `sink`. One thread; for tests and for
// tunnel_query_streamed.
class TunnelReplyParser {
 public:
  explicit TunnelReplyParser(TunnelRowSink& sink);
  ~TunnelReplyParser();
  TunnelReplyParser(const TunnelReplyParser&) = delete;
  TunnelReplyParser& operator=(const TunnelReplyParser&) = delete;

  void feed(std::string_view plain);
  // After the last piece: the end of the reply, or the failure it carries.
  TunnelStreamEnd finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorsql::tunnels::http
