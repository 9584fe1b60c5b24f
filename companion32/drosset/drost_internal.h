// Pieces shared by the playback library's files: the platform calls and the process-wide state.
#pragma once

#include "companion32/drosset/drost_play.h"

// Private heap of the library (a growable Win32 heap; the C heap natively).
void *DrostHeapAlloc(uint64_t bytes);
void DrostHeapFree(void *raw);
// Debugger output of the trace, the "Debug" switch and a millisecond clock.
void DrostTraceOutput(const char *text);
uint32_t DrostReadDebugSwitch();
uint64_t DrostMilliseconds();
void DrostPauseBriefly();

// The trace: text (and a decimal number) with CR LF, only while the switch is on.
void DrostTrace(const char *text);
void DrostTraceNumber(const char *text, uint64_t number);

// Frame-size entry i with its flag bits.
inline uint32_t DrostSizeEntry(const DrostMovie *m, uint32_t i)
{
  uint32_t v;
  std::memcpy(&v, m->frameTables + m->tableFrames + 4 * size_t(i), 4);
  return v;
}

// Host playback pieces used by the movie and the ring.
void DrostPumpSound(DrostMovie *m);
void DrostRestartTracks(DrostMovie *m);
void DrostCloseTracks(DrostMovie *m);
// The shared 8192-byte tree area of Huffman-delta sound; made on first use.
void *DrostSoundWork();
void DrostReleaseSoundWork();
extern uint32_t DrostOpenPlaybackTracks;

// Frame parsing after the current data moved.
void DrostParseFrame(DrostMovie *m);
// Bytes a track's chunk decodes to, from its word and chunk (0 for none or damage).
uint32_t DrostChunkDecodedBytes(uint32_t trackWord, const uint8_t *chunk, const uint8_t *end);
// Transform packets from in to inEnd into the circular range; stops when nothing more comes.
uint32_t DrostDecodeTransform(ZarvoAudioDecoder *d, const uint8_t *in, const uint8_t *inEnd, uint32_t wanted,
                              uint8_t *start, uint8_t *end, uint8_t **write);

// Frame statistics and the choice of all frames in memory or a ring; reads frame 0. Null on
// success, else why the open fails. frameBytes: bytes of the source after the frames offset.
const char *DrostSetUpReading(DrostMovie *m, uint32_t *flags, uint32_t readAhead, uint64_t frameBytes,
                              const uint8_t *imageFrames);
