#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::puts("QuorSQL 1.0.113");
  return 0;
}
