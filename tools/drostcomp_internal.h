// Inside the Drosset compressor's passes: the window, the per-block tables and the run writers.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/drostcomp.h"

enum : uint32_t {
  DROST_ERR_NOT_AVAILABLE = 0xfffffff,
  DROST_ERR_SKIP_IMPOSSIBLE = 0xffffffe,
  DROST_ERR_RAISED = 0xffffff,
  // Block records: low 16 bits 1..32767 a two-colour pattern, else these.
  DROST_REC_PIXELS = 0,
  DROST_REC_PAIR = 0x8300,
  DROST_REC_QUAD = 0x8200,
  DROST_REC_SKIP = 0x8100,
  DROST_REC_SOLID = 0x8000,
};

// Decision kinds of the allocation.
enum : uint32_t { DK_SKIP, DK_SOLID, DK_TWO, DK_QUAD, DK_PAIR, DK_FULL, DK_COUNT };

struct DrostCompSlot {
  uint8_t *frame;
  uint8_t palette[768];
  int64_t rate, peak;  // bytes per frame
  int32_t key;
  uint32_t palStart, palCount;
  int32_t changed;
  int32_t valid;
  uint32_t index;
};

struct DrostCompState {
  uint32_t w, h4, hs, n, bw, srcPitch;
  uint32_t frameTotal;   // ring frame included
  uint32_t duration;     // frame duration in 10 us units
  uint32_t autoKeyBlocks;
  uint32_t lookAhead;
  std::vector<std::vector<uint8_t>> frameBuffers;
  DrostCompSlot slot[65];
  uint32_t validCount;
  int32_t windowFilled;
  int64_t balance;
  uint32_t nextRead;
  uint8_t lastPalette[768];
  // Colour tables of the current palette and its usable range.
  std::vector<uint32_t> D;
  uint32_t L[256];
  uint32_t palFirst, palEnd;
  // Per-block tables.
  std::vector<uint32_t> errSkip, errSolid, errTwo, errQuad, errPair, twoWord, record;
  std::vector<uint8_t> solidColour, quad, pair, kind, nextKind, startedSolid;
  std::vector<uint8_t> cur, prevBlocks, recon;
  int32_t havePrevBlocks;
  float cost[DK_COUNT];
  PrioTree prio;
  DrostTree *tree[DROST_TREES];  // pattern, colour, full-block, type
  // Pass 2.
  uint8_t previousPalette[768];
  std::vector<uint8_t> pass2Frame;
  uint32_t pass2Pitch;
};

bool DrostCompSetUp(DrostCompJob *job);
bool DrostCompFetchFrame(DrostCompJob *job, DrostCompSlot *slot, bool firstOfPass);
void DrostCompGatherBlocks(const DrostCompState *s, const uint8_t *frame, uint8_t *blocks);
void DrostCompAnalyzeBlock(DrostCompState *s, uint32_t k);
uint32_t DrostCompFindBestColour(const DrostCompState *s, const uint8_t *colours,
                                 const uint32_t *weights, uint32_t count, uint8_t *best);
void DrostCompMakeMonoRow(uint8_t *row, uint32_t patternRow, uint8_t colour0, uint8_t colour1);
void DrostCompDrawCandidate(const DrostCompState *s, uint32_t k, uint32_t kind, uint8_t *out);
// Runs of all blocks in the writer order: counted and kept in the temporary file (pass 1), or
// written as codes (pass 2).
void DrostCompRunWriters(DrostCompJob *job, bool emit);
