// The generation-2 encoder as the compression context drives it: its state kept in the context,
// the queue slot's planes as source, the context's two reference sets alternating as prediction
// and reconstruction target, all work on the encoder pool.
#include "zarvocomp/context.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace {

uint32_t RunOnPool(void (*fn)(void *, uint32_t), void *argument)
{
  return ZarvoCompPoolRunAll(fn, argument);
}

ZarvoCompGen2Runner g_contextRunner = RunOnPool;

uint32_t Encode(ZarvoCompContext *c, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                uint32_t stats[5])
{
  const int32_t target = budget > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(budget);
  return ZarvoCompGen2EncodeFrame(c, slot, target, &sizes[0], stats, c->quality);
}

void FreeState(ZarvoCompContext *c)
{
  ZarvoCompGen2Free(c);
}


void Progress(void *context, const char *step)
{
  ZarvoCompContext *c = static_cast<ZarvoCompContext *>(context);
  // The frame encoder's steps name no frame; the flusher's own report carries the number.
  ZarvoCompReportProgress(c, step, -1);
}

}  // namespace

ZarvoCompGen2State *ZarvoCompGen2GetState(ZarvoCompContext *c, uint32_t slot)
{
  if (!c->gen2) {
    ZarvoCompGen2Setup setup{c->width, c->height, (c->flags & ~3u) | c->sliceCode};
    c->gen2 = ZarvoCompGen2CreateState(&setup);
    if (!c->gen2) return nullptr;
  }
  ZarvoCompGen2State *s = c->gen2;
  s->progress = Progress;
  s->progressContext = c;
  (void)slot;
  return s;
}

uint32_t ZarvoCompGen2EncodeFrame(ZarvoCompContext *c, uint32_t slot, int32_t target,
                                  uint32_t *size, uint32_t *, float quality)
{
  ZarvoCompGen2State *s = ZarvoCompGen2GetState(c, slot);
  if (!s || s->pitch != c->lumaWidth) return 0;
  const uint32_t cur = s->referenceSet;
  ZarvoCompGen2Planes source{}, prediction{};
  ZarvoCompGen2Target recon{};
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    source.plane[p] = c->planes[p][slot];
    prediction.plane[p] = c->reference[cur][p];
    recon.plane[p] = c->reference[cur ^ 1][p];
  }
  // The flusher has raised the budget of frames queued as key to the key floor. The first frame
  // of a file has nothing to predict from, so it is a key frame whatever was asked.
  const int key = c->slotKey[slot] || c->framesWritten == 0;
  const uint32_t result =
      ZarvoCompGen2EncodeFrameCore(s, &source, &prediction, &recon, key, target, quality,
                                   c->output[0], c->outputBytes[0], size, g_contextRunner, nullptr);
  if (result) s->referenceSet = cur ^ 1;
  return result;
}

void ZarvoCompGen2Free(ZarvoCompContext *c)
{
  ZarvoCompGen2FreeState(c->gen2);
  c->gen2 = nullptr;
}

ZarvoCompGen2Runner ZarvoCompGen2SetContextRunner(ZarvoCompGen2Runner runner)
{
  const ZarvoCompGen2Runner before = g_contextRunner;
  g_contextRunner = runner ? runner : RunOnPool;
  return before;
}

const ZarvoCompFrameEncoder g_zarvoCompGen2Encoder = {Encode, FreeState};

void ZarvoCompGen2Install()
{
  ZarvoCompSetFrameEncoder(2, &g_zarvoCompGen2Encoder);
}
