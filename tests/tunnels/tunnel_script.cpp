// scripts/testenv serves the endpoint made by the program's own generator:
//   tunnel_script --new-key               prints a new tunnel key
//   tunnel_script KEY [TIME] [MEMORY]     prints the script for KEY
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "tunnels/http/endpoint_script.hpp"
#include "tunnels/http/envelope.hpp"

int main(int argc, char** argv) {
  using namespace quorsql::tunnels::http;
  try {
    if (argc == 2 && std::string(argv[1]) == "--new-key") {
      std::cout << new_tunnel_key() << "\n";
      return 0;
    }
    if (argc < 2 || argc > 4) {
      std::cerr << "usage: tunnel_script --new-key | KEY [TIME] [MEMORY]\n";
      return 2;
    }
    std::optional<std::string> time, memory;
    if (argc > 2) time = argv[2];
    if (argc > 3) memory = argv[3];
    std::cout << build_tunnel_script(argv[1], time, memory);
    return 0;
  } catch (const quorsql::Error& e) {
    std::cerr << e.text() << "\n";
    return 1;
  }
}
