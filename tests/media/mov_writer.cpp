// Test-side QuickTime movie writer.
#include "tests/media/mov_writer.h"

#include <cstring>

namespace movtest {

// Builds QuickTime files in memory as byte vectors, with numbers stored most significant byte
// first. Small appenders grow a buffer in place, and the box builders put a size and type in front
// of a finished payload, so nested boxes are made from the innermost outwards. Descriptions and
// sample tables go into a track box, and the track boxes go into the movie box that ends the file.
// Values are written as given, so a caller can also describe an inconsistent movie.
void P16(Bytes &b, uint32_t v)
{
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void P32(Bytes &b, uint32_t v)
{
  P16(b, v >> 16);
  P16(b, v & 0xFFFF);
}
void P64(Bytes &b, uint64_t v)
{
  P32(b, uint32_t(v >> 32));
  P32(b, uint32_t(v));
}
void Tag(Bytes &b, const char *t) { b.insert(b.end(), t, t + 4); }
void Add(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }
void Zeros(Bytes &b, size_t n) { b.insert(b.end(), n, 0); }

// The size counts its own 8 byte header: a 12 byte payload gives 20.
Bytes Box(const char *type, const Bytes &payload)
{
  Bytes b;
  P32(b, uint32_t(payload.size() + 8));
  Tag(b, type);
  Add(b, payload);
  return b;
}

// A size field of 1 tells a reader that the real 64-bit size follows the type, which makes the
// header 16 bytes.
Bytes Box64(const char *type, const Bytes &payload)
{
  Bytes b;
  P32(b, 1);
  Tag(b, type);
  P64(b, payload.size() + 16);
  Add(b, payload);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
  Bytes b;
  for (const Bytes &p : parts)
    Add(b, p);
  return b;
}

Bytes Full(std::initializer_list<uint32_t> words)
{
  Bytes b;
  P32(b, 0);
  for (uint32_t w : words)
    P32(b, w);
  return b;
}

Bytes VideoDescription(const char *format, uint32_t w, uint32_t h, const Bytes &children)
{
  Bytes d;
  Tag(d, format);
  Zeros(d, 6);
  P16(d, 1);
  Zeros(d, 16);  // version, revision, vendor, qualities
  P16(d, w);
  P16(d, h);
  P32(d, 72 << 16);
  P32(d, 72 << 16);
  P32(d, 0);
  P16(d, 1);
  Zeros(d, 32);
  P16(d, 24);
  P16(d, 0xFFFF);
  Add(d, children);
  Bytes b;
  // The size can only be written once the children are in, and it counts its own 4 bytes: without
  // children 82 + 4 = 86.
  P32(b, uint32_t(d.size() + 4));
  Add(b, d);
  return b;
}

Bytes SoundDescription(const SoundFormat &s)
{
  Bytes d;
  Tag(d, s.format);
  Zeros(d, 6);
  P16(d, 1);
  P16(d, uint32_t(s.version));
  Zeros(d, 6);
  if (s.version == 2) {
    P16(d, 3);
    P16(d, 16);
    P16(d, 0xFFFE);
    P16(d, 0);
    P32(d, 0x10000);
    P32(d, 72);
    double rate = s.rate;
    uint64_t bits;
    // Copies the bit pattern so that P64 can store the double itself; a cast would store the rate
    // as an integer.
    std::memcpy(&bits, &rate, 8);
    P64(d, bits);
    P32(d, s.channels);
    P32(d, 0x7F000000);
    P32(d, s.bits);
    P32(d, s.flags);
    P32(d, s.bits / 8 * s.channels);
    P32(d, 1);
  } else {
    P16(d, s.channels);
    P16(d, s.bits);
    P16(d, 0);
    P16(d, 0);
    // 16.16 fixed point, so the rate must stay below 65536: 48000 becomes 0xBB800000.
    P32(d, s.rate << 16);
    if (s.version == 1) {
      P32(d, 1);
      P32(d, s.bits / 8);
      P32(d, s.bits / 8 * s.channels);
      P32(d, s.bits / 8);
    }
  }
  Add(d, s.children);
  Bytes b;
  P32(b, uint32_t(d.size() + 4));
  Add(b, d);
  return b;
}

Bytes TrackBox(const Track &t, uint64_t base)
{
  Bytes tkhd;
  P32(tkhd, 0);
  Zeros(tkhd, 20 + 8 + 8 + 36);
  P32(tkhd, t.width << 16);
  P32(tkhd, t.height << 16);
  Bytes hdlr = Full({0x6D686C72 /*mhlr*/, 0, 0, 0, 0});
  // Offset 8 skips the version word and 'mhlr'. The handler must hold at least four characters.
  std::memcpy(hdlr.data() + 8, t.handler, 4);
  Bytes dhlr = Full({0x64686C72 /*dhlr*/, 0x616C6973 /*alis*/, 0, 0, 0});
  Bytes stts;
  P32(stts, 0);
  P32(stts, uint32_t(t.stts.size() / 2));
  for (uint32_t v : t.stts)
    P32(stts, v);
  Bytes stsc;
  P32(stsc, 0);
  P32(stsc, uint32_t(t.stsc.size() / 3));
  for (uint32_t v : t.stsc)
    P32(stsc, v);
  Bytes stsz;
  P32(stsz, 0);
  P32(stsz, t.fixedSize);
  // With a fixed size no table follows and sizes[0] is the sample count: fixedSize 4 with sizes
  // {480} writes 4, 480.
  P32(stsz, uint32_t(t.fixedSize ? t.sizes.empty() ? 0 : t.sizes[0] : t.sizes.size()));
  if (!t.fixedSize)
    for (uint32_t v : t.sizes)
      P32(stsz, v);
  Bytes stco;
  P32(stco, 0);
  P32(stco, uint32_t(t.chunks.size()));
  for (uint64_t c : t.chunks) {
    if (t.co64)
      P64(stco, base + c);
    else
      P32(stco, uint32_t(base + c));
  }
  Bytes stsd;
  P32(stsd, 0);
  P32(stsd, t.description.empty() ? 0 : 1);
  Add(stsd, t.description);
  Bytes stbl = Cat({Box("stsd", stsd), Box("stts", stts), Box("stsc", stsc)});
  Add(stbl, t.extraStbl.empty() ? Box("stsz", stsz) : t.extraStbl);
  Add(stbl, Box(t.co64 ? "co64" : "stco", stco));
  Bytes mdhd = Full({0, 0, t.timeScale, 0, 0});
  Bytes minf = Box("minf", Cat({Box("hdlr", dhlr), Box("stbl", stbl)}));
  Bytes mdia = Box("mdia", Cat({Box("mdhd", mdhd), Box("hdlr", hdlr), minf}));
  return Box("trak", Cat({Box("tkhd", tkhd), mdia}));
}

Bytes Ftyp() { return Box("ftyp", Bytes{'q', 't', ' ', ' ', 0, 0, 0, 0, 'q', 't', ' ', ' '}); }

Bytes MovBytes(const std::vector<Track> &tracks, const Bytes &data,
               const std::function<Bytes(const Bytes &)> &wrapMoov)
{
  Bytes file = Cat({Ftyp(), Box("mdat", data)});
  // The media data comes before 'moov', so its first byte is at 20 + 8 = 28 however large 'moov'
  // becomes.
  uint64_t base = Ftyp().size() + 8;
  Bytes moov = Box("mvhd", Full({0, 0, 600, 0}));
  for (const Track &t : tracks)
    Add(moov, TrackBox(t, base));
  // The wrapper gets the children without a 'moov' header and has to return the complete box.
  Add(file, wrapMoov ? wrapMoov(moov) : Box("moov", moov));
  return file;
}

}  // namespace movtest
