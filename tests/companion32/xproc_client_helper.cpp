// A client process for the tests:
//   hold <file> <pid file>  opens the file's pictures through a server, writes the server's
//                           process id to the pid file and waits until it is killed;
//   open <file>             exits with 1 when the open gave a client, 0 when it gave null.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "media/xproc.h"

int main(int argc, char **argv)
{
  if (argc < 3)
    return 2;
  XprocVideoClient *c = XprocClientOpenVideo(argv[2], 0, 0, XPROC_KIND_QUICKTIME);
  if (std::strcmp(argv[1], "open") == 0) {
    XprocClientCloseVideo(c);
    return c ? 1 : 0;
  }
  if (!c || argc < 4)
    return 3;
  char tmp[MAX_PATH + 8];
  std::snprintf(tmp, sizeof tmp, "%s.tmp", argv[3]);
  FILE *f = std::fopen(tmp, "wb");
  if (!f)
    return 4;
  std::fprintf(f, "%lu", static_cast<unsigned long>(GetProcessId(c->conn.serverProcess)));
  std::fclose(f);
  MoveFileA(tmp, argv[3]);
  Sleep(INFINITE);
  return 0;
}
