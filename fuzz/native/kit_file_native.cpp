// Native stand-in for the imaging kit's file layer: whole files over stdio.
#include <cstdio>
#include <new>

#include "media/kit/kit_internal.h"

// Appends a whole file to the caller's vector in 64 KiB chunks, or writes or appends one block,
// and maps stdio failures to kit error codes.
int KitReadFile(const char *path, std::vector<uint8_t> *bytes)
{
  FILE *f = std::fopen(path, "rb");
  if (!f)
    return KIT_ERR_OPEN;
  int r = KIT_OK;
  uint8_t chunk[65536];
  size_t got;
  try {
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      bytes->insert(bytes->end(), chunk, chunk + got);
  } catch (const std::bad_alloc &) {
    r = KIT_ERR_MEMORY;
  }
  std::fclose(f);
  return r;
}

int KitWriteFile(const char *path, const void *data, size_t size, int append)
{
  FILE *f = std::fopen(path, append ? "ab" : "wb");
  if (!f)
    return KIT_ERR_WRITE;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // The close runs even after a short write, and its failure counts because buffered bytes may
  // only reach the disk then.
  return std::fclose(f) == 0 && ok ? KIT_OK : KIT_ERR_WRITE;
}
