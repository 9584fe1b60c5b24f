// The processor feature word every Zarvo kernel choice reads, and the predicates that classify a
// Zarvo file's four-byte magic into generations and revisions.
#pragma once

#include <cstdint>

enum : uint32_t {
  ZCPU_MMX = 1u << 0,
  ZCPU_SSE = 1u << 2,
  ZCPU_SSE2 = 1u << 3,
  ZCPU_SSE3 = 1u << 4,
  ZCPU_SSSE3 = 1u << 5,
  ZCPU_PROBED = 1u << 31,
};

// Probes the processor on the first call; on every call the word becomes
// (word | (forceOn & probed)) & ~(forceOff & probed). Returns the word.
uint32_t ZarvoDetectCpuFeatures(uint32_t forceOn, uint32_t forceOff);
// The current word (0 before the first probe).
uint32_t ZarvoCpuFeatures();

// The magic as the little-endian u32 of a file's first four bytes ("QZ2k" -> 'Q' | 'Z' << 8 ...).
constexpr uint32_t ZarvoMagic(const char (&text)[5])
{
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
         uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

int ZarvoIsMagic(uint32_t magic);
int ZarvoIsGen1Magic(uint32_t magic);
int ZarvoIsGen2Magic(uint32_t magic);
int ZarvoIsGen1RevK(uint32_t magic);
int ZarvoHasHeaderExtension(uint32_t magic);
int ZarvoHasSliceTable(uint32_t magic);
int ZarvoIsSwappedMatrixMagic(uint32_t magic);
int ZarvoIsEarlyGen1Magic(uint32_t magic);

// Seam for tests: the processor identification (leaf in, EAX..EDX out; 0 when unsupported).
typedef int (*ZarvoCpuidFn)(uint32_t leaf, uint32_t regs[4]);
extern ZarvoCpuidFn g_zarvoCpuid;
void ZarvoResetCpuFeaturesForTest();
