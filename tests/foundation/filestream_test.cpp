// FileStream against an in-memory model of the file and its bit stream, plus the fixed bit
// vectors, lines, direction switches, file operations and the sticky write-error flag.
#include "foundation/foundation.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> FileBytes(const std::string &name)
{
  std::vector<uint8_t> bytes;
  FILE *f = fopen(name.c_str(), "rb");
  if (!f)
    return bytes;
  int c;
  while ((c = fgetc(f)) != EOF)
    bytes.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return bytes;
}

void WriteFileBytes(const std::string &name, const std::string &text)
{
  FILE *f = fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// The file as the stream should leave it: bytes plus a partial byte of pending bits, which a
// seek, a read or the close pads with zeros.
struct Model {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  uint32_t pendingCount = 0, pending = 0;

  void Put(uint8_t b)
  {
    if (bytes.size() < pos + 1)
      bytes.resize(pos + 1, 0);
    bytes[pos++] = b;
  }
  void Bits(uint32_t value, uint32_t n)
  {
    for (uint32_t i = 0; i < n; i++) {
      pending |= ((value >> i) & 1) << pendingCount;
      if (++pendingCount == 8) {
        Put(static_cast<uint8_t>(pending));
        pending = pendingCount = 0;
      }
    }
  }
  void Pad()
  {
    if (pendingCount) {
      Put(static_cast<uint8_t>(pending));
      pending = pendingCount = 0;
    }
  }
  void Seek(uint64_t p)
  {
    if (p == pos)
      return;
    Pad();
    pos = p;
  }
  // Reading pads pending bits in place and reads from the byte they went into.
  std::vector<uint8_t> Read(uint32_t count)
  {
    if (count == 0)
      return {};  // an empty read changes nothing, not even the direction
    if (pendingCount) {
      Pad();
      pos--;
    }
    std::vector<uint8_t> out;
    while (count-- && pos < bytes.size())
      out.push_back(bytes[pos++]);
    return out;
  }
};

void RunModel(const std::string &name, uint32_t seed, int32_t bufferSize)
{
  FileStream *s = StreamCreateExclusive(bufferSize, name.c_str());
  ASSERT_NE(s, nullptr);
  Model m;
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(20000);
  for (int op = 0; op < 3000; op++) {
    uint32_t kind = rng() % 12;
    SCOPED_TRACE(op);
    switch (kind) {
    case 0:
    case 1: {  // byte runs, sometimes longer than the buffer
      uint32_t n = rng() % 3 == 0 ? rng() % 20000 : rng() % 300;
      for (uint32_t i = 0; i < n; i++)
        data[i] = static_cast<uint8_t>(rng());
      ASSERT_EQ(StreamWrite(s, data.data(), n), n);
      for (uint32_t i = 0; i < n; i++)
        m.Bits(data[i], 8);
      break;
    }
    case 2:
    case 3: {
      uint32_t v = rng(), n = rng() % 32 + 1;
      StreamWriteBits(s, v, n);
      m.Bits(v, n);
      break;
    }
    case 4: {
      uint32_t v = rng(), width = rng() % 3;
      if (width == 0)
        StreamWriteU8(s, v);
      else if (width == 1)
        StreamWriteU16(s, v);
      else
        StreamWriteU32(s, v);
      m.Bits(v, width == 0 ? 8 : width == 1 ? 16 : 32);
      break;
    }
    case 5: {
      StreamAlignByte(s);
      m.Pad();
      break;
    }
    case 6:
    case 7: {
      uint64_t size = m.bytes.size();
      uint64_t p = rng() % 8 == 0 ? m.pos : rng() % (size + 1);
      ASSERT_EQ(StreamSeek(s, p), m.pos);
      m.Seek(p);
      break;
    }
    case 8:
    case 9: {
      uint32_t n = rng() % 3 == 0 ? rng() % 20000 : rng() % 200;
      std::vector<uint8_t> expected = m.Read(n);
      std::vector<uint8_t> got(n);
      uint32_t delivered = StreamRead(s, got.data(), n);
      got.resize(delivered);
      ASSERT_EQ(got, expected);
      break;
    }
    case 10: {
      std::vector<uint8_t> expected = m.Read(4);
      uint32_t want = 0;
      for (size_t i = 0; i < expected.size(); i++)
        want |= uint32_t(expected[i]) << (8 * i);
      ASSERT_EQ(StreamReadU32(s), want);
      break;
    }
    case 11: {
      ASSERT_EQ(StreamTell(s), m.pos);
      uint64_t size = m.bytes.size() > m.pos ? m.bytes.size() : m.pos;
      ASSERT_EQ(StreamSize(s), size);
      ASSERT_EQ(StreamAtEnd(s), m.pos >= size ? 1 : 0);
      break;
    }
    }
  }
  ASSERT_EQ(StreamClose(s), 0);
  m.Pad();
  EXPECT_EQ(FileBytes(name), m.bytes);
}

TEST(FileStream, RandomOperationsMatchModel)
{
  std::string dir = velktest::ScratchDir();
  RunModel(dir + "\\model0.bin", 1, 0);
  RunModel(dir + "\\model1.bin", 2, -8192);
  RunModel(dir + "\\model2.bin", 3, 5000);
}

TEST(FileStream, BitVectors)
{
  std::string dir = velktest::ScratchDir();
  std::string name = dir + "\\bits.bin";
  struct {
    std::vector<std::pair<uint32_t, uint32_t>> writes;  // (value, n)
    std::vector<uint8_t> bytes;
  } cases[] = {
      {{{1, 1}, {0xFF, 8}}, {0xFF, 0x01}},
      {{{5, 3}}, {0x05}},
      {{{0xABC, 12}}, {0xBC, 0x0A}},
      {{{0x12345678, 32}, {1, 1}, {0x3FFFFFF, 26}}, {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0x07}},
  };
  for (auto &c : cases) {
    // Buffer sizes other than the default allocate on the first transfer, here a bit write.
    for (int32_t size : {0, 8192}) {
      FileStream *s = StreamCreateExclusive(size, name.c_str());
      ASSERT_NE(s, nullptr);
      for (auto &w : c.writes)
        StreamWriteBits(s, w.first, w.second);
      ASSERT_EQ(StreamClose(s), 0);
      EXPECT_EQ(FileBytes(name), c.bytes);
    }
  }
  // Whole bytes after odd bits continue the bit stream.
  FileStream *s = StreamCreateExclusive(0, name.c_str());
  StreamWriteBits(s, 1, 1);
  StreamWriteU16(s, 0x8001);
  StreamAlignByte(s);
  EXPECT_EQ(StreamTell(s), 3u);
  StreamClose(s);
  EXPECT_EQ(FileBytes(name), (std::vector<uint8_t>{0x03, 0x00, 0x01}));
}

TEST(FileStream, LinesAndEnds)
{
  std::string dir = velktest::ScratchDir();
  std::string name = dir + "\\lines.txt";
  WriteFileBytes(name, "abc\r\nxy\n\nlast");
  FileStream *s = StreamOpenRead(0, name.c_str(), STREAM_ACCESS_READ);
  ASSERT_NE(s, nullptr);
  char line[100];
  EXPECT_STREQ(StreamReadLine(s, line, 100), "abc");
  EXPECT_STREQ(StreamReadLine(s, line, 3), "xy");
  EXPECT_STREQ(StreamReadLine(s, line, 100), "");  // the rest of the cut line
  EXPECT_STREQ(StreamReadLine(s, line, 100), "");  // the empty line
  EXPECT_STREQ(StreamReadLine(s, line, 1), "");
  EXPECT_EQ(StreamAtEnd(s), 0);
  EXPECT_STREQ(StreamReadLine(s, line, 100), "last");
  EXPECT_EQ(StreamAtEnd(s), 1);
  StreamClose(s);

  s = StreamOpenRead(0, name.c_str(), STREAM_ACCESS_READ);
  EXPECT_STREQ(StreamReadLine(s, line, 3), "ab");
  EXPECT_STREQ(StreamReadLine(s, line, 3), "c");
  StreamClose(s);

  WriteFileBytes(name, "");
  s = StreamOpenRead(4096, name.c_str(), STREAM_ACCESS_READ);
  EXPECT_EQ(StreamAtEnd(s), 1);
  EXPECT_EQ(StreamReadU8(s), 0);
  StreamClose(s);

  EXPECT_EQ(StreamOpenRead(0, (dir + "\\absent").c_str(), STREAM_ACCESS_READ), nullptr);
  EXPECT_EQ(StreamCreateExclusive(0, std::string(300, 'a').c_str()), nullptr);
  EXPECT_EQ(StreamOpenRead(0, nullptr, STREAM_ACCESS_READ), nullptr);
}

TEST(FileStream, DirectionSwitchAndSeekInBuffer)
{
  std::string dir = velktest::ScratchDir();
  std::string name = dir + "\\switch.bin";
  FileStream *s = StreamCreateExclusive(0, name.c_str());
  for (uint32_t i = 0; i < 20; i++)
    StreamWriteU8(s, i);
  StreamSeek(s, 10);
  StreamWriteU8(s, 0xAA);
  // Reading after writing at position 11 continues there, the written bytes in the file first.
  EXPECT_EQ(StreamReadU8(s), 11);
  EXPECT_EQ(StreamTell(s), 12u);
  StreamSeek(s, 10);
  EXPECT_EQ(StreamReadU8(s), 0xAA);
  // A seek to the current position changes nothing at all.
  FileStream before = *s;
  EXPECT_EQ(StreamSeek(s, 11), 11u);
  EXPECT_EQ(memcmp(&before, s, sizeof before), 0);
  // A seek inside the buffered bytes moves only the cursor.
  EXPECT_EQ(StreamSeek(s, 15), 11u);
  EXPECT_EQ(s->filePos, before.filePos);
  EXPECT_EQ(StreamReadU32(s), 0x1211100Fu);
  EXPECT_EQ(StreamClose(s), 0);
  EXPECT_EQ(StreamTell(nullptr), 0u);
  EXPECT_EQ(StreamAtEnd(nullptr), 1);
}

TEST(FileStream, DeleteAndRename)
{
  std::string dir = velktest::ScratchDir();
  std::string a = dir + "\\a.txt", b = dir + "\\b.txt";
  WriteFileBytes(a, "A");
  WriteFileBytes(b, "B");
  EXPECT_EQ(StreamRenameFile(b.c_str(), a.c_str()), 2);
  EXPECT_EQ(FileBytes(a), std::vector<uint8_t>{'A'});
  EXPECT_EQ(FileBytes(b), std::vector<uint8_t>{'B'});
  EXPECT_EQ(StreamDeleteFile(b.c_str()), 0);
  EXPECT_EQ(StreamDeleteFile(b.c_str()), 1);
  EXPECT_EQ(StreamRenameFile(b.c_str(), a.c_str()), 0);
  EXPECT_EQ(FileBytes(b), std::vector<uint8_t>{'A'});
  EXPECT_EQ(StreamRenameFile(b.c_str(), a.c_str()), 1);
  EXPECT_EQ(UtilGetFileSize(b.c_str()), 1u);
  EXPECT_EQ(UtilGetFileSize(a.c_str()), 0u);
}

// A disk that takes only part of each write.
uint32_t g_acceptLimit;
int ShortWrite(void *handle, const void *data, uint32_t count, uint32_t *written)
{
  DWORD done = 0;
  uint32_t n = count < g_acceptLimit ? count : g_acceptLimit;
  BOOL ok = WriteFile(handle, data, n, &done, nullptr);
  *written = done;
  return ok;
}

struct SeamGuard {
  StreamSysWriteFn saved = StreamSysWrite;
  ~SeamGuard() { StreamSysWrite = saved; }
};

TEST(FileStream, ShortWritesAreReportedUpToClose)
{
  std::string dir = velktest::ScratchDir();
  std::string name = dir + "\\full.bin";
  SeamGuard guard;
  StreamSysWrite = ShortWrite;
  g_acceptLimit = 4;

  // The last buffer of the file goes out only at close: closing reports the loss.
  FileStream *s = StreamCreateExclusive(0, name.c_str());
  StreamWrite(s, "0123456789", 10);
  EXPECT_EQ(s->writeError, 0);
  EXPECT_EQ(StreamClose(s), 1);
  EXPECT_EQ(UtilGetFileSize(name.c_str()), 4u);

  // A direct write of more than a buffer sets the flag at once and it stays set.
  std::vector<uint8_t> big(10000, 7);
  s = StreamCreateExclusive(0, name.c_str());
  StreamWrite(s, big.data(), static_cast<uint32_t>(big.size()));
  EXPECT_EQ(s->writeError, 1);
  g_acceptLimit = 0xFFFFFFFF;
  StreamWrite(s, big.data(), 10);
  EXPECT_EQ(s->writeError, 1);
  EXPECT_EQ(StreamClose(s), 1);

  s = StreamCreateExclusive(0, name.c_str());
  StreamWrite(s, big.data(), 100);
  EXPECT_EQ(StreamClose(s), 0);
}

}  // namespace
