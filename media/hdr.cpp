// HDR Zarvo planes (intensity with its extension plane, Ct and Cp at half resolution) to linear
// BT.2020 float pixels, 125.0 standing for 10000 cd/m2.
#include <array>
#include <cmath>
#include <cstring>

#include "media/pixel_internal.h"
#include "media/pixels.h"

namespace {

// Converts 8-bit HDR planes to float pixels stored blue, green, red, alpha. The plane loop scales
// the bytes to intensity, Ct and Cp, and the pixel routine turns these into nonlinear L'M'S',
// looks each one up in the PQ table to make it linear, then mixes them into RGB. The table is
// built on first use and only read afterwards.
constexpr int kPqEntries = 4096;

// The SMPTE ST 2084 EOTF of i / 4096 (1.0 = 10000 cd/m2), times 125.
std::array<float, kPqEntries> BuildPqTable()
{
  const double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
  const double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
  std::array<float, kPqEntries> t{};
  for (int i = 0; i < kPqEntries; ++i) {
    double e = std::pow(i / double(kPqEntries), 1.0 / m2);
    // For the lowest entries e is below c1 (at i = 0 it is 0 against about 0.836). Without the
    // clamp, pow would get a negative base with a fractional exponent and return NaN.
    double num = e - c1 > 0.0 ? e - c1 : 0.0;
    t[i] = float(std::pow(num / (c2 - c3 * e), 1.0 / m1) * 125.0);
  }
  return t;
}

const std::array<float, kPqEntries> &PqTable()
{
  static const std::array<float, kPqEntries> table = BuildPqTable();
  return table;
}

// Nearest-entry lookup: 0.5 gives pos 2048.5 and entry 2048. Anything from 1.0 up stops at entry
// 4095, just under 125, and negative or NaN input falls to entry 0.
inline float PqDecode(const std::array<float, kPqEntries> &t, float v)
{
  float pos = v * float(kPqEntries) + 0.5f;
  int i = pos > 0.0f ? (pos < float(kPqEntries) ? int(pos) : kPqEntries - 1) : 0;
  return t[i];
}

}  // namespace

void MediaHdrPixelToRgb(float i, float ct, float cp, float *bgr)
{
  const std::array<float, kPqEntries> &t = PqTable();
  // Inverse of the BT.2100 L'M'S' to ICtCp matrix.
  float l = PqDecode(t, i + 0.008609037037932756f * ct + 0.11102962500302596f * cp);
  float m = PqDecode(t, i - 0.008609037037932756f * ct - 0.11102962500302596f * cp);
  float s = PqDecode(t, i + 0.5600313357106791f * ct - 0.32062717498731885f * cp);
  // Inverse of the BT.2100 BT.2020 RGB to LMS matrix.
  float r = 3.4366066943330784f * l - 2.50645211865627f * m + 0.06984542432319148f * s;
  float g = -0.7913295555989287f * l + 1.9836004517922907f * m - 0.192270896193362f * s;
  float b = -0.025949899690592672f * l - 0.09891371471172644f * m + 1.1248636144023192f * s;
  bgr[0] = MediaFlushTiny(b);
  bgr[1] = MediaFlushTiny(g);
  bgr[2] = MediaFlushTiny(r);
}

void MediaHdrPlanesToLinear(const MediaHdrPlanes *p, uint8_t *dst, ptrdiff_t dstPitch, int width,
                            int height)
{
  for (int y = 0; y < height; ++y) {
    const uint8_t *yRow = p->y + y * p->yPitch;
    const uint8_t *hRow = p->hdr + y * p->hdrPitch;
    // Rows 0 and 1 share chroma row 0, and columns pair up likewise; samples are repeated, not
    // interpolated.
    const uint8_t *crRow = p->cr + (y >> 1) * p->chromaPitch;
    const uint8_t *cbRow = p->cb + (y >> 1) * p->chromaPitch;
    const uint8_t *aRow = p->alpha ? p->alpha + y * p->alphaPitch : nullptr;
    float *out = reinterpret_cast<float *>(dst + y * dstPitch);
    for (int x = 0; x < width; ++x) {
      float ct = crRow[x >> 1] / 255.0f * p->ctScale + p->ctOffset;
      float cp = cbRow[x >> 1] / 255.0f * p->cpScale + p->cpOffset;
      // The two bytes add as int, so the sum can reach 510 and the quotient 2.0 before scaling.
      float in = float(yRow[x] + hRow[x]) / 255.0f * p->intensityScale;
      float px[4];
      MediaHdrPixelToRgb(in, ct, cp, px);
      px[3] = aRow ? aRow[x] / 255.0f : 1.0f;
      std::memcpy(out + x * 4, px, 16);
    }
  }
}
