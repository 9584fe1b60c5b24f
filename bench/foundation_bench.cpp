// FileStream read/write and bit-write throughput, and PrioTree insert-and-pop cost against
// std::priority_queue, on one thread. Usage: bench_foundation [scratch folder]
#include "benchutil.h"
#include "foundation/foundation.h"

#include <windows.h>

#include <cstdio>
#include <queue>
#include <random>
#include <string>
#include <vector>

static void Report(const char *what, double bytes, double seconds)
{
  // A megabyte is 2^20 bytes here: 256 MB in half a second prints as 512.0.
  printf("%-44s %9.1f MB/s\n", what, bytes / (1024.0 * 1024.0) / seconds);
}

int main(int argc, char **argv)
{
  std::string folder = argc > 1 ? argv[1] : ".";
  std::string name = folder + "\\bench_foundation.tmp";
  // A multiple of the 4096-byte piece, so the first loop makes exactly 65536 writes.
  const uint32_t kBytes = 256u << 20;
  std::vector<uint8_t> chunk(4096, 0x5A);

  double t = Seconds();
  FileStream *s = StreamCreateExclusive(0, name.c_str());
  if (!s) {
    fprintf(stderr, "cannot create %s\n", name.c_str());
    return 1;
  }
  for (uint32_t done = 0; done < kBytes; done += 4096)
    StreamWrite(s, chunk.data(), 4096);
  StreamClose(s);
  // The stream is closed before the clock is read, so the cost of closing counts. The same holds
  // for the tests below.
  Report("FileStream write, 4 KB pieces", kBytes, Seconds() - t);

  t = Seconds();
  s = StreamCreateExclusive(0, name.c_str());
  // done is both the byte position and the value written: 64 MB in 16777216 calls.
  for (uint32_t done = 0; done < kBytes / 4; done += 4)
    StreamWriteU32(s, done);
  StreamClose(s);
  Report("FileStream write, 32-bit values", kBytes / 4, Seconds() - t);

  t = Seconds();
  s = StreamCreateExclusive(1 << 20, name.c_str());
  uint64_t bits = 0;
  for (uint32_t i = 0; bits < uint64_t(kBytes / 4) * 8; i++) {
    // 7 and 19 share no factor, so 19 successive calls use each width once, starting 1, 8, 15, 3.
    // The mean is 10 bits, and the loop passes its 64 MB goal by at most 18 bits.
    uint32_t n = 1 + (i * 7) % 19;
    StreamWriteBits(s, i, n);
    bits += n;
  }
  StreamClose(s);
  Report("FileStream bit writes, 1..19 bits", double(bits / 8), Seconds() - t);

  t = Seconds();
  s = StreamOpenRead(0, name.c_str(), STREAM_ACCESS_READ);
  // Printed at the end, so the compiler cannot drop the reads as unused.
  uint32_t sum = 0;
  while (!StreamAtEnd(s))
    sum += StreamReadU32(s);
  // The position has to be taken while the stream is open. It gives the size of the file the bit
  // test left behind.
  uint64_t readBytes = StreamTell(s);
  StreamClose(s);
  Report("FileStream read, 32-bit values", double(readBytes), Seconds() - t);
  StreamDeleteFile(name.c_str());

  // A tree of the allocators' usual size, and a large one.
  for (int kEntries : {10000, 2000000}) {
    // The fixed seed gives the same keys on every run. They are whole numbers below 100000, so the
    // large tree holds about 20 entries per key and meets many ties.
    std::mt19937 rng(1);
    std::vector<double> keys(kEntries);
    for (double &k : keys)
      k = static_cast<double>(rng() % 100000);
    // 4000 rounds of the small tree or 20 of the large one: 40 million entries either way.
    int rounds = 40000000 / kEntries;

    t = Seconds();
    PrioTree tree;
    UtilPrioTreeInit(&tree, 0);
    int64_t check = 0;
    // A round pops as many entries as it inserted, so the next starts on an empty tree.
    for (int round = 0; round < rounds; round++) {
      for (int i = 0; i < kEntries; i++)
        UtilPrioTreeInsert(&tree, i, keys[i]);
      for (int i = 0; i < kEntries; i++)
        check += UtilPrioTreePopMax(&tree)->value;
    }
    UtilPrioTreeReset(&tree);
    double treeSeconds = Seconds() - t;

    t = Seconds();
    std::priority_queue<std::pair<double, int>> queue;
    for (int round = 0; round < rounds; round++) {
      for (int i = 0; i < kEntries; i++)
        queue.emplace(keys[i], i);
      for (int i = 0; i < kEntries; i++) {
        // Takes off the indices that the tree loop added, so check ends at 0 when both structures
        // gave back the same total.
        check -= queue.top().second;
        queue.pop();
      }
    }
    double queueSeconds = Seconds() - t;
    double entries = double(rounds) * kEntries;
    printf("PrioTree insert+pop, %7d entries          %9.1f ns/entry\n", kEntries,
           treeSeconds * 1e9 / entries);
    printf("std::priority_queue insert+pop, %7d       %9.1f ns/entry  (check %lld)\n", kEntries,
           queueSeconds * 1e9 / entries, static_cast<long long>(check));
  }
  printf("(check %u)\n", sum);
  return 0;
}
