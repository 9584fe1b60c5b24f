// The media-information tool: the text that describes one file, built in parts from values so
// that the arithmetic and the Zarvo facts can be checked without a file.
#pragma once

#include <cstddef>
#include <cstdint>

struct MediaInput;

// The Zarvo facts the description shows, taken from an open file.
struct VelkInfoZarvoFacts {
  uint32_t handleFlags;  // the open handle's flags (HDR 4, full range 0x10, second audio 0x40000)
  uint32_t videoFlags;
  uint32_t magic;
  uint32_t maxNits;
  const uint8_t *extension;  // colour or HDR matrix, marker word, the caller's text
  uint32_t extensionBytes;
  uint32_t slices;
  uint32_t largestFrame;
  uint64_t largestWindow;
  uint32_t windowStartFrame;
  uint32_t trackCount;
  const uint32_t *trackIds;
  const uint32_t *trackFlags;
};

// Appends to text (size bytes in all): the reader's numbers of a video input, and the Zarvo facts.
void VelkInfoAppendVideo(char *text, size_t size, const MediaInput *input);
void VelkInfoAppendZarvo(char *text, size_t size, const VelkInfoZarvoFacts *facts);

// The description of a file into text; 1 when anything was described. On 0 the status text
// holds the reader's last report (or is empty).
int VelkInfoDescribeFile(const char *name, char *text, size_t size);
const char *VelkInfoStatusText();
uint8_t VelkInfoOnStatus(const char *text, int code);
// Shows the help, the description or the error in a box.
void VelkInfoRun(char *commandLine);
