// Inside of the string library: argument resolution and the character tables shared by the
// editing and the searching halves.
#pragma once

#include "foundation/foundation.h"

// Resolves the special argument values: STR_NEXT_ARG becomes next (a fresh temporary when there
// is none), STR_NEW_TEMP a fresh temporary.
SharedString *StrResolveArg(SharedString *s, SharedString *next);

// 256-byte tables: identity, and 'a'..'z' mapped onto 'A'..'Z'.
const uint8_t *StrIdentityTable();
const uint8_t *StrUpperTable();

// Trimming set: blank, CR, LF, tab, 0x1A, backspace and NUL.
inline bool StrIsTrimChar(char c)
{
  return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == 0x1A || c == '\b' || c == 0;
}

// Span forms of assignment and splicing: the characters may include NULs. The position and
// count of StrSpliceChars must lie inside src (callers have resolved their arguments).
SharedString *StrAssignChars(SharedString *dest, const char *text, int32_t n);
SharedString *StrSpliceChars(SharedString *dest, SharedString *src, int32_t position,
                             int32_t removed, const char *text, int32_t n);
