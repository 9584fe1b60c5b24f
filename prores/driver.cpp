// Frame decoding driver: checks the frame and the buffer, makes the per-frame choices, lays the
// pictures out as slice jobs, runs them on the pool; and the job a worker runs.
#include <emmintrin.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "prores/decoder.h"
#include "prores/threads/threads.h"

// A request for 0 bytes asks for 1, so null means only that the allocation failed.
static void *SystemAlignedAlloc(size_t size, size_t alignment) { return _aligned_malloc(size ? size : 1, alignment); }
// Only allocation goes through the pointer. A replacement must return null or a block that
// _aligned_free accepts.
void *(*g_proResAlignedAllocSeam)(size_t size, size_t alignment) = SystemAlignedAlloc;
void *ProResAlignedAlloc(size_t size, size_t alignment) { return g_proResAlignedAllocSeam(size, alignment); }
// Null is accepted and ignored, which the growing and freeing code below relies on.
void ProResAlignedFree(void *p) { _aligned_free(p); }

namespace {

struct ModeShift {
  int32_t hshift, vshift;
};
// Indexed by mode; each shift halves the size once, so mode 8 gives half the width and a quarter
// of the height. Entry 0 only fills the place of a mode the driver refuses.
const ModeShift kModes[12] = {{0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 1},
                              {1, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}};

// The default quantisation matrix: all 64 weights 4.
struct DefaultMatrix {
  uint8_t w[64];
  DefaultMatrix() { std::memset(w, 4, sizeof(w)); }
};
const DefaultMatrix kDefaultMatrix;

// Capacity grows to the larger of 1.5 times the old one and the request.
template <typename T>
void ResizeArray(std::vector<T> &v, size_t n)
{
  // Growing by half spares reallocations when frame sizes vary; the assign then resets all
  // elements, so nothing of the previous frame remains.
  if (n > v.capacity()) v.reserve(std::max(n, v.capacity() + v.capacity() / 2));
  v.assign(n, T{});
}

ProResIdctFn ChooseIdct(const ProResDecoder *d, int32_t h, int32_t v)
{
  // The key packs both shifts: h 1 and v 2 give 6, the block 4 wide and 2 high. Pairs that have no
  // transform yield null.
  switch (h * 4 + v) {
    case 0: return d->avx ? d->dsp.idct8x8Float : d->dsp.idct8x8Fixed;
    case 1: return ProResIdct8x4;
    case 4: return ProResIdct4x8;
    case 5: return d->dsp.idct4x4;
    case 6: return ProResIdct4x2;
    case 9: return ProResIdct2x4;
    case 10: return ProResIdct2x2;
    case 11: return ProResIdct2x1;
    case 14: return ProResIdct1x2;
    case 15: return ProResIdct1x1;
    default: return nullptr;
  }
}

int32_t PrecisionFor(uint32_t f)
{
  switch (f) {
    case PRF_2VUY: case PRF_R408: case PRF_V408: case PRF_Y408: return 8;
    case PRF_V210: case PRF_W216: return 10;
    default: return 13;
  }
}

// Bytes per pixel of the interface table, for the buffer checks (v210 handled apart).
int32_t BufferBytesPerPixel(uint32_t f)
{
  // v210 packs six pixels in 16 bytes, so it has no whole number of bytes per pixel.
  return f == PRF_V210 ? 0 : ProResKernelBytesPerPixel(f);
}

bool CheckBuffer(const ProResPixelBuffer &b, const ProResFrameHeader &h, int32_t mode)
{
  const int32_t hdiv = mode == 6 ? 2 : 1;  // the interface produces modes 1, 2 and 6
  const int32_t vdiv = mode == 1 ? 1 : 2;
  // Size in output pixels, with fractions dropped.
  const int64_t W = h.width / hdiv, H = h.height / vdiv;
  if (b.width < W || b.height < H) return false;
  // At width 1280 the plain size is 3413 bytes, but 214 groups of 16 bytes need 3424.
  if (b.pixelFormat == PRF_V210) {
    // The packer writes whole groups of six pixels: the pitch must hold them all.
    return b.rowBytes >= std::max(W * 8 / 3, (W + 5) / 6 * 16);
  }
  const int64_t B = BufferBytesPerPixel(b.pixelFormat);
  if (b.rowBytes < W * B) return false;
  // Slices are decoded in macroblocks 16 pixels wide, and direct kernels put them straight into
  // the output row. A width of 1918 therefore needs room for 1920 pixels, or 960 at half width.
  if (h.width % 16 != 0 && b.rowBytes < int64_t((h.width + 15) & ~15) / hdiv * B) return false;
  return true;
}

}  // namespace

// Makes the scratch state with its weight cache, or returns null with nothing left allocated. The
// row buffers start null with capacity 0 and are made by the first job that needs them.
ProResSliceState *ProResSliceStateCreate(void)
{
  ProResSliceState *s = static_cast<ProResSliceState *>(ProResAlignedAlloc(sizeof(ProResSliceState), 64));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof(*s));
  s->dequant = static_cast<ProResDequantCache *>(ProResAlignedAlloc(sizeof(ProResDequantCache), 16));
  if (!s->dequant) {
    ProResAlignedFree(s);
    return nullptr;
  }
  // The new block holds arbitrary bytes; clearing marks it as having no weights yet.
  ProResSliceCacheClear(s->dequant);
  return s;
}

// Accepts null. The state goes last because it holds the pointers to the other blocks.
void ProResSliceStateFree(ProResSliceState *s)
{
  if (!s) return;
  ProResAlignedFree(s->intermediate);
  ProResAlignedFree(s->alphaRows);
  ProResAlignedFree(s->dequant);
  ProResAlignedFree(s);
}

// Grows a 16-row buffer to rows of `rowSize` bytes; false when memory runs out.
static bool GrowRows(uint8_t *&buffer, int32_t &capacity, int32_t &current, int32_t rowSize)
{
  // current is the stride of this job and may be smaller than capacity, which is also counted in
  // bytes per row.
  current = rowSize;
  if (rowSize <= capacity && buffer) return true;
  // The old contents are not kept. On failure the buffer is null and its capacity 0, so a later
  // call tries again.
  ProResAlignedFree(buffer);
  buffer = static_cast<uint8_t *>(ProResAlignedAlloc(size_t(rowSize) * 16, 16));
  capacity = buffer ? rowSize : 0;
  return buffer != nullptr;
}

// Decodes one row of slices and finishes its pixels. A first loop gives the slices their places
// side by side, a second decodes them, and ProResWriteRows ends the job. Slices go straight to the
// output with a direct kernel set, otherwise to the worker's intermediate rows. The state belongs
// to one worker at a time; the job's entries must share one picture.
void ProResRunSliceJob(ProResDecoder *d, ProResSliceState *state, ProResSliceJob *job)
{
  // Stays 0 on every early return, so an unfinished job is never counted as opaque.
  job->result = 0;
  const ProResSliceEntry *first = job->firstEntry;
  if (job->entryCount <= 0 || first->rows == 0) return;
  if (!state) {
    // Jobs run on several threads, so the flag is set atomically; the driver reads it once the
    // pool has finished.
    InterlockedExchange(&d->failed, 1);
    return;
  }
  const ProResPictureContext *pic = first->picture;
  const ProResRowKernelSet *ks = pic->kernels;
  const int32_t bpm = ks->bytesPerMacroblock;
  uint8_t *target;
  int32_t stride;
  if (ks->direct) {
    target = job->outputRow;
    stride = pic->rowPitch;
  } else {
    if (!GrowRows(state->intermediate, state->intermediateCapacity, state->intermediateRowSize,
                  bpm * job->rowWidth)) {
      InterlockedExchange(&d->failed, 1);
      return;
    }
    target = state->intermediate;
    stride = state->intermediateRowSize;
  }
  // Slices start at multiples of bpm from the target, so start, stride and bpm must all be
  // multiples of 16 for the aligned kernel.
  const bool aligned = (uintptr_t(target) % 16 == 0) && (stride % 16 == 0) && (bpm % 16 == 0);
  const ProResRowKernel kernel = aligned ? ks->kernelAligned : ks->kernelUnaligned;
  const ProResAlphaInfo *alpha = pic->alpha;
  // Bytes of one alpha row across a macroblock: 32 for two-byte samples.
  const int32_t f = 16 * alpha->bytesPerSample;
  const bool withAlpha = alpha->decode != nullptr;
  // Direct slices use the same alpha buffer one after another, with rows of 8 macroblocks, so such
  // a slice must not be wider. Otherwise the alpha of the whole row is kept for the second pass.
  if (withAlpha && !GrowRows(state->alphaRows, state->alphaCapacity, state->alphaRowSize,
                             ks->direct ? f * 8 : f * job->rowWidth)) {
    InterlockedExchange(&d->failed, 1);
    return;
  }
  uint8_t *out = target;
  int32_t alphaOffset = 0;
  for (int32_t i = 0; i < job->entryCount; i++) {
    ProResSliceEntry *e = job->firstEntry + i;
    e->kernel = kernel;
    e->output = out;
    e->outputStride = stride;
    // Slice widths count macroblocks.
    out += intptr_t(bpm) * e->width;
    if (!withAlpha) {
      e->alphaBuffer = nullptr;
      e->alphaStride = 0;
    } else if (ks->direct) {
      e->alphaBuffer = state->alphaRows;
      e->alphaStride = f * e->width;
    } else {
      e->alphaBuffer = state->alphaRows + alphaOffset;
      e->alphaStride = state->alphaRowSize;
      alphaOffset += f * e->width;
    }
  }
  // The cached weights depend on the picture's matrices as well as on qscale, so those of an
  // earlier job must not be reused.
  ProResSliceCacheClear(state->dequant);
  uint8_t all = 1;
  for (int32_t i = 0; i < job->entryCount; i++) {
    ProResSliceEntry *e = job->firstEntry + i;
    ProResSliceResult r = ProResDecodeSlice(state, e);
    // One slice with result 0 makes the whole job's result 0.
    all &= r.result;
    if (r.refused && !ks->direct) {
      // Nothing was decoded for these columns: give the second pass black, opaque pixels.
      static const uint8_t kBlackPair[8] = {0x00, 0x80, 0x00, 0x10, 0x00, 0x80, 0x00, 0x10};
      for (int32_t row = 0; row < e->rows; row++) {
        uint8_t *p = e->output + intptr_t(row) * stride;
        for (int32_t k = 0; k < bpm * e->width; k += 8) std::memcpy(p + k, kBlackPair, 8);
        // Alpha rows are not reduced by vshift: with vshift 1, row 3 covers alpha rows 6 and 7.
        if (e->alphaBuffer)
          for (int32_t ar = row << pic->vshift; ar < ((row + 1) << pic->vshift); ar++)
            std::memset(e->alphaBuffer + intptr_t(ar) * e->alphaStride, 0xFF, size_t(f * e->width));
      }
    }
  }
  job->result = all;
  // Streaming stores are weakly ordered; the fence makes them visible before the job counts as
  // done.
  if (ks->streamingStores) _mm_sfence();
  // The width passed is the picture's own, not rounded up to whole macroblocks: 1918 with hshift 1
  // gives 959.
  ProResWriteRows(ks, state->intermediate, state->intermediateRowSize, state->alphaRows, state->alphaRowSize,
                  job->outputRow, pic->rowPitch, pic->frameWidth >> pic->hshift, first->rows, pic->colourMatrix);
}

// A thread count of 0 or less means one per active processor, and 64 is the upper limit. On
// failure the arrays are released before the exception leaves.
void ProResDecoderInit(ProResDecoder *d, int32_t threads, ProResThreadStartHook hook)
{
  if (threads <= 0) threads = ProResActiveProcessorCount();
  d->startHook = hook;
  d->failed = 0;
  const uint32_t cpu = g_proResDetectCpu();
  ProResDspInit(&d->dsp, cpu);
  d->avx = (cpu & PRCPU_AVX) ? 1 : 0;
  // The CPU-dependent choices are made first, before any worker can run. The pool is given the
  // decoder's address, so the decoder must not move while the pool exists.
  d->pool = ProResPoolCreate(std::min(threads, 64), &d->startHook, d);
  if (!d->pool) {
    // Swapping with an empty vector releases the storage, which clear would keep.
    std::vector<ProResSliceJob>().swap(d->jobs);
    std::vector<ProResSliceEntry>().swap(d->entries);
    throw std::bad_alloc();
  }
}

void ProResDecoderShutdown(ProResDecoder *d)
{
  // The workers go first, as their jobs lie in the arrays released below.
  ProResPoolDestroy(d->pool);
  d->pool = nullptr;
  std::vector<ProResSliceJob>().swap(d->jobs);
  std::vector<ProResSliceEntry>().swap(d->entries);
}

// Returns the frame's size in bytes on success and a PRR code otherwise. All refusals of the
// frame, mode or buffer come before the pool runs, so they leave the pixels untouched. The job
// arrays and the failed flag belong to the decoder, so one decoder handles one frame at a time.
int32_t ProResDecoderDecode(ProResDecoder *d, const ProResBufferChain *chain, const ProResPixelBuffer *output,
                            int32_t mode, int32_t noAlpha, uint8_t *alphaStatus)
{
  d->output = *output;
  const ProResPixelBuffer &out = d->output;
  ProResCursor start;
  ProResCursorInit(&start, chain);
  const uint64_t total = ProResCursorSize(&start);
  const int32_t frameSize = int32_t(uint32_t(ProResCursorByte(&start, 0)) << 24 |
                                    uint32_t(ProResCursorByte(&start, 1)) << 16 |
                                    uint32_t(ProResCursorByte(&start, 2)) << 8 | ProResCursorByte(&start, 3));
  // A size with its top bit set turns negative and is refused by the first test, before the
  // unsigned comparison.
  if (frameSize <= 20 || uint64_t(frameSize) > total) return PRR_BAD_FRAME;
  ProResCursor headerAt = start;
  // The header is looked for 8 bytes in, unless bytes 4 and 5 are 01 12; then parsing begins at
  // byte 0.
  if (!(ProResCursorByte(&start, 4) == 0x01 && ProResCursorByte(&start, 5) == 0x12))
    ProResCursorAdvance(&headerAt, 8);
  ProResFrameHeader fh;
  const int32_t headerLength = ProResParseFrameHeader(&headerAt, &fh);
  if (headerLength == 0) return PRR_BAD_FRAME;
  ProResCursor firstPicture = headerAt;
  ProResCursorAdvance(&firstPicture, uint64_t(headerLength));
  // Must come before mode is used as an index into kModes.
  if (mode < 1 || mode > 11) return PRR_BAD_MODE;
  const int32_t hshift = kModes[mode].hshift;
  const bool interlaced = fh.interlaceMode != 0;
  // A single field already has half the frame's lines, so one halving is saved: mode 6 gives
  // shifts 1 and 0 instead of 1 and 1. Mode 1 uses both fields and keeps 0.
  const int32_t vshift = kModes[mode].vshift - ((fh.interlaceMode == 1 || fh.interlaceMode == 2) && mode != 1 ? 1 : 0);
  if (!CheckBuffer(out, fh, mode)) return PRR_BUFFER_TOO_SMALL;

  ProResPictureContext pc;
  std::memset(&pc, 0, sizeof(pc));
  pc.start = firstPicture;
  pc.outputBase = static_cast<uint8_t *>(out.base);
  pc.rowPitch = out.rowBytes;
  pc.bufferRows = out.height;
  pc.frameWidth = fh.width;
  pc.hshift = hshift;
  pc.vshift = vshift;
  pc.chromaFormat = fh.chromaFormat;
  // Four luma blocks, plus eight chroma blocks for 4:4:4 or four for 4:2:2.
  pc.blocksPerMacroblock = fh.chromaFormat == 3 ? 12 : 8;
  pc.scan = ProResScanTable(fh.interlaceMode, hshift);
  // Only coefficients the reduced transform can use are kept: 16 for a progressive frame in mode
  // 6, a quarter of that, 4, in mode 7.
  pc.coeffsPerBlock = (64 >> (hshift + vshift)) >> (mode == 7 ? 2 : 0);

  ProResAlphaInfo alpha;
  ProResSelectAlphaDecoder(&alpha, fh.alphaType, out.pixelFormat, noAlpha);
  // The picture points to locals of this call, which works because the pool run ends before the
  // function returns.
  pc.alpha = &alpha;
  ProResRowKernelSet kernels;
  // Needs the alpha choice made above, since the kernels depend on whether alpha is decoded.
  ProResSelectRowKernels(&kernels, &out, fh.chromaFormat, hshift, vshift, alpha.decode ? 1 : 0, &d->dsp);
  if (!kernels.kernelUnaligned) return PRR_NO_KERNEL;
  pc.kernels = &kernels;
  pc.idct = ChooseIdct(d, hshift, vshift);
  if (!pc.idct && fh.interlaceMode <= 2) return PRR_BAD_MODE;
  // Follows the format the kernel writes, which need not be the output's.
  pc.precision = PrecisionFor(kernels.kernelFormat);
  // Other matrix codes fall back by height: BT.601 below 720 lines, BT.709 from there up.
  pc.colourMatrix = (fh.matrixCoefficients == 1 || fh.matrixCoefficients == 6 || fh.matrixCoefficients == 9)
                        ? fh.matrixCoefficients
                        : fh.height < 720 ? 6 : 1;
  pc.lumaMatrix = fh.lumaMatrixPresent ? fh.lumaMatrix : kDefaultMatrix.w;
  // Without its own matrix, chroma takes luma's, which may itself be the default.
  pc.chromaMatrix = fh.chromaMatrixPresent ? fh.chromaMatrix : pc.lumaMatrix;

  ProResPictureContext second;
  ProResPictureLayout layouts[2];
  int32_t pictures = 1;
  if (!interlaced) {
    // These modes handle a single field, and a progressive frame has none.
    if (mode >= 3 && mode <= 5) return PRR_BAD_MODE;
    pc.pictureRows = fh.height;
    ProResReadPictureHeader(&pc, &layouts[0]);
    if (layouts[0].macroblockRows == 0 || layouts[0].totalSlices == 0) return PRR_BAD_FRAME;
  } else {
    if (fh.interlaceMode > 2) return PRR_BAD_MODE;
    const bool firstIsTop = fh.interlaceMode == 1;
    ProResCursor secondStart = pc.start;
    ProResCursorAdvance(&secondStart, ProResPictureOffset(&pc.start));
    if (mode == 1) {
      // With the pitch doubled, each field writes every other line of the output. This precedes
      // the copy so that both pictures get it.
      pc.rowPitch = out.rowBytes * 2;
      second = pc;
      // pc is the first field in the stream and second the next; these references sort them by
      // position on screen, whichever came first.
      ProResPictureContext &top = firstIsTop ? pc : second;
      ProResPictureContext &bottom = firstIsTop ? second : pc;
      top.outputBase = static_cast<uint8_t *>(out.base);
      // An odd height gives the extra line to the top field: 5 lines split into 3 and 2.
      top.pictureRows = (fh.height + 1) / 2;
      top.bufferRows = (out.height + 1) / 2;
      bottom.outputBase = static_cast<uint8_t *>(out.base) + out.rowBytes;
      bottom.pictureRows = fh.height / 2;
      bottom.bufferRows = out.height / 2;
      second.start = secondStart;
      ProResReadPictureHeader(&pc, &layouts[0]);
      ProResReadPictureHeader(&second, &layouts[1]);
      if (layouts[0].macroblockRows == 0 || layouts[0].totalSlices == 0 || layouts[1].macroblockRows == 0 ||
          layouts[1].totalSlices == 0)
        return PRR_BAD_FRAME;
      pictures = 2;
    } else {
      // Mode 3 takes the top field, mode 4 the bottom, and the rest whichever comes first in the
      // stream.
      const bool wantTop = mode == 3 ? true : mode == 4 ? false : firstIsTop;
      pc.pictureRows = wantTop ? (fh.height + 1) / 2 : fh.height / 2;
      if (wantTop != firstIsTop) pc.start = secondStart;
      ProResReadPictureHeader(&pc, &layouts[0]);
      if (layouts[0].macroblockRows == 0 || layouts[0].totalSlices == 0) return PRR_BAD_FRAME;
    }
  }

  // There is one job per macroblock row. Both arrays get their full size before any job is built,
  // because jobs point to entries and a later growth would move them.
  size_t jobCount = 0, entryCount = 0;
  for (int32_t i = 0; i < pictures; i++) {
    jobCount += size_t(layouts[i].macroblockRows);
    entryCount += size_t(layouts[i].totalSlices);
  }
  ResizeArray(d->jobs, jobCount);
  ResizeArray(d->entries, entryCount);
  size_t jobAt = 0, entryAt = 0;
  for (int32_t i = 0; i < pictures; i++) {
    ProResBuildSliceJobs(&layouts[i], d->jobs.data() + jobAt, d->entries.data() + entryAt);
    jobAt += size_t(layouts[i].macroblockRows);
    entryAt += size_t(layouts[i].totalSlices);
  }
  // Workers only ever set the flag, so it is cleared before each run.
  d->failed = 0;
  ProResPoolRun(d->pool, d->jobs.data(), d->jobs.data() + jobCount);
  if (d->failed) return PRR_OUT_OF_MEMORY;
  // Written only on success. A frame without alpha reports 1, and a single field of an interlaced
  // frame reports 0 whatever its samples are.
  if (alphaStatus) {
    if (fh.alphaType == 0) {
      *alphaStatus = 1;
    } else if (interlaced && mode != 1) {
      *alphaStatus = 0;
    } else {
      uint8_t all = 1;
      // Combines both fields in mode 1, since their jobs share the array.
      for (const ProResSliceJob &j : d->jobs) all &= j.result;
      *alphaStatus = all;
    }
  }
  return frameSize;
}
