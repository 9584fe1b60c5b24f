// Processor feature word and Zarvo magic predicates.
#include "zarvo/features.h"

#include <cpuid.h>

#include <initializer_list>

namespace {

// On an unsupported leaf the registers keep their old contents, so callers must test the result
// first.
int SystemCpuid(uint32_t leaf, uint32_t regs[4])
{
  unsigned a, b, c, d;
  if (!__get_cpuid(leaf, &a, &b, &c, &d))
    return 0;
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
  return 1;
}

// Atomic words: two first callers may both probe, and store the same value.
uint32_t g_word;
// Holds what the processor reported, while g_word also carries forced changes. Zero means not yet
// probed.
uint32_t g_probed;

uint32_t Probe()
{
  uint32_t regs[4] = {0, 0, 0, 0};
  uint32_t word = ZCPU_PROBED;
  // Leaf 0 reports the highest leaf, so leaf 1 is asked for only if it exists. On failure the word
  // still says probed, which leaves just the kernels that need no features.
  if (g_zarvoCpuid(0, regs) && regs[0] >= 1 && g_zarvoCpuid(1, regs)) {
    uint32_t ecx = regs[2], edx = regs[3];
    if (edx & (1u << 23))
      word |= ZCPU_MMX;
    if (edx & (1u << 25))
      word |= ZCPU_SSE;
    if (edx & (1u << 26))
      word |= ZCPU_SSE2;
    if (ecx & (1u << 0))
      word |= ZCPU_SSE3;
    if (ecx & (1u << 9))
      word |= ZCPU_SSSE3;
  }
  return word;
}

bool OneOf(uint32_t magic, std::initializer_list<uint32_t> magics)
{
  for (uint32_t m : magics)
    if (m == magic)
      return true;
  return false;
}

constexpr uint32_t kZRVf = ZarvoMagic("ZRVf"), kZRVg = ZarvoMagic("ZRVg"),
                   kZRVh = ZarvoMagic("ZRVh"), kZRVi = ZarvoMagic("ZRVi"),
                   kZRVk = ZarvoMagic("ZRVk");
constexpr uint32_t kQZ2f = ZarvoMagic("QZ2f"), kQZ2g = ZarvoMagic("QZ2g"),
                   kQZ2h = ZarvoMagic("QZ2h"), kQZ2i = ZarvoMagic("QZ2i"),
                   kQZ2j = ZarvoMagic("QZ2j"), kQZ2k = ZarvoMagic("QZ2k"),
                   kQZ2m = ZarvoMagic("QZ2m"), kQZ2n = ZarvoMagic("QZ2n");

}  // namespace

// Probe calls through this pointer, so a replacement takes effect only before the first detection
// or after a reset.
ZarvoCpuidFn g_zarvoCpuid = SystemCpuid;

// Forced changes persist: each call starts from the current word, and passing 0, 0 simply reads
// it. The first call probes.
uint32_t ZarvoDetectCpuFeatures(uint32_t forceOn, uint32_t forceOff)
{
  uint32_t probed = __atomic_load_n(&g_probed, __ATOMIC_ACQUIRE);
  if (!(probed & ZCPU_PROBED)) {
    probed = Probe();
    uint32_t unprobed = 0;
    // The first probe also starts the word; a racing second probe finds it set.
    if (__atomic_compare_exchange_n(&g_probed, &unprobed, probed, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      __atomic_store_n(&g_word, probed, __ATOMIC_RELEASE);
    else
      probed = unprobed;
  }
  uint32_t word = __atomic_load_n(&g_word, __ATOMIC_ACQUIRE);
  uint32_t updated;
  do {
    // A racer that has not yet stored the first word sees 0 here; start from the probe then.
    uint32_t base = word & ZCPU_PROBED ? word : probed;
    // Only bits the processor reported can be forced, so an absent feature cannot be switched on.
    // A bit in both masks ends up off.
    updated = (base | (forceOn & probed)) & ~(forceOff & probed);
  } while (!__atomic_compare_exchange_n(&g_word, &word, updated, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE));
  return updated;
}

// Does not probe, so it returns 0 until ZarvoDetectCpuFeatures has run.
uint32_t ZarvoCpuFeatures()
{
  return __atomic_load_n(&g_word, __ATOMIC_ACQUIRE);
}

// Clearing both words discards forced bits as well and makes the next detection probe again.
void ZarvoResetCpuFeaturesForTest()
{
  __atomic_store_n(&g_word, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&g_probed, 0, __ATOMIC_RELEASE);
}

int ZarvoIsGen1Magic(uint32_t m)
{
  return OneOf(m, {kZRVf, kZRVg, kZRVh, kZRVi, kZRVk});
}

int ZarvoIsGen2Magic(uint32_t m)
{
  return OneOf(m, {kQZ2f, kQZ2g, kQZ2h, kQZ2i, kQZ2j, kQZ2k, kQZ2m, kQZ2n});
}

int ZarvoIsMagic(uint32_t m)
{
  return ZarvoIsGen1Magic(m) || ZarvoIsGen2Magic(m);
}

int ZarvoIsGen1RevK(uint32_t m)
{
  return m == kZRVk;
}

// A subset of the slice table magics below, which add only kQZ2h.
int ZarvoHasHeaderExtension(uint32_t m)
{
  return OneOf(m, {kQZ2i, kQZ2j, kQZ2k, kQZ2m, kQZ2n});
}

int ZarvoHasSliceTable(uint32_t m)
{
  return OneOf(m, {kQZ2h, kQZ2i, kQZ2j, kQZ2k, kQZ2m, kQZ2n});
}

int ZarvoIsSwappedMatrixMagic(uint32_t m)
{
  return OneOf(m, {kZRVf, kZRVg});
}

// The swapped matrix magics plus kZRVh.
int ZarvoIsEarlyGen1Magic(uint32_t m)
{
  return OneOf(m, {kZRVf, kZRVg, kZRVh});
}
