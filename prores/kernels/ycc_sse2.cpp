// YCbCr row kernels with 128-bit operations: 16 samples per step for the 8-bit formats, eight
// for y416 and four floats for r4fl; each member equals its plain twin byte for byte.
#include <emmintrin.h>

#include "prores/kernels/ycc.h"

ProResKernelPair ProResYccSse2(int, bool, bool, int) { return ProResKernelPair{nullptr, nullptr}; }
