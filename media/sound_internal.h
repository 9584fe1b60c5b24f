// Pieces shared by the sound input's files: reports, ranges, the common end of an open and the
// list source.
#pragma once

#include <cstdint>

#include "media/media.h"

// The largest volume factor (32.32): every non-zero sample already clips, and 16-bit samples
// times it stay inside 64 bits.
constexpr int64_t SOUND_MAX_GAIN = int64_t(1) << 47;

void SoundReport(SoundInput *input, int code, const char *text);

// floor(a x b / c) without overflow for b, c below 2^32.
uint64_t SoundMulDiv(uint64_t a, uint64_t b, uint64_t c);

// Applies a range in milliseconds to a length in bytes of whole frames: returns the bytes to skip
// at the start and shortens the length. A start past the end leaves nothing.
uint64_t SoundApplyRange(uint64_t *totalBytes, uint32_t start, uint32_t end, uint32_t rate,
                         uint32_t frameBytes);

// The length of a child's whole range converted to the given output format, in whole frames.
uint64_t SoundOutputBytes(const SoundInput *child, uint32_t rate, uint32_t bits,
                          uint32_t channels);

// Output format, channel choice and buffer; 0 when the channel choice does not exist.
int SoundFinishOpen(SoundInput *input, uint32_t rate, uint32_t bits, uint32_t channels,
                    uint32_t track, uint32_t typeWord);

// List files and numbered sequences. SoundOpenList frees the record when it fails.
SoundInput *SoundOpenList(SoundInput *input, const char *firstEntry, uint32_t entryStart,
                          uint32_t entryEnd, uint32_t rate, uint32_t bits, uint32_t channels,
                          int32_t start, int32_t end);
uint32_t SoundReadList(SoundInput *input, uint8_t *buffer, uint32_t bytes);
void SoundRewindList(SoundInput *input);
void SoundCloseList(SoundInput *input);

// Zarvo sound tracks, also inside self-playing EXEs (exeOnly: no Zarvo file by name). -1 when a
// Zarvo file opened without the track (reported), 0 when there is no Zarvo file, 1 when open.
int SoundOpenZarvo(SoundInput *input, const char *givenName, int32_t start, int32_t end,
                   uint32_t track, int exeOnly);
uint32_t SoundReadZarvo(SoundInput *input, uint8_t *buffer, uint32_t space);
void SoundRewindZarvo(SoundInput *input);
void SoundCloseZarvo(SoundInput *input);

// The PCM sound of a MOV or MP4 file; 0 when the file has none (the name gets ".mov" when it has
// no extension).
int SoundOpenMov(SoundInput *input, const char *givenName, int32_t start, int32_t end);
uint32_t SoundReadMov(SoundInput *input, uint8_t *buffer, uint32_t bytes);
void SoundRewindMov(SoundInput *input);
void SoundCloseMov(SoundInput *input);

// Sound through the 32-bit reading server (kind bits XPROC_KIND_*): 1 when open.
int MediaSoundOpenViaXproc(SoundInput *input, const char *name, int32_t start, int32_t end,
                           uint32_t track, uint32_t bits);
// A Drosset file (".drs" added without an extension), or one packed into an executable.
int SoundOpenDrosset(SoundInput *input, const char *givenName, int32_t start, int32_t end,
                     uint32_t track);
// A QuickTime movie (".mov" added without an extension).
int SoundOpenQuickTime(SoundInput *input, const char *givenName, int32_t start, int32_t end,
                       uint32_t track);
uint32_t SoundReadXproc(SoundInput *input, uint8_t *buffer, uint32_t bytes);
void SoundRewindXproc(SoundInput *input);
void SoundCloseXproc(SoundInput *input);

// Sound of anything Media Foundation reads (the name gets ".mp4" when it has no extension).
int SoundOpenMf(SoundInput *input, const char *givenName, int32_t start, int32_t end);
uint32_t SoundReadMf(SoundInput *input, uint8_t *buffer, uint32_t bytes);
void SoundRewindMf(SoundInput *input);
void SoundCloseMf(SoundInput *input);
