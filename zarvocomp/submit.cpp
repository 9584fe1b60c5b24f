// Frame submission: intake into the next queue slot, the size estimate, the sliding look-ahead
// window, and the flush that shares the byte budget out and writes frames with their sound.
#include "zarvocomp/context.h"

#include <cstring>
#include <initializer_list>

namespace {

const uint8_t kZeros[4] = {0, 0, 0, 0};

// Refusals shared by the submission calls. A failed context refuses too: its queue no longer
// moves, so a further frame would have no slot.
bool Refused(const ZarvoCompContext *c)
{
  return !c || c->framesWritten >= c->frameCount || c->cancelled || c->failed ||
         c->queuedFrames >= c->queueLength;
}

int64_t Min64(int64_t a, int64_t b)
{
  return a < b ? a : b;
}

int64_t Max64(int64_t a, int64_t b)
{
  return a > b ? a : b;
}

void WritePadded(FileStream *s, const uint8_t *data, uint32_t bytes)
{
  // Data goes out unchanged, then zeros fill it up to a multiple of 4: 5 bytes gain 3, while 8
  // gain none.
  StreamWrite(s, data, bytes);
  if (bytes & 3) StreamWrite(s, kZeros, 4 - (bytes & 3));
}

// Writes the video of slot f as the file keeps it; sizes come from the frame encoder.
void WriteVideo(ZarvoCompContext *c, const uint32_t sizes[4])
{
  FileStream *s = c->stream;
  if (c->version >= 200) {
    StreamWrite(s, c->output[0], sizes[0]);
  } else {
    if (c->flags & ZCF_ALPHA) {
      // The length word holds the padded size plus 4, so 5 coded bytes store 8 + 4 = 12. It has to
      // round the way WritePadded does, or the length and the data drift apart.
      StreamWriteU32(s, ((sizes[3] + 3) & ~3u) + 4);
      WritePadded(s, c->output[3], sizes[3]);
    }
    StreamWriteU32(s, ((sizes[0] + 3) & ~3u) + 4);
    WritePadded(s, c->output[0], sizes[0]);
    if (!(c->flags & ZCF_GRAYSCALE)) {
      StreamWrite(s, c->output[1], sizes[1]);
      StreamWrite(s, c->output[2], sizes[2]);
    }
  }
  // Every frame starts on a multiple of 4 (the index keeps flags in bits 0-1).
  uint32_t tail = uint32_t(StreamTell(s) & 3);
  // The pad comes from the stream position, not from the sizes, because the sound packets and the
  // unpadded planes before it can end on an odd offset.
  if (tail) StreamWrite(s, kZeros, 4 - tail);
}

void UpdateAlphaTracker(ZarvoCompContext *c, uint32_t size)
{
  uint32_t word = 0;
  if (size >= 4) std::memcpy(&word, c->output[0], 4);
  // A value of 1 means no frame has been seen yet; the mask excludes bit 0, so that state cannot
  // come back. Later frames either leave the tracker alone or set it to 0, and once 0 it stays 0.
  // A frame shorter than 4 bytes reads as word 0 and clears it too.
  if (c->alphaTracker == 1)
    c->alphaTracker = word & 0xFF080000u;
  else if (!(word & 0x80000u) ||
           ((c->alphaTracker & 0x80000u) && (c->alphaTracker >> 24) != (word >> 24)))
    c->alphaTracker = 0;
}

// Bytes the sound of the remaining queued frames will take, by each track's running ratio.
int64_t SoundEstimate(const ZarvoCompContext *c, uint32_t framesAhead)
{
  int64_t a = 0;
  for (uint32_t t = 0; t < c->trackCount; ++t) {
    const ZarvoCompTrack *k = &c->tracks[t];
    // Frames last rateDivisor / rateNumerator seconds. At 192000 bytes per second and 30000/1001,
    // 8 frames need 192000 * 1001 * 8 / 30000 = 51251 bytes. The cast comes first so that the
    // product is formed in 64 bits.
    uint64_t pcm = uint64_t(k->bytesPerSecond) * c->rateDivisor * framesAhead / c->rateNumerator;
    if (pcm > k->bytesLeft) pcm = k->bytesLeft;
    // A track that has encoded nothing yet has no ratio and adds 0, which also avoids dividing by
    // zero.
    if (k->pcmBytes) a += int64_t(pcm * k->codedBytes / k->pcmBytes);
  }
  return a;
}

// Generation-specific floors and caps of one frame's budget.
int64_t ShapeBudget(const ZarvoCompContext *c, uint32_t f, int64_t t)
{
  const int64_t lumaArea = int64_t(c->lumaWidth) * c->lumaHeight;
  const int64_t chromaArea = int64_t(c->chromaWidth) * c->chromaHeight;
  const int64_t requested = c->slotRequested[f];
  if (c->version >= 200) {
    // In this branch the peak is applied before the floors, so a floor can lift the budget above
    // the peak. The older branch below caps last, so there the peak wins.
    if (!c->keyBonus) t = Min64(t, c->slotPeak[f]);
    if (c->slotKey[f]) t = Max64(t, (lumaArea + chromaArea / 64 + chromaArea / 256) / 930);
    return Max64(t, requested / 20);
  }
  // Budgets above 1024 swing by 256, up on odd frames and down on even ones, so two neighbouring
  // frames cancel out.
  if (c->version > 100 && t > 1024) t += (c->framesWritten & 1) ? 256 : -256;
  t = Max64(t, requested / 10);
  int64_t floor = (c->flags & ZCF_GRAYSCALE) ? 0 : 8 * (chromaArea / 64 + chromaArea / 256);
  // With luma 640x480 and chroma 160x120 the sum is 8 * 375 + 6 * 6000 = 39000, and the floor is
  // 39000 / 16 = 2437 bytes. Alpha counts as a second luma plane.
  floor += 6 * (lumaArea / 64 + lumaArea / 256);
  if (c->flags & ZCF_ALPHA) floor += 6 * (lumaArea / 64 + lumaArea / 256);
  t = Max64(t, floor / 16);
  if (!c->keyBonus) t = Min64(t, c->slotPeak[f]);
  return t;
}

// Drops the `done` oldest slots; their plane buffers go behind the remaining ones.
void RotateQueue(ZarvoCompContext *c, uint32_t n, uint32_t done)
{
  const uint32_t keep = n - done;
  for (uint32_t *a : {c->slotRequested, c->slotPeak, c->slotKey, c->slotEstimate})
    std::memmove(a, a + done, keep * sizeof(uint32_t));
  // Buffers are rotated, not released, so each pointer stays in the table exactly once. With n = 4
  // and done = 1, A B C D becomes B C D A. The oldest pointers are saved first because the move
  // overwrites them.
  for (auto &planes : c->planes) {
    uint8_t *freed[ZCOMP_MAX_QUEUE];
    std::memcpy(freed, planes, done * sizeof(uint8_t *));
    std::memmove(planes, planes + done, keep * sizeof(uint8_t *));
    std::memcpy(planes + keep, freed, done * sizeof(uint8_t *));
  }
  c->queuedFrames = keep;
  // The cur pointers must name the first free slot, since the next submission writes its request,
  // peak and key flag through them.
  c->curRequested = &c->slotRequested[keep];
  c->curPeak = &c->slotPeak[keep];
  c->curKey = &c->slotKey[keep];
}

int32_t ClampToInt32(int64_t v)
{
  // The range is symmetric, so the result can be negated without overflow.
  return v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : int32_t(v);
}

}  // namespace

// A nonzero answer from the callback sets cancelled, which makes Refused turn away further frames.
// A flush in progress still finishes the frame it reported before it stops.
int32_t ZarvoCompReportProgress(ZarvoCompContext *c, const char *step, int32_t frame)
{
  if (!c || !c->message) return 0;
  c->progressFrame = frame;
  int32_t r = c->message(1, c, step);
  if (r) c->cancelled = 1;
  return r;
}

// Fills the next free slot without advancing the queue; ZarvoCompEndFrame does that. A second call
// before then overwrites the same slot and steps the key countdown again. With null pixels the
// conversion is skipped and the slot's planes keep what they hold.
void ZarvoCompSubmitFrame(ZarvoCompContext *c, uint32_t requestedBytes, uint32_t peakBytes,
                          int32_t keyRequest, const void *pixels, ptrdiff_t pitch, int bottomUp,
                          int floatPixels, int swapRedBlue)
{
  if (Refused(c)) return;
  const uint32_t q = c->queuedFrames;
  uint8_t *planes[ZPLANE_COUNT];
  for (int p = 0; p < ZPLANE_COUNT; ++p) planes[p] = c->planes[p][q];
  if (!(c->flags & ZCF_ALPHA)) planes[ZPLANE_ALPHA] = nullptr;
  const ZarvoCompPlaneSize size = {c->lumaWidth, c->lumaHeight, c->chromaWidth, c->chromaHeight};
  if (pixels) {
    if (c->flags & ZCF_HDR)
      ZarvoCompConvertFrameHdr(planes, pixels, pitch, c->width, c->height, &size, bottomUp,
                               swapRedBlue, c->hdrConstants);
    else if ((c->flags & ZCF_EXT) && floatPixels)
      ZarvoCompConvertFrameFloat(planes, pixels, pitch, c->width, c->height, &size, bottomUp,
                                 swapRedBlue);
    else if (c->flags & ZCF_EXT)
      ZarvoCompConvertFrameExt(planes, pixels, pitch, c->width, c->height, &size, bottomUp);
    else
      ZarvoCompConvertFrame(planes, pixels, pitch, c->width, c->height, &size);
  }
  *c->curRequested = requestedBytes;
  *c->curPeak = peakBytes;
  int32_t key = keyRequest ? 1 : 0;
  // An interval of 0 turns forced keys off. With 3, a queued key resets the countdown to 3, the
  // next frames bring it to 2, 1 and 0, and the third becomes a key.
  if (c->keyInterval != 0) {
    c->keyCountdown -= 1;
    if (c->keyCountdown <= 0) key = 1;
  }
  *c->curKey = uint32_t(key);
  c->slotEstimate[q] = ZCOMP_ESTIMATE_UNKNOWN;
}

void ZarvoCompEndFrame(ZarvoCompContext *c)
{
  if (Refused(c)) return;
  if (c->flags & ZCF_HDR) {
    const uint8_t *hdr = c->planes[ZPLANE_HDR][c->queuedFrames];
    const size_t bytes = size_t(c->lumaWidth) * c->lumaHeight;
    uint32_t highest = c->highestHdr;
    // The scan continues from the highest value of earlier frames and stops at 255, which no byte
    // can exceed.
    for (size_t i = 0; i < bytes && highest < 255; ++i)
      if (hdr[i] > highest) highest = hdr[i];
    c->highestHdr = highest;
  }
  // This must follow the scan: it advances queuedFrames and may flush, which rotates the plane
  // buffers.
  ZarvoCompQueueFrame(c);
}

void ZarvoCompQueueFrame(ZarvoCompContext *c)
{
  if (Refused(c)) return;
  const uint32_t q = c->queuedFrames;
  if (c->slotKey[q]) c->keyCountdown = c->keyInterval;

  ZarvoCompEstimateRequest r;
  std::memset(&r, 0, sizeof r);
  // The first frame of a file has no predecessor and is measured whole.
  r.keyFrame = (c->slotKey[q] || q == 0) ? 1 : 0;
  for (int p = 0; p < ZPLANE_COUNT; ++p) {
    r.planes[p] = c->planes[p][q];
    // The previous planes are still in the queue because a flush that is not final writes just the
    // oldest slot. With a queueLength of 1 no slot remains, so q is 0 and there is no previous
    // frame.
    r.previous[p] = q ? c->planes[p][q - 1] : nullptr;
  }
  r.alpha = (c->flags & ZCF_ALPHA) ? 1 : 0;
  r.hdr = (c->flags & ZCF_HDR) ? 1 : 0;
  r.chroma = (c->flags & ZCF_GRAYSCALE) ? 0 : 1;
  r.lumaArea = c->lumaWidth * c->lumaHeight;
  r.chromaArea = c->chromaWidth * c->chromaHeight;
  r.work = c->histogramWork;
  c->slotEstimate[q] = ZarvoCompAnalyseFrame(&r);

  c->queuedFrames = q + 1;
  const bool last = c->framesWritten + c->queuedFrames == c->frameCount;
  if (c->queuedFrames == c->queueLength || last) {
    ZarvoCompFlushQueue(c, last ? 1 : 0);
  } else {
    // A flush repositions these pointers in RotateQueue, so they are stepped here just when none
    // ran.
    c->curRequested += 1;
    c->curPeak += 1;
    c->curKey += 1;
  }
}

// Writes the oldest slot, or with all set every queued one, but shares the budget over the whole
// window. A cancelled context may still flush; the loop then stops after one frame. Failure
// returns leave the queue unrotated, and the failed flag blocks further calls.
void ZarvoCompFlushQueue(ZarvoCompContext *c, int all)
{
  if (!c || c->failed || c->queuedFrames == 0) return;
  const uint32_t n = c->queuedFrames;
  const uint32_t count = all ? n : 1;
  const int generation = c->version >= 200 ? 2 : 1;
  const ZarvoCompFrameEncoder *encoder = ZarvoCompGetFrameEncoder(generation);

  int64_t sumRequests = 0, sumWeights = 0;
  int64_t weights[ZCOMP_MAX_QUEUE];
  for (uint32_t j = 0; j < n; ++j) {
    int64_t request = c->slotRequested[j];
    if (c->keyBonus && c->slotKey[j]) request += c->keyBonus;
    weights[j] = c->keyBonus ? request : int64_t(c->slotEstimate[j]);
    sumRequests += request;
    sumWeights += weights[j];
  }
  // Zero weights keep sumWeights at 0 throughout the loop, so the even share t / n is used.
  if (sumWeights == 0)
    for (uint32_t j = 0; j < n; ++j) weights[j] = 0;
  int64_t budget = c->rateBalance + sumRequests;
  int64_t balance = c->rateBalance;

  uint32_t done = 0;
  for (uint32_t f = 0; f < count; ++f) {
    const uint32_t frame = c->framesWritten;
    ZarvoCompWriterEnter(c);
    const uint64_t start = StreamTell(c->stream);
    ZarvoCompWriterLeave(c);
    c->frameIndex[frame] = uint32_t(start) | (c->slotKey[f] ? 1u : 0u);

    ZarvoCompReportProgress(c, "Compressing", int32_t(frame));

    // Say 36000 bytes remain after sound and the weights are 2, 1, 1, 1: the first frame gets 2 *
    // 36000 / 5 = 14400. Its weight and real cost are then removed, so later frames share what is
    // left.
    int64_t t = budget - SoundEstimate(c, n - f);
    if (t < 0)
      t = 0;
    else
      t = sumWeights ? weights[f] * t / sumWeights : t / n;
    t = ShapeBudget(c, f, t);
    const uint32_t frameBudget = uint32_t(t > 0xFFFFFFFFll ? 0xFFFFFFFFll : t);

    uint32_t sizes[4] = {0, 0, 0, 0};
    uint32_t stats[5] = {0, 0, 0, 0, 0};
    uint32_t result = encoder ? encoder->encode(c, f, frameBudget, sizes, stats) : 0;
    if (result == ZCOMP_ENCODE_FAILED) {
      c->failed = 1;
      return;
    }
    if (generation == 2 && result == ZCOMP_ENCODE_BECAME_KEY) {
      c->slotKey[f] = 1;
      c->frameIndex[frame] |= 1;
    }
    for (int i = 0; i < 4; ++i)  // an encoder never reports more than its buffer holds
      if (sizes[i] > c->outputBytes[i]) sizes[i] = c->outputBytes[i];

    // Encoding runs outside the writer section. Anything that uses the stream meanwhile must leave
    // its position at start, as the index entry and the size below rely on it.
    ZarvoCompWriterEnter(c);
    c->frameStats[frame] = stats[0] + stats[1] + stats[2] + stats[3] + stats[4];
    for (uint32_t k = 0; k < c->trackCount; ++k)
      ZarvoCompWriteAudioPacket(c->stream, &c->tracks[k], frame, c->rateNumerator, c->rateDivisor,
                                c);
    const uint64_t afterSound = StreamTell(c->stream);
    WriteVideo(c, sizes);
    if (generation == 2) UpdateAlphaTracker(c, sizes[0]);
    const uint64_t end = StreamTell(c->stream);
    if (end - start > c->largestFrame) c->largestFrame = uint32_t(end - start);
    // The first frame carries the sound lead, which is not the video's to pay for.
    const int64_t spent = int64_t(end - (frame == 0 ? afterSound : start));
    budget -= spent;
    // Unspent bytes carry over to later flushes: 10000 requested and 9500 spent add 500, and
    // overspending subtracts.
    balance += int64_t(c->slotRequested[f]) - spent;
    c->fileSize = StreamSize(c->stream);
    ZarvoCompWriterLeave(c);

    if (c->stream->writeError) {
      c->failed = 1;
      c->rateBalance = ClampToInt32(balance);
      return;
    }
    // The next frame overwrites this entry with its own start and key bit. After the last frame it
    // remains as the end position, so the index needs frameCount + 1 entries.
    c->frameIndex[frame + 1] = uint32_t(end);
    sumWeights -= weights[f];
    c->framesWritten = frame + 1;
    ++done;
    if (c->cancelled) break;
  }

  RotateQueue(c, n, done);
  // The carried balance is held within one window's requests: with 40000 requested, -55000 becomes
  // -40000.
  balance = Max64(-sumRequests, Min64(balance, sumRequests));
  c->rateBalance = ClampToInt32(balance);

  const uint32_t now = TimerMsRead();
  // The signed difference survives a wrap of the millisecond timer: now = 5 against 0xFFFFFFF0
  // gives 21, which counts as past.
  if (c->fileSize > c->nextCheckpointSize || int32_t(now - c->nextCheckpointTime) > 0) {
    c->nextCheckpointSize = c->fileSize + 2000000;
    c->nextCheckpointTime = now + 60000;
    ZarvoCompCheckpoint(c);
  }
}

uint32_t ZarvoCompWriteAudioPacket(FileStream *stream, ZarvoCompTrack *track, uint32_t frame,
                                   uint32_t rateNumerator, uint32_t rateDivisor, void *context)
{
  const ZarvoCompAudioCodec *codec = ZarvoCompGetAudioCodec();
  // The goal is the sound due by this frame plus the lead. At 176400 bytes per second, 25/1 and a
  // lead of 88200, frame 10 needs 70560 + 88200 = 158760 bytes.
  const uint64_t goal =
      uint64_t(frame) * track->bytesPerSecond * rateDivisor / rateNumerator + track->leadBytes;
  const uint64_t start = StreamTell(stream);
  const uint32_t deliveredBefore = track->bytesDelivered;
  StreamWriteU32(stream, 0);
  // A track with nothing due still leaves its zero length word in the file, though the return
  // value is 0.
  if (goal <= track->bytesDelivered || track->bytesLeft == 0 || !codec || !track->encoder) return 0;
  StreamWriteU32(stream, 0);
  bool dry = false;
  do {
    uint8_t *buffer = nullptr;
    uint32_t space = 0;
    codec->getInput(track->encoder, &buffer, &space);
    uint32_t got =
        track->source ? track->source(context, track->user, track->id, buffer, space) : 0;
    if (got > space)  // a source never delivers more than it was offered
      got = space;
    if (got < space && track->bytesLeft > got) {
      // Silence keeps the track running to the video's end when the source stops early.
      uint32_t fill = space < track->bytesLeft ? space : track->bytesLeft;
      std::memset(buffer + got, 0, fill - got);
      got = fill;
    }
    dry = got < space;
    // 8-bit tracks count half the input, so 4096 bytes add 2048. SoundEstimate divides codedBytes
    // by this total.
    track->pcmBytes += track->bits == 8 ? got / 2 : got;
    const uint8_t *coded = nullptr;
    uint32_t codedBytes = 0, decoded = 0;
    codec->encode(track->encoder, track->level, got, &coded, &codedBytes, &decoded);
    track->codedBytes += codedBytes;
    StreamWrite(stream, coded, codedBytes);
    // Without this cap the unsigned bytesLeft would wrap below zero.
    if (decoded > track->bytesLeft) decoded = track->bytesLeft;
    track->bytesDelivered += decoded;
    track->bytesLeft -= decoded;
  } while (goal > track->bytesDelivered && track->bytesLeft && !dry);
  // A short final block ends the track, so later frames get just the zero word.
  if (dry) track->bytesLeft = 0;
  const uint64_t end = StreamTell(stream);
  const uint32_t decodedBytes = track->bytesDelivered - deliveredBefore;
  StreamSeek(stream, start);
  // The length leaves out its own word but includes the decoded count: 2000 coded bytes store
  // 2004. The seek back to end lets the next track or the video append after this packet.
  StreamWriteU32(stream, uint32_t(end - start - 4));
  StreamWriteU32(stream, decodedBytes);
  if (decodedBytes > track->largestDecoded) track->largestDecoded = decodedBytes;
  StreamSeek(stream, end);
  return uint32_t(end - start);
}
