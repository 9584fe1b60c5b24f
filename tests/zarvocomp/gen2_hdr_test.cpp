// HDR colours through a generation-2 file: float pixels coded by a ZCF_HDR context, decoded with
// ZarvoOpen and turned back into linear light by the player's HDR inverse, return within the error
// that the planes' code steps allow; the nits table maps the chroma range of every peak onto 0..1.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "testsupport.h"
#include "zarvo/gen2/gen2_decode.h"
#include "zarvocomp/context.h"
#include "zarvocomp/gen2/gen2enc.h"
#include "zarvocomp/intake.h"

namespace {

// ---- The conversion the intake applies, in double precision ----

double Pq(double x)
{
  return ZarvoCompPq(std::min(1.0, std::max(std::ldexp(1.0, -34), x)));
}

// PQ-coded L', M', S' of linear R, G, B (1.0 = 80 nits), negatives counted as 0.
void LmsPrime(const double rgb[3], double out[3])
{
  const double r = std::max(0.0, rgb[0]), g = std::max(0.0, rgb[1]), b = std::max(0.0, rgb[2]);
  out[0] = Pq((1688 * r + 2146 * g + 262 * b) / 512000);
  out[1] = Pq((683 * r + 2951 * g + 462 * b) / 512000);
  out[2] = Pq((99 * r + 309 * g + 3688 * b) / 512000);
}

double Ct(const double p[3]) { return 1.6137695 * p[0] - 3.3234863 * p[1] + 1.7097168 * p[2]; }
double Cp(const double p[3]) { return 4.3781738 * p[0] - 4.2456055 * p[1] - 0.1325684 * p[2]; }

// ---- The player's HDR inverse: the handle's matrix floats and the HDR pixel shader ----

// intensity: Y + H in code units; cr, cb in code units; m: the handle's colour matrix, whose first
// six floats are the file's HDR matrix (P/2, 1/t0, 1/t1, -t2/t0, -t3/t1, nits).
void PlayerInverse(double intensity, double cr, double cb, const float *m, double rgb[3])
{
  const double i = intensity / 255.0 * m[0];
  const double ct = cr / 255.0 * m[1] + m[3], cp = cb / 255.0 * m[2] + m[4];
  const double prime[3] = {i + 0.00860904 * ct + 0.11103 * cp, i - 0.00860904 * ct - 0.11103 * cp,
                           i + 0.560031 * ct - 0.320627 * cp};
  double lin[3];
  for (int k = 0; k < 3; k++) {
    const double x = std::pow(std::max(prime[k], 0.0), 1 / 78.84375);
    lin[k] = std::pow(std::max(x - 0.8359375, 0.0) / (18.8515625 - 18.6875 * x), 1 / 0.1593017578125);
  }
  rgb[0] = 429.576 * lin[0] - 313.307 * lin[1] + 8.73068 * lin[2];
  rgb[1] = -98.9162 * lin[0] + 247.95 * lin[1] - 24.0339 * lin[2];
  rgb[2] = -3.24374 * lin[0] - 12.3642 * lin[1] + 140.608 * lin[2];
}

// ---- The nits table ----

// The extreme (sign +1 largest, -1 smallest) of Ct (which 0) or Cp (1) over the RGB cube up to
// the peak: a grid, then a pattern search from its best point (the extremes sit on the cube's
// faces and edges, where the PQ curve bends them away from the corners).
double ChromaExtreme(double nits, int which, double sign)
{
  const double top = nits / 80.0;
  auto value = [&](const double u[3]) {
    const double rgb[3] = {u[0] * top, u[1] * top, u[2] * top};
    double p[3];
    LmsPrime(rgb, p);
    return sign * (which ? Cp(p) : Ct(p));
  };
  const int n = 9;
  double best[3] = {0, 0, 0}, v = -1e30;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int k = 0; k < n; k++) {
        const double u[3] = {i / (n - 1.0), j / (n - 1.0), k / (n - 1.0)};
        const double w = value(u);
        if (w > v) v = w, std::copy(u, u + 3, best);
      }
  for (double step = 1.0 / (n - 1); step > 1e-7;) {
    bool moved = false;
    for (int d = 0; d < 3; d++)
      for (double s : {-1.0, 1.0}) {
        double u[3] = {best[0], best[1], best[2]};
        u[d] = std::min(1.0, std::max(0.0, u[d] + s * step));
        const double w = value(u);
        if (w > v) v = w, std::copy(u, u + 3, best), moved = true;
      }
    if (!moved) step /= 2;
  }
  return sign * v;
}

TEST(Gen2Hdr, NitsTableMapsTheChromaRangeOfEveryPeakOntoTheCodeRange)
{
  // Row r serves peaks from 10 (r - 1) nits up to 10 r: its gains and offsets map the Ct and Cp
  // extremes of the RGB cube up to 10 r nits (10000 from row 1000 on) onto 0..1, t0 = 1 / (max -
  // min), t2 = -min t0, and likewise t1, t3 for Cp.
  struct Stated {
    int row;
    float t[4];
  };
  const Stated stated[] = {{9, {1.488177f, 1.724351f, 0.570104f, 0.366857f}},
                           {11, {1.457181f, 1.681688f, 0.570648f, 0.368362f}},
                           {101, {1.253794f, 1.390863f, 0.576103f, 0.383459f}},
                           {1001, {1.220332f, 1.317389f, 0.579106f, 0.395149f}}};
  // A code step is 1/255 of the range; the stated rows sit within 1/20 of a step of the derived
  // extremes, every row of the table within half a step (no colour of its range is clipped beyond
  // the rounding of its sample), and no row wastes more than one step of the range.
  const double kStatedSlack = 0.05 / 255, kRowSlack = 0.5 / 255;
  auto check = [&](int row, const float *t, double slack) {
    const double nits = 10.0 * std::min(row, 1000);
    const double ctLo = ChromaExtreme(nits, 0, -1), ctHi = ChromaExtreme(nits, 0, 1);
    const double cpLo = ChromaExtreme(nits, 1, -1), cpHi = ChromaExtreme(nits, 1, 1);
    const double crLo = ctLo * t[0] + t[2], crHi = ctHi * t[0] + t[2];
    const double cbLo = cpLo * t[1] + t[3], cbHi = cpHi * t[1] + t[3];
    EXPECT_GE(crLo, -slack) << "row " << row;
    EXPECT_LE(crHi, 1 + slack) << "row " << row;
    EXPECT_GE(cbLo, -slack) << "row " << row;
    EXPECT_LE(cbHi, 1 + slack) << "row " << row;
    EXPECT_GE(crHi - crLo, 1 - std::max(slack, 1.0 / 255)) << "row " << row;
    EXPECT_GE(cbHi - cbLo, 1 - std::max(slack, 1.0 / 255)) << "row " << row;
  };
  for (const Stated &s : stated) {
    SCOPED_TRACE(testing::Message() << "stated row " << s.row);
    check(s.row, s.t, kStatedSlack);
    for (int k = 0; k < 4; k++) EXPECT_EQ(g_zarvoCompNitsTable[s.row][k], s.t[k]) << "value " << k;
  }
  for (int row = 9; row < int(ZCOMP_NITS_ROWS); row += 4) check(row, g_zarvoCompNitsTable[row], kRowSlack);
  check(int(ZCOMP_NITS_ROWS) - 2, g_zarvoCompNitsTable[ZCOMP_NITS_ROWS - 2], kRowSlack);
}

// ---- Round trip through a file ----

struct HdrCapture {
  const ZarvoCompFrameEncoder *real = nullptr;
  std::vector<uint8_t> intake[ZPLANE_COUNT];  // the planes the intake made of the first frame
};
HdrCapture g_hdr;

uint32_t HdrEncode(ZarvoCompContext *c, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                   uint32_t stats[5])
{
  if (g_hdr.intake[ZPLANE_Y].empty())
    for (int p = 0; p < ZPLANE_COUNT; p++) {
      const bool chroma = p == ZPLANE_CR || p == ZPLANE_CB;
      const size_t bytes = chroma ? size_t(c->chromaWidth) * c->chromaHeight
                                  : size_t(c->lumaWidth) * c->lumaHeight;
      if (c->planes[p][slot]) g_hdr.intake[p].assign(c->planes[p][slot], c->planes[p][slot] + bytes);
    }
  return g_hdr.real->encode(c, slot, budget, sizes, stats);
}

void HdrFree(ZarvoCompContext *c)
{
  g_hdr.real->freeState(c);
}

// Flat patch colours (linear, 1.0 = 80 nits) for a peak: a grey ladder up to the peak, primaries
// and secondaries at three levels, and a few mixed hues.
std::vector<std::array<double, 3>> PatchColours(double peak)
{
  const double top = peak / 80.0;
  std::vector<std::array<double, 3>> c;
  for (double nits : {0.0, 0.5, 5.0, 40.0, 80.0, 200.0, 0.5 * peak, 0.9 * peak, peak})
    c.push_back({nits / 80, nits / 80, nits / 80});
  for (double f : {0.02, 0.25, 1.0}) {
    const double v = f * top;
    for (int mask = 1; mask < 7; mask++) c.push_back({mask & 1 ? v : 0, mask & 2 ? v : 0, mask & 4 ? v : 0});
    c.push_back({v, 0.5 * v, 0.25 * v});
    c.push_back({0.25 * v, 0.5 * v, v});
    c.push_back({0.6 * v, v, 0.3 * v});
  }
  return c;
}

TEST(Gen2Hdr, ColoursComeBackThroughThePlayersInverseWithinTheCodeSteps)
{
  ZarvoCompGen2Install();
  g_hdr.real = ZarvoCompGetFrameEncoder(2);
  const ZarvoCompFrameEncoder capture = {HdrEncode, HdrFree};
  ZarvoCompSetFrameEncoder(2, &capture);
  ZarvoGen2InstallDecoder();
  const uint32_t kPatch = 32, kColumns = 10;
  int checked = 0;
  for (int32_t peak : {1000, 4000, 10000}) {
    SCOPED_TRACE(testing::Message() << "peak " << peak << " nits");
    for (auto &p : g_hdr.intake) p.clear();
    const std::vector<std::array<double, 3>> colours = PatchColours(peak);
    const uint32_t rows = uint32_t(colours.size() + kColumns - 1) / kColumns;
    const uint32_t w = kColumns * kPatch, h = rows * kPatch;
    // Patches of one colour each, aligned to the 32x32 blocks, so that neither the chroma
    // subsampling nor a neighbour's coding reaches a patch's centre.
    std::vector<float> px(size_t(w) * h * 4, 0.0f);
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++) {
        const size_t patch = size_t(y / kPatch) * kColumns + x / kPatch;
        if (patch >= colours.size()) continue;
        float *d = &px[(size_t(y) * w + x) * 4];
        for (int ch = 0; ch < 3; ch++) d[2 - ch] = float(colours[patch][size_t(ch)]);
        d[3] = 1.0f;
      }
    const std::string out = velktest::ScratchDir() + "\\hdr_colours.zv2";
    ZarvoCompOptions o{};
    o.outputPath = out.c_str();
    o.version = 200;
    o.flags = ZCF_HDR;
    o.width = w;
    o.height = h;
    o.frameCount = 1;
    o.rateNumerator = 25;
    o.rateDivisor = 1;
    o.maxNits = peak;
    o.quality = 64.0f;
    ZarvoCompContext *c = ZarvoCompOpen(&o);
    ASSERT_NE(c, nullptr);
    float k[5];
    ZarvoHdrMatrix unused;
    ZarvoCompHdrConstants(peak, k, &unused);
    ZarvoCompSubmitFrame(c, 0, 0, 1, px.data(), ptrdiff_t(w) * 16, 0, 1, 0);
    ZarvoCompEndFrame(c);
    const uint32_t lumaPitch = c->lumaWidth, chromaPitch = c->chromaWidth;
    ASSERT_NE(ZarvoCompClose(c, 0), 0u);
    ASSERT_FALSE(g_hdr.intake[ZPLANE_HDR].empty());

    HZARVO hz = ZarvoOpen(out.c_str(), 0);
    ASSERT_NE(hz, nullptr) << ZarvoGetError();
    ZarvoDoFrame(hz);
    ZarvoHandleInfo info{};
    ASSERT_TRUE(ZarvoGetHandleInfo(hz, &info));
    ASSERT_NE(info.frameBuffers, nullptr);
    ASSERT_NE(info.colorMatrix, nullptr);
    EXPECT_EQ(info.colorMatrix[5], float(peak));
    const ZarvoFrameBuffers &fb = *info.frameBuffers;
    const ZarvoPlane *set = fb.sets[fb.currentSet];
    ASSERT_NE(set[ZPLANE_HDR].data, nullptr);

    int worstCode = 0, brightest = 0;
    for (size_t patch = 0; patch < colours.size(); patch++) {
      const uint32_t x = uint32_t(patch % kColumns) * kPatch + kPatch / 2;
      const uint32_t y = uint32_t(patch / kColumns) * kPatch + kPatch / 2;
      auto at = [&](int p, uint32_t xx, uint32_t yy) { return int(set[p].data[size_t(yy) * set[p].pitch + xx]); };
      auto in = [&](int p, uint32_t xx, uint32_t yy, uint32_t pitch) {
        return int(g_hdr.intake[p][size_t(yy) * pitch + xx]);
      };
      const int intensity = at(ZPLANE_Y, x, y) + at(ZPLANE_HDR, x, y);
      const int cr = at(ZPLANE_CR, x / 2, y / 2), cb = at(ZPLANE_CB, x / 2, y / 2);
      // How far the codec moved the patch's samples from what the intake made of them.
      const int moved[3] = {std::abs(intensity - in(ZPLANE_Y, x, y, lumaPitch) - in(ZPLANE_HDR, x, y, lumaPitch)),
                            std::abs(cr - in(ZPLANE_CR, x / 2, y / 2, chromaPitch)),
                            std::abs(cb - in(ZPLANE_CB, x / 2, y / 2, chromaPitch))};
      worstCode = std::max({worstCode, moved[0], moved[1], moved[2]});
      brightest = std::max(brightest, intensity);

      // The unrounded codes of the colour, as the intake's arithmetic defines them.
      const double *rgb = colours[patch].data();
      double prime[3];
      LmsPrime(rgb, prime);
      const double exactI = (prime[0] + prime[1]) * double(k[0]) * 255;
      const double exactCr = (Ct(prime) * k[1] + k[2]) * 255, exactCb = (Cp(prime) * k[3] + k[4]) * 255;
      // Tolerance: what moving each code by half a step (the intake's rounding) plus the codec's
      // displacement of that sample does to the inverse, at worst over the corners and edges of
      // that box; plus 0.1 % of the colour's largest channel and 1e-4 for the six-digit constants
      // of the inverse and the 1/32767 steps of the HDR matrix (the inverse mixes all three
      // channels, so that slack scales with the brightest).
      const double slack = 1e-3 * std::max({rgb[0], rgb[1], rgb[2]}) + 1e-4;
      const double e[3] = {0.5 + moved[0], 0.5 + moved[1], 0.5 + moved[2]};
      double bound[3] = {0, 0, 0}, centre[3];
      PlayerInverse(exactI, exactCr, exactCb, info.colorMatrix, centre);
      for (int di = -1; di <= 1; di++)
        for (int dr = -1; dr <= 1; dr++)
          for (int db = -1; db <= 1; db++) {
            double shifted[3];
            PlayerInverse(std::max(0.0, exactI + di * e[0]), exactCr + dr * e[1], exactCb + db * e[2], info.colorMatrix, shifted);
            for (int ch = 0; ch < 3; ch++) bound[ch] = std::max(bound[ch], std::fabs(shifted[ch] - centre[ch]));
          }
      double back[3];
      PlayerInverse(intensity, cr, cb, info.colorMatrix, back);
      for (int ch = 0; ch < 3; ch++) {
        const double tolerance = bound[ch] + slack;
        EXPECT_NEAR(back[ch], rgb[ch], tolerance)
            << "patch " << patch << " channel " << "RGB"[ch] << " in " << rgb[0] << ", " << rgb[1] << ", " << rgb[2]
            << " codes " << intensity << "/" << cr << "/" << cb << " exact " << exactI << "/" << exactCr << "/"
            << exactCb;
        // The exact codes themselves invert to the colour (the inverse is the intake's own).
        EXPECT_NEAR(centre[ch], rgb[ch], slack) << "patch " << patch << " channel " << ch;
      }
      checked++;
    }
    // Flat patches at this quality come through the codec within two codes.
    EXPECT_LE(worstCode, 2);
    EXPECT_GE(brightest, 505) << "the peak grey reaches the top of the HDR plane";
    ZarvoClose(hz);
  }
  EXPECT_EQ(checked, 3 * int(PatchColours(1000).size()));
  ZarvoCompGen2Install();
  ZarvoSetVideoDecoder(2, &g_zarvoGen2Decoder);
}

}  // namespace
