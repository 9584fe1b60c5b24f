// The Zarvo player: set-up, the window, the playback loop and its drawing through a GDI DIB
// section or the decoding library's Direct3D 11 output.
#include <windows.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/foundation.h"
#include "tools/tools.h"
#include "tools/zarvoplay.h"
#include "zarvo/handle.h"
#include "zarvo/playback/d3dout.h"
#include "zarvo/playback/soundout.h"
#include "zarvo/zarvo.h"

namespace {

// Plays a list of Zarvo files in one window and ends with a short closing picture. ZarvoPlayMain
// reads the settings, starts the decoding threads, makes the window and then, for each name, opens
// the file, sets up drawing and enters RunLoop. RunLoop handles messages and calls ZarvoPlayStep
// when none are waiting; a step waits, shows a frame through ZarvoPlayShowFrame, or picks the next
// name and sets g.reopen. Key and mouse messages steer this by changing flags in g, which the next
// step acts on. Sound output and the pending options must be set before a file is opened, and
// Finish releases everything on the way out.
const char kTitle[] = "Zarvo Video Player";
const char kUsage[] =
    "ZarvoPlay  V 2023.08  Velkware video player.\n"
    "  SYNTAX: ZarvoPlay <Zarvo1 Zarvo2 ...> [/Switches]:\n"
    "    /L##\t- Loop the animation (just /L for as fast as possible).\n"
    "    /F#.#\t- Use this frame rate (just /F for fast).\n"
    "    /T##;##;##\n"
    "        \t- Play these sound tracks in speaker order.\n"
    "    /M##\t- Simulate this read speed (in bytes/second).\n"
    "    /E##\t- Specified the amount of memory for read buffering.\n"
    "    /U##\t- Disable controls: 1=pause, 2=skip, 4=quit, 8=slider.\n"
    "    /I# \t- Window style: 0=normal, 1=no caption, 2=nothing.\n"
    "        \t  Add 100 for always-on-top.\n"
    "    /Z##\t- Sound output: 0=DirectSound, 1=waveOut, 2=XAudio Multichannel.\n"
    "    /S  \t- Show the playback summary when finished.\n"
    "    /Q  \t- Show run-time playback statistics.\n"
    "    /J  \t- Pause the video when the focus is lost.\n"
    "    /R   \t- Fill the screen with a black background.\n"
    "    /C   \t- Hide the cursor when in the Zarvo window.\n"
    "    /N  \t- Never skip frames when falling behind.\n"
    "    /G  \t- Don't file the read buffer when opening the Zarvo.\n"
    "    /P  \t- Preload the entire Zarvo video into memory.\n"
    "    /K  \t- Do not use multi-threaded device reading.\n"
    "    /A##\t- Display options: 100=grayscale, 1000=flip luma and alpha,\n"
    "        \t  10000=no alpha.\n"
    "    /X##\t- Specifies the X coordinate of the playback.\n"
    "    /Y##\t- Specifies the Y coordinate of the playback.\n"
    "    /W#.#\t- Stretch to this width in pixels (can be slow).\n"
    "        \t  Use a negative number for a scale factor,\n"
    "        \t  and -1 for the screen size.\n"
    "    /H#.#\t- Stretch to this height in pixels (can be slow).\n"
    "    /D##\t- Display resolution width.\n"
    "    /B##\t- Display resolution height.\n"
    "    /!# \t- Set draw type: 1=2D blitting, 2=Direct3D 11. Default is D3D11 on Win7+\n";

// A sample line whose measured size gives the height of the statistics strip and the least window
// width, so the window need not change as the numbers do.
const char kStatsSample[] =
    "Fre: 2000, FPS: 100.0, Buf: 100%, Vid: 55%, Aud: 55%, Blit: 55%, Read: 55%, Back: 55%, "
    "Rate: 1000000";

// The loop's state (one player per process, all on the window thread).
struct PlayerLoop {
  HINSTANCE instance;
  // The statistics strip and the subtitle window. Both use the main window's class and procedure,
  // which tells them apart by handle.
  HWND window, textWin, textWin2;
  HZARVO file;
  // The system handle behind g.file when opening by name failed. It has to stay open as long as
  // that file does, so it is closed after the file, at the next open or in Finish.
  HANDLE fallbackHandle;
  int endPicture;
  uint32_t endTime;
  // Drawing paths.
  HBITMAP dib;
  HDC dibDc;
  // The bitmap that came with the memory DC; it has to be selected back before the DC and the DIB
  // are deleted.
  HGDIOBJ dibOld;
  // Non-null means the GDI path is in use, and a non-null video means Direct3D. Each set-up
  // releases the other path first, and the drawing code chooses by testing these two.
  uint8_t *bits;
  int32_t pitch, dibW, dibH;
  ID3D11Device *device;
  D3dOutBlitter *blitter;
  D3dOutVideo *video;
  // The file the textures were made for. When it differs from g.file, SetupD3d11 makes new ones.
  HZARVO videoFile;
  int d3dHdr;
  int32_t d3dW, d3dH;
  const char *drawError;
  // Geometry.
  int32_t drawX, drawY, drawW, drawH;
  int32_t clientW, clientH, frameW, frameH, borderLeft, borderTop;
  int32_t statsH, statsMinW;
  int32_t screenW, screenH;
  // ownSizing is set while the player itself resizes the window, so WM_SIZE does not refit the
  // picture to a size the player has just chosen.
  int ownSizing, repaintBorders;
  // File facts.
  uint32_t width, height, frames;
  int hdr, alpha;
  // Playback.
  int paused, mutedBySeek, fileEnded, reopen, closing, quit;
  // Frame numbers count from 1. A seekTarget of 0 means no seek is running, and a lastShown of 0
  // means nothing of this file has been shown yet.
  uint32_t seekTarget, lastShown, lastD3dPresent;
  // Milliseconds the loop still owes to sleeping. It goes below zero when a sleep took longer than
  // asked, and RunLoop holds it between -100 and 100.
  int32_t sleepBudget;
  uint32_t lastInput, startTime;
  int32_t lastMouseX, lastMouseY, mouseMoves;
  // Quarter stops, from -40 to 4: 4 doubles the brightness and -4 halves it.
  int32_t exposure;
  int darkShade;
  ZarvoSummary summary;
  int haveSummary, summaryDib;
  int moveTimer;
  int timerPeriod;
  char statsText[256];
  char subtitle[1024];
};
PlayerLoop g;

int DefaultShellOpen(const char *url)
{
  // ShellExecute reports success by a value above 32; lower values are error codes.
  return intptr_t(ShellExecuteA(nullptr, "open", url, nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

uint32_t Now() { return GetTickCount(); }

// Modes 1 and 2 are the full-screen saver. A mode above 3 is the handle of the preview's parent
// window and counts as normal here.
int IsNormal() { return g_playerSettings.saverMode != 1 && g_playerSettings.saverMode != 2; }

// ---------------------------------------------------------------------------------------------
// Drawing paths

void ReleaseDib()
{
  // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back first.
  // CreateDib also calls this on a half-made section, hence the separate tests.
  if (g.dibDc) {
    SelectObject(g.dibDc, g.dibOld);
    DeleteDC(g.dibDc);
  }
  if (g.dib)
    DeleteObject(g.dib);
  g.dib = nullptr;
  g.dibDc = nullptr;
  g.bits = nullptr;
  g.dibW = g.dibH = 0;
}

// Released from the inside out: textures, then the blitter, then the device they were made on. The
// pointers are cleared so that a second call does nothing.
void ReleaseD3d()
{
  if (g.video)
    D3dOutFreeVideoTextures(g.video);
  g.video = nullptr;
  g.videoFile = nullptr;
  if (g.blitter)
    D3dOutDestroyBlitter(g.blitter);
  g.blitter = nullptr;
  if (g.device)
    D3dOutClose();
  g.device = nullptr;
}

// A section of the right size is kept, so a new file of the same dimensions reuses it. On failure
// nothing half-made is left and drawError says why.
int CreateDib(HWND window, int32_t width, int32_t height)
{
  if (g.dib && g.dibW == width && g.dibH == height)
    return 1;
  ReleaseDib();
  // Rows are padded to a multiple of 8 pixels: a width of 1021 gives 1024 pixels and a pitch of
  // 4096 bytes. dibW keeps the true width, so the padding is never blitted.
  int32_t rowPixels = (width + 7) & ~7;
  BITMAPINFO bi;
  std::memset(&bi, 0, sizeof bi);
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = rowPixels;
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC dc = GetDC(window);
  void *bits = nullptr;
  g.dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  g.dibDc = g.dib ? CreateCompatibleDC(dc) : nullptr;
  ReleaseDC(window, dc);
  if (!g.dib || !g.dibDc || !bits) {
    ReleaseDib();
    g.drawError = "Unable to create DIBSection.";
    return 0;
  }
  g.dibOld = SelectObject(g.dibDc, g.dib);
  g.bits = static_cast<uint8_t *>(bits);
  g.pitch = rowPixels * 4;
  g.dibW = width;
  g.dibH = height;
  std::memset(g.bits, 0, size_t(g.pitch) * size_t(height));
  return 1;
}

// Can be called again at any time, as it is for each file and each resize by the user: it makes
// what is missing, resizes the output when the client area or HDR state changed, and keeps the
// rest. Returns 0 with drawError set on failure.
int SetupD3d11(HWND window)
{
  ReleaseDib();
  // A minimised window has an empty client area, so the size is held to at least 1 by 1.
  int32_t cw = g.clientW > 0 ? g.clientW : 1, ch = g.clientH > 0 ? g.clientH : 1;
  if (!g.device) {
    g.device = D3dOutOpen(window, cw, ch, g.hdr);
    if (!g.device) {
      g.drawError = "Could not open Direct3D 11.";
      return 0;
    }
  } else if (g.d3dHdr != g.hdr || g.d3dW != cw || g.d3dH != ch) {
    D3dOutResize(window, cw, ch, g.hdr);
  }
  g.d3dHdr = g.hdr;
  g.d3dW = cw;
  g.d3dH = ch;
  g_d3dOut.syncInterval = g_playerSettings.presentInterval;
  std::memset(g_d3dOut.clearColor, 0, 3);  // black borders around the picture
  g_d3dOut.clearColor[3] = 255;
  if (!g.blitter) {
    g.blitter = D3dOutCreateBlitter(g.device);
    if (!g.blitter) {
      // Closing the device as well puts the state back to not opened, so a later call starts from
      // the beginning.
      D3dOutClose();
      g.device = nullptr;
      g.drawError = "Could not create Direct3D 11 shaders.";
      return 0;
    }
  }
  if (g.videoFile != g.file) {
    if (g.video)
      D3dOutFreeVideoTextures(g.video);
    g.video = D3dOutOpenVideoTextures(g.blitter, g.file, nullptr);
    g.videoFile = g.video ? g.file : nullptr;
    if (!g.video) {
      g.drawError = "Could not create Direct3D 11 textures.";
      return 0;
    }
    D3dOutSetHdr(g.video, g.hdr ? 1 : 0, 1.0f, float(g_playerSettings.maxNits));
  }
  std::snprintf(g_zarvoPlayBlitStyle, sizeof g_zarvoPlayBlitStyle, "Direct3D 11");
  return 1;
}

// The section has the size of the video and not of the window; ZarvoPlayBlit2D does the
// stretching, so a resize needs no new bitmap.
int SetupDib(HWND window)
{
  ReleaseD3d();
  if (!CreateDib(window, int32_t(g.width), int32_t(g.height)))
    return 0;
  std::snprintf(g_zarvoPlayBlitStyle, sizeof g_zarvoPlayBlitStyle, "Windows 2D Blit");
  return 1;
}

}  // namespace

int ZarvoPlaySetupD3d(HZARVO, HWND window, int32_t drawType)
{
  // HDR can be drawn by Direct3D alone. Asking for the 2D path is therefore an error, and any
  // other draw type leads to SetupD3d11 without a fallback.
  if (g.hdr && drawType == 1) {
    g.drawError = "You need to use Direct3D 11 for viewing Zarvo HDR videos.";
    return 0;
  }
  if (drawType == 2 || g.hdr)
    return SetupD3d11(window);
  if (drawType == 1)
    return SetupDib(window);
  OSVERSIONINFOA v;
  std::memset(&v, 0, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExA(&v);
#pragma GCC diagnostic pop
  // A major version above 5 means Vista or later. When Direct3D fails here the GDI path is tried,
  // and SetupDib first releases whatever had been opened.
  if (v.dwMajorVersion > 5 && SetupD3d11(window))
    return 1;
  return SetupDib(window);
}

namespace {

// The bar shows for one second after the last mouse movement, or for as long as playback is
// paused. It needs at least two frames, an area of 25 by 13 and no /U8, and it stays away in all
// saver modes.
int IsProgressBarVisible(int32_t width, int32_t height)
{
  return g.frames >= 2 && IsNormal() && g_playerSettings.saverMode == 0 && width >= 25 &&
         height >= 13 && !(g_playerSettings.disabled & 8) &&
         (Now() - g.lastInput < 1000 || g.paused);
}

// Empty or reversed rectangles are skipped, so PaintBorders need not care whether a border exists.
// A picture 800 wide in a client area of 640 has drawX -80, and its left strip from 0 to -80 is
// dropped.
void FillBlack(HDC dc, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
  if (x1 <= x0 || y1 <= y0)
    return;
  RECT r = {x0, y0, x1, y1};
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

// Fills the left and right sides at full height and the gaps above and below the picture, starting
// under the statistics strip. The picture itself is left out, which avoids flicker.
void PaintBorders(HDC dc)
{
  FillBlack(dc, 0, g.statsH, g.drawX, g.clientH);
  FillBlack(dc, g.drawX, g.statsH, g.drawX + g.drawW, g.drawY);
  FillBlack(dc, g.drawX + g.drawW, g.statsH, g.clientW, g.clientH);
  FillBlack(dc, g.drawX, g.drawY + g.drawH, g.drawX + g.drawW, g.clientH);
}

}  // namespace

void ZarvoPlayBlit2D(HWND window)
{
  if (!g.dib)
    return;
  HDC dc = GetDC(window);
  // Borders are painted just when Recentre or WM_PAINT asked for it; on ordinary frames they are
  // still black.
  if (g.repaintBorders) {
    PaintBorders(dc);
    g.repaintBorders = 0;
  }
  // COLORONCOLOR drops or repeats pixels instead of blending them, which keeps the stretch fast.
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, g.drawX, g.drawY, g.drawW, g.drawH, g.dibDc, 0, 0, g.dibW, g.dibH, SRCCOPY);
  ReleaseDC(window, dc);
}

namespace {

// A plain rectangle through the blitter's checkerboard mode with both colours the same.
void D3dRect(ID3D11DeviceContext *context, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
             uint32_t colour)
{
  // The colour is 0xAARRGGBB and is stored in the order red, green, blue, alpha: 0xffa02000
  // becomes a0, 20, 00, ff.
  for (int i = 0; i < 2; ++i) {
    g_d3dOut.checkerColors[i][0] = uint8_t(colour >> 16);
    g_d3dOut.checkerColors[i][1] = uint8_t(colour >> 8);
    g_d3dOut.checkerColors[i][2] = uint8_t(colour);
    g_d3dOut.checkerColors[i][3] = uint8_t(colour >> 24);
  }
  // Positions are fractions of the client area: x 160 in a width of 640 is 0.25. This changes the
  // position and alpha mode held in g.video, so each later draw has to set its own.
  D3dOutSetPosition(g.video, float(x0) / float(g.clientW), float(y0) / float(g.clientH),
                    float(x1) / float(g.clientW), float(y1) / float(g.clientH));
  D3dOutSetAlphaMode(g.video, 1.0f, D3DOUT_MODE_CHECKERBOARD);
  D3dOutDrawVideo(g.video, g.blitter, context);
}

}  // namespace

// Builds the whole image from back to front: checkerboard, picture, progress bar, then the
// present. Nothing happens before there are textures or while the client area is empty, which also
// keeps the divisions below from dividing by zero.
void ZarvoPlayPresentD3d()
{
  if (!g.video || g.clientW <= 0 || g.clientH <= 0)
    return;
  ID3D11DeviceContext *context = D3dOutBindTarget();
  if (!context)
    return;
  int32_t x0 = g.drawX, y0 = g.drawY, x1 = g.drawX + g.drawW, y1 = g.drawY + g.drawH;
  if (g.alpha && g_playerSettings.checkerboard) {
    // Indexed by HDR, then by the shade that the B key switches, then by the two square colours.
    static const uint32_t kColours[2][2][2] = {
        {{0xffe0e0e0u, 0xffffffffu}, {0xff202020u, 0xff303030u}},
        {{0xffc0c0c0u, 0xffffffffu}, {0xff030303u, 0xff060606u}}};
    const uint32_t *c = kColours[g.hdr ? 1 : 0][g.darkShade ? 1 : 0];
    for (int i = 0; i < 2; ++i) {
      g_d3dOut.checkerColors[i][0] = uint8_t(c[i] >> 16);
      g_d3dOut.checkerColors[i][1] = uint8_t(c[i] >> 8);
      g_d3dOut.checkerColors[i][2] = uint8_t(c[i]);
      g_d3dOut.checkerColors[i][3] = 255;
    }
    D3dOutSetPosition(g.video, float(x0) / float(g.clientW), float(y0) / float(g.clientH),
                      float(x1) / float(g.clientW), float(y1) / float(g.clientH));
    D3dOutSetAlphaMode(g.video, 1.0f, D3DOUT_MODE_CHECKERBOARD);
    D3dOutDrawVideo(g.video, g.blitter, context);
  }
  float level = 1.0f;
  // Each four steps double the level and a remainder adds its part: 4 gives 2.0 and 3 gives about
  // 1.68. Negative steps are handled below, where -4 gives 0.5.
  for (int32_t e = g.exposure; e > 0; e -= 4)
    level *= e >= 4 ? 2.0f : float(std::pow(2.0, e / 4.0));
  if (g.exposure < 0)
    level = float(std::pow(2.0, g.exposure / 4.0));
  D3dOutSetHdr(g.video, g.hdr ? 1 : 0, level, float(g_playerSettings.maxNits));
  D3dOutSetPosition(g.video, float(x0) / float(g.clientW), float(y0) / float(g.clientH),
                    float(x1) / float(g.clientW), float(y1) / float(g.clientH));
  D3dOutSetAlphaMode(g.video, 1.0f, g.alpha ? uint32_t(D3DOUT_MODE_PREMULTIPLIED) : 0u);
  D3dOutDrawVideo(g.video, g.blitter, context);
  if (IsProgressBarVisible(g.drawW, g.drawH)) {
    int32_t w = g.drawW, by = y1;
    // Before the first frame is shown lastShown is 0, so frame 1 stands in for it.
    int32_t mx = x0 + ZarvoPlayMarkerX(w, g.lastShown ? g.lastShown : 1, g.frames);
    D3dRect(context, x0 + 7, by - 9, x1 - 7, by - 5, 0xff000000u);
    D3dRect(context, x0 + 8, by - 8, x1 - 8, by - 6, 0xffffffffu);
    if (g.seekTarget) {
      int32_t tx = x0 + 7 + ZarvoPlaySeekTargetX(w, g.seekTarget - 1, g.frames);
      // The target may lie on either side of the marker, so the two ends are put in order first;
      // the strip between them shows how far the seek has to go.
      D3dRect(context, mx < tx ? mx : tx, by - 8, mx < tx ? tx : mx, by - 6, 0xffa02000u);
    }
    D3dRect(context, mx, by - 13, mx + 4, by - 1, 0xff000000u);
    D3dRect(context, mx + 1, by - 12, mx + 3, by - 2, 0xffffffffu);
  }
  D3dOutPresent();
}

namespace {

// With convert 0 the picture already in the DIB stays and just the bar is drawn over it. That
// serves redraws, and seeks, during which the frames passed on the way are not converted.
void DrawDibFrame(int convert)
{
  if (convert) {
    ZarvoCopyToBuffer(g.file, g.bits, g.pitch, g.dibH, 0, 0, 5u | (g.alpha ? uint32_t(ZOF_COPY_ALPHA) : 0u));
    if (g.alpha && g_playerSettings.checkerboard)
      ZarvoPlayDrawCheckerboard(g.bits, g.pitch, g.dibW, g.dibH, g.darkShade);
  }
  if (IsProgressBarVisible(g.dibW, g.dibH))
    ZarvoPlayDrawProgressBar(g.bits, g.dibW, g.dibH, g.pitch, g.lastShown, g.frames,
                             g.seekTarget != 0);
}

void ShowStats()
{
  ZarvoRealtimeStats st;
  ZarvoGetRealtimeStats(g.file, &st, 0);
  ZarvoPlayFormatStats(g.statsText, sizeof g.statsText, &st, g.hdr, g.exposure);
  if (g.textWin)
    InvalidateRect(g.textWin, nullptr, FALSE);
}

void ShowSubtitle()
{
  uint32_t index = 0, start = 0, end = 0;
  const char *text = ZarvoGetSubtitle(g.file, &index, &start, &end);
  if (!text || !*text) {
    if (g.subtitle[0])
      ShowWindow(g.textWin2, SW_HIDE);
    g.subtitle[0] = 0;
    return;
  }
  // Unchanged text needs no work, so the window is measured and moved just when a new subtitle
  // begins.
  if (std::strcmp(text, g.subtitle) == 0)
    return;
  std::snprintf(g.subtitle, sizeof g.subtitle, "%s", text);
  HDC dc = GetDC(g.textWin2);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  int32_t w = 0, h = 0, lineH = 16;
  for (const char *p = g.subtitle; *p;) {
    const char *e = p;
    // Any control character ends a line. The cast matters: as signed characters, bytes from 128 up
    // would be negative and break the line too.
    while (static_cast<unsigned char>(*e) >= 32)
      e++;
    SIZE sz = {0, 0};
    GetTextExtentPoint32A(dc, p, int(e - p), &sz);
    if (sz.cx > w)
      w = sz.cx;
    h += sz.cy;
    lineH = sz.cy;
    p = *e ? e + 1 : e;
  }
  SelectObject(dc, old);
  ReleaseDC(g.textWin2, dc);
  // Centred across the picture and one line height above its lower edge. With drawY 0, a picture
  // 480 high and two lines of 16, the window reaches from 432 to 464.
  SetWindowPos(g.textWin2, HWND_TOP, g.drawX + (g.drawW - w) / 2, g.drawY + g.drawH - lineH - h,
               w, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(g.textWin2, nullptr, TRUE);
}

}  // namespace

// Finishes the frame being decoded, moves the file on, starts decoding the next frame and then
// draws the finished one, so decoding goes on during the drawing. The frame number is read before
// ZarvoNextFrame changes it.
void ZarvoPlayShowFrame(HWND window)
{
  ZarvoAsyncWait(g.file, -1);
  if (g.video)
    D3dOutMarkFrame(g.video);
  ZarvoHandleInfo info;
  ZarvoGetHandleInfo(g.file, &info);
  uint32_t shown = info.currentFrame;
  PlayerSettings &s = g_playerSettings;
  // A pass ends at the last frame unless a seek is running. Loops counts the passes left, so 3
  // goes 2, 1, 0 and ends there, while 0 from the start means endless and is never counted down.
  if (shown >= info.framesWritten && !g.seekTarget && s.loops != 0 && --s.loops == 0) {
    g.fileEnded = 1;
  } else {
    ZarvoNextFrame(g.file);
    // Another pass will follow, so the library is told to read on past the end towards the start.
    if (s.loops > 1 || s.loops == 0)
      ZarvoSetLoopReadAhead(g.file, 1);
  }
  // Cleared before the drawing below, so the target frame itself is converted and shown.
  if (g.seekTarget && shown == g.seekTarget)
    g.seekTarget = 0;
  if (!g.fileEnded)
    ZarvoAsyncDecode(g.file, s.threads, s.threadCount);
  if (g.bits) {
    // During a seek the DIB still holds the older frame, so lastShown stays with it.
    if (!g.seekTarget)
      g.lastShown = shown;
    DrawDibFrame(!g.seekTarget);
    ZarvoPlayBlit2D(window);
  } else if (g.video) {
    g.lastShown = shown;
    // A long seek by Direct3D shows its progress at most twice a second, which leaves the time to
    // decoding. The frame that ends the seek is always presented.
    if (!g.seekTarget || Now() - g.lastD3dPresent >= 500) {
      ZarvoPlayPresentD3d();
      g.lastD3dPresent = Now();
    }
  }
  if (g.endPicture)
    g_zarvoPlayEndPictureFrames++;
  else
    g_zarvoPlayFramesDrawn++;
  if (s.stats && g.textWin)
    ShowStats();
  if (s.subtitles[0] && g.textWin2)
    ShowSubtitle();
  // The library is paused here, after the frame, which is where a pause asked for by
  // ZarvoPlayTogglePause takes effect.
  if (g.paused)
    ZarvoPause(g.file, 1);
}

namespace {

// Decoding has to be over before the file goes, and textures made for the file are freed before
// it. Safe to repeat, as the handle is cleared.
void CloseFile()
{
  if (g.file) {
    ZarvoAsyncWait(g.file, -1);
    if (g.videoFile == g.file) {
      D3dOutFreeVideoTextures(g.video);
      g.video = nullptr;
      g.videoFile = nullptr;
    }
    ZarvoClose(g.file);
  }
  g.file = nullptr;
}

void RememberPosition()
{
  if (g_playerSettings.blackScreen || !g.window)
    return;
  RECT r;
  GetWindowRect(g.window, &r);
  g_playerSettings.x = r.left;
  g_playerSettings.y = r.top;
}

// Must run before the file is closed. The closing picture is left out, or its figures would
// replace those of the real video.
void TakeSummary()
{
  if (g.file && !g.endPicture) {
    ZarvoGetSummary(g.file, &g.summary);
    g.haveSummary = 1;
    g.summaryDib = g.bits != nullptr;
  }
}

// The picture is centred in the area under the statistics strip. A client area of 800 by 616 with
// a strip of 16 puts a picture of 640 by 480 at x 80, y 16 + 60 = 76.
void Recentre()
{
  RECT r;
  GetClientRect(g.window, &r);
  g.clientW = r.right;
  g.clientH = r.bottom;
  g.drawX = (g.clientW - g.drawW) / 2;
  g.drawY = g.statsH + (g.clientH - g.statsH - g.drawH) / 2;
  g.repaintBorders = 1;
}

}  // namespace

void ZarvoPlayOpenEndPicture(HWND window)
{
  TakeSummary();
  size_t size = 0;
  const void *image = ZarvoPlayGetEndPicture(&size);
  HZARVO picture = image ? ZarvoOpen(image, ZOF_MEMORY_IMAGE) : nullptr;
  CloseFile();
  g.endPicture = 1;
  // Without a picture g.file stays null, and RunLoop takes that as the sign to close the window at
  // once.
  if (!picture) {
    g.endTime = 0;
    return;
  }
  g.file = picture;
  ZarvoHandleInfo info;
  ZarvoGetHandleInfo(picture, &info);
  g.width = info.width;
  g.height = info.height;
  g.frames = info.framesWritten;
  g.hdr = g.alpha = 0;
  g.drawW = int32_t(g.width);
  g.drawH = int32_t(g.height);
  Recentre();
  ZarvoPlaySetupD3d(picture, window, g_playerSettings.drawType);
  ZarvoAsyncDecode(picture, g_playerSettings.threads, g_playerSettings.threadCount);
  InvalidateRect(window, nullptr, FALSE);
  // Large enough that the picture does not end by itself; endTime decides when it goes.
  g_playerSettings.loops = 65536;
  g.endTime = Now() + g_zarvoPlayEndPictureMs;
  g_playerSettings.stats = 0;
  g.paused = 0;
}

void ZarvoPlayStep()
{
  PlayerSettings &s = g_playerSettings;
  if (g.reopen || !g.file)
    return;
  // A nonzero ZarvoWait means the frame is not due yet, so one millisecond is added to the sleep.
  // A seek or a stop skips this test, so that seeking runs as fast as frames can be decoded.
  if ((!g.seekTarget && g.quit != 1 && ZarvoWait(g.file)) || g.closing) {
    g.sleepBudget += 1;
    return;
  }
  if (g.fileEnded || g.quit == 1) {
    g.fileEnded = 0;
    if (g.quit == 1)
      g.quit = 0;
    ZarvoPause(g.file, 1);
    UtilTrim(s.text);
    if (!s.text[0]) {
      // The list is used up and this was its last pass, so the closing picture takes over. A
      // listLoops of 0 never gets here and repeats the list for ever.
      if (s.listLoops == 1) {
        if (!g.endPicture)
          ZarvoPlayOpenEndPicture(g.window);
        if (g.file) {
          g.sleepBudget += 100;
          ZarvoPlayShowFrame(g.window);
        }
        return;
      }
      if (s.listLoops > 1)
        s.listLoops--;
      std::free(s.text);
      // Names are taken out of the text as they are played, so a new pass starts again from the
      // saved copy.
      ZarvoPlayInitText(&s, s.savedList);
    }
    TakeSummary();
    CloseFile();
    s.loops = 1;
    RememberPosition();
    UtilTakeQuotedToken(s.currentName, sizeof s.currentName, s.text);
    // RunLoop returns when it sees this flag, and ZarvoPlayMain then opens currentName.
    g.reopen = 1;
    return;
  }
  if (g.endPicture)
    g.sleepBudget += 100;
  ZarvoPlayShowFrame(g.window);
}

// Pausing just sets the flag, and ZarvoPlayShowFrame pauses the library after the next frame.
// Resuming acts at once. Sound that a seek switched off comes back on the next toggle.
void ZarvoPlayTogglePause()
{
  if (g.mutedBySeek) {
    g.mutedBySeek = 0;
    ZarvoSetSoundOn(g.file, 1);
  }
  int was = g.paused;
  g.paused = !g.paused;
  if (was)
    ZarvoPause(g.file, 0);
}

// Pauses, mutes and sets seekTarget; the following steps then decode forward until that frame is
// reached. Playback stays paused there until it is toggled.
void ZarvoPlayBeginSeek(int32_t frame, int relative)
{
  if (!g.file || g.endPicture)
    return;
  if (relative) {
    if (!g.lastShown)
      return;
    // Counted from a seek still running, so quick key presses add up: at frame 100, three presses
    // of Right lead to 103.
    frame += int32_t(g.seekTarget ? g.seekTarget : g.lastShown);
  }
  g.paused = 1;
  ZarvoPause(g.file, 1);
  if (!g.mutedBySeek)
    ZarvoSetSoundOn(g.file, 0);
  g.mutedBySeek = 1;
  ZarvoAsyncWait(g.file, -1);
  ZarvoHandleInfo info;
  ZarvoGetHandleInfo(g.file, &info);
  uint32_t target = frame < 1 ? 1 : uint32_t(frame) > g.frames ? g.frames : uint32_t(frame);
  uint32_t key = ZarvoGetKeyFrame(g.file, target, 0);
  int moved = 0;
  // A jump is needed when the target lies behind, or when a key frame lies between here and the
  // target. At frame 50 with target 80, a key frame at 60 is jumped to, but with one at 40
  // decoding simply goes on from 50.
  if (target < info.currentFrame || info.currentFrame < key) {
    ZarvoGoto(g.file, key, 0);
    moved = 1;
  }
  g.seekTarget = target;
  if (moved)
    ZarvoAsyncDecode(g.file, g_playerSettings.threads, g_playerSettings.threadCount);
}

namespace {

void Stop()
{
  PlayerSettings &s = g_playerSettings;
  g.seekTarget = 0;
  s.text[0] = 0;
  s.listLoops = 1;
  // Value 1 makes the next step leave the file; with the list emptied above, that leads to the
  // closing picture. Value 2, set while that picture shows, makes RunLoop close the window.
  g.quit = g.endPicture ? 2 : 1;
  TakeSummary();
  if (g.file)
    ZarvoPause(g.file, 0);
  g.paused = 0;
}

void Redraw()
{
  if (g.bits && g.lastShown) {
    DrawDibFrame(0);
    ZarvoPlayBlit2D(g.window);
  } else if (g.video && g.lastShown) {
    ZarvoPlayPresentD3d();
  }
}

// The largest size with the video's proportions: 1920 by 1080 in a client area of 1000 by 450
// would need a height of 562, so the height becomes 450 and the width 800.
void FitToClient()
{
  RECT r;
  GetClientRect(g.window, &r);
  int32_t cw = r.right, ch = r.bottom - g.statsH;
  if (cw < 1 || ch < 1 || !g.width || !g.height)
    return;
  int64_t w = cw, h = int64_t(cw) * g.height / g.width;
  if (h > ch) {
    h = ch;
    w = int64_t(ch) * g.width / g.height;
  }
  g.drawW = int32_t(w < 1 ? 1 : w);
  g.drawH = int32_t(h < 1 ? 1 : h);
}

void PaintText(HWND window, const char *text, COLORREF colour, int centred)
{
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT r;
  GetClientRect(window, &r);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SetBkColor(dc, RGB(0, 0, 0));
  SetTextColor(dc, colour);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  if (centred) {
    DrawTextA(dc, text, -1, &r, DT_CENTER);
  } else {
    TextOutA(dc, 16, 0, text, int(std::strlen(text)));
  }
  SelectObject(dc, old);
  EndPaint(window, &ps);
}

void EndSaver()
{
  // Posted and not destroyed on the spot, so the message now being handled finishes first. The
  // window procedure leaves WM_CLOSE to DefWindowProcA, which destroys the window.
  PostMessageA(g.window, WM_CLOSE, 0, 0);
}

}  // namespace

intptr_t __stdcall ZarvoPlayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  PlayerSettings &s = g_playerSettings;
  // Messages for the two text windows end here. While the main window is being created g.window is
  // still null, so its first messages go on to the main part.
  if (window != g.window && g.window) {
    if (message == WM_PAINT) {
      if (window == g.textWin)
        PaintText(window, g.statsText, RGB(255, 255, 0), 0);
      else
        PaintText(window, g.subtitle, RGB(255, 255, 255), 1);
      return 0;
    }
    if (message == WM_ERASEBKGND)
      return 1;
    return DefWindowProcA(window, message, wParam, lParam);
  }
  const int fullSaver = !IsNormal();
  // The preview ignores input for its first half second; RunLoop starts no steps during that time
  // either.
  const int previewQuiet = s.saverMode > 3 && Now() - g.startTime < 500;
  switch (message) {
  case WM_KEYDOWN:
    if (previewQuiet)
      return 0;
    if (fullSaver) {
      EndSaver();
      return 0;
    }
    switch (wParam) {
    case VK_SPACE:
      if (!(s.disabled & 1)) {
        g.seekTarget = 0;
        ZarvoPlayTogglePause();
      }
      return 0;
    case VK_RETURN:
      if (!(s.disabled & 1) && g.paused)
        ZarvoPlayTogglePause();
      return 0;
    case VK_ESCAPE:
      if (!(s.disabled & 4))
        Stop();
      return 0;
    case VK_OEM_PERIOD:
    case VK_DECIMAL:
      if (!(s.disabled & 2) && !g.endPicture && g.file) {
        // Skipping pretends that the file has ended, and the next step moves on. The pause is
        // lifted because it would otherwise carry over to the next file.
        g.fileEnded = 1;
        g.seekTarget = 0;
        if (g.paused)
          ZarvoPlayTogglePause();
      }
      return 0;
    case 'B':
      g.darkShade = !g.darkShade;
      if (g.bits && g.lastShown && g.alpha && s.checkerboard) {
        // The DIB holds the blended frame: convert it again before the new shade.
        ZarvoCopyToBuffer(g.file, g.bits, g.pitch, g.dibH, 0, 0, 5 | ZOF_COPY_ALPHA);
        ZarvoPlayDrawCheckerboard(g.bits, g.pitch, g.dibW, g.dibH, g.darkShade);
      }
      Redraw();
      return 0;
    case VK_HOME:
    case VK_END:
      if (!(s.disabled & 1))
        ZarvoPlayBeginSeek(wParam == VK_HOME ? 1 : int32_t(g.frames), 0);
      return 0;
    case VK_LEFT:
    case VK_RIGHT:
      if (!(s.disabled & 1))
        ZarvoPlayBeginSeek(wParam == VK_LEFT ? -1 : 1, 1);
      return 0;
    case VK_UP:
    case VK_DOWN:
      if (!(s.disabled & 1)) {
        g.exposure += wParam == VK_UP ? 1 : -1;
        g.exposure = g.exposure > 4 ? 4 : g.exposure < -40 ? -40 : g.exposure;
        if (g.paused)
          Redraw();
      }
      return 0;
    }
    break;
  case WM_LBUTTONDOWN:
  case WM_RBUTTONDOWN:
  case WM_MBUTTONDOWN:
    if (previewQuiet)
      return 0;
    if (fullSaver) {
      EndSaver();
      return 0;
    }
    if (g.file && !g.endPicture && g.drawW > 0 && g.drawH > 0) {
      // The casts to 16-bit signed keep negative coordinates negative. Below, the point is scaled
      // from the drawn size to video pixels, and the lowest 16 rows count as the progress bar.
      int32_t px = int16_t(LOWORD(lParam)) - g.drawX, py = int16_t(HIWORD(lParam)) - g.drawY;
      int64_t fx = int64_t(px) * g.width / g.drawW, fy = int64_t(py) * g.height / g.drawH;
      int32_t w = int32_t(g.width), h = int32_t(g.height);
      if (IsProgressBarVisible(g.drawW, g.drawH) && fy > h - 16 && fy < h && fx > 8 &&
          fx < w - 8)
        ZarvoPlayBeginSeek(int32_t(ZarvoPlaySeekFromColumn(g.frames, int32_t(fx), w)), 0);
      else
        ZarvoPlayTogglePause();
    }
    return 0;
  case WM_LBUTTONUP:
    if (g.endPicture && g_zarvoPlayWebHost[0]) {
      char url[512];
      std::snprintf(url, sizeof url, "%s?from=zarvoplay64&ver=2023.08", g_zarvoPlayWebHost);
      ZarvoPlayShellOpen(url);
    }
    return 0;
  case WM_SETFOCUS:
  case WM_KILLFOCUS:
    if (s.pauseOnFocus && g.file) {
      if (message == WM_KILLFOCUS)
        ZarvoPause(g.file, 1);
      else if (!g.paused)
        ZarvoPause(g.file, 0);
    }
    break;
  case WM_MOUSEMOVE: {
    int32_t x = int16_t(LOWORD(lParam)), y = int16_t(HIWORD(lParam));
    // Windows also sends this message when the mouse has not moved, so the position is compared
    // first. The saver ends at the sixth real change and thus puts up with a small jolt.
    if (x != g.lastMouseX || y != g.lastMouseY) {
      g.lastMouseX = x;
      g.lastMouseY = y;
      g.lastInput = Now();
      if (fullSaver && ++g.mouseMoves >= 6)
        EndSaver();
    }
    return 0;
  }
  case WM_ACTIVATEAPP:
    if (fullSaver && !wParam)
      EndSaver();
    break;
  case WM_SYSCOMMAND:
    if (fullSaver) {
      // The low four bits of the command are used by the system itself and have to be masked off
      // before comparing.
      uint32_t c = uint32_t(wParam & 0xFFF0);
      if (c == SC_NEXTWINDOW || c == SC_PREVWINDOW || c == SC_CLOSE || c == SC_SCREENSAVE)
        return 0;
    }
    break;
  case WM_SETCURSOR:
    if (s.hideCursor && LOWORD(lParam) == HTCLIENT) {
      SetCursor(nullptr);
      return TRUE;
    }
    break;
  case WM_SIZE:
    // A resize by the user refits the picture. The player's own resizes and the black-background
    // mode keep the drawn size and just centre it again.
    if (!g.ownSizing && !s.blackScreen && g.file) {
      FitToClient();
      Recentre();
      if (g.video)
        SetupD3d11(window);
      if (g.lastShown)
        Redraw();
    } else if (g.file) {
      Recentre();
    }
    return 0;
  case WM_MOVE:
    if (g.file && !g.ownSizing)
      Recentre();
    return 0;
  case WM_ENTERSIZEMOVE:
    // Dragging the frame runs a message loop inside Windows, so RunLoop gets no turn. The timer
    // keeps the steps coming, and RunLoop stops it once it has control again.
    SetTimer(window, 1, 10, nullptr);
    g.moveTimer = 1;
    return 0;
  case WM_TIMER:
    ZarvoPlayStep();
    return 0;
  case WM_PAINT: {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (g.bits) {
      g.repaintBorders = 1;
      // The paint is closed first because ZarvoPlayBlit2D takes its own DC, which is not clipped
      // to the invalid region.
      EndPaint(window, &ps);
      ZarvoPlayBlit2D(window);
    } else {
      if (!g.video) {
        RECT r;
        GetClientRect(window, &r);
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      }
      EndPaint(window, &ps);
      if (g.video && g.lastShown)
        ZarvoPlayPresentD3d();
    }
    return 0;
  }
  case WM_ERASEBKGND:
    // Claims the background as erased; black flashes between frames are avoided that way.
    return 1;
  case WM_DESTROY:
    g.closing = 1;
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// Set-up

int (*ZarvoPlayShellOpen)(const char *url) = DefaultShellOpen;
#ifdef VELK_WEB_HOST
const char *g_zarvoPlayWebHost = VELK_WEB_HOST;
#else
const char *g_zarvoPlayWebHost = "";
#endif
uint32_t g_zarvoPlayFramesDrawn;
uint32_t g_zarvoPlayFilesOpened;
char g_zarvoPlayBlitStyle[32];
uint32_t g_zarvoPlayEndPictureFrames;
uint32_t g_zarvoPlayEndPictureMs = 2250;
int32_t g_zarvoPlayMaxThreads = 8;
ZarvoPlaySoundOutputs g_zarvoPlaySoundOutputs = {SoundOutOpenDirectSound, SoundOutOpenWaveOut,
                                                 SoundOutOpenXAudio};

// The end picture's bytes, made from resources/endpicture.zrv at build time.
extern const unsigned char g_zarvoPlayEndPictureData[];
extern const size_t g_zarvoPlayEndPictureSize;

const void *ZarvoPlayGetEndPicture(size_t *size)
{
  *size = g_zarvoPlayEndPictureSize;
  return g_zarvoPlayEndPictureData;
}

int ZarvoPlayIsScreenSaver()
{
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A path that is too long fills the buffer, possibly without an ending zero, so one is always
  // written.
  path[n < sizeof path ? n : sizeof path - 1] = 0;
  return ZarvoPlayIsScreenSaverName(path);
}

void ZarvoPlayAttachPreview(HWND window)
{
  SetParent(g.window, window);
  SetWindowPos(g.window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int ZarvoPlayCheckSaverPassword(HWND)
{
  // The operating system's password component is asked only on Windows 9x; never here.
  return 1;
}

int ZarvoPlayHasSiblingProgram()
{
  char path[512];
  std::snprintf(path, sizeof path, "%svelkvideo.exe", g_toolProgramFolder);
  return UtilPathExists(path);
}

void ZarvoPlayStoreCheckDate() { LauncherStoreVersionCheckDate(); }

int ZarvoPlayIsVersionCheckDue()
{
  if (!g_zarvoPlayWebHost[0])
    return 0;
  char no[16], last[16];
  LauncherRegReadString("Velkstudio", "NoLastVersionCheck", "", no, sizeof no);
  LauncherRegReadString("Velkstudio", "LastVersionCheckDate", "2023-08-23", last, sizeof last);
  SYSTEMTIME t;
  GetLocalTime(&t);
  return ZarvoPlayVersionCheckDueOn(t.wYear, t.wMonth, t.wDay, no, last);
}

void ZarvoPlayOpenVersionPage()
{
  char url[512];
  std::snprintf(url, sizeof url, "%s/scripts/zarvover.asp?%sver=2023.08", g_zarvoPlayWebHost,
                "win64&");
  ZarvoPlayShellOpen(url);
  Sleep(250);
  ZarvoPlayStoreCheckDate();
  // Destroying the window posts WM_QUIT, and the cleared handle keeps Finish from destroying it
  // again. OpenCurrent then returns -1 to end the program.
  DestroyWindow(g.window);
  g.window = nullptr;
}

HZARVO ZarvoPlayOpenFile(const char *name, uint32_t flags);

namespace {

// None of these calls names a file, so they apply to the open that follows. That is why
// ZarvoPlayOpenFile makes them again before its second try. A readAhead of -1 means it was not
// given.
void SetPendingOptions()
{
  PlayerSettings &s = g_playerSettings;
  if (s.openFlags & ZOF_RATE_OVERRIDE)
    ZarvoSetFrameRate(s.rateNumerator, uint32_t(s.rateDivisor));
  if (s.tracksGiven)
    ZarvoSetSoundTracks(s.trackCount, s.tracks);
  else if (s.saverMode > 3)
    ZarvoSetSoundTracks(0, nullptr);
  if (s.readSpeed)
    ZarvoSetReadRateLimit(s.readSpeed);
  if (s.readAhead != -1)
    ZarvoSetIOBufferSize(uint64_t(s.readAhead));
}

}  // namespace

HZARVO ZarvoPlayOpenFile(const char *name, uint32_t flags)
{
  if (g.fallbackHandle) {
    CloseHandle(g.fallbackHandle);
    g.fallbackHandle = nullptr;
  }
  SetPendingOptions();
  HZARVO z = ZarvoOpen(name, flags);
  if (z)
    return z;
  // The second try opens the file itself and shares it for writing too, so a file another program
  // is still writing can be played. The handle is kept on success and closed on failure.
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return nullptr;
  SetPendingOptions();
  z = ZarvoOpen(h, flags | ZOF_OS_HANDLE);
  if (z)
    g.fallbackHandle = h;
  else
    CloseHandle(h);
  return z;
}

int32_t ZarvoPlaySizeStatsWindow(HWND window, int32_t x, int32_t y, int32_t width,
                                 int32_t height)
{
  if (g_playerSettings.stats) {
    if (!g.statsH) {
      HDC dc = GetDC(window);
      HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      SIZE sz = {0, 0};
      GetTextExtentPoint32A(dc, kStatsSample, int(std::strlen(kStatsSample)), &sz);
      SelectObject(dc, old);
      ReleaseDC(window, dc);
      g.statsH = sz.cy;
      g.statsMinW = sz.cx + 8;
    }
    if (width < g.statsMinW) {
      // Widening to fit the statistics moves the window left by half the difference, in steps of 4
      // pixels: a width of 400 against a minimum of 600 moves it by 100 and keeps it centred.
      x -= ((g.statsMinW - width) / 2) & ~3;
      width = g.statsMinW;
    }
    height += g.statsH;
  }
  g.ownSizing = 1;
  SetWindowPos(window, nullptr, x, y, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSENDCHANGING | SWP_FRAMECHANGED);
  g.ownSizing = 0;
  return height;
}

namespace {

// The common way out, also for runs that stopped early, so each step tests whether there is
// something to undo. The file goes before its system handle and before the drawing resources. The
// code is passed through as the exit code.
int32_t Finish(int32_t code)
{
  PlayerSettings &s = g_playerSettings;
  if (g.timerPeriod)
    timeEndPeriod(1);
  g.timerPeriod = 0;
  if (s.saverMode == 2)
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, 0, nullptr, 0);
  CloseFile();
  if (g.fallbackHandle)
    CloseHandle(g.fallbackHandle);
  g.fallbackHandle = nullptr;
  ReleaseDib();
  ReleaseD3d();
  // The display mode is restored on every way out once it was changed.
  if (s.displayChanged)
    ChangeDisplaySettingsA(nullptr, 0);
  s.displayChanged = 0;
  if (g.window && IsWindow(g.window)) {
    g.closing = 1;
    DestroyWindow(g.window);
  }
  g.window = nullptr;
  MSG m;
  // Empties the queue, including the WM_QUIT from the destroyed window, which would otherwise
  // close the summary's message box as soon as it opened.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
    ;
  UnregisterClassA("ZarvoWin", g.instance);
  ZarvoPlayFreeSettings(&s);
  return code;
}

int Usage()
{
  ToolMessageBox(nullptr, kUsage, "Zarvo Video Player Help", MB_ICONINFORMATION);
  return Finish(1);
}

// 1 to go on, 0 when the loop ended with WM_QUIT.
int RunLoop()
{
  PlayerSettings &s = g_playerSettings;
  for (;;) {
    if (g.moveTimer) {
      KillTimer(g.window, 1);
      g.moveTimer = 0;
    }
    if (g.reopen)
      return 1;
    MSG m;
    // Waiting messages are all handled before the next step, so input stays quick even when
    // decoding falls behind.
    if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT)
        return 0;
      TranslateMessage(&m);
      DispatchMessageA(&m);
      continue;
    }
    if (s.saverMode > 3 && Now() - g.startTime < 500) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      continue;
    }
    ZarvoPlayStep();
    if (!g.seekTarget) {
      if (g.paused)
        g.sleepBudget += 5;
      else if (s.pauseOnFocus && GetFocus() != g.window)
        g.sleepBudget += 1;
    }
    if (g.sleepBudget > 0) {
      if (g.sleepBudget > 100)
        g.sleepBudget = 100;
      uint32_t t0 = Now();
      Sleep(uint32_t(g.sleepBudget));
      // The real duration is taken off, not the one asked for: a budget of 5 that slept 16 becomes
      // -11, and the loop does not sleep until the additions have made that up.
      g.sleepBudget -= int32_t(Now() - t0);
      if (g.sleepBudget < -100)
        g.sleepBudget = -100;
    }
    if (g.endPicture && !g.closing &&
        (int32_t(Now() - g.endTime) >= 0 || !g.file || g.quit == 2)) {
      g.closing = 1;
      DestroyWindow(g.window);
    }
  }
}

// A name has three forms: a colon and an offset for data inside the program file, name|offset for
// data inside another file, or a plain name. Returns 1 when open, 0 on failure and -1 when the
// user left for the version page.
int32_t OpenCurrent(HWND window, uint32_t *flags)
{
  PlayerSettings &s = g_playerSettings;
  char name[1100];
  std::snprintf(name, sizeof name, "%s", s.currentName);
  UtilStripQuotes(name);
  HZARVO z = nullptr;
  if (name[0] == ':') {
    SetPendingOptions();
    ZarvoSetFileOffset(uint64_t(_strtoui64(name + 1, nullptr, 10)));
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    self[n < sizeof self ? n : sizeof self - 1] = 0;
    z = ZarvoOpen(self, *flags | ZOF_FILE_OFFSET);
  } else {
    if (ZarvoPlayHasSiblingProgram() && ZarvoPlayIsVersionCheckDue()) {
      // Stored before the question, so answering No also puts off the next one.
      ZarvoPlayStoreCheckDate();
      if (ToolMessageBox(window,
                         "It's been a while since you checked for a more recent Zarvo "
                         "version.\n\nWould you like to check for a newer version of Zarvo on "
                         "the Internet?\n\nIf you choose to check for a new version, Zarvo will "
                         "close to allow the update to install.",
                         "New version check...", MB_ICONQUESTION | MB_YESNO) == IDYES) {
        ZarvoPlayOpenVersionPage();
        return -1;
      }
    }
    char *bar = std::strchr(name, '|');
    if (bar) {
      *bar = 0;
      if (!UtilFindExtension(name) || !*UtilFindExtension(name))
        std::strncat(name, ".zrv", sizeof name - std::strlen(name) - 1);
      SetPendingOptions();
      ZarvoSetFileOffset(uint64_t(_strtoui64(bar + 1, nullptr, 10)));
      z = ZarvoOpen(name, *flags | ZOF_FILE_OFFSET);
    } else {
      const char *ext = UtilFindExtension(name);
      if (ext && *ext) {
        z = ZarvoPlayOpenFile(name, *flags);
      } else {
        size_t n = std::strlen(name);
        // Without an extension .zv2 is tried before .zrv. The length n is kept so that the second
        // ending overwrites the first.
        std::snprintf(name + n, sizeof name - n, ".zv2");
        z = ZarvoPlayOpenFile(name, *flags);
        if (!z) {
          std::snprintf(name + n, sizeof name - n, ".zrv");
          z = ZarvoPlayOpenFile(name, *flags);
        }
      }
      const char *base = name;
      for (const char *p = name; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':')
          base = p + 1;
      char title[1200];
      std::snprintf(title, sizeof title, "%s - %s", base, kTitle);
      SetWindowTextA(window, title);
    }
  }
  g.file = z;
  return z ? 1 : 0;
}

// Track routing: XAudio takes speaker positions in order; the other outputs pan 6 or 8 tracks.
void RouteSound()
{
  HZARVO h = g.file;
  const uint32_t n = h->openedTracks < 32 ? h->openedTracks : 32;
  if (!n)
    return;
  uint32_t channels[32];
  ZarvoPlayRoute routes[32];
  for (uint32_t i = 0; i < n; ++i)
    channels[i] = h->tracks[i].channels;
  ZarvoPlayPlanRouting(channels, n, g_playerSettings.soundOutput == 2, routes);
  for (uint32_t i = 0; i < n; ++i) {
    // The volume and pan calls want the track's ID, so the index of the opened track goes through
    // the selection to the file's ID table.
    const int32_t id = int32_t(h->trackIds[h->selectedTracks[i]]);
    if (routes[i].speakerCount)
      ZarvoSetSpeakerVolumes(h, id, routes[i].speakers, nullptr, routes[i].speakerCount);
    if (routes[i].panned)
      ZarvoSetPan(h, id, routes[i].pan);
  }
}

// Chosen once, before any file opens.
void ChooseSoundOutput()
{
  const ZarvoPlaySoundOutputs &o = g_zarvoPlaySoundOutputs;
  switch (g_playerSettings.soundOutput) {
  case 1:
    ZarvoSetSoundSystem(o.waveOut, nullptr);
    break;
  case 2:
    ZarvoSetSoundSystemEx(o.xaudio, nullptr, nullptr);
    break;
  default:
    ZarvoSetSoundSystem(o.directSound, nullptr);
    break;
  }
}

}  // namespace

// Numbered steps run in order, and later ones build on earlier ones. Failures leave through Finish
// with 1, and normal playback returns 0.
int32_t ZarvoPlayMain(HINSTANCE__ *instance, HINSTANCE__ *, char *commandLine, int showCommand)
{
  PlayerSettings &s = g_playerSettings;
  std::memset(&s, 0, sizeof s);
  std::memset(&g, 0, sizeof g);
  g.instance = instance;
  UtilSetDpiAware();
  // 1. The built-in switches: string 16, cut at the first '~'.
  char builtIn[4096];
  int n = LoadStringA(instance, 16, builtIn, sizeof builtIn);
  builtIn[n > 0 ? n : 0] = 0;
  if (char *tilde = std::strchr(builtIn, '~'))
    *tilde = 0;
  ZarvoPlayInitText(&s, builtIn);
  // 2. The command line (not for screen savers), then the switches.
  const int saver = ZarvoPlayIsScreenSaver();
  // Windows passes a saver its own arguments, which are not file names or player switches; they
  // are read in step 4.
  if (!saver)
    ZarvoPlayAppendText(&s, commandLine ? commandLine : "");
  UtilCancelSwitches(s.text);
  int switchesOk = ZarvoPlayParseSwitches(&s);
  // 3. Decoding threads: one per processor, at most 8.
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  s.threadCount = int32_t(si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1);
  const int32_t most =
      g_zarvoPlayMaxThreads < 1 ? 1 : g_zarvoPlayMaxThreads > 8 ? 8 : g_zarvoPlayMaxThreads;
  // Brought down to the limit, which itself is held between 1 and 8. The thread numbers 0 to count
  // - 1 are handed to each ZarvoAsyncDecode call.
  if (s.threadCount > most)
    s.threadCount = most;
  for (int32_t i = 0; i < s.threadCount; ++i) {
    s.threads[i] = uint32_t(i);
    ZarvoAsyncStartThread(uint32_t(i));
  }
  // 4. Screen-saver modes.
  if (saver) {
    s.saverMode = ZarvoPlayParseSaverArgs(commandLine ? commandLine : "");
    if (s.saverMode == 0)
      return Finish(0);
    if (s.saverMode == 3) {
      ToolMessageBox(nullptr, "There are no settings for this screensaver.", kTitle,
                     MB_ICONINFORMATION);
      return Finish(0);
    }
    if (s.saverMode <= 2) {
      s.onTop = 1;
      // All four control bits, 1 + 2 + 4 + 8, so pause, skip, quit and slider are off.
      s.disabled = 15;
    } else {
      // An empty track list keeps the preview silent.
      s.openFlags |= ZOF_TRACK_LIST;
      s.trackCount = 0;
    }
  }
  // 5. The window class.
  WNDCLASSA wc;
  std::memset(&wc, 0, sizeof wc);
  wc.lpfnWndProc = reinterpret_cast<WNDPROC>(ZarvoPlayWindowProc);
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(instance, "VELKVID");
  wc.hCursor = s.hideCursor ? LoadCursorA(instance, MAKEINTRESOURCEA(101))
                            : LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = "ZarvoWin";
  if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return Finish(1);
  // 6. Usage: an unknown switch, an unusable value or no file.
  UtilTrim(s.text);
  if (!switchesOk || std::strchr(s.text, '/') || !s.text[0])
    return Usage();
  // The display mode, changed for this run only.
  if (s.displayWidth && s.displayHeight) {
    DEVMODEA dm;
    std::memset(&dm, 0, sizeof dm);
    dm.dmSize = sizeof dm;
    dm.dmPelsWidth = DWORD(s.displayWidth);
    dm.dmPelsHeight = DWORD(s.displayHeight);
    dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    // Set on success alone, so that Finish does not reset a mode that was never changed.
    s.displayChanged = ChangeDisplaySettingsA(&dm, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL;
  }
  // 7. The window.
  DWORD style, exStyle = s.onTop ? WS_EX_TOPMOST : 0;
  HWND parent = reinterpret_cast<HWND>(intptr_t(s.owner));
  if (s.saverMode > 3) {
    style = WS_CHILD | WS_CLIPCHILDREN;
    parent = reinterpret_cast<HWND>(s.saverMode);
  } else {
    style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX |
            WS_MAXIMIZEBOX | (s.windowStyle == 0 ? WS_CAPTION : 0);
    if (s.windowStyle != 2)
      exStyle |= WS_EX_DLGMODALFRAME;
  }
  g.window = CreateWindowExA(exStyle, "ZarvoWin", kTitle, style, CW_USEDEFAULT, CW_USEDEFAULT,
                             256, 256, parent, nullptr, instance, nullptr);
  if (!g.window) {
    ToolMessageBox(nullptr, "Error creating window.", "Windows", MB_ICONERROR);
    return Finish(1);
  }
  if (s.windowStyle == 1 || s.windowStyle == 2) {
    SetWindowLongA(g.window, GWL_STYLE, LONG(GetWindowLongA(g.window, GWL_STYLE) & ~WS_CAPTION));
    if (s.windowStyle == 2)
      SetWindowLongA(g.window, GWL_STYLE,
                     LONG(GetWindowLongA(g.window, GWL_STYLE) & ~WS_THICKFRAME));
    // Style bits changed after creation take effect with SWP_FRAMECHANGED. This must come before
    // the frame is measured below.
    SetWindowPos(g.window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOACTIVATE);
  }
  RECT wr, cr;
  GetWindowRect(g.window, &wr);
  GetClientRect(g.window, &cr);
  POINT origin = {0, 0};
  ClientToScreen(g.window, &origin);
  // The window's outer size less its client size: 656 by 519 around 640 by 480 gives 16 and 39,
  // which are added to the drawn size further down.
  g.frameW = (wr.right - wr.left) - cr.right;
  g.frameH = (wr.bottom - wr.top) - cr.bottom;
  g.borderLeft = origin.x - wr.left;
  g.borderTop = origin.y - wr.top;
  g.screenW = GetSystemMetrics(SM_CXSCREEN);
  g.screenH = GetSystemMetrics(SM_CYSCREEN);
  if (s.saverMode > 3)
    ZarvoPlayAttachPreview(parent);
  // 8. The sound output, before any open.
  ChooseSoundOutput();
  // 9. The file list.
  s.savedList = _strdup(s.text);
  UtilTakeQuotedToken(s.currentName, sizeof s.currentName, s.text);
  UtilTrim(s.text);
  // With several names the loop count applies to the whole list and each file plays once; with a
  // single name it stays with the file.
  if (s.text[0]) {
    s.listLoops = s.loops;
    s.loops = 1;
  }
  g.startTime = Now();
  int first = 1;
  for (;;) {
    // 10. Open the current name.
    g.reopen = 0;
    uint32_t flags = s.openFlags;
    int32_t opened = OpenCurrent(g.window, &flags);
    if (opened < 0)
      return Finish(1);
    if (!opened) {
      ToolMessageBox(g.window, ZarvoGetError(), "Zarvo Error", MB_ICONERROR);
      return Finish(1);
    }
    g_zarvoPlayFilesOpened++;
    ZarvoHandleInfo info;
    ZarvoGetHandleInfo(g.file, &info);
    g.width = info.width;
    g.height = info.height;
    g.frames = info.framesWritten;
    g.hdr = (info.videoFlags & 4) != 0;
    g.alpha = (info.videoFlags & 0x100000) && (s.openFlags & ZOF_ALPHA);
    g.lastShown = 0;
    g.seekTarget = 0;
    g.fileEnded = 0;
    // 11-12. Subtitles and sound routing.
    if (s.subtitles[0])
      ZarvoLoadSubtitles(g.file, s.subtitles);
    RouteSound();
    // 13. The drawn size; below one pixel is a usage error.
    if (!ZarvoPlayDrawnSize(&s, int32_t(g.width), int32_t(g.height), g.screenW, g.screenH,
                            &g.drawW, &g.drawH))
      return Usage();
    // 14-15. Window size and place, statistics strip and subtitle window.
    if (first) {
      if (s.stats)
        g.textWin = CreateWindowExA(0, "ZarvoWin", "TextWin", WS_CHILD, 0, 0, 1, 1, g.window,
                                    nullptr, instance, nullptr);
      if (s.subtitles[0])
        g.textWin2 = CreateWindowExA(0, "ZarvoWin", "TextWin2", WS_CHILD, 0, 0, 1, 1, g.window,
                                     nullptr, instance, nullptr);
      if (s.blackScreen) {
        // The window is made larger than the screen so that its frame falls outside: with a left
        // border of 8 and a frame width of 16, a 1920 screen gets x -8 and width 1936.
        ZarvoPlaySizeStatsWindow(g.window, -g.borderLeft, -g.borderTop, g.screenW + g.frameW,
                                 g.screenH + g.frameH);
      } else if (s.saverMode <= 3) {
        int32_t ww = g.drawW + g.frameW, wh = g.drawH + g.frameH;
        int32_t x = s.x, y = s.y;
        // The value -3000 stands for a coordinate that was not given. The window is then centred
        // on a multiple of 4, or, when too large, moved so that the client area starts at the
        // screen's edge.
        if (x == -3000)
          x = ww > g.screenW ? -g.borderLeft : ((g.screenW - ww) / 2) & ~3;
        if (y == -3000)
          y = wh > g.screenH ? -g.borderTop : (g.screenH - wh) / 2;
        ZarvoPlaySizeStatsWindow(g.window, x, y, ww, wh);
      } else {
        RECT pr;
        GetClientRect(parent, &pr);
        SetWindowPos(g.window, nullptr, 0, 0, pr.right, pr.bottom, SWP_NOZORDER);
        FitToClient();
      }
      if (g.textWin) {
        RECT r;
        GetClientRect(g.window, &r);
        SetWindowPos(g.textWin, nullptr, 0, 0, r.right, g.statsH, SWP_NOZORDER);
      }
    }
    // Needed before drawing is set up, since SetupD3d11 takes the client size from g. For later
    // files, which keep the window as it is, this places the new picture in it.
    Recentre();
    // 16. Drawing.
    if (!ZarvoPlaySetupD3d(g.file, g.window, s.drawType)) {
      ShowWindow(g.window, SW_HIDE);
      ToolMessageBox(g.window, g.drawError ? g.drawError : "Zarvo Error", "Zarvo Error",
                     MB_ICONERROR);
      return Finish(1);
    }
    // 17. First decode, show, and run.
    ZarvoAsyncDecode(g.file, s.threads, s.threadCount);
    if (first) {
      ShowWindow(g.window, s.saverMode > 3 ? SW_SHOW : showCommand);
      if (g.textWin)
        ShowWindow(g.textWin, SW_SHOW);
      if (s.saverMode == 2)
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, 1, nullptr, 0);
      // Sleep becomes accurate to about a millisecond, which the frame timing relies on. The flag
      // makes sure that it is undone exactly once.
      timeBeginPeriod(1);
      g.timerPeriod = 1;
      // Two seconds back, beyond the bar's one-second limit, so the progress bar does not show at
      // the start.
      g.lastInput = Now() - 2000;
    }
    InvalidateRect(g.window, nullptr, FALSE);
    first = 0;
    if (!RunLoop())
      break;
  }
  // End of playback.
  if (g.timerPeriod)
    timeEndPeriod(1);
  g.timerPeriod = 0;
  // A window closed directly never went through Stop or the end of the file, so the figures are
  // taken here while the file is still open.
  if (!g.haveSummary)
    TakeSummary();
  char text[4096];
  // Written before Finish, which frees the settings; the box itself is shown after the window and
  // any changed display mode are gone.
  int show = s.summary && g.haveSummary &&
             ZarvoPlayWriteSummary(text, sizeof text, &g.summary, g.summaryDib, g.screenW,
                                   g.screenH);
  g.window = nullptr;
  Finish(0);
  if (show) {
    Sleep(10);
    ToolMessageBox(nullptr, text, "Zarvo Playback Summary", MB_ICONINFORMATION);
  }
  return 0;
}

uint32_t ZarvoPlayShownFrame() { return g.lastShown; }
int ZarvoPlayIsPaused() { return g.paused; }
