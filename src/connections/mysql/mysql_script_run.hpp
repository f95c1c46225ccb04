// The two roads' script runs behind MysqlScriptRun, for mysql_session.cpp:
// each road's session hands in what it runs with, and the run does the
// rest. Contracts: MysqlScriptRun in mysql_session.hpp.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connections/mysql/mysql_session.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::connections {

struct MysqlScriptRun::Road {
  virtual ~Road() = default;
  virtual void add(std::string statement) = 0;
  virtual void skip(std::string statement) = 0;
  virtual void finish() = 0;
};

// Each statement at once through `execute` (which throws its failure);
// `interrupt` stops it from the time limit's own thread; `in_transaction`
// asks the server, after a failure in a one-transaction run, whether the
// transaction is still open.
std::unique_ptr<MysqlScriptRun::Road> pool_script_run(
    std::function<void(std::string_view sql)> execute, std::function<void()> interrupt,
    std::function<bool()> in_transaction, MysqlScriptSink sink, const MysqlScriptOptions& options);

// One batch request with `init` run ahead of its statements; with
// `no_database` its session opens in no database.
using TunnelBatchSend = std::function<MysqlBatchReply(
    const std::vector<std::string>& statements, std::vector<std::string> init, bool no_database)>;

// Statements packed into requests by `limits`, each request opened by
// `init` and then the script's variables and settings so far, as literals,
// in `database` (the road's) or in the one the script went to since. A
// request that `send` answers with an Error (no reply) ends the run: its
// statements go to the sink as reply_lost, and the Error is thrown.
std::unique_ptr<MysqlScriptRun::Road> tunnel_script_run(const tunnels::http::TunnelLimits& limits,
                                                        std::vector<std::string> init,
                                                        std::string database, TunnelBatchSend send,
                                                        MysqlScriptSink sink,
                                                        const MysqlScriptOptions& options);

}  // namespace quorsql::connections
