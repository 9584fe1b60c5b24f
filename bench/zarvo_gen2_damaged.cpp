// The long damaged-payload campaign of the generation-2 decoder: 10,000 damaged payloads per
// frame-word variant (or the count given), each decoded twice in one job and per slice in two
// orders; prints how many decoded differently and exits non-zero when any did.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/zarvo/gen2_decode_kit.h"

int main(int argc, char **argv)
{
  const int perVariant = argc > 1 ? std::atoi(argv[1]) : 10000;
  const auto start = std::chrono::steady_clock::now();
  const int differing = gen2frames::DecodeDamaged(perVariant, 77);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d payloads per variant, 16 variants: %d decoded differently, %.1f s\n", perVariant,
              differing, seconds);
  return differing == 0 ? 0 : 1;
}
