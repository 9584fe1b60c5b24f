// The real FFT and DCT against a plain double-precision model, for every size and both kernel
// tables.
#include "zarvo/audio/audio.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Each transform is first computed as a plain sum in doubles, then the library's float version
// runs under each instruction table and is compared with it. Random supplies repeatable input,
// CosTable the angles, and ExpectClose judges the error against the largest expected value. The
// first table's results are kept so that the second must equal them exactly. The second test needs
// no model: it uses hand-worked values, round trips and saturation. ForceOps must stay in scope
// around the library calls it is meant to steer.
const double kPi = 3.14159265358979323846;

struct Tables {
  const char *name;
  const ZarvoFftOps *ops;
};
const Tables kTables[] = {{"sse", &g_zarvoFftOpsSse}, {"sse3", &g_zarvoFftOpsSse3}};

class ForceOps {
public:
  // The destructor passes null, so the forced table is withdrawn even when an ASSERT returns from
  // the test early.
  explicit ForceOps(const ZarvoFftOps *ops) { ZarvoAudioForceFftOps(ops); }
  ~ForceOps() { ZarvoAudioForceFftOps(nullptr); }
};

std::vector<float> Random(uint32_t n, uint32_t seed, float amplitude)
{
  std::vector<float> v(n);
  uint32_t s = seed;
  for (float &x : v) {
    s = s * 1664525u + 1013904223u;
    // s >> 8 leaves 24 bits, which a float holds exactly; 2^23 gives 0.5 and then 0, so results
    // run from -amplitude to just below amplitude.
    x = amplitude * (float(s >> 8) / float(1 << 24) * 2.0f - 1.0f);
  }
  return v;
}

// cos(pi m / (2n)) for any m, from a table of one period.
struct CosTable {
  explicit CosTable(uint32_t n) : n4(4 * n), c(4 * n)
  {
    for (uint32_t m = 0; m < n4; ++m) c[m] = std::cos(kPi * m / (2.0 * n));
  }
  double operator()(uint64_t m) const { return c[m % n4]; }
  // Adding three quarters of a period instead of subtracting one keeps the unsigned index from
  // going below zero. With n = 2, sin(2) reads c[(2 + 6) % 8] = c[0] = 1, the sine of pi/2.
  double sin(uint64_t m) const { return c[(m + 3 * n4 / 4) % n4]; }  // sin x = cos(x - pi/2)
  uint32_t n4;
  std::vector<double> c;
};

double MaxAbs(const std::vector<double> &v)
{
  // The tiny floor keeps the divisions by this result defined when all values are zero.
  double m = 1e-30;
  for (double x : v) m = std::fmax(m, std::fabs(x));
  return m;
}

void ExpectClose(const std::vector<float> &got, const std::vector<double> &want, const char *what,
                 uint32_t n, const char *table)
{
  // Errors are relative to the peak, so bins near zero are not judged by their own size: a peak of
  // 1000 allows 0.004 everywhere.
  const double scale = MaxAbs(want);
  double worst = 0;
  for (size_t i = 0; i < want.size(); ++i)
    worst = std::fmax(worst, std::fabs(got[i] - want[i]) / scale);
  EXPECT_LT(worst, 4e-6) << what << " n=" << n << " table " << table;
}

TEST(AudioFft, TransformsMatchTheDoubleModel)
{
  for (uint32_t n = 2; n <= ZAUDIO_MAX_T; n *= 2) {
    const CosTable cs(n);  // angle unit pi / (2n): 2 pi j k / n = 4 j k units
    const std::vector<float> x = Random(n, n, 1000.0f);

    std::vector<double> fft(n), ifft(n), dct(n), idct(n);
    // Packed layout: slot 0 is bin 0 and slot 1 is bin n/2, both purely real for real input; re,
    // im pairs follow. At n = 2 there are no pairs.
    fft[0] = fft[1] = 0;
    for (uint32_t j = 0; j < n; ++j) {
      fft[0] += x[j];
      fft[1] += (j & 1) ? -x[j] : x[j];
    }
    for (uint32_t k = 1; k < n / 2; ++k) {
      double re = 0, im = 0;
      for (uint32_t j = 0; j < n; ++j) {
        re += x[j] * cs(4ull * j * k);
        im += x[j] * cs.sin(4ull * j * k);
      }
      fft[2 * k] = re;
      fft[2 * k + 1] = im;
    }
    // The same x read as a packed spectrum for the inverse.
    for (uint32_t j = 0; j < n; ++j) {
      // The two real bins are halved and nothing is divided by n, so forward then inverse
      // multiplies the samples by n / 2.
      double y = x[0] / 2.0 + ((j & 1) ? -x[1] : x[1]) / 2.0;
      for (uint32_t k = 1; k < n / 2; ++k)
        y += x[2 * k] * cs(4ull * k * j) + x[2 * k + 1] * cs.sin(4ull * k * j);
      ifft[j] = y;
    }
    for (uint32_t k = 0; k < n; ++k) {
      double s = 0;
      for (uint32_t j = 0; j < n; ++j) s += x[j] * cs(uint64_t(2 * j + 1) * k);
      dct[k] = s;
    }
    for (uint32_t j = 0; j < n; ++j) {
      // Coefficient 0 has full weight here, which is why the round trip below halves it first.
      double s = x[0];
      for (uint32_t k = 1; k < n; ++k) s += x[k] * cs(uint64_t(2 * j + 1) * k);
      idct[j] = s;
    }
    const float scale = 20.0f / float(MaxAbs(idct));  // keeps the PCM well inside 16 bits

    std::vector<int16_t> firstPcm;
    std::vector<std::vector<float>> firstFloats;
    for (const Tables &t : kTables) {
      std::vector<std::vector<float>> floats;
      ForceOps force(t.ops);
      std::vector<float> out(n), in = x;
      ZarvoAudioRealFft(out.data(), in.data(), n);
      ExpectClose(out, fft, "fft", n, t.name);
      EXPECT_EQ(in, x) << "the forward FFT keeps its input";
      floats.push_back(out);

      in = x;
      // The input is refilled before this call and the next, since only the forward FFT is
      // required to preserve it.
      ZarvoAudioRealIfft(out.data(), in.data(), n);
      ExpectClose(out, ifft, "inverse fft", n, t.name);
      floats.push_back(out);

      in = x;
      ZarvoAudioDctForward(out.data(), in.data(), n);
      ExpectClose(out, dct, "dct", n, t.name);
      floats.push_back(out);

      std::vector<float> coef = x, scratch(n);
      std::vector<int16_t> pcm(n);
      ZarvoAudioDctInverse(pcm.data(), scale, scratch.data(), coef.data(), n);
      for (uint32_t j = 0; j < n; ++j)
        ASSERT_LE(std::abs(pcm[j] - std::lrint(scale * idct[j])), 1)
            << "inverse dct n=" << n << " j=" << j << " table " << t.name;

      // Interleaved after channel 0 kept in the second half of the same buffer.
      std::vector<int16_t> both(2 * n);
      for (uint32_t j = 0; j < n; ++j) both[n + j] = int16_t(j * 7 - 300);
      coef = x;
      // Step j fills slots 2j and 2j + 1 and needs slot n + j; as 2j + 1 <= n + j, an ascending
      // pass overwrites no channel 0 sample it has yet to read.
      ZarvoAudioDctInverseInterleave(both.data(), both.data() + n, scale, scratch.data(),
                                     coef.data(), n);
      for (uint32_t j = 0; j < n; ++j) {
        ASSERT_EQ(both[2 * j], int16_t(j * 7 - 300)) << "n=" << n << " j=" << j;
        ASSERT_EQ(both[2 * j + 1], pcm[j]) << "n=" << n << " j=" << j;
      }
      // The tables differ in instructions only: they give the same bits.
      if (firstPcm.empty()) {
        firstPcm = pcm;
        firstFloats = floats;
      } else {
        EXPECT_EQ(pcm, firstPcm) << "n=" << n;
        EXPECT_EQ(floats, firstFloats) << "n=" << n;
      }
    }
  }
}

TEST(AudioFft, SmallSizesConstantsAndRoundTrips)
{
  for (const Tables &t : kTables) {
    ForceOps force(t.ops);
    float two[2] = {3.0f, 5.0f}, out[2];
    ZarvoAudioRealFft(out, two, 2);
    EXPECT_EQ(out[0], 8.0f);
    EXPECT_EQ(out[1], -2.0f);

    // DCT of a constant: n c at 0, nothing else.
    std::vector<float> c(64, 2.5f), d(64);
    ZarvoAudioDctForward(d.data(), c.data(), 64);
    EXPECT_FLOAT_EQ(d[0], 160.0f);
    for (uint32_t k = 1; k < 64; ++k) EXPECT_NEAR(d[k], 0.0f, 1e-4f) << k;

    // Coefficients scaled as the codec scales them come back as the samples, and values past
    // 16 bits saturate instead of wrapping.
    for (uint32_t n : {512u, 1024u, 2048u, 4096u}) {
      std::vector<float> x = Random(n, 7 + n, 30000.0f), in = x, coef(n), scratch(n);
      x[3] = in[3] = 32767.0f;
      ZarvoAudioDctForward(coef.data(), in.data(), n);
      const float s = 1.0f / std::sqrt(float(n));
      // Forward and inverse factors multiply to 2 / n: for n = 1024, s is 1/32 and s * 2s =
      // 2/1024.
      for (float &v : coef) v *= s;
      coef[0] *= 0.5f;
      std::vector<float> big = coef;
      std::vector<int16_t> pcm(n);
      ZarvoAudioDctInverse(pcm.data(), 2.0f * s, scratch.data(), coef.data(), n);
      for (uint32_t j = 0; j < n; ++j) ASSERT_NEAR(pcm[j], x[j], 1.0f) << n << " " << j;
      // Four times the previous scale: 32767 becomes about 131068, and samples below -8192 pass
      // the negative limit.
      ZarvoAudioDctInverse(pcm.data(), 8.0f * s, scratch.data(), big.data(), n);
      EXPECT_EQ(pcm[3], 32767);
      bool negativeSaturated = false;
      for (uint32_t j = 0; j < n; ++j) negativeSaturated |= pcm[j] == -32768;
      EXPECT_TRUE(negativeSaturated);

      std::vector<float> spectrum(n), back(n);
      in = x;
      ZarvoAudioRealFft(spectrum.data(), in.data(), n);
      ZarvoAudioRealIfft(back.data(), spectrum.data(), n);
      // The tolerance grows with the n / 2 gain, so it stays at 0.1 of an input unit for every n.
      for (uint32_t j = 0; j < n; ++j) ASSERT_NEAR(back[j], x[j] * float(n / 2), n * 0.05f);
    }
  }
}

}  // namespace
