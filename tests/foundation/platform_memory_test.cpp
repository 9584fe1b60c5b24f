// Allocator and processor topology.
#include "foundation/platform/plat_internal.h"
#include "testsupport.h"

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Must stay the first test of the executable: it races the heap's creation. When another test
// has allocated already, it runs itself alone in a fresh process.
TEST(PlatAlloc, SixteenThreadsRaceTheFirstAllocation)
{
  if (PlatHeapForTest()) {
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string cmd = std::string("\"") + exe +
                      "\" --gtest_filter=PlatAlloc.SixteenThreadsRaceTheFirstAllocation";
    EXPECT_EQ(velktest::RunProcess(cmd), 0u);
    return;
  }
  constexpr int kThreads = 16;
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  void *blocks[kThreads] = {};
  {
    std::vector<std::unique_ptr<velktest::Thread>> threads;
    for (int i = 0; i < kThreads; i++)
      threads.emplace_back(new velktest::Thread([&, i] {
        WaitForSingleObject(go, INFINITE);
        blocks[i] = PlatAlloc(100);
      }));
    SetEvent(go);
  }
  HANDLE heap = PlatHeapForTest();
  ASSERT_NE(heap, nullptr);
  std::set<void *> distinct;
  for (int i = 0; i < kThreads; i++) {
    unsigned char *b = static_cast<unsigned char *>(blocks[i]);
    ASSERT_NE(b, nullptr);
    distinct.insert(b);
    // Every block came from the one heap that survived the race.
    EXPECT_NE(HeapSize(heap, 0, b - b[-1]), SIZE_T(-1));
    PlatFree(b);
  }
  EXPECT_EQ(distinct.size(), size_t(kThreads));
  CloseHandle(go);
}

TEST(PlatAlloc, RefusesZeroAndAllOnes)
{
  EXPECT_EQ(PlatAlloc(0), nullptr);
  EXPECT_EQ(PlatAlloc(0xFFFFFFFFull), nullptr);
  EXPECT_EQ(PlatAlloc(~uint64_t(0)), nullptr);
  EXPECT_EQ(UtilAlloc(0), nullptr);
  EXPECT_EQ(UtilAlloc(0xFFFFFFFFu), nullptr);
  PlatFree(nullptr);
  UtilFree(nullptr);
}

TEST(PlatAlloc, BlocksAreAlignedAndCarryTheirDistance)
{
  std::vector<unsigned char *> blocks;
  for (uint64_t size : {1ull, 2ull, 31ull, 32ull, 33ull, 63ull, 64ull, 1000ull, 65536ull, 1000000ull}) {
    for (int repeat = 0; repeat < 8; repeat++) {
      auto *b = static_cast<unsigned char *>(PlatAlloc(size));
      ASSERT_NE(b, nullptr) << size;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
      EXPECT_GE(b[-1], 33);
      EXPECT_LE(b[-1], 64);
      EXPECT_EQ(b[-2], 0);
      std::memset(b, 0xA5, size_t(size));  // the whole block is ours
      blocks.push_back(b);
    }
  }
  for (unsigned char *b : blocks)
    PlatFree(b);
  auto *u = static_cast<unsigned char *>(UtilAlloc(77));
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(u) % 32, 0u);
  UtilFree(u);
}

// Logical-processor records as the system lays them out for this ABI.
struct Records {
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> list;
  void Add(LOGICAL_PROCESSOR_RELATIONSHIP rel, uint64_t mask)
  {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION r;
    std::memset(&r, 0, sizeof r);
    r.ProcessorMask = ULONG_PTR(mask);
    r.Relationship = rel;
    list.push_back(r);
  }
  size_t Bytes() const { return list.size() * sizeof list[0]; }
};

std::vector<int> Order(const PlatTopology &t)
{
  return std::vector<int>(t.order, t.order + t.count);
}

TEST(PlatTopology, OrderFromRecords)
{
  // One package of four cores with two threads each; cache and NUMA records are ignored.
  Records one;
  one.Add(RelationCache, 0xFF);
  for (uint64_t core : {0x03, 0x0C, 0x30, 0xC0})
    one.Add(RelationProcessorCore, core);
  one.Add(RelationNumaNode, 0xFF);
  one.Add(RelationProcessorPackage, 0xFF);
  PlatTopology t;
  PlatTopologyBuild(8, one.list.data(), one.Bytes(), 1, &t);
  EXPECT_EQ(Order(t), (std::vector<int>{0, 2, 4, 6, 7, 5, 3, 1}));

  // A trailing partial record is not read; without package records all cores form one package.
  Records cores;
  for (uint64_t core : {0x03, 0x0C, 0x30, 0xC0})
    cores.Add(RelationProcessorCore, core);
  PlatTopologyBuild(8, cores.list.data(), cores.Bytes() + 8, 0, &t);
  EXPECT_EQ(Order(t), (std::vector<int>{0, 2, 4, 6, 7, 5, 3, 1}));

  // Two packages: the last package's cores come first.
  Records two;
  for (uint64_t core : {0x03, 0x0C, 0x30, 0xC0})
    two.Add(RelationProcessorCore, core);
  two.Add(RelationProcessorPackage, 0x0F);
  two.Add(RelationProcessorPackage, 0xF0);
  PlatTopologyBuild(8, two.list.data(), two.Bytes(), 1, &t);
  EXPECT_EQ(Order(t), (std::vector<int>{4, 6, 0, 2, 3, 1, 7, 5}));

  // No hyper-threads: every processor is a core of its own.
  Records plain;
  for (int i = 0; i < 4; i++)
    plain.Add(RelationProcessorCore, uint64_t(1) << i);
  plain.Add(RelationProcessorPackage, 0xF);
  PlatTopologyBuild(4, plain.list.data(), plain.Bytes(), 1, &t);
  EXPECT_EQ(Order(t), (std::vector<int>{0, 1, 2, 3}));
}

TEST(PlatTopology, FallbackOrders)
{
  struct Case {
    uint32_t count;
    int hyperThreading;
    std::vector<int> order;
  } cases[] = {
      {8, 1, {1, 3, 0, 2, 6, 4, 7, 5}}, {6, 1, {1, 2, 0, 3, 5, 4}}, {4, 1, {1, 0, 2, 3}},
      {3, 1, {2, 0, 1}},                {2, 1, {0, 1}},             {1, 1, {0}},
      {4, 0, {1, 2, 3, 0}},             {1, 0, {0}},
  };
  for (const Case &c : cases) {
    PlatTopology t;
    PlatTopologyBuild(c.count, nullptr, 0, c.hyperThreading, &t);
    EXPECT_EQ(Order(t), c.order) << c.count << " processors, HT " << c.hyperThreading;
    Records empty;  // records with neither cores nor packages fall back too
    empty.Add(RelationCache, 0xFF);
    PlatTopologyBuild(c.count, empty.list.data(), empty.Bytes(), c.hyperThreading, &t);
    EXPECT_EQ(Order(t), c.order);
  }
}

TEST(PlatTopology, CountIsCappedAt64)
{
  PlatTopology t;
  PlatTopologyBuild(96, nullptr, 0, 0, &t);
  EXPECT_EQ(t.count, 64u);
  EXPECT_EQ(PlatTopologyCoreForIndex(&t, 70), t.order[6]);
  EXPECT_EQ(PlatTopologyCoreForIndex(&t, 70), 7);
  PlatTopologyBuild(0, nullptr, 0, 0, &t);
  EXPECT_EQ(t.count, 1u);
}

// The process-wide topology through the system seams.
class PlatTopologySystem : public ::testing::Test {
protected:
  void TearDown() override
  {
    g_platSeams = g_platSystemDefaults;
    PlatResetForTest();
  }
  static uint32_t s_count;
  void Fake(uint32_t count)
  {
    PlatResetForTest();
    s_count = count;
    g_platSeams.processorCount = [] { return s_count; };
    g_platSeams.hyperThreadingCapable = [] { return 0; };
    g_platSeams.lookup = [](const char *, const char *) -> void * { return nullptr; };
  }
};
uint32_t PlatTopologySystem::s_count;

TEST_F(PlatTopologySystem, SpinCountAndFirstCall)
{
  Fake(1);
  EXPECT_EQ(PlatGetSpinCount(), 1);
  EXPECT_EQ(PlatInitCpuTopology(), 0);  // the spin count read it
  Fake(2);
  EXPECT_EQ(PlatInitCpuTopology(), 1);
  EXPECT_EQ(PlatInitCpuTopology(), 0);
  EXPECT_EQ(PlatGetSpinCount(), 500);
  Fake(96);
  EXPECT_EQ(PlatGetProcessorCount(), 64u);
  EXPECT_EQ(PlatGetCoreForIndex(70), 7);
}

TEST_F(PlatTopologySystem, RealMachine)
{
  PlatResetForTest();
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  uint32_t expected = si.dwNumberOfProcessors > 64 ? 64 : si.dwNumberOfProcessors;
  EXPECT_EQ(PlatGetProcessorCount(), expected);
  std::set<int> seen;
  for (uint32_t i = 0; i < expected; i++)
    seen.insert(PlatGetCoreForIndex(i));
  EXPECT_EQ(seen.size(), size_t(expected));  // every processor is offered once
}

}  // namespace
