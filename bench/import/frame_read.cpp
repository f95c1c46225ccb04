// The window channel's reading of one import_rows request, in process: the
// request file that ipc_import writes (FILE.request) read in pieces of a
// megabyte into its table of rows, once as text still to be checked for
// UTF-8 and once as text the socket already checked, in paired rounds (the
// first alternating). Prints per round and form the thread's CPU seconds:
// "frame_read <unchecked|utf8> round=<n> cpu_seconds=<s> rows=<n>".
//
//   frame_read FILE.request [ROUNDS]
#include <time.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/frame_reader.hpp"

namespace {

using quorsql::app::shell::FrameText;
using quorsql::app::shell::RequestReader;
using quorsql::app::shell::TableArg;

double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The rows read, and the CPU seconds the reading took.
std::pair<std::size_t, double> read_once(const std::vector<std::string>& pieces, std::size_t bytes,
                                         FrameText text) {
  const auto rows_are_a_table = [](std::string_view, std::string_view key) {
    return key == "rows" ? TableArg{true, {}} : TableArg{};
  };
  const double start = thread_cpu();
  RequestReader reader(rows_are_a_table, bytes, {}, text);
  for (const auto& piece : pieces) reader.read(piece);
  auto req = reader.finish();
  const double cpu = thread_cpu() - start;
  if (!req || req->tables.empty()) throw std::runtime_error("the request has no rows");
  std::size_t rows = 0;
  while (auto block = req->tables.front().second->next()) rows += block->rows();
  return {rows, cpu};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: frame_read FILE.request [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  try {
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::string> pieces;
    std::size_t bytes = 0;
    for (;;) {
      std::string piece(1u << 20, '\0');
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      piece.resize(static_cast<std::size_t>(in.gcount()));
      if (piece.empty()) break;
      bytes += piece.size();
      pieces.push_back(std::move(piece));
    }
    for (int round = 1; round <= rounds; ++round)
      for (int k = 0; k < 2; ++k) {
        const bool checked = (round + k) % 2 == 0;
        const auto [rows, cpu] =
            read_once(pieces, bytes, checked ? FrameText::utf8 : FrameText::unchecked);
        std::printf("frame_read %s round=%d cpu_seconds=%.3f rows=%zu\n",
                    checked ? "utf8" : "unchecked", round, cpu, rows);
      }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[bench] %s\n", e.what());
    return 1;
  }
  return 0;
}
