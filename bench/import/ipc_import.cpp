// One import_rows request as the import wizard sends it: every row of a
// tab-separated file (no quoting, "\N" for NULL, a header line) in one JSON
// frame on the program's IPC WebSocket. Arguments: the address the program
// printed (with its token), "mariadb" or "postgres", the file, the database,
// the table (which must exist). The request text is made before the clock
// starts, as the page holds its rows before it calls, into FILE.request
// (so that a request of millions of rows is not held by this client); the
// clock runs from the first byte sent to the answer read. Prints
// "ours import_rows_<engine> seconds=... rows=...", and fails unless every
// row was inserted. With ADDRESS "-" it only writes FILE.request and keeps
// it (for frame_read).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include <boost/json/parse.hpp>

#include "common/bench_profile.hpp"
#include "core/json_writer.hpp"
#include "ipc_client.hpp"
#include "records/connection.hpp"

namespace {

std::string request_head(bool pg, const std::string& database, const std::string& table,
                         const std::string& columns);

// Writes the import_rows request of the file's rows to `request_path`;
// `rows` counts them. Answers the request's bytes.
std::size_t write_request(const std::string& path, bool pg, const std::string& database,
                          const std::string& table, const std::string& request_path,
                          std::size_t& rows) {
  std::ifstream in(path);
  std::ofstream req_out(request_path, std::ios::binary | std::ios::trunc);
  std::string line, columns, body;
  std::size_t bytes = 0;
  bool header = true;
  rows = 0;
  const auto flush = [&](std::string& text) {
    req_out.write(text.data(), static_cast<std::streamsize>(text.size()));
    bytes += text.size();
    text.clear();
  };
  while (std::getline(in, line)) {
    if (header == false && body.size() >= (1u << 20)) flush(body);
    std::string& out = header ? columns : body;
    if (!header) out += rows++ ? ",[" : "[";
    std::size_t at = 0;
    for (bool first = true;; first = false) {
      const std::size_t tab = line.find('\t', at);
      const std::string_view cell = std::string_view(line).substr(
          at, tab == std::string::npos ? std::string::npos : tab - at);
      if (!first) out += ',';
      if (!header && cell == "\\N")
        out += "null";
      else
        quorsql::core::append_json_string(out, cell);
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (!header) out += ']';
    if (header) {
      header = false;
      std::string head = request_head(pg, database, table, columns);
      flush(head);
    }
  }
  body += "]}}";
  flush(body);
  req_out.close();
  if (!req_out) throw std::runtime_error("the request could not be written to " + request_path);
  return bytes;
}

// Everything of the request before its rows.
std::string request_head(bool pg, const std::string& database, const std::string& table,
                         const std::string& columns) {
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
  const std::string request_path = std::string(argv[3]) + ".request";
  try {
    const std::size_t request_bytes =
        write_request(argv[3], pg, argv[4], argv[5], request_path, rows);
    if (address == "-") return 0;
    std::ifstream req(request_path, std::ios::binary);
    quorsql::ipc_client::Channel ws(address);
    const auto start = std::chrono::steady_clock::now();
    // One message, sent a megabyte at a time from the file.
    std::string piece(1u << 20, '\0');
    std::size_t sent = 0;
    while (sent < request_bytes) {
      req.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      const auto n = static_cast<std::size_t>(req.gcount());
      if (n == 0) throw std::runtime_error("the request file ended early");
      sent += n;
      if (!ws.write_part(std::string_view(piece.data(), n), sent == request_bytes))
        throw std::runtime_error("the program closed the channel during the request");
    }
    const std::string text = ws.read();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::remove(request_path.c_str());
    const auto doc = boost::json::parse(text);
    const auto* ok = doc.as_object().if_contains("ok");
    if (ok == nullptr || ok->as_object().at("inserted").to_number<std::size_t>() != rows ||
        !ok->as_object().at("errors").as_array().empty()) {
      std::fprintf(stderr, "[bench] import_rows answered %.300s\n", text.c_str());
      return 1;
    }
    std::printf("ours import_rows_%s seconds=%.3f rows=%zu request_bytes=%zu\n",
                pg ? "postgres" : "mariadb", s, rows, request_bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[bench] %s\n", e.what());
    return 1;
  }
  return 0;
}
