// Allocator and processor topology.
#include "foundation/platform/plat_internal.h"

#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PlatAlloc, RefusesZeroAndAllOnes)
{
  EXPECT_EQ(PlatAlloc(0), nullptr);
  EXPECT_EQ(PlatAlloc(0xFFFFFFFFull), nullptr);
  EXPECT_EQ(PlatAlloc(~uint64_t(0)), nullptr);
  EXPECT_EQ(UtilAlloc(0xFFFFFFFFu), nullptr);
  PlatFree(nullptr);
  UtilFree(nullptr);
}
}  // namespace
