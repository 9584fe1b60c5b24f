// Entry point of every test executable: unbuffered output, so a hang under Wine still shows
// which test was running.
#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
