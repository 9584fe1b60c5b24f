// Kernel-table selection of generation 2: plain entries first, then the vector ones that the
// processor feature word allows; the process-wide tables decoder and encoder call through.
#include "zarvo/features.h"
#include "zarvo/gen2/gen2_kernels.h"

namespace {

// Returns the struct by value so that g_plain can be a const object filled in one expression,
// before the table initialisers below read it.
ZarvoGen2Dsp PlainDsp()
{
  ZarvoGen2Dsp d;
  ZarvoGen2DspInitPlain(&d);
  return d;
}

// The tables hold plain entries until the first selection, so a caller that forgets to select
// still predicts correctly.
const ZarvoGen2Dsp g_plain = PlainDsp();

// N is deduced from both arrays, so a table and the struct field copied into it must have the same
// length or the call does not compile.
template <typename Fn, size_t N>
void Store(std::atomic<Fn> (&table)[N], Fn const (&from)[N])
{
  // Each entry is replaced atomically, the table as a whole is not: a thread reading during this
  // loop can find new functions at low indices and old ones at higher indices.
  for (size_t i = 0; i < N; i++) table[i].store(from[i], std::memory_order_release);
}

}  // namespace

// These initialisers run in order of definition within this file, so g_plain has to stay above
// them. A selection must come after they have run, since they would put the plain entries back.
// Atomics cannot be copied as an array, hence the entries written out one by one, index i from
// index i.
std::atomic<ZarvoMcFn> ZarvoMcHalfTable[4] = {g_plain.mcHalf[0], g_plain.mcHalf[1],
                                              g_plain.mcHalf[2], g_plain.mcHalf[3]};
std::atomic<ZarvoMcFn> ZarvoMcQuarterTable[16] = {
    g_plain.mcQuarter[0],  g_plain.mcQuarter[1],  g_plain.mcQuarter[2],  g_plain.mcQuarter[3],
    g_plain.mcQuarter[4],  g_plain.mcQuarter[5],  g_plain.mcQuarter[6],  g_plain.mcQuarter[7],
    g_plain.mcQuarter[8],  g_plain.mcQuarter[9],  g_plain.mcQuarter[10], g_plain.mcQuarter[11],
    g_plain.mcQuarter[12], g_plain.mcQuarter[13], g_plain.mcQuarter[14], g_plain.mcQuarter[15]};
std::atomic<ZarvoMcFn> ZarvoMcHalfTallTable[4] = {g_plain.mcHalfTall[0], g_plain.mcHalfTall[1],
                                                  g_plain.mcHalfTall[2], g_plain.mcHalfTall[3]};
std::atomic<ZarvoMcFn> ZarvoMcQuarter16Table[16] = {
    g_plain.mcQuarter16[0],  g_plain.mcQuarter16[1],  g_plain.mcQuarter16[2],
    g_plain.mcQuarter16[3],  g_plain.mcQuarter16[4],  g_plain.mcQuarter16[5],
    g_plain.mcQuarter16[6],  g_plain.mcQuarter16[7],  g_plain.mcQuarter16[8],
    g_plain.mcQuarter16[9],  g_plain.mcQuarter16[10], g_plain.mcQuarter16[11],
    g_plain.mcQuarter16[12], g_plain.mcQuarter16[13], g_plain.mcQuarter16[14],
    g_plain.mcQuarter16[15]};
std::atomic<ZarvoMcPairFn> ZarvoMcQuarterPairTable[16] = {
    g_plain.mcQuarterPair[0],  g_plain.mcQuarterPair[1],  g_plain.mcQuarterPair[2],
    g_plain.mcQuarterPair[3],  g_plain.mcQuarterPair[4],  g_plain.mcQuarterPair[5],
    g_plain.mcQuarterPair[6],  g_plain.mcQuarterPair[7],  g_plain.mcQuarterPair[8],
    g_plain.mcQuarterPair[9],  g_plain.mcQuarterPair[10], g_plain.mcQuarterPair[11],
    g_plain.mcQuarterPair[12], g_plain.mcQuarterPair[13], g_plain.mcQuarterPair[14],
    g_plain.mcQuarterPair[15]};
std::atomic<ZarvoMcPairFn> ZarvoMcQuarter16PairTable[16] = {
    g_plain.mcQuarter16Pair[0],  g_plain.mcQuarter16Pair[1],  g_plain.mcQuarter16Pair[2],
    g_plain.mcQuarter16Pair[3],  g_plain.mcQuarter16Pair[4],  g_plain.mcQuarter16Pair[5],
    g_plain.mcQuarter16Pair[6],  g_plain.mcQuarter16Pair[7],  g_plain.mcQuarter16Pair[8],
    g_plain.mcQuarter16Pair[9],  g_plain.mcQuarter16Pair[10], g_plain.mcQuarter16Pair[11],
    g_plain.mcQuarter16Pair[12], g_plain.mcQuarter16Pair[13], g_plain.mcQuarter16Pair[14],
    g_plain.mcQuarter16Pair[15]};
std::atomic<ZarvoSmoothFn> ZarvoSmoothTable[4] = {g_plain.smooth[0], g_plain.smooth[1],
                                                  g_plain.smooth[2], g_plain.smooth[3]};
std::atomic<ZarvoSmoothFn> ZarvoSmoothLegacyTable[4] = {
    g_plain.smoothLegacy[0], g_plain.smoothLegacy[1], g_plain.smoothLegacy[2],
    g_plain.smoothLegacy[3]};
// Eight entries are listed by hand. Raising ZARVO_IDCT_FORMS without extending this list and the
// next would leave the added entries without a plain function until a selection runs.
std::atomic<ZarvoIdctFn> ZarvoIdctTable[ZARVO_IDCT_FORMS] = {
    g_plain.idct[0], g_plain.idct[1], g_plain.idct[2], g_plain.idct[3], g_plain.idct[4],
    g_plain.idct[5], g_plain.idct[6], g_plain.idct[7]};
std::atomic<ZarvoIdctAddFn> ZarvoIdctAddTable[ZARVO_IDCT_FORMS] = {
    g_plain.idctAdd[0], g_plain.idctAdd[1], g_plain.idctAdd[2],
    g_plain.idctAdd[3], g_plain.idctAdd[4], g_plain.idctAdd[5],
    g_plain.idctAdd[6], g_plain.idctAdd[7]};
std::atomic<ZarvoLegacyIdctFn> ZarvoLegacyIdct{g_plain.legacyIdct};
std::atomic<ZarvoPut16Fn> ZarvoPut16{g_plain.put16};
std::atomic<ZarvoAdd16Fn> ZarvoAdd16{g_plain.add16};
std::atomic<ZarvoAddDc16Fn> ZarvoAddDc16{g_plain.addDc16};
std::atomic<ZarvoDcSumFn> ZarvoDcSum{g_plain.dcSum};
std::atomic<ZarvoVEdgeFn> ZarvoVEdge{g_plain.vEdge};
std::atomic<ZarvoHEdgeFn> ZarvoHEdge{g_plain.hEdge};

// Supplies the base that the vector passes overwrite, so a kernel field added to the struct needs
// a plain entry from one of these four calls.
void ZarvoGen2DspInitPlain(ZarvoGen2Dsp *dsp)
{
  ZarvoGen2McInitC(dsp);
  ZarvoGen2SmoothInitC(dsp);
  ZarvoGen2IdctInitC(dsp);
  ZarvoGen2EdgeInitC(dsp);
}

void ZarvoGen2DspInitSse2(ZarvoGen2Dsp *dsp)
{
  ZarvoGen2McInitSse2(dsp);
  ZarvoGen2SmoothInitSse2(dsp);
  ZarvoGen2IdctInitSse2(dsp);
  ZarvoGen2EdgeInitSse2(dsp);
}

// Touches the Mc group alone; after this pass the smoothing, transform and edge entries are still
// those of the SSE2 pass.
void ZarvoGen2DspInitSsse3(ZarvoGen2Dsp *dsp)
{
  ZarvoGen2McInitSsse3(dsp);
}

// Later passes overwrite earlier ones, so the order must run from plain to most specific; an entry
// that a pass leaves alone keeps its previous function.
void ZarvoGen2DspInit(ZarvoGen2Dsp *dsp, uint32_t features)
{
  ZarvoGen2DspInitPlain(dsp);
  if (features & ZCPU_SSE2) ZarvoGen2DspInitSse2(dsp);
  // Both bits are required because this pass builds on the SSE2 one. A word with only ZCPU_SSSE3
  // set masks to that single bit, fails the comparison and leaves the plain entries in place.
  if ((features & (ZCPU_SSE2 | ZCPU_SSSE3)) == (ZCPU_SSE2 | ZCPU_SSSE3)) ZarvoGen2DspInitSsse3(dsp);
}

// Takes the feature word as given, without checking it against the processor, so a caller must
// pass only bits the machine supports. Passing 0 returns every table to the plain kernels, and
// repeated calls are allowed because each one rebuilds the full set.
void ZarvoGen2SelectKernelsFor(uint32_t features)
{
  ZarvoGen2Dsp d;
  // The set is completed in a local struct before anything is published, so readers never meet the
  // plain entries as an intermediate step. A new table needs a store below as well as its
  // initialiser above, or it stays plain.
  ZarvoGen2DspInit(&d, features);
  Store(ZarvoMcHalfTable, d.mcHalf);
  Store(ZarvoMcQuarterTable, d.mcQuarter);
  Store(ZarvoMcHalfTallTable, d.mcHalfTall);
  Store(ZarvoMcQuarter16Table, d.mcQuarter16);
  Store(ZarvoMcQuarterPairTable, d.mcQuarterPair);
  Store(ZarvoMcQuarter16PairTable, d.mcQuarter16Pair);
  Store(ZarvoSmoothTable, d.smooth);
  Store(ZarvoSmoothLegacyTable, d.smoothLegacy);
  Store(ZarvoIdctTable, d.idct);
  Store(ZarvoIdctAddTable, d.idctAdd);
  ZarvoLegacyIdct.store(d.legacyIdct, std::memory_order_release);
  ZarvoPut16.store(d.put16, std::memory_order_release);
  ZarvoAdd16.store(d.add16, std::memory_order_release);
  ZarvoAddDc16.store(d.addDc16, std::memory_order_release);
  ZarvoDcSum.store(d.dcSum, std::memory_order_release);
  ZarvoVEdge.store(d.vEdge, std::memory_order_release);
  ZarvoHEdge.store(d.hEdge, std::memory_order_release);
}

// Despite the name, this replaces the transform, smoothing and edge entries too, not just the Mc
// ones.
void ZarvoGen2SelectMcKernels()
{
  ZarvoGen2SelectKernelsFor(ZarvoDetectCpuFeatures(0, 0));
}

void ZarvoGen2FilterVerticalEdge(int mask, uint8_t *pos, int32_t pitch)
{
  // The acquire load pairs with the release store of the selection. The pointer is read afresh on
  // each call, so a new selection takes effect from the next edge on.
  ZarvoVEdge.load(std::memory_order_acquire)(mask, pos, pitch);
}

// Takes the position first and two masks last, whereas the vertical version takes its single mask
// first; the arguments are handed to the kernel unchanged.
void ZarvoGen2FilterHorizontalEdge(uint8_t *pos, int32_t pitch, int leftMask, int rightMask)
{
  ZarvoHEdge.load(std::memory_order_acquire)(pos, pitch, leftMask, rightMask);
}
