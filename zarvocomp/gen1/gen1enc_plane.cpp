// Generation-1 plane coder: a block pass that turns the final decisions into bundle values,
// coefficient chunks, symbol statistics and the reconstruction the decoder will show, then an
// output pass that chooses the code tables and writes descriptions, chunks and inline bits in
// the order the decoder reads them.
#include <cstring>

#include "zarvo/gen1/gen1_syntax.h"
#include "zarvo/gen1/gen1_toolkit.h"
#include "zarvocomp/bits.h"
#include "zarvocomp/gen1/gen1enc.h"

namespace {

// Element capacities per 8x8 block of the plane.
constexpr uint32_t kPerBlock[ZARVO_GEN1_BUNDLES] = {1, 1, 64, 8, 1, 1, 1, 1, 1};

// One stream of like values for a plane. Counts and chunk ends are in values, not bytes, which
// matters for the DC bundles. The block pass fills it, and the output pass reads it back chunk by
// chunk.
struct Bundle {
  uint8_t *bytes;      // element storage (the DC bundles keep int16)
  uint32_t count;      // values held
  uint32_t *chunkEnd;  // value index where each closed chunk ends
  uint32_t chunks;
  uint32_t *rowEnd;    // values held at the end of every block row
  // Statistics for the tables and the cost model.
  uint32_t hist[16];
  uint32_t previous, repeats;  // run model of the type bundles
  uint32_t valuesWritten, bitsSpent;
  uint8_t codes[16], lengths[16];
};

// Working state for one plane, valid until the scratch area is carved again. The coefficient lists
// are kept apart from the bundles because their bits go between the chunks, row by row.
struct PlaneCoder {
  Bundle b[ZARVO_GEN1_BUNDLES];
  uint32_t contextHist[16][16];
  uint32_t colourContext;
  uint8_t ctxCodes[16][16], ctxLengths[16][16];
  ZarvoBitWriter coef[2];  // intra (and half-resolution) list, residual list
  uint32_t *coefLen[2];
  uint32_t coefCount[2];
  uint32_t twoColourBlocks;
};

uint64_t Align(uint64_t v)
{
  return (v + 15) & ~uint64_t(15);
}

// Two bytes per pixel plus a fixed reserve for each list; a plane that needs more sets the
// writer's overflow flag and fails.
uint64_t CoefBytes(uint32_t w, uint32_t h)
{
  return Align(uint64_t(w) * h * 2 + 4096);
}

// Carves the coder's buffers from the scratch area; 0 when it is too small.
int Carve(PlaneCoder *pc, uint8_t *scratch, uint64_t bytes, uint32_t w, uint32_t h)
{
  const uint64_t blocks = uint64_t(w / 8) * (h / 8), rows = h / 8;
  uint64_t at = 0;
  auto take = [&](uint64_t n) {
    // The pointer may already lie past the end of the scratch area. Nothing is written through it
    // until the total has been checked.
    uint8_t *p = scratch + at;
    at += Align(n);
    return p;
  };
  for (uint32_t i = 0; i < ZARVO_GEN1_BUNDLES; i++) {
    Bundle &b = pc->b[i];
    std::memset(&b, 0, sizeof b);
    const uint64_t elem = (i == ZB1_INTRA_DC || i == ZB1_INTER_DC) ? 2 : 1;
    b.bytes = take(blocks * kPerBlock[i] * elem + 16);
    // Each block row closes at most one chunk and the end of the plane one more, so rows + 2
    // entries are enough.
    b.chunkEnd = reinterpret_cast<uint32_t *>(take((rows + 2) * 4));
    b.rowEnd = reinterpret_cast<uint32_t *>(take(rows * 4 + 4));
  }
  for (int k = 0; k < 2; k++) {
    pc->coefLen[k] = reinterpret_cast<uint32_t *>(take(blocks * 4 + 4));
    pc->coefCount[k] = 0;
  }
  const uint64_t coefBytes = CoefBytes(w, h);
  uint8_t *coefWords[2] = {take(coefBytes), take(coefBytes)};
  if (at > bytes) return 0;
  for (int k = 0; k < 2; k++)
    ZarvoBitWriterInit(&pc->coef[k], reinterpret_cast<uint32_t *>(coefWords[k]),
                       uint32_t(coefBytes / 4));
  std::memset(pc->contextHist, 0, sizeof pc->contextHist);
  pc->colourContext = 0;
  pc->twoColourBlocks = 0;
  return 1;
}

// Settles pending repeats of a type bundle into its histogram.
void CountRepeats(Bundle &b)
{
  uint32_t n = b.repeats;
  b.repeats = 0;
  // Uses the same greedy split as TypeChunk, so that the histogram counts the symbols it will
  // write. Because the test is strict, 20 repeats become a run of 12, a run of 4 and four plain
  // symbols.
  const uint32_t runs[4] = {32, 12, 8, 4}, symbols[4] = {15, 14, 13, 12};
  for (int k = 0; k < 4; k++)
    while (n > runs[k]) b.hist[symbols[k]]++, n -= runs[k];
  b.hist[b.previous] += n;
}

// A value equal to its predecessor is just counted, since its symbols depend on the length of the
// run. The run must be settled before another value is counted. Values 12 to 15 are taken by the
// run symbols.
void PushType(Bundle &b, uint32_t v)
{
  b.bytes[b.count++] = uint8_t(v);
  if (v == b.previous) {
    b.repeats++;
    return;
  }
  CountRepeats(b);
  b.hist[v]++;
  b.previous = v;
}

// The high nibble is counted under the high nibble of the colour before it, the low nibble in one
// shared histogram. For 0x5A after 0x31 that is entry 5 of context 3, and entry 10.
void PushColour(PlaneCoder *pc, uint32_t v)
{
  Bundle &b = pc->b[ZB1_COLOURS];
  b.bytes[b.count++] = uint8_t(v);
  pc->contextHist[pc->colourContext][v >> 4]++;
  b.hist[v & 15]++;
  pc->colourContext = v >> 4;
}

// Both halves of a pattern byte share one table, so each byte adds two symbols.
void PushPattern(PlaneCoder *pc, uint32_t v)
{
  Bundle &b = pc->b[ZB1_PATTERNS];
  b.bytes[b.count++] = uint8_t(v);
  b.hist[v & 15]++;
  b.hist[v >> 4]++;
}

// Histograms take magnitudes, because signs are written as plain bits. Both offsets must lie
// within -15..15 to stay inside the 16 entries.
void PushOffsets(PlaneCoder *pc, int dx, int dy)
{
  Bundle &x = pc->b[ZB1_XOFFSETS], &y = pc->b[ZB1_YOFFSETS];
  x.bytes[x.count++] = uint8_t(int8_t(dx));
  y.bytes[y.count++] = uint8_t(int8_t(dy));
  x.hist[dx < 0 ? -dx : dx]++;
  y.hist[dy < 0 ? -dy : dy]++;
}

void PushDc(Bundle &b, int16_t v)
{
  std::memcpy(b.bytes + 2 * b.count++, &v, 2);
}

// Coefficients 1..63 and the level, as a chunk of the intra (0) or residual (1) list.
void WriteCoefficients(PlaneCoder *pc, int list, const int16_t *c, uint32_t q)
{
  ZarvoBitWriter *w = &pc->coef[list];
  // The chunk's length in bits is recorded because chunks are not aligned: the output pass needs
  // it to copy exactly this block's bits.
  const uint64_t before = ZarvoBitWriterBits(w);
  ZarvoWriteDctCoeffs(w, c);
  ZarvoBitWriterPut(w, q, 4);
  pc->coefLen[list][pc->coefCount[list]++] = uint32_t(ZarvoBitWriterBits(w) - before);
}

// Two-colour block: the colour of at least half the pixels goes first, a set bit selects the
// other one.
void WriteTwoColour(PlaneCoder *pc, uint8_t *mapped, const uint8_t *block, uint32_t param)
{
  uint8_t patterns[8];
  ZarvoCompGen1TwoColourMap(mapped, patterns, block, param);
  uint32_t lows = 0;
  // Counts clear bits, the pixels of the low colour. With 20 of them the high colour goes first
  // and the patterns are complemented; at exactly 32 the order stays. The mapped pixels are the
  // same either way.
  for (int i = 0; i < 64; i++) lows += !((patterns[i / 8] >> (i % 8)) & 1);
  const uint32_t low = param & 0xFF, high = param >> 8;
  const bool invert = lows < 32;
  PushColour(pc, invert ? high : low);
  PushColour(pc, invert ? low : high);
  for (int r = 0; r < 8; r++) PushPattern(pc, invert ? uint8_t(~patterns[r]) : patterns[r]);
  pc->twoColourBlocks++;
}

// Codes an 8x8 image as intra DC and coefficients, then rebuilds it from those same quantised
// values. For a region the image is the half-resolution version, and the inverse transform writes
// it at double size.
void IntraImage(PlaneCoder *pc, const uint8_t *image, uint32_t q, uint8_t *dst, intptr_t pitch,
                bool region)
{
  int32_t f[64];
  int16_t c[64];
  ZarvoFdct8x8U8(f, image);
  ZarvoQuantIntra(c, f, q);
  // The clamp comes before both the push and the inverse transform, so that the reconstruction
  // uses the DC that is really sent.
  c[0] = ZarvoCompGen1ClampDc(c[0], 0);
  PushDc(pc->b[ZB1_INTRA_DC], c[0]);
  WriteCoefficients(pc, 0, c, q);
  if (region)
    ZarvoIdctPutIntra2x(dst, pitch, c, q);
  else
    ZarvoIdctPutIntra(dst, pitch, c, q);
}

void Fill(uint8_t *dst, intptr_t pitch, uint32_t v, int n)
{
  for (int y = 0; y < n; y++) std::memset(dst + y * pitch, int(v), size_t(n));
}

// ---- output pass

struct Out {
  ZarvoBitWriter *w;
  // Charges the bits to the bundle, which later gives the measured cost per value. Tables and
  // coefficient bits bypass this and are not included.
  void Put(Bundle &b, uint32_t v, int n)
  {
    ZarvoBitWriterPut(w, v, n);
    b.bitsSpent += uint32_t(n);
  }
  void Symbol(Bundle &b, const uint8_t *codes, const uint8_t *lengths, uint32_t s)
  {
    Put(b, codes[s], lengths[s]);
  }
};

// Type and offset chunks of zeros only take the fill form with value 0; true when written so.
bool ZeroFill(Out &o, Bundle &b, const uint8_t *v, uint32_t n)
{
  bool zeros = true;
  for (uint32_t i = 0; i < n; i++) zeros = zeros && v[i] == 0;
  // One flag bit selects the fill form, and the four bits after it are the fill value.
  o.Put(b, zeros ? 1u : 0u, 1);
  if (zeros) o.Put(b, 0, 4);
  return zeros;
}

// The predecessor is 0 at the start of each chunk, so leading zeros count as repeats. The values
// 0, 0 and six fives come out as 0, 0, 5, then a run of four and a last 5.
void TypeChunk(Out &o, Bundle &b, const uint8_t *v, uint32_t n)
{
  if (ZeroFill(o, b, v, n)) return;
  uint32_t previous = 0;
  for (uint32_t i = 0; i < n;) {
    uint32_t repeats = 0;
    while (i + repeats < n && v[i + repeats] == previous) repeats++;
    if (repeats) {
      const uint32_t runs[4] = {32, 12, 8, 4}, symbols[4] = {15, 14, 13, 12};
      uint32_t left = repeats;
      for (int k = 0; k < 4; k++)
        while (left > runs[k]) o.Symbol(b, b.codes, b.lengths, symbols[k]), left -= runs[k];
      for (uint32_t k = 0; k < left; k++) o.Symbol(b, b.codes, b.lengths, previous);
      i += repeats;
      continue;
    }
    previous = v[i++];
    o.Symbol(b, b.codes, b.lengths, previous);
  }
}

// A chunk of one colour sends a single value. The context then ends on the same high nibble as if
// all values had been sent, so the next chunk continues correctly.
void ColourChunk(Out &o, PlaneCoder *pc, const uint8_t *v, uint32_t n)
{
  Bundle &b = pc->b[ZB1_COLOURS];
  bool same = true;
  for (uint32_t i = 1; i < n; i++) same = same && v[i] == v[0];
  o.Put(b, same ? 1u : 0u, 1);
  for (uint32_t i = 0; i < (same ? 1 : n); i++) {
    const uint32_t hi = v[i] >> 4, ctx = pc->colourContext;
    o.Symbol(b, pc->ctxCodes[ctx], pc->ctxLengths[ctx], hi);
    o.Symbol(b, b.codes, b.lengths, v[i] & 15u);
    pc->colourContext = hi;
  }
}

// Has no fill flag, unlike the other symbol chunks; the low nibble goes first.
void PatternChunk(Out &o, Bundle &b, const uint8_t *v, uint32_t n)
{
  for (uint32_t i = 0; i < n; i++) {
    o.Symbol(b, b.codes, b.lengths, v[i] & 15u);
    o.Symbol(b, b.codes, b.lengths, uint32_t(v[i]) >> 4);
  }
}

void OffsetChunk(Out &o, Bundle &b, const uint8_t *v, uint32_t n)
{
  if (ZeroFill(o, b, v, n)) return;
  for (uint32_t i = 0; i < n; i++) {
    const int d = int8_t(v[i]);
    o.Symbol(b, b.codes, b.lengths, uint32_t(d < 0 ? -d : d));
    // Zero has no sign, so no bit follows it. An offset of -3 is symbol 3 and then a 1 bit.
    if (d) o.Put(b, d < 0 ? 1u : 0u, 1);
  }
}

uint32_t BitLength(uint32_t v)
{
  uint32_t n = 0;
  while (v) n++, v >>= 1;
  return n;
}

// Sends the first value in full and the rest as differences in groups of up to eight, each group
// sharing one bit width. For 100, 103, 98 the differences 3 and -5 need 3 bits each, plus a sign.
// The chunk must hold at least one value.
void DcChunk(Out &o, Bundle &b, const uint8_t *bytes, uint32_t n, bool inter)
{
  auto at = [&](uint32_t i) {
    int16_t v;
    std::memcpy(&v, bytes + 2 * i, 2);
    return int32_t(v);
  };
  const int32_t first = at(0);
  if (inter) {
    o.Put(b, uint32_t(first < 0 ? -first : first), 10);
    if (first) o.Put(b, first < 0 ? 1u : 0u, 1);
  } else {
    // Has no sign bit, so intra DCs must lie within 0..2047.
    o.Put(b, uint32_t(first), 11);
  }
  for (uint32_t i = 1; i < n; i += 8) {
    const uint32_t group = n - i < 8 ? n - i : 8;
    uint32_t l = 0;
    for (uint32_t k = 0; k < group; k++) {
      // The predecessor of a group's first value is the last value of the group before it.
      const int32_t d = at(i + k) - at(i + k - 1);
      const uint32_t bl = BitLength(uint32_t(d < 0 ? -d : d));
      l = bl > l ? bl : l;
    }
    o.Put(b, l, 4);
    // Width 0 says that the whole group repeats the previous value, so nothing else follows.
    if (l == 0) continue;
    for (uint32_t k = 0; k < group; k++) {
      const int32_t d = at(i + k) - at(i + k - 1);
      o.Put(b, uint32_t(d < 0 ? -d : d), int(l));
      if (d) o.Put(b, d < 0 ? 1u : 0u, 1);
    }
  }
}

// Ten values or fewer are too small a sample, so slot 0 keeps its older ratio. The added 1 also
// keeps the divisor above zero.
void Observe(ZarvoCompGen1Estimator *e, uint32_t values, uint32_t bits, uint32_t items)
{
  if (values <= 10) return;
  e->x[0] = bits;
  e->y[0] = items + 1;
}

}  // namespace

// Must add up the same pieces as Carve, with the same rounding. If one changes without the other,
// Carve may find the area too small and fail the plane.
uint64_t ZarvoCompGen1ScratchBytes(uint32_t w, uint32_t h)
{
  const uint64_t blocks = uint64_t(w / 8) * (h / 8), rows = h / 8;
  uint64_t total = 0;
  for (uint32_t i = 0; i < ZARVO_GEN1_BUNDLES; i++) {
    const uint64_t elem = (i == ZB1_INTRA_DC || i == ZB1_INTER_DC) ? 2 : 1;
    total += Align(blocks * kPerBlock[i] * elem + 16) + Align((rows + 2) * 4) + Align(rows * 4 + 4);
  }
  return total + 2 * Align(blocks * 4 + 4) + 2 * CoefBytes(w, h);
}

// Returns the bytes written, a multiple of 4, or 0 when the scratch area, a coefficient list or
// the output buffer is too small. The block pass has to finish first, because the code tables
// depend on complete histograms and come ahead of the data.
uint32_t ZarvoCompGen1EncodePlane(uint8_t *recon, uint8_t *out, uint32_t outBytes,
                                  ZarvoCompGen1State *s, const ZarvoCompGen1BlockRecord *blocks,
                                  const uint8_t *src, const uint8_t *ref, uint32_t w, uint32_t h,
                                  ZarvoCompGen1PlaneModel *m, uint32_t flags)
{
  ZarvoBitWriter ow;
  ZarvoBitWriterInit(&ow, reinterpret_cast<uint32_t *>(out), outBytes / 4);
  if (flags & ZG1F_CONST_ALPHA) {
    // A leading 1 bit marks the constant form, and the other form starts with 0. The nine bits
    // fill one 32-bit word, hence the size of 4. The caller has checked that all pixels equal the
    // first.
    ZarvoBitWriterPut(&ow, 1, 1);
    ZarvoBitWriterPut(&ow, src[0], 8);
    ZarvoBitWriterFlush(&ow);
    std::memset(recon, src[0], size_t(w) * h);
    return ow.overflow ? 0 : 4;
  }
  PlaneCoder pc;
  if (!Carve(&pc, s->scratch, s->scratchBytes, w, h)) return 0;
  const uint32_t bw = w / 8, rows = h / 8;
  const intptr_t pitch = w;

  // Block pass.
  for (uint32_t by = 0; by < rows; by++) {
    for (uint32_t bx = 0; bx < bw;) {
      const ZarvoCompGen1BlockRecord &r = blocks[by * bw + bx];
      const intptr_t at = intptr_t(by) * 8 * pitch + intptr_t(bx) * 8;
      uint8_t *dst = recon + at;
      uint8_t block[64], image[64];
      const uint32_t type = r.finalType, param = r.finalParam;
      PushType(pc.b[ZB1_TYPES], type);
      if (type == 1) {
        // A type 1 region covers four block records. Its type is pushed in both block rows, but
        // its content is coded once, in the even row. The record to the right of the top-left one
        // holds the sub-type, while the parameter comes from the top-left record itself.
        if (!(by & 1)) {
          const uint32_t sub = blocks[by * bw + bx + 1].finalType;
          PushType(pc.b[ZB1_SUBTYPES], sub);
          uint8_t region[256], half[64];
          for (int y = 0; y < 16; y++) std::memcpy(region + 16 * y, src + at + y * pitch, 16);
          ZarvoCompGen1Downsample(half, region);
          switch (sub) {
            case 6:
              PushColour(&pc, param);
              Fill(dst, pitch, param, 16);
              break;
            case 9:
              for (int i = 0; i < 64; i++) PushColour(&pc, half[i]);
              ZarvoCompGen1StoreUpsampled(dst, pitch, half);
              break;
            case 8:
              WriteTwoColour(&pc, image, half, param);
              ZarvoCompGen1StoreUpsampled(dst, pitch, image);
              break;
            default:
              // Has to be sub-type 5: the output pass copies coefficients for that value alone,
              // and another one would shift all later intra chunks.
              IntraImage(&pc, half, param, dst, pitch, true);
              break;
          }
        }
        bx += 2;
        continue;
      }
      // The block is taken from the source, while predictions are read from the reference set, not
      // from the plane being rebuilt.
      ZarvoCompGen1LoadBlock(block, src + at, pitch);
      const intptr_t moved = at + intptr_t(r.motionY) * pitch + r.motionX;
      switch (type) {
        case 0:
          ZarvoCompGen1LoadBlock(image, ref + at, pitch);
          ZarvoCompGen1StoreBlock(dst, pitch, image);
          break;
        case 2:
          PushOffsets(&pc, r.motionX, r.motionY);
          ZarvoCompGen1LoadBlock(image, ref + moved, pitch);
          ZarvoCompGen1StoreBlock(dst, pitch, image);
          break;
        case 5:
          IntraImage(&pc, block, param, dst, pitch, false);
          break;
        case 6:
          PushColour(&pc, param);
          Fill(dst, pitch, param, 8);
          break;
        case 7: {
          PushOffsets(&pc, r.motionX, r.motionY);
          uint8_t prediction[64];
          int8_t residual[64];
          ZarvoCompGen1LoadBlock(prediction, ref + moved, pitch);
          // The transform takes signed bytes, so the difference is narrowed to 8 bits.
          for (int i = 0; i < 64; i++) residual[i] = int8_t(uint8_t(block[i] - prediction[i]));
          int32_t f[64];
          int16_t c[64];
          ZarvoFdct8x8S8(f, residual);
          ZarvoQuantInter(c, f, param);
          c[0] = ZarvoCompGen1ClampDc(c[0], 1);
          PushDc(pc.b[ZB1_INTER_DC], c[0]);
          WriteCoefficients(&pc, 1, c, param);
          // Adds the decoded residual to the prediction, so that later frames predict from the
          // quantised result, not from the source.
          ZarvoIdctAddInter(dst, pitch, c, param, prediction, 8);
          break;
        }
        case 8:
          WriteTwoColour(&pc, image, block, param);
          ZarvoCompGen1StoreBlock(dst, pitch, image);
          break;
        default:  // 9, raw
          for (int i = 0; i < 64; i++) PushColour(&pc, block[i]);
          ZarvoCompGen1StoreBlock(dst, pitch, block);
          break;
      }
      bx++;
    }
    // Open runs are settled before a chunk can close, so a run's symbols are counted no later than
    // the end of its row.
    CountRepeats(pc.b[ZB1_TYPES]);
    CountRepeats(pc.b[ZB1_SUBTYPES]);
    for (Bundle &b : pc.b) {
      b.rowEnd[by] = b.count;
      const uint32_t start = b.chunks ? b.chunkEnd[b.chunks - 1] : 0;
      // Chunks close only at the end of a block row, once 512 values have gathered. At 240 types a
      // row that happens after the third row, with 720 values. The output pass relies on this when
      // it looks for due chunks at row starts.
      if (b.count - start >= 512) b.chunkEnd[b.chunks++] = b.count;
    }
  }
  if (pc.coef[0].overflow || pc.coef[1].overflow) return 0;

  // Output pass: tables.
  if (flags & ZG1F_LATER) ZarvoBitWriterPut(&ow, 0, 1);
  // Values left since the last closed chunk form a final, shorter one. Bundles without values get
  // no chunk at all.
  for (Bundle &b : pc.b) {
    const uint32_t start = b.chunks ? b.chunkEnd[b.chunks - 1] : 0;
    if (b.count > start) b.chunkEnd[b.chunks++] = b.count;
  }
  auto table = [&](Bundle &b) { ZarvoCompWriteBestTable16(&ow, b.hist, b.codes, b.lengths); };
  // The order is part of the stream: types, sub-types, the 16 colour contexts, low colour nibbles,
  // patterns, offsets, runs. The DC bundles use plain bits and have no table.
  table(pc.b[ZB1_TYPES]);
  table(pc.b[ZB1_SUBTYPES]);
  for (int k = 0; k < 16; k++)
    ZarvoCompWriteBestTable16(&ow, pc.contextHist[k], pc.ctxCodes[k], pc.ctxLengths[k]);
  table(pc.b[ZB1_COLOURS]);
  table(pc.b[ZB1_PATTERNS]);
  table(pc.b[ZB1_XOFFSETS]);
  table(pc.b[ZB1_YOFFSETS]);
  table(pc.b[ZB1_RUNS]);
  // The block pass left the context at its last colour. Writing must start again from 0 to meet
  // the same contexts that were counted.
  pc.colourContext = 0;

  // Output pass: rows of chunks and inline coefficient bits.
  ZarvoBitReader coefReader[2];
  for (int k = 0; k < 2; k++) {
    // Flushing first matters, as the reader's word count is taken from the writer's position.
    ZarvoBitWriterFlush(&pc.coef[k]);
    ZarvoBitReaderInit(&coefReader[k], pc.coef[k].begin,
                       uint32_t(pc.coef[k].next - pc.coef[k].begin));
  }
  uint32_t coefNext[2] = {0, 0};
  uint32_t nextChunk[ZARVO_GEN1_BUNDLES] = {}, chunkEnd[ZARVO_GEN1_BUNDLES] = {};
  bool ended[ZARVO_GEN1_BUNDLES] = {};
  Out o{&ow};
  for (uint32_t by = 0; by < rows; by++) {
    for (uint32_t i = 0; i < ZARVO_GEN1_BUNDLES; i++) {
      Bundle &b = pc.b[i];
      const uint32_t used = by ? b.rowEnd[by - 1] : 0;
      // A new chunk is due when earlier rows have used up all values sent so far. In row 0 this
      // holds for every bundle, so a first chunk is sent there even if its values are needed much
      // later.
      if (ended[i] || used < chunkEnd[i]) continue;
      uint32_t countBits, maxCount;
      ZarvoGen1BundleLimits(i, w, &countBits, &maxCount);
      // With ZG1F_LATER the counts of types and sub-types are inverted by this mask, the
      // terminating zero included.
      const uint32_t mask =
          (flags & ZG1F_LATER) && (i == ZB1_TYPES || i == ZB1_SUBTYPES) ? uint32_t(ZARVO_GEN1_COUNT_MASK) : 0u;
      // An exhausted bundle gets one zero count, then is skipped. If its last values serve the
      // final row, no zero is written.
      if (nextChunk[i] == b.chunks) {
        o.Put(b, mask, int(countBits));
        ended[i] = true;
        continue;
      }
      const uint32_t from = chunkEnd[i], n = b.chunkEnd[nextChunk[i]++] - from;
      chunkEnd[i] = from + n;
      o.Put(b, n ^ mask, int(countBits));
      b.valuesWritten += n;
      switch (i) {
        case ZB1_TYPES:
        case ZB1_SUBTYPES:
          TypeChunk(o, b, b.bytes + from, n);
          break;
        case ZB1_COLOURS:
          ColourChunk(o, &pc, b.bytes + from, n);
          break;
        case ZB1_PATTERNS:
          PatternChunk(o, b, b.bytes + from, n);
          break;
        case ZB1_XOFFSETS:
        case ZB1_YOFFSETS:
          OffsetChunk(o, b, b.bytes + from, n);
          break;
        case ZB1_INTRA_DC:
        case ZB1_INTER_DC:
          DcChunk(o, b, b.bytes + 2 * from, n, i == ZB1_INTER_DC);
          break;
        default:
          break;  // run blocks are never written
      }
    }
    // Repeats the block pass's walk to find which blocks carry coefficients. Chunks are taken
    // strictly in sequence, so both walks must agree on order and conditions. The bits follow the
    // bundle chunks of the same row.
    for (uint32_t bx = 0; bx < bw;) {
      const ZarvoCompGen1BlockRecord &r = blocks[by * bw + bx];
      int list = -1;
      if (r.finalType == 1) {
        if (!(by & 1) && blocks[by * bw + bx + 1].finalType == 5) list = 0;
        bx += 2;
      } else {
        if (r.finalType == 5) list = 0;
        if (r.finalType == 7) list = 1;
        bx++;
      }
      if (list >= 0)
        ZarvoCompCopyBits(&ow, &coefReader[list], pc.coefLen[list][coefNext[list]++]);
    }
  }
  ZarvoBitWriterFlush(&ow);
  // Checked after the flush, so that the last partial word is covered too. On failure the model
  // keeps its earlier observations.
  if (ow.overflow) return 0;

  // Cost-model observations.
  const Bundle *b = pc.b;
  Observe(&m->type, b[ZB1_TYPES].valuesWritten, b[ZB1_TYPES].bitsSpent, b[ZB1_TYPES].valuesWritten);
  Observe(&m->subType, b[ZB1_SUBTYPES].valuesWritten, b[ZB1_SUBTYPES].bitsSpent,
          b[ZB1_SUBTYPES].valuesWritten);
  // Replaces the provisional count set by ZarvoCompGen1PlaneRate; ZarvoCompGen1EncodeFrame then
  // turns it into the bias for the next frame.
  if (b[ZB1_COLOURS].valuesWritten > 10) {
    m->valueBits = int32_t(b[ZB1_COLOURS].bitsSpent);
    m->valueCount = b[ZB1_COLOURS].valuesWritten + 1;
  }
  // Patterns count per two-colour block of eight pattern bytes.
  Observe(&m->pattern, pc.twoColourBlocks, b[ZB1_PATTERNS].bitsSpent, pc.twoColourBlocks);
  // Motion is priced per pair: the bits of both offsets are divided by the number of x offsets.
  Observe(&m->motion, b[ZB1_XOFFSETS].valuesWritten,
          b[ZB1_XOFFSETS].bitsSpent + b[ZB1_YOFFSETS].bitsSpent, b[ZB1_XOFFSETS].valuesWritten);
  Observe(&m->intra, b[ZB1_INTRA_DC].valuesWritten, b[ZB1_INTRA_DC].bitsSpent,
          b[ZB1_INTRA_DC].valuesWritten);
  Observe(&m->inter, b[ZB1_INTER_DC].valuesWritten, b[ZB1_INTER_DC].bitsSpent,
          b[ZB1_INTER_DC].valuesWritten);
  // No run values are pushed, so this changes nothing and the run model keeps its starting ratio.
  Observe(&m->run, b[ZB1_RUNS].valuesWritten, b[ZB1_RUNS].bitsSpent, b[ZB1_RUNS].valuesWritten);
  return uint32_t(ow.next - ow.begin) * 4;
}
