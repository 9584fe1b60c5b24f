// SSSE3 Hadamard kernels of the generation-2 encoder (absolute values in one instruction).
#include <tmmintrin.h>

#include "zarvocomp/gen2/gen2enc.h"
#include "zarvocomp/gen2/gen2enc_cost_simd.h"

namespace {

__m128i AbsSsse3(__m128i v)
{
  return _mm_abs_epi16(v);
}

}  // namespace

uint32_t ZarvoCompGen2HadamardSsse3(const uint8_t *a, int32_t pitchA, const uint8_t *b,
                                    int32_t pitchB)
{
  return HadamardVec<AbsSsse3>(a, pitchA, b, pitchB);
}

namespace {

uint32_t Hadamard16Ssse3(const uint8_t *a, int32_t pitchA, const uint8_t *b, int32_t pitchB)
{
  return Hadamard16Vec<AbsSsse3>(a, pitchA, b, pitchB);
}

void Activity16Ssse3(int32_t out[4], const uint8_t *src, int32_t pitch)
{
  Activity16Vec<AbsSsse3>(out, src, pitch);
}

}  // namespace

void ZarvoCompGen2CostInitSsse3(ZarvoCompGen2CostDsp *dsp)
{
  dsp->hadamard = ZarvoCompGen2HadamardSsse3;
  dsp->hadamard16 = Hadamard16Ssse3;
  dsp->activity16 = Activity16Ssse3;
}
