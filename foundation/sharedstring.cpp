// Reference-counted strings with copy-on-write slices: representation, the pool of temporaries,
// and every editing, splitting, path and number operation.
#include "foundation/str_internal.h"

#include <cstring>

// A string record points at a run of characters inside a counted buffer, or at the caller's own
// characters when it has no buffer. Assigning, slicing and trimming share those characters, while
// edits funnel into one routine that writes in place if the destination is the buffer's sole
// holder and copies otherwise. Public calls first turn the special argument values into real
// records. A slice may lack a NUL, and one is added when C text is asked for. Allocation failure
// shows up as an empty string. The counts and the temporaries pool are plain globals without
// locking, so strings sharing a buffer must stay on one thread.
static int32_t g_liveBuffers;

void *StrAlloc(uint32_t size) { return UtilAlloc(size); }
void StrFree(void *block) { UtilFree(block); }

int32_t StrLiveBuffers() { return g_liveBuffers; }

// ---------------------------------------------------------------------------------------------
// Buffers

static StrBuffer *NewBuffer(int32_t n)
{
  if (n < 0 || n > 0x7FFFFF00)
    return nullptr;
  // Rounding to a multiple of 16 leaves at least 17 bytes beyond n, so the NUL fits and short
  // appends need no new buffer: n = 0 and n = 15 give 32, n = 16 gives 48. The limit on n above
  // keeps the sum within int32_t.
  int32_t capacity = (n + 32) & ~15;
  StrBuffer *b = static_cast<StrBuffer *>(StrAlloc(static_cast<uint32_t>(capacity) + sizeof(StrBuffer)));
  if (!b)
    return nullptr;
  // The characters follow the header in the same block, so one StrFree releases both.
  b->text = reinterpret_cast<char *>(b + 1);
  // This first reference belongs to the caller, who hands it to a record through Adopt.
  b->refs = 1;
  b->capacity = capacity;
  b->text[0] = 0;
  g_liveBuffers++;
  return b;
}

// Drops one reference and frees the buffer with the last one. Null is accepted, since borrowed and
// empty strings have no buffer. The caller's pointer is left as it was and must be overwritten.
static void Release(StrBuffer *b)
{
  if (b && --b->refs == 0) {
    StrFree(b);
    g_liveBuffers--;
  }
}

// Tells whether the n bytes at p overlap the buffer's storage, spare room included. Edits use it
// to find arguments that their own writes would destroy; an empty range never overlaps.
static bool Inside(const StrBuffer *b, const char *p, int32_t n)
{
  if (!b || !p || n <= 0)
    return false;
  uintptr_t lo = reinterpret_cast<uintptr_t>(b->text);
  uintptr_t hi = lo + static_cast<uintptr_t>(b->capacity);
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  return at < hi && at + static_cast<uintptr_t>(n) > lo;
}

// Only a sole holder may write into a buffer, because other records may show slices of the same
// bytes. Borrowed text has no buffer and so is never writable by this test.
static bool Unique(const SharedString *s) { return s->buffer && s->buffer->refs == 1; }

// Counts the characters lying before the slice in its buffer; s must have a buffer.
static int32_t Offset(const SharedString *s)
{
  return static_cast<int32_t>(s->text - s->buffer->text);
}

// An empty string normally holds no buffer and a null text pointer, so readers must check the
// length before touching text.
static void SetEmpty(SharedString *s)
{
  Release(s->buffer);
  s->text = nullptr;
  s->length = 0;
  s->buffer = nullptr;
  s->flags = STR_TERMINATED;
}

static SharedString *Emptied(SharedString *s)
{
  SetEmpty(s);
  return s;
}

// Points s at the n characters of a buffer it now owns a reference to.
static void Adopt(SharedString *s, StrBuffer *b, char *text, int32_t n)
{
  // When the record already holds b, its reference simply carries on; releasing it here could free
  // the very buffer being adopted.
  if (s->buffer != b)
    Release(s->buffer);
  s->buffer = b;
  s->text = text;
  s->length = n;
  // Writes one byte past the text, so text + n must lie inside the buffer and b must not be
  // shared.
  text[n] = 0;
  s->flags = STR_TERMINATED;
}

// ---------------------------------------------------------------------------------------------
// Special arguments and the pool of temporaries

enum { STR_TEMP_BLOCK = 32 };

struct StrTempBlock {
  StrTempBlock *previous;
  SharedString items[STR_TEMP_BLOCK];
};

static StrTempBlock *g_tempBlock;
// Starting at a full block's count makes the first request allocate a block.
static int32_t g_tempUsed = STR_TEMP_BLOCK;
static SharedString g_tempFallback;

static SharedString *NewTemp()
{
  if (g_tempUsed == STR_TEMP_BLOCK) {
    StrTempBlock *b = static_cast<StrTempBlock *>(StrAlloc(sizeof(StrTempBlock)));
    if (!b) {
      // Out of memory: a shared scratch record keeps callers running with an empty string.
      SetEmpty(&g_tempFallback);
      return &g_tempFallback;
    }
    memset(b, 0, sizeof *b);
    b->previous = g_tempBlock;
    g_tempBlock = b;
    g_tempUsed = 0;
  }
  SharedString *s = &g_tempBlock->items[g_tempUsed++];
  // The zeroed record has no flags yet, and an empty string has to count as terminated.
  s->flags = STR_TERMINATED;
  return s;
}

// Replaces the two special argument values with real records and passes other pointers through.
// Callers resolve their last argument first, so that STR_NEXT_ARG can stand for the argument
// already resolved to its right; with no such argument it becomes a temporary.
SharedString *StrResolveArg(SharedString *s, SharedString *next)
{
  if (s == STR_NEXT_ARG)
    return next ? next : NewTemp();
  if (s == STR_NEW_TEMP)
    return NewTemp();
  return s;
}

// ---------------------------------------------------------------------------------------------
// The core edit: dest = src[0, pos) + ins1 + ins2 + src[pos + removed, length).

static SharedString *Edit(SharedString *dest, SharedString *src, int32_t pos, int32_t removed,
                          const char *ins1, int32_t n1, const char *ins2, int32_t n2)
{
  int32_t length = src->length;
  int32_t inserted = n1 + n2;
  // The next three cases insert nothing and leave one unbroken run of src, so they share its
  // buffer instead of copying. Removing 2 characters at position 0 of "abcdef" just yields the
  // slice "cdef".
  if (inserted == 0 && removed == 0)
    return StrAssign(dest, src);
  if (inserted == 0 && pos == 0)
    return StrSub(dest, src, removed, STR_END);
  if (inserted == 0 && pos + removed == length)
    return StrSub(dest, src, 0, pos);
  // The sum is taken in 64 bits so that an oversized result is noticed rather than wrapping to a
  // small or negative length.
  int64_t wanted = static_cast<int64_t>(length) - removed + inserted;
  if (wanted > 0x7FFFFF00)
    return Emptied(dest);
  int32_t newLength = static_cast<int32_t>(wanted);
  int32_t tail = length - pos - removed;

  StrBuffer *own = dest->buffer;
  bool insertsForeign = !Inside(own, ins1, n1) && !Inside(own, ins2, n2);
  // In-place editing needs a sole holder, enough capacity, and insertions from elsewhere, since
  // moving the tail could overwrite inserted text that lies in the same buffer.
  if (dest == src && Unique(src) && insertsForeign && own->capacity >= newLength + 1) {
    char *text = src->text;
    // The capacity may suffice only once the slice starts at the front. With capacity 32, offset
    // 10 and new length 27, 10 + 27 + 1 = 38 does not fit, but 28 does after the move.
    if (Offset(src) + newLength + 1 > own->capacity) {
      memmove(own->text, text, static_cast<size_t>(length));
      text = own->text;
    }
    // The tail moves before the insertions are written, or they would overwrite it. Replacing "c"
    // in "abcdef" by "XY" first moves "def" from index 3 to 4, then fills 2 and 3.
    memmove(text + pos + inserted, text + pos + removed, static_cast<size_t>(tail));
    if (n1)
      memcpy(text + pos, ins1, static_cast<size_t>(n1));
    if (n2)
      memcpy(text + pos + n1, ins2, static_cast<size_t>(n2));
    Adopt(dest, own, text, newLength);
    return dest;
  }

  StrBuffer *b;
  // The pieces are copied with memcpy from their old places, so neither the source nor the
  // insertions may lie in the buffer being reused.
  if (dest != src && Unique(dest) && insertsForeign && !Inside(own, src->text, length) &&
      own->capacity >= newLength + 1) {
    b = own;  // the destination's unique buffer is reused
  } else {
    b = NewBuffer(newLength);
    if (!b)
      return Emptied(dest);
  }
  char *out = b->text;
  if (pos)
    memcpy(out, src->text, static_cast<size_t>(pos));
  if (n1)
    memcpy(out + pos, ins1, static_cast<size_t>(n1));
  if (n2)
    memcpy(out + pos + n1, ins2, static_cast<size_t>(n2));
  if (tail)
    memcpy(out + pos + inserted, src->text + pos + removed, static_cast<size_t>(tail));
  // Adopting comes last because it may free dest's old buffer, from which src or the inserted text
  // may just have been copied.
  Adopt(dest, b, out, newLength);
  return dest;
}

static SharedString g_emptySource = {nullptr, 0, nullptr, STR_TERMINATED};

// Copies n characters and never shares them, so a non-empty result is the sole holder of its
// buffer. The text may come from dest itself: Edit then builds a new buffer before releasing the
// old one. dest must be a real record, not a special argument value.
SharedString *StrAssignChars(SharedString *dest, const char *text, int32_t n)
{
  if (n <= 0)
    return Emptied(dest);
  return Edit(dest, &g_emptySource, 0, 0, text, n, nullptr, 0);
}

// Nothing is clamped or resolved here: the caller passes real records, with position and removed
// inside src.
SharedString *StrSpliceChars(SharedString *dest, SharedString *src, int32_t position,
                             int32_t removed, const char *text, int32_t n)
{
  return Edit(dest, src, position, removed, text, n, nullptr, 0);
}

static int32_t CStrLength(const char *text, int32_t limit)
{
  if (!text || limit <= 0)
    return 0;
  const void *nul = memchr(text, 0, static_cast<size_t>(limit));
  return nul ? static_cast<int32_t>(static_cast<const char *>(nul) - text) : limit;
}

static int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Gives s its own buffer (when it has none or shares one) and terminates it.
static void MakeOwnTerminated(SharedString *s)
{
  if (s->length == 0) {
    SetEmpty(s);
    return;
  }
  if (Unique(s) && s->buffer->capacity >= s->length + 1) {
    if (s->flags & STR_TERMINATED)
      return;
    // The NUL would fall past the buffer's end, so the text slides to the front, over characters
    // that no other record shows.
    if (Offset(s) + s->length + 1 > s->buffer->capacity) {
      memmove(s->buffer->text, s->text, static_cast<size_t>(s->length));
      s->text = s->buffer->text;
    }
    s->text[s->length] = 0;
    s->flags = STR_TERMINATED;
    return;
  }
  // Shared or borrowed text is copied, as a NUL written in place could change someone else's text:
  // ending the slice "ab" of "abc" would erase the "c".
  StrBuffer *b = NewBuffer(s->length);
  if (!b) {
    SetEmpty(s);
    return;
  }
  memcpy(b->text, s->text, static_cast<size_t>(s->length));
  Adopt(s, b, b->text, s->length);
}

// ---------------------------------------------------------------------------------------------
// Representation

SharedString *StrAssign(SharedString *dest, SharedString *src)
{
  // The source is resolved first, so that dest given as STR_NEXT_ARG becomes src itself.
  src = StrResolveArg(src, nullptr);
  dest = StrResolveArg(dest, src);
  if (dest == src)
    return dest;
  if (src->length == 0)
    return Emptied(dest);
  if (src->buffer)
    src->buffer->refs++;
  Release(dest->buffer);
  *dest = *src;
  return dest;
}

SharedString *StrClear(SharedString *s)
{
  s = StrResolveArg(s, nullptr);
  SetEmpty(s);
  return s;
}

// Borrows the caller's characters without copying. They must outlive dest and every string
// assigned or sliced from it, until an edit or termination gives such a string its own copy. Null,
// empty or oversized text leaves dest empty.
SharedString *StrWrapCStr(SharedString *dest, const char *text)
{
  dest = StrResolveArg(dest, nullptr);
  SetEmpty(dest);
  size_t n = text ? strlen(text) : 0;
  if (n > 0 && n <= 0x7FFFFF00) {
    dest->text = const_cast<char *>(text);
    dest->length = static_cast<int32_t>(n);
  }
  return dest;
}

SharedString *StrAssignCStrN(SharedString *dest, const char *text, int32_t n)
{
  dest = StrResolveArg(dest, nullptr);
  return StrAssignChars(dest, text, CStrLength(text, n));
}

const char *StrCStr(SharedString *s)
{
  s = StrResolveArg(s, nullptr);
  if (s->length == 0)
    return "";
  // Terminating can move the text to another place or buffer, so pointers fetched earlier may no
  // longer be valid.
  if (!(s->flags & STR_TERMINATED))
    MakeOwnTerminated(s);
  // The length is tested again because a failed allocation has emptied the string.
  if (s->length == 0)
    return "";
  return s->text;
}

// Gives the characters as they lie, without promising a NUL after them; an empty string gives
// null. Use StrCStr where C text is needed.
const char *StrData(SharedString *s, int32_t *length)
{
  s = StrResolveArg(s, nullptr);
  if (length)
    *length = s->length;
  return s->length ? s->text : nullptr;
}

int32_t StrLength(SharedString *s) { return StrResolveArg(s, nullptr)->length; }

int StrCharAt(SharedString *s, int32_t position)
{
  s = StrResolveArg(s, nullptr);
  // On an empty string this gives -1, which the range check below turns into 0.
  if (position == STR_END)
    position = s->length - 1;
  if (position < 0 || position >= s->length)
    return 0;
  return static_cast<uint8_t>(s->text[position]);
}

// Makes s the sole holder of a buffer with room for n characters and keeps its present text, moved
// to the front. The caller may then write through *text and must set the length with StrSyncLength
// or StrSetLength. On failure s is emptied and *text is null.
SharedString *StrReserve(SharedString *s, int32_t n, char **text)
{
  s = StrResolveArg(s, nullptr);
  if (n < 0)
    n = 0;
  // The existing text must fit even when n is smaller: n = 100 with length 200 needs 201 bytes,
  // with length 5 it needs 102.
  int32_t need = n + 2 > s->length + 1 ? n + 2 : s->length + 1;
  if (Unique(s) && s->buffer->capacity >= need) {
    if (s->text != s->buffer->text && s->length)
      memmove(s->buffer->text, s->text, static_cast<size_t>(s->length));
    Adopt(s, s->buffer, s->buffer->text, s->length);
  } else {
    StrBuffer *b = NewBuffer(need - 1);
    if (!b) {
      SetEmpty(s);
      if (text)
        *text = nullptr;
      return s;
    }
    if (s->length)
      memcpy(b->text, s->text, static_cast<size_t>(s->length));
    Adopt(s, b, b->text, s->length);
  }
  if (text)
    *text = s->text;
  return s;
}

SharedString *StrSyncLength(SharedString *s)
{
  s = StrResolveArg(s, nullptr);
  if (s->buffer) {
    // Only the part of the buffer from the slice's start onward is searched for the NUL.
    int32_t room = s->buffer->capacity - Offset(s);
    int32_t n = CStrLength(s->text, room);
    if (n == room)
      n = room - 1;  // no NUL inside the buffer: end the text at its last byte
    s->text[n] = 0;
    s->length = n;
  } else {
    s->length = s->text ? static_cast<int32_t>(strlen(s->text)) : 0;
  }
  s->flags = STR_TERMINATED;
  // This releases the buffer too, so a pointer from StrReserve is not to be used after an empty
  // result.
  if (s->length == 0)
    SetEmpty(s);
  return s;
}

SharedString *StrSetLength(SharedString *s, int32_t n)
{
  s = StrResolveArg(s, nullptr);
  // One byte is kept back for the NUL. Borrowed text can only get shorter, as nothing is known
  // about the room behind it.
  int32_t room = s->buffer ? s->buffer->capacity - Offset(s) - 1 : s->length;
  s->length = Clamp(n, 0, room);
  // The byte after the new end need not be NUL; clearing the flag makes StrCStr add one when
  // needed.
  s->flags = 0;
  if (s->length == 0)
    SetEmpty(s);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Editing

SharedString *StrConcat(SharedString *dest, SharedString *a, SharedString *b)
{
  b = StrResolveArg(b, nullptr);
  a = StrResolveArg(a, b);
  dest = StrResolveArg(dest, a);
  if (b->length == 0)
    return StrAssign(dest, a);
  if (a->length == 0)
    return StrAssign(dest, b);
  // Appending a string to itself is fine: the insertion then lies in the destination's buffer,
  // which makes Edit build a new one.
  return Edit(dest, a, a->length, 0, b->text, b->length, nullptr, 0);
}

SharedString *StrConcatCStr(SharedString *dest, SharedString *a, const char *text)
{
  a = StrResolveArg(a, nullptr);
  dest = StrResolveArg(dest, a);
  int32_t n = CStrLength(text, 0x7FFFFF00);
  if (n == 0)
    return StrAssign(dest, a);
  return Edit(dest, a, a->length, 0, text, n, nullptr, 0);
}

SharedString *StrInsertCStr(SharedString *dest, SharedString *src, int32_t position,
                            const char *text)
{
  src = StrResolveArg(src, nullptr);
  dest = StrResolveArg(dest, src);
  int32_t n = CStrLength(text, 0x7FFFFF00);
  return Edit(dest, src, Clamp(position, 0, src->length), 0, text, n, nullptr, 0);
}

SharedString *StrRemove(SharedString *dest, SharedString *src, int32_t position, int32_t count)
{
  src = StrResolveArg(src, nullptr);
  dest = StrResolveArg(dest, src);
  // Out-of-range values are cut to fit: with length 10, position 7 and count 9 remove the last 3
  // characters.
  int32_t pos = Clamp(position, 0, src->length);
  return Edit(dest, src, pos, Clamp(count, 0, src->length - pos), nullptr, 0, nullptr, 0);
}

SharedString *StrSpliceCStrN(SharedString *dest, SharedString *src, int32_t position,
                             int32_t count, const char *text, int32_t n)
{
  src = StrResolveArg(src, nullptr);
  dest = StrResolveArg(dest, src);
  int32_t pos = Clamp(position, 0, src->length);
  int32_t removed = Clamp(count, 0, src->length - pos);
  return Edit(dest, src, pos, removed, text, CStrLength(text, n), nullptr, 0);
}

SharedString *StrSub(SharedString *dest, SharedString *src, int32_t start, int32_t count)
{
  src = StrResolveArg(src, nullptr);
  dest = StrResolveArg(dest, src);
  int32_t from = Clamp(start, 0, src->length);
  int32_t rest = src->length - from;
  if (count <= 0 || rest == 0)
    return Emptied(dest);
  int32_t n = count < rest ? count : rest;
  char *text = src->text + from;
  // Only a slice reaching the end of a terminated source has a NUL behind it.
  uint32_t flags = (n == rest && (src->flags & STR_TERMINATED)) ? STR_TERMINATED : 0;
  StrBuffer *b = src->buffer;
  // The new reference is taken before the old one is dropped. When dest is src and its sole
  // holder, the opposite order would free the text being sliced.
  if (b)
    b->refs++;
  Release(dest->buffer);
  dest->buffer = b;
  dest->text = text;
  dest->length = n;
  dest->flags = flags;
  return dest;
}

SharedString *StrTrim(SharedString *dest, SharedString *src)
{
  src = StrResolveArg(src, nullptr);
  dest = StrResolveArg(dest, src);
  int32_t lo = 0, hi = src->length;
  while (lo < hi && StrIsTrimChar(src->text[lo]))
    lo++;
  while (hi > lo && StrIsTrimChar(src->text[hi - 1]))
    hi--;
  if (lo == 0 && hi == src->length)
    return StrAssign(dest, src);
  return StrSub(dest, src, lo, hi - lo);
}

SharedString *StrTrimCopy(SharedString *dest, SharedString *src)
{
  dest = StrTrim(dest, src);
  // Trimming may leave a slice of src's buffer or borrowed text; this step gives dest its own
  // terminated copy.
  MakeOwnTerminated(dest);
  return dest;
}

// Writes the number right-aligned in exactly 10 characters, the width of the largest uint32_t,
// padded with blanks: 42 becomes eight blanks and "42". Zero still gets one digit because the loop
// tests after writing.
SharedString *StrFromUint(SharedString *dest, uint32_t value)
{
  dest = StrResolveArg(dest, nullptr);
  StrBuffer *b = dest->buffer;
  if (!(Unique(dest) && b->capacity >= 11)) {
    b = NewBuffer(0);
    if (!b)
      return Emptied(dest);
  }
  char *text = b->text;
  int i = 9;
  do {
    text[i--] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && i >= 0);
  while (i >= 0)
    text[i--] = ' ';
  Adopt(dest, b, text, 10);
  return dest;
}

// Reads the first run of digits and ignores what surrounds it, a minus sign included: "x-12y"
// gives 12, and no digits give 0. Larger values wrap modulo 2^32.
uint32_t StrParseUint(SharedString *s)
{
  s = StrResolveArg(s, nullptr);
  int32_t i = 0;
  while (i < s->length && !(s->text[i] >= '0' && s->text[i] <= '9'))
    i++;
  uint32_t v = 0;
  while (i < s->length && s->text[i] >= '0' && s->text[i] <= '9')
    v = v * 10 + static_cast<uint32_t>(s->text[i++] - '0');
  return v;
}

SharedString *StrMapChars(SharedString *dest, SharedString *src, const uint8_t *table)
{
  src = StrResolveArg(src, nullptr);
  dest = StrResolveArg(dest, src);
  // The loop below writes into the text, so both branches leave dest with characters it alone
  // holds. If memory runs out, dest is empty and the loop does nothing. The table is indexed by
  // byte value and needs 256 entries.
  if (dest != src)
    StrAssignChars(dest, src->text, src->length);
  else
    MakeOwnTerminated(dest);
  for (int32_t i = 0; i < dest->length; i++)
    dest->text[i] = static_cast<char>(table[static_cast<uint8_t>(dest->text[i])]);
  return dest;
}

SharedString *StrToUpper(SharedString *dest, SharedString *src)
{
  return StrMapChars(dest, src, StrUpperTable());
}

// ---------------------------------------------------------------------------------------------
// Paths and splitting

static bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

SharedString *StrPathJoinCStr(SharedString *dest, SharedString *folder, const char *name)
{
  folder = StrResolveArg(folder, nullptr);
  dest = StrResolveArg(dest, folder);
  int32_t n = CStrLength(name, 0x7FFFFF00);
  if (n == 0)
    return StrAssign(dest, folder);
  if (folder->length == 0) {
    // Without a folder, leading separators are dropped so that the result does not begin at a
    // root: "\data" gives "data".
    while (n > 0 && IsPathSeparator(*name)) {
      name++;
      n--;
    }
    return StrAssignChars(dest, name, n);
  }
  int32_t fl = folder->length;
  bool folderEnds = IsPathSeparator(folder->text[fl - 1]);
  bool nameStarts = IsPathSeparator(name[0]);
  // The folder's final separator is replaced by the name's, so "C:\" and "\x" join as "C:\x" with
  // a single one.
  if (folderEnds && nameStarts)
    return Edit(dest, folder, fl - 1, 1, name, n, nullptr, 0);
  if (folderEnds || nameStarts)
    return Edit(dest, folder, fl, 0, name, n, nullptr, 0);
  return Edit(dest, folder, fl, 0, "\\", 1, name, n);
}

SharedString *StrDirPart(SharedString *dest, SharedString *path)
{
  path = StrResolveArg(path, nullptr);
  dest = StrResolveArg(dest, path);
  int32_t at = StrFindAnyOf(path, STR_END, "\\/:", STR_BACKWARD);
  if (at < 0)
    return Emptied(dest);
  if (at == 0)
    return StrSub(dest, path, 0, 1);
  // The separator after a drive is part of the root and is kept: "C:\file" gives "C:\", while
  // "C:\dir\file" gives "C:\dir".
  if (at == 2 && (path->text[1] == ':' || path->text[1] == path->text[0]))
    return StrSub(dest, path, 0, 3);
  return StrSub(dest, path, 0, at);
}

static const char kSplitBlanks[] = " \t\r\n\b";

// Cuts the first token off src, leaves the trimmed rest in src and puts the token in dest. Both
// are slices, so no characters are copied. In word mode the line "my file" -x, quotes included,
// gives the word my file and leaves -x.
static SharedString *Split(SharedString *dest, SharedString *src, bool words)
{
  src = StrResolveArg(src, nullptr);
  dest = StrResolveArg(dest, src);
  SharedString work = g_emptySource, token = g_emptySource, rest = g_emptySource;
  StrTrim(&work, src);
  int32_t at = StrFindAnyOf(&work, 0, kSplitBlanks, words ? STR_SKIP_QUOTED : 0);
  if (at < 0) {
    StrAssign(&token, &work);
  } else {
    StrSub(&token, &work, 0, at);
    StrTrim(&token, &token);
    StrSub(&rest, &work, at + 1, STR_END);
    StrTrim(&rest, &rest);
  }
  if (words) {
    if (token.length > 0 && token.text[0] == '"')
      StrSub(&token, &token, 1, STR_END);
    if (token.length > 0 && token.text[token.length - 1] == '"')
      StrSub(&token, &token, 0, token.length - 1);
  }
  // The rest is stored before the token, so if dest and src are the same record it ends up with
  // the token.
  StrAssign(src, &rest);
  StrAssign(dest, &token);
  // The locals hold references of their own; unless these are dropped, the buffer's count could
  // never reach zero.
  SetEmpty(&work);
  SetEmpty(&token);
  SetEmpty(&rest);
  return dest;
}

SharedString *StrSplitToken(SharedString *dest, SharedString *src) { return Split(dest, src, false); }
SharedString *StrSplitWord(SharedString *dest, SharedString *src) { return Split(dest, src, true); }

// ---------------------------------------------------------------------------------------------
// Plain helpers of the command-line programs

void StrFillInt32(int32_t *values, int32_t value, int32_t count)
{
  for (int32_t i = 0; i < count; i++)
    values[i] = value;
}

// Appends text within a buffer whose end is one past its last byte, cutting it if needed, and
// returns the position of the NUL so that calls can be chained. "hello" into 4 bytes stores "hel"
// and returns dest + 3. With no room at all, nothing is written.
char *StrCopyEnd(char *dest, const char *end, const char *text)
{
  if (dest >= end)
    return dest;
  while (*text && dest + 1 < end)
    *dest++ = *text++;
  *dest = 0;
  return dest;
}
