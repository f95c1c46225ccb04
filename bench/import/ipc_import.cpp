// One import_rows request as the import wizard sends it: every row of a
// tab-separated file (no quoting, "\N" for NULL, a header line) in one JSON
// frame on the program's IPC WebSocket. Arguments: the address the program
// printed (with its token), "mariadb" or "postgres", the file, the database,
// the table (which must exist). The request text is made before the clock
// starts, as the page holds its rows before it calls; the clock runs from
// the first byte sent to the answer read. Prints
// "ours import_rows_<engine> seconds=... rows=...", and fails unless every
// row was inserted.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <boost/json/parse.hpp>

#include "common/bench_profile.hpp"
#include "common/ipc_socket.hpp"
#include "core/json_writer.hpp"
#include "records/connection.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// The import_rows request of the file's rows; `rows` counts them.
std::string request_text(const std::string& path, bool pg, const std::string& database,
                         const std::string& table, std::size_t& rows) {
  std::ifstream in(path);
  std::string line, columns, body;
  bool header = true;
  rows = 0;
  while (std::getline(in, line)) {
    std::string& out = header ? columns : body;
    if (!header) out += rows++ ? ",[" : "[";
    std::size_t at = 0;
    for (bool first = true;; first = false) {
      const std::size_t tab = line.find('\t', at);
      const std::string_view cell =
          std::string_view(line).substr(at, tab == std::string::npos ? std::string::npos : tab - at);
      if (!first) out += ',';
      if (!header && cell == "\\N")
        out += "null";
      else
        quorsql::core::append_json_string(out, cell);
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (!header) out += ']';
    header = false;
  }
  std::string req = "{\"id\":1,\"cmd\":\"import_rows\",\"args\":{\"conn\":";
  req += quorsql::records::connection_to_json(quorsql::bench::server_profile(pg, "bench-import"));
  req += ",\"database\":";
  quorsql::core::append_json_string(req, database);
  req += ",\"table\":";
  quorsql::core::append_json_string(req, table);
  req += ",\"columns\":[" + columns + "]";
  // As the page writes it: the rows last, so the program writes them as
  // they arrive.
  req += ",\"onDuplicate\":\"insert\",\"createTable\":false,\"newColumns\":null,\"rows\":[";
  req += body;
  req += "]}}";
  return req;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: ipc_import ADDRESS mariadb|postgres FILE DATABASE TABLE\n");
    return 2;
  }
  const std::string address = argv[1];
  const bool pg = std::string(argv[2]) == "postgres";
  std::size_t rows = 0;
  const std::string req = request_text(argv[3], pg, argv[4], argv[5], rows);
  try {
    boost::asio::io_context io;
    quorsql::bench::IpcSocket ws(io);
    quorsql::bench::open_ipc(ws, address);
    const auto start = std::chrono::steady_clock::now();
    ws.write(asio::buffer(req));
    beast::flat_buffer answer;
    ws.read(answer);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string text = beast::buffers_to_string(answer.data());
    const auto doc = boost::json::parse(text);
    const auto* ok = doc.as_object().if_contains("ok");
    if (ok == nullptr || ok->as_object().at("inserted").to_number<std::size_t>() != rows ||
        !ok->as_object().at("errors").as_array().empty()) {
      std::fprintf(stderr, "[bench] import_rows answered %.300s\n", text.c_str());
      return 1;
    }
    std::printf("ours import_rows_%s seconds=%.3f rows=%zu request_bytes=%zu\n",
                pg ? "postgres" : "mariadb", s, rows, req.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[bench] %s\n", e.what());
    return 1;
  }
  return 0;
}
