// Random generation-2 frames for tests: pictures of every slice layout, frame words of every
// variant and blocks of every mode, written with the encoder's writers into sliced frame packets.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "zarvo/features.h"
#include "zarvo/gen2/gen2_block.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvocomp/gen2/gen2_write.h"

namespace gen2frames {

// Both ends are included and lo must not exceed hi. The standard does not fix the distribution's
// algorithm, so one seed can give different frames with another standard library.
inline int Rand(std::mt19937 &rng, int lo, int hi)
{
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

struct Picture {
  uint32_t magic, videoFlags, width, height, frameWord;
  bool key, alpha, hdr;
  int cols, rows;      // blocks
  // Entry 1 is the number of slices and entry 3 + k the pixel row where slice k ends;
  // SliceFirstRow and SliceEndRow turn these into block rows.
  int32_t slices[12];  // slice table
};

// Slice contexts with their own row storage.
struct SyntaxContext {
  // Room for two pairs of bytes per column here and two groups of eight integers in vectors. The
  // state is set up with pointers into both, so neither may be resized while it is in use.
  std::vector<uint8_t> quant;
  std::vector<int32_t> vectors;
  ZarvoGen2SyntaxState state;
  SyntaxContext(const Picture &p) : quant(size_t(4 * p.cols)), vectors(size_t(16 * p.cols))
  {
    ZarvoGen2SyntaxRows rows{reinterpret_cast<uint8_t(*)[2]>(quant.data()),
                             reinterpret_cast<int32_t(*)[8]>(vectors.data())};
    ZarvoGen2SyntaxInit(&state, rows, p.cols, p.frameWord, p.key, p.alpha, p.hdr);
  }
};

// The low half has one bit per block, 4 for chroma and 16 otherwise. The mask is either 0xFFFF,
// which keeps everything, or 0x8421, which keeps one block in each group of four. In legacy frames
// the high half is a random subset of the low half; otherwise it is empty or an exact copy, so
// 0x0021 may become 0x00210021.
inline uint32_t RandomPattern(std::mt19937 &rng, bool chroma, bool legacy, bool wideDc)
{
  const uint32_t bits = chroma ? 15 : 0xFFFF;
  uint32_t p = Rand(rng, 0, 3) == 0
                   ? 0
                   : uint32_t(rng()) & bits & (Rand(rng, 0, 1) ? 0x1111u * 15 : 0x8421u);
  if (legacy) return p | (uint32_t(rng()) & p) << 16;
  if (!(wideDc && p == 0) && Rand(rng, 0, 1)) p |= p << 16;
  return p;
}

inline void RandomElement(std::mt19937 &rng, const ZarvoGen2SyntaxState &s, int plane, int q,
                          ZarvoGen2Element *e, bool topLeftIntra)
{
  const bool chroma = plane == ZG2_PLANE_CR || plane == ZG2_PLANE_CB;
  const int count = chroma ? 4 : 16;
  e->pattern = RandomPattern(rng, chroma, s.legacy, s.wideDc);
  e->q = s.legacy ? Rand(rng, 0, 15) : q;
  memset(e->level, 0, sizeof(e->level));
  for (int i = 0; i < count; i++) {
    e->dcCode[i] = Rand(rng, 0, 2) ? 0 : Rand(rng, -513, 513);
    if (!(e->pattern >> i & 1)) continue;
    const int n = Rand(rng, 1, 12);
    for (int k = 0; k < n; k++) {
      const int p = Rand(rng, 1, 63);
      const int32_t v = Rand(rng, 0, 1) ? Rand(rng, 1, 3) : Rand(rng, -1025, 1025);
      const int at =
          s.legacy ? (chroma ? ZarvoGen2LegacyChromaScan : ZarvoGen2LegacyLumaScan)[p] : p;
      // A zero is replaced by 1 so that a block marked in the pattern has at least one level.
      // Positions may repeat, so n is only an upper limit, and p starts at 1 to leave index 0 to
      // the DC.
      e->level[i][at] = v ? v : 1;
    }
  }
  if (s.legacy) {
    const int width = Rand(rng, 0, 10);
    for (int i = 0; i < count; i++)
      e->legacyDc.level[i] = width ? Rand(rng, -(1 << width) + 1, (1 << width) - 1) : 0;
    // Finds the smallest width with every magnitude below 1 << used: levels 5 and -3 give 3. With
    // ZarvoGen2LegacyDcBits at 2, t is 4 and the base code may span -63..63; from t = 10 on it has
    // to be 0.
    int used = 0;
    for (int i = 0; i < count; i++)
      while ((1 << used) <= std::abs(e->legacyDc.level[i])) used++;
    const int t = used - 1 + ZarvoGen2LegacyDcBits[e->q];
    e->legacyDc.baseCode =
        topLeftIntra && t < 10 ? Rand(rng, -(1 << (10 - t)) + 1, (1 << (10 - t)) - 1) : 0;
  }
}

inline void RandomBlock(std::mt19937 &rng, const ZarvoGen2SyntaxState &s, int col,
                        ZarvoGen2BlockSyntax *b, int position)
{
  ZarvoGen2BlockHeader &h = b->header;
  h.mode = s.key ? ZG2_MODE_INTRA : Rand(rng, 0, 3);
  const int spread = s.legacy ? 100 : 5000;
  const bool one = Rand(rng, 0, 1);
  for (int j = 0; j < 4; j++) {
    h.vx[j] = one && j ? h.vx[0] : Rand(rng, -spread, spread);
    h.vy[j] = one && j ? h.vy[0] : Rand(rng, -spread, spread);
  }
  // The adaptive quantiser moves by at most 36 from its context.
  const int slot = h.mode == ZG2_MODE_INTRA ? 0 : 1;
  // The new value is drawn near the context left by earlier blocks and kept in 0..36, so the
  // context must be up to date before this runs. Legacy elements draw their own q instead.
  h.q = s.legacy ? 0 : std::max(0, std::min(36, s.quant.cur[col][slot] + Rand(rng, -5, 5)));
  b->chromaCoded = Rand(rng, 0, 1);
  const bool topLeftIntra = h.mode == ZG2_MODE_INTRA && position == 3;
  for (int plane = 0; plane < 5; plane++)
    RandomElement(rng, s, plane, h.q, &b->element[plane], topLeftIntra);
}

inline std::vector<uint8_t> RandomEdgeFlags(std::mt19937 &rng, int n)
{
  std::vector<uint8_t> f(size_t(std::max(n, 0)));
  for (uint8_t &v : f) v = uint8_t(Rand(rng, 0, 5) == 0);
  return f;
}

// One flag per inner 8-pixel boundary of the padded picture, with height rounded up to 16 and
// width to 32. A height of 200 becomes 208 and needs 208 / 8 - 1 = 25 flags.
inline int EdgeCounts(const Picture &p, int *horizontal, int *vertical)
{
  const int h = int(p.height + 15) & ~15, w = int(p.width + 31) & ~31;
  const bool coded = p.frameWord & ZG2F_EDGE_FLAGS;
  *horizontal = coded && !(p.frameWord & ZG2F_NO_HORZ_FLAGS) ? h / 8 - 1 : 0;
  *vertical = coded && !(p.frameWord & ZG2F_NO_VERT_FLAGS) ? w / 8 - 1 : 0;
  return *horizontal + *vertical;
}

struct Frame {
  Picture pic;
  std::vector<uint8_t> hFlags, vFlags;
  std::vector<ZarvoGen2BlockSyntax> blocks;  // row-major
  std::vector<uint8_t> packet;
  bool ok = true;  // every block was codable and the slices fitted
};

inline int Position(int row, int col, int sliceFirstRow)
{
  return (row == sliceFirstRow ? ZG2_POS_NO_ABOVE : 0) | (col == 0 ? ZG2_POS_FIRST_COLUMN : 0);
}

inline int SliceFirstRow(const Picture &p, int k)
{
  // The start is rounded down while SliceEndRow rounds up, so a boundary between slices has to be
  // a multiple of 32. At 48, block row 1 would belong to both slices.
  return k == 0 ? 0 : p.slices[3 + k - 1] / 32;
}

inline int SliceEndRow(const Picture &p, int k)
{
  return std::min(p.rows, (p.slices[3 + k] + 31) / 32);
}

// Makes the syntax of one block (default: RandomBlock) given the writer's contexts.
typedef std::function<void(std::mt19937 &rng, const ZarvoGen2SyntaxState &s, int row, int col,
                           ZarvoGen2BlockSyntax *b, int position)>
    BlockMaker;

// Writes each slice into its own buffer with fresh contexts, so no slice predicts from another,
// then joins them behind the frame header. For each block the maker sees the contexts first, the
// block is written, and only then are the contexts advanced; another order would break the
// prediction. The caller must check ok before using the packet.
inline std::unique_ptr<Frame> MakeFrame(std::mt19937 &rng, const Picture &pic,
                                        const BlockMaker &maker = nullptr)
{
  auto f = std::make_unique<Frame>();
  f->pic = pic;
  int nh, nv;
  EdgeCounts(pic, &nh, &nv);
  f->hFlags = RandomEdgeFlags(rng, nh);
  f->vFlags = RandomEdgeFlags(rng, nv);
  f->blocks.resize(size_t(pic.cols * pic.rows));
  const int n = pic.slices[1];
  std::vector<std::vector<uint32_t>> sliceWords(static_cast<size_t>(n));
  for (int k = 0; k < n; k++) {
    SyntaxContext ctx(pic);
    std::vector<uint32_t> &words = sliceWords[size_t(k)];
    words.assign(1 << 17, 0);
    ZarvoBitWriter w;
    ZarvoBitWriterInit(&w, words.data(), uint32_t(words.size()));
    // The edge flags belong to the whole frame and are written once, ahead of the first slice's
    // blocks.
    if (k == 0) {
      ZarvoGen2WriteEdgeFlags(&w, nh, f->hFlags.data());
      ZarvoGen2WriteEdgeFlags(&w, nv, f->vFlags.data());
    }
    const int first = SliceFirstRow(pic, k);
    for (int row = first; row < SliceEndRow(pic, k); row++) {
      ZarvoGen2SyntaxRowStart(&ctx.state, row == first);
      for (int col = 0; col < pic.cols; col++) {
        ZarvoGen2BlockSyntax &b = f->blocks[size_t(row * pic.cols + col)];
        const int position = Position(row, col, first);
        if (maker)
          maker(rng, ctx.state, row, col, &b, position);
        else
          RandomBlock(rng, ctx.state, col, &b, position);
        f->ok &= ZarvoGen2WriteBlock(&ctx.state, &w, col, position, b);
        ZarvoGen2SyntaxBlockDone(&ctx.state, col, row == first);
      }
      ZarvoGen2SyntaxRowEnd(&ctx.state);
    }
    // The flush has to come before the overflow check and the resize, as it can still store the
    // last partial word.
    ZarvoBitWriterFlush(&w);
    f->ok &= !w.overflow;
    words.resize(size_t(w.next - w.begin));
  }
  const uint32_t header = ZarvoGen2FrameHeaderBytes(n);
  uint32_t offsets[8];
  uint32_t at = header;
  // Slice 0 starts right after the header, so only the later slices get an offset, counted in
  // bytes from the start of the packet.
  for (int k = 0; k < n; k++) {
    if (k > 0) offsets[k - 1] = at;
    at += uint32_t(sliceWords[size_t(k)].size() * 4);
  }
  f->packet.assign(at, 0);
  ZarvoGen2PutFrameHeader(f->packet.data(), pic.frameWord, n, offsets);
  at = header;
  for (auto &words : sliceWords) {
    memcpy(f->packet.data() + at, words.data(), words.size() * 4);
    at += uint32_t(words.size() * 4);
  }
  return f;
}

inline Picture RandomPicture(std::mt19937 &rng, uint32_t frameWord)
{
  static const char *kMagics[] = {"QZ2f", "QZ2g", "QZ2h", "QZ2k", "QZ2n"};
  static const uint32_t kHeights[] = {16, 64, 96, 200, 272, 520};
  Picture p;
  const char *m = kMagics[Rand(rng, 0, 4)];
  p.magic = ZarvoMagic(*reinterpret_cast<const char(*)[5]>(m));
  p.videoFlags = uint32_t(Rand(rng, 0, 3));
  p.width = uint32_t(Rand(rng, 1, 5) * 32 - Rand(rng, 0, 8));
  p.height = kHeights[Rand(rng, 0, 5)];
  // The encoder allows 8 slices from 512 rows, 4 from 256, 3 above 191.
  if (p.height < 512 && p.videoFlags == 3) p.videoFlags = 2;
  if (p.height < 256 && p.videoFlags == 2) p.videoFlags = 1;
  if (p.height < 192 && p.videoFlags == 1) p.videoFlags = 0;
  p.frameWord = frameWord;
  p.key = Rand(rng, 0, 2) == 0;
  p.alpha = Rand(rng, 0, 1);
  p.hdr = Rand(rng, 0, 1);
  p.cols = int(p.width + 31) / 32;
  p.rows = int(p.height + 31) / 32;
  ZarvoGen2GetSliceLayout(p.magic, p.videoFlags, p.width, p.height, p.slices);
  return p;
}

// Each of the four low bits of variant switches on one group of features, so variants 0 to 15
// cover every combination.
inline uint32_t RandomFrameWord(std::mt19937 &rng, int variant)
{
  uint32_t w = uint32_t(Rand(rng, 0, 255));
  if (variant & 1) w |= ZG2F_ADAPTIVE;
  if (variant & 2) w |= ZG2F_EDGE_FLAGS | uint32_t(Rand(rng, 0, 3)) << 14;
  if (variant & 4) w |= ZG2F_WIDE_DC | ZG2F_PHASE_CLAMP;
  if (variant & 8) w |= ZG2F_CONST_ALPHA | uint32_t(Rand(rng, 0, 255)) << 24;
  return w;
}

inline bool UsableLayout(const Picture &p)
{
  // Layouts the encoder never writes (an empty slice) are not the subject here.
  for (int k = 0; k < p.slices[1]; k++)
    if (SliceEndRow(p, k) <= SliceFirstRow(p, k)) return false;
  return true;
}

}  // namespace gen2frames
