// Tunnels run on detached threads until the process ends, as they do in the
// program; like the program, the tests end without running the libraries'
// exit-time teardown under those threads.
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::fflush(nullptr);
  _exit(rc);
}
