// The server kinds of the media and sound inputs: QuickTime movies and Drosset files (also
// packed into self-playing executables) read through a VelkVideo32 reading server.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "foundation/foundation.h"
#include "media/media.h"
#include "media/media_internal.h"
#include "media/sound_internal.h"
#include "media/xproc.h"

namespace {

// Connects the media and sound inputs to the cross-process client. Opening starts a server, keeps
// the client record in the input's reader field and copies the checked reply into the input's own
// fields. Reading, rewinding and closing cast reader back, so they apply only to inputs opened
// here. Opening and reading run inside MediaGuarded, and a nonzero result from it counts as a
// failure like any other. Video frames stay in the shared section, while sound is copied into the
// caller's buffer.
const char *const kServerKindNames[4] = {"QuickTime (from 32-bit)", "Drosset (from 32-bit)",
                                         "Server kind 3 (from 32-bit)",
                                         "Server kind 4 (from 32-bit)"};

// Turns the kind bits into a table index: Drosset gives (0x20000000 - 0x10000000) / 0x10000000 =
// 1. The mask keeps other values inside the four names.
uint32_t KindIndex(uint32_t bits) { return ((bits - XPROC_KIND_QUICKTIME) / XPROC_KIND_QUICKTIME) & 3; }

const char *ServerName(uint32_t kind) { return kServerKindNames[(kind - MIK_SERVER_QUICKTIME) & 3]; }

}  // namespace

int MediaOpenViaXproc(MediaInput *input, uint32_t bits)
{
  return MediaOpenViaXprocPath(input, input->path, bits);
}

int MediaOpenViaXprocPath(MediaInput *input, const char *path, uint32_t bits)
{
  XprocVideoClient *c = nullptr;
  // bits must hold only the kind here, as it is also stored as soundSource and turned into the
  // name index.
  const uint32_t flags = bits | (input->keepAlpha ? uint32_t(XPROC_KEEP_ALPHA) : 0u);
  if (MediaGuarded([&] { c = XprocClientOpenVideo(path, input->startArg, input->endArg, flags); }) ||
      !c)
    return 0;
  const XprocVideoReply &r = c->openReply;
  input->reader = c;
  std::snprintf(input->description, sizeof input->description, "%s", kServerKindNames[KindIndex(bits)]);
  input->kind = MIK_SERVER_QUICKTIME + KindIndex(bits);
  input->soundSource = bits;
  input->srcWidth = r.width;
  input->srcHeight = r.height;
  input->frameCount = r.frameCount;
  input->srcRateNum = r.timeBase;
  input->srcRateDen = r.timePerFrame;
  input->hasSound = int32_t(r.hasSound);
  input->hasAlpha = int32_t(r.hasAlpha);
  input->srcBits = 24;
  // A provisional value for tightly packed rows; each frame read replaces it with the pitch the
  // server reports.
  input->framePitch = int32_t(r.width * 4);
  // The server starts at the requested frame itself.
  input->serverStart = input->startArg > 0 ? uint32_t(input->startArg - 1) : 0;
  input->startArg = 0;
  return 1;
}

int MediaDetectQuickTime(MediaInput *input, const char *path)
{
  // The path is probed first, so no server process is started for a file that is turned down here.
  if (!MediaProbePath(input, path, ".mov"))
    return 0;
  return MediaOpenViaXproc(input, XPROC_KIND_QUICKTIME);
}

int MediaDetectDrosset(MediaInput *input, const char *path)
{
  if (!MediaProbePath(input, path, ".drs"))
    return 0;
  return MediaOpenViaXproc(input, XPROC_KIND_DROSSET);
}

int MediaReadServerFrame(MediaInput *input)
{
  XprocVideoClient *c = static_cast<XprocVideoClient *>(input->reader);
  int ok = 0;
  // The order matters: a null client makes XprocClientNextFrame return 0, so c is not
  // dereferenced. The view is tested because a reply can pass its check without a mapped section.
  if (MediaGuarded([&] { ok = XprocClientNextFrame(c); }) || !ok || !c->data.view) {
    MediaReportCrash(input, MGR_SERVER, ServerName(input->kind));
    return 0;  // no frame: the pipeline shows black
  }
  const uint32_t rows = c->openReply.height;
  // A negative pitch means that the top row lies last in memory. With 480 rows and a pitch of
  // -2560 the base is 479 x 2560 = 1226240 bytes into the view, and adding the pitch walks back to
  // its start.
  input->frameBase = c->data.view + (c->pitch < 0 ? ptrdiff_t(rows - 1) * -c->pitch : 0);
  input->framePitch = c->pitch;
  input->frameBits = 32;
  input->frameBytes = c->frameSize;
  return 0;
}

void MediaRewindServer(MediaInput *input)
{
  XprocClientRewindVideo(static_cast<XprocVideoClient *>(input->reader));
}

void MediaCloseServer(MediaInput *input)
{
  // The client unmaps the frame section here, so frameBase from the last read must not be used
  // afterwards.
  XprocClientCloseVideo(static_cast<XprocVideoClient *>(input->reader));
  input->reader = nullptr;
}

// ---- Sound ------------------------------------------------------------------------------------

int MediaSoundOpenViaXproc(SoundInput *in, const char *name, int32_t start, int32_t end,
                           uint32_t track, uint32_t bits)
{
  XprocAudioClient *c = nullptr;
  if (MediaGuarded([&] { c = XprocClientOpenAudio(name, start, end, track, bits); }) || !c)
    return 0;
  const XprocSoundReply &r = c->openReply;
  in->reader = c;
  std::snprintf(in->description, sizeof in->description, "%s", kServerKindNames[KindIndex(bits)]);
  in->srcChannels = r.channels;
  in->srcRate = r.rate;
  in->srcBits = r.bits;
  in->chunkBytes = XPROC_AUDIO_BYTES;
  in->srcFrameBytes = r.channels * r.bits / 8;
  // Cut to whole sample frames: 1003 bytes at 4 bytes per frame become 1000. The reply check
  // admits 1 or 2 channels of 8 or 16 bits, so the divisor is 1 to 4 and never 0.
  in->totalBytes = r.byteCount - r.byteCount % in->srcFrameBytes;
  in->soundKind = SIK_SERVER + KindIndex(bits);
  return 1;
}

int SoundOpenDrosset(SoundInput *in, const char *given, int32_t start, int32_t end, uint32_t track)
{
  // The 24 extra bytes are for the second attempt, which appends a bar, up to 19 digits and the
  // terminator. The first attempt is still held to MEDIA_PATH_CHARS.
  char path[MEDIA_PATH_CHARS + 24];
  if (std::snprintf(path, sizeof path, "%s%s", given, UtilFindExtension(given) ? "" : ".drs") >=
      int(MEDIA_PATH_CHARS))
    return 0;
  if (MediaSoundOpenViaXproc(in, path, start, end, track, XPROC_KIND_DROSSET))
    return 1;
  const char *ext = UtilFindExtension(given);
  // Only executables and screen savers are searched for a packed file; other names end with the
  // first attempt.
  if (!ext || (_stricmp(ext, ".exe") != 0 && _stricmp(ext, ".scr") != 0))
    return 0;
  int64_t offset = MediaFindPackedVideoOffset(given);
  if (offset < 0)
    return 0;
  // The place of the packed file travels inside the path, as name, bar and decimal offset.
  std::snprintf(path, sizeof path, "%s|%lld", given, static_cast<long long>(offset));
  return MediaSoundOpenViaXproc(in, path, start, end, track, XPROC_KIND_DROSSET);
}

int SoundOpenQuickTime(SoundInput *in, const char *given, int32_t start, int32_t end, uint32_t track)
{
  char path[MEDIA_PATH_CHARS];
  // snprintf returns the length it needed, so a result of the buffer size or more means a cut
  // path, which is refused.
  if (std::snprintf(path, sizeof path, "%s%s", given, UtilFindExtension(given) ? "" : ".mov") >=
      int(sizeof path))
    return 0;
  return MediaSoundOpenViaXproc(in, path, start, end, track, XPROC_KIND_QUICKTIME);
}

uint32_t SoundReadXproc(SoundInput *in, uint8_t *buffer, uint32_t bytes)
{
  uint32_t got = 0;
  int ok = 0;
  if (MediaGuarded([&] {
        ok = XprocClientReadAudio(static_cast<XprocAudioClient *>(in->reader), buffer, bytes, &got);
      }) || !ok) {
    in->remainingBytes = 0;  // a failed exchange ends the sound
    return 0;
  }
  // May be less than asked for at the end of the sound, and 0 once nothing is left.
  return got;
}

void SoundRewindXproc(SoundInput *in)
{
  XprocClientRewindAudio(static_cast<XprocAudioClient *>(in->reader));
}

void SoundCloseXproc(SoundInput *in)
{
  // The kind is tested before the cast, since reader holds an XprocAudioClient only for server
  // kinds. Clearing it below makes a second close do nothing.
  if (in->soundKind < SIK_SERVER || !in->reader)
    return;
  XprocClientCloseAudio(static_cast<XprocAudioClient *>(in->reader));
  in->reader = nullptr;
}
