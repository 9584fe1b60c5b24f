// Drosset compressor, set-up and second pass: the frame fetch, the run writers of both passes,
// the palette chunks, and the file written from the trees and the temporary file.
#include <cstdlib>
#include <cstring>

#include "tools/drostcomp_internal.h"

// The height is first rounded up to whole blocks of 4 rows; halving then halves that and rounds
// down. 270 rows give 272, or 136 halved; 260 rows halve to 130 and store 128. Four rows or fewer
// halve to 0, which DrostCompSetUp turns away.
uint32_t DrostCompStoredRows(uint32_t height, int32_t halving)
{
  uint32_t h4 = (height + 3) & ~3u;
  return halving ? (h4 / 2) & ~3u : h4;
}

// The state is hung on the job before anything can fail, so after a false return
// DrostCompFreeState still finds what was made. `job->output` must be set already, because the
// trees are given that stream here.
bool DrostCompSetUp(DrostCompJob *job)
{
  const DrostCompSettings &c = job->settings;
  DrostCompState *s = new DrostCompState();
  job->state = s;
  s->w = c.width;
  s->h4 = (c.height + 3) & ~3u;
  s->hs = DrostCompStoredRows(c.height, c.halving);
  s->bw = s->w / 4;
  s->n = s->w * s->hs / 16;
  s->srcPitch = c.halving ? 2 * s->w : s->w;
  // A ring frame comes after the counted frames, so `settings.key` needs `frameTotal` entries.
  s->frameTotal = c.frames + (c.ring ? 1 : 0);
  // A negative rate word is a frame duration in units of 10 microseconds, a positive one is in
  // milliseconds: -4000 and 40 both give 4000.
  s->duration = uint32_t(c.rateWord < 0 ? -int64_t(c.rateWord) : int64_t(c.rateWord) * 100);
  int32_t j = c.autoKey > 100 ? 100 : c.autoKey < 0 ? 0 : c.autoKey;
  // This is `j` percent of the block count: 50 at 320 x 240 gives 2400 of 4800 blocks.
  s->autoKeyBlocks = uint32_t(uint64_t(j) * s->w * s->hs / 1600);
  // A window of 0 frames (or less) works as one frame.
  s->lookAhead = uint32_t(c.lookAhead < 1 ? 1 : c.lookAhead > 64 ? 64 : c.lookAhead);
  if (s->n == 0 || s->frameTotal == 0 || c.rateNum == 0)
    return false;
  // The slots keep plain pointers into these buffers, so `frameBuffers` must not be resized while
  // the slots are in use.
  s->frameBuffers.assign(s->lookAhead + 1, std::vector<uint8_t>(size_t(s->w) * s->h4, 0));
  for (uint32_t i = 0; i <= s->lookAhead; ++i)
    s->slot[i].frame = s->frameBuffers[i].data();
  s->D.assign(65536, 0);
  for (std::vector<uint32_t> *v : {&s->errSkip, &s->errSolid, &s->errTwo, &s->errQuad,
                                   &s->errPair, &s->twoWord, &s->record})
    v->assign(s->n, 0);
  s->solidColour.assign(s->n, 0);
  s->quad.assign(size_t(s->n) * 4, 0);
  s->pair.assign(size_t(s->n) * 8, 0);
  s->kind.assign(s->n, 0);
  s->nextKind.assign(s->n, 0);
  s->startedSolid.assign(s->n, 0);
  s->cur.assign(size_t(s->n) * 16, 0);
  s->prevBlocks.assign(size_t(s->n) * 16, 0);
  s->recon.assign(size_t(s->n) * 16, 0);
  s->pass2Frame.assign(size_t(s->w) * s->h4, 0);
  for (DrostTree *&t : s->tree) {
    t = DrostCompCreateTree(0);
    if (!t)
      return false;
    DrostCompBindTreeStream(t, job->output);
  }
  return true;
}

void DrostCompFreeState(DrostCompJob *job)
{
  DrostCompState *s = job->state;
  if (!s)
    return;
  for (DrostTree *t : s->tree)
    DrostCompFreeTree(t);
  UtilPrioTreeReset(&s->prio);
  delete s;
  job->state = nullptr;
}

// `DrostCompFetchFrame`: the next input frame into a slot; its palette-changed flag.
bool DrostCompFetchFrame(DrostCompJob *job, DrostCompSlot *slot, bool firstOfPass)
{
  DrostCompState *s = job->state;
  const uint8_t *pixels, *palette;
  uint32_t pitch, rows, palStart, palCount;
  if (!job->source.fetch(job->source.user, &pixels, &pitch, &rows, &palette, &palStart, &palCount))
    return false;
  // A larger source loses its right and bottom edges; a smaller one leaves zeros there. Limiting
  // the width by the pitch keeps a row copy from running into the next row.
  uint32_t copyRows = rows < s->h4 ? rows : s->h4, copyWidth = pitch < s->w ? pitch : s->w;
  std::memset(slot->frame, 0, size_t(s->w) * s->h4);
  for (uint32_t y = 0; y < copyRows; ++y)
    std::memcpy(slot->frame + size_t(y) * s->w, pixels + size_t(y) * pitch, copyWidth);
  std::memcpy(slot->palette, palette, 768);
  slot->palStart = palStart;
  slot->palCount = palCount;
  // The comparison is with the frame fetched before, not with the last palette written.
  // `firstOfPass` forces a change because `lastPalette` may still hold the end of an earlier pass.
  slot->changed = firstOfPass || std::memcmp(palette, s->lastPalette, 768) != 0;
  std::memcpy(s->lastPalette, palette, 768);
  return true;
}

// ---- Run writers -------------------------------------------------------------------------------

namespace {

enum FullMode : uint32_t { FULL_PIXELS = 0, FULL_QUAD = 1, FULL_PAIR = 2 };

// Picks a run code for the front of `left` blocks; `left` must be at least 1. Below 128 the index
// is the count less one, capped at 58, so 100 blocks start with index 58 and Runs comes back for
// the remainder. The chosen length must not exceed `left`, or the subtraction in Runs would wrap.
uint32_t RunIndexFor(uint32_t left)
{
  if (left >= 128) {
    uint32_t r = 63;
    while (DrostRunLength(r) > left)
      --r;
    return r;
  }
  return (left > 59 ? 59 : left) - 1;
}

// The low 16 bits hold either a reserved code or the pattern of a two-colour block. A pattern
// equal to a reserved code would be taken for that other kind, so two-colour records must not
// contain one.
uint32_t RecordKind(uint32_t rec)
{
  uint32_t low = rec & 0xFFFF;
  if (low == DROST_REC_PIXELS || low == DROST_REC_PAIR || low == DROST_REC_QUAD)
    return DROST_FULL;
  if (low == DROST_REC_SKIP)
    return DROST_SKIP;
  if (low >= DROST_REC_SOLID && low < DROST_REC_SOLID + 256)
    return DROST_SOLID;
  return DROST_TWO_COLOUR;
}

// Both passes walk the blocks through this one code path. With `emit` off, symbols are counted and
// the choices saved to the temporary file; with it on, symbols go to the output. Sharing the path
// is what ensures that an emitted symbol was counted before its tree was built.
struct Writer {
  DrostCompJob *job;
  DrostCompState *s;
  bool emit;
  void Value(uint32_t tree, uint32_t v)
  {
    if (emit)
      DrostCompEmitSymbol(s->tree[tree], v);
    else
      DrostCompCountSymbol(s->tree[tree], v);
  }
  void TempByte(uint32_t v)
  {
    if (!emit)
      StreamWriteU8(job->temp, v);
  }
  void TempU16(uint32_t v)
  {
    if (!emit)
      StreamWriteU16(job->temp, v);
  }

  // The series of blocks like k (same kind, and colour or mode) from k on.
  uint32_t Series(uint32_t k) const
  {
    // Two-colour blocks chain whatever their colours, since each carries its own data. Other kinds
    // need equal records, because the solid colour or full mode is written once for the whole run.
    uint32_t e = k + 1;
    uint32_t kind = RecordKind(s->record[k]);
    while (e < s->n && (kind == DROST_TWO_COLOUR ? RecordKind(s->record[e]) == kind
                                                : s->record[e] == s->record[k]))
      ++e;
    return e - k;
  }

  // Writes the blocks from k of one kind as runs; returns the blocks written.
  uint32_t Runs(uint32_t k, uint32_t kind, uint32_t rec)
  {
    uint32_t left = Series(k), done = 0;
    while (left) {
      uint32_t r = RunIndexFor(left), len = DrostRunLength(r);
      // Taking the low byte relies on DROST_REC_SOLID having a zero low byte.
      uint32_t colour = kind == DROST_SOLID ? (rec & 0xFF) : 0;
      // The kind is in bits 0 and 1, the run index in bits 2 to 7 and the colour from bit 8: index
      // 4 with colour 32 gives 8208 plus the kind.
      Value(3, kind | r << 2 | colour << 8);
      TempByte(kind | r << 2);
      if (kind == DROST_SOLID)
        TempByte(colour);
      if (kind == DROST_FULL) {
        uint32_t low = rec & 0xFFFF;
        uint32_t mode = low == DROST_REC_QUAD ? FULL_QUAD : low == DROST_REC_PAIR ? FULL_PAIR
                                                                                 : FULL_PIXELS;
        TempByte(mode);
        // The mode bypasses the trees, so the counting pass has nothing to count for it. FULL_QUAD
        // is one set bit; the other modes take two bits with the low one clear, which tells them
        // apart from it.
        if (emit) {
          if (mode == FULL_QUAD)
            StreamWriteBits(s->tree[0]->stream, 1, 1);
          else
            StreamWriteBits(s->tree[0]->stream, mode == FULL_PAIR ? 2 : 0, 2);
        }
        for (uint32_t b = k + done; b < k + done + len; ++b)
          FullBlock(b, mode);
      } else if (kind == DROST_TWO_COLOUR) {
        for (uint32_t b = k + done; b < k + done + len; ++b) {
          uint32_t record = s->record[b];
          // The colour pair is emitted before the pattern, but the temporary file gets the pattern
          // first, the order DrostCompReadBlockRecords expects.
          Value(1, record >> 16);
          Value(0, record & 0xFFFF);
          TempU16(record & 0xFFFF);
          TempU16(record >> 16);
        }
      }
      done += len;
      left -= len;
    }
    return done;
  }

  // Raw pixels are not saved to the temporary file, since pass 2 fetches the frame again and
  // refills `cur`. The quad and pair colours are saved because pass 2 does not choose them again.
  void FullBlock(uint32_t b, uint32_t mode)
  {
    if (mode == FULL_PIXELS) {
      const uint8_t *px = &s->cur[size_t(b) * 16];
      for (int r = 0; r < 4; ++r) {
        // The right two pixels go before the left two, the earlier pixel in the low byte: a row of
        // 1, 2, 3, 4 gives 0x0403, then 0x0201.
        Value(2, uint32_t(px[r * 4 + 2] | px[r * 4 + 3] << 8));
        Value(2, uint32_t(px[r * 4] | px[r * 4 + 1] << 8));
      }
    } else if (mode == FULL_QUAD) {
      const uint8_t *q = &s->quad[size_t(b) * 4];
      Value(2, uint32_t(q[0] | q[1] << 8));
      Value(2, uint32_t(q[2] | q[3] << 8));
      for (int i = 0; i < 4; ++i)
        TempByte(q[i]);
    } else {
      const uint8_t *p = &s->pair[size_t(b) * 8];
      Value(2, uint32_t(p[2] | p[3] << 8));
      Value(2, uint32_t(p[0] | p[1] << 8));
      Value(2, uint32_t(p[6] | p[7] << 8));
      Value(2, uint32_t(p[4] | p[5] << 8));
      for (int i = 0; i < 8; ++i)
        TempByte(p[i]);
    }
  }
};

// The six writers, each writing nothing unless the current block is its kind.
uint32_t WriteFullRun(Writer &w, uint32_t k, uint32_t low)
{
  return (w.s->record[k] & 0xFFFF) == low && RecordKind(w.s->record[k]) == DROST_FULL
             ? w.Runs(k, DROST_FULL, w.s->record[k])
             : 0;
}
uint32_t WriteKindRun(Writer &w, uint32_t k, uint32_t kind)
{
  return RecordKind(w.s->record[k]) == kind ? w.Runs(k, kind, w.s->record[k]) : 0;
}

uint32_t DrostCompCountFullRun(Writer &w, uint32_t k) { return WriteFullRun(w, k, DROST_REC_PIXELS); }
uint32_t DrostCompCountDoubleRun(Writer &w, uint32_t k) { return WriteFullRun(w, k, DROST_REC_PAIR); }
uint32_t DrostCompCountHalfRun(Writer &w, uint32_t k) { return WriteFullRun(w, k, DROST_REC_QUAD); }
uint32_t DrostCompCountSolidRun(Writer &w, uint32_t k) { return WriteKindRun(w, k, DROST_SOLID); }
uint32_t DrostCompCountSkipRun(Writer &w, uint32_t k) { return WriteKindRun(w, k, DROST_SKIP); }
uint32_t DrostCompCountMonoRun(Writer &w, uint32_t k) { return WriteKindRun(w, k, DROST_TWO_COLOUR); }

}  // namespace

void DrostCompRunWriters(DrostCompJob *job, bool emit)
{
  Writer w{job, job->state, emit};
  uint32_t (*const order[])(Writer &, uint32_t) = {
      DrostCompCountFullRun, DrostCompCountDoubleRun, DrostCompCountHalfRun,
      DrostCompCountSolidRun, DrostCompCountSkipRun, DrostCompCountMonoRun};
  uint32_t k = 0;
  // A record matches exactly one writer, so each round of the table advances `k` and the loop
  // ends. The table's order does not affect the output, because the block at `k` alone decides who
  // writes.
  while (k < w.s->n)
    for (auto writer : order)
      if (k < w.s->n)
        k += writer(w, k);
}

// ---- Pass 2 ------------------------------------------------------------------------------------

size_t DrostCompMakePalette(uint8_t *chunk, const uint8_t *pal, uint8_t *prev, int keyAfterFirst)
{
  // Codes `pal` against `prev` and returns the chunk size, or 0 if nothing differs. `prev` keeps
  // the old palette until the end because copy codes refer to old entries, not to ones already
  // replaced.
  auto same = [&](uint32_t a, uint32_t b) { return std::memcmp(prev + a * 3, pal + b * 3, 3) == 0; };
  // Byte 0 is kept for the size in units of 4 bytes. The largest case, 256 plain entries, takes 1
  // + 768 = 769 bytes, padded to 772 and stored as 193, which fits the byte and the caller's
  // 1024-byte buffer.
  size_t pos = 1;
  uint32_t i = 0;
  while (i < 256) {
    // With `keyAfterFirst` set, only plain entries are written, so the palette can be read without
    // the one before it.
    if (!keyAfterFirst) {
      uint32_t run = 0;
      while (i + run < 256 && same(i + run, i + run))
        ++run;
      if (i == 0 && run == 256)
        return 0;
      while (run) {
        uint32_t take = run < 128 ? run : 128;
        // Unchanged entries are coded as bit 7 plus the count less one: a stretch of 200 becomes
        // 0xFF and 0xC7.
        chunk[pos++] = uint8_t(0x80 | (take - 1));
        i += take;
        run -= take;
      }
      if (i >= 256)
        break;
      uint32_t bestLen = 0, bestSrc = 0;
      // Finds a long stretch of the old palette that equals the new entries from `i`; on a tie the
      // lowest source wins. The search resumes behind each match.
      for (uint32_t from = 0; from < 256;) {
        if (!same(from, i)) {
          ++from;
          continue;
        }
        uint32_t len = 1;
        while (from + len < 256 && i + len < 256 && same(from + len, i + len))
          ++len;
        if (len > bestLen) {
          bestLen = len;
          bestSrc = from;
        }
        from += len;
      }
      if (bestLen) {
        while (bestLen) {
          uint32_t take = bestLen < 64 ? bestLen : 64;
          // A copy is 0x40 plus the count less one, then the source index: 100 entries from 10
          // give 0x7F, 10, 0x63, 74.
          chunk[pos++] = uint8_t(0x40 | (take - 1));
          chunk[pos++] = uint8_t(bestSrc);
          bestSrc += take;
          i += take;
          bestLen -= take;
        }
        continue;
      }
    }
    // The shift leaves the top two bits clear, which separates a plain entry from the skip and
    // copy codes.
    chunk[pos++] = uint8_t(pal[i * 3] >> 2);
    chunk[pos++] = uint8_t(pal[i * 3 + 1] >> 2);
    chunk[pos++] = uint8_t(pal[i * 3 + 2] >> 2);
    ++i;
  }
  while (pos % 4)
    chunk[pos++] = 0;
  chunk[0] = uint8_t(pos / 4);
  std::memcpy(prev, pal, 768);
  return pos;
}

namespace {

// `DrostCompReadBlockRecords`: the runs of one frame back from the temporary file.
bool DrostCompReadBlockRecords(DrostCompJob *job)
{
  // Mirrors what Writer saves with `emit` off, so a change to one needs the same change in the
  // other.
  DrostCompState *s = job->state;
  FileStream *t = job->temp;
  uint32_t k = 0;
  while (k < s->n) {
    uint32_t type = StreamReadU8(t), kind = type & 3;
    uint32_t len = DrostRunLength(type >> 2);
    // A longer run would write past the ends of the block arrays.
    if (len > s->n - k)
      return false;
    uint32_t colour = kind == DROST_SOLID ? StreamReadU8(t) : 0;
    uint32_t mode = kind == DROST_FULL ? StreamReadU8(t) : 0;
    for (uint32_t b = k; b < k + len; ++b) {
      switch (kind) {
      case DROST_TWO_COLOUR: {
        uint32_t pattern = StreamReadU8(t);
        pattern |= uint32_t(StreamReadU8(t)) << 8;
        uint32_t pair = StreamReadU8(t);
        pair |= uint32_t(StreamReadU8(t)) << 8;
        s->record[b] = pattern | pair << 16;
        break;
      }
      case DROST_FULL:
        if (mode == FULL_QUAD) {
          s->record[b] = DROST_REC_QUAD;
          StreamRead(t, &s->quad[size_t(b) * 4], 4);
        } else if (mode == FULL_PAIR) {
          s->record[b] = DROST_REC_PAIR;
          StreamRead(t, &s->pair[size_t(b) * 8], 8);
        } else {
          s->record[b] = DROST_REC_PIXELS;
        }
        break;
      case DROST_SKIP:
        s->record[b] = DROST_REC_SKIP;
        break;
      default:
        s->record[b] = DROST_REC_SOLID + colour;
        break;
      }
    }
    k += len;
  }
  return true;
}

// `DrostCompCopyAudioChunk`: the frame's sound chunk from the temporary file, in pieces.
uint32_t DrostCompCopyAudioChunk(DrostCompJob *job)
{
  // The size word is returned, not copied to the output; 0 means no sound. 0xFFFFFFFF reports a
  // short read, when part of the chunk may already be written.
  DrostCompState *s = job->state;
  uint32_t size = StreamReadU32(job->temp);
  std::vector<uint8_t> piece(size_t(s->n) * 4);
  for (uint32_t left = size; left;) {
    uint32_t take = left < piece.size() ? left : uint32_t(piece.size());
    if (StreamRead(job->temp, piece.data(), take) != take)
      return 0xFFFFFFFFu;
    StreamWrite(job->output, piece.data(), take);
    left -= take;
  }
  return size;
}

void Fail(DrostCompJob *job, const char *text)
{
  if (job->status)
    job->status(text, 2);
  *job->cancel = 1;
}

}  // namespace

// Needs the counting pass to have filled the tree counts and the temporary file. It returns 1 only
// for a complete file; after 0 the output may be partial, with its header and tables not final.
int DrostCompWriteFile(DrostCompJob *job)
{
  DrostCompState *s = job->state;
  const DrostCompSettings &c = job->settings;
  FileStream *out = job->output;
  if (job->source.reset)
    job->source.reset(job->source.user);
  // The first palette is coded against all black, so a reader must start from the same palette.
  std::memset(s->previousPalette, 0, sizeof s->previousPalette);
  DrostFileHeader h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.magic, "DRS4", 4);
  h.width = s->w;
  h.height = s->hs;
  h.frameCount = c.frames;
  h.frameRate = c.rateWord;
  h.flags = (c.ring ? uint32_t(DFH_RING_FRAME) : 0u) | (c.halving == 1 || c.halving == 2 ? 1u << c.halving : 0);
  const uint32_t f = s->frameTotal;
  std::vector<uint32_t> sizes(f, 0);
  std::vector<uint8_t> types(f, 0);
  // These writes hold the space; the sizes are known only after the last frame, when the same
  // three writes are repeated from offset 0.
  StreamWrite(out, &h, sizeof h);
  StreamWrite(out, sizes.data(), f * 4);
  StreamWrite(out, types.data(), f);
  if (job->status)
    job->status("Calculating compression data...", 0);
  if (*job->cancel)
    return 0;
  const uint64_t treeStart = StreamTell(out);
  bool complex = false;
  for (uint32_t t = 0; t < DROST_TREES; ++t) {
    // Building a tree also writes it to the output. A negative size marks failure, which is
    // reported once after the loop.
    int32_t size = DrostCompBuildTree(s->tree[t]);
    if (size < 0)
      complex = true;
    h.treeSize[t] = uint32_t(size < 0 ? 0 : size);
  }
  if (complex) {
    job->complexityError = 1;
    Fail(job, "  Complexity error - try compressing with a lower data rate.");
    return 0;
  }
  StreamAlignByte(out);
  while (StreamTell(out) % DROST_FIRST_FRAME_ALIGN)
    StreamWriteU8(out, 0);
  // The padding is included, so the first frame starts exactly this many bytes after the tables.
  h.treeBytes = uint32_t(StreamTell(out) - treeStart);
  StreamSeek(job->temp, 0);
  uint32_t largest = 0;
  std::vector<uint8_t> chunk(1024);
  DrostCompSlot slot;
  std::memset(&slot, 0, sizeof slot);
  slot.frame = s->pass2Frame.data();
  for (uint32_t i = 0; i < f; ++i) {
    job->frame = i;
    job->percent = (i * 8 + 8) / f + 92;
    // Only a ring frame has this index; the rewind makes the first input frame come round again.
    if (i == c.frames && job->source.reset)
      job->source.reset(job->source.user);
    if (*job->cancel || !DrostCompFetchFrame(job, &slot, i == 0))
      return 0;
    const uint64_t start = StreamTell(out);
    const bool key = c.key[i] != 0;
    if (slot.changed) {
      size_t n = DrostCompMakePalette(chunk.data(), slot.palette, s->previousPalette, key && i > 0);
      if (n) {
        StreamWrite(out, chunk.data(), uint32_t(n));
        types[i] |= DFT_PALETTE;
      }
    }
    // Sound comes before the block records in the temporary file, and before the blocks in the
    // output, so these steps cannot be swapped.
    uint32_t sound = DrostCompCopyAudioChunk(job);
    if (sound == 0xFFFFFFFFu) {
      Fail(job, "Error reading the temporary file.");
      return 0;
    }
    if (sound) {
      types[i] |= DrostFrameTypeSound(0);
      if (sound > largest)
        largest = sound;
    }
    DrostCompGatherBlocks(s, slot.frame, s->cur.data());
    if (!DrostCompReadBlockRecords(job)) {
      Fail(job, "Error reading the temporary file.");
      return 0;
    }
    DrostCompRunWriters(job, true);
    for (DrostTree *t : s->tree)
      DrostCompResetTreeStats(t);
    // Padding to a multiple of 4 leaves the low two bits of the size free: 1001 bytes become 1004
    // before the key flag is merged in.
    StreamAlignByte(out);
    while ((StreamTell(out) - start) % 4)
      StreamWriteU8(out, 0);
    if (out->writeError) {
      job->writeError = 1;
      Fail(job, "Error writing to disk - probably out of disk space.");
      return 0;
    }
    job->outputBytes = StreamTell(out);
    sizes[i] = uint32_t(StreamTell(out) - start) | (key ? uint32_t(DFS_KEY_FRAME) : 0u);
  }
  job->largestChunk = largest;
  uint64_t end = StreamTell(out);
  StreamSeek(out, 0);
  if (job->sound) {
    h.soundChunkMax[0] = largest;
    h.trackWord[0] = DrostCompTrackWord(job->sound, 0);
  }
  StreamWrite(out, &h, sizeof h);
  StreamWrite(out, sizes.data(), f * 4);
  StreamWrite(out, types.data(), f);
  StreamSeek(out, end);
  if (out->writeError) {
    job->writeError = 1;
    Fail(job, "Error writing to disk - probably out of disk space.");
    return 0;
  }
  return 1;
}
