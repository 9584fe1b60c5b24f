// The decoder's platform-free queries: the AVX flag of the detected processor and the FourCC
// families. Kept apart from the Win32 thread layer so that the native sanitizer build shares them.
#include "prores/kernels/kernels.h"
#include "prores/threads/threads.h"

int32_t ProResHasAvx(void)
{
  // The AVX flag counts only with OSXSAVE and the wide register state enabled by the system.
  return (g_proResDetectCpu() & PRCPU_AVX) ? 1 : 0;
}

bool ProResIsKnownFourcc(uint32_t c)
{
  return c == ProResFourcc("apch") || c == ProResFourcc("apcn") || c == ProResFourcc("apcs") ||
         c == ProResFourcc("apco") || c == ProResFourcc("ap4h") || c == ProResFourcc("ap4x");
}

bool ProResIs444Fourcc(uint32_t c) { return c == ProResFourcc("ap4h") || c == ProResFourcc("ap4x"); }

int32_t ProResFourccFamily(uint32_t c)
{
  return (c == ProResFourcc("apch") || c == ProResFourcc("apcn") || c == ProResFourcc("apco") ||
          c == ProResFourcc("apcs"))
             ? 2049
             : 2048;
}
