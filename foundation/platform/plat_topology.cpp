// Processor topology: how many logical processors there are and which one each thread index
// should prefer (first threads of every core first, their hyper-threads last).
#include "foundation/platform/plat_internal.h"

#include <cstring>

// The system's record size differs between the ABIs; the walk takes its stride from the type.
static_assert(sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) == (sizeof(void *) == 8 ? 32 : 24),
              "unexpected logical-processor record size");

namespace {

// Starts as one processor; the count must never be 0, because PlatTopologyCoreForIndex divides by
// it.
PlatTopology g_topo = {1, {0}};
volatile LONG g_topoState;     // 0 unread, 1 being read, 2 read
volatile int32_t g_spinCount = -1;

// Order from core and package masks (packages last to first; see PlatTopologyOrderFromRecords).
void OrderFromMasks(uint64_t *cores, uint32_t coreCount, const uint64_t *packages,
                    uint32_t packageCount, uint32_t count, int8_t order[64])
{
  // First threads fill the order from the front and their siblings from the back. With count 4,
  // one package 0xF and cores 0x3 and 0xC, processor 0 takes slot 0, its sibling 1 slot 3,
  // processor 2 slot 1 and its sibling 3 slot 2, giving 0, 2, 3, 1.
  int front = 0;
  int back = int(count) - 1;
  for (uint32_t p = packageCount; p-- > 0;) {
    uint64_t package = packages[p];
    for (int k = 0; k < 64 && package; k++) {
      uint64_t bit = uint64_t(1) << k;
      if (!(package & bit))
        continue;
      // The masks may hold more bits than count; once the two ends cross, further processors are
      // dropped instead of written past the slots.
      if (front <= back)
        order[front++] = int8_t(k);
      package &= ~bit;
      for (uint32_t c = 0; c < coreCount; c++) {
        if (!(cores[c] & bit))
          continue;
        cores[c] &= ~bit;
        for (int l = 63; l > k && cores[c]; l--) {
          uint64_t sibling = uint64_t(1) << l;
          if (!(cores[c] & sibling))
            continue;
          if (front <= back)
            order[back--] = int8_t(l);
          // Taking the sibling out of the package mask too keeps the outer loop from offering it
          // again as a first thread.
          cores[c] &= ~sibling;
          package &= ~sibling;
        }
        break;
      }
    }
  }
}

}  // namespace

// Returns 0 when there is neither a core nor a package record, which sends PlatTopologyBuild to
// the fallback order. count must be at most 64, as it also bounds the two mask arrays.
int PlatTopologyOrderFromRecords(const void *records, size_t bytes, uint32_t count,
                                 int8_t order[64])
{
  // The record size differs between the ABIs (24 bytes on i686, 32 on x86_64).
  const size_t stride = sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
  uint64_t cores[64], packages[64];
  uint32_t coreCount = 0, packageCount = 0;
  const unsigned char *p = static_cast<const unsigned char *>(records);
  // Null records give no passes, and a partial record at the end is ignored.
  for (size_t left = records ? bytes : 0; left >= stride; left -= stride, p += stride) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION info;
    std::memcpy(&info, p, stride);
    uint64_t mask = uint64_t(info.ProcessorMask);
    if (info.Relationship == RelationProcessorCore && coreCount < count)
      cores[coreCount++] = mask;
    else if (info.Relationship == RelationProcessorPackage && packageCount < count)
      packages[packageCount++] = mask;
  }
  if (packageCount == 0) {
    if (coreCount == 0)
      return 0;
    // One package holding every core.
    packages[0] = 0;
    for (uint32_t c = 0; c < coreCount; c++)
      packages[0] |= cores[c];
    packageCount = 1;
  }
  OrderFromMasks(cores, coreCount, packages, packageCount, count, order);
  return 1;
}

void PlatTopologyFallbackOrder(uint32_t count, int hyperThreadingCapable, int8_t order[64])
{
  // For count 4 this gives 1, 2, 3, 0. count must be at least 1, or count - 1 wraps.
  if (!hyperThreadingCapable) {
    // Processor 0 is offered last.
    for (uint32_t i = 0; i + 1 < count; i++)
      order[i] = int8_t(i + 1);
    order[count - 1] = 0;
    return;
  }
  int8_t *slot = order;
  uint32_t m = count;
  // An odd count puts its last processor first, and the rest is ordered as an even count.
  if (m & 1) {
    *slot++ = int8_t(m - 1);
    m--;
  }
  uint32_t n = m / 2;
  uint32_t i = 0;
  // Orders the lower half. For count 8, n is 4 and the odd numbers come before the even ones: 1,
  // 3, 0, 2. For count 6, n is 3 and the result is 1, 2, 0.
  if (m % 4 == 0) {
    for (uint32_t v = 1; v < n; v += 2)
      slot[i++] = int8_t(v);
    for (uint32_t v = 0; v + 1 < n; v += 2)
      slot[i++] = int8_t(v);
  } else if (n > 0) {
    for (uint32_t v = 1; v < n; v++)
      slot[i++] = int8_t(v);
    slot[i++] = 0;
  }
  // The upper half mirrors the lower one, shifted by n: for count 8, the values 1, 3, 0, 2 are
  // followed by 6, 4, 7, 5.
  for (uint32_t j = 0; j < n; j++)
    slot[n + j] = int8_t(slot[n - 1 - j] + n);
}

void PlatTopologyBuild(uint32_t systemCount, const void *records, size_t bytes,
                       int hyperThreadingCapable, PlatTopology *out)
{
  out->count = systemCount ? (systemCount > 64 ? 64 : systemCount) : 1;
  std::memset(out->order, 0, sizeof out->order);
  if (!PlatTopologyOrderFromRecords(records, bytes, out->count, out->order))
    PlatTopologyFallbackOrder(out->count, hyperThreadingCapable, out->order);
}

int32_t PlatTopologyCoreForIndex(const PlatTopology *topo, uint32_t index)
{
  return topo->order[index % topo->count];
}

int PlatInitCpuTopology()
{
  // This acquire pairs with the release store of 2 below, so a caller that sees 2 also sees the
  // finished g_topo.
  if (__atomic_load_n(&g_topoState, __ATOMIC_ACQUIRE) == 2)
    return 0;
  LONG idle = 0;
  if (!__atomic_compare_exchange_n(&g_topoState, &idle, 1, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    // Another thread is reading the topology; its tables are complete when it says so.
    while (__atomic_load_n(&g_topoState, __ATOMIC_ACQUIRE) != 2)
      SwitchToThread();
    return 0;
  }

  typedef BOOL(WINAPI * GetLpiFn)(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION, PDWORD);
  auto getLpi =
      reinterpret_cast<GetLpiFn>(PlatOptional(PLAT_OPT_GET_LOGICAL_PROCESSOR_INFORMATION));
  void *buffer = nullptr;
  DWORD bytes = 0;
  if (getLpi) {
    // The call without a buffer is made only to learn the needed size, so its result is not
    // checked.
    getLpi(nullptr, &bytes);
    if (bytes) {
      DWORD rounded = (bytes + 15) & ~DWORD(15);
      buffer = PlatAlloc(rounded);
      // Zero bytes makes the build below receive null records and use the fallback order.
      if (!buffer || !getLpi(static_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION>(buffer), &bytes))
        bytes = 0;
    }
  }
  PlatTopology topo;
  PlatTopologyBuild(g_platSeams.processorCount(), bytes ? buffer : nullptr, bytes,
                    g_platSeams.hyperThreadingCapable(), &topo);
  PlatFree(buffer);
  g_topo = topo;
  // Must come after g_topo is written: waiting threads read the table as soon as they see 2.
  __atomic_store_n(&g_topoState, 2, __ATOMIC_RELEASE);
  return 1;
}

uint32_t PlatGetProcessorCount()
{
  PlatInitCpuTopology();
  return g_topo.count;
}

int32_t PlatGetCoreForIndex(uint32_t index)
{
  PlatInitCpuTopology();
  return PlatTopologyCoreForIndex(&g_topo, index);
}

int32_t PlatGetSpinCount()
{
  if (PlatAtomicLoad32(&g_spinCount) == -1) {
    // A caller arriving while the topology is read gets 1.
    PlatAtomicStore32(&g_spinCount, 1);
    // The first call to PlatGetProcessorCount may read the topology, so the final value replaces
    // the provisional 1 only afterwards.
    PlatAtomicStore32(&g_spinCount, PlatGetProcessorCount() == 1 ? 1 : 500);
  }
  return PlatAtomicLoad32(&g_spinCount);
}

void PlatResetTopologyForTest()
{
  g_topo.count = 1;
  std::memset(g_topo.order, 0, sizeof g_topo.order);
  g_spinCount = -1;
  __atomic_store_n(&g_topoState, 0, __ATOMIC_RELEASE);
}
