// What the Media Foundation readers and the writer share: the functions bound at start-up, the
// common attribute store, paths in wide characters and the debugger texts.
#pragma once

#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdint>

struct MediaMfApi {
  HRESULT(WINAPI *startup)(ULONG version, DWORD flags);
  HRESULT(WINAPI *createAttributes)(IMFAttributes **attributes, UINT32 size);
  HRESULT(WINAPI *createMediaType)(IMFMediaType **type);
  HRESULT(WINAPI *createSample)(IMFSample **sample);
  HRESULT(WINAPI *copyImage)(BYTE *dst, LONG dstStride, const BYTE *src, LONG srcStride,
                             DWORD widthInBytes, DWORD lines);
  HRESULT(WINAPI *createMemoryBuffer)(DWORD maxLength, IMFMediaBuffer **buffer);
  HRESULT(WINAPI *createSourceReaderFromURL)(LPCWSTR url, IMFAttributes *attributes,
                                             IMFSourceReader **reader);
  HRESULT(WINAPI *createSinkWriterFromURL)(LPCWSTR url, IMFByteStream *stream,
                                           IMFAttributes *attributes, IMFSinkWriter **writer);
};

// The bound functions; valid once MediaMfStartup returned 1.
const MediaMfApi *MediaMfGetApi();

// The attribute store of every open (hardware transforms off, advanced video processing on),
// with the container type when container is 0 (AVI) or 1 (MP4). Null on failure.
IMFAttributes *MediaMfCreateAttributes(int container);
// The path in wide characters; 0 when it does not fit into MAX_PATH (a cut path could name
// another file).
int MediaMfWidePath(const char *path, wchar_t (&wide)[MAX_PATH]);
// "Error %s: %08X," to the debugger output.
void MediaMfDebugError(const char *step, HRESULT hr);

template <class T>
void MediaMfRelease(T *&p)
{
  if (p) {
    p->Release();
    p = nullptr;
  }
}
