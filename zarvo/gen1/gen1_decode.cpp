// Generation-1 plane and frame decoder. Every read of the stream is bounded by the frame's end,
// every read of a bundle stays inside its buffer and every write inside the output plane; blocks
// the stream cannot describe are left as they were.
#include "zarvo/gen1/gen1_decode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zarvo/features.h"
#include "zarvo/gen1/gen1_kernels.h"
#include "zarvo/gen1/gen1_toolkit.h"

namespace {

// Decodes a generation-1 frame: DecodeJob picks a work area, ZarvoGen1DecodeFrame locates the
// alpha, luma and chroma streams, and ZarvoGen1DecodePlane decodes one of them into the set after
// the current one. Plane holds what a plane's decode shares: the bit reader, the bundles (queues
// of values refilled in chunks), the colour contexts and the picture pointers. ReadChunks must run
// before each row of 8x8 blocks to refill used-up bundles; Block then takes a type and draws
// further values from the bundles and the bit stream. Both are consumed in stream order, so a
// value taken too early or too late shifts what follows.
struct Plane {
  ZarvoGen1Bits bits;
  ZarvoGen1Bundle b[ZARVO_GEN1_BUNDLES];
  ZarvoGen1Code contexts[16];
  uint32_t context;
  uint32_t skipped;
  uint8_t *out;  // null: read through without writing
  const uint8_t *ref;
  intptr_t pitch;
  uint32_t width, height;
  intptr_t lastSource;  // offset of the last 8x8 block position of the reference
  // Takes the output at pitch 16 when out is null; a 16x16 region just fits.
  alignas(16) uint8_t scratch[16 * 16];
};

inline void Ready(ZarvoGen1Bundle *b)
{
  // A used-up chunk is read again from restart. Callers check once and may then take a whole
  // block's values, running past end into the slack that ZarvoGen1BundleSizes adds.
  if (b->pos >= b->end) b->pos = b->restart;
}

inline uint8_t Next(ZarvoGen1Bundle *b)
{
  return b->data[b->pos++];
}

inline void Fill8(uint8_t *dst, intptr_t pitch, uint8_t v, int size)
{
  for (int r = 0; r < size; r++) std::memset(dst + r * pitch, v, size_t(size));
}

// Rows move as whole 8-byte words: with one buffer set a source row may overlap its destination.
inline void Copy8(uint8_t *dst, intptr_t pitch, const uint8_t *src, intptr_t srcPitch)
{
  for (int r = 0; r < 8; r++) {
    uint64_t row;
    std::memcpy(&row, src + r * srcPitch, 8);
    std::memcpy(dst + r * pitch, &row, 8);
  }
}

// An 8x8 image stored as 8x8 pixels, or for a region as 16x16 with every pixel a 2x2 square.
void PutImage(uint8_t *dst, intptr_t pitch, const uint8_t *px, bool region)
{
  if (!region) {
    Copy8(dst, pitch, px, 8);
    return;
  }
  // Image row r fills rows 2r and 2r + 1: the pixel at row 1, column 2 lands in rows 2 and 3,
  // columns 4 and 5.
  for (int r = 0; r < 8; r++) {
    uint8_t *row = dst + 2 * r * pitch;
    for (int c = 0; c < 8; c++) row[2 * c] = row[2 * c + 1] = px[8 * r + c];
    std::memcpy(row + pitch, row, 16);
  }
}

void RunImage(Plane *p, uint8_t *px)
{
  // Positions a damaged run list never reaches read as 0 rather than as stale memory.
  std::memset(px, 0, 64);
  const uint8_t *order = ZarvoGen1RunPatterns[ZarvoGen1Take(&p->bits, 4)];
  ZarvoGen1Bundle *runs = &p->b[ZB1_RUNS], *colours = &p->b[ZB1_COLOURS];
  Ready(runs);
  Ready(colours);
  uint32_t filled = 0;
  // A run needs at least two open positions; a single last one takes a colour below with no length
  // or flag bit. Runs of 16, 16, 16 and 15 leave filled at 63, so only order[63] remains.
  while (64 - filled >= 2) {
    const uint32_t len = uint32_t(Next(runs)) + 1;
    // A longer run would index past order[63]. Breaking here leaves filled at 62 or less, so the
    // final colour is not taken either.
    if (len > 64 - filled) break;
    if (ZarvoGen1Bit(&p->bits)) {
      const uint8_t c = Next(colours);
      for (uint32_t i = 0; i < len; i++) px[order[filled++]] = c;
    } else {
      for (uint32_t i = 0; i < len; i++) px[order[filled++]] = Next(colours);
    }
  }
  if (filled == 63) px[order[63]] = Next(colours);
}

void TwoColourImage(Plane *p, uint8_t *px)
{
  ZarvoGen1Bundle *colours = &p->b[ZB1_COLOURS], *patterns = &p->b[ZB1_PATTERNS];
  Ready(colours);
  const uint8_t c0 = Next(colours), c1 = Next(colours);
  Ready(patterns);
  for (int r = 0; r < 8; r++) {
    const uint32_t bits = Next(patterns);
    // The lowest bit is the leftmost pixel: a row byte of 5 puts c1 in columns 0 and 2.
    for (int j = 0; j < 8; j++) px[8 * r + j] = (bits >> j) & 1 ? c1 : c0;
  }
}

void RawImage(Plane *p, uint8_t *px)
{
  ZarvoGen1Bundle *colours = &p->b[ZB1_COLOURS];
  Ready(colours);
  // pos may be just before end here; the 64 bytes of slack keep the copy inside the buffer.
  std::memcpy(px, colours->data + colours->pos, 64);
  colours->pos += 64;
}

uint8_t Colour(Plane *p)
{
  Ready(&p->b[ZB1_COLOURS]);
  return Next(&p->b[ZB1_COLOURS]);
}

int16_t Dc(Plane *p, uint32_t id)
{
  ZarvoGen1Bundle *b = &p->b[id];
  Ready(b);
  uint16_t v;
  // pos counts 16-bit values, not bytes. They lie in the machine's own byte order, as Put16 stored
  // them.
  std::memcpy(&v, b->data + 2 * b->pos, 2);
  b->pos++;
  return int16_t(v);
}

// The motion source of the block at offset `at`, or null when it leaves the reference plane.
const uint8_t *Source(Plane *p, intptr_t at)
{
  ZarvoGen1Bundle *y = &p->b[ZB1_YOFFSETS], *x = &p->b[ZB1_XOFFSETS];
  // The offset bundles move in step, so the y position decides for both and the x bundle's end is
  // not consulted.
  if (y->pos >= y->end) y->pos = x->pos = y->restart;
  // Both offsets are taken before the range test, so a refused block still uses up its pair.
  const int dy = int8_t(Next(y)), dx = int8_t(Next(x));
  const intptr_t s = at + dy * p->pitch + dx;
  if (s < 0 || s > p->lastSource) return nullptr;
  return p->ref + s;
}

// An 8x8 image of one of the types a region may carry (run, intra DCT, flat, two-colour, raw).
void Image(Plane *p, uint32_t type, uint8_t *dst, intptr_t pitch, bool region)
{
  uint8_t px[64];
  switch (type) {
    case 3:
      RunImage(p, px);
      break;
    case 5: {
      int16_t c[64];
      // The first coefficient comes from the DC bundle and the others from the bit stream, with
      // the 4-bit q after them. The transform writes dst itself, so PutImage is not needed.
      c[0] = Dc(p, ZB1_INTRA_DC);
      ZarvoReadDctCoeffs(c, &p->bits);
      const uint32_t q = ZarvoGen1Take(&p->bits, 4);
      if (region)
        ZarvoIdctPutIntra2x(dst, pitch, c, q);
      else
        ZarvoIdctPutIntra(dst, pitch, c, q);
      return;
    }
    case 6:
      Fill8(dst, pitch, Colour(p), region ? 16 : 8);
      return;
    case 8:
      TwoColourImage(p, px);
      break;
    default:
      RawImage(p, px);
      break;
  }
  PutImage(dst, pitch, px, region);
}

void ReadChunks(Plane *p, uint32_t flags, int revK)
{
  ZarvoGen1Bits *bits = &p->bits;
  // These calls follow the order of the chunks in the stream. A reader returns without using a bit
  // while its bundle still has values, so a row may refill some bundles and not others.
  ZarvoGen1ReadTypeBundle(&p->b[ZB1_TYPES], bits, revK);
  ZarvoGen1ReadTypeBundle(&p->b[ZB1_SUBTYPES], bits, revK);
  if (flags & ZOF_EARLY_GEN1)
    ZarvoGen1ReadColourBundleEarly(&p->b[ZB1_COLOURS], bits, p->contexts, &p->context);
  else
    ZarvoGen1ReadColourBundle(&p->b[ZB1_COLOURS], bits, p->contexts, &p->context);
  ZarvoGen1ReadPatternBundle(&p->b[ZB1_PATTERNS], bits);
  ZarvoGen1ReadOffsetBundle(&p->b[ZB1_XOFFSETS], bits);
  ZarvoGen1ReadOffsetBundle(&p->b[ZB1_YOFFSETS], bits);
  ZarvoGen1ReadDcBundle(&p->b[ZB1_INTRA_DC], bits, 0);
  ZarvoGen1ReadDcBundle(&p->b[ZB1_INTER_DC], bits, 1);
  ZarvoGen1ReadRunBundle(&p->b[ZB1_RUNS], bits);
  // Source moves both bundles from the y position, so x is brought in line after a refill.
  p->b[ZB1_XOFFSETS].pos = p->b[ZB1_YOFFSETS].pos;
}

// Decodes the block at column x of the block row at `row`; returns how far the row moves on.
uint32_t Block(Plane *p, uint32_t row, uint32_t x)
{
  ZarvoGen1Bundle *types = &p->b[ZB1_TYPES];
  if (p->bits.pos >= p->bits.size + 4 || types->pos >= types->end) return 8;
  const uint32_t type = Next(types);
  const intptr_t at = intptr_t(row) * p->pitch + intptr_t(x);
  // Without an output the block is still decoded in full, into scratch, because only decoding it
  // shows how many bits it takes.
  uint8_t *dst = p->out ? p->out + at : p->scratch;
  const intptr_t pitch = p->out ? p->pitch : 16;
  switch (type) {
    case 0:
      Copy8(dst, pitch, p->ref + at, p->pitch);
      p->skipped++;
      return 8;
    case 1: {
      if (p->width - x < 16) return 8;
      // A 16x16 region spans two block rows, and its type appears in both. Rows 0, 16 and 32 draw
      // it; in rows 8 and 24 its lower half is already drawn, so only x moves on.
      if ((row / 8) & 1) return 16;
      ZarvoGen1Bundle *sub = &p->b[ZB1_SUBTYPES];
      if (sub->pos >= sub->end) return 16;
      // The subtype is taken before the checks below, so a region that is not drawn still uses up
      // its value.
      const uint32_t st = Next(sub);
      if (st != 3 && st != 5 && st != 6 && st != 8 && st != 9) return 16;
      if (p->height - row < 16) return 8;
      Image(p, st, dst, pitch, true);
      return 16;
    }
    case 2:
    case 4:
    case 7: {
      // Type 2 copies the motion source, type 4 adds a residue led by its 7-bit count, and type 7
      // adds a transform. A refused source returns before any of those bits are read.
      const uint8_t *src = Source(p, at);
      if (!src) return 8;
      if (type == 2) {
        Copy8(dst, pitch, src, p->pitch);
      } else if (type == 4) {
        const uint32_t count = ZarvoGen1Take(&p->bits, 7);
        ZarvoAddResidue(dst, pitch, &p->bits, count, src, p->pitch);
      } else {
        int16_t c[64];
        c[0] = Dc(p, ZB1_INTER_DC);
        ZarvoReadDctCoeffs(c, &p->bits);
        const uint32_t q = ZarvoGen1Take(&p->bits, 4);
        ZarvoIdctAddInter(dst, pitch, c, q, src, p->pitch);
      }
      return 8;
    }
    case 3:
    case 5:
    case 6:
    case 8:
    case 9:
      Image(p, type, dst, pitch, false);
      return 8;
    // The type bundle can also yield 10 to 15; such a block takes nothing more and keeps its
    // pixels.
    default:
      return 8;
  }
}

}  // namespace

uint64_t ZarvoGen1WorkBytes(uint32_t width16)
{
  uint32_t sizes[ZARVO_GEN1_BUNDLES];
  ZarvoGen1BundleSizes(sizes, width16);
  uint64_t total = 0;
  for (uint32_t s : sizes) {
    if (s == 0xFFFFFFFFu) return 0;
    total += (uint64_t(s) + 15) & ~uint64_t(15);
  }
  return total;
}

// The area must hold ZarvoGen1WorkBytes bytes and outlive work, which keeps pointers into it. The
// rounding has to match that function's, or the last buffer would run past the area.
void ZarvoGen1WorkInit(ZarvoGen1Work *work, void *area, uint32_t width16)
{
  ZarvoGen1BundleSizes(work->sizes, width16);
  work->width16 = width16;
  uint8_t *at = static_cast<uint8_t *>(area);
  for (uint32_t i = 0; i < ZARVO_GEN1_BUNDLES; i++) {
    work->buffers[i] = at;
    at += (work->sizes[i] + 15) & ~15u;
  }
}

const uint8_t *ZarvoGen1DecodePlane(uint8_t *out, const uint8_t *ref, uint32_t width,
                                    uint32_t height, intptr_t pitch, const uint8_t *stream,
                                    const uint8_t *end, const ZarvoGen1Work *work, uint32_t flags,
                                    uint32_t *skipCount, uint32_t magic)
{
  Plane p;
  ZarvoGen1BitsInit(&p.bits, stream, size_t(end - stream));
  *skipCount = 0;
  const int revK = ZarvoIsGen1RevK(magic);
  // Every plane of this revision carries the bit, so it is read before ZOF_ALPHA is tested; the
  // other order would leave it in the stream of a luma or chroma plane. A filled plane reports no
  // skipped blocks.
  if (revK && ZarvoGen1Bit(&p.bits) && (flags & ZOF_ALPHA)) {
    const uint8_t v = uint8_t(ZarvoGen1Take(&p.bits, 8));
    if (out)
      for (uint32_t r = 0; r < height; r++) std::memset(out + intptr_t(r) * pitch, v, width);
    return stream + ZarvoGen1NextWord(&p.bits);
  }

  // Order of the code tables in the stream. The 16 context tables sit between subtypes and
  // colours, so the list is used in two parts; the DC bundles have no table.
  static const uint32_t kCodeOrder[7] = {ZB1_TYPES,    ZB1_SUBTYPES, ZB1_COLOURS, ZB1_PATTERNS,
                                         ZB1_XOFFSETS, ZB1_YOFFSETS, ZB1_RUNS};
  for (uint32_t i = 0; i < ZARVO_GEN1_BUNDLES; i++) {
    ZarvoGen1Bundle *b = &p.b[i];
    // Zeroed per plane, so that what damaged data leaves unread is the same on every run.
    std::memset(work->buffers[i], 0, work->sizes[i]);
    b->data = work->buffers[i];
    b->pos = b->end = 0;
    b->restart = (i == ZB1_INTRA_DC || i == ZB1_INTER_DC) ? 2 : 4;
    // The limits come from this plane's own width, not the work area's, because the size of the
    // count field depends on it.
    ZarvoGen1BundleLimits(i, width, &b->countBits, &b->maxCount);
    b->code.table = 0;
    b->code.longest = 4;
    for (int j = 0; j < 16; j++) b->code.map[j] = uint8_t(j);
  }
  ZarvoGen1ReadCodeTable(&p.b[ZB1_TYPES].code, &p.bits);
  ZarvoGen1ReadCodeTable(&p.b[ZB1_SUBTYPES].code, &p.bits);
  for (int c = 0; c < 16; c++) ZarvoGen1ReadCodeTable(&p.contexts[c], &p.bits);
  for (int i = 2; i < 7; i++) ZarvoGen1ReadCodeTable(&p.b[kCodeOrder[i]].code, &p.bits);
  p.context = 0;
  p.skipped = 0;
  p.out = out;
  p.ref = ref;
  p.pitch = pitch;
  p.width = width;
  p.height = height;
  // Width and pitch 64 with height 32 give 24 * 64 + 56 = 1592; an 8x8 read from there ends at
  // 1592 + 7 * 64 + 7 = 2047, the plane's last byte.
  p.lastSource = (intptr_t(height) - 8) * pitch + intptr_t(width) - 8;

  for (uint32_t row = 0; row < height; row += 8) {
    ReadChunks(&p, flags, revK);
    for (uint32_t x = 0; x < width;) x += Block(&p, row, x);
  }
  *skipCount = p.skipped;
  return stream + ZarvoGen1NextWord(&p.bits);
}

namespace {

// Reads the 32-bit section size at `at`; false when fewer than 4 bytes are left.
bool SectionSize(const uint8_t *at, const uint8_t *end, uint32_t *size)
{
  if (end - at < 4) return false;
  std::memcpy(size, at, 4);
  return true;
}

// A section of `size` bytes from `at` ends inside the frame data, checked as an offset.
const uint8_t *After(const uint8_t *at, uint32_t size, const uint8_t *end)
{
  // A section that ends exactly at end also gives null, since nothing follows it.
  return uint64_t(size) < uint64_t(end - at) ? at + size : nullptr;
}

struct PlaneJob {
  ZarvoPlane *out;
  const ZarvoPlane *ref;
  uint32_t width, height;
};

// Decodes (or, with write false, reads through) one plane; the returned end word, or null.
const uint8_t *RunPlane(const PlaneJob &j, bool write, const uint8_t *stream, const uint8_t *end,
                        const ZarvoGen1Work *work, uint32_t flags, uint32_t magic,
                        uint32_t *skipped)
{
  *skipped = ~0u;
  // Block uses one pitch for both planes, the bundles must have been sized for this width, and
  // both sides must divide into whole 8x8 blocks. A refused plane leaves skipped at ~0.
  if (!j.out->data || !j.ref->data || j.out->pitch != j.ref->pitch || j.width > work->width16 ||
      j.width > j.out->pitch || (j.width | j.height) % 8 || ZarvoGen1WorkBytes(work->width16) == 0)
    return nullptr;
  return ZarvoGen1DecodePlane(write ? j.out->data : nullptr, j.ref->data, j.width, j.height,
                              j.out->pitch, stream, end, work, flags, skipped, magic);
}

inline uint32_t Min(uint32_t a, uint32_t b)
{
  return a < b ? a : b;
}

inline uint32_t Times4(uint32_t v)
{
  // Scales a chroma count to luma blocks. ~0 means no count and must stay the largest value for
  // Min; multiplied, it would wrap.
  return v == ~0u ? v : 4 * v;
}

}  // namespace

uint32_t ZarvoGen1DecodeFrame(ZarvoFrameBuffers *fb, const uint8_t *data, uint32_t keyFrame,
                              const uint8_t *end, const ZarvoGen1Work *work, uint32_t decodeFlags,
                              uint32_t videoFlags, uint32_t magic)
{
  (void)keyFrame;
  if (fb->setCount == 0 || fb->setCount > ZARVO_MAX_SETS || fb->currentSet >= fb->setCount)
    return 0;
  const uint32_t blocks = fb->lumaWidth * fb->lumaHeight / 64;
  uint32_t skipped = ~0u;
  // With three sets, set 2 is followed by set 0. With a single set, output and reference are the
  // same planes.
  const uint32_t outSet = fb->currentSet + 1 >= fb->setCount ? 0 : fb->currentSet + 1;
  ZarvoPlane *outPlanes = fb->sets[outSet];
  const ZarvoPlane *refPlanes = fb->sets[fb->currentSet];
  const bool early = (decodeFlags & ZOF_EARLY_GEN1) != 0;
  // ZOF_ALPHA is dropped here and added back for the alpha plane alone, so a fill bit has no
  // effect in luma or chroma.
  const uint32_t planeFlags = decodeFlags & ZOF_EARLY_GEN1;
  const uint8_t *luma = data;

  if (data < end && (videoFlags & ZVF_ALPHA)) {
    uint32_t size = 0;
    // The size counts from data and includes its own 4 bytes: alpha starts at data + 4, luma at
    // data + size. Luma has to be located even when alpha is not wanted.
    luma = SectionSize(data, end, &size) ? After(data, size, end) : nullptr;
    if ((decodeFlags & ZOF_ALPHA) && end - data >= 4) {
      const PlaneJob a{&outPlanes[ZPLANE_ALPHA], &refPlanes[ZPLANE_ALPHA], fb->lumaWidth,
                       fb->lumaHeight};
      uint32_t s;
      RunPlane(a, true, data + 4, end, work, planeFlags | ZOF_ALPHA, magic, &s);
      skipped = s;
    }
  }

  if (luma && luma < end) {
    const PlaneJob y{&outPlanes[ZPLANE_Y], &refPlanes[ZPLANE_Y], fb->lumaWidth, fb->lumaHeight};
    const uint8_t *lumaData = luma;
    const uint8_t *chroma = nullptr;
    uint32_t size = 0;
    if (!early) {
      if (SectionSize(luma, end, &size)) {
        lumaData = luma + 4;
        chroma = After(luma, size, end);
      } else {
        lumaData = nullptr;
      }
    }
    const bool decodeLuma = !(decodeFlags & ZOF_SKIP_LUMA);
    const bool decodeChroma = !(decodeFlags & ZOF_GRAYSCALE);
    if (lumaData && (decodeLuma || (early && decodeChroma))) {
      // The early syntax has no size word: a chroma job reads through the luma plane to find Cr.
      uint32_t s;
      const uint8_t *next = RunPlane(y, decodeLuma, lumaData, end, work, planeFlags, magic, &s);
      if (decodeLuma) skipped = Min(skipped, s);
      if (early) chroma = next;
    }
    if (decodeChroma && chroma && chroma >= data && chroma < end) {
      const PlaneJob cr{&outPlanes[ZPLANE_CR], &refPlanes[ZPLANE_CR], fb->chromaWidth,
                        fb->chromaHeight};
      const PlaneJob cb{&outPlanes[ZPLANE_CB], &refPlanes[ZPLANE_CB], fb->chromaWidth,
                        fb->chromaHeight};
      uint32_t s;
      const uint8_t *next = RunPlane(cr, true, chroma, end, work, planeFlags, magic, &s);
      skipped = Min(skipped, Times4(s));
      // No size word separates Cr from Cb: Cb starts at the word where Cr stopped, so Cr has to be
      // decoded first.
      if (next && next >= data && next < end) {
        RunPlane(cb, true, next, end, work, planeFlags, magic, &s);
        skipped = Min(skipped, Times4(s));
      }
    }
  }

  if (blocks == 0) return 0;
  // The plane with the fewest skipped blocks sets the result: 4000 skipped of 4800 gives 800 * 100
  // / 4800 = 16.
  return ((blocks - skipped) * 100u) / blocks;
}

namespace {

uint64_t WorkAreaBytes(uint32_t width16)
{
  return 2 * ZarvoGen1WorkBytes(width16);
}

uint32_t DecodeJob(const ZarvoVideoJob *job)
{
  ZarvoFrameBuffers *fb = job->frameBuffers;
  const uint32_t width16 = (fb->lumaWidth + 15) & ~15u;
  // The luma job and the chroma-and-alpha job of a frame each take half of the work area.
  const uint64_t bytes = ZarvoGen1WorkBytes(width16);
  void *own = nullptr;
  uint8_t *area = static_cast<uint8_t *>(job->workArea);
  if (bytes == 0 || bytes > SIZE_MAX) return 0;
  // Without a caller's area, one job's worth is allocated and freed below; otherwise own stays
  // null and freeing it does nothing. A job with any of the low four bits of jobByte set takes the
  // second half.
  if (!area)
    area = static_cast<uint8_t *>(own = std::malloc(size_t(bytes)));
  else if (job->jobByte & 15)
    area += bytes;
  if (!area) return 0;
  ZarvoGen1Work work;
  ZarvoGen1WorkInit(&work, area, width16);
  const uint32_t result = ZarvoGen1DecodeFrame(fb, job->data, job->keyFrame, job->end, &work,
                                               job->decodeFlags, job->videoFlags, job->magic);
  std::free(own);
  return result;
}

void Prepare()
{
  ZarvoGen1SelectKernels(ZarvoCpuFeatures());
}

}  // namespace

const ZarvoVideoDecoder g_zarvoGen1Decoder = {Prepare, WorkAreaBytes, DecodeJob, nullptr};

void ZarvoGen1InstallDecoder()
{
  ZarvoSetVideoDecoder(1, &g_zarvoGen1Decoder);
}
