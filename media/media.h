// Media input and output: one record per open video source of any kind, its per-file options,
// the frame pipeline that reads, filters, scales and copies its frames, the crash guard, and the
// sound input that delivers PCM from WAV, headerless, Zarvo and list sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/imagekit.h"
#include "media/palette.h"
#include "media/pixels.h"

struct FileStream;
struct ZarvoAudioTrack;
struct ZarvoHandle;
typedef ZarvoHandle *HZARVO;

// ---------------------------------------------------------------------------------------------
// Reader kinds (`MediaInputKind`) and open flags (`MediaInputFlags`)

enum MediaInputKind : uint32_t {
  MIK_NONE = 0,
  MIK_BMP = 3,
  MIK_GIF = 4,
  MIK_TIFF = 5,
  MIK_JPEG = 6,
  MIK_TGA = 7,
  MIK_PNG = 8,
  MIK_WINDOWS_MEDIA = 36,
  MIK_RAW = 130,
  MIK_ZARVO = 131,
  MIK_RLA = 132,
  MIK_EXR = 140,
  MIK_PRORES_MOV = 141,
  MIK_LIST = 256,
  MIK_SOUND_ONLY = 512,
  MIK_SERVER_QUICKTIME = 1024,
  MIK_SERVER_DROSSET = 1025,
};

enum MediaInputFlags : uint32_t {
  MIF_PALETTE_MASK = 0x7,        // 0 32-bit pixels; 1..3 palette output, paletteMode + 1
  MIF_ROUND32 = 0x40,            // delivered size in multiples of 32
  MIF_NO_ALPHA_WARNING = 0x80,   // for the tools
  MIF_ALPHA = 0x100,
  MIF_HALF_FLOAT = 0x200,
  MIF_DEINTERLACE_EVEN = 0x800,
  MIF_DEINTERLACE_ODD = 0x1000,
  MIF_DEINTERLACE_BLEND = 0x2000,
  MIF_BILINEAR = 0x4000,
  MIF_BOX = 0x8000,
  MIF_PREMULTIPLIED = 0x10000,
  MIF_UNPREMULTIPLY_AT_END = 0x20000,
  MIF_ZERO_ALPHA_WEIGHTING = 0x40000,  // for the tools
};

// Progress and message callback: (text, code) with code 0 status, 1 status beginning a series,
// 2 error, 3 cancelled (writers, no text), 4 warning; a non-zero answer to a frame message cancels.
typedef uint8_t (*MediaProgressFn)(const char *text, int code);

enum { MEDIA_PATH_CHARS = 1024 };

// ---------------------------------------------------------------------------------------------
// `MediaInput`

struct MediaInput;
// Loads the still image of the input into the kit image (and the alpha image when given).
typedef int (*MediaStillLoaderFn)(MediaInput *input, KitImage *image, KitImage *alpha,
                                  uint32_t bits);

struct MediaInput {
  char path[MEDIA_PATH_CHARS];
  char description[MEDIA_PATH_CHARS];
  int32_t trueColor;
  uint32_t keepAlpha;
  uint32_t kind;
  uint32_t outWidth, outHeight;
  uint32_t srcWidth, srcHeight;
  int32_t hasSound;
  int32_t hasAlpha;
  uint32_t inputFlags;
  int32_t frameTime;
  uint32_t outRateNum, outRateDen;
  uint32_t rateNum, rateDen;
  uint32_t srcRateNum, srcRateDen;
  uint32_t frameCount;
  uint32_t framesRead;
  uint32_t outFrameCount;
  uint32_t outFramesDone;
  uint32_t scaledWidth, scaledHeight;
  int32_t reqWidth, reqHeight;
  MediaScaler *scaler[2];
  uint32_t scalerKind;
  uint8_t *workBuffer[2];
  uint64_t workBufferPixels[2];
  uint8_t *frameBase;
  uint32_t workBits;
  uint32_t frameBits;
  uint32_t srcBits;
  uint8_t *outFrame;
  uint32_t outPitch;
  uint32_t frameBytes;
  uint64_t fileSize;
  uint32_t totalFrames;
  uint8_t palette[768];
  int32_t atEnd;
  int32_t cropX, cropY;
  int32_t reqCropX, reqCropY;
  uint32_t copyWidth, copyHeight;
  uint32_t padRight, padBottom;
  int32_t placeX, placeY;
  uint8_t srcPalette[768];
  // Palette work of palette output.
  uint8_t *remapTable;
  uint8_t *colorCache;
  int32_t pendingFrame;
  int32_t paletteCountdown;
  MediaProgressFn progress;
  uint32_t firstFrame;
  uint32_t trackIds[32];
  uint32_t trackFlags[32];
  uint32_t trackCount;
  MediaInput *paletteChild;
  FileStream *rawStream;
  uint8_t *cropStart;
  int32_t framePitch;
  uint32_t palStart, palCount;
  int32_t paletteMode;
  uint32_t halftone;
  uint32_t paletteInterval;
  uint32_t systemColors;
  char paletteFile[MEDIA_PATH_CHARS];
  char operation[52];
  int32_t positioned;
  FileStream *listStream;
  MediaInput *listChild;
  // Numbered sequence: pattern, next member, end (exclusive, 0 none), reversal base.
  char seqPattern[MEDIA_PATH_CHARS];
  uint32_t seqNext, seqEnd, seqBase;
  int32_t deinterlace;
  // Palette ranges.
  uint32_t rotation;
  int32_t paletteAlternate;
  uint32_t palBaseStart;
  uint32_t paletteColors;
  // Reader handles.
  void *exeFile;           // packed-EXE file handle (Win32 HANDLE)
  uint64_t exeOffset;
  HZARVO zarvo;
  uint8_t *readerBuffer;   // the reader's own frame buffer (raw, Zarvo, RLA, sound-only)
  void *reader;            // RLA, ProRes, Media Foundation or server reader of later kinds
  // Repeat state of a list line (/L).
  int32_t repeatCount;
  char repeatText[MEDIA_PATH_CHARS];
  uint32_t repeatStart, repeatEnd;
  uint32_t forcedRateNum, forcedRateDen;
  uint32_t adjustRateNum, adjustRateDen;
  uint32_t premultiplied;
  uint32_t unpremultiplyAtEnd;
  int32_t isHdr;
  uint32_t floatPixels;
  uint32_t nits;
  int32_t startArg, endArg;
  uint32_t serverStart;
  uint32_t soundSource;
  // Still images: the kit loaders of the kind, the kit images (picture, alpha, the saved copy of
  // an animated GIF) and the GIF composition state (next frame, disposal state 0 background,
  // 1 restore the copy, 2 keep; the rectangle of the frame drawn last).
  MediaStillLoaderFn stillLoader;
  MediaStillLoaderFn alphaLoader;
  KitImage kitImage[3];
  uint32_t gifFrame;
  int32_t gifState;
  int32_t gifRect[4];
  // Private to the pipeline.
  MediaGammaTable gamma;
  uint8_t *blankFrame;  // zeroed source-sized frame for readers that delivered none
  int32_t crashed;      // the reader of the frame just read faulted
};

// ---------------------------------------------------------------------------------------------
// Per-file options

// Results of MediaParseInputOptions; null pointers skip a switch.
struct MediaInputOptions {
  int32_t start, end;
  int32_t cropX, cropY, cropWidth, cropHeight;
  int32_t scaleWidth, scaleHeight;
  int32_t smoothness;
  int32_t contrast;
  int32_t blackClamp;
  int32_t brightness;
  int32_t denoise;
  float gamma;
  uint32_t flags;
  int32_t colors;
  int32_t paletteStart;
  int32_t paletteInterval;
  int32_t forcedRateNum, forcedRateDen;
  int32_t outRateNum, outRateDen;
  int32_t rotation;
  int32_t halftone;
  int32_t systemColors;
  char paletteFile[MEDIA_PATH_CHARS];
};

// Takes every per-file video switch out of the text (each one removed) into options.
void MediaParseInputOptions(char *text, MediaInputOptions *options);
// /F and /A values: a negative ratio is a frame duration (ms, or 1/100000 s below -1500).
void MediaNormalizeRatio(int32_t *numerator, int32_t *denominator);

// ---------------------------------------------------------------------------------------------
// Open, read, close

MediaInput *MediaInputOpen(const char *name, uint32_t flags, uint32_t forcedRateNum,
                           uint32_t forcedRateDen, uint32_t outRateNum, uint32_t outRateDen,
                           int32_t scaleWidth, int32_t scaleHeight, int32_t cropX, int32_t cropY,
                           int32_t cropWidth, int32_t cropHeight, int32_t start, int32_t end,
                           uint32_t paletteInterval, uint32_t paletteStart, uint32_t colors,
                           uint32_t rotation, uint32_t systemColors, uint32_t halftone,
                           const char *paletteFile, const char *operation,
                           MediaProgressFn progress);
// The same from parsed options.
MediaInput *MediaInputOpenWithOptions(const char *name, const MediaInputOptions *options,
                                      const char *operation, MediaProgressFn progress);
void MediaInputClose(MediaInput *input);
void MediaInputReset(MediaInput *input);

// The frame filters of one call: denoise 0/1; smoothness vertical % x 256 << 16 | horizontal %
// x 256 (percent x 0x1000100); contrast 0..127; brightness %; gamma exponent; black clamp 0..255.
int MediaInputGetFrame(MediaInput *input, int denoise, uint32_t smoothness, int contrast,
                       int brightness, float gamma, int blackClamp);
int MediaInputFetchFrame(MediaInput *input, int denoise, uint32_t smoothness, int contrast,
                         int brightness, float gamma, int blackClamp);
int MediaInputReadFrame(MediaInput *input, int denoise, uint32_t smoothness, int contrast,
                        int brightness, float gamma, int blackClamp);

// Palette analysis: reads frames of the palette child into a histogram and reduces it into the
// child's range of the palette; lastFrame (or null) is the last delivered frame of indices for
// the usage counts. Returns the frames analysed, 0x10000 at the child's end, 0 when cancelled
// and MEDIA_ANALYZE_FAILED when out of memory (reported).
enum : uint32_t { MEDIA_ANALYZE_FAILED = 0xFFFFFFFFu };
uint32_t MediaInputAnalyzeColors(MediaInput *child, uint8_t *palette, const uint8_t *lastFrame,
                                 uint32_t width, uint32_t height, uint32_t pitch, int denoise,
                                 uint32_t smoothness, int contrast, int brightness, float gamma,
                                 int blackClamp);

void MediaSetParallelFor(MediaParallelForFn hook);
MediaParallelForFn MediaGetParallelFor();

// The imaging kit's start-up and shut-down (one started flag per process).
void MediaImagingStartup();
void MediaImagingShutdown();

// ---------------------------------------------------------------------------------------------
// Detection

int MediaDetect(MediaInput *input, const char *name);  // 1 when a reader accepted
int MediaProbePath(MediaInput *input, const char *path, const char *defaultExtension);
int MediaMatchExtensionList(const char *extension, const char *list);
void MediaSetStillImageDefaults(MediaInput *input);
void MediaInputFromZarvo(MediaInput *input);
// The frame-size list of a Zarvo file: this header of 8 words, then per frame its byte size
// plus 1 on key frames (the entries start at word 8).
struct MediaZarvoFrameSizes {
  uint32_t width;          // absolute value
  uint32_t height;         // a negative height is stored plus 0x7F000000
  uint32_t frameCount;
  uint32_t rateNumerator;
  uint32_t rateDivisor;
  uint32_t unused[3];
};
static_assert(sizeof(MediaZarvoFrameSizes) == 32, "frame-size list header is 8 words");
// Frame sizes of a Zarvo file (also inside a self-playing EXE), as a MediaZarvoFrameSizes header
// and the entries. PlatFree it; null when the file is no Zarvo video.
uint32_t *MediaProbeZarvoFrameSizes(const char *name);
// Offset of the first video packed into a self-playing executable, or -1.
int64_t MediaFindPackedVideoOffset(const char *path);
// Opens the Zarvo video packed at that offset of an open executable (Win32 HANDLE), with no
// sound tracks and the open flags given.
HZARVO MediaOpenPackedZarvo(void *file, uint64_t offset, uint32_t openFlags);

// Raw paletted video: a 20-byte header ("RAWB", frames, width, height, rate), then records of a
// 32-bit tag each: 0 a palette of 768 bytes, 1 a frame of width x height bytes, others alone.
enum : uint32_t { MEDIA_RAW_HEADER_BYTES = 20 };
struct MediaRawHeader {
  uint32_t frames, width, height;
  int32_t rate;  // positive: a frame lasts rate / 100000 s; negative: -rate ms
};
// 1 when the got bytes of head make a usable header: sides 1..16384 and a non-zero rate.
int MediaParseRawHeader(const uint8_t *head, uint32_t got, MediaRawHeader *header);
// Reads records up to the next frame, passing over skip frames first: its rows land pitch bytes
// apart in frame, and a whole palette met on the way replaces palette (768 bytes). 1 when it
// changed.
int MediaReadRawRecords(FileStream *s, uint32_t width, uint32_t height, uint32_t pitch,
                        uint32_t skip, uint8_t *frame, uint8_t *palette);

// The facts of a WAV file's header that the sound-only kind needs.
struct MediaWavInfo {
  uint32_t format;       // 1 PCM, 3 float (from the extensible sub-format too)
  uint32_t channels;
  uint32_t sampleRate;
  uint32_t bits;
  uint32_t blockAlign;
  uint64_t dataOffset;
  uint64_t dataBytes;
};
// 1 for a usable RIFF/WAVE file with its fmt and data chunks; 0 otherwise. The header must add
// up: 1..8 channels, a rate, 8, 16, 24 or 32-bit PCM or 32 or 64-bit float, and a block align of
// channels x bits / 8. dataBytes never reaches past the end of the file.
int MediaReadWavInfo(const char *path, MediaWavInfo *info);
// The same from any reader of the file's bytes: readAt(context, position, destination, count)
// gives 1 when all count bytes were read.
typedef int (*MediaReadAtFn)(void *context, uint64_t at, void *dst, uint32_t count);
int MediaParseWavInfo(MediaReadAtFn readAt, void *context, uint64_t fileSize, MediaWavInfo *info);

// Loads the next frame of an animated GIF onto the kit image, honouring each frame's disposal.
int MediaReadGifFrame(MediaInput *input, KitImage *image);

// HDR Zarvo frame of the handle's current buffer set to linear float pixels.
void MediaConvertHdrToLinear(MediaInput *input, uint8_t *dst, ptrdiff_t dstPitch);

// ---------------------------------------------------------------------------------------------
// List files and numbered sequences

int MediaNextListEntry(char *name, MediaInput *input, uint32_t *start, uint32_t *end);
struct SoundInput;
int MediaSoundNextListEntry(char *name, SoundInput *input, uint32_t *start, uint32_t *end);
void MediaExpandSequenceName(char *out, size_t outSize, const char *pattern, uint32_t number);

// ---------------------------------------------------------------------------------------------
// Crash guard: runs fn(arg) and catches hardware faults of this thread (access violation,
// in-page error, illegal or privileged instruction, integer divide or overflow, array bounds,
// misalignment, floating-point faults). Returns 0 when fn returned, else the exception code.
// C++ exceptions, debugger output and thread naming pass through untouched.
uint32_t MediaGuardedCall(void (*fn)(void *arg), void *arg);

template <class F>
uint32_t MediaGuarded(F &&f)
{
  return MediaGuardedCall([](void *p) { (*static_cast<F *>(p))(); }, &f);
}

// The once-per-process warnings of the guarded readers.
enum MediaGuardReader {
  MGR_ZARVO_SKIP,
  MGR_ZARVO_READ,
  MGR_PRORES,
  MGR_EXR,
  MGR_RLA,
  MGR_SERVER,
  MGR_MEDIA_FOUNDATION,
  MGR_IMAGING_KIT,
  MGR_COUNT
};
// Reports a crash of the reader: its warning once (code 4), then "Crash while reading input
// file..." (code 0). serverKind names the server's file kind for MGR_SERVER.
void MediaReportCrash(MediaInput *input, int reader, const char *serverKind);
void MediaResetCrashWarnings();  // tests

// ---------------------------------------------------------------------------------------------
// Sound input (`SoundInput`): one open sound source delivering 8-bit unsigned or 16-bit signed
// PCM, mono or stereo, at a chosen rate, with its range, channel choice, normalisation and volume.

enum SoundInputKind : uint32_t {
  SIK_FILE = 1,  // WAV or headerless file
  SIK_LIST = 4,
  SIK_ZARVO = 6,
  SIK_MOV = 8,
  SIK_MEDIA_FOUNDATION = 9,
  SIK_SERVER = 1024,  // plus the server kind
};

// The type word of MediaSoundOpen: a forced input type (type - 1 + rate x 8), a source hint in
// the top four bits and the one-channel flag.
enum SoundTypeWord : uint32_t {
  SOUND_TYPE_STEREO = 0x1,
  SOUND_TYPE_16BIT = 0x2,
  SOUND_TYPE_RATE_SHIFT = 3,
  SOUND_TYPE_RATE_MASK = 0x7FFFF8,
  SOUND_ONE_CHANNEL = 0x8000000,  // one channel of a 6- or 8-channel source, chosen by track
  SOUND_SOURCE_MASK = 0xF0000000,
  SOUND_SOURCE_QUICKTIME = 0x10000000,
  SOUND_SOURCE_DROSSET = 0x20000000,
  SOUND_SOURCE_MOV = 0x30000000,
  SOUND_SOURCE_MEDIA_FOUNDATION = 0x40000000,
};

struct SoundInput {
  char name[MEDIA_PATH_CHARS];         // ".wav" appended when it had no extension
  char description[MEDIA_PATH_CHARS];  // "Wave", "List", ...
  int32_t soundAtEnd;                  // no more bytes will come
  uint32_t outRate, outBits, outChannels, outFrameBytes;
  uint32_t srcRate, srcBits, srcChannels, srcFrameBytes;
  uint32_t srcFramesTaken;
  int32_t floatSamples;
  uint8_t *buffer;  // chunkBytes of source data plus 8
  uint32_t bufferRead, bufferEnd;
  uint32_t chunkBytes;
  uint32_t soundKind;  // SoundInputKind
  // Resampler: the current source frame, 22.10 accumulators and steps of the interpolation.
  int32_t current[2];
  int32_t accum[2];
  int32_t step[2];
  MediaProgressFn soundProgress;
  uint64_t remainingBytes;  // of the range, in the source's format (a list: the output format)
  uint64_t totalBytes;
  FileStream *stream;
  uint64_t dataStart;
  uint32_t channelOffset;  // byte offset of the first channel taken within a source frame
  void *exeFile;           // self-playing EXE file handle (Win32 HANDLE)
  HZARVO zarvo;
  ZarvoAudioTrack *track;
  uint64_t skipBytes, skipTotal;
  // List state (the entry reader's fields, as in MediaInput) and the current child.
  FileStream *listStream;
  char seqPattern[MEDIA_PATH_CHARS];
  uint32_t seqNext, seqEnd, seqBase;
  int32_t repeatCount;
  char repeatText[MEDIA_PATH_CHARS];
  uint32_t repeatStart, repeatEnd;
  SoundInput *listChild;
  uint32_t startMs;
  int64_t gain;  // 32.32; 0 and 0x10000 leave samples unchanged
  void *reader;  // server, MOV or Media Foundation reader of later kinds
  // Private to reading.
  int32_t singleChannel;  // one channel of a multichannel source: mono
  int32_t reported;       // a progress message was sent
  int32_t primed;         // upsampling: the current frame is taken
  int32_t holding;        // upsampling: the source ended; the last frame is held
  int32_t next[2];        // upsampling: the frame after the current one
  uint64_t framesIn, framesOut;  // source frames taken and output frames made in this range
  uint64_t boundary;             // upsampling: output frame where the next source frame lands
  uint32_t trackIndex;           // Zarvo: the index of the open track
  uint32_t zarvoFrames;          // Zarvo: frames whose sound was taken
};

// Takes the sound switches out of the text (each removed); null pointers skip one: /R rate, /B
// bits, /C channels, /S and /E in milliseconds, /Y forced type (1..5) with /D its rate (default
// 11025) into the type word, /K bytes to skip (0 without a forced type).
void MediaSoundParseOptions(char *text, uint32_t *rate, uint32_t *bits, uint32_t *channels,
                            int32_t *start, int32_t *end, uint32_t *typeWord, uint32_t *skip);
// Rate, bits and channels 0 take the source's; bits above 99 normalise to bits / 100 percent.
// Start and end in milliseconds, negative values frame numbers of a movie source. Track: a
// Zarvo track ID or the channel choice of a 6- or 8-channel source.
SoundInput *MediaSoundOpen(const char *name, uint32_t rate, uint32_t bits, uint32_t channels,
                           int32_t start, int32_t end, uint32_t track, uint32_t typeWord,
                           uint32_t skipBytes, MediaProgressFn progress);
// Whole output sample frames, at most bytes of them; 0 at the end.
uint32_t MediaSoundRead(SoundInput *input, void *buffer, uint32_t bytes);
void MediaSoundRewind(SoundInput *input);
void MediaSoundClose(SoundInput *input);
// Negative start and end are frame numbers at the rate (frame 1 at 0 ms); then start <= end.
void MediaSoundResolveRange(int32_t *start, int32_t *end, uint32_t rateNum, uint32_t rateDen);
// 16-bit or 8-bit samples times the input's gain, clamped.
void MediaSoundApplyVolume(SoundInput *input, void *buffer, uint32_t bytes);
