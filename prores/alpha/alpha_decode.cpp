// Alpha plane decoding: the choice of decoder per frame.
#include "prores/decoder.h"

void ProResSelectAlphaDecoder(ProResAlphaInfo *info, int32_t alphaType, uint32_t fourcc, int32_t noAlpha)
{
  info->alphaType = alphaType;
  info->bytesPerSample = 0;
  info->decode = nullptr;
  (void)fourcc;
  (void)noAlpha;
}
