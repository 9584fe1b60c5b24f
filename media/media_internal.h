// Pieces shared by the media input's own files: reports, geometry, buffers and the readers' steps.
#pragma once

#include <cstdint>

#include "media/media.h"

// Formats one message with one text argument and hands it to the input's callback.
void MediaReport(MediaInput *input, int code, const char *format, const char *arg);
// Reports why no reader accepted the name (with a callback) and frees the record.
void MediaDetectionFailed(MediaInput *input, const char *name);

void MediaCropAxis(int32_t x, uint32_t w, uint32_t s, int32_t *crop, uint32_t *copy,
                   uint32_t *pad, int32_t *place);
void MediaApplyCrop(MediaInput *input, uint32_t scaledWidth, uint32_t scaledHeight);
void MediaComputeScaledSize(int32_t reqWidth, int32_t reqHeight, uint32_t srcWidth,
                            uint32_t srcHeight, uint32_t *width, uint32_t *height);

// Opens an entry of a list or sequence as a child input with the parent's settings.
MediaInput *MediaOpenListChild(MediaInput *parent, const char *name, uint32_t start, uint32_t end);

// The output frame: its size in bytes, and making sure it exists (null when out of memory).
uint64_t MediaOutputBufferBytes(const MediaInput *input);
uint8_t *MediaInputEnsureOutputBuffer(MediaInput *input);
uint8_t *MediaInputEnsureWorkBuffer(MediaInput *input, int which);

// "%s frame %i of %i..." of the input's operation with the code; the callback's answer.
int MediaReportFrameProgress(MediaInput *input, int code);
// Palette output: brings the palette up to date and picks the row mapper of the final copy;
// 0 when the frame cannot be delivered (reported).
int MediaInputPaletteStep(MediaInput *input, int changed, int denoise, uint32_t smoothness,
                          int contrast, int brightness, float gamma, int blackClamp,
                          MediaRowConvertFn *convert, const void **context);

// Reader kinds whose source is read by their own step of the frame fetch.
int MediaReadZarvoFrame(MediaInput *input);
int MediaReadRawFrame(MediaInput *input);
// Still images through the imaging kit: leaves frameBase null when there is nothing to show.
int MediaReadStillFrame(MediaInput *input);
void MediaCloseStill(MediaInput *input);
// Detectors of the still-image kinds.
int MediaDetectPng(MediaInput *input, const char *path);
int MediaDetectJpeg(MediaInput *input, const char *path);
int MediaDetectTiff(MediaInput *input, const char *path);
int MediaDetectTga(MediaInput *input, const char *path);
int MediaDetectBmp(MediaInput *input, const char *path);
int MediaDetectGif(MediaInput *input, const char *path);
// A MOV with ProRes video.
int MediaDetectProResMov(MediaInput *input, const char *path);
int MediaReadProResFrame(MediaInput *input);
void MediaCloseProResMov(MediaInput *input);
// QuickTime movies and Drosset files through the 32-bit reading server. The path may be
// "name|offset" for a Drosset video packed into a self-playing executable.
int MediaOpenViaXproc(MediaInput *input, uint32_t bits);
int MediaOpenViaXprocPath(MediaInput *input, const char *path, uint32_t bits);
int MediaDetectQuickTime(MediaInput *input, const char *path);
int MediaDetectDrosset(MediaInput *input, const char *path);
int MediaReadServerFrame(MediaInput *input);
void MediaRewindServer(MediaInput *input);
void MediaCloseServer(MediaInput *input);
// Any container Media Foundation reads.
int MediaDetectWindowsMedia(MediaInput *input, const char *path);
int MediaReadMfFrame(MediaInput *input);
void MediaRewindMf(MediaInput *input);
void MediaCloseMf(MediaInput *input);
