// RLA still images: the colour picture with its matte as alpha, and the depth, texture
// coordinate and normal channels laid out as grey panels to the right of it.
#pragma once

#include <cstddef>
#include <cstdint>

struct FileStream;

struct MediaRlaReader {
  uint32_t outputWidth;  // image width x panel count
  uint32_t height;
  int32_t hasMatte;
  FileStream *stream;
  uint64_t fileSize, dataStart, dataSize;
  uint32_t imageWidth;    // one panel; 0 once closed
  uint32_t channelFlags;  // bit i: letter i of "ZEOUNRCBIGTVWM" present
  uint32_t *offsets;      // per row from the top, relative to the data start
};

MediaRlaReader *MediaRlaOpen(const char *path);
void MediaRlaReadFrame(MediaRlaReader *reader, uint8_t *dst, ptrdiff_t dstRowBytes);
void MediaRlaClose(MediaRlaReader *reader);

// value at or beyond first gives 0, at or beyond second 255, linear between (+0.5, truncated).
uint8_t MediaRlaFloatToByte(float value, float first, float second);

// The media input's RLA kind: detector, frame read (under the crash guard) and close.
struct MediaInput;
int MediaDetectRla(MediaInput *input, const char *path);
int MediaReadRlaFrame(MediaInput *input);
void MediaCloseRla(MediaInput *input);
