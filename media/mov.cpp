// MOV and MP4 reading: the box walk, the sample tables of every track, the frame count and rate
// of the video track.
#include "media/mov.h"

#include <cstdio>
#include <cstring>

namespace {

enum : uint32_t {
  MAX_NESTING = 16,               // deeper containers are skipped
  MAX_PAYLOAD = 1u << 28,         // larger table boxes are not read into memory
  MAX_SAMPLE_BYTES = 0x3FFFFFFF,  // a larger sample makes the table inconsistent
};

uint16_t Be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
// Each byte is widened to unsigned before the shift; a plain int would be shifted into its sign
// bit when the top byte is 0x80 or more.
uint32_t Be32(const uint8_t *p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t Be64(const uint8_t *p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

// The track that boxes met during the walk belong to. ParseBox lets trackCount reach
// MOV_MAX_TRACKS + 1, so while a 33rd track is walked this returns null and its tables do not
// overwrite those of the 32nd.
MediaMovTrack *CurrentTrack(MediaMovFile *m)
{
  // Track boxes before the first 'trak' or after the last one kept are ignored.
  if (m->trackCount == 0 || m->trackCount > MOV_MAX_TRACKS)
    return nullptr;
  return &m->tracks[m->trackCount - 1];
}

// The payload of a table box, read whole; null when it is too large or cannot be read.
uint8_t *ReadPayload(MediaMovFile *m, uint64_t at, uint64_t bytes)
{
  if (bytes == 0 || bytes > MAX_PAYLOAD)
    return nullptr;
  uint8_t *p = static_cast<uint8_t *>(PlatAlloc(bytes));
  if (!p)
    return nullptr;
  // A short read counts as failure, so ParseTables does not see bytes that were never filled. On
  // success the caller owns the buffer.
  if (MediaMovReadAt(m, at, p, uint32_t(bytes)) != bytes) {
    PlatFree(p);
    return nullptr;
  }
  return p;
}

// A table of count entries of the given size; count is first bounded by what the payload holds.
template <typename T>
T *NewTable(uint64_t count)
{
  // A count of 0 still allocates one element, so null means a failed allocation and not an empty
  // table; BuildSampleTable depends on this for tracks without chunks.
  T *t = static_cast<T *>(PlatAlloc(count ? count * sizeof(T) : sizeof(T)));
  if (t)
    std::memset(t, 0, count ? count * sizeof(T) : sizeof(T));
  return t;
}

// ParseBox and ParseRange call each other: a container box hands its payload to ParseRange, which
// calls ParseBox for each child.
uint64_t ParseBox(MediaMovFile *m, uint64_t at, uint64_t limit);

// Boxes one after another from start to end; stops at a box that does not move the walk on.
void ParseRange(MediaMovFile *m, uint64_t start, uint64_t end)
{
  // The depth lives in the file object because the recursion also passes through
  // ParseSampleDescriptions. Each increment is matched by the decrement after the loop.
  if (m->depth >= int32_t(MAX_NESTING))
    return;
  m->depth++;
  for (uint64_t pos = start; pos + 8 <= end;) {
    uint64_t next = ParseBox(m, pos, end);
    // ParseBox returns 0 on failure, and this test also keeps a malformed size from looping
    // forever.
    if (next <= pos)
      break;
    pos = next;
  }
  m->depth--;
}

// Turns the payload p of n bytes into the track's own table. Entry counts from the file are cut to
// what the payload can hold, and the table of an earlier box of the same kind is freed first, so
// the last box wins. When an allocation fails the count becomes 0, which keeps the copy loops and
// later readers off the null table.
void ParseTables(MediaMovFile *m, MediaMovTrack *t, uint32_t type, const uint8_t *p, uint64_t n)
{
  if (n < 8)
    return;
  uint32_t count = Be32(p + 4);
  switch (type) {
  case ProResFourcc("stts"): {
    // The 8 bytes ahead of the entries are version, flags and count. A 40-byte payload holds (40 -
    // 8) / 8 = 4 pairs, even if its count says 1000.
    uint64_t fit = (n - 8) / 8;
    count = count < fit ? count : uint32_t(fit);
    PlatFree(t->timeToSample);
    t->timeToSample = NewTable<uint32_t>(uint64_t(count) * 2);
    t->timeToSampleCount = t->timeToSample ? count : 0;
    for (uint32_t i = 0; i < t->timeToSampleCount * 2; ++i)
      t->timeToSample[i] = Be32(p + 8 + 4 * i);
    break;
  }
  case ProResFourcc("stsc"): {
    uint64_t fit = (n - 8) / 12;
    count = count < fit ? count : uint32_t(fit);
    PlatFree(t->sampleToChunk);
    t->sampleToChunk = NewTable<uint32_t>(uint64_t(count) * 3);
    t->sampleToChunkCount = t->sampleToChunk ? count : 0;
    // MAX_PAYLOAD bounds the entry count, so neither count * 3 nor the byte offset 4 * i can wrap
    // in 32 bits.
    for (uint32_t i = 0; i < t->sampleToChunkCount * 3; ++i)
      t->sampleToChunk[i] = Be32(p + 8 + 4 * i);
    break;
  }
  case ProResFourcc("stsz"): {
    if (n < 12)
      return;
    t->fixedSampleSize = Be32(p + 4);
    count = Be32(p + 8);
    // A value already set from the sound description is kept; if 'stsd' comes later,
    // SetSoundFormat replaces this one.
    if (t->frameBytes == 0)
      t->frameBytes = t->fixedSampleSize;
    PlatFree(t->sampleSizes);
    t->sampleSizes = nullptr;
    t->sampleSizeCount = 0;
    // A nonzero fixed size applies to all samples and no size list follows, so sampleSizes stays
    // null and BuildSampleTable uses fixedSampleSize.
    if (t->fixedSampleSize) {
      // Samples of a fixed size cannot outnumber the bytes of the file.
      uint64_t fit = m->fileSize / t->fixedSampleSize;
      t->sampleCount = count < fit ? count : uint32_t(fit);
      break;
    }
    uint64_t fit = (n - 12) / 4;
    count = count < fit ? count : uint32_t(fit);
    t->sampleSizes = NewTable<uint32_t>(count);
    t->sampleSizeCount = t->sampleSizes ? count : 0;
    t->sampleCount = t->sampleSizeCount;
    for (uint32_t i = 0; i < t->sampleSizeCount; ++i)
      t->sampleSizes[i] = Be32(p + 12 + 4 * i);
    break;
  }
  case ProResFourcc("stz2"): {
    if (n < 12)
      return;
    uint32_t field = p[7];
    if (field != 4 && field != 8 && field != 16)
      return;
    count = Be32(p + 8);
    // Sizes are packed by bits: 3 bytes of 4-bit fields hold 3 * 8 / 4 = 6 sizes.
    uint64_t fit = (n - 12) * 8 / field;
    count = count < fit ? count : uint32_t(fit);
    t->fixedSampleSize = 0;
    PlatFree(t->sampleSizes);
    t->sampleSizes = NewTable<uint32_t>(count);
    t->sampleSizeCount = t->sampleSizes ? count : 0;
    t->sampleCount = t->sampleSizeCount;
    const uint8_t *s = p + 12;
    for (uint32_t i = 0; i < t->sampleSizeCount; ++i) {
      // Two sizes share a byte, the high half first: 0x5A gives 5 for the even index and 10 for
      // the odd one.
      if (field == 4)
        t->sampleSizes[i] = (i & 1) ? s[i / 2] & 15 : s[i / 2] >> 4;
      else if (field == 8)
        t->sampleSizes[i] = s[i];
      else
        t->sampleSizes[i] = Be16(s + 2 * i);
    }
    break;
  }
  case ProResFourcc("stco"):
  case ProResFourcc("co64"): {
    // Both box types end up as 64-bit offsets, so later code need not know which one the file had.
    uint32_t width = type == ProResFourcc("co64") ? 8 : 4;
    uint64_t fit = (n - 8) / width;
    count = count < fit ? count : uint32_t(fit);
    PlatFree(t->chunkOffsets);
    t->chunkOffsets = NewTable<uint64_t>(count);
    t->chunkCount = t->chunkOffsets ? count : 0;
    for (uint32_t i = 0; i < t->chunkCount; ++i)
      t->chunkOffsets[i] = width == 8 ? Be64(p + 8 + 8 * i) : Be32(p + 8 + 4 * i);
    break;
  }
  default:
    break;
  }
}

// Bytes per sample frame, float, byte order and PCM of a sound description's format; the
// delivered sound is little-endian.
void SetSoundFormat(MediaMovTrack *t, uint32_t format, uint32_t flags)
{
  uint32_t ch = t->channels, b = t->bits;
  // Needs littleEndian settled beforehand; ParseSampleDescriptions walks the child boxes, where
  // 'enda' is found, before it calls here.
  int bigEndian = !t->littleEndian;
  t->isPcm = 1;
  t->isFloat = 0;
  t->byteSwap = 0;
  switch (format) {
  case ProResFourcc("lpcm"):
    // For 'lpcm' the flags carry the layout: bit 0 marks float samples and bit 1 big-endian ones.
    // The sample width stays as the description gave it.
    t->isFloat = flags & 1;
    t->byteSwap = (flags & 2) != 0;
    break;
  case ProResFourcc("fl32"): b = 32, t->isFloat = 1, t->byteSwap = bigEndian; break;
  case ProResFourcc("fl64"): b = 64, t->isFloat = 1, t->byteSwap = bigEndian; break;
  case ProResFourcc("in24"): b = 24, t->byteSwap = bigEndian; break;
  case ProResFourcc("in32"): b = 32, t->byteSwap = bigEndian; break;
  case ProResFourcc("raw "): b = 8; break;
  case ProResFourcc("sowt"): b = 16; break;
  case ProResFourcc("twos"): b = 16, t->byteSwap = 1; break;
  default: t->isPcm = 0; break;
  }
  t->bits = b;
  // For example, 24-bit stereo gives 24 / 8 * 2 = 6 bytes. Channels or bits that were zeroed as
  // out of range give 0.
  t->frameBytes = b / 8 * ch;
}

// Depends on t->kind, so 'hdlr' has to come before 'stsd' in the track; otherwise the descriptions
// are counted but not interpreted. With several video descriptions the last one sets the codec and
// coded size, while for sound the first one counts.
void ParseSampleDescriptions(MediaMovFile *m, MediaMovTrack *t, uint64_t at, uint64_t end)
{
  uint8_t head[8];
  if (MediaMovReadAt(m, at, head, 8) != 8)
    return;
  uint32_t count = Be32(head + 4);
  uint64_t pos = at + 8;
  for (uint32_t i = 0; i < count && pos + 8 <= end; ++i) {
    // Zero filled, so fields beyond the end of the box read as 0.
    uint8_t d[72] = {};
    uint64_t avail = end - pos < sizeof d ? end - pos : sizeof d;
    if (MediaMovReadAt(m, pos, d, uint32_t(avail)) != avail)
      return;
    uint32_t size = Be32(d), format = Be32(d + 4);
    // A size below its own 8-byte header could leave pos standing still, so the list ends here.
    if (size < 8)
      return;
    uint64_t descEnd = pos + size < end ? pos + size : end;
    if (t->kind == 1) {
      m->videoCodec = format;
      if (size >= 36) {
        t->codedWidth = Be16(d + 32);
        t->codedHeight = Be16(d + 34);
      }
      // Child boxes start after the 86 bytes of fixed fields of a video description. ParseBox sets
      // hasAlpha if it meets 'ALFA' among them.
      ParseRange(m, pos + 86, descEnd);
    } else if (t->kind == 2 && i == 0) {
      t->soundFormat = format;
      uint32_t version = Be16(d + 16), flags = 0;
      t->channels = Be16(d + 24);
      t->bits = Be16(d + 26);
      t->sampleRate = Be16(d + 32);
      uint64_t children = pos + 36;
      if (version == 1) {
        uint32_t bytesPerPacket = Be32(d + 40);
        // In version 1 the real sample width comes from the packet size: 3 bytes give 24 bits,
        // whatever the older 16-bit field says.
        if (bytesPerPacket)
          t->bits = bytesPerPacket * 8;
        children = pos + 52;
      } else if (version == 2) {
        double rate;
        uint64_t bits = Be64(d + 40);
        std::memcpy(&rate, &bits, 8);
        // The range test comes before the cast, since converting an out-of-range double to an
        // integer is undefined. A NaN fails both comparisons and gives 0.
        t->sampleRate = rate > 0 && rate < 4294967295.0 ? uint32_t(rate) : 0;
        t->channels = Be32(d + 48);
        t->bits = Be32(d + 56);
        flags = Be32(d + 60);
        children = pos + 72;
      }
      // Cleared before the walk, so the byte order comes from an 'enda' box of this description,
      // commonly inside 'wave'.
      t->littleEndian = 0;
      ParseRange(m, children, descEnd);
      // Counts from the file become divisors and sizes: keep them small.
      if (t->channels > 64 || t->bits > 64)
        t->channels = t->bits = 0;
      SetSoundFormat(t, format, flags);
    }
    t->descriptionCount++;
    pos += size;
  }
}

// Reads one box header at the given offset, handles the box and returns the offset just past it,
// or 0 to end the walk. Payloads of unknown types are skipped without being read.
uint64_t ParseBox(MediaMovFile *m, uint64_t at, uint64_t limit)
{
  uint8_t h[16];
  if (MediaMovReadAt(m, at, h, 8) != 8)
    return 0;
  uint64_t size = Be32(h);
  uint32_t type = Be32(h + 4);
  uint64_t header = 8;
  // A 32-bit size of 1 means the real size follows the type as 64 bits, which makes the header 16
  // bytes long.
  if (size == 1) {
    if (MediaMovReadAt(m, at + 8, h + 8, 8) != 8)
      return 0;
    size = Be64(h + 8);
    header = 16;
  } else if (size == 0) {
    size = header;  // whatever follows is read as further boxes of this level
  }
  // A box that claims to run past its parent is cut at the parent's end, so a truncated file still
  // yields the boxes it has.
  if (size < header || size > limit - at)
    size = size < header ? 0 : limit - at;
  if (size == 0)
    return 0;  // the walk ends here
  uint64_t start = at + header, end = at + size;
  // Taken before a 'trak' raises the count; boxes inside that track look it up again in their own
  // ParseBox call.
  MediaMovTrack *t = CurrentTrack(m);
  switch (type) {
  case ProResFourcc("trak"):
    // The count stops at MOV_MAX_TRACKS + 1, a value that marks the current track as dropped.
    if (m->trackCount <= MOV_MAX_TRACKS)
      m->trackCount++;
    if (m->trackCount <= MOV_MAX_TRACKS)
      m->tracks[m->trackCount - 1].kind = 0;
    ParseRange(m, start, end);
    break;
  case ProResFourcc("moov"): case ProResFourcc("mdia"): case ProResFourcc("minf"): case ProResFourcc("mvex"):
  case ProResFourcc("stbl"): case ProResFourcc("traf"): case ProResFourcc("tref"): case ProResFourcc("udta"):
  case ProResFourcc("sinf"): case ProResFourcc("schi"): case ProResFourcc("dinf"): case ProResFourcc("edts"):
  case ProResFourcc("wave"):
    ParseRange(m, start, end);
    break;
  case ProResFourcc("ALFA"):
    m->hasAlpha = 1;
    break;
  case ProResFourcc("mvhd"):
  case ProResFourcc("mdhd"):
  case ProResFourcc("tkhd"):
  case ProResFourcc("hdlr"):
  case ProResFourcc("enda"): {
    uint8_t p[96] = {};
    uint64_t n = end - start < sizeof p ? end - start : sizeof p;
    if (MediaMovReadAt(m, start, p, uint32_t(n)) != n)
      break;
    // Version 1 stores creation and modification times in 64 bits instead of 32, which moves the
    // later fields: the time scale goes from byte 12 to byte 20.
    int v1 = p[0] == 1;
    if (type == ProResFourcc("mvhd") && n >= 24) {
      uint32_t scale = Be32(p + (v1 ? 20 : 12));
      // The scale is kept nonzero because rates are computed from it.
      m->timeScale = scale ? scale : 1;
    } else if (type == ProResFourcc("mdhd") && t && n >= 24) {
      uint32_t scale = Be32(p + (v1 ? 20 : 12));
      t->timeScale = scale ? scale : 1;
    } else if (type == ProResFourcc("tkhd") && t && n >= (v1 ? 92u : 80u)) {
      // Sizes are 16.16 fixed point and the fraction is dropped: 0x07800000 becomes 1920.
      t->width = Be32(p + (v1 ? 88 : 76)) >> 16;
      t->height = Be32(p + (v1 ? 92 : 80)) >> 16;
    } else if (type == ProResFourcc("hdlr") && t && n >= 12 && Be32(p + 4) != ProResFourcc("dhlr")) {
      // The data handler of 'minf' names how data is found, not what the track holds.
      uint32_t sub = Be32(p + 8);
      // When several tracks share a kind, the index of the last one is kept.
      int32_t index = int32_t(m->trackCount - 1);
      t->kind = 0;
      if (sub == ProResFourcc("vide"))
        t->kind = 1, m->videoTrack = index;
      else if (sub == ProResFourcc("soun"))
        t->kind = 2, m->soundTrack = index;
      else if (sub == ProResFourcc("subp") || sub == ProResFourcc("clcp"))
        t->kind = 3, m->subtitleTrack = index;
    } else if (type == ProResFourcc("enda") && t && n >= 2) {
      t->littleEndian = Be16(p) == 1;
    }
    break;
  }
  case ProResFourcc("stsd"):
    if (t)
      ParseSampleDescriptions(m, t, start, end);
    break;
  case ProResFourcc("stts"): case ProResFourcc("stsc"): case ProResFourcc("stsz"): case ProResFourcc("stz2"):
  case ProResFourcc("stco"): case ProResFourcc("co64"): {
    if (!t)
      break;
    uint8_t *p = ReadPayload(m, start, end - start);
    if (p)
      ParseTables(m, t, type, p, end - start);
    PlatFree(p);
    break;
  }
  default:
    break;  // 'stss', 'stps', 'sbgp', 'elst', 'tmcd', 'ftyp' and the rest: nothing is used
  }
  return end;
}

// Sample-to-chunk entries made strictly increasing from chunk 1, every count at least 1.
void RepairSampleToChunk(MediaMovTrack *t)
{
  uint32_t *e = t->sampleToChunk;
  // Runs from the last entry back, so the following entry is already repaired when the current one
  // is compared with it.
  for (int64_t i = int64_t(t->sampleToChunkCount) - 1; i >= 0; --i) {
    uint32_t *c = e + 3 * i;
    // Worked out anew each round: dropping the final entry below makes the one before it the last.
    const int last = i + 1 == int64_t(t->sampleToChunkCount);
    const uint32_t *next = last ? nullptr : c + 3, *prev = i > 0 ? c - 3 : nullptr;
    // Entry i cannot start before chunk i + 1, as the starts rise strictly from 1.
    int bad = (next && c[0] >= next[0]) || (prev && c[0] <= prev[0]) ||
              uint64_t(c[0]) < uint64_t(i) + 1 || c[1] < 1 || c[2] < 1;
    if (!bad)
      continue;
    // A bad entry with a successor becomes one chunk in front of it with the same values. Starts
    // 1, 1, 3 turn into 1, 2, 3, and the second entry takes its sample count from the third.
    if (next) {
      c[0] = next[0] - 1;
      c[1] = next[1];
      c[2] = next[2];
    } else if (c[1] == 0 && i > 0) {
      // A final entry without samples is dropped, so the entry before it covers the remaining
      // chunks.
      t->sampleToChunkCount--;
    } else {
      if (uint64_t(c[0]) < uint64_t(i) + 1)
        c[0] = uint32_t(i + 1);
      if (prev && c[0] <= prev[0])
        c[0] = prev[0] + 1 < 2147483647u ? prev[0] + 1 : 2147483647u;
      c[1] = c[1] ? c[1] : 1;
      c[2] = c[2] ? c[2] : 1;
    }
  }
}

// Samples per chunk of chunk n (1-based), walking the entries forward; *entry is the cursor.
uint32_t SamplesOfChunk(const MediaMovTrack *t, uint32_t n, uint32_t *entry)
{
  // An entry holds until the next one starts, and the last holds for all later chunks. With starts
  // 1 and 4 and counts 10 and 2, chunks 1 to 3 have 10 samples and later ones 2. The cursor never
  // moves back, so callers start it at 0 and ask for chunks in rising order.
  while (*entry + 1 < t->sampleToChunkCount && t->sampleToChunk[3 * (*entry + 1)] <= n)
    ++*entry;
  if (!t->sampleToChunkCount || t->sampleToChunk[3 * *entry] > n)
    return 0;
  return t->sampleToChunk[3 * *entry + 1];
}

// Lays out where the data lies: one row per chunk for sound, one row per sample for other tracks.
// Returns 0 for inconsistent tables, which makes MediaMovOpen reject the whole file; a table
// already allocated stays with the track for MediaMovFree.
int BuildSampleTable(MediaMovTrack *t)
{
  RepairSampleToChunk(t);
  uint64_t entries = 0;
  uint32_t cursor = 0;
  if (t->kind == 2) {
    entries = t->chunkCount;
  } else {
    for (uint32_t c = 0; c < t->chunkCount; ++c) {
      entries += SamplesOfChunk(t, c + 1, &cursor);
      // Chunks may hold fewer samples than the size table lists, but not more. Testing inside the
      // loop also bounds the allocation that follows.
      if (entries > t->sampleCount)
        return 0;
    }
  }
  t->table = NewTable<MediaMovSample>(entries);
  if (!t->table)
    return 0;
  uint64_t k = 0;
  // The second pass starts over at chunk 1, so the cursor has to go back too.
  cursor = 0;
  for (uint32_t c = 0; c < t->chunkCount; ++c) {
    uint32_t spc = SamplesOfChunk(t, c + 1, &cursor);
    uint64_t offset = t->chunkOffsets[c];
    if (t->kind == 2) {
      t->table[k].offset = offset;
      t->table[k].size = uint64_t(spc) * t->frameBytes;
      ++k;
      continue;
    }
    for (uint32_t s = 0; s < spc; ++s, ++k) {
      uint32_t size = t->fixedSampleSize;
      if (!size)
        size = k < t->sampleSizeCount ? t->sampleSizes[k] : 0;
      if (size > MAX_SAMPLE_BYTES)
        return 0;
      t->table[k].offset = offset;
      t->table[k].size = size;
      // Samples lie back to back within a chunk: at chunk offset 1000, sizes 300 and 200 give
      // offsets 1000 and 1300.
      offset += size;
    }
  }
  t->tableCount = uint32_t(k);
  return 1;
}

}  // namespace

// Returns the bytes actually read, 0 if the position cannot be reached; callers compare the result
// with what they asked for. The stream position is moved and not restored.
uint32_t MediaMovReadAt(MediaMovFile *mov, uint64_t offset, void *buffer, uint32_t length)
{
  if (!mov || !mov->file || offset > mov->fileSize)
    return 0;
  StreamSeek(mov->file, offset);
  if (StreamTell(mov->file) != offset)
    return 0;
  return StreamRead(mov->file, buffer, length);
}

uint64_t MediaMovParseBoxes(MediaMovFile *mov, FileStream *stream)
{
  // The stream supplies just the starting offset; the reading goes through mov->file, so file and
  // fileSize must be set before the call.
  uint64_t at = StreamTell(stream);
  return ParseBox(mov, at, mov->fileSize);
}

MediaMovFile *MediaMovOpen(const char *path)
{
  FileStream *s = StreamOpenRead(65536, path, STREAM_ACCESS_READ);
  if (!s) {
    std::printf("error: cannot open %s\n", path);
    return nullptr;
  }
  MediaMovFile *m = NewTable<MediaMovFile>(1);
  if (!m) {
    StreamClose(s);
    return nullptr;
  }
  // Stored before parsing, so from here on MediaMovFree also closes the stream.
  m->file = s;
  m->fileSize = StreamSize(s);
  m->timeScale = 1;
  // Index 0 is a valid track, so the zero fill cannot stand for "none".
  m->videoTrack = m->soundTrack = m->subtitleTrack = -1;
  for (uint64_t pos = 0; pos + 8 <= m->fileSize;) {
    // Parsing leaves the stream wherever its last read ended, so the position is set again for
    // each top-level box.
    StreamSeek(s, pos);
    uint64_t next = MediaMovParseBoxes(m, s);
    if (next <= pos)
      break;
    pos = next;
  }
  // trackCount can be one more than the array holds, so it needs this limit before it is used as a
  // loop bound.
  uint32_t kept = m->trackCount < MOV_MAX_TRACKS ? m->trackCount : MOV_MAX_TRACKS;
  for (uint32_t i = 0; i < kept; ++i) {
    if (!BuildSampleTable(&m->tracks[i])) {
      MediaMovFree(m);
      return nullptr;
    }
  }
  return m;
}

void MediaMovFree(MediaMovFile *mov)
{
  if (!mov)
    return;
  // Walks the full array rather than trackCount, which may exceed it; unused slots hold null
  // pointers from the zero fill in MediaMovOpen.
  for (MediaMovTrack &t : mov->tracks) {
    PlatFree(t.timeToSample);
    PlatFree(t.sampleToChunk);
    PlatFree(t.sampleSizes);
    PlatFree(t.chunkOffsets);
    PlatFree(t.table);
  }
  if (mov->file)
    StreamClose(mov->file);
  std::memset(mov, 0, sizeof *mov);
  PlatFree(mov);
}

void MediaMovTrackRate(const MediaMovFile *mov, const MediaMovTrack *track, uint64_t *frames,
                       uint64_t *rateNum, uint64_t *rateDen, int32_t *differ)
{
  uint64_t total = 0;
  uint32_t most = 0, duration = 0;
  int32_t different = 0;
  for (uint32_t i = 0; i < track->timeToSampleCount; ++i) {
    uint32_t count = track->timeToSample[2 * i], delta = track->timeToSample[2 * i + 1];
    total += count;
    // The delta shared by the largest run of samples stands for the frame duration; on a tie the
    // earlier entry stays. A single odd last frame therefore does not change the rate. An empty
    // table leaves duration, and with it the rate's denominator, at 0.
    if (i == 0 || count > most) {
      most = count;
      duration = delta;
    }
    if (count != track->timeToSample[0])
      different = 1;
  }
  // (frames x T) / (frames x d) reduced is T / d reduced, without the product's overflow.
  uint64_t scale = track->timeScale ? track->timeScale : mov->timeScale;
  // With scale 600 and delta 25 the divisor is 25 and the rate 24 / 1; 30000 and 1001 share no
  // factor and stay as they are.
  uint64_t g = MediaGcd(scale, duration);
  *frames = total;
  *rateNum = g ? scale / g : scale;
  *rateDen = g ? duration / g : duration;
  if (differ)
    *differ = different;
}
