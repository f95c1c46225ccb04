// The tests' main. Work the product leaves on detached threads (a tunnel,
// a cancel's own connection, a reader stopped waiting for) may still run
// when the tests are over, as it may when the program quits; like the
// program, the tests end without the libraries' exit-time teardown, which
// would free what those threads are using (OpenSSL's, first of all).
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::fflush(nullptr);
  _exit(rc);
}
