// Test-stream generator: colour conversion, block transform and quantisation through the
// library, entropy coding and the frame, picture and slice headers.
#include "streamgen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "prores/alpha/alpha.h"
#include "prores/decoder.h"
#include "prores/transform/transform.h"
#include "prores/writer.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO_OVERRIDE
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wshift-negative-value"
#pragma GCC diagnostic ignored "-Wcast-function-type"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace prgen {

// Builds ProRes frames for the tests from photos or generated pictures. RGB becomes 10-bit luma
// and chroma planes, held to 4..1019 here, and EncodeFrame encodes these as one progressive
// picture or two fields. Each picture is cut into slices whose blocks are transformed, quantised
// and entropy coded, with alpha appended when the image has it. Sizes are known only after the
// payload exists, so the slice table and picture header are completed late and the frame size is
// patched in last.
static uint16_t Clamp10(double v)
{
  long r = std::lround(v);
  return uint16_t(r < 4 ? 4 : r > 1019 ? 1019 : r);
}

// Matrix codes 1 and 9 have their own luma weights and any other code uses 0.299 and 0.114. Chroma
// is computed at full width first, so that 4:2:2 can average unrounded values. Fewer than three
// channels are treated as grey.
Image FromRgb8(const uint8_t *rgb, int w, int h, int channels, int matrixCode, bool is444)
{
  double kr = 0.299, kb = 0.114;
  if (matrixCode == 1) {
    kr = 0.2126; kb = 0.0722;
  } else if (matrixCode == 9) {
    kr = 0.2627; kb = 0.0593;
  }
  const double kg = 1 - kr - kb;
  Image im;
  im.width = w;
  im.height = h;
  im.is444 = is444;
  im.chromaWidth = is444 ? w : (w + 1) / 2;
  std::vector<double> cbFull(size_t(w) * h), crFull(size_t(w) * h);
  im.y.resize(size_t(w) * h);
  for (int i = 0; i < w * h; i++) {
    const uint8_t *p = rgb + size_t(i) * channels;
    const double r = p[0] / 255.0, g = channels >= 3 ? p[1] / 255.0 : r, b = channels >= 3 ? p[2] / 255.0 : r;
    const double y = kr * r + kg * g + kb * b;
    // White gives 64 + 876 = 940 and black 64.
    im.y[i] = Clamp10(64 + 876 * y);
    // The divisor scales the largest blue difference to one half: pure blue gives 512 + 448 = 960,
    // and any grey gives 512.
    cbFull[i] = 512 + 896 * (b - y) / (2 * (1 - kb));
    crFull[i] = 512 + 896 * (r - y) / (2 * (1 - kr));
  }
  im.cb.resize(size_t(im.chromaWidth) * h);
  im.cr.resize(size_t(im.chromaWidth) * h);
  for (int yy = 0; yy < h; yy++)
    for (int x = 0; x < im.chromaWidth; x++) {
      size_t o = size_t(yy) * im.chromaWidth + x;
      if (is444) {
        im.cb[o] = Clamp10(cbFull[size_t(yy) * w + x]);
        im.cr[o] = Clamp10(crFull[size_t(yy) * w + x]);
      } else {
        // In an odd width the last chroma sample has one source column and is averaged with
        // itself: for w = 5 and x = 2 both indices are 4.
        int x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
        im.cb[o] = Clamp10((cbFull[size_t(yy) * w + x0] + cbFull[size_t(yy) * w + x1]) / 2);
        im.cr[o] = Clamp10((crFull[size_t(yy) * w + x0] + crFull[size_t(yy) * w + x1]) / 2);
      }
    }
  return im;
}

// Returns a default Image if the file can't be loaded. Four channels are requested, so the alpha
// sample is at index 3 whatever the file holds.
Image LoadPhoto(const std::string &path, int matrixCode, bool is444, int alphaBits)
{
  int w = 0, h = 0, n = 0;
  uint8_t *data = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (!data) return Image{};
  Image im = FromRgb8(data, w, h, 4, matrixCode, is444);
  if (alphaBits) {
    im.alphaBits = alphaBits;
    im.alpha.resize(size_t(w) * h);
    // The file is decoded a second time for full alpha precision. If that fails, the 8-bit alpha
    // is widened by 257, which maps 255 to exactly 65535.
    uint16_t *a16 = alphaBits == 16 ? stbi_load_16(path.c_str(), &w, &h, &n, 4) : nullptr;
    for (size_t i = 0; i < im.alpha.size(); i++)
      im.alpha[i] = a16 ? a16[4 * i + 3] : uint16_t(alphaBits == 16 ? data[4 * i + 3] * 257 : data[4 * i + 3]);
    if (a16) stbi_image_free(a16);
  }
  stbi_image_free(data);
  return im;
}

// The pixels are copied out so that the loader's buffer can be freed here; a failed load gives an
// empty vector.
std::vector<uint8_t> LoadRgb8(const std::string &path)
{
  int w = 0, h = 0, n = 0;
  uint8_t *data = stbi_load(path.c_str(), &w, &h, &n, 3);
  if (!data) return {};
  std::vector<uint8_t> rgb(data, data + size_t(w) * h * 3);
  stbi_image_free(data);
  return rgb;
}

// The same size and seed give the same picture, because the generator relies only on wrapping
// 32-bit arithmetic.
Image Synthetic(int w, int h, uint32_t seed, bool is444)
{
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  uint32_t s = seed * 2654435761u + 1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      s = s * 1664525u + 1013904223u;
      uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
      // The top four bits give noise from -8 to 7.
      const int noise = int(s >> 28) - 8;
      // Cells of 7 by 5 pixels put edges off the 8x8 block grid; every third diagonal of cells is
      // bright.
      const bool edge = ((x / 7) + (y / 5)) % 3 == 0;
      p[0] = uint8_t(std::min(255, std::max(0, (x * 255) / std::max(1, w - 1) + noise)));
      p[1] = uint8_t(std::min(255, std::max(0, (y * 255) / std::max(1, h - 1) - noise)));
      p[2] = uint8_t(edge ? 230 : 20 + (s >> 29));
    }
  return FromRgb8(rgb.data(), w, h, 3, 1, is444);
}

// A picture with smooth gradients, soft noise and a few hard shapes, closer to camera material
// than pure noise; 16-bit alpha with an opaque area and a soft ramp.
Image CameraLike(int w, int h, bool is444)
{
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  uint32_t s = 1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      s = s * 1664525u + 1013904223u;
      uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
      const int noise = int(s >> 29) - 4;
      // A disc of radius h / 4 centred at a third of the width and half the height.
      const bool disc = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < (h / 4) * (h / 4);
      p[0] = uint8_t(std::min(255, std::max(0, x * 255 / w + noise)));
      p[1] = uint8_t(disc ? 220 : std::min(255, std::max(0, y * 255 / h - noise)));
      // The 64-pixel checkerboard stays within 176..183 and 57..64, so it needs no clamping.
      p[2] = uint8_t(((x / 64 + y / 64) & 1) ? 180 + noise : 60 - noise);
    }
  Image im = FromRgb8(rgb.data(), w, h, 3, 1, is444);
  if (is444) {
    im.alphaBits = 16;
    im.alpha.resize(size_t(w) * h);
    // The left half is opaque and the right half falls towards zero, starting near the middle
    // value: with w = 16, column 8 gets 32767 and column 15 gets 4095.
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) im.alpha[size_t(y) * w + x] = x < w / 2 ? 65535 : uint16_t((w - x) * 65535 / w);
  }
  return im;
}

// Emits the low n bits of value, highest first, and carries a partial byte over to the next call.
// n must not exceed 32, the width of the shifted value.
void BitWriter::Put(uint32_t value, int n)
{
  for (int i = n - 1; i >= 0; i--) {
    acc = acc << 1 | ((value >> i) & 1);
    if (++bits == 8) {
      bytes.push_back(uint8_t(acc));
      acc = 0;
      bits = 0;
    }
  }
}

// The descriptor holds the switch point in bits 0-1, the exponential order in bits 2-4 and the
// Rice order above them. Small values get a unary quotient, a one bit and the Rice remainder. With
// 0x28 (switch 0, exponential order 2, Rice order 1) the value 1 is written as 11.
void BitWriter::PutCode(uint32_t d, uint32_t v)
{
  const int sw = d & 3, eg = (d >> 2) & 7, rice = d >> 5;
  if (v < (uint32_t(sw + 1) << rice)) {
    const uint32_t q = v >> rice;
    Put(0, int(q));
    Put(1, 1);
    if (rice) Put(v & ((1u << rice) - 1), rice);
    return;
  }
  // Larger values continue where the Rice codes stop. With 0x28 the value 5 gives w = 5 - 2 + 4 =
  // 7, three bits long, after 3 - 2 + 0 = 1 zero: 0111.
  const uint32_t w = v - (uint32_t(sw + 1) << rice) + (1u << eg);
  int len = 0;
  while ((w >> len) > 1) len++;
  len += 1;  // bit length of w
  // The smallest w has eg + 1 bits, so there are at least sw + 1 leading zeros, one more than the
  // longest Rice prefix. That is how a reader tells the two forms apart.
  const int q = len - eg + sw;
  Put(0, q);
  Put(w, len);
}

// Pads the last byte with zero bits; a writer that is already byte aligned, or empty, gains
// nothing.
std::vector<uint8_t> BitWriter::Finish()
{
  if (bits) Put(0, 8 - bits);
  return bytes;
}

// The code adapts to the size of the previous DC difference, whose sign is ignored.
static uint32_t DcDescriptor(int prev)
{
  int m = std::abs(prev);
  return m == 0 ? 0x04 : m == 1 ? 0x28 : m == 2 ? 0x4D : 0x70;
}
// Chosen from the previous zero run, not the one being coded, so a decoder can make the same
// choice before reading.
static uint32_t RunDescriptor(uint32_t run)
{
  return run <= 1 ? 0x06 : run <= 3 ? 0x05 : run == 4 ? 0x04 : run <= 8 ? 0x29 : run <= 14 ? 0x28 : 0x4C;
}
// Chosen from the previous coefficient's magnitude, which is at least 1.
static uint32_t LevelDescriptor(uint32_t mag)
{
  return mag <= 1 ? 0x0A : mag == 2 ? 0x05 : mag == 3 ? 0x06 : mag == 4 ? 0x04 : mag <= 8 ? 0x28 : 0x4C;
}
// Interleaves the signs: 0, -1, 1, -2 become 0, 1, 2, 3.
static uint32_t Signed(int v) { return v >= 0 ? uint32_t(2 * v) : uint32_t(-2 * v - 1); }

// Writes the DC values of all blocks first, then the AC coefficients as run, level and sign. count
// must be a power of two, since the AC loop finds the block by masking; a is the number of scan
// positions taken from each block.
std::vector<uint8_t> EncodeComponent(const std::vector<int16_t> &blocks, int count, int a, const uint8_t *scan,
                                     int blockSize)
{
  BitWriter bw;
  int n = 0;
  while ((1 << n) < count) n++;
  int prevDc = blocks[0];
  bw.PutCode(0xB8, Signed(prevDc));
  int prevDiff = 3;
  for (int b = 1; b < count; b++) {
    int dc = blocks[size_t(b) * blockSize];
    int diff = dc - prevDc;
    // The sign is taken relative to the previous difference: after -2, a difference of -5 is coded
    // as +5, so Signed gives 10.
    bw.PutCode(DcDescriptor(prevDiff), Signed(prevDiff < 0 ? -diff : diff));
    prevDiff = diff;
    prevDc = dc;
  }
  uint32_t prevRun = 4, prevLevel = 2, run = 0;
  const int mask = count - 1;
  // Walks one scan position across all blocks before moving to the next; the first count positions
  // are the DC values already written. With 8 blocks, position 19 is block 3, scan entry 2.
  for (int pos = count; pos < (a << n); pos++) {
    int v = blocks[size_t(pos & mask) * blockSize + scan[pos >> n]];
    if (v == 0) {
      run++;
      continue;
    }
    uint32_t mag = uint32_t(std::abs(v));
    bw.PutCode(RunDescriptor(prevRun), run);
    // Zero levels never get here, so the magnitude is stored less one.
    bw.PutCode(LevelDescriptor(prevLevel), mag - 1);
    bw.Put(v < 0 ? 1 : 0, 1);
    prevRun = run;
    prevLevel = mag;
    run = 0;
  }
  // Zeros after the last nonzero coefficient are not written; the data simply ends.
  return bw.Finish();
}

namespace {

void PutBe16(std::vector<uint8_t> &v, uint32_t x)
{
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
void PutBe32(std::vector<uint8_t> &v, uint32_t x)
{
  PutBe16(v, x >> 16);
  PutBe16(v, x & 0xFFFF);
}

// One plane of a picture (a field picks every second frame row).
struct PlaneView {
  const std::vector<uint16_t> *data;
  int stride, width, frameRows, firstRow, rowStep, rows;
  int Sample(int x, int y) const
  {
    x = std::min(x, width - 1);
    y = std::min(y, rows - 1);
    int fy = std::min(firstRow + y * rowStep, frameRows - 1);
    return (*data)[size_t(fy) * stride + x];
  }
};

// Forward transform and quantisation of one 8x8 block at (x0, y0) of a plane.
void CodeBlock(const PlaneView &p, int x0, int y0, const int16_t *factors, int16_t *out)
{
  int16_t s[64], c[64], codes[64];
  // Samples are centred on 512 and doubled, so 940 enters the transform as 856.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) s[y * 8 + x] = int16_t(2 * (p.Sample(x0 + x, y0 + y) - 512));
  ProResFdct8x8(s, c);
  ProResQuantise(c, codes, factors);
  // A quantised code keeps its sign in the lowest bit and its magnitude above it: 6 becomes 3 and
  // 7 becomes -3.
  for (int i = 0; i < 64; i++) out[i] = int16_t((codes[i] & 1) ? -(codes[i] >> 1) : (codes[i] >> 1));
}

// The alpha code of a slice's area through the library's encoder: b64a pixels for 16-bit alpha,
// `32` pixels for 8-bit; rows and columns past the picture repeat its last ones.
std::vector<uint8_t> EncodeSliceAlpha(const Image &im, int x0, int width, int y0, int firstRow, int rowStep, int rows)
{
  ProResAlphaEncoderInfo info;
  ProResSelectAlphaEncoder(&info, 1, im.alphaBits == 16 ? PRF_B64A : PRF_32);
  const int bpp = im.alphaBits == 16 ? 8 : 4;
  // Only columns that exist are built; the rest go to the encoder as a padding count. A 16-wide
  // slice at column 96 of a 100-wide picture has 4 real columns and 12 of padding.
  const int inside = std::max(1, std::min(width, im.width - x0));
  std::vector<uint8_t> px(size_t(16) * inside * bpp, 0);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < inside; x++) {
      const int fy = std::min(firstRow + std::min(y0 + y, rows - 1) * rowStep, im.height - 1);
      const uint16_t a = im.alpha[size_t(fy) * im.width + std::min(x0 + x, im.width - 1)];
      uint8_t *p = &px[(size_t(y) * inside + x) * bpp];
      // Just the alpha bytes are filled in, the 16-bit form high byte first; colour stays zero.
      if (bpp == 8) {
        p[0] = uint8_t(a >> 8);
        p[1] = uint8_t(a);
      } else {
        p[0] = uint8_t(a);
      }
    }
  std::vector<uint8_t> out(size_t(16) * width * 3 + 64);
  int32_t opaque = 0;
  const int64_t n = info.encode(px.data(), inside * bpp, out.data(), int64_t(out.size()), inside, width - inside, 16,
                                &opaque, info.alphaElement);
  out.resize(size_t(n));
  return out;
}

// Encodes one whole frame or one field, selected by the first row and row step, and returns
// picture header, slice table and slice data in that order. An empty result means the slices could
// not be planned.
std::vector<uint8_t> EncodePicture(const Image &im, const Options &o, int firstRow, int rowStep, int rows)
{
  const int mbWidth = (im.width + 15) / 16, mbRows = (rows + 15) / 16;
  // The scale equals the index up to 128 and then grows four times as fast: 129 gives 132 and 224
  // gives 512.
  const int qscale = o.quantIndex <= 128 ? o.quantIndex : 4 * o.quantIndex - 384;
  const uint8_t *lumaW = nullptr, *chromaW = nullptr;
  uint8_t kFlat[64];
  std::memset(kFlat, 4, sizeof(kFlat));
  // Without matrices of its own a picture uses a flat weight of 4, and chroma without a matrix
  // follows luma.
  lumaW = o.loadLuma ? o.lumaMatrix : kFlat;
  chromaW = o.loadChroma ? o.chromaMatrix : lumaW;
  int16_t lumaF[64], chromaF[64];
  for (int i = 0; i < 64; i++) {
    // The factor is a 16-bit fixed-point reciprocal, so scale and weight must not be zero. Scale 1
    // with weight 4 would give 16384 and is capped at 16383; scale 2 gives 8192.
    lumaF[i] = int16_t(std::min(16383, int(std::lround(65536.0 / (qscale * lumaW[i])))));
    chromaF[i] = int16_t(std::min(16383, int(std::lround(65536.0 / (qscale * chromaW[i])))));
  }
  const PlaneView Y{&im.y, im.width, im.width, im.height, firstRow, rowStep, rows};
  const PlaneView Cb{&im.cb, im.chromaWidth, im.chromaWidth, im.height, firstRow, rowStep, rows};
  const PlaneView Cr{&im.cr, im.chromaWidth, im.chromaWidth, im.height, firstRow, rowStep, rows};
  const uint8_t *scan = ProResScanTable(o.interlace, 0);
  const int chromaFormat = im.is444 ? 3 : 2;
  ProResWriterContext w;
  std::vector<uint8_t> header(8);
  // The writer is handed this storage, so the header vector must not grow until the picture header
  // has been emitted.
  ProResWriterInit(&w, header.data());
  if (!ProResPlanSlices(&w, mbWidth, mbRows, o.log2SliceWidth, chromaFormat, 16)) return {};
  std::vector<uint8_t> table, data;
  for (int k = 0; k < w.sliceCount; k++) {
    const ProResSliceRecord &r = w.slices[k];
    const int mbs = 1 << r.log2Width;
    const int cpm = im.is444 ? 4 : 2;
    std::vector<int16_t> luma(size_t(mbs) * 4 * 64), cb(size_t(mbs) * cpm * 64), cr(size_t(mbs) * cpm * 64);
    for (int m = 0; m < mbs; m++) {
      const int x0 = (r.mbColumn + m) * 16, y0 = r.mbRow * 16;
      // Luma blocks go top-left, top-right, bottom-left, bottom-right, unlike the column-wise
      // 4:4:4 chroma order below.
      for (int b = 0; b < 4; b++)
        CodeBlock(Y, x0 + (b & 1) * 8, y0 + (b >> 1) * 8, lumaF, &luma[(size_t(m) * 4 + b) * 64]);
      for (int b = 0; b < cpm; b++) {
        // 4:2:2: top, bottom; 4:4:4: top-left, bottom-left, top-right, bottom-right.
        const int cx = im.is444 ? x0 + (b >> 1) * 8 : x0 / 2, cy = y0 + (b & 1) * 8;
        CodeBlock(Cb, cx, cy, chromaF, &cb[(size_t(m) * cpm + b) * 64]);
        CodeBlock(Cr, cx, cy, chromaF, &cr[(size_t(m) * cpm + b) * 64]);
      }
    }
    std::vector<uint8_t> lb = EncodeComponent(luma, mbs * 4, 64, scan);
    std::vector<uint8_t> cbb = EncodeComponent(cb, mbs * cpm, 64, scan);
    std::vector<uint8_t> crb = EncodeComponent(cr, mbs * cpm, 64, scan);
    const bool withAlpha = im.alphaBits != 0;
    // The top five bits of the first byte hold the slice header size: 6 bytes, or 8 when alpha
    // follows and the Cr size must be given too. The last component has no size field, as it takes
    // what is left of the slice.
    std::vector<uint8_t> slice = {uint8_t((withAlpha ? 8 : 6) << 3), uint8_t(o.quantIndex)};
    PutBe16(slice, uint32_t(lb.size()));
    PutBe16(slice, uint32_t(cbb.size()));
    if (withAlpha) PutBe16(slice, uint32_t(crb.size()));
    slice.insert(slice.end(), lb.begin(), lb.end());
    slice.insert(slice.end(), cbb.begin(), cbb.end());
    slice.insert(slice.end(), crb.begin(), crb.end());
    if (withAlpha) {
      std::vector<uint8_t> ab = EncodeSliceAlpha(im, r.mbColumn * 16, mbs * 16, r.mbRow * 16, firstRow, rowStep, rows);
      slice.insert(slice.end(), ab.begin(), ab.end());
    }
    // Table entries are 16 bits wide, so a coded slice must stay below 65536 bytes.
    PutBe16(table, uint32_t(slice.size()));
    data.insert(data.end(), slice.begin(), slice.end());
  }
  // Counts the 8-byte header itself, the slice table and all slices.
  const uint32_t size = uint32_t(8 + table.size() + data.size());
  ProResEmitPictureHeader(&w, size, w.sliceCount, o.log2SliceWidth);
  ProResWriterFree(&w);
  header.insert(header.end(), table.begin(), table.end());
  header.insert(header.end(), data.begin(), data.end());
  return header;
}

}  // namespace

std::vector<uint8_t> EncodeFrame(const Image &im, const Options &o)
{
  std::vector<uint8_t> pictures;
  if (o.interlace == 0) {
    pictures = EncodePicture(im, o, 0, 1, im.height);
  } else {
    // An odd height gives the extra row to the top field: 5 rows split into 3 and 2.
    std::vector<uint8_t> top = EncodePicture(im, o, 0, 2, (im.height + 1) / 2);
    std::vector<uint8_t> bottom = EncodePicture(im, o, 1, 2, im.height / 2);
    // Interlace 1 stores the top field first; any other nonzero value stores the bottom field
    // first.
    pictures = o.interlace == 1 ? top : bottom;
    const std::vector<uint8_t> &next = o.interlace == 1 ? bottom : top;
    pictures.insert(pictures.end(), next.begin(), next.end());
  }
  const int chromaFormat = im.is444 ? 3 : 2;
  std::vector<uint8_t> f;
  // Placeholder for the frame size, filled in once everything has been appended.
  PutBe32(f, 0);
  if (o.compact) {
    f.push_back(0x01);
    f.push_back(0x12);
    PutBe16(f, uint32_t(im.width));
    PutBe16(f, uint32_t(im.height));
    f.insert(f.end(), 6, 0);
    f.push_back(o.interlace == 0 ? 0x00 : o.interlace == 1 ? 0x41 : 0x4E);
    f.push_back(uint8_t(chromaFormat << 6));
    f.push_back(1);
    f.push_back(1);
    f.push_back(uint8_t(o.matrixCode));
    f.insert(f.end(), 3, 0);
  } else {
    f.insert(f.end(), {'i', 'c', 'p', 'f'});
    // Counted from this size field onwards, without the frame size and tag before it: 20 bytes, or
    // 148 with both matrices.
    const int headerSize = 20 + (o.loadLuma ? 64 : 0) + (o.loadChroma ? 64 : 0);
    PutBe16(f, uint32_t(headerSize));
    f.push_back(0);
    f.push_back(0);
    f.insert(f.end(), {'v', 'e', 'l', 'k'});
    PutBe16(f, uint32_t(im.width));
    PutBe16(f, uint32_t(im.height));
    // Chroma format goes in the top two bits and interlace in bits 2-3, so 4:2:2 with interlace 1
    // gives 0x84.
    f.push_back(uint8_t(chromaFormat << 6 | o.interlace << 2));
    f.push_back(0);
    f.push_back(1);
    f.push_back(1);
    f.push_back(uint8_t(o.matrixCode));
    f.push_back(uint8_t(im.alphaBits == 16 ? 2 : im.alphaBits == 8 ? 1 : 0));
    f.push_back(0);
    // Bit 1 announces a luma matrix and bit 0 a chroma matrix; those present follow in that order.
    f.push_back(uint8_t((o.loadLuma ? 2 : 0) | (o.loadChroma ? 1 : 0)));
    if (o.loadLuma) f.insert(f.end(), o.lumaMatrix, o.lumaMatrix + 64);
    if (o.loadChroma) f.insert(f.end(), o.chromaMatrix, o.chromaMatrix + 64);
  }
  f.insert(f.end(), pictures.begin(), pictures.end());
  // The size is written big-endian and includes its own four bytes.
  const uint32_t size = uint32_t(f.size());
  f[0] = uint8_t(size >> 24);
  f[1] = uint8_t(size >> 16);
  f[2] = uint8_t(size >> 8);
  f[3] = uint8_t(size);
  return f;
}

}  // namespace prgen
