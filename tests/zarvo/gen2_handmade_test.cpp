// Generation-2 frames assembled bit by bit from the syntax rules, with the
// expected pixels worked out here from the reconstruction formulas (DC
// prediction from stored values and from pixel estimates, the motion filters
// and vector clamps, residual smoothing, flat-block smoothing). Nothing passes
// through our element writers or the encoder: one table of frames, one checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "tests/zarvo/gen2_decode_kit.h"

namespace {

using namespace gen2frames;

// ---- Bits in reading order: the first bit read is the least significant of
// its word ----

struct BitSink {
  std::vector<uint32_t> words;
  uint32_t count = 0;
  void Bit(int b)
  {
    if (count % 32 == 0) words.push_back(0);
    if (b) words.back() |= 1u << (count % 32);
    count++;
  }
  void Code(const char *s)
  {
    for (; *s; s++)
      if (*s != ' ') Bit(*s == '1');
  }
  void Num(uint32_t v, int n)  // n bits, first bit read = least significant
  {
    for (int i = 0; i < n; i++) Bit(v >> i & 1);
  }
};

int Popcount(uint32_t v)
{
  int n = 0;
  for (; v; v &= v - 1) n++;
  return n;
}

// The adaptive syntax written by its code tables, with the per-row contexts it
// needs.
struct Writer {
  BitSink bits;
  std::array<int, 4> modes{};
  uint32_t history[3][2] = {};  // pattern history words: plane (Y, Cr, Cb) x kind (intra, inter)

  void RowStart()
  {
    modes = {2, 3, 1, 0};
    for (auto &h : history) h[0] = h[1] = 0;
  }
  void Mode(int m)
  {
    static const char *kCodes[4] = {"1", "01", "000", "001"};
    int i = 0;
    while (modes[size_t(i)] != m) i++;
    bits.Code(kCodes[i]);
    if (i > 0) std::swap(modes[size_t(i - 1)], modes[size_t(i)]);
  }
  void Vector(int v)
  {
    if (v == 0) return bits.Code("1");
    const uint32_t a = uint32_t(std::abs(v));
    int k = 0;
    while ((2u << k) <= a) k++;  // a = 2^k + o
    for (int i = 0; i <= k; i++) bits.Bit(0);
    bits.Bit(1);
    bits.Bit(v > 0);
    bits.Num(a - (1u << k), k);
  }
  // One vector for the block (one) or four, x residuals then y residuals.
  void Vectors(bool one, const int (&x)[4], const int (&y)[4])
  {
    bits.Bit(one);
    for (const int *c : {x, y})
      for (int j = 0; j < (one ? 1 : 4); j++) Vector(c[j]);
  }
  void Quantiser(int d)
  {
    const int a = std::abs(d);
    static const char *kSmall[5] = {"1", "01", "001", "00010", "00011"};
    if (a < 5) {
      bits.Code(kSmall[a]);
    } else {
      bits.Code("0000");
      bits.Num(uint32_t(a - 5), 5);
    }
    if (d) bits.Bit(d < 0);
  }
  // Luma pattern against the history (prediction all ones from eight set bits),
  // then the flag.
  void LumaPattern(int kind, uint32_t pattern, bool flag)
  {
    const uint32_t p = history[0][kind];
    const int c = Popcount(p & 0xFFFF);
    const uint32_t x = pattern ^ (c >= 8 ? 0xFFFFu : 0u);
    const int m = c >= 8 ? 16 - c : c;
    if (!x) {
      bits.Bit(1);
    } else {
      bits.Bit(0);
      if (m > 3) {
        bits.Num(x, 16);
      } else {
        for (int q = 0; q < 4; q++) {
          const uint32_t nibble = x >> (4 * q) & 15;
          if (!nibble) {
            bits.Bit(1);
          } else {
            bits.Bit(0);
            bits.Num(nibble, 4);
          }
        }
      }
    }
    bits.Bit(flag);  // frames here are never wide-DC, so the flag is always coded
    history[0][kind] = pattern | (flag ? pattern << 16 : 0);
  }
  void ChromaPattern(int plane, int kind, uint32_t pattern, bool flag)
  {
    const uint32_t p = history[plane][kind];
    const uint32_t predicted = (Popcount(p & 15) >= 2 ? 15u : 0u) | (p & 0xF0000);
    const uint32_t value = pattern | (flag ? pattern << 16 : 0);
    if (value == predicted) {
      bits.Bit(1);
    } else {
      bits.Bit(0);
      bits.Num(pattern, 4);
      bits.Bit(flag);
    }
    history[plane][kind] = value;
  }
  // DC residual codes k (magnitude code index 1..3, signed), all zero as one
  // bit.
  void DcResiduals(const std::vector<int> &k)
  {
    bool any = false;
    for (int v : k) any |= v != 0;
    bits.Bit(any);
    if (!any) return;
    for (int v : k) {
      for (int i = 0; i < std::abs(v); i++) bits.Bit(1);
      bits.Bit(0);
      if (v) bits.Bit(v < 0);
    }
  }
  // The coded 8x8 blocks of an element end at once: end-of-block of table A or
  // B.
  void EndBlocks(uint32_t value, int count)
  {
    for (int i = 0; i < count; i++) {
      if (!(value >> i & 1)) continue;
      const bool tableB = count == 4 ? value > 0xFFFF : (value >> (4 * (i / 4))) > 0xFFFF;
      bits.Code(tableB ? "011" : "01");
    }
  }
  // A whole element without AC levels: pattern, DC residuals, end-of-block
  // codes.
  void Element(int plane, int kind, uint32_t pattern, bool flag, const std::vector<int> &k)
  {
    if (plane == 0)
      LumaPattern(kind, pattern, flag);
    else
      ChromaPattern(plane, kind, pattern, flag);
    DcResiduals(k);
    EndBlocks(pattern | (flag ? pattern << 16 : 0), plane == 0 ? 16 : 4);
  }
  void FlatIntra(const std::vector<int> &luma = std::vector<int>(16, 0))
  {
    Mode(ZG2_MODE_INTRA);
    Quantiser(0);
    Element(0, 0, 0, false, luma);
    Element(1, 0, 0, false, {0, 0, 0, 0});
    Element(2, 0, 0, false, {0, 0, 0, 0});
  }
  // Every edge line flagged (not filtered): both sets coded as plain bits.
  void AllLinesFlagged(int width, int height)
  {
    for (int n : {height / 8 - 1, width / 8 - 1}) {
      bits.Bit(0);
      for (int i = 0; i < n; i++) bits.Bit(1);
    }
  }
};

std::vector<uint8_t> Packet(uint32_t frameWord, const std::vector<const BitSink *> &slices)
{
  const size_t n = slices.size();
  std::vector<uint8_t> out(n <= 2 ? 8 : 4 * n, 0);
  memcpy(out.data(), &frameWord, 4);
  for (size_t k = 0; k < n; k++) {
    if (k > 0) {
      const uint32_t at = uint32_t(out.size());
      memcpy(out.data() + 4 * k, &at, 4);
    }
    for (uint32_t w : slices[k]->words)
      for (int b = 0; b < 4; b++) out.push_back(uint8_t(w >> (8 * b)));
  }
  return out;
}

// ---- The reconstruction formulas ----

struct Plane {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t &At(int x, int y)
  {
    return px[size_t(y * w + x)];
  }
  uint8_t At(int x, int y) const
  {
    return px[size_t(y * w + x)];
  }
};

int Avg(int a, int b)
{
  return (a + b + 1) >> 1;
}

// DC estimate of the 8x8 area at (x, y): per column the rounded-average tree,
// summed.
int Estimate(const Plane &p, int x, int y)
{
  int sum = 0;
  for (int c = 0; c < 8; c++) {
    int r[8];
    for (int i = 0; i < 8; i++) r[i] = p.At(x + c, y + i);
    sum += Avg(Avg(Avg(r[0], r[1]), Avg(r[2], r[3])), Avg(Avg(r[4], r[5]), Avg(r[6], r[7])));
  }
  return sum;
}

void GridOf(int count, int i, int *r, int *c)
{
  if (count == 4) {
    *r = i >> 1;
    *c = i & 1;
  } else {
    const int q = i >> 2, s = i & 3;
    *r = 2 * (q >> 1) + (s >> 1);
    *c = 2 * (q & 1) + (s & 1);
  }
}

int Clamp(int v, int lo, int hi)
{
  return std::max(lo, std::min(hi, v));
}

// Residual magnitude of DC code k at quantiser q.
int DcResidual(int k, int q)
{
  static const int kT1024[37] = {1024,   1218,   1448,   1722,   2048,   2435,   2896,   3444,
                                 4096,   4871,   5793,   6889,   8192,   9742,   11585,  13777,
                                 16384,  19484,  23170,  27555,  32768,  38968,  46341,  55109,
                                 65536,  77936,  92682,  110218, 131072, 155872, 185364, 220436,
                                 262144, 311744, 370728, 440872, 524288};
  const int m = (std::abs(k) * kT1024[std::max(q, 8)] + 512) >> 10;
  return k < 0 ? -m : m;
}

// DC values of an element in index order, each predicted from its left, above
// and above-left.
struct DcContext {
  bool hasLeft = false, hasAbove = false;
  int left[4] = {}, above[4] = {}, aboveLeft = 0;
  int base = 1024, lo = 0, hi = 2047;
};

// Residual values of DC codes at quantiser q.
std::vector<int> DcValues(const std::vector<int> &codes, int q)
{
  std::vector<int> out;
  for (int k : codes) out.push_back(DcResidual(k, q));
  return out;
}

std::vector<int> PredictDcs(int count, const std::vector<int> &residuals, const DcContext &x)
{
  int v[4][4] = {};
  std::vector<int> out(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; i++) {
    int r, c;
    GridOf(count, i, &r, &c);
    const bool hasL = c > 0 || x.hasLeft, hasA = r > 0 || x.hasAbove;
    const int L = c > 0 ? v[r][c - 1] : x.left[r];
    const int A = r > 0 ? v[r - 1][c] : x.above[c];
    int p = x.base;
    if (hasL && hasA) {
      const int AL = r > 0 && c > 0     ? v[r - 1][c - 1]
                     : r == 0 && c == 0 ? x.aboveLeft
                     : r == 0           ? x.above[c - 1]
                                        : x.left[r - 1];
      p = Clamp(L + A - AL, std::min({L, A, AL}), std::max({L, A, AL}));
    } else if (hasL) {
      p = L;
    } else if (hasA) {
      p = A;
    }
    v[r][c] = Clamp(residuals[size_t(i)] + p, x.lo, x.hi);
    out[size_t(i)] = v[r][c];
  }
  return out;
}

// Info words of a plane's 8x8 grid (0 for blocks that are not intra).
struct Words {
  int cols8 = 0, rows8 = 0;  // coded rows, also those below the picture
  std::vector<uint16_t> w;
  uint16_t &At(int r, int c)
  {
    return w[size_t(r * cols8 + c)];
  }
};

// Stores the intra DC values of an element at block (row, col) as flat words.
void PutIntraWords(Words &g, int row, int col, int count, const std::vector<int> &dcs)
{
  const int n = count == 4 ? 2 : 4;
  for (int i = 0; i < count; i++) {
    int r, c;
    GridOf(count, i, &r, &c);
    g.At(row * n + r, col * n + c) = uint16_t(0xE000 | (dcs[size_t(i)] & 0x1FFF));
  }
}

// Values of the right column (left neighbours of the next block) and bottom row
// of an element.
std::vector<int> Column(int count, const std::vector<int> &dcs, int col)
{
  std::vector<int> out;
  for (int r = 0; r < (count == 4 ? 2 : 4); r++)
    for (int i = 0; i < count; i++) {
      int rr, cc;
      GridOf(count, i, &rr, &cc);
      if (rr == r && cc == col) out.push_back(dcs[size_t(i)]);
    }
  return out;
}

std::vector<int> RowOf(int count, const std::vector<int> &dcs, int row)
{
  std::vector<int> out;
  for (int c = 0; c < (count == 4 ? 2 : 4); c++)
    for (int i = 0; i < count; i++) {
      int rr, cc;
      GridOf(count, i, &rr, &cc);
      if (rr == row && cc == c) out.push_back(dcs[size_t(i)]);
    }
  return out;
}

// Term of the integer smoothing kernel for a difference d at distance k.
int Term(int d, int k)
{
  static const int kM[4] = {26624, 18432, 12288, 7168};
  if (k < 4) return (d * kM[k]) >> 16;
  return k == 4 ? d >> 4 : k == 5 ? d >> 5 : k == 6 ? d >> 7 : 0;
}

// Every flat intra block of the picture's rows smoothed from its neighbours'
// words (threshold t).
void SmoothFlat(Plane &out, Words &g, int pictureRows8, int t)
{
  for (int r = 0; r < pictureRows8; r++)
    for (int c = 0; c < g.cols8; c++) {
      const uint16_t ws = g.At(r, c);
      if ((ws & 0xE000) != 0xE000) continue;
      const int ra = r > 0 ? r - 1 : r;
      const int rb = r + 1 < pictureRows8 || g.rows8 > pictureRows8 ? r + 1 : r;
      auto word = [&](int rr, int cc) -> uint16_t {
        return cc < 0 || cc >= g.cols8 ? 0 : g.At(rr, cc);
      };
      const int S = ws & 0x1FFF;
      auto close = [&](uint16_t n) { return std::abs(int(int16_t(uint16_t(ws - n)))) < t; };
      auto side = [&](uint16_t n) { return close(n) ? n & 0x1FFF : S; };
      auto corner = [&](uint16_t n, int sideValue) { return close(n) ? n & 0x1FFF : sideValue; };
      const int L = side(word(r, c - 1)), R = side(word(r, c + 1));
      const int U = side(word(ra, c)), D = side(word(rb, c));
      const int UL = corner(word(ra, c - 1), L), UR = corner(word(ra, c + 1), R);
      const int DL = corner(word(rb, c - 1), L), DR = corner(word(rb, c + 1), R);
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
          auto profile = [&](int centre, int l, int rr) {
            return centre + 4 + Term(l - centre, x) + Term(rr - centre, 7 - x);
          };
          const int pa = profile(U, UL, UR), pc = profile(S, L, R), pb = profile(D, DL, DR);
          const int v = pc + Term(pa - pc, y) + Term(pb - pc, 7 - y);
          out.At(8 * c + x, 8 * r + y) = uint8_t(Clamp(v >> 3, 0, 255));
        }
    }
}

// Six-tap half-sample filter over m2, m1, p0, p1, p2, p3.
int Tap6(const int *s)
{
  return ((19 * (s[2] + s[3])) >> 1) + ((s[0] + s[5]) >> 1) - 2 * (s[1] + s[4]);
}

// 16x16 luma prediction at the clamped half-pel position (px, py) into out at
// (ox, oy).
void PredictHalf(const Plane &ref, int px, int py, Plane &out, int ox, int oy)
{
  const int X = px >> 1, Y = py >> 1, fx = px & 1, fy = py & 1;
  int hrow[21][16];
  for (int r = -2; r <= 18; r++)
    for (int c = 0; c < 16; c++) {
      if (r < 0 || r > 15 ? !fy : false) continue;
      int s[6];
      for (int k = 0; k < 6; k++) s[k] = ref.At(X + c - 2 + k, Y + r);
      hrow[r + 2][c] = fx ? (Tap6(s) + 8) >> 4 : ref.At(X + c, Y + r);
    }
  for (int r = 0; r < 16; r++)
    for (int c = 0; c < 16; c++) {
      int v = hrow[r + 2][c];
      if (fy) {
        int s[6];
        for (int k = 0; k < 6; k++) s[k] = hrow[r + k][c];
        v = (Tap6(s) + 8) >> 4;
      }
      out.At(ox + c, oy + r) = uint8_t(Clamp(v, 0, 255));
    }
}

int Quarter(int a, int b, int f)
{
  return f == 0 ? a : f == 1 ? a + ((b - a) >> 2) : f == 2 ? (a + b + 1) >> 1 : b + ((a - b) >> 2);
}

// 8x8 chroma prediction at the quarter-pel position (px, py).
void PredictQuarter(const Plane &ref, int px, int py, Plane &out, int ox, int oy)
{
  const int X = px >> 2, Y = py >> 2, fx = px & 3, fy = py & 3;
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) {
      auto h = [&](int rr) {
        const int a = 16 * ref.At(X + c, Y + rr);
        return fx ? Quarter(a, 16 * ref.At(X + c + 1, Y + rr), fx) : a;
      };
      const int v = fy ? Quarter(h(r), h(r + 1), fy) : h(r);
      out.At(ox + c, oy + r) = uint8_t(Clamp((v + 8) >> 4, 0, 255));
    }
}

// The phase-keeping clamp of a vector position (twice the plane's luma size as
// limit).
int ClampByParity(int p, int limit)
{
  const int lo = p & 1 ? 5 : 0, margin = p & 1 ? 42 : 32;
  const int hi = lo + limit - margin;
  return p < lo ? lo : p > hi ? hi : p;
}

// All planes of a block at block (row, col) predicted with its four stored
// vectors.
struct Picture3 {
  Plane ref[3], out[3];
  Words words[3];
};

void PredictBlock(Picture3 &p, int row, int col, const int (&vx)[4], const int (&vy)[4])
{
  const int W = p.ref[0].w, H = p.ref[0].h;
  for (int j = 0; j < 4; j++) {
    const int px = ClampByParity(vx[j] + 64 * col + 32 * (j & 1), 2 * W);
    const int py = ClampByParity(vy[j] + 64 * row + 32 * (j >> 1), 2 * H);
    PredictHalf(p.ref[0], px, py, p.out[0], 32 * col + 16 * (j & 1), 32 * row + 16 * (j >> 1));
    for (int c = 1; c < 3; c++)
      PredictQuarter(p.ref[c], px, py, p.out[c], 16 * col + 8 * (j & 1), 16 * row + 8 * (j >> 1));
  }
}

void CopyBlock(Picture3 &p, int row, int col)
{
  for (int c = 0; c < 3; c++) {
    const int size = c ? 16 : 32;
    for (int y = size * row; y < std::min(size * row + size, p.ref[c].h); y++)
      for (int x = size * col; x < size * col + size; x++) p.out[c].At(x, y) = p.ref[c].At(x, y);
  }
}

// ---- The table ----

struct Case {
  const char *name;
  const char *magic;
  uint32_t flags, width, height, frameWord;
  bool key;
  // The reference sample of plane c at (x, y).
  std::function<int(int c, int x, int y)> reference;
  // Assembles the slices' bits; fills the expected planes from the formulas.
  std::function<std::vector<BitSink>(Picture3 &expect)> build;
};

int Texture(int c, int x, int y)
{
  static const int kBase[3] = {40, 90, 150};
  return kBase[c] + (x * 7 + y * 5 + (x * y) % 23 + ((x ^ y) & 12) * 3) % 90;
}

constexpr uint32_t kNoFilter = ZG2F_ADAPTIVE | ZG2F_EDGE_FLAGS | ZG2F_PHASE_CLAMP;

// Intra blocks beside and below copied blocks take their DC neighbours from
// pixel estimates; beside and below intra blocks from the stored values, with
// the patterns predicted from the history; level 20 smooths every flat block
// from its neighbours.
std::vector<BitSink> DcNeighbours(Picture3 &e)
{
  Writer w;
  w.AllLinesFlagged(64, 64);
  const int q = 16;
  // Row 0: a copy block, then an intra block whose left values are the copy's
  // pixel estimates.
  w.RowStart();
  w.Mode(ZG2_MODE_COPY);
  CopyBlock(e, 0, 0);
  const std::vector<int> luma01 = {1, 0, 0, 0, 0, -2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1};
  w.FlatIntra(luma01);
  std::vector<int> dc01[3], dc10[3], dc11[3];
  for (int c = 0; c < 3; c++) {
    const int count = c ? 4 : 16, size = c ? 16 : 32;
    DcContext x;
    x.hasLeft = true;
    for (int r = 0; r < size / 8; r++) x.left[r] = Estimate(e.out[c], size - 8, 8 * r);
    dc01[c] = PredictDcs(count, DcValues(c ? std::vector<int>(4, 0) : luma01, q), x);
    PutIntraWords(e.words[c], 0, 1, count, dc01[c]);
  }
  // Row 1: an intra block below the copy block (every pattern bit set, each
  // block ended at once), then one whose patterns the history predicts.
  w.RowStart();
  w.Mode(ZG2_MODE_INTRA);
  w.Quantiser(0);
  w.Element(0, 0, 0xFFFF, false, std::vector<int>(16, 0));
  w.Element(1, 0, 15, false, {0, 0, 0, 0});
  w.Element(2, 0, 15, true, {0, 0, 0, 0});
  const std::vector<int> luma11 = {2, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  w.Mode(ZG2_MODE_INTRA);
  w.Quantiser(0);
  w.Element(0, 0, 0xFFFF, false, luma11);
  w.Element(1, 0, 15, false, {0, 0, 0, 0});
  w.Element(2, 0, 15, true, {0, 0, 0, 0});
  for (int c = 0; c < 3; c++) {
    const int count = c ? 4 : 16, size = c ? 16 : 32, n = size / 8;
    DcContext below;
    below.hasAbove = true;
    for (int i = 0; i < n; i++) below.above[i] = Estimate(e.out[c], 8 * i, size - 8);
    dc10[c] = PredictDcs(count, DcValues(std::vector<int>(size_t(count), 0), q), below);
    DcContext general;
    general.hasLeft = general.hasAbove = true;
    const std::vector<int> left = Column(count, dc10[c], n - 1),
                           above = RowOf(count, dc01[c], n - 1);
    for (int i = 0; i < n; i++) {
      general.left[i] = left[size_t(i)];
      general.above[i] = above[size_t(i)];
    }
    general.aboveLeft = Estimate(e.out[c], size - 8, size - 8);  // the copy block's corner
    dc11[c] = PredictDcs(count, DcValues(c ? std::vector<int>(4, 0) : luma11, q), general);
    PutIntraWords(e.words[c], 1, 0, count, dc10[c]);
    PutIntraWords(e.words[c], 1, 1, count, dc11[c]);
  }
  for (int c = 0; c < 3; c++) SmoothFlat(e.out[c], e.words[c], e.words[c].rows8, 20 * 8);
  return {w.bits};
}

// Motion-only blocks with whole, half and quarter sample positions, one and
// four vectors with their median predictions in every block position, and
// vectors reaching past the picture.
std::vector<BitSink> Vectors(Picture3 &e)
{
  Writer w;
  w.AllLinesFlagged(96, 64);
  w.RowStart();
  // (0,0) top-left, one vector (4, 2): whole luma samples, chroma half rows.
  w.Mode(ZG2_MODE_MOTION);
  w.Vectors(true, {4}, {2});
  PredictBlock(e, 0, 0, {4, 4, 4, 4}, {2, 2, 2, 2});
  // (0,1) no-above, one vector: (1, 0) + med(L0, L1, L3) = (5, 2), horizontal
  // half samples.
  w.Mode(ZG2_MODE_MOTION);
  w.Vectors(true, {1}, {0});
  PredictBlock(e, 0, 1, {5, 5, 5, 5}, {2, 2, 2, 2});
  // (0,2) no-above, four vectors: s0 = r0 + med(L0, L1, L3), s2 = r2 + med(s0,
  // L1, L3), s1 = r1 + med(s0, s2, L1), s3 = r3 + med(s0, s1, s2); L = (5, 2).
  // Quarter 1 points past the right and top edges, quarter 3 past the right
  // edge.
  w.Mode(ZG2_MODE_MOTION);
  w.Vectors(false, {-2, 40, 2, -1}, {1, -30, 0, 1});
  // x: s0 = 3, s2 = 2 + med(3, 5, 5) = 7, s1 = 40 + med(3, 7, 5) = 45, s3 = -1
  // + med(3, 45, 7) = 6 y: s0 = 3, s2 = 0 + med(3, 2, 2) = 2, s1 = -30 + med(3,
  // 2, 2) = -28, s3 = 1 + med(3, -28, 2) = 3
  PredictBlock(e, 0, 2, {3, 45, 7, 6}, {3, -28, 2, 3});
  w.RowStart();
  // (1,0) first column, one vector: (-9, 7) + med(A0, A2, A3) = (-5, 9):
  // quarter samples in chroma, left of the picture and below it.
  w.Mode(ZG2_MODE_MOTION);
  w.Vectors(true, {-9}, {7});
  PredictBlock(e, 1, 0, {-5, -5, -5, -5}, {9, 9, 9, 9});
  // (1,1) general, four vectors: s0 = r0 + med(L1, A2, AL3), s1 = r1 + med(s0,
  // A2, A3), s2 = r2 + med(s0, L1, L3), s3 = r3 + med(s0, s1, s2); L = (-5, 9),
  // A = (5, 2), AL = (4, 2).
  w.Mode(ZG2_MODE_MOTION);
  w.Vectors(false, {0, 2, 0, 3}, {1, 0, -1, 2});
  // x: s0 = med(-5, 5, 4) = 4, s1 = 2 + med(4, 5, 5) = 7, s2 = med(4, -5, -5) =
  // -5,
  //    s3 = 3 + med(4, 7, -5) = 7; y: s0 = 1 + med(9, 2, 2) = 3, s1 = med(3, 2,
  //    2) = 2, s2 = -1 + med(3, 9, 9) = 8, s3 = 2 + med(3, 2, 8) = 5
  const int x11[4] = {4, 7, -5, 7}, y11[4] = {3, 2, 8, 5};
  PredictBlock(e, 1, 1, x11, y11);
  // (1,2) general, one vector: (-1, 1) + med(L1, A2, AL3) with L = (1,1), A =
  // (0,2), AL = (0,1): x med(7, 7, 5) = 7, y med(2, 2, 2) = 2, so (6, 3).
  w.Mode(ZG2_MODE_MOTION);
  w.Vectors(true, {-1}, {1});
  PredictBlock(e, 1, 2, {6, 6, 6, 6}, {3, 3, 3, 3});
  return {w.bits};
}

// Residual blocks over a zero vector: DC-only residuals smoothed across the
// inner 8x8 edges where neighbouring DC values differ by more than 32; the
// second block's pattern is coded against the first one's (eight set bits
// predict all ones) and takes the second code table.
std::vector<BitSink> Residuals(Picture3 &e)
{
  Writer w;
  w.AllLinesFlagged(64, 32);
  w.RowStart();
  const std::vector<int> k[2] = {{3, 0, -3, 0, 0, 0, 0, 2, 1, 2, 0, 0, 0, 0, 0, -1},
                                 {0, 0, 0, 0, 2, 0, 0, 0, 0, -3, 0, 0, 0, 0, 0, 2}};
  const uint32_t patterns[2] = {0x00FF, 0x0F0F};
  for (int col = 0; col < 2; col++) {
    w.Mode(ZG2_MODE_RESIDUAL);
    w.Vectors(true, {0}, {0});
    w.Quantiser(0);
    w.Element(0, 1, patterns[col], col == 1, k[col]);
    w.bits.Bit(0);  // no chroma residual
    PredictBlock(e, 0, col, {0, 0, 0, 0}, {0, 0, 0, 0});
    DcContext inter;
    inter.base = 0;
    inter.lo = -1023;
    inter.hi = 1023;
    const std::vector<int> dcs = PredictDcs(16, DcValues(k[col], 16), inter);
    // DC-only residual blocks of category 3, then the smoothing of their inner
    // edges.
    int16_t res[32][32];
    int dcAt[4][4];
    for (int i = 0; i < 16; i++) {
      int r, c;
      GridOf(16, i, &r, &c);
      dcAt[r][c] = dcs[size_t(i)];
      const int16_t v = int16_t(int16_t(uint16_t(uint32_t(dcs[size_t(i)] + 4) << 3)) >> 6);
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) res[8 * r + y][8 * c + x] = v;
    }
    auto edge = [&](int a, int b, int16_t *p1, int16_t *p0, int16_t *q0, int16_t *q1) {
      if (std::abs(a - b) <= 32) return;  // both of category 3
      const int e0 = *q0 - *p0;
      *p1 = int16_t(*p1 + ((e0 + 4) >> 3));
      *p0 = int16_t(*p0 + ((e0 + 2) >> 2));
      *q0 = int16_t(*q0 - ((e0 + 2) >> 2));
      *q1 = int16_t(*q1 - ((e0 + 4) >> 3));
    };
    for (int r = 0; r < 4; r++)
      for (int c = 1; c < 4; c++)
        for (int y = 8 * r; y < 8 * r + 8; y++)
          edge(dcAt[r][c - 1], dcAt[r][c], &res[y][8 * c - 2], &res[y][8 * c - 1], &res[y][8 * c],
               &res[y][8 * c + 1]);
    for (int r = 1; r < 4; r++)
      for (int c = 0; c < 4; c++)
        for (int x = 8 * c; x < 8 * c + 8; x++)
          edge(dcAt[r - 1][c], dcAt[r][c], &res[8 * r - 2][x], &res[8 * r - 1][x], &res[8 * r][x],
               &res[8 * r + 1][x]);
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 32; x++) {
        uint8_t &px = e.out[0].At(32 * col + x, y);
        px = uint8_t(Clamp(px + res[y][x], 0, 255));
      }
  }
  return {w.bits};
}

// A picture of 48 rows: in the last block row a copy block, half below the
// picture, beside an intra block. The intra block's lower left values come from
// the copy block's upper-right quarter repeated below the picture, and through
// the smoothing (level 30) of the visible second 8x8 row, whose below row is
// the invisible third, they reach visible pixels.
std::vector<BitSink> CopyBelowThePicture(Picture3 &e)
{
  Writer w;
  w.AllLinesFlagged(64, 48);
  w.RowStart();
  w.Mode(ZG2_MODE_COPY);
  w.Mode(ZG2_MODE_COPY);
  CopyBlock(e, 0, 0);
  CopyBlock(e, 0, 1);
  w.RowStart();
  w.Mode(ZG2_MODE_COPY);
  CopyBlock(e, 1, 0);
  w.FlatIntra();
  for (int c = 0; c < 3; c++) {
    const int count = c ? 4 : 16, size = c ? 16 : 32, n = size / 8;
    DcContext x;
    x.hasLeft = x.hasAbove = true;
    for (int r = 0; r < n; r++)  // rows below the picture repeat the upper quarter's estimates
      x.left[r] = Estimate(e.out[c], size - 8, size + 8 * (r % (n / 2)));
    for (int i = 0; i < n; i++) x.above[i] = Estimate(e.out[c], size + 8 * i, size - 8);
    x.aboveLeft = Estimate(e.out[c], size - 8, size - 8);
    PutIntraWords(e.words[c], 1, 1, count,
                  PredictDcs(count, DcValues(std::vector<int>(size_t(count), 0), 16), x));
    SmoothFlat(e.out[c], e.words[c], c ? 3 : 6, 30 * 8);
  }
  return {w.bits};
}

// Two slices of 160 rows: the first block row of the second slice is split
// between the job of the slice above (its upper half, as an extra row) and the
// slice's own job (the lower half, whose intra block reads the upper left
// values from the copy block's quarter kept aside).
std::vector<BitSink> SliceHalves(Picture3 &e)
{
  Writer top, bottom;
  top.AllLinesFlagged(64, 160);
  for (int row = 0; row < 3; row++) {
    top.RowStart();
    top.Mode(ZG2_MODE_COPY);
    top.Mode(ZG2_MODE_COPY);
    CopyBlock(e, row, 0);
    CopyBlock(e, row, 1);
  }
  // Row 3 (no-above, first of slice 1): copy, intra from the copy's pixels.
  bottom.RowStart();
  bottom.Mode(ZG2_MODE_COPY);
  CopyBlock(e, 3, 0);
  const std::vector<int> luma = {0, 1, 0, 0, 2, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 3};
  bottom.FlatIntra(luma);
  // Row 4: intra below the copy block, then a copy block.
  bottom.RowStart();
  bottom.FlatIntra();
  bottom.Mode(ZG2_MODE_COPY);
  CopyBlock(e, 4, 1);
  for (int c = 0; c < 3; c++) {
    const int count = c ? 4 : 16, size = c ? 16 : 32, n = size / 8;
    DcContext x;
    x.hasLeft = true;
    for (int r = 0; r < n; r++) x.left[r] = Estimate(e.out[c], size - 8, 3 * size + 8 * r);
    PutIntraWords(e.words[c], 3, 1, count,
                  PredictDcs(count, DcValues(c ? std::vector<int>(4, 0) : luma, 16), x));
    DcContext y;
    y.hasAbove = true;
    for (int i = 0; i < n; i++) y.above[i] = Estimate(e.out[c], 8 * i, 4 * size - 8);
    PutIntraWords(e.words[c], 4, 0, count,
                  PredictDcs(count, DcValues(std::vector<int>(size_t(count), 0), 16), y));
    SmoothFlat(e.out[c], e.words[c], e.words[c].rows8, 25 * 8);
  }
  return {top.bits, bottom.bits};
}

// The legacy float inverse transform of eight values z[0], z[stride], ... in place, written out
// step by step in single precision.
void LegacyTransform8(float *z, int stride)
{
  const float c1 = 1.414213562f, c2 = 1.847759065f, c3 = 1.082392200f, c4 = 2.613125930f;
  const float z0 = z[0], z1 = z[stride], z2 = z[2 * stride], z3 = z[3 * stride],
              z4 = z[4 * stride], z5 = z[5 * stride], z6 = z[6 * stride], z7 = z[7 * stride];
  const float t10 = z0 + z4, t11 = z0 - z4, t13 = z2 + z6, t12 = ((z2 - z6) * c1) - t13;
  const float e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  const float p13 = z5 + z3, p10 = z5 - z3, p11 = z1 + z7, p12 = z1 - z7;
  const float t7 = p11 + p13, k = (p10 + p12) * c2;
  const float t6 = (k - (p10 * c4)) - t7;
  const float t5 = ((p11 - p13) * c1) - t6;
  const float t4 = ((p12 * c3) - k) + t5;
  const float y[8] = {e0 + t7, e1 + t6, e2 + t5, e3 - t4, e3 + t4, e2 - t5, e1 - t6, e0 - t7};
  for (int i = 0; i < 8; i++) z[i * stride] = y[i];
}

// One legacy intra 8x8 block: F holds the dequantised levels by legacy index (8v + u), F[0]
// unused; returns the stored samples, row by row.
std::array<int, 64> LegacyIntraBlock(float dc, std::array<float, 64> F)
{
  F[0] = (dc * 0.125f) + 512.5f;
  for (int u = 0; u < 8; u++) LegacyTransform8(&F[size_t(u)], 8);  // over v
  for (int y = 0; y < 8; y++) LegacyTransform8(&F[size_t(8 * y)], 1);  // over u
  std::array<int, 64> out{};
  for (int i = 0; i < 64; i++) {
    const int t = std::clamp(int(std::trunc(F[size_t(i)])), -32768, 32767);
    out[size_t(i)] = std::clamp(int(int16_t(uint16_t(t - 512))), 0, 255);
  }
  return out;
}

// A key frame of the legacy syntax: each element codes its own quantiser (7: DC scale 8) and
// grouped DC magnitudes; the top-left block codes its base. Every DC is a multiple of 8, so
// the float smoothing at level 0 leaves each flat block at DC / 8 whatever its rounding order.
// The second block's first luma 8x8 block carries one AC level, 3 at the second scan position
// (u = 2, v = 0), through the float transform.
std::vector<BitSink> LegacyKeyFrame(Picture3 &e)
{
  Writer w;
  w.AllLinesFlagged(64, 32);
  BitSink &b = w.bits;
  const int scale = 8;  // DC scale of quantiser 7
  // Legacy DC residuals: width, then per group of four the magnitudes and the signs of the
  // non-zero ones.
  auto residuals = [&](int width, const std::vector<int> &values) {
    b.Num(uint32_t(width), 3);
    if (!width) return;
    for (size_t g = 0; g < values.size(); g += 4) {
      for (size_t i = g; i < g + 4; i++) b.Num(uint32_t(std::abs(values[i])), width);
      for (size_t i = g; i < g + 4; i++)
        if (values[i]) b.Bit(values[i] < 0);
    }
  };
  const std::vector<int> luma[2] = {{1, 0, -2, 0, 0, 0, 0, 0, -3, 0, 0, 1, 0, 0, 0, 0},
                                    {0, 0, 0, 0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  // Block (0,0), top-left: luma pattern repeated from the empty history ([1][1]), quantiser
  // 8 - 1 ([01] and a minus), width 2, then the base: t = 2 - 1 + 3 leaves 6 bits, g = 5.
  b.Code("11 011");
  residuals(2, luma[0]);
  b.Num(5, 6);
  b.Bit(0);
  // Cr: width 0, t = 2, 8 bits g = 3 and a minus; Cb: width 0, g = 0 and no sign.
  b.Code("11 011");
  residuals(0, {});
  b.Num(3, 8);
  b.Bit(1);
  b.Code("11 011");
  residuals(0, {});
  b.Num(0, 8);
  // Block (0,1): the quantisers stay ([1]); luma width 1. Its luma pattern is coded as four
  // nibbles (0001, then 0000 three times) and the one coded block's flag explicitly as 0 (table
  // A); after the residuals, that block's levels: [0000] level 3, sign +, then end of block [11].
  b.Code("0");
  b.Code("0");
  b.Num(1, 4);
  for (int qn = 1; qn < 4; qn++) {
    b.Code("0");
    b.Num(0, 4);
  }
  b.Code("0 1");
  residuals(1, luma[1]);
  b.Code("0000 0 11");
  b.Code("11 1");
  residuals(0, {});
  b.Code("11 1");
  residuals(0, {});
  const int bases[3] = {1024 + (5 << 2) * scale, 1024 - 3 * scale, 1024};
  for (int c = 0; c < 3; c++) {
    const int count = c ? 4 : 16, n = c ? 2 : 4;
    auto scaled = [&](const std::vector<int> &v) {
      std::vector<int> out(static_cast<size_t>(count), 0);
      for (size_t i = 0; i < v.size() && c == 0; i++) out[i] = v[i] * scale;
      return out;
    };
    DcContext first;
    first.base = bases[c];
    const std::vector<int> dc0 = PredictDcs(count, scaled(luma[0]), first);
    DcContext second;
    second.hasLeft = true;
    const std::vector<int> right = Column(count, dc0, n - 1);
    for (int r = 0; r < n; r++) second.left[r] = right[size_t(r)];
    const std::vector<int> dc1 = PredictDcs(count, scaled(luma[1]), second);
    for (int col = 0; col < 2; col++)
      for (int i = 0; i < count; i++) {
        int r, cc;
        GridOf(count, i, &r, &cc);
        const int v = (col ? dc1 : dc0)[size_t(i)] / 8;
        for (int y = 0; y < 8; y++)
          for (int x = 0; x < 8; x++)
            e.out[c].At((c ? 16 : 32) * col + 8 * cc + x, 8 * r + y) = uint8_t(v);
      }
    if (c == 0) {
      // Level 3 at legacy index 2 of the luma intra matrix (0.16332), quantiser factor 7.
      std::array<float, 64> F{};
      F[2] = float(3) * (0.16332f * 7.0f);
      const std::array<int, 64> block = LegacyIntraBlock(float(dc1[0]), F);
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) e.out[0].At(32 + x, y) = uint8_t(block[size_t(8 * y + x)]);
    }
  }
  return {w.bits};
}

const Case kCases[] = {
    {"dc neighbours", "QZ2k", 0, 64, 64, kNoFilter | 20, false, Texture, DcNeighbours},
    {"vectors", "QZ2k", 0, 96, 64, kNoFilter, false, Texture, Vectors},
    {"residual smoothing", "QZ2k", 0, 64, 32, kNoFilter, false, Texture, Residuals},
    {"copy below the picture", "QZ2k", 0, 64, 48, kNoFilter | 30, false, Texture,
     CopyBelowThePicture},
    {"slice halves", "QZ2k", 0, 64, 160, kNoFilter | 25, false, Texture, SliceHalves},
    {"legacy key frame", "QZ2k", 0, 64, 32, ZG2F_EDGE_FLAGS, true, Texture, LegacyKeyFrame},
};

TEST(Gen2Handmade, FramesAssembledBitByBitDecodeToTheFormulasPixels)
{
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const Picture pic = FixedPicture(c.magic, c.flags, c.width, c.height, c.frameWord, c.key);
    Picture3 expect;
    for (int p = 0; p < 3; p++) {
      const int w = p ? int(pic.width / 2) : int(pic.width),
                h = (p ? 8 : 16) * ((int(pic.height) + 15) / 16);
      for (Plane *pl : {&expect.ref[p], &expect.out[p]}) {
        pl->w = w;
        pl->h = h;
        pl->px.assign(size_t(w * h), 0);
      }
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) expect.ref[p].At(x, y) = uint8_t(c.reference(p, x, y));
      expect.words[p].cols8 = w / 8;
      expect.words[p].rows8 = (p ? 2 : 4) * pic.rows;
      expect.words[p].w.assign(size_t(expect.words[p].cols8 * expect.words[p].rows8), 0);
    }
    const std::vector<BitSink> slices = c.build(expect);
    ASSERT_EQ(int(slices.size()), pic.slices[1]);
    std::vector<const BitSink *> parts;
    for (const BitSink &s : slices) parts.push_back(&s);
    const std::vector<uint8_t> packet = Packet(c.frameWord, parts);
    std::vector<uint8_t> want;
    for (const Plane &p : expect.out) want.insert(want.end(), p.px.begin(), p.px.end());

    for (Split split : {kOneJob, kPerSliceReverse, kPerSliceThreads}) {
      // The reference set holds the case's samples.
      std::mt19937 rng(1);
      Buffers b(pic, rng);
      for (int p = 0; p < 3; p++)
        memcpy(b.fb.sets[0][p].data, expect.ref[p].px.data(), expect.ref[p].px.size());
      const int n = pic.slices[1];
      std::vector<uint8_t> records(size_t(n) * size_t(pic.slices[2]) + 4, 0);
      auto job = [&](uint32_t jobByte) {
        EXPECT_EQ(
            ZarvoGen2DecodeFrame(&b.fb, packet.data(), 0, 0, c.key, packet.data() + packet.size(),
                                 pic.slices, jobByte, records.data(), nullptr),
            1);
      };
      if (split == kOneJob) {
        job(uint32_t(n) << 4);
      } else if (split == kPerSliceReverse) {
        for (int k = n - 1; k >= 0; k--) job(uint32_t(k) | 1u << 4);
      } else {
        std::vector<std::thread> threads;
        for (int k = 0; k < n; k++) threads.emplace_back(job, uint32_t(k) | 1u << 4);
        for (auto &t : threads) t.join();
      }
      ZarvoGen2DeblockRow(&b.fb, pic.slices, 0, 0, c.key, records.data());
      const std::vector<uint8_t> got = b.Output();
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); i++) {
        const size_t luma = size_t(expect.out[0].w * expect.out[0].h);
        const size_t chroma = size_t(expect.out[1].w * expect.out[1].h);
        const int plane = i < luma ? 0 : i < luma + chroma ? 1 : 2;
        const size_t at = plane == 0 ? i : i - luma - (plane == 2 ? chroma : 0);
        const int w = expect.out[plane].w;
        ASSERT_EQ(int(got[i]), int(want[i])) << "split " << split << " plane " << plane << " x "
                                             << at % size_t(w) << " y " << at / size_t(w);
      }
    }
  }
}

}  // namespace
