// Generation-2 frame encoder: the rate loop over encoding passes, the frame finish with its edge
// decisions, and the reconstruction of the coded frame by the decoder's own entry points.
#include <emmintrin.h>

#include <cstring>
#include <vector>

#include "zarvo/features.h"
#include "zarvo/gen2/gen2_decode.h"
#include "zarvocomp/gen2/gen2enc.h"
#include "zarvocomp/gen2/gen2enc_motion.h"

namespace {

// Argument shared by the threads running ReconstructJob. It borrows its pointers and lives on the
// caller's stack, so the runner must not return while a thread can still use it.
struct ReconJob {
  ZarvoCompGen2State *s;
  ZarvoFrameBuffers *fb;
  const uint8_t *frame;
  uint32_t size;
};

// Claims slice work from the shared counter until a claim comes back zero, so one thread or
// several can run it; the low byte of a claim selects the work.
void ReconstructJob(void *argument, uint32_t)
{
  ReconJob &j = *static_cast<ReconJob *>(argument);
  ZarvoCompGen2State *s = j.s;
  for (;;) {
    const uint32_t claim = ZarvoClaimSliceJobs(&s->jobs, 3, 24);
    if (!claim) break;
    ZarvoGen2DecodeFrame(j.fb, j.frame, s->alphaPresent, s->hdrCoded, s->key, j.frame + j.size,
                         s->sliceTable, claim & 0xFF, s->sliceRecords, nullptr);
  }
}

}  // namespace

// Works on a copy of the buffer table, with the prediction as set 0 and the target as set 1, so
// the encoder's own sets keep their pointers. Slices may run in parallel, but deblocking waits
// until the runner has returned.
void ZarvoCompGen2Reconstruct(ZarvoCompGen2State *s, const uint8_t *frame, uint32_t size,
                              const ZarvoCompGen2Target *target,
                              const ZarvoCompGen2Planes *prediction, ZarvoCompGen2Runner runner)
{
  ZarvoFrameBuffers fb = s->own;
  fb.currentSet = 0;
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    fb.sets[0][p].data = const_cast<uint8_t *>(prediction->plane[p]);
    fb.sets[1][p].data = target->plane[p];
    if (!target->plane[p]) fb.sets[0][p].present = fb.sets[1][p].present = 0;
  }
  // Rearmed on every call, because one frame can be reconstructed twice: once for the edge tests
  // and once for the final picture.
  s->jobs.counter = 0;
  s->jobs.count = s->sliceTable[1];
  s->jobs.stride = s->sliceTable[2];
  for (int k = 0; k < ZARVO_GEN2_MAX_SLICES; k++)
    s->jobs.rows[k] = k < s->sliceTable[1] ? s->sliceTable[3 + k] : 0;
  ZarvoResetSliceJobs(&s->jobs, s->sliceRecords);
  ReconJob job{s, &fb, frame, size};
  if (runner)
    runner(ReconstructJob, &job);
  else
    ReconstructJob(&job, 0);
  ZarvoGen2DeblockRow(&fb, s->sliceTable, s->alphaPresent, s->hdrCoded, s->key, s->sliceRecords);
}

// Returns 0 on failure, 5 for a key frame and 1 for an inter frame. At most three searches run:
// the first, one after a promotion to key frame and one after taking that back; s->promoted stays
// set until the end, so neither switch can repeat.
uint32_t ZarvoCompGen2EncodeFrameCore(ZarvoCompGen2State *s, const ZarvoCompGen2Planes *source,
                                      const ZarvoCompGen2Planes *prediction,
                                      const ZarvoCompGen2Target *target, int key,
                                      int32_t targetBytes, float fixedQuality, uint8_t *out,
                                      uint32_t capacity, uint32_t *size,
                                      ZarvoCompGen2Runner runner, int *passes)
{
  ZarvoDetectCpuFeatures(0, 0);
  ZarvoCompGen2SetFloatMode((ZarvoCpuFeatures() & ZCPU_SSE3) != 0);
  if (capacity < ZarvoCompGen2MaxFrameBytes(s)) return 0;
  ZarvoCompGen2PrepareFrame(s, source->plane, prediction ? prediction->plane : nullptr, key);
  ZarvoCompGen2BuildBlockList(s);
  // A tenth of the target but at least 10 bytes: a target of 50000 accepts 45000 to 55000.
  const int32_t tol = targetBytes / 10 > 10 ? targetBytes / 10 : 10;
  const uint32_t headerBits = s->slices <= 2 ? 64u : 32u * uint32_t(s->slices);
  // Promotion ceiling: only a pass smaller than F + Ft may turn an inter frame into a key frame.
  const uint32_t keyFloor = uint32_t((uint64_t(s->pitch) * s->lumaHeight +
                                      uint64_t(s->chromaPitch) * s->chromaHeight) / 930);
  // F is the larger of the target and keyFloor, Ft its tolerance. Planes of 1920x1088 and 960x544
  // give a keyFloor of 2807, so with a smaller target the ceiling is 2807 + 280.
  int64_t F, Ft;
  if (int64_t(keyFloor) < int64_t(targetBytes)) {
    F = targetBytes;
    Ft = tol;
  } else {
    F = keyFloor;
    Ft = int32_t(keyFloor) / 10;
  }
  // The half-pel copies of the reference serve every pass of an inter frame.
  if (!s->key) ZarvoCompGen2BuildHalfPel(s, runner);
  const bool fixed = fixedQuality > 1e-6f;
  int32_t goal = targetBytes, tolerance = tol;
  int passCount = 0;
  for (;;) {
    // A new search starts with an empty model, since the frame type or the goal may have changed.
    ZarvoCompRateModelReset(s->rate, s->key, goal);
    bool promote = false;
    int32_t bytes = 0;
    double distortion = 0;
    for (int pass = 0;;) {
      if (s->progress) s->progress(s->progressContext, "Compressing");
      s->quality = fixed ? double(fixedQuality) : ZarvoCompRateModelQuality(s->rate);
      if (!ZarvoCompGen2RunPass(s, runner)) return 0;
      passCount++;
      uint64_t bits = 0;
      uint32_t intra = 0;
      distortion = 0;
      for (int32_t i = 0; i < s->blocks; i++) {
        const ZarvoCompGen2Block &b = s->blockList[i];
        bits += uint64_t(b.bestBits);
        distortion += b.bestDistortion;
        intra += b.mode == ZG2_MODE_INTRA;
      }
      // Rounded up to whole bytes: 1001 block bits and 64 header bits make 134 bytes.
      bytes = int32_t((bits + headerBits + 7) / 8);
      *size = uint32_t(bytes);
      // A refused point ends the search before this pass can update the best values or ask for a
      // promotion.
      if (!ZarvoCompRateModelAddPoint(s->rate, s->quality, bytes, distortion)) break;
      if (!s->promoted && distortion < s->bestDistortion) {
        const double gain = s->bestDistortion - distortion;
        // A gain below 100000 counts only if the pass is also smaller; a larger gain may cost
        // bytes up to the ceiling.
        if ((gain < 100000 && bytes < s->bestBytes) || (gain >= 100000 && bytes <= F + Ft)) {
          s->bestDistortion = distortion;
          s->bestBytes = bytes;
        }
      }
      // The integer division demands a full 91 percent: of 2040 blocks, 1857 intra blocks qualify
      // and 1856 do not. Once set, promote survives the later passes of this search.
      if (!s->key && !s->promoted && intra * 100 / uint32_t(s->blocks) > 90 &&
          uint32_t(bytes) < uint32_t(F + Ft))
        promote = true;
      if (fixed) break;
      pass++;
      const int32_t miss = bytes > goal ? bytes - goal : goal - bytes;
      if (!(miss > tolerance && pass < 16)) break;
    }
    if (promote) {
      // Mostly intra and small enough: search again as a key frame.
      s->promoted = 1;
      s->key = 1;
      if (goal < F) {
        goal = int32_t(F);
        tolerance = int32_t(Ft);
      }
      continue;
    }
    if (s->promoted && s->key && distortion > s->bestDistortion) {
      // The key frame is worse than the best inter pass: take the promotion back once.
      const double excess = distortion - s->bestDistortion;
      // Mirrors the rule for the best pass: a small excess reverts only if the inter pass was
      // smaller, a large one if that pass fits the ceiling. The half-pel copies still exist, as a
      // promoted frame began as an inter frame.
      if ((excess < 100000 && s->bestBytes < bytes) || (excess >= 100000 && s->bestBytes <= F + Ft)) {
        s->key = 0;
        continue;
      }
    }
    break;
  }
  if (passes) *passes = passCount;

  uint32_t firstBits = 0;
  uint32_t frameSize = ZarvoCompGen2FinishFrame(s, out, capacity, &firstBits);
  const ZarvoCompGen2Planes pred = prediction ? *prediction
                                              : ZarvoCompGen2Planes{{s->own.sets[s->own.currentSet ^ 1][0].data,
                                                                     s->own.sets[s->own.currentSet ^ 1][1].data,
                                                                     s->own.sets[s->own.currentSet ^ 1][2].data,
                                                                     s->own.sets[s->own.currentSet ^ 1][3].data,
                                                                     s->own.sets[s->own.currentSet ^ 1][4].data}};
  if (s->progress) s->progress(s->progressContext, "Expanding");
  uint32_t word;
  memcpy(&word, out, 4);
  // With both bits set there is no direction left to test, and the final reconstruction below is
  // the only one.
  if ((word & 0xC000) != 0xC000) {
    // Trial reconstruction without deblocking level, then the edge tests against it.
    const uint32_t trialWord = word & ~0xFFu;
    memcpy(out, &trialWord, 4);
    ZarvoCompGen2Reconstruct(s, out, frameSize, target, &pred, runner);
    // The real word goes back before the assembly, which reads it from the buffer and adds its
    // bits.
    memcpy(out, &word, 4);
    const uint32_t cur = s->own.currentSet;
    std::vector<uint32_t> rowFlags(s->height16 / 8 / 32 + 2), columnFlags(s->pitch / 8 / 32 + 2);
    const int32_t pitch = int32_t(s->pitch);
    // h and v start at their switched-off values, so a direction that is not tested keeps the bit
    // already in the word.
    ZarvoCompGen2EdgeTest edges{target->plane[0], s->own.sets[cur][0].data, source->plane[0],
                                pitch, pitch, pitch, !(word & 0x8000), !(word & 0x4000),
                                rowFlags.data(), columnFlags.data(), 0x8000, 0x4000};
    ZarvoCompGen2EdgeTests(&edges, s, runner);
    frameSize = ZarvoCompGen2AssembleFrame(out, capacity, frameSize, firstBits, s, rowFlags.data(),
                                           columnFlags.data(), edges.h, edges.v);
  }
  // Overwrites the trial picture in the target, now with the final word and edge flags.
  ZarvoCompGen2Reconstruct(s, out, frameSize, target, &pred, runner);
  *size = frameSize;
  // The set just used becomes the default prediction of the next call; the best values return to
  // huge numbers so that its first pass counts as a large gain.
  s->own.currentSet ^= 1;
  s->bestBytes = 2147483647;
  s->promoted = 0;
  s->bestDistortion = double(float(double(s->blocks) * 1e36));
  return s->key ? 5 : 1;
}
