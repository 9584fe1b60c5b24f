// The perceptual model of the audio encoder: band energies, tonality from how predictable each
// bin's amplitude and phase are, spreading between bands, and the threshold in quiet.
#include "zarvocomp/audio/audioenc.h"

#include <cmath>
#include <limits>

namespace {

// S(d), d = target band - source band, for d = -3..7.
const float kSpread[11] = {3.8e-6f,  0.0010497f, 0.13477f,  1.0f,    0.07875f, 0.0146941f,
                           0.0052495f, 0.0005273f, 5.07e-5f, 4.8e-6f, 4e-7f};

float Spread(int d)
{
  // A band spreads furthest upwards: its neighbour above gets 0.07875 of its energy... from index
  // d + 3.
  return (d < -3 || d > 7) ? 0.0f : kSpread[d + 3];
}

}  // namespace

void ZarvoCompAudioQuietThresholds(float *quiet, uint32_t t, uint32_t nyq, float c)
{
  // An infinite threshold means coefficient 0 can never set a band's minimum.
  quiet[0] = std::numeric_limits<float>::infinity();
  for (uint32_t j = 1; j < t; ++j) {
    // The product is formed in 64 bits, as j times nyq can pass 32.
    const uint32_t f = uint32_t(uint64_t(j) * nyq / t);
    const float k = float(f) / 1000.0f * c;
    const float a = float(std::exp(-0.6 * double(k - 3.3f) * double(k - 3.3f)));
    const float b = float(std::pow(double(k), -0.8));
    const float k4 = float(std::pow(double(k), 4.0));
    quiet[j] = -6.5f * a + 3.64f * b + 0.001f * k4;
  }
}

void ZarvoCompAudioMaskingModel(float *snr, uint32_t level, float offset, float *spectrum,
                                uint32_t t, float *const history[4], const uint32_t *edges,
                                uint32_t bands)
{
  const uint32_t bins = t / 2;
  float power[ZAUDIO_MAX_T / 2], phase[ZAUDIO_MAX_T / 2];
  // Bin 0 holds the two coefficients coded apart, so it gets fixed values.
  power[0] = 1.0f;
  phase[0] = 0.0f;
  for (uint32_t k = 1; k < bins; ++k) {
    const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
    const float p = re * re + im * im;
    // The floor keeps near-silent bins from contributing a random phase.
    if (p <= 0.0005f) {
      power[k] = 0.0005f;
      phase[k] = 0.0f;
    } else {
      power[k] = p;
      phase[k] = std::atan2(-im, re);
    }
  }

  float energy[ZAUDIO_MAX_BANDS], tonal[ZAUDIO_MAX_BANDS];
  float *h0 = history[0], *h1 = history[1], *h2 = history[2], *h3 = history[3];
  for (uint32_t i = 0; i < bands; ++i) {
    float e = 0.0f, w = 0.0f, tw = 0.0f;
    for (uint32_t k = edges[i]; k < edges[i + 1]; ++k) {
      e += power[k];
      const float a = std::sqrt(power[k]);
      // Extends the last two values in a straight line: amplitudes 4, then 6, predict 8. The
      // history may be shifted only after both predictions are made.
      const float pa = 2.0f * h0[k] - h2[k];
      const float pp = 2.0f * h1[k] - h3[k];
      h2[k] = h0[k];
      h3[k] = h1[k];
      h0[k] = a;
      h1[k] = phase[k];
      const float den = std::fabs(pa) + a;
      float c = 0.5f;
      if (den >= 2.5f) {
        c = std::sqrt((pp - phase[k]) * (pp - phase[k]) + (pa - a) * (pa - a)) / den;
        c = c < 0.05f ? 0.05f : c > 0.5f ? 0.5f : c;
      }
      // Maps the limits of c to about 1 and 0: 0.05, well predicted, gives 0.998 and 0.5 gives
      // 0.008.
      const float tonality = -0.43f * std::log(c) - 0.29f;
      w += a;
      tw += tonality * a;
    }
    energy[i] = e;
    // A band with a mean amplitude below 2.5 counts as noise.
    const float weight = w < 2.5f * float(edges[i + 1] - edges[i]) ? 0.0f : tw / w;
    tonal[i] = weight * e;
  }

  for (uint32_t i = 0; i < bands; ++i) {
    float se = 0.0f, st = 0.0f;
    for (uint32_t j = 0; j < bands; ++j) {
      const float s = Spread(int(i) - int(j));
      se += s * energy[j];
      st += s * tonal[j];
    }
    float tau = 0.0f;
    if (se > 0.0005f) {
      tau = st / se;
      tau = tau < 0.0f ? 0.0f : tau > 1.0f ? 1.0f : tau;
    }
    // A pure tone needs i + 15 dB and noise 6, blended by tau. Band 10 with tau 1, offset 12 and
    // level 3 needs 25 + 12 - 6 = 31 dB.
    float r = float(i + 15) * tau + 6.0f * (1.0f - tau) + offset;
    if (i < 8) r += offset;
    r -= 2.0f * float(level);
    snr[i] = r < 0.0f ? 0.0f : r;
  }
}
