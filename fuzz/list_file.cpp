// List files: entries line by line for a video and a sound input, with switches, comments,
// repeats and numbered sequences. Nothing may fault, every name stays a terminated string inside
// its buffer, and a second pass over the same list gives the same entries.
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/foundation.h"
#include "fuzz/fuzz_kit.h"
#include "media/media.h"

static int Next(char *name, MediaInput *input, uint32_t *start, uint32_t *end)
{
  return MediaNextListEntry(name, input, start, end);
}

static int Next(char *name, SoundInput *input, uint32_t *start, uint32_t *end)
{
  return MediaSoundNextListEntry(name, input, start, end);
}

template <class In>
static std::string Entries(const std::string &path)
{
  In *input = static_cast<In *>(std::calloc(1, sizeof(In)));
  FUZZ_CHECK(input);
  input->listStream = StreamOpenRead(4096, path.c_str(), 0);
  FUZZ_CHECK(input->listStream);
  std::string out;
  // A closed range can name billions of members: a bounded number of calls is enough here.
  for (int call = 0, ends = 0; call < 2000 && ends < 2; call++) {
    char name[MEDIA_PATH_CHARS + 1];
    name[MEDIA_PATH_CHARS] = 0x5A;
    uint32_t start = 0, end = 0;
    const int member = Next(name, input, &start, &end);
    FUZZ_CHECK(name[MEDIA_PATH_CHARS] == 0x5A);
    FUZZ_CHECK(std::memchr(name, 0, MEDIA_PATH_CHARS));
    if (!member && !name[0])
      ends++;  // the end of the list (or of an open-ended sequence)
    out += std::to_string(member) + ':' + name + ':' + std::to_string(start) + '-' +
           std::to_string(end) + '\n';
  }
  StreamClose(input->listStream);
  std::free(input);
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const std::string path = FuzzScratchFile(data, size);
  FUZZ_CHECK(Entries<MediaInput>(path) == Entries<MediaInput>(path));
  FUZZ_CHECK(Entries<SoundInput>(path) == Entries<SoundInput>(path));
  return 0;
}
