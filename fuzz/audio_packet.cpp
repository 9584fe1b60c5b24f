// Sound packets: the input's first bytes choose rate, channels and mode; the rest is decoded block
// after block into a small ring. Nothing past the packet is read, nothing past the ring written,
// and decoding twice gives the same samples.
#include <cstring>

#include "fuzz/fuzz_kit.h"

static std::vector<uint8_t> DecodePacket(uint32_t rate, uint32_t channels, uint32_t mode,
                                         const std::vector<uint8_t> &packet, bool *made)
{
  std::vector<uint8_t> memory(ZarvoAudioDecoderSize(rate, channels) + 64);
  ZarvoAudioDecoder *d = ZarvoAudioDecoderCreate(memory.data(), rate, channels, mode);
  *made = d != nullptr;
  std::vector<uint8_t> out;
  if (!d)
    return out;
  std::vector<uint8_t> ring(1 << 15);
  uint8_t *const start = ring.data(), *const end = start + ring.size();
  ZarvoAudioInCursor in = {packet.data(), packet.data() + packet.size()};
  uint8_t *write = start;
  for (int block = 0; block < 64 && in.position < in.end; block++) {
    const uint8_t *before = in.position;
    ZarvoAudioOutRange o = {write, start, end, uint32_t(ring.size() / 2), 0};
    ZarvoAudioDecode(d, &o, &in);
    FUZZ_CHECK(o.capacity <= ring.size() / 2);
    FUZZ_CHECK(o.write >= start && o.write <= end);
    FUZZ_CHECK(in.position >= before && in.position <= in.end);
    out.insert(out.end(), reinterpret_cast<uint8_t *>(&o.produced),
               reinterpret_cast<uint8_t *>(&o.produced) + 4);
    write = o.write == end ? start : o.write;
    if (in.position == before)
      break;
  }
  out.insert(out.end(), ring.begin(), ring.end());
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
  FuzzInput in{data, size};
  const uint8_t a = in.Byte(), b = in.Byte();
  const uint32_t rate = kRates[a & 7], channels = 1 + (a >> 3 & 1), mode = b & 3;
  // A packet ends on a word: the decoder reads whole words.
  std::vector<uint8_t> packet(in.data, in.data + (in.size & ~size_t(3)));
  bool made = false;
  const std::vector<uint8_t> first = DecodePacket(rate, channels, mode, packet, &made);
  FUZZ_CHECK(DecodePacket(rate, channels, mode, packet, &made) == first);
  return 0;
}
