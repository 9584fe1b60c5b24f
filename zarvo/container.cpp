// The Zarvo container as a reader sees it: header checks, the extension's size, the frame index
// widened past 4 GB, the one-second window and the colour matrices.
#include "zarvo/zarvo.h"

#include <cstring>

namespace {

// Validates and decodes the parts of a file that precede its frames. Header parsing reads
// little-endian words and refuses impossible values with an error text; the index builder then
// widens the stored 32-bit offsets to 64 bits, checks each frame's size and finds the busiest run
// of one second's frames. The extension size and the colour matrix both follow from the magic and
// video flags, with built-in matrices where the extension supplies none.
uint32_t ReadU32(const uint8_t *p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int16_t ReadI16(const uint8_t *p)
{
  return int16_t(uint16_t(p[0] | p[1] << 8));
}

const char kCorruptHeader[] = "The file has a corrupt header.";
const char kBadFrameSize[] = "This file has bad frame size data.";

const float kLimitedRange[16] = {
    1.595794677734375f, -0.8134765625f, 0.0f, 0.0f,
    0.0f, -0.391448974609375f, 2.017822265625f, 0.0f,
    -0.8740693926811218f, 0.531782329082489f, -1.085910677909851f, 1.0f,
    1.16412353515625f, 1.16412353515625f, 1.16412353515625f, 0.0f,
};

const float kFullRange[16] = {
    1.402f, -0.71414f, 0.0f, 0.0f,
    0.0f, -0.34414f, 1.772f, 0.0f,
    -0.703749f, 0.5312150716781616f, -0.8894745111465454f, 1.0f,
    1.0f, 1.0f, 1.0f, 0.0f,
};

}  // namespace

// Needs 44 readable bytes. The fields are filled in before the checks, so header is overwritten
// even when 0 is returned.
int ZarvoParseFileHeader(const void *bytes, ZarvoFileHeader *header)
{
  const uint8_t *b = static_cast<const uint8_t *>(bytes);
  uint32_t w[11];
  for (int i = 0; i < 11; ++i)
    w[i] = ReadU32(b + 4 * i);
  header->magic = w[0];
  header->sizeLess8 = w[1];
  header->framesWritten = w[2];
  header->largestFrame = w[3];
  header->frameCount = w[4];
  header->rateNumerator = w[7];
  header->rateDivisor = w[8];
  header->videoFlags = w[9];
  header->trackCount = w[10] & ~ZARVO_TRACK_COUNT_IGNORED;

  // Compared unsigned so that no stored value slips past as a negative number.
  uint32_t width = w[5];
  // A negative width counts by its magnitude: 0xFFFFFD80 becomes 640.
  if (width & 0x80000000u)
    width = 0u - width;
  uint32_t height = w[6];
  // Not a negation: the sum wraps, so 0x810001E0 becomes 0x1E0, or 480, while a small negative
  // such as -480 turns into a huge value.
  if (height & 0x80000000u)
    height += 0x7F000000u;
  header->width = int32_t(width);
  header->height = int32_t(height);

  if (!ZarvoIsMagic(header->magic)) {
    ZarvoSetError("Not a Zarvo file.");
    return 0;
  }
  if (header->framesWritten == 0) {
    ZarvoSetError("The file doesn't contain any compressed frames yet.");
    return 0;
  }
  if (header->frameCount < header->framesWritten || header->frameCount > ZARVO_MAX_FRAMES ||
      header->trackCount > ZARVO_MAX_TRACKS || width > ZARVO_MAX_DIMENSION || width == 0 ||
      height > ZARVO_MAX_DIMENSION || height == 0 || header->rateNumerator == 0 ||
      header->rateDivisor == 0) {
    ZarvoSetError(kCorruptHeader);
    return 0;
  }
  return 1;
}

uint32_t ZarvoExtensionBytes(uint32_t magic, uint32_t videoFlags)
{
  if (!ZarvoIsGen1RevK(magic) && !ZarvoHasHeaderExtension(magic))
    return 0;
  // Four bytes are present even with no text words and no matrix. The HDR matrix takes precedence,
  // so the two matrix sizes are never added together.
  uint32_t bytes = (videoFlags >> ZVF_TEXT_WORDS_SHIFT) * 4 + 4;
  if (videoFlags & ZVF_HDR)
    bytes += ZARVO_HDR_MATRIX_BYTES;
  else if (videoFlags & ZVF_COLOR_MATRIX)
    bytes += ZARVO_COLOR_MATRIX_BYTES;
  return bytes;
}

uint32_t ZarvoFramesPerSecond(uint32_t numerator, uint32_t divisor)
{
  if (divisor == 0)
    return 1;
  // Rounds to nearest in 64 bits, so the addition cannot overflow: 30000 / 1001 gives 30. Rates
  // that round to 0 are raised to 1 below.
  uint32_t n = uint32_t((uint64_t(numerator) + divisor / 2) / divisor);
  return n ? n : 1;
}

int ZarvoBuildFrameIndex(const uint32_t *stored, uint64_t *index, uint32_t n,
                         uint32_t framesPerSecond, uint64_t dataStart, uint32_t largestFrame,
                         uint64_t *fileSizeLess8, ZarvoIndexInfo *info)
{
  // From the last entry down, so that stored and index may share their start.
  for (uint32_t i = n + 1; i-- > 0;) {
    // There are n + 1 entries, the last marking the end of the final frame. Writing index[i]
    // covers stored entries 2i and 2i + 1, which have already been read.
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(stored) + 4 * uint64_t(i), 4);
    uint64_t wide = v;
    std::memcpy(&index[i], &wide, 8);
  }

  // Each step is the 32-bit modular difference: a decrease is a wrap past 4 GB only when that
  // step is a believable frame; a repeated or shrinking damaged entry is refused, not a 4 GB frame.
  uint64_t maxFrame = largestFrame < ZARVO_MAX_FRAME_BYTES ? largestFrame : ZARVO_MAX_FRAME_BYTES;
  uint64_t carry = 0;
  uint32_t allKey = 1;
  if ((uint32_t(index[0]) & ~3u) < dataStart) {
    ZarvoSetError(kBadFrameSize);
    return 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t a = uint32_t(index[i]), b = uint32_t(index[i + 1]);
    allKey &= a & 1;
    // The low two bits are flags, not offset. From 0xFFFFFF00 to 0x00000100 the step is 0x200, and
    // the drop adds 4 GB to the carry for later entries. The carry has no low bits, so flags
    // survive.
    uint32_t step = (b & ~3u) - (a & ~3u);
    index[i] += carry;
    if (step > maxFrame) {
      ZarvoSetError(kBadFrameSize);
      return 0;
    }
    if ((b & ~3u) < (a & ~3u))
      carry += 1ull << 32;
  }
  index[n] += carry;
  // The stored size is widened by the same carry, and the caller's copy changes only once the last
  // frame is known to end within the file. The index itself may be partly widened on failure.
  uint64_t sizeLess8 = *fileSizeLess8 + carry;
  if ((index[n] & ~3ull) > sizeLess8 + 8) {
    ZarvoSetError(kBadFrameSize);
    return 0;
  }
  *fileSizeLess8 = sizeLess8;

  uint32_t N = framesPerSecond ? framesPerSecond : 1;
  uint64_t best = 0;
  uint32_t bestStart = 0;
  if (n > N) {
    for (uint32_t j = 0; j + N < n; ++j) {
      uint64_t w = (index[j + N] & ~3ull) - (index[j] & ~3ull);
      if (w > best) {
        best = w;
        bestStart = j;
      }
    }
  }
  if (best == 0) {
    // With no window measured, the average frame size is scaled to N frames: 10 frames totalling
    // 1000 bytes at N = 30 give 3000. The division requires n to be nonzero.
    best = uint64_t(N) * ((index[n] & ~3ull) - (index[0] & ~3ull)) / n;
    bestStart = 0;
  }
  info->largestWindow = best;
  info->windowStart = bestStart;
  info->allKey = allKey;
  return 1;
}

void ZarvoGetColorMatrix(uint32_t magic, uint32_t videoFlags, uint32_t handleFlags,
                         const uint8_t *extension, uint32_t extensionBytes, float matrix[16])
{
  // A matrix is read only from within the extension; a revision without one uses the built-in.
  if ((videoFlags & ZVF_HDR) && extension && extensionBytes >= ZARVO_HDR_MATRIX_BYTES + 4) {
    for (int i = 0; i < 16; ++i)
      matrix[i] = 0.0f;
    for (int i = 0; i < 5; ++i)
      matrix[i] = float(ReadI16(extension + 2 * i)) * (1.0f / 32767.0f);
    // The sixth value stays an unscaled integer, unlike the five before it, where 32767 maps to
    // 1.0.
    matrix[5] = float(ReadI16(extension + 10));
    return;
  }
  // An HDR file whose extension is too short falls through to the built-in matrix, because its
  // data must not be read as this layout. Here 4096 maps to 1.0.
  if (!(videoFlags & ZVF_HDR) && (videoFlags & ZVF_COLOR_MATRIX) && extension &&
      extensionBytes >= ZARVO_COLOR_MATRIX_BYTES + 4) {
    for (int row = 0; row < 4; ++row) {
      for (int col = 0; col < 3; ++col)
        matrix[row * 4 + col] = float(ReadI16(extension + 2 * (row * 3 + col))) * (1.0f / 4096.0f);
      matrix[row * 4 + 3] = 0.0f;
    }
    return;
  }
  std::memcpy(matrix, (handleFlags & ZVF_EXT) ? kFullRange : kLimitedRange, 16 * sizeof(float));
  // Exchanges the first two rows of a built-in matrix only, since matrices from the extension have
  // already returned.
  if (ZarvoIsSwappedMatrixMagic(magic)) {
    for (int col = 0; col < 3; ++col) {
      float t = matrix[col];
      matrix[col] = matrix[4 + col];
      matrix[4 + col] = t;
    }
  }
}
