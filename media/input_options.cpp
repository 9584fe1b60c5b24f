// Per-file video switches of every tool that reads a MediaInput, and their rate normalisation.
#include <cstring>

#include "foundation/foundation.h"
#include "media/media.h"

// Turns a switch text into one MediaInputOptions record and passes that record's fields on to
// MediaInputOpen. MediaParseInputOptions clears the record, fetches each switch with its default,
// and sends the packed or signed values through ScaleSwitch, ZFlags and MediaNormalizeRatio. The
// colour count has to be settled before the palette start, which depends on it.
// MediaInputOpenWithOptions checks nothing itself, so it relies on a record prepared this way.
void MediaNormalizeRatio(int32_t *numerator, int32_t *denominator)
{
  int64_t n = *numerator, d = *denominator;
  if (d == 0)
    return;
  if ((n >= 0) == (d > 0) || n == 0)
    return;  // a non-negative rate stays as given
  uint64_t an = uint64_t(n < 0 ? -n : n), ad = uint64_t(d < 0 ? -d : d);
  // A negative value is a frame duration: in 1/100000 s below -1500, else in milliseconds.
  double value = double(n) / double(d);
  // -40/1 gives 1000 over 40, which is 25 per second; -2000/1 is below -1500 and gives 100000 over
  // 2000, which is 50.
  uint64_t top = ad * (value < -1500.0 ? 100000u : 1000u);
  uint32_t rn, rd;
  UtilReduceRatio64(&rn, &rd, top, an);
  *numerator = int32_t(rn);
  *denominator = int32_t(rd);
}

// /( and /) as the open wants them: n;d, -k (k times the source), -k.f (in thousandths).
static int32_t ScaleSwitch(char *text, int letter)
{
  int32_t n, d;
  UtilTakeRatioSwitch(text, letter, &n, &d, 0, 0);
  // A factor k is coded as -1000 * k - 1000, so -2/1 becomes -3000 and -3/2 becomes -2500. A value
  // of exactly -1 has n + d == 0 and drops to the plain division, which returns -1.
  if ((n < 0 || d < 0) && n + d != 0 && d != 0)
    return int32_t(int64_t(n) * 1000 / d - 1000);
  if (n != 0 && d != 0)
    return n / d;
  return 0;
}

// Peels decimal places off the value from the top, each setting its own bits, and keeps the low
// three bits of the rest. 12103 keeps 0x40000, then adds 0x80, 0x100 with 0x10000, 0x4000 and 3,
// giving 0x54183. Negative values count as 0.
static uint32_t ZFlags(int32_t value)
{
  uint32_t flags = 0x40000;
  uint32_t v = uint32_t(value < 0 ? 0 : value);
  if (v >= 20000) {
    flags = 0;
    v %= 20000;
  }
  if (v >= 10000) {
    flags |= 0x80;
    v %= 10000;
  }
  if (v >= 1000) {
    flags |= 0x100;
    if (v >= 3000)
      flags |= 0x30000;
    else if (v >= 2000)
      flags |= 0x10000;
    v %= 1000;
  }
  if (v >= 200) {
    flags |= 0x8000;
    v %= 200;
  } else if (v >= 100) {
    flags |= 0x4000;
    v -= 100;
  }
  return flags | (v & 7);
}

void MediaParseInputOptions(char *text, MediaInputOptions *o)
{
  std::memset(o, 0, sizeof *o);
  o->start = UtilTakeIntSwitch(text, 'S', 0);
  o->end = UtilTakeIntSwitch(text, 'E', 0);
  o->cropX = UtilTakeIntSwitch(text, 'X', 0);
  o->cropY = UtilTakeIntSwitch(text, 'Y', 0);
  o->cropWidth = UtilTakeIntSwitch(text, 'W', 0);
  o->cropHeight = UtilTakeIntSwitch(text, 'H', 0);
  o->scaleWidth = ScaleSwitch(text, '(');
  o->scaleHeight = ScaleSwitch(text, ')');
  o->smoothness = UtilTakeIntSwitch(text, ':', 0);
  o->contrast = UtilTakeIntSwitch(text, '{', 0);
  o->blackClamp = UtilTakeIntSwitch(text, '}', 0);
  o->brightness = UtilTakeIntSwitch(text, '[', 100);
  o->denoise = UtilTakeIntSwitch(text, '~', 0);
  int32_t gn, gd;
  UtilTakeRatioSwitch(text, ']', &gn, &gd, 1, 1);
  o->gamma = gn != 0 ? float(gd) / float(gn) : 1.0f;  // the reciprocal of the value given
  o->flags = ZFlags(UtilTakeIntSwitch(text, 'Z', 0));
  // The low three bits choose the field and 8 adds blending, so 9 sets both the even and the blend
  // flag.
  int32_t deinterlace = UtilTakeIntSwitch(text, ';', 0);
  if ((deinterlace & 7) == 1)
    o->flags |= MIF_DEINTERLACE_EVEN;
  else if ((deinterlace & 7) == 2)
    o->flags |= MIF_DEINTERLACE_ODD;
  if (deinterlace & 8)
    o->flags |= MIF_DEINTERLACE_BLEND;
  o->colors = UtilTakeIntSwitch(text, 'Q', 256);
  if (o->colors < 1 || o->colors > 256)
    o->colors = 256;
  // Centred by default, so 200 colours start at 28. An explicit start of 100 with 200 colours is
  // pulled back to 56 to end at 256.
  o->paletteStart = UtilTakeIntSwitch(text, 'I', (256 - o->colors) / 2);
  if (o->paletteStart + o->colors > 256)
    o->paletteStart = 256 - o->colors;
  o->paletteInterval = UtilTakeIntSwitch(text, 'U', -1);
  if (o->paletteInterval < 1 || o->paletteInterval > 65536)
    o->paletteInterval = 65536;
  UtilTakeRatioSwitch(text, 'F', &o->forcedRateNum, &o->forcedRateDen, 0, 0);
  // An absent switch leaves 0/0, which the zero denominator test passes through unchanged.
  MediaNormalizeRatio(&o->forcedRateNum, &o->forcedRateDen);
  UtilTakeRatioSwitch(text, 'A', &o->outRateNum, &o->outRateDen, 0, 0);
  MediaNormalizeRatio(&o->outRateNum, &o->outRateDen);
  o->rotation = UtilTakeIntSwitch(text, '$', 0);
  o->halftone = UtilTakeIntSwitch(text, 'T', 0);
  o->systemColors = UtilTakeIntSwitch(text, 'D', 0);
  UtilTakeTextSwitch(text, '&', o->paletteFile, sizeof o->paletteFile, "");
}

MediaInput *MediaInputOpenWithOptions(const char *name, const MediaInputOptions *o,
                                      const char *operation, MediaProgressFn progress)
{
  // The scale sizes stay signed because ScaleSwitch returns factors as negative numbers.
  return MediaInputOpen(name, o->flags, uint32_t(o->forcedRateNum), uint32_t(o->forcedRateDen),
                        uint32_t(o->outRateNum), uint32_t(o->outRateDen), o->scaleWidth,
                        o->scaleHeight, o->cropX, o->cropY, o->cropWidth, o->cropHeight, o->start,
                        o->end, uint32_t(o->paletteInterval), uint32_t(o->paletteStart),
                        uint32_t(o->colors), uint32_t(o->rotation), uint32_t(o->systemColors),
                        uint32_t(o->halftone), o->paletteFile, operation, progress);
}
