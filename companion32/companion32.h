// VelkVideo32: the 32-bit companion. Its entry dispatches the command words; as
// `velk32bitserver` it is the reading server of one cross-process connection (media/xproc.h),
// reading Drosset files with the playback library and movies with the QuickTime reader.
#pragma once

#include <cstdint>
#include <string>

#include "media/xproc.h"

struct HINSTANCE__;
struct DrostMovie;
struct QtVideoReader;
struct QtSoundReader;

// ---- Program entry ------------------------------------------------------------------------------

int Launcher32WinMain(HINSTANCE__ *instance, HINSTANCE__ *previous, const char *commandLine,
                      int showCommand);
// 0 when equal ignoring the case of a..z, else -1 or 1 from the first difference (upper case).
int Launcher32StrEqualNoCase(const char *a, const char *b);
// Seams of the entry: its message boxes and the start of a player (results of WinExec).
extern int (*Launcher32MessageBox)(const char *text, const char *caption, uint32_t type);
extern uint32_t (*Launcher32Exec)(const char *commandLine, int showCommand);

// ---- Reduced launcher ---------------------------------------------------------------------------

struct HWND__;
struct LauncherSettings;
struct LauncherFlavour;
extern const LauncherFlavour kLauncher32Flavour;

// The launcher of a bare start: settings read, dialog run, settings written; returns 0.
int Launcher32RunLauncher(HINSTANCE__ *instance);
// The launcher's routes: advanced play opens the player dialogs, which play with
// `Launcher32ZarvoPlayer` and pack with `Launcher32RunVelk2Exe`; About shows its boxes.
void Launcher32InstallRoutes();
// The Zarvo player by the 64-bit answer: "VelkVideo64.exe" with the word "ZarvoPlay", else
// "ZarvoPlay.exe" alone.
void Launcher32ZarvoPlayer(std::string *program, std::string *word);
void Launcher32ReadSettings(LauncherSettings *s);
void Launcher32WriteSettings(const LauncherSettings *s);
intptr_t Launcher32DialogHook(HWND__ *child, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Plays the names given, or else the dialog's highlighted ones.
void Launcher32PlayFiles(const char *names);
HWND__ *Launcher32StartBatchEditor();
void Launcher32ShowAbout();
// 1 on 64-bit Windows (answered once); the WOW64 question itself for the current process.
int Launcher32Is64BitWindows();
int Launcher32RunsUnderWow64();
void Launcher32RunVelk2Exe(HINSTANCE__ *instance, HWND__ *owner, const char *selection,
                           const char *switches, int zarvoPlayer);
// The separate packer's command line (program paths quoted), the input names after it.
std::string Launcher32Velk2ExeCommand(const char *stub, const char *output, const char *switches,
                                      int overwrite, HWND__ *owner, const char *inputs);

// ---- Reading server -----------------------------------------------------------------------------

struct XprocServerSection {
  uint8_t *view;
  void *mapping;
  uint64_t bytes;
};

struct XprocServerLink {
  uint64_t number;
  void *replyEvent, *requestEvent, *serverMutex, *clientMutex;
  int32_t clientGone;
};

struct XprocServerState {
  uint64_t number;
  XprocServerSection control;
  XprocServerLink link;
  DrostMovie *drost;
  void *drostFile;  // the file a packed video is read from (Win32 HANDLE)
  QtVideoReader *qtVideo;
  QtSoundReader *qtSound;
  int32_t startPending;
  int32_t start, end;
  uint32_t width, height, pitch;
  uint8_t *work;
  uint64_t workBytes;
  XprocServerSection data, audio;
  uint32_t trackBit;
  uint8_t palette[768];  // of the Drosset frame decoded last
  const uint8_t *readPointer;
  uint32_t bytesLeft;
  uint64_t skipBytes;
  uint32_t soundFrames;  // frames whose chunk was taken: the sound ends with the last frame
  uint64_t soundStart;
};

// The whole server: connection number from "/#", handshake, commands, release. Returns 0.
int XprocServerMain(char *commandLine);
int XprocServerOpenHandshake(XprocServerState *s);
void XprocServerCloseHandshake(XprocServerState *s);
void XprocServerRunCommands(XprocServerState *s);
// One request of the control block; 1 when it was the quit.
int XprocServerCommand(XprocServerState *s, const XprocRequest &request, uint8_t *block);
int XprocServerWaitForRequest(XprocServerState *s);
int XprocServerWaitObjects(XprocServerState *s, void *object);
void XprocServerSignalDone(XprocServerState *s);
int XprocServerCreateSection(XprocServerSection *section, const char *word, uint64_t number,
                             uint64_t bytes);
int XprocServerOpenSection(XprocServerSection *section, const char *word, uint64_t number);
void XprocServerUnmapSection(XprocServerSection *section);

// The Drosset reader of the server: 1 when it opened, 0 when the path is no Drosset file, -1 when
// it is one but the request is refused (the movie is closed again).
int XprocServerDrostOpenVideo(XprocServerState *s, const XprocRequest &request,
                              XprocVideoReply *reply);
// Decodes the next frame of the range into the work buffer; its stored size in the file.
uint32_t XprocServerDrostNextFrame(XprocServerState *s);
// The decoded frame as 32-bit pixels through the current palette.
void XprocServerDrostPicture(XprocServerState *s, uint8_t *data);
void XprocServerDrostRewind(XprocServerState *s);
int XprocServerDrostOpenSound(XprocServerState *s, const XprocRequest &request,
                              XprocSoundReply *reply);
// Up to max bytes of the range into dst; 0 for an empty attempt.
uint32_t XprocServerDrostReadSound(XprocServerState *s, uint8_t *dst, uint32_t max);
void XprocServerDrostRewindSound(XprocServerState *s);
void XprocServerDrostClose(XprocServerState *s);
void XprocServerFreeWork(XprocServerState *s);
