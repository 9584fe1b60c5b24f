// Frame stepping and timing: slice jobs, begin/decode/finish of a frame, stepping, jumps through
// key frames, pause, and the frame clock that says when the next frame is due.
#include "zarvo/handle.h"

namespace {

// Assembles the value byte by byte, so p may have any alignment and the host's byte order does not
// matter: bytes 10 02 00 00 give 0x210. The caller must already know that four bytes are there.
uint32_t ReadU32(const uint8_t *p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool AnyAsyncMark(const ZarvoHandle *h)
{
  for (uint32_t mark : h->asyncMarks)
    if (mark)
      return true;
  return false;
}

// A clockBase of 0 means stopped. baseFrame is one behind framesDecoded, so Lateness counts one
// frame at once and the next picture falls due one frame time after now. With framesDecoded 0 it
// wraps, and the unsigned subtraction in Lateness wraps back to 1.
void StartClock(ZarvoHandle *h, uint32_t now)
{
  h->clockBase = now;
  h->baseFrame = h->framesDecoded - 1;
  h->pauseOffset = 0;
}

void StopClock(ZarvoHandle *h)
{
  h->clockBase = 0;
  h->pauseOffset = 0;
}

// 16.16 fixed point, 0x10000 being normal. It multiplies the due time, so 0x20000 makes each frame
// last twice as long. The first track decides; without tracks, or with a speed of 0, the factor is
// one.
uint32_t Speed(const ZarvoHandle *h)
{
  return h->tracks && h->tracks[0].speed ? h->tracks[0].speed : 0x10000;
}

// Milliseconds the next frame is late (negative: early).
int32_t Lateness(const ZarvoHandle *h, uint32_t now)
{
  // Callers check that rateNumerator is not 0 before they get here. With numerator 30, divisor 1
  // and two frames since the base, ms is 66; at normal speed and 70 ms after clockBase the result
  // is 4, late by 4 ms.
  uint64_t frames = uint32_t(h->framesDecoded - h->baseFrame);
  uint32_t ms = uint32_t(uint64_t(h->rateDivisor) * frames * 1000 / h->rateNumerator);
  uint64_t due = (uint64_t(ms) * Speed(h)) / 65536;
  // Subtracting modulo 2^32 and reading the result as signed keeps the answer right when the
  // millisecond timer wraps.
  return int32_t(now - uint32_t(due) - h->clockBase);
}

bool Gen2(const ZarvoHandle *h)
{
  return ZarvoIsGen2Magic(h->magic) != 0;
}

void AtomicAddTime(uint32_t *total, uint32_t ms)
{
  __atomic_add_fetch(total, ms, __ATOMIC_SEQ_CST);
}

// Slice jobs of one frame may finish together, so the largest result is merged without a lock. A
// failed exchange reloads old, and the loop ends once the stored word is at least value.
void KeepMaximum(uint32_t *word, uint32_t value)
{
  uint32_t old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
  while (value > old &&
         !__atomic_compare_exchange_n(word, &old, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
}

// The job borrows the handle's buffers and tables, so it must not outlive the call it is filled
// for. A generation-1 caller replaces decodeFlags afterwards.
void FillVideoJob(ZarvoHandle *h, ZarvoVideoJob *job, const uint8_t *video, uint32_t jobByte)
{
  job->frameBuffers = h->frameBuffers;
  job->data = video;
  job->end = h->frameData + h->frameSize;
  job->frame = h->currentFrame;
  job->keyFrame = h->keyFrame;
  job->alpha = (h->videoFlags & ZVF_ALPHA) ? 1 : 0;
  job->hdr = (h->videoFlags & ZVF_HDR) ? 1 : 0;
  job->sliceJobs = &h->sliceJobs;
  job->jobByte = jobByte;
  job->sliceTable = h->sliceTable;
  job->workArea = h->workArea;
  job->decodeFlags = h->flags;
  job->videoFlags = h->videoFlags;
  job->magic = h->magic;
}

// Indexed directly by generation, which is why slot 0 stays null and the setter and getter accept
// 1 and 2 alone.
const ZarvoVideoDecoder *g_videoDecoders[3] = {nullptr, &g_zarvoGen1Decoder, &g_zarvoGen2Decoder};
const ZarvoSoundService *g_soundService = &g_zarvoSoundService;

}  // namespace

uint32_t (*g_zarvoTimerMs)() = TimerMsRead;

void ZarvoSetVideoDecoder(int generation, const ZarvoVideoDecoder *decoder)
{
  if (generation == 1 || generation == 2)
    __atomic_store_n(&g_videoDecoders[generation], decoder, __ATOMIC_SEQ_CST);
}

const ZarvoVideoDecoder *ZarvoGetVideoDecoder(int generation)
{
  if (generation != 1 && generation != 2)
    return nullptr;
  return __atomic_load_n(&g_videoDecoders[generation], __ATOMIC_SEQ_CST);
}

void ZarvoSetSoundService(const ZarvoSoundService *service)
{
  __atomic_store_n(&g_soundService, service, __ATOMIC_SEQ_CST);
}

const ZarvoSoundService *ZarvoSound()
{
  return __atomic_load_n(&g_soundService, __ATOMIC_SEQ_CST);
}

// ---------------------------------------------------------------------------------------------
// The sound side, through the sound service

void ZarvoServiceTracksMode1(ZarvoHandle *h)
{
  const ZarvoSoundService *s = ZarvoSound();
  if (s && s->serviceTracks && h->openedTracks && h->tracks[0].serviceMode == 1)
    s->serviceTracks(h);
}

int ZarvoSoundSwitch(ZarvoHandle *h, int on)
{
  // With no open track or no service there is nothing to switch, but the clock is still stopped.
  // An off and on pair therefore restarts the timing of a silent file too.
  const ZarvoSoundService *s = ZarvoSound();
  if (!h->openedTracks || !s || !s->setSoundOn) {
    StopClock(h);
    return 0;
  }
  return s->setSoundOn(h, on);
}

// Lock and unlock both ask this, so openedTracks, soundLockMade and the first track's serviceMode
// must not change between the two calls, or the lock is left held or released without being taken.
static bool SoundLocked(const ZarvoHandle *h)
{
  return h->openedTracks && h->soundLockMade &&
         (h->tracks[0].serviceMode == 0 || h->tracks[0].serviceMode == 2);
}

void ZarvoLockSound(ZarvoHandle *h)
{
  if (SoundLocked(h))
    PlatMutexLock(&h->soundLock);
}

void ZarvoUnlockSound(ZarvoHandle *h)
{
  if (SoundLocked(h))
    PlatMutexUnlock(&h->soundLock);
}

// ---------------------------------------------------------------------------------------------
// Slice jobs

uint32_t ZarvoClaimSliceJobs(ZarvoSliceJobs *jobs, uint32_t a, uint32_t b)
{
  // Claims a/b of the slices, rounded up and at least one. With 8 slices and 1/3, n is (8 + 2) / 3
  // = 3, so successive claims start at 0, 3 and 6, and the last is cut to 2.
  int32_t s = jobs->count;
  if (b == 0)
    b = 1;
  int32_t n = int32_t((uint64_t(a) * uint32_t(s) + b - 1) / b);
  if (n < 1)
    n = 1;
  // The atomic add hands each caller its own range. The counter may run past count; later claims
  // then get 0 until ZarvoSetFramePosition sets it back to 0.
  int32_t first = PlatAtomicAdd32(&jobs->counter, n);
  if (first >= s)
    return 0;
  if (first + n > s)
    n = s - first;
  // First slice in the low four bits, number of slices in the next four, as ZarvoDecodeFrameParts
  // unpacks them: 3 slices from slice 3 give 51. A real claim is never 0, because n is at least 1.
  return uint32_t(n) * 16 + uint32_t(first);
}

void ZarvoResetSliceJobs(ZarvoSliceJobs *jobs, uint8_t *sliceTable)
{
  if (!sliceTable || jobs->count <= 1)
    return;
  // Clears the leading four bytes of the rows for all slices but the last, so marks from the
  // previous frame cannot be taken for progress in this one.
  for (int32_t k = 0; k + 1 < jobs->count; ++k) {
    uint8_t *row = sliceTable + int64_t(k) * jobs->stride;
    row[0] = row[1] = row[2] = row[3] = 0;
  }
}

// ---------------------------------------------------------------------------------------------
// One frame: begin, decode parts, finish

HZARVO ZarvoBeginFrame(HZARVO h, uint32_t now)
{
  // A frame that was already finished is refused until the position moves, which keeps it from
  // being decoded and counted twice.
  if (!h || h->currentFrame == h->lastFinished)
    return nullptr;
  if (h->io.readError)
    h->readError = 1;
  if (h->readError)
    return nullptr;
  ZarvoBlitAccounting(h, now);
  // Set by ZarvoSetFramePosition on a return to frame 1 after a long run. Switching the sound off
  // and on restarts it, and the stopped clock starts again when this frame finishes.
  if (h->loopFlag) {
    h->loopFlag = 0;
    if (h->soundOn) {
      ZarvoSoundSwitch(h, 0);
      ZarvoSoundSwitch(h, 1);
    }
    StopClock(h);
  }
  if (h->paused)
    StopClock(h);
  ZarvoResetSliceJobs(&h->sliceJobs, h->sliceTable);
  h->timingState = 0;
  h->frameResult = 0;
  h->io.foreground = 1;
  return h;
}

uint32_t ZarvoDecodeFrameParts(HZARVO h, uint32_t job)
{
  if (!h || h->closing)
    return 0;
  if (job & ZJOB_BEGIN) {
    if (!ZarvoBeginFrame(h, ZarvoNow()))
      return 0;
  } else if (h->currentFrame == h->lastFinished) {
    return 0;
  }
  ZarvoReadFrameData(h);
  if (h->readError || h->closing || !h->frameData)
    return 0;

  // f is the first slice, c the number of slices and k the slice just past them.
  const uint32_t f = job & 15, c = (job >> 4) & 15, k = f + c;
  const uint32_t slices = uint32_t(h->sliceJobs.count);
  const uint8_t *data = h->frameData;
  const uint8_t *end = data + h->frameSize;

  // Sound packets of every track, stepped over even when not played; fed by the job that
  // covers the last slice.
  uint32_t t0 = ZarvoNow();
  const uint8_t *p = data;
  bool walked = true;
  const ZarvoSoundService *sound = ZarvoSound();
  for (int32_t t = 0; t < h->trackCount; ++t) {
    // Compares against the bytes left instead of advancing p first, so a damaged length can never
    // carry the pointer past the end of the frame.
    if (end - p < 4) {
      walked = false;
      break;
    }
    uint32_t bytes = ReadU32(p);
    if (uint64_t(end - p - 4) < bytes) {
      walked = false;
      break;
    }
    // Parallel jobs each walk the packets because they need to know where the video starts, but
    // just the one reaching the last slice feeds them, so no packet is played twice.
    if (k >= slices && bytes && sound && sound->feedTrack) {
      for (uint32_t j = 0; j < h->openedTracks; ++j)
        if (h->selectedTracks[j] == t)
          sound->feedTrack(h, j, bytes, p + 4, data, end);
    }
    p += 4 + bytes;
  }
  uint32_t t1 = ZarvoNow();
  AtomicAddTime(&h->audioTime, t1 - t0);

  // A broken packet chain leaves the start of the video unknown. Pointing at end makes the video <
  // end test below skip the decode.
  const uint8_t *video = walked ? p : end;
  const ZarvoVideoDecoder *decoder = ZarvoGetVideoDecoder(Gen2(h) ? 2 : 1);
  if (h->videoOn && h->frameBuffers && c > 0 && video < end && decoder && decoder->decode) {
    ZarvoVideoJob vj;
    FillVideoJob(h, &vj, video, job & 0xFF);
    uint32_t result = 0;
    bool run = true;
    if (Gen2(h)) {
      // Generation 2 needs SSE2; without it the planes keep the previous picture.
      run = (ZarvoCpuFeatures() & ZCPU_SSE2) != 0;
    } else {
      // Generation 1 splits by plane: slice 0 is luma, the next is chroma with alpha. Both start
      // out skipped. Job f=0, c=1 clears the luma skip alone; f=1, c=1 gives k=2 and clears
      // grayscale alone; f=0, c=2 clears both.
      uint32_t flags = (h->flags & ~ZOF_ALPHA) | ZOF_SKIP_LUMA | ZOF_GRAYSCALE;
      if (k >= 2)
        flags = (flags & ~ZOF_GRAYSCALE) | (h->flags & ZOF_ALPHA);
      if (f == 0)
        flags &= ~ZOF_SKIP_LUMA;
      vj.decodeFlags = flags;
      run = (flags & (ZOF_SKIP_LUMA | ZOF_GRAYSCALE)) != (ZOF_SKIP_LUMA | ZOF_GRAYSCALE);
    }
    if (run) {
      result = decoder->decode(&vj);
      KeepMaximum(&h->frameResult, result);
    }
    AtomicAddTime(&h->videoTime, ZarvoNow() - t1);
  }
  // The finishing call returns 0, just as the early exits do, so a result of 1 means that a part
  // was handled and the frame is still open.
  if (job & ZJOB_FINISH)
    return ZarvoFinishFrame(h, ZarvoNow());
  return 1;
}

// The fraction 1/1 claims all slices in one go. If some were claimed already, the rest are taken;
// if none remain, nothing is decoded or finished.
uint32_t ZarvoDoFrame(HZARVO h)
{
  if (!h)
    return 0;
  uint32_t job = ZarvoClaimSliceJobs(&h->sliceJobs, 1, 1);
  if (!job)
    return 0;
  return ZarvoDecodeFrameParts(h, job | ZJOB_BEGIN | ZJOB_FINISH);
}

uint32_t ZarvoFinishFrame(HZARVO h, uint32_t now)
{
  if (!h)
    return 0;
  if (Gen2(h) && h->sliceTable && h->videoOn && h->frameBuffers &&
      (ZarvoCpuFeatures() & ZCPU_SSE2)) {
    const ZarvoVideoDecoder *decoder = ZarvoGetVideoDecoder(2);
    if (decoder && decoder->finish && h->frameData) {
      ZarvoVideoJob vj;
      FillVideoJob(h, &vj, h->frameData, 0);
      decoder->finish(&vj);
    }
  }
  // Moves to the next buffer set in a ring, with two sets 0, 1, 0, so the picture just decoded
  // stays intact while the next one is written.
  if (h->frameBuffers) {
    uint32_t next = h->frameBuffers->currentSet + 1;
    h->frameBuffers->currentSet = next >= h->frameBuffers->setCount ? 0 : next;
  }
  ZarvoStatsFinishFrame(h, now);
  if (h->clockBase == 0)
    StartClock(h, ZarvoNow());
  ZarvoServiceTracksMode1(h);
  // Making lastFinished equal to currentFrame is what blocks a second decode of this frame.
  h->lastFinished = h->previousFrame = h->currentFrame;
  h->lastResult = h->frameResult;
  h->blitStart = ~0u;
  h->io.foreground = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Positioning

void ZarvoSetFramePosition(HZARVO h, uint32_t n)
{
  if (!h)
    return;
  if (n == 0)
    n = 1;
  if (n > h->framesWritten)
    n = h->framesWritten;
  // Makes the slices claimable again for the new frame.
  h->sliceJobs.counter = 0;
  h->timingState = 0;
  ZarvoServiceTracksMode1(h);
  h->previousFrame = h->currentFrame;
  if (h->readError) {
    h->currentFrame = n;
    return;
  }
  ZarvoReadFrameData(h);
  if (n == 1) {
    // The first visit to frame 1 records the time. A later visit more than 300000 ms after it asks
    // ZarvoBeginFrame for a sound restart and begins a new period.
    uint32_t t = ZarvoNow();
    if (h->loopStamp == 0)
      h->loopStamp = t;
    if (t - h->loopStamp > 300000) {
      h->loopStamp = t;
      h->loopFlag = 1;
    }
  }
  // Under the IO lock: the IO thread must never see the new pending read with the old frame's
  // position, size or destination.
  PlatMutexLock(&h->ioLock);
  h->providerFrame = n;
  // The low two bits of an entry are flags, bit 0 marking a key frame, and the rest is the
  // position. Entries 0x1001 and 0x1800 give position 0x1000, a key frame and size 0x800. The last
  // frame needs one more entry behind it.
  uint64_t entry = h->index[n - 1];
  h->framePosition = entry & ~3ull;
  h->keyFrame = uint32_t(entry & 1);
  h->frameSize = uint32_t((h->index[n] & ~3ull) - h->framePosition);
  ZarvoPrepareFrameData(h);
  PlatMutexUnlock(&h->ioLock);
  ZarvoServiceTracksMode1(h);
  h->currentFrame = n;
}

void ZarvoNextFrame(HZARVO h)
{
  if (!h || h->closing || AnyAsyncMark(h))
    return;
  if (h->openedTracks && h->rateNumerator && !h->paused && h->soundOn) {
    // A state of 0 means the caller has not checked the timing of this frame. The check has to
    // come before resyncRequest is read, since it may set it.
    if (h->timingState == 0)
      ZarvoCheckFrameTiming(h, 0);
    h->timingState = 0;
    h->io.foreground = 0;
    bool resync = false;
    if (h->resyncRequest) {
      h->resyncRequest = 0;
      resync = true;
    }
    // Flags are cleared on each track even when ignored. An underrun counts after frame 1 and up
    // to the track's endFrame, because a track that has run out is expected to be empty.
    for (uint32_t j = 0; j < h->openedTracks; ++j) {
      ZarvoSoundTrack &t = h->tracks[j];
      if (t.underrun && h->currentFrame > 1 && h->currentFrame <= t.endFrame)
        resync = true;
      t.underrun = 0;
    }
    if (resync) {
      h->resyncCount += 1;
      ZarvoSoundSwitch(h, 0);
      StopClock(h);
      ZarvoSoundSwitch(h, 1);
    }
  }
  h->io.foreground = 1;
  ZarvoServiceTracksMode1(h);
  ZarvoBlitAccounting(h, ZarvoNow());
  uint32_t next = h->currentFrame + 1;
  ZarvoSetFramePosition(h, next > h->framesWritten || h->currentFrame == ~0u ? 1 : next);
  h->io.foreground = 0;
}

uint32_t ZarvoGetKeyFrame(HZARVO h, uint32_t n, uint32_t mode)
{
  if (!h)
    return 0;
  const uint32_t last = h->framesWritten;
  if (n == 0)
    n = 1;
  if (n > last)
    n = last;
  auto isKey = [h](uint32_t frame) { return (h->index[frame - 1] & 1) != 0; };
  if (!(mode & ZKEY_NOT_SELF) && isKey(n))
    return n;
  switch (mode & 0x7F) {
  // Frame 1 is accepted as the last resort even if it is not marked as a key frame; asking for a
  // frame before 1 gives 0.
  case ZKEY_PREVIOUS:
    if (n == 1)
      return 0;
    for (uint32_t i = n - 1; i >= 1; --i)
      if (isKey(i) || i == 1)
        return i;
    return 1;
  case ZKEY_NEXT:
    for (uint32_t i = n + 1; i <= last; ++i)
      if (isKey(i))
        return i;
    return 0;
  // Searches outwards on both sides, the earlier frame winning a tie: from 10 with key frames at 8
  // and 12 the answer is 8. It stops once both sides are outside the file.
  case ZKEY_NEAREST:
    for (uint32_t d = 1; d < last; ++d) {
      bool any = false;
      if (n > d) {
        any = true;
        if (isKey(n - d))
          return n - d;
      }
      if (n + d <= last) {
        any = true;
        if (isKey(n + d))
          return n + d;
      }
      if (!any)
        break;
    }
    return 0;
  default:
    return 0;
  }
}

void ZarvoGoto(HZARVO h, uint32_t target, uint32_t flags)
{
  if (!h || h->closing || AnyAsyncMark(h))
    return;
  if (target == 0)
    target = 1;
  if (target > h->framesWritten)
    target = h->framesWritten;
  h->timingState = 0;
  h->io.foreground = 1;
  // s is where the run-up starts. The lead is about one second of frames, rounded up: a rate of
  // 30000/1001 gives 30, so target 100 starts at 70 and target 20 at 1.
  uint32_t s = target;
  if (!(flags & ZGOTO_NO_SOUND_LEAD) && h->openedTracks) {
    uint64_t lead = (uint64_t(h->fileRateNumerator) + h->fileRateDivisor - 1) / h->fileRateDivisor;
    s = lead < target ? target - uint32_t(lead) : 1;
  }
  if (target == h->currentFrame) {
    h->io.foreground = 0;
    return;
  }
  if ((flags & 3) == 3) {
    ZarvoSetFramePosition(h, target);
    h->io.foreground = 0;
    return;
  }
  uint32_t key = (flags & ZGOTO_EXACT) ? target : ZarvoGetKeyFrame(h, target, 0);
  bool videoOffUntilKey = false;
  // If the sound has to start before the key frame, pictures are switched off until it is reached,
  // as they would lack their reference. Otherwise the run-up moves back to the key frame.
  if (key > s) {
    bool continues = target >= h->currentFrame && s <= h->currentFrame &&
                     (flags & ZGOTO_NO_SOUND_LEAD);
    if (!continues && h->videoOn) {
      videoOffUntilKey = true;
      h->videoOn = 0;
    }
  } else {
    s = key;
  }

  bool soundWasOn = false;
  bool locked = false;
  // Repositions when the target lies behind or the start lies ahead. In between, the run-up simply
  // continues from the current frame.
  if (target < h->currentFrame || s > h->currentFrame) {
    ZarvoSetFramePosition(h, s);
    if (s == target) {
      if (h->soundOn) {
        ZarvoSoundSwitch(h, 0);
        ZarvoSoundSwitch(h, 1);
      }
      goto done;
    }
  }
  ZarvoLockSound(h);
  locked = true;
  soundWasOn = h->soundOn != 0;
  if (soundWasOn)
    ZarvoSoundSwitch(h, 0);
  // The current frame has not been decoded yet, and stepping past it would leave a gap for the
  // frames that build on it.
  if (h->currentFrame != h->lastFinished) {
    if (videoOffUntilKey && h->currentFrame >= key)
      h->videoOn = 1;
    ZarvoDoFrame(h);
    h->late = 1;
  }
  // Run up: every frame before the target is decoded (without pictures until the key frame).
  for (uint32_t guard = 0; guard <= h->framesWritten && !h->closing; ++guard) {
    ZarvoNextFrame(h);
    if (h->currentFrame == target)
      break;
    if (videoOffUntilKey && h->currentFrame >= key)
      h->videoOn = 1;
    ZarvoDoFrame(h);
    h->late = 1;
  }

// Also reached by the jump above, before the lock was taken; hence the locked flag. On that path
// soundWasOn is still false, because the sound was already restarted there.
done:
  StopClock(h);
  if (videoOffUntilKey)
    h->videoOn = 1;
  if (locked)
    ZarvoUnlockSound(h);
  if (soundWasOn)
    ZarvoSoundSwitch(h, 1);
  h->io.foreground = 0;
}

// ---------------------------------------------------------------------------------------------
// The frame clock

int ZarvoCheckFrameTiming(HZARVO h, int noSkip)
{
  if (!h)
    return 0;
  uint32_t now = ZarvoNow();
  if (h->clockBase == 0)
    StartClock(h, now);
  if (h->rateNumerator) {
    int32_t late = Lateness(h, now);
    // With sound, up to four late checks return 1, and the next one resets the counter and lets
    // its frame through, so the picture never freezes completely. Without sound the clock is
    // restarted from now instead, and nothing is skipped.
    if (late >= 0 && uint32_t(late) > h->twoFrameTime) {
      if (h->openedTracks) {
        if (late > 725)
          h->resyncRequest = 1;
        if (h->lateCounter < 4) {
          h->lateCounter += 1;
          if (!noSkip) {
            h->skipCount += 1;
            h->timingState = 2;
            h->late = 1;
          }
          return 1;
        }
        h->lateCounter = 0;
      } else {
        StartClock(h, now);
      }
    }
  }
  h->timingState = 1;
  return 0;
}

// Returns 1 while the caller should keep waiting and 0 when it should go on, which includes the
// cases where waiting would be pointless, such as a read error.
int ZarvoWait(HZARVO h)
{
  if (!h || h->closing)
    return 0;
  if ((h->framesDecoded == 0 && !h->paused) || h->readError)
    return 0;
  if (!(h->flags & ZOF_NO_BACKGROUND_IO) && h->readPending)
    return 1;
  uint32_t now = ZarvoNow();
  if (h->clockBase == 0)
    StartClock(h, now);
  ZarvoServiceTracksMode1(h);
  ZarvoBlitAccounting(h, now);
  if (!h->paused && (h->openedTracks == 0 || h->soundOn)) {
    if (h->rateNumerator == 0)
      return 0;
    int32_t late = Lateness(h, now);
    if (late >= 0) {
      // A silent file this far behind gives up its old schedule; the clock starts afresh at the
      // next use instead of rushing through the missed frames.
      if (!h->openedTracks && uint32_t(late) > 2 * h->twoFrameTime)
        h->clockBase = 0;
      return 0;
    }
  }
  // Too early (or paused, or sound off): a handle that reads on its caller's thread uses the
  // wait to read ahead.
  // Under the IO lock, which is all that keeps it apart from a decoding thread's fetch.
  if ((h->flags & ZOF_NO_BACKGROUND_IO) && !h->fileImage && !h->io.suspended && h->io.idle) {
    PlatMutexLock(&h->ioLock);
    h->io.idle(&h->io);
    PlatMutexUnlock(&h->ioLock);
  }
  return 1;
}

uint32_t ZarvoPause(HZARVO h, uint32_t pause)
{
  if (!h)
    return 0;
  if (pause == h->paused)
    return pause;
  uint32_t now = ZarvoNow();
  ZarvoBlitAccounting(h, now);
  uint32_t was = h->paused;
  h->paused = pause;
  h->lastFinishTime = 0;
  const ZarvoSoundService *sound = ZarvoSound();
  if (h->openedTracks && sound && sound->pauseTracks) {
    ZarvoLockSound(h);
    sound->pauseTracks(h, pause);
    ZarvoUnlockSound(h);
  }
  if (pause) {
    if (!h->openedTracks)
      StopClock(h);
    // Keeps the time already run, so that resuming can shift the base by the length of the pause.
    // Base 1000 paused at 1400 stores 400; resuming at 9000 sets the base to 8600 and lateness is
    // as before. A change between two nonzero pause values keeps the first offset.
    if (!was)
      h->pauseOffset = h->clockBase ? now - h->clockBase : 0;
  }
  ZarvoServiceTracksMode1(h);
  if (!pause && was && h->openedTracks)
    h->clockBase = now - h->pauseOffset;
  if (h->usesIOThread)
    ZarvoWakeIOThread();
  return h->paused;
}
