// SSSE3 Hadamard kernel of the generation-2 encoder (absolute values in one instruction).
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

void ZarvoCompGen2CostInitSsse3(ZarvoCompGen2CostDsp *dsp)
{
  dsp->hadamard = ZarvoCompGen2HadamardSsse3;
}
